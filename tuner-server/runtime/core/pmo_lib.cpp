// Runtime start, daemon mode and reset; see pmo_lib.h.
#include "tuner-server/runtime/core/pmo_lib.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tuner-server/runtime/core/pmo_flight.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_mzone.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {
// The file store's start-up lives with the store, which sets it here when it is linked in.
// Constant-initialised, so it is in place before any load-time constructor sets it.
int32_t (*g_store_start)(void) = nullptr;
}  // namespace

namespace pmo {
void task_reset();
void msgq_reset();
void mzone_reset();
void printf_reset();
}  // namespace pmo

extern "C" {

void pmo_lib_set_store_start(int32_t (*start)(void)) { g_store_start = start; }

int32_t pmo_libinit(void) {
    int32_t r;
    if ((r = pmo_mem_libinit()) != 0) return r;
    if ((r = pmo_task_libinit()) != 0) return r;
    if ((r = pmo_msgq_libinit()) != 0) return r;
    if ((r = pmo_printf_libinit()) != 0) return r;
    if (g_store_start && (r = g_store_start()) != 0) return r;
    return pmo_time_libinit();
}

int32_t pmo_asdaemon(int32_t keep_dir, int32_t keep_fds) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid > 0) {
        usleep(500 * 1000);
        _exit(0);
    }
    if (setsid() < 0) return -1;
    pid = fork();
    if (pid < 0) return -1;
    if (pid > 0) {
        usleep(500 * 1000);
        _exit(0);
    }
    if (!keep_dir && chdir("/") != 0) return -1;
    // The umask is left as the caller had it: with 0 every file made with a wide mode
    // (0666, 0777) would become writable by anyone.
    if (!keep_fds) {
        pmo_close_allfd(0);
        for (int i = 0; i < 3; i++)
            if (open("/dev/null", O_RDWR) < 0) return -1;
    }
    return 0;
}

void pmo_close_allfd(int32_t first) {
    if (first < 0) first = 0;
    // close_range does it in one step whatever the limit; the loop is the fall-back.
    if (close_range(static_cast<unsigned>(first), ~0u, 0) == 0) return;
    struct rlimit rl;
    const long limit = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY
                           ? static_cast<long>(rl.rlim_cur)
                           : sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < limit; fd++) close(static_cast<int>(fd));
}

void pmo_runtime_reset(void) {
    flight_record_reset();
    pmo::task_reset();
    pmo::msgq_reset();
    pmo::mzone_reset();
    pmo::printf_reset();
    pmo_clock_release();
}

}  // extern "C"
