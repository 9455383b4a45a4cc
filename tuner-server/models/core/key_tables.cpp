#include "tuner-server/models/core/key_tables.h"

const key_repeat_row_t _repeatTimeTbl[kRepeatRows] = {
    {0x01, 1000, 100, false}, {0x02, 1000, 100, false}, {0x03, 1000, 100, false},
    {0x04, 1000, 100, false}, {0x05, 1000, 100, false}, {0x06, 1000, 100, false},
    {0x07, 1000, 100, false}, {0x08, 1000, 100, false}, {0x09, 1000, 100, false},
    {0x0A, 1000, 100, false}, {0x0B, 1000, 100, false}, {0x0C, 1000, 100, false},
    {0x0D, 1000, 1000, true}, {0x0E, 1000, 1000, true},
    {0x20, 500, 100, true},   {0x21, 500, 100, true},   {0x30, 500, 100, true},
    {0x31, 500, 100, true},   {0x32, 500, 100, true},   {0x33, 500, 100, true},
    {0x34, 500, 500, true},   {0x35, 500, 500, true},   {0x36, 500, 500, true},
    {0x37, 500, 500, true},
    {0x3A, 500, 100, true},   {0x3B, 500, 100, true},   {0x3C, 500, 100, true},
    {0x3D, 500, 100, true},
    {0x60, 1000, 100, false},
    {0x222, 500, 100, false}, {0x225, 500, 100, false}, {0x204, 500, 100, false},
    {0x221, 500, 100, false}, {0xF0, 500, 100, false},  {0x201, 500, 100, false},
    {0x202, 500, 100, false}, {0x203, 500, 100, false},
};

const key_combination_row_t _multipleKeyTbl[kCombinationRows] = {
    {2000, 0x03, 0x60, 0xFFFF, 0x227},
    {2000, 0x09, 0x60, 0xFFFF, 0xF0},
};

const uint32_t key_to_ir[kButtonCount] = {0x5A, 0x0D, 0x0E, 0x20, 0x21, 0x44, 0x60};
const uint32_t key_to_ir_menu[kButtonCount] = {0x5A, 0x30, 0x31, 0x32, 0x33, 0x38, 0x60};

const key_repeat_row_t* key_repeat_lookup(uint32_t code) {
    for (const key_repeat_row_t& row : _repeatTimeTbl) {
        if (row.code == code) return &row;
    }
    return nullptr;
}
