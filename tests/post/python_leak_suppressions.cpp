// The embedded interpreter is never finalised, so everything it allocated is still held at exit.
// These suppressions are built into the test program, so leak checking stays on for our own code
// whatever LSAN_OPTIONS the runner passes.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpython\n"
         "leak:PyThread_allocate_lock\n";
}
