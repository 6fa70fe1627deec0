// Leak reports the sanitizer build must not stop on: fontconfig keeps a few allocations of its
// configuration for the life of the process (the toolkit's font database starts it once and
// never finishes it). Nothing of ours is suppressed.

extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
