// Flight recorder: an in-memory ring of 2,048 short time-stamped lines that the models write
// at noteworthy moments. It keeps the first lines recorded; once the ring is full every
// further line is counted as lost. A line longer than 133 characters is stored cut, warned
// about and counted as lost too, but later lines are still recorded.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PMO_FLIGHT_ENTRIES 2048
#define PMO_FLIGHT_TEXT 134

void flight_record_init(void);
void flight_record_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Records the closing line and ends recording; the lines stay readable.
void flight_record_finalize(void);
void flight_record_fmt(void);
void flight_record_ls(void);
void flight_record_cat(int32_t file_number);

// Reading back: the number of lines written, the text of one (copied into buf, 0 when
// index names no written line) and the lines counted as lost (dropped or stored cut).
int32_t flight_record_count(void);
int32_t flight_record_line(int32_t index, char *buf, size_t len, int32_t *msec);
int32_t flight_record_lost(void);

// Stops the recorder's task and frees the ring, so that it can be started again.
void flight_record_reset(void);

#ifdef __cplusplus
}
#endif
