// Runtime console: every model and device of the tuner server prints its diagnostic lines
// through pmo_printf, which writes each line to the consoles that are switched on (standard
// output, a network console on 127.0.0.1, the host's system log). Lines of different threads
// never interleave within one console. The console takes no other lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PMO_CON_STDOUT 1
#define PMO_CON_NETWORK 4
#define PMO_CON_SYSLOG 8

// Longest console line in bytes, its terminating zero included.
#define PMO_CON_LINE_MAX 1024

// Tags of failure lines; a failure line begins "%s[%4d]: " with the source name and line.
#define PMO_TAG_ERR "\33[31m[ERR]\33[0m"
#define PMO_TAG_WNG "\33[34m[WNG]\33[0m"
#define PMO_TAG_REMARK "\33[31m[REMARK]\33[0m"

int32_t pmo_printf_libinit(void);
// Adds consoles. With PMO_CON_NETWORK, value is the datagram socket and name the port
// number; with PMO_CON_SYSLOG, name is the system log's identity (facility local7).
int32_t pmo_printf_addcon(int32_t flags, int32_t value, const char *name);
int32_t pmo_printf_delcon(int32_t flags);
// The consoles switched on.
int32_t pmo_printf_getcon(void);
void pmo_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Hex dump with printable characters, 16 bytes a line.
void pmo_dumpmem(const void *addr, uint32_t len);

// Per-module console levels: a table of level bytes indexed by module number. A line of a
// module prints while the module's level is at least min; modules outside the table never
// print.
int32_t pmo_log_enabled(const uint8_t *levels, size_t count, uint32_t module, uint32_t min);

#ifdef __cplusplus
}
#endif

// Failure lines: "<src>[<line>]: <tag><message>".
#define PMO_ERR(src, fmt, ...) pmo_printf("%s[%4d]: " PMO_TAG_ERR fmt, src, __LINE__, ##__VA_ARGS__)
#define PMO_WNG(src, fmt, ...) pmo_printf("%s[%4d]: " PMO_TAG_WNG fmt, src, __LINE__, ##__VA_ARGS__)
#define PMO_REMARK(src, fmt, ...) \
    pmo_printf("%s[%4d]: " PMO_TAG_REMARK fmt, src, __LINE__, ##__VA_ARGS__)

// A line gated by a module's level in a level table (an array of uint8_t).
#define PMO_LOG_LEVEL(levels, module, min, ...)                                            \
    do {                                                                                   \
        if (pmo_log_enabled((levels), sizeof(levels) / sizeof((levels)[0]), (module), (min))) \
            pmo_printf(__VA_ARGS__);                                                       \
    } while (0)
