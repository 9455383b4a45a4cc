// Runtime start, daemon mode and reset between tests.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Starts, in this order: memory zones, tasks, queues, console, file store (when the store is
// linked in), clock. Returns 0 or the first non-zero result of a step.
int32_t pmo_libinit(void);

// The file store's start, which pmo_libinit runs when it is set. The store sets it from its
// own object as the program loads, so a program without the store starts without it.
void pmo_lib_set_store_start(int32_t (*start)(void));

// Turns the process into a daemon (fork, setsid, fork): 0 in the daemon, -1 when a step
// fails; the calling process and the intermediate one end with exit code 0.
int32_t pmo_asdaemon(int32_t keep_dir, int32_t keep_fds);
// Closes every descriptor from first up to the host's limit of open files.
void pmo_close_allfd(int32_t first);

// Returns the runtime to its state before pmo_libinit: stops the flight recorder, joins
// every task thread (each task body must have returned), frees queues and zones, switches
// the console back to standard output and releases a test clock.
void pmo_runtime_reset(void);

#ifdef __cplusplus
}
#endif
