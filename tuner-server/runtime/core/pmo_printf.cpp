// Runtime console; see pmo_printf.h.
#include "tuner-server/runtime/core/pmo_printf.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <netinet/in.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <syslog.h>

#include <atomic>

namespace {

struct Console {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    std::atomic<int32_t> flags{0};  // 0 until pmo_printf_libinit: nothing prints before it
    char line[PMO_CON_LINE_MAX];
    int sock = -1;
    uint16_t port = 0;
    char ident[64] = {0};  // openlog keeps the pointer, so the identity lives here
};
Console g_con;

void write_line_locked(const char *line, size_t len) {
    const int32_t flags = g_con.flags.load();
    if (flags & PMO_CON_STDOUT) {
        fwrite(line, 1, len, stdout);
        fflush(stdout);
    }
    if (flags & PMO_CON_SYSLOG) syslog(LOG_INFO, "%s", line);
    if ((flags & PMO_CON_NETWORK) && g_con.sock >= 0 && g_con.port != 0) {
        struct sockaddr_in to;
        memset(&to, 0, sizeof to);
        to.sin_family = AF_INET;
        to.sin_port = htons(g_con.port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A datagram that cannot be sent loses the line for this console only.
        (void)sendto(g_con.sock, line, len, MSG_DONTWAIT | MSG_NOSIGNAL,
                     reinterpret_cast<const struct sockaddr *>(&to), sizeof to);
    }
}

}  // namespace

namespace pmo {
// Back to the state before pmo_printf_libinit (used by pmo_runtime_reset).
void printf_reset() {
    pthread_mutex_lock(&g_con.mutex);
    if (g_con.flags.load() & PMO_CON_SYSLOG) closelog();
    g_con.flags = 0;
    g_con.sock = -1;
    g_con.port = 0;
    pthread_mutex_unlock(&g_con.mutex);
}
}  // namespace pmo

extern "C" {

int32_t pmo_printf_libinit(void) {
    g_con.flags.fetch_or(PMO_CON_STDOUT);
    return 0;
}

int32_t pmo_printf_addcon(int32_t flags, int32_t value, const char *name) {
    pthread_mutex_lock(&g_con.mutex);
    if (flags & PMO_CON_NETWORK) {
        char *end = nullptr;
        const long port = name ? strtol(name, &end, 10) : 0;
        g_con.sock = value;
        g_con.port = (name && *end == '\0' && port > 0 && port < 65536) ? static_cast<uint16_t>(port) : 0;
    }
    if (flags & PMO_CON_SYSLOG) {
        snprintf(g_con.ident, sizeof g_con.ident, "%s", name ? name : "");
        openlog(g_con.ident, LOG_PID | LOG_CONS | LOG_NDELAY, LOG_LOCAL7);
    }
    g_con.flags.fetch_or(flags);
    pthread_mutex_unlock(&g_con.mutex);
    return 0;
}

int32_t pmo_printf_delcon(int32_t flags) {
    g_con.flags.fetch_and(~flags);
    return 0;
}

int32_t pmo_printf_getcon(void) { return g_con.flags.load(); }

void pmo_printf(const char *fmt, ...) {
    if (g_con.flags.load() == 0 || !fmt) return;
    pthread_mutex_lock(&g_con.mutex);
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(g_con.line, sizeof g_con.line, fmt, ap);
    va_end(ap);
    if (n >= 0) {
        size_t len = static_cast<size_t>(n) < sizeof g_con.line ? static_cast<size_t>(n)
                                                                : sizeof g_con.line - 1;
        write_line_locked(g_con.line, len);
    }
    pthread_mutex_unlock(&g_con.mutex);
}

void pmo_dumpmem(const void *addr, uint32_t len) {
    const uint8_t *p = static_cast<const uint8_t *>(addr);
    pmo_printf("         +0 +1 +2 +3 +4 +5 +6 +7 +8 +9 +A +B +C +D +E +F                 \n");
    pmo_printf("%.73s\n", "-------------------------------------------------------------------------");
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t end = a + len;
    char hex[16 * 3 + 1];
    char chr[17];
    while (a < end) {
        const uintptr_t block = a & ~static_cast<uintptr_t>(0xF);
        for (int i = 0; i < 16; i++) {
            const uintptr_t at = block + static_cast<uintptr_t>(i);
            if (at < a || at >= end) {
                memcpy(hex + i * 3, "   ", 3);
                chr[i] = ' ';
            } else {
                const uint8_t b = *reinterpret_cast<const uint8_t *>(at);
                snprintf(hex + i * 3, 4, "%02X ", b);
                chr[i] = isprint(b) ? static_cast<char>(b) : '.';
            }
        }
        hex[48] = '\0';
        chr[16] = '\0';
        pmo_printf("%08lx %s %s\n", static_cast<unsigned long>(block & 0xFFFFFFF0u), hex, chr);
        a = block + 16;
    }
    pmo_printf("\n");
}

int32_t pmo_log_enabled(const uint8_t *levels, size_t count, uint32_t module, uint32_t min) {
    if (!levels || module >= count) return 0;
    return levels[module] >= min ? 1 : 0;
}

}  // extern "C"
