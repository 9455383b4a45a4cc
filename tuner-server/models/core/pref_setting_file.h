// The preference setting file: text lines "name = value, value, ..." that set preference
// items by name. Blanks anywhere in a line are ignored; "//" starts a comment line; a value
// is decimal, or hexadecimal after "0x", and its low eight bits fill one byte, the first at
// the item's offset and the rest in the bytes that follow.
#pragma once

#include <cstdint>

inline constexpr int kPrefReflectApplied = 0;
inline constexpr int kPrefReflectRefused = -1;
inline constexpr int kPrefReflectSkipped = -2;

// Applies one line to an 8,186-byte block: 0 applied, -1 refused (nothing written), -2 an
// empty or comment line. Takes no lock and leaves the save state alone.
int Model_Pref_ReflectSetting(uint8_t* block, const char* line);
// Applies every line of a file; refused lines are reported on the console and skipped.
// Returns the number of refused lines, or -1 when the file cannot be opened.
int Model_Pref_LoadSettingFile(uint8_t* block, const char* path);
// The record index in "name[n]...": n, or -1 without exactly one "[" directly followed by a
// decimal number and "]".
int get_index(const char* name);
