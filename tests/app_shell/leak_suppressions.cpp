// The embedded interpreter is never finalised and fontconfig keeps its configuration for the process
// life; both hold their allocations at exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpython\n"
         "leak:PyThread_allocate_lock\n"
         "leak:libfontconfig\n";
}
