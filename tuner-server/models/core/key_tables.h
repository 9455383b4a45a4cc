// Key tables of the model dispatcher: which remote-control codes repeat when held, how the
// device buttons map to remote-control codes, and which two keys held together stand for one.
#pragma once

#include <cstddef>
#include <cstdint>

struct key_repeat_row_t {
    uint32_t code;
    int32_t firstDelayMs;
    int32_t intervalMs;
    bool repeated;  // a held key is repeated to the view
};

struct key_combination_row_t {
    int32_t holdMs;
    uint32_t irCode;
    uint32_t key1Code;
    uint32_t key2Code;  // 0xFFFF: not compared
    uint32_t combinedCode;
};

inline constexpr size_t kRepeatRows = 37;
extern const key_repeat_row_t _repeatTimeTbl[kRepeatRows];
inline constexpr size_t kCombinationRows = 2;
extern const key_combination_row_t _multipleKeyTbl[kCombinationRows];

// Button number 0..6 to remote-control code, normally and while a menu view is shown.
inline constexpr uint32_t kButtonCount = 7;
extern const uint32_t key_to_ir[kButtonCount];
extern const uint32_t key_to_ir_menu[kButtonCount];

// The first row of the repeat table with this code, or null.
const key_repeat_row_t* key_repeat_lookup(uint32_t code);

// Remote-control codes with a fixed meaning for the dispatcher.
inline constexpr uint32_t kKeyCodePower = 0x5A;

// Hidden sequences of three remote-control presses: the first unlocks the remote control
// while the private configuration has it disabled (first press compared whole, the others
// by their low four bits); the second ends the burning mode (first press compared by its low
// eight bits, the others by their low four bits).
inline constexpr uint32_t kRemoconUnlockSequence[3] = {0x3D, 0x08, 0x05};
inline constexpr uint32_t kBurnExitSequence[3] = {0x3B, 0x01, 0x09};
