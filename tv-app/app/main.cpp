// quarn-tv: the TV application's host executable. Everything happens in TvSystemMirsk.
#include "tv-app/app/mirsk_main.h"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer takes its default options from the executable, not from a shared library it
// loads: the web view's setting in TvSystemMirsk (platform/ui/web_view.cpp, Qt WebEngine's page
// teardown frees objects through a sized delete of another type) is given again here.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
#endif

int main(int argc, char** argv) { return TvSystemMirsk_Main(argc, argv); }
