/*
 * Passes the library's C entry point on to runMirskApplication, without an after_launch hook.
 */
#include "tv-app/app/mirsk_main.h"

#include "tv-app/app/launch.h"

int TvSystemMirsk_Main(int argc, char** argv) { return mirsk::runMirskApplication(argc, argv); }
