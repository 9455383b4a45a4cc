#include "tuner-server/events/console_pause.h"

#include <errno.h>
#include <unistd.h>

#include <atomic>

#include "tuner-server/runtime/core/pmo_printf.h"

namespace {
void read_key() {
    char c;
    // End of input (no console attached) ends the wait at once.
    while (::read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
    }
}
std::atomic<void (*)()> g_wait{nullptr};
}  // namespace

void model_console_pause() {
    pmo_printf("-*- Press any key to continue -*-\n");
    void (*wait)() = g_wait.load();
    (wait ? wait : read_key)();
}

void model_console_set_key_wait(void (*wait)()) { g_wait.store(wait); }
