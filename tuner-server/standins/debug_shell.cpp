// stands in for: tuner-server/models/core/debug_shell.cpp
// The debug shell's built-in commands: only quit, which the board I/O's self reset calls.
#include <signal.h>

#include "tuner-server/device/services/io_main.h"
#include "tuner-server/device/services/pd_neighbours.h"

extern "C" int32_t bltin_quit(void) {
    DRTPF_PD_IO_WatchDog_Stop();
    return raise(SIGTERM);
}
