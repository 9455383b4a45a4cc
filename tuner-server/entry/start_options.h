// The tuner server's start options, read once by the start-up and then by every part that
// picks per-instance names, sockets and roles (procnum), and the helpers of the start-up's
// option and log-level parsing.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  int32_t channel;   // -c: initial channel (negative becomes 0)
  int32_t input;     // -i: initial input source
  int32_t start;     // -s: cause of start
  int32_t fwup;      // -f: result of a firmware update; 2 = normal start
  int32_t rootfs;    // -r
  int32_t daemon;    // -d
  int32_t nopqc;     // -q
  int32_t procnum;   // -p: instance number
  int32_t hastuner;  // --hastuner
  int32_t kq730w;    // -w
  char ifname[16];   // -I: network interface of the device layer
} start_options_t;

extern start_options_t g_options;

// Back to the defaults (channel 0, fwup 2, hastuner 1, kq730w 1, ifname "lo0", rest 0).
void start_options_reset(void);

// Outcome of reading the command line.
enum {
  START_OPTIONS_RUN = 0,   // start up with g_options
  START_OPTIONS_EXIT = 1,  // help, version or an unhandled option was printed: start nothing
};
// The source of the version text --version prints first (the device layer's version string),
// installed by the start-up before it reads the command line; null (the default) prints an
// empty line in its place.
void start_options_set_version_source(void (*version)(char* text, uint32_t* length));

// Reads argv into g_options (from its current values). Help, version text and unknown
// options are printed on standard output. Not reentrant (the host's option parser).
int start_options_parse(int argc, char** argv);

// 0 and the number (decimal, or hexadecimal after "0x"), -1 when none can be read.
int str2unsigned(const char* text, uint32_t* out);
// Applies "module:level;module:level..." (at most 255 characters) through set_level; a piece
// without ':' or a number that cannot be read ends the list. Returns the pairs applied.
int reflect_logsettings_with(const char* text, uint32_t length,
                             void (*set_level)(uint8_t module, uint8_t level));

#ifdef __cplusplus
}
#endif
