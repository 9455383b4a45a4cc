// ThreadSanitizer settings of the GLib programs without Qt run under the sanitizer (the
// remote-viewing engine's tests and tunnel-probe list this file among their sources). Debian's
// GLib is not instrumented and its GMutex is a futex of its own, which the sanitizer does not
// see: two engine threads that each run a GLib context with a libnice agent share GLib's type,
// property and slice tables under that lock, which looks to the sanitizer like races on GLib's
// memory. called_from_lib ignores only the C library calls that GLib, GObject and GIO make
// themselves (malloc, strcmp, memcpy and their pthread locks, all of a family, so that no lock
// is seen half); every access our own code makes, on every thread, and every lock of ours stay
// checked (each agent lives on its engine's thread).
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libglib-2.0.so\ncalled_from_lib:libgobject-2.0.so\ncalled_from_lib:libgio-2.0.so\n";
}
#endif
