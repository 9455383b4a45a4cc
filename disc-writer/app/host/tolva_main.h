// TolvaMain: the disc writer as one shared library; quarn-disc-writer only hands control to it.
#pragma once

#include "disc-writer/base/export.h"

extern "C" {
// The disc writer's process: `--version` prints the version; otherwise the start line (on
// standard error and in the suite's log), the main loop until SIGTERM or SIGINT, the stop
// line, and 0.
TOLVA_API int TolvaMain_Main(int argc, char** argv);
}
