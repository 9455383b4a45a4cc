// TvSystemMirsk: the TV application as one shared library; quarn-tv only hands control to it.
#pragma once

#define MIRSK_API __attribute__((visibility("default")))

extern "C" {
// The application's process: the application object, the delegate's launch sequence, the
// main loop until the application quits (SIGTERM quits too, through the quit sequence). The
// exit status.
MIRSK_API int TvSystemMirsk_Main(int argc, char** argv);
}
