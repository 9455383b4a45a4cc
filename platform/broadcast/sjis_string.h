// Character-wise access to a Shift-JIS text of at most 128 bytes, in place in the caller's
// buffer. The object indexes the buffer; the buffer must outlive it and hold at least
// min(length, 128) + 1 bytes, since initialisation writes the terminating NUL.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum { SJIS_MAX_BYTES = 128, SJIS_OFFSETS = 135 };

struct SjisString {
  char* text;
  uint8_t count;  // characters
  uint8_t offsets[SJIS_OFFSETS];  // byte offset of each character, then the text's byte length
};

// Indexes at most 128 bytes of `buffer` (writing a NUL there); a lead byte whose second byte was
// cut off is dropped. Returns the byte length indexed.
int Sjis_Initialize(SjisString* s, char* buffer, int length);
int Sjis_Size(const SjisString* s);
int Sjis_Empty(const SjisString* s);
// Character `index` as a NUL-terminated string into out[3]; its second byte, or 0 for a one-byte
// character (and for an index out of range, which gives "").
int Sjis_At(const SjisString* s, int index, char out[3]);
// Replaces character `index` by a replacement of one or two bytes; "" erases it. A longer
// replacement, or two bytes for a one-byte character, changes nothing.
void Sjis_ReplaceAt(SjisString* s, int index, const char* replacement);
// Removes n characters from `index` on (as many as there are); returns the number removed.
int Sjis_Erase(SjisString* s, int index, int n);
// Character index where the first byte-wise occurrence of `pattern` at or after character
// `from` begins; -1 when there is none or when it begins inside a two-byte character.
int Sjis_Find(const SjisString* s, const char* pattern, int from);
// Copies characters index .. index + n - 1 (those that exist, and as many whole characters as
// fit with the NUL in `capacity` bytes) into `buffer`; then indexes `target` over it when given.
// Returns the bytes copied.
int Sjis_Substr(const SjisString* s, int index, int n, SjisString* target, char* buffer,
                size_t capacity);

}  // extern "C"
