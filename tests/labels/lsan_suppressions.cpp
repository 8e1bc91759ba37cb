// fontconfig (behind cairo's standard faces) keeps its configuration for the process life.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
