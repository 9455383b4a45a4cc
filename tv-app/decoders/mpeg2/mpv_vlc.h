// Variable-length code tables of the MPEG-1/MPEG-2 video syntax, turned at compile time into
// direct lookup tables: peek `Bits` bits, index, take (value, length). Length 0 marks a
// pattern that is not a code.
#pragma once

#include <array>
#include <cstdint>

namespace mpv_vlc {

// A code is stored right-aligned in bits, so its leading zeros show only through len: {0x1, 3, 2}
// is the three-bit pattern 001 with value 2, while {0x1, 1, 1} is the single bit 1.
struct Code {
  uint16_t bits;
  uint8_t len;
  int16_t value;
};

// One lookup result. len is the number of bits the reader has to consume, which is usually fewer
// than the number it peeked.
struct Entry {
  int16_t value;
  int8_t len;
};

// Expands a code list into a table indexed by the next Bits bits. A code of length len owns all
// indexes that begin with it, so it fills 2^(Bits - len) neighbouring entries. With Bits = 11,
// {0x3, 3, 2} of kMba starts at 3 << 8 = 768 and fills 768 to 1023. The lists must be prefix-free,
// since overlapping ranges would silently overwrite each other.
template <int Bits, std::size_t N>
constexpr std::array<Entry, (1u << Bits)> build(const Code (&codes)[N]) {
  std::array<Entry, (1u << Bits)> t{};
  // Test len and not value to find an invalid pattern: 0 is a real value in kCbp, kMotion and the
  // DC tables.
  for (auto& e : t) e = Entry{-1, 0};
  for (const Code& c : codes) {
    // A code longer than Bits is left out without an error and its patterns read as invalid, so
    // Bits must cover the longest code of the list: 11 for kMba, 9 for kCbp, 10 for kMotion. The
    // test also keeps the shifts below from getting a negative count.
    if (c.len > Bits) continue;
    unsigned first = unsigned(c.bits) << (Bits - c.len);
    unsigned count = 1u << (Bits - c.len);
    for (unsigned i = 0; i < count; ++i) t[first + i] = Entry{c.value, int8_t(c.len)};
  }
  return t;
}

// macroblock_address_increment (without the escape and stuffing codes).
inline constexpr Code kMba[] = {
    {0x1, 1, 1},   {0x3, 3, 2},   {0x2, 3, 3},   {0x3, 4, 4},   {0x2, 4, 5},   {0x3, 5, 6},
    {0x2, 5, 7},   {0x7, 7, 8},   {0x6, 7, 9},   {0xb, 8, 10},  {0xa, 8, 11},  {0x9, 8, 12},
    {0x8, 8, 13},  {0x7, 8, 14},  {0x6, 8, 15},  {0x17, 10, 16}, {0x16, 10, 17}, {0x15, 10, 18},
    {0x14, 10, 19}, {0x13, 10, 20}, {0x12, 10, 21}, {0x23, 11, 22}, {0x22, 11, 23}, {0x21, 11, 24},
    {0x20, 11, 25}, {0x1f, 11, 26}, {0x1e, 11, 27}, {0x1d, 11, 28}, {0x1c, 11, 29}, {0x1b, 11, 30},
    {0x1a, 11, 31}, {0x19, 11, 32}, {0x18, 11, 33}};

// macroblock_type of P and B pictures (bits: 1 intra, 2 pattern, 4 backward, 8 forward, 16 quant).
inline constexpr Code kPMbType[] = {{0x1, 1, 0x0A}, {0x1, 2, 0x02}, {0x1, 3, 0x08}, {0x3, 5, 0x01},
                                    {0x2, 5, 0x1A}, {0x1, 5, 0x12}, {0x1, 6, 0x11}};
// Uses the flag bits given above kPMbType: code 10 gives 0x0C = 8 + 4, prediction from both
// directions without coded blocks, and 00010 gives 0x1E, which adds the pattern and quant bits.
inline constexpr Code kBMbType[] = {{0x2, 2, 0x0C}, {0x3, 2, 0x0E}, {0x2, 3, 0x04}, {0x3, 3, 0x06},
                                    {0x2, 4, 0x08}, {0x3, 4, 0x0A}, {0x3, 5, 0x01}, {0x2, 5, 0x1E},
                                    {0x3, 6, 0x1A}, {0x2, 6, 0x16}, {0x1, 6, 0x11}};
// SNR scalability macroblock_type.
inline constexpr Code kSnrMbType[] = {{0x1, 1, 0x02}, {0x1, 2, 0x12}, {0x1, 3, 0x00}};

// The value is the coded block pattern, one bit per block with the first luma block in bit 5: 60 =
// 111100 means four luma blocks and no chroma. The nine-bit code for pattern 0 is a real code and
// differs from an invalid entry by its length.
inline constexpr Code kCbp[] = {
    {0x7, 3, 60},  {0xd, 4, 4},   {0xc, 4, 8},   {0xb, 4, 16},  {0xa, 4, 32},  {0x13, 5, 12},
    {0x12, 5, 48}, {0x11, 5, 20}, {0x10, 5, 40}, {0xf, 5, 28},  {0xe, 5, 44},  {0xd, 5, 52},
    {0xc, 5, 56},  {0xb, 5, 1},   {0xa, 5, 61},  {0x9, 5, 2},   {0x8, 5, 62},  {0xf, 6, 24},
    {0xe, 6, 36},  {0xd, 6, 3},   {0xc, 6, 63},  {0x17, 7, 5},  {0x16, 7, 9},  {0x15, 7, 17},
    {0x14, 7, 33}, {0x13, 7, 6},  {0x12, 7, 10}, {0x11, 7, 18}, {0x10, 7, 34}, {0x1f, 8, 7},
    {0x1e, 8, 11}, {0x1d, 8, 19}, {0x1c, 8, 35}, {0x1b, 8, 13}, {0x1a, 8, 49}, {0x19, 8, 21},
    {0x18, 8, 41}, {0x17, 8, 14}, {0x16, 8, 50}, {0x15, 8, 22}, {0x14, 8, 42}, {0x13, 8, 15},
    {0x12, 8, 51}, {0x11, 8, 23}, {0x10, 8, 43}, {0xf, 8, 25},  {0xe, 8, 37},  {0xd, 8, 26},
    {0xc, 8, 38},  {0xb, 8, 29},  {0xa, 8, 45},  {0x9, 8, 53},  {0x8, 8, 57},  {0x7, 8, 30},
    {0x6, 8, 46},  {0x5, 8, 54},  {0x4, 8, 58},  {0x7, 9, 31},  {0x6, 9, 47},  {0x5, 9, 55},
    {0x4, 9, 59},  {0x3, 9, 27},  {0x2, 9, 39},  {0x1, 9, 0}};

// motion_code magnitudes (the sign bit follows every non-zero code).
inline constexpr Code kMotion[] = {{0x1, 1, 0},   {0x1, 2, 1},   {0x1, 3, 2},   {0x1, 4, 3},
                                   {0x3, 6, 4},   {0x5, 7, 5},   {0x4, 7, 6},   {0x3, 7, 7},
                                   {0xb, 9, 8},   {0xa, 9, 9},   {0x9, 9, 10},  {0x11, 10, 11},
                                   {0x10, 10, 12}, {0xf, 10, 13}, {0xe, 10, 14}, {0xd, 10, 15},
                                   {0xc, 10, 16}};

// The value is the number of differential bits that follow the code, and 0 means none follow. The
// codes fill the whole code space, so a 9-bit table built from them has no invalid entry.
inline constexpr Code kDcLuma[] = {{0x4, 3, 0},  {0x0, 2, 1},  {0x1, 2, 2},   {0x5, 3, 3},
                                   {0x6, 3, 4},  {0xe, 4, 5},  {0x1e, 5, 6},  {0x3e, 6, 7},
                                   {0x7e, 7, 8}, {0xfe, 8, 9}, {0x1fe, 9, 10}, {0x1ff, 9, 11}};
// Same meaning as kDcLuma, but the longest codes have 10 bits, so a table that serves both lists
// needs Bits = 10.
inline constexpr Code kDcChroma[] = {{0x0, 2, 0},   {0x1, 2, 1},   {0x2, 2, 2},    {0x6, 3, 3},
                                     {0xe, 4, 4},   {0x1e, 5, 5},  {0x3e, 6, 6},   {0x7e, 7, 7},
                                     {0xfe, 8, 8},  {0x1fe, 9, 9}, {0x3fe, 10, 10}, {0x3ff, 10, 11}};

// DCT coefficient codes without their sign bit, value = run << 8 | level. Two escapes:
// kRunEob (end of block) and kRunEscape.
constexpr int kRunEob = 64;
// Both markers lie above 63, the largest run a block of 64 coefficients can have, so they cannot
// be taken for a run, and they still fit the uint8_t run of DctEntry.
constexpr int kRunEscape = 65;
// Packs a pair into one value: run 1, level 2 gives 258.
constexpr int16_t rl(int run, int level) { return int16_t(run << 8 | level); }

// Holds no run or level: they follow from the position in the table, so an entry that is moved,
// added or removed shifts the meaning of those after it.
struct RunLevelCode {
  uint16_t bits;
  uint8_t len;
};
// Table B.14 and Table B.15 in run-major order: run 0 levels 1..40, run 1 levels 1..18,
// run 2 1..5, run 3 1..4, runs 4..6 1..3, runs 7..16 1..2, runs 17..31 level 1.
inline constexpr int kRunLevelCount = 111;
// Highest level with a code of its own, indexed by run. The entries add up to kRunLevelCount (40 +
// 18 + 5 + 4 + 9 + 20 + 15 = 111), which keeps the walk in build_dct inside the table.
inline constexpr int kMaxLevel[32] = {40, 18, 5, 4, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                      2,  1,  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
// Run 0, level 1 is the two-bit code 11 here. The one-bit form that the standard uses for the
// first coefficient of a non-intra block is not in the list, so it needs handling apart from the
// lookup.
inline constexpr RunLevelCode kTableZero[kRunLevelCount] = {
    {0x3, 2},   {0x4, 4},   {0x5, 5},   {0x6, 7},   {0x26, 8},  {0x21, 8},  {0xa, 10},
    {0x1d, 12}, {0x18, 12}, {0x13, 12}, {0x10, 12}, {0x1a, 13}, {0x19, 13}, {0x18, 13},
    {0x17, 13}, {0x1f, 14}, {0x1e, 14}, {0x1d, 14}, {0x1c, 14}, {0x1b, 14}, {0x1a, 14},
    {0x19, 14}, {0x18, 14}, {0x17, 14}, {0x16, 14}, {0x15, 14}, {0x14, 14}, {0x13, 14},
    {0x12, 14}, {0x11, 14}, {0x10, 14}, {0x18, 15}, {0x17, 15}, {0x16, 15}, {0x15, 15},
    {0x14, 15}, {0x13, 15}, {0x12, 15}, {0x11, 15}, {0x10, 15},  // run 0
    {0x3, 3},   {0x6, 6},   {0x25, 8},  {0xc, 10},  {0x1b, 12}, {0x16, 13}, {0x15, 13},
    {0x1f, 15}, {0x1e, 15}, {0x1d, 15}, {0x1c, 15}, {0x1b, 15}, {0x1a, 15}, {0x19, 15},
    {0x13, 16}, {0x12, 16}, {0x11, 16}, {0x10, 16},  // run 1
    {0x5, 4},   {0x4, 7},   {0xb, 10},  {0x14, 12}, {0x14, 13},  // run 2
    {0x7, 5},   {0x24, 8},  {0x1c, 12}, {0x13, 13},              // run 3
    {0x6, 5},   {0xf, 10},  {0x12, 12},                          // run 4
    {0x7, 6},   {0x9, 10},  {0x12, 13},                          // run 5
    {0x5, 6},   {0x1e, 12}, {0x14, 16},                          // run 6
    {0x4, 6},   {0x15, 12}, {0x7, 7},   {0x11, 12}, {0x5, 7},   {0x11, 13}, {0x27, 8},
    {0x10, 13}, {0x23, 8},  {0x1a, 16}, {0x22, 8},  {0x19, 16}, {0x20, 8},  {0x18, 16},
    {0xe, 10},  {0x17, 16}, {0xd, 10},  {0x16, 16}, {0x8, 10},  {0x15, 16},  // runs 7..16
    {0x1f, 12}, {0x1a, 12}, {0x19, 12}, {0x17, 12}, {0x16, 12}, {0x1f, 13}, {0x1e, 13},
    {0x1d, 13}, {0x1c, 13}, {0x1b, 13}, {0x1f, 16}, {0x1e, 16}, {0x1d, 16}, {0x1c, 16},
    {0x1b, 16}};  // runs 17..31
// Same run and level order as kTableZero, so one builder serves both. Many long codes are shared,
// for instance run 0 level 16 is {0x1f, 14} in each.
inline constexpr RunLevelCode kTableOne[kRunLevelCount] = {
    {0x2, 2},   {0x6, 3},   {0x7, 4},   {0x1c, 5},  {0x1d, 5},  {0x5, 6},   {0x4, 6},
    {0x7b, 7},  {0x7c, 7},  {0x23, 8},  {0x22, 8},  {0xfa, 8},  {0xfb, 8},  {0xfe, 8},
    {0xff, 8},  {0x1f, 14}, {0x1e, 14}, {0x1d, 14}, {0x1c, 14}, {0x1b, 14}, {0x1a, 14},
    {0x19, 14}, {0x18, 14}, {0x17, 14}, {0x16, 14}, {0x15, 14}, {0x14, 14}, {0x13, 14},
    {0x12, 14}, {0x11, 14}, {0x10, 14}, {0x18, 15}, {0x17, 15}, {0x16, 15}, {0x15, 15},
    {0x14, 15}, {0x13, 15}, {0x12, 15}, {0x11, 15}, {0x10, 15},  // run 0
    {0x2, 3},   {0x6, 5},   {0x79, 7},  {0x27, 8},  {0x20, 8},  {0x16, 13}, {0x15, 13},
    {0x1f, 15}, {0x1e, 15}, {0x1d, 15}, {0x1c, 15}, {0x1b, 15}, {0x1a, 15}, {0x19, 15},
    {0x13, 16}, {0x12, 16}, {0x11, 16}, {0x10, 16},  // run 1
    {0x5, 5},   {0x7, 7},   {0xfc, 8},  {0xc, 10},  {0x14, 13},  // run 2
    {0x7, 5},   {0x26, 8},  {0x1c, 12}, {0x13, 13},              // run 3
    {0x6, 6},   {0xfd, 8},  {0x12, 12},                          // run 4
    {0x7, 6},   {0x4, 9},   {0x12, 13},                          // run 5
    {0x6, 7},   {0x1e, 12}, {0x14, 16},                          // run 6
    {0x4, 7},   {0x15, 12}, {0x5, 7},   {0x11, 12}, {0x78, 7},  {0x11, 13}, {0x7a, 7},
    {0x10, 13}, {0x21, 8},  {0x1a, 16}, {0x25, 8},  {0x19, 16}, {0x24, 8},  {0x18, 16},
    {0x5, 9},   {0x17, 16}, {0x7, 9},   {0x16, 16}, {0xd, 10},  {0x15, 16},  // runs 7..16
    {0x1f, 12}, {0x1a, 12}, {0x19, 12}, {0x17, 12}, {0x16, 12}, {0x1f, 13}, {0x1e, 13},
    {0x1d, 13}, {0x1c, 13}, {0x1b, 13}, {0x1f, 16}, {0x1e, 16}, {0x1d, 16}, {0x1c, 16},
    {0x1b, 16}};  // runs 17..31

// Coefficient lookup: 16 bits peeked. Short codes (up to 10 bits) come from a 10-bit table;
// every longer code starts with seven zero bits and comes from a 9-bit table of the bits after
// them. Entries: run, level, length (sign bit not counted); length 0 = not a code.
struct DctEntry {
  uint8_t run;
  // At most 40 from the tables, and 0 for the end-of-block and escape entries.
  uint8_t level;
  uint8_t len;
};
// shortc is indexed by the top 10 of the 16 peeked bits, longc by the low 9. No short code reaches
// below shortc index 8, so those eight entries keep length 0, and an index under 8 means the
// pattern belongs in longc.
struct DctTables {
  DctEntry shortc[1024];
  DctEntry longc[512];
};

// Builds both lookup tables from one code list. The end-of-block code is a parameter because it
// differs between the two lists, while the escape code is the same for both.
constexpr DctTables build_dct(const RunLevelCode (&table)[kRunLevelCount], uint16_t eob_bits,
                              int eob_len) {
  DctTables t{};
  auto put = [&t](uint32_t bits, int len, int run, int level) {
    if (len <= 10) {
      // {0x6, 7} of kTableZero, run 0 level 4, starts at 6 << 3 = 48 and fills entries 48 to 55.
      uint32_t first = bits << (10 - len), count = 1u << (10 - len);
      for (uint32_t i = 0; i < count; ++i) t.shortc[first + i] = DctEntry{uint8_t(run), uint8_t(level), uint8_t(len)};
    } else {
      uint32_t tail = bits << (16 - len);  // 16-bit pattern, top seven bits zero
      // {0x1d, 12}, run 0 level 8, gives tail 0x1d << 4 = 464 and fills 464 to 479. The mask loses
      // nothing as long as the code really starts with seven zero bits.
      uint32_t first = tail & 0x1FF, count = 1u << (16 - len);
      for (uint32_t i = 0; i < count; ++i) t.longc[first + i] = DctEntry{uint8_t(run), uint8_t(level), uint8_t(len)};
    }
  };
  int idx = 0;
  // idx must advance once per level in the same run-major order as the lists, as this is the one
  // place where a code gets its run and level.
  for (int run = 0; run < 32; ++run)
    for (int level = 1; level <= kMaxLevel[run]; ++level, ++idx) put(table[idx].bits, table[idx].len, run, level);
  put(eob_bits, eob_len, kRunEob, 0);
  // The length covers the six escape bits alone. The explicit run and level after them are left to
  // the reader.
  put(0x1, 6, kRunEscape, 0);
  return t;
}

}  // namespace mpv_vlc
