// The named items of the preference block: the names the console dump prints and the
// setting file accepts, with their offsets and widths. One table serves both.
#pragma once

#include <cstdint>

enum PrefItemKind : uint8_t {
    kPrefBytes = 0,   // printed as blank-separated hex bytes
    kPrefText = 1,    // NUL-padded text, printed as a string
    kPrefSecret = 2,  // a password or pass phrase: never printed
};

struct PrefItem {
    const char* name;       // dump name, dots included
    const char* file_name;  // setting-file name; null when the file cannot set the item
    uint32_t offset;        // in the block, or in its record for the record tables
    uint16_t size;
    PrefItemKind kind;
    bool page_after;        // the dump waits for a key after this line
};

// Items in offset order, records and reserved areas excluded.
extern const PrefItem kPrefItems[];
extern const int kPrefItemCount;
// Fields of one dispModeData record (20 bytes, at 848 + 20 n) and one view_book_info record
// (108 bytes, at 3591 + 108 n), offsets within the record.
extern const PrefItem kPrefDispModeItems[];
extern const int kPrefDispModeItemCount;
extern const PrefItem kPrefViewBookItems[];
extern const int kPrefViewBookItemCount;

inline constexpr uint32_t kPrefDispModeBase = 848;
inline constexpr uint32_t kPrefDispModeSize = 20;
inline constexpr int kPrefDispModeCount = 16;
inline constexpr uint32_t kPrefViewBookBase = 3591;
inline constexpr uint32_t kPrefViewBookSize = 108;
inline constexpr int kPrefViewBookCount = 20;
