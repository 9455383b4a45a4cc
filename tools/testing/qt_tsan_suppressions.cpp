// ThreadSanitizer suppressions of the Qt programs run under the sanitizer (a test program lists
// this file among its sources; ui-probe builds it in). Debian's Qt is not instrumented: its
// threads (the raster engine's pool that shares a large image operation, the D-Bus connection
// thread that takes posted events, and the GLib event loop behind each of them with its slice
// allocator) hand memory to each other under their own futex locks, which the sanitizer does
// not see, so it takes their allocations and copies on one thread and their release on another
// for races. called_from_lib ignores only the memory accesses of the C library calls that Qt's
// core and GUI libraries and GLib make themselves (malloc, free, new, delete, memmove); every
// access our own code makes, on Qt's threads too, and every lock stay checked.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so\ncalled_from_lib:libQt6Gui.so\ncalled_from_lib:libglib-2.0.so\n";
}
#endif
