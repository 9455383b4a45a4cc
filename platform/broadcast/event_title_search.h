// Series-title normalisation of Shift-JIS programme titles: the decorations that differ between
// the episodes of one series (a "free" prefix, episode numbers, bracketed sub-titles, new and
// final marks) are removed in place so that titles of one series compare equal. Only the first
// 128 bytes of a title take part. The tuner server's recorder and the TV application's
// fuzzy-search key share this one routine.
#pragma once

#include <cstdint>

extern "C" {

// Normalises the zero-terminated Shift-JIS title in place and sets *length to its new byte
// length. The buffer must hold at least min(*length, 128) + 1 bytes. Always 0.
uint32_t RecorderUty_GetEventTitleForSearch(uint8_t* title, uint32_t* length);

// One trimming step: removes, one after another, every run that `open` and/or `close` delimit
// (see the definition); `set` is a list of one-character strings ended by an empty string, or
// null. With neither marker it does nothing. Updates *length.
void TrimEventTitleForSearch(uint8_t* title, uint32_t* length, const char* open, const char* close,
                             const char* const* set);

}  // extern "C"
