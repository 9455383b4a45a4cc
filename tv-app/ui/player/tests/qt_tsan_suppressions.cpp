// ThreadSanitizer suppressions of the caption tests. Qt's raster painting hands parts of a large
// image operation to its own thread pool, and Debian's Qt is not instrumented, so the sanitizer
// does not see the synchronisation between those pooled threads. A report matches here only
// when one of its stacks runs through Qt's core or GUI library.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() { return "race:libQt6Core.so\nrace:libQt6Gui.so\n"; }
#endif
