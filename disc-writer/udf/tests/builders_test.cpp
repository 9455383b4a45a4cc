// The volume- and file-structure builders as one table: each case builds one descriptor into a
// sector filled with 0xAA (so an unwritten byte shows) and names the bytes it must hold; every
// tagged descriptor must pass the check over its own length.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "disc-writer/udf/file_descriptors.h"
#include "disc-writer/udf/volume_descriptors.h"

namespace {

// One expected value inside a built sector. The TableOfCases loop reads it in two ways. With a
// width it assembles a number from that many bytes, and with width 0 it compares as many
// characters as `text` holds, without its NUL. A width 0 entry must therefore supply `text`.
struct Field {
  unsigned offset;
  unsigned width;  // 1, 2 or 4 bytes little-endian; 0: `text` at the offset
  unsigned value;
  // The default lets numeric entries be written with three values, as in {72, 1, 8}.
  const char* text = nullptr;
};

// A void builder has its length written out by hand in the lambda, while a builder that returns
// its length passes it through. Either way the number is later held against the CRC length in the
// tag.
struct Case {
  const char* name;
  // Builds into the 2048-byte sector; returns the descriptor's length (0: no tag).
  std::function<unsigned(unsigned char*)> build;
  std::vector<Field> fields;
};

// One fixed time for all cases, so that bytes derived from it can be written as constants. Packed
// into 32 bits it gives 0x30A63905, the eight hex digits expected in the volume set identifier;
// the second 10 is stored there as 5, in units of two seconds.
udf_timestamp recorded() {
  udf_timestamp t{};
  // The type 1 sits in the top four bits and the zone offset, 540 minutes east of UTC, in the low
  // twelve.
  t.type_and_timezone = 0x1000 | 540;
  t.year = 2024;
  t.month = 5;
  t.day = 6;
  t.hour = 7;
  t.minute = 8;
  t.second = 10;
  return t;
}

// The block count is the length rounded up to whole 2048-byte blocks: 2048 gives 1, 2049 gives 2
// and 0 gives 0. The partition reference keeps whatever Extent starts with.
Extent extent(unsigned block, unsigned length) {
  Extent e;
  e.m_location.m_uLBNumber = block;
  e.m_uLength = length;
  e.m_uBlocks = (length + 2047) / 2048;
  return e;
}

// Views raw sector bytes as a descriptor without copying, so a builder writes straight into the
// buffer that the test later reads. The buffer must be large enough for T.
template <class T>
T& as(unsigned char* p) {
  return *reinterpret_cast<T*>(p);
}

// Fills in the arguments that the file entry cases share, so a case states only its type, flags,
// size, revision and further attributes. The last fixed number, 40, is the block the entry is
// tagged with, and it comes back in the tag of the extended attribute header.
unsigned file_entry(unsigned char* p, UDF_FILETYPE type, unsigned short flags, unsigned long long size,
                    unsigned short rev, unsigned extraLength = 0) {
  // Only the first four bytes are non-zero, which is enough to find where the block begins.
  // extraLength must not exceed these 64 bytes.
  static const unsigned char extra[64] = {1, 2, 3, 4};
  // A short allocation descriptor in its on-disc form: length 0x28, then position 9, both
  // little-endian. The cases look for 0x28 to learn where the descriptors start.
  static const unsigned char ad[8] = {0x28, 0, 0, 0, 9, 0, 0, 0};
  const udf_timestamp t = recorded();
  return udf_set_file_entry(as<udf_file_entry>(p), 3, type, flags, 0, 0, 0x1CA5, 1, size, t, t, t, t, 16, extraLength,
                            extraLength ? extra : nullptr, ad, sizeof ad, 40, rev);
}

// Offsets count from the start of the sector. An entity identifier is one flag byte, 23 characters
// and 8 suffix bytes, so its text is expected one byte after its start and the revision 24 bytes
// after.
const std::vector<Case>& cases() {
  // Longer than the identifier field can take, to force the cut. It is static, so the lambda can
  // use it without a capture.
  static const std::string longText(200, 'v');
  static const std::vector<Case> table = {
      {"PVD volume set identifier",
       [](unsigned char* p) {
         // The volume set identifier fills bytes 72 to 199: the compression identifier, eight hex
         // digits of the time, eight zero bytes, then the text. Of the 200 characters 110 fit, in
         // bytes 89 to 198, and the last byte records 1 + 8 + 8 + 110 = 127. The volume name "VOL"
         // takes the 16-bit form, so its length byte at 55 is 1 + 2 * 3 = 7.
         udf_set_primary_volume_desc(as<udf_primary_volume_descriptor>(p), 0, 1, L"VOL", longText, recorded(), 32,
                                     0x0250);
         return 512u;
       },
       {{72, 1, 8}, {73, 0, 0, "30A63905"}, {81, 4, 0}, {85, 4, 0}, {89, 1, 'v'}, {198, 1, 'v'}, {199, 1, 127},
        {24, 1, 16}, {55, 1, 7}, {56, 2, 1}, {60, 2, 2}, {64, 4, 1}, {200, 1, 0}, {201, 0, 0, "OSTA Compressed Unicode"},
        {389, 0, 0, "*Tavrel Corporation"}, {376, 2, 0x1000 | 540}, {490, 4, 0}}},
      {"PVD with no volume set text",
       [](unsigned char* p) {
         // Without text the length byte still counts the time and the zero bytes, 1 + 8 + 8 = 17.
         // The empty volume name leaves its whole field zero, compression identifier and length
         // byte included.
         udf_set_primary_volume_desc(as<udf_primary_volume_descriptor>(p), 0, 1, L"", "", recorded(), 32, 0x0102);
         return 512u;
       },
       {{89, 1, 0}, {199, 1, 17}, {2, 2, 2}, {24, 4, 0}, {52, 4, 0}}},
      {"IUVD",
       [](unsigned char* p) {
         // The volume name field runs from 116 to 243, and its last byte holds 1 + 2 * 2 = 5 for
         // the two 16-bit characters.
         udf_set_impl_use_volume_desc(as<udf_implementation_use_volume_descriptor>(p), 1, 1, L"LV", 33, 0x0201);
         return 512u;
       },
       {{16, 4, 1}, {21, 0, 0, "*UDF LV Info"}, {44, 2, 0x0201}, {116, 1, 16}, {243, 1, 5}, {244, 4, 0},
        {353, 0, 0, "*Tavrel Corporation"}, {508, 4, 0}}},
      {"PD below 2.00: +NSR02, version 2",
       [](unsigned char* p) {
         udf_short_ad table{}, bitmap{};
         // Only the length is set, so the value 1000 at byte 64 shows that the bitmap descriptor
         // lands in the second slot and not in the one for the table.
         bitmap.extent_length.set(1000);
         udf_set_partition_desc(as<udf_partition_descriptor>(p), 2, 1, 0, 272, 3000, 4, table, bitmap, 34, 0x0102);
         return 512u;
       },
       {{2, 2, 2}, {20, 2, 1}, {25, 0, 0, "+NSR02"}, {64, 4, 1000}, {184, 4, 4}, {188, 4, 272}, {192, 4, 3000},
        {197, 0, 0, "*Tavrel"}, {228, 4, 0}}},
      {"PD from 2.00: +NSR03",
       [](unsigned char* p) {
         udf_short_ad none{};
         // The revision alone switches both the descriptor version, 2 to 3, and the contents
         // identifier, +NSR02 to +NSR03.
         udf_set_partition_desc(as<udf_partition_descriptor>(p), 2, 1, 0, 272, 3000, 3, none, none, 34, 0x0250);
         return 512u;
       },
       {{2, 2, 3}, {25, 0, 0, "+NSR03"}}},
      {"LVD with one type 1 map",
       [](unsigned char* p) {
         // The map goes in before the descriptor is built, because the CRC runs over it: 440 fixed
         // bytes and 6 map bytes make 446, less the 16-byte tag gives the CRC length 430. A map
         // written afterwards would break the check.
         udf_set_type1_partition_map(as<udf_type1_partition_map>(p + 440), 7);
         RawExtent integrity;
         integrity.m_uLocation = 64;
         integrity.m_uLength = 8192;
         // The domain flags are passed as 0xFF but only the two low bits are stored, hence the 3
         // at byte 242. The 6 and the 1 are the size of the map table in bytes and the number of
         // maps.
         return udf_set_logical_volume_desc(as<udf_logical_volume_descriptor>(p), 3, 1, L"LV", extent(5, 2048), integrity,
                                            0xFF, 6, 1, 35, 0x0250);
       },
       {{10, 2, 430}, {212, 4, 2048}, {217, 0, 0, "*OSTA UDF Compliant"}, {240, 2, 0x0250}, {242, 1, 3}, {248, 4, 2048},
        {252, 4, 5}, {256, 4, 0}, {264, 4, 6}, {268, 4, 1}, {432, 4, 8192}, {436, 4, 64}, {440, 1, 1}, {441, 1, 6},
        {442, 2, 1}, {444, 2, 7}}},
      {"sparable map given six locations records four",
       [](unsigned char* p) {
         // Four locations of four bytes fill bytes 48 to 63. The fill byte still present at 64
         // proves that the fifth and sixth locations were dropped and did not run past the end of
         // the map.
         ODFS::CMyArray<unsigned int> locations(6);
         for (unsigned i = 0; i < 6; ++i) locations[i] = 100 + i;
         udf_set_sparable_partition_map(as<udf_sparable_partition_map>(p), 0, 4096, locations, 32, 0x0201);
         // A partition map carries no tag of its own, so 0 makes the test skip the validity check.
         return 0u;
       },
       {{0, 1, 2}, {1, 1, 64}, {5, 0, 0, "*UDF Sparable Partition"}, {28, 2, 0x0201}, {36, 2, 1}, {40, 2, 32},
        {42, 1, 4}, {43, 1, 0}, {44, 4, 4096}, {48, 4, 100}, {60, 4, 103}, {64, 1, 0xAA}}},
      {"metadata map",
       [](unsigned char* p) {
         udf_set_metadata_partition_map(as<udf_metadata_partition_map>(p), 0, 10, 20, 30, 32, 32, 1, 0x0250);
         return 0u;
       },
       {{5, 0, 0, "*UDF Metadata Partition"}, {38, 2, 0}, {40, 4, 10}, {44, 4, 20}, {48, 4, 30}, {52, 4, 32},
        {56, 2, 32}, {58, 1, 1}, {59, 4, 0}}},
      {"USD: CRC length 8",
       [](unsigned char* p) {
         // The builder writes the 24-byte head with no allocation descriptors, and the CRC covers
         // the 8 bytes after the tag. Byte 24 must keep the fill.
         udf_set_unallocated_space_desc(as<udf_unallocated_space_descriptor>(p), 4, 1, 36, 0x0201);
         return 24u;
       },
       {{10, 2, 8}, {16, 4, 4}, {20, 4, 0}, {24, 1, 0xAA}}},
      {"LVID 2.60 with one partition",
       [](unsigned char* p) {
         const unsigned freeTable[] = {900}, size[] = {1000};
         // One partition takes 4 bytes of free space and 4 of size after byte 80, and the
         // implementation use of 46 bytes ends at 134. Of the 64-bit value 0x100000020 only the
         // low half, 0x20, is expected at byte 40, with zero at 44. At revision 2.60 the lowest
         // revision for reading stays 0x0250, while both write revisions are 0x0260.
         udf_set_logical_volume_int_desc(as<udf_logical_volume_integrity_descriptor>(p), 1, 1, recorded(),
                                         0x100000020ull, 1, freeTable, size, 7, 3, 64, 0x0260);
         return 134u;
       },
       {{10, 2, 118}, {28, 4, 1}, {32, 4, 0}, {40, 4, 0x20}, {44, 4, 0}, {72, 4, 1}, {76, 4, 46}, {80, 4, 900},
        {84, 4, 1000}, {89, 0, 0, "*Tavrel"}, {120, 4, 7}, {124, 4, 3}, {128, 2, 0x0250}, {130, 2, 0x0260},
        {132, 2, 0x0260}, {134, 1, 0xAA}}},
      {"LVID 2.50",
       [](unsigned char* p) {
         const unsigned freeTable[] = {1, 2}, size[] = {3, 4};
         // With two partitions the free counts come first as a group and the sizes follow as a
         // group, not in pairs. The length becomes 80 + 8 + 8 + 46 = 142, which moves the three
         // revisions to 136.
         udf_set_logical_volume_int_desc(as<udf_logical_volume_integrity_descriptor>(p), 1, 0, recorded(), 16, 2,
                                         freeTable, size, 0, 1, 64, 0x0250);
         return 142u;
       },
       {{80, 4, 1}, {84, 4, 2}, {88, 4, 3}, {92, 4, 4}, {136, 2, 0x0250}, {138, 2, 0x0250}, {140, 2, 0x0250}}},
      {"sparing table",
       [](unsigned char* p) {
         // Two map entries of 8 bytes are put in place first, since the CRC covers them: 56 + 16 -
         // 16 gives 56. The 0x11 at byte 56 shows that the builder leaves the entries alone.
         std::memset(p + 56, 0x11, 16);
         return udf_set_sparing_table(as<udf_sparing_table>(p), 1, 2, 9, 500, 0x0201);
       },
       {{10, 2, 56}, {17, 0, 0, "*UDF Sparing Table"}, {40, 2, 0x0201}, {48, 2, 2}, {50, 2, 0}, {52, 4, 9},
        {56, 1, 0x11}}},
      {"FSD below 2.00 keeps bytes 448-479",
       [](unsigned char* p) {
         Extent streams;
         // Below 2.00 the 32 bytes from 448 are not written, and the fill there must survive even
         // though the zeros from 480 on are written.
         udf_set_file_set_desc(as<udf_file_set_descriptor>(p), 1, L"LV", L"FS", recorded(), extent(2, 2048), streams, 0,
                               1, 0x0102);
         return 512u;
       },
       {{28, 2, 3}, {30, 2, 3}, {32, 4, 1}, {112, 1, 16}, {304, 1, 16}, {400, 4, 2048}, {404, 4, 2},
        {417, 0, 0, "*OSTA UDF Compliant"}, {440, 2, 0x0102}, {448, 4, 0xAAAAAAAA}, {476, 4, 0xAAAAAAAA}, {480, 4, 0}}},
      {"FSD from 2.00: no system streams",
       [](unsigned char* p) {
         Extent streams;
         // The same empty extent is written out from 2.00 on, so bytes 448 to 479 turn to zeros
         // instead of keeping the fill.
         udf_set_file_set_desc(as<udf_file_set_descriptor>(p), 1, L"LV", L"FS", recorded(), extent(2, 2048), streams, 0,
                               1, 0x0201);
         return 512u;
       },
       {{448, 4, 0}, {464, 4, 0}, {476, 4, 0}}},
      {"directory FE 2.50: L_EA 108, descriptors at 284",
       [](unsigned char* p) { return file_entry(p, UDF_FILETYPE_DIRECTORY, UDF_ICBFLAG_SHORT_AD, 40, 0x0250); },
       {{0, 2, 261}, {20, 2, 4}, {24, 2, 1}, {27, 1, 4}, {34, 2, 0}, {64, 4, 1}, {108, 4, 1}, {168, 4, 108},
        {172, 4, 8}, {176, 2, 262}, {176 + 10, 2, 8}, {176 + 12, 4, 40}, {176 + 16, 4, 56}, {176 + 20, 4, 0xFFFFFFFF},
        {200, 4, 5}, {208, 4, 32}, {212, 4, 12}, {216, 4, 1}, {222, 2, 2024}, {232, 4, 2048}, {236, 1, 1},
        {240, 4, 52}, {244, 4, 4}, {249, 0, 0, "*UDF FreeEASpace"}, {272, 2, 0x0250}, {282, 2, 0}, {284, 1, 0x28},
        {288, 1, 9}, {292, 4, 0}, {2044, 4, 0}}},
      {"directory FE 1.02: application attributes at L_EA",
       [](unsigned char* p) { return file_entry(p, UDF_FILETYPE_DIRECTORY, UDF_ICBFLAG_SHORT_AD, 40, 0x0102); },
       {{176 + 20, 4, 108}, {168, 4, 108}}},
      {"FE with further attributes",
       [](unsigned char* p) { return file_entry(p, UDF_FILETYPE_FILE, UDF_ICBFLAG_SHORT_AD, 1, 0x0250, 20); },
       {{168, 4, 128}, {284, 1, 1}, {287, 1, 4}, {304, 1, 0x28}, {64, 4, 1}}},
      {"FE of type 250: no attribute space",
       [](unsigned char* p) { return file_entry(p, UDF_FILETYPE_METADATA, UDF_ICBFLAG_SHORT_AD, 1, 0x0250, 20); },
       {{168, 4, 0}, {172, 4, 8}, {176, 1, 0x28}, {184, 1, 0}}},
      {"FE of type 13: no attribute space",
       [](unsigned char* p) {
         return file_entry(p, UDF_FILETYPE_STREAM_DIRECTORY, UDF_ICBFLAG_SHORT_AD, 1, 0x0250, 20);
       },
       {{168, 4, 0}, {176, 1, 0x28}}},
      {"FE with data in the ICB records no blocks",
       [](unsigned char* p) { return file_entry(p, UDF_FILETYPE_FILE, UDF_ICBFLAG_IN_ICB, 1, 0x0250); },
       {{64, 4, 0}, {34, 2, 3}}},
      {"EFE: L_EA 76, descriptors at 292",
       [](unsigned char* p) {
         const udf_timestamp t = recorded();
         const unsigned char ad[8] = {0x28, 0, 0, 0, 9, 0, 0, 0};
         // An extended entry has fields for its times, so the attribute space holds no file times
         // attribute: 24 + 52 = 76, with the descriptors at 216 + 76 = 292. The size 5000 takes 3
         // blocks. Bytes 132 and 152 start fields that the builder leaves as it found them.
         return udf_set_ex_file_entry(as<udf_extended_file_entry>(p), 3, UDF_FILETYPE_FILE, 0, 0, 0, 0x1CA5, 1, 5000,
                                      5000, t, t, t, t, 17, 0, nullptr, ad, 8, 40, 0x0250);
       },
       {{0, 2, 266}, {56, 4, 5000}, {64, 4, 5000}, {72, 4, 3}, {104, 2, 0x1000 | 540}, {128, 4, 1},
        {132, 4, 0xAAAAAAAA}, {152, 4, 0xAAAAAAAA}, {200, 4, 17}, {208, 4, 76}, {212, 4, 8}, {216, 2, 262},
        {216 + 16, 4, 24}, {216 + 20, 4, 0xFFFFFFFF}, {240, 4, 2048}, {257, 0, 0, "*UDF FreeEASpace"}, {292, 1, 0x28}}},
      {"FID one 8-bit character: 40 bytes",
       [](unsigned char* p) {
         // The length is 38 bytes plus implementation use plus name, rounded up to a multiple of
         // 4. Here the name is the compression identifier and one character, and 38 + 2 = 40 needs
         // no padding. Passing a std::string selects the 8-bit form.
         return udf_set_file_id_desc(as<udf_file_id_descriptor>(p), 1, std::string("a"), 0, extent(9, 2048), 20, 0, 11,
                                     0x0201);
       },
       {{16, 2, 1}, {19, 1, 2}, {20, 4, 2048}, {24, 4, 9}, {32, 4, 20}, {36, 2, 0}, {38, 1, 8}, {39, 1, 'a'},
        {40, 1, 0xAA}}},
      {"FID two 8-bit characters: 44 bytes",
       [](unsigned char* p) {
         // 38 + 3 = 41 is rounded up to 44, and the three padding bytes must be zero, not fill.
         return udf_set_file_id_desc(as<udf_file_id_descriptor>(p), 1, std::string("ab"), 0, extent(9, 2048), 20, 0, 11,
                                     0x0201);
       },
       {{19, 1, 3}, {41, 1, 0}, {42, 2, 0}, {44, 1, 0xAA}}},
      {"FID of the parent: 40 bytes",
       [](unsigned char* p) {
         // The parent entry has no name at all, not even a compression identifier, so byte 19 is 0
         // and 38 is padded to 40.
         return udf_set_file_id_desc(as<udf_file_id_descriptor>(p), 1, std::string(), UDF_FID_DIRECTORY | UDF_FID_PARENT,
                                     extent(9, 2048), 0, 0, 11, 0x0201);
       },
       {{18, 1, 0x0A}, {19, 1, 0}, {38, 2, 0}, {40, 1, 0xAA}}},
      {"FID 16-bit name with implementation use",
       [](unsigned char* p) {
         // The implementation use sits between the fixed part and the name, which moves the name
         // to 38 + 32 = 70. The character is stored high byte first, and 70 + 3 = 73 is padded to
         // 76.
         return udf_set_file_id_desc(as<udf_file_id_descriptor>(p), 1, std::wstring(L"\u3042"), 0, extent(9, 2048), 0,
                                     32, 11, 0x0201);
       },
       {{19, 1, 3}, {36, 2, 32}, {39, 0, 0, "*Tavrel"}, {70, 1, 16}, {71, 1, 0x30}, {72, 1, 0x42}, {73, 1, 0},
        {76, 1, 0xAA}}},
      {"space bitmap header: CRC length 8",
       [](unsigned char* p) {
         // The CRC stops at the end of the 24-byte head, so the bitmap that follows can change
         // without the tag being made again.
         udf_set_space_bitmap_desc(as<udf_space_bitmap_descriptor>(p), 1, 10, 2, 0, 0x0201);
         return 24u;
       },
       {{0, 2, 264}, {10, 2, 8}, {16, 4, 10}, {20, 4, 2}, {24, 1, 0xAA}}},
      {"VAT header",
       [](unsigned char* p) {
         // The header ends at byte 152, which must keep the fill. The three revisions are for
         // reading, for writing at least and for writing at most.
         udf_set_vat(as<udf_vat>(p), 0, L"LV", 0xFFFFFFFF, 5, 2, 0x0201, 0x0201, 0x0250);
         return 0u;
       },
       {{0, 2, 152}, {2, 2, 0}, {4, 1, 16}, {132, 4, 0xFFFFFFFF}, {136, 4, 5}, {140, 4, 2}, {144, 2, 0x0201},
        {148, 2, 0x0250}, {150, 2, 0}, {152, 1, 0xAA}}},
      {"VAT ICB with 100 bytes embedded: 276",
       [](unsigned char* p) {
         unsigned char vat[100];
         std::memset(vat, 0x5A, sizeof vat);
         // The embedded data follow the 176 fixed bytes, so the entry is 276 long with a CRC
         // length of 260. Bytes 275 and 276 pin both sides of the end of the data, and no blocks
         // are recorded.
         return udf_set_vat_icb(as<udf_file_entry>(p), true, recorded(), 99, 100, vat, sizeof vat, 700, 0x0201);
       },
       {{6, 2, 0}, {10, 2, 260}, {27, 1, 248}, {34, 2, 3}, {36, 4, 0xFFFFFFFF}, {44, 4, 0x1084}, {48, 2, 0},
        {56, 4, 100}, {64, 4, 0}, {160, 4, 99}, {168, 4, 0}, {172, 4, 100}, {176, 1, 0x5A}, {275, 1, 0x5A},
        {276, 1, 0}}},
  };
  return table;
}

// Starts at the highest byte and shifts down to the lowest, so the bytes 01 02 read as 0x0201. The
// result is the same on a host of any byte order; widths above 4 would lose the upper bytes.
unsigned read_field(const unsigned char* p, unsigned width) {
  unsigned v = 0;
  for (unsigned i = width; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

TEST(UdfBuilders, TableOfCases) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // A new sector for each case, so no bytes of an earlier descriptor can satisfy a later one.
    std::vector<unsigned char> sector(2048, 0xAA);
    const unsigned length = c.build(sector.data());
    if (length) {
      const auto* tag = reinterpret_cast<const udf_descriptor_tag*>(sector.data());
      EXPECT_TRUE(udf_check_descriptor_validity(tag, length));
      // The check accepts a buffer longer than the CRC range, so it would also pass a tag that
      // covers too little. This comparison demands the exact length.
      EXPECT_EQ(tag->descriptor_crc_length.get() + 16u, length);
    }
    for (const Field& f : c.fields) {
      if (f.width == 0) {
        // Compares just the characters given, so a case may name only the beginning of an
        // identifier.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sector[f.offset]), std::strlen(f.text)), f.text)
            << "at " << f.offset;
      } else {
        EXPECT_EQ(read_field(&sector[f.offset], f.width), f.value) << "at " << f.offset;
      }
    }
  }
}

// The extended-attribute space's own pieces: its header descriptor passes the check, and the
// FreeEASpace checksum is the 16-bit sum of the attribute's first 48 bytes.
TEST(UdfBuilders, ExtendedAttributeSpace) {
  std::vector<unsigned char> sector(2048, 0);
  file_entry(sector.data(), UDF_FILETYPE_DIRECTORY, UDF_ICBFLAG_SHORT_AD, 40, 0x0250);
  // The header is a tagged descriptor nested in the file entry, with a CRC of its own apart from
  // the one in the entry's tag.
  EXPECT_TRUE(udf_check_descriptor_validity(reinterpret_cast<const udf_descriptor_tag*>(&sector[176]), 24));
  EXPECT_EQ(read_field(&sector[176 + 12], 4), 40u);  // tagged at the entry's location
  // The attribute begins after the 24-byte header and the 32-byte file times attribute.
  const unsigned char* attribute = &sector[176 + 56];
  unsigned sum = 0;
  for (int i = 0; i < 48; ++i) sum += attribute[i];
  EXPECT_EQ(read_field(attribute + 48, 2), sum & 0xFFFF);
  // The attribute ends with four data bytes: two of checksum and two of free space, which stay
  // zero.
  EXPECT_EQ(attribute[48 + 2], 0);
}

// Deleting changes the compression identifier and the characteristics only.
TEST(UdfBuilders, DeletedFileIdentifiers) {
  // Builds the same entry twice with only the characteristics differing. Without implementation
  // use the name starts at byte 38, which is where the compression identifier is looked up below.
  auto build = [](bool wide, unsigned char characteristics) {
    std::vector<unsigned char> s(2048, 0);
    if (wide) {
      udf_set_file_id_desc(*reinterpret_cast<udf_file_id_descriptor*>(s.data()), 1, std::wstring(L"name"),
                           characteristics, extent(9, 2048), 20, 0, 11, 0x0201);
    } else {
      udf_set_file_id_desc(*reinterpret_cast<udf_file_id_descriptor*>(s.data()), 1, std::string("name"), characteristics,
                           extent(9, 2048), 20, 0, 11, 0x0201);
    }
    return s;
  };
  for (bool wide : {false, true}) {
    const std::vector<unsigned char> live = build(wide, 0), gone = build(wide, UDF_FID_DELETED);
    EXPECT_EQ(live[38], wide ? 16 : 8);
    EXPECT_EQ(gone[38], wide ? 255 : 254);
    EXPECT_EQ(gone[18], UDF_FID_DELETED);
    // Starts behind the tag, because its CRC and checksum must differ once bytes 18 and 38 do.
    for (size_t i = 16; i < live.size(); ++i) {
      if (i != 18 && i != 38) {
        ASSERT_EQ(live[i], gone[i]) << i;
      }
    }
  }
}

TEST(UdfBuilders, ExtentSequence) {
  ODFS::CMyArray<Extent> extents(3);
  // Three extents of 1, 2 and 3 blocks starting at 100, 101 and 102, so a value read back tells
  // which extent it came from.
  for (unsigned i = 0; i < 3; ++i) extents[i] = extent(100 + i, 2048 * (i + 1));
  unsigned char buffer[48];
  // The fourth argument selects the descriptor form, and the return value is the number of bytes
  // written. Form 0 takes 8 bytes for each extent, so the third starts at byte 16.
  EXPECT_EQ(udf_set_extent_sequence(buffer, sizeof buffer, 0, extents, 0), 24u);
  EXPECT_EQ(read_field(buffer + 16, 4), 6144u);
  EXPECT_EQ(read_field(buffer + 20, 4), 102u);
  EXPECT_EQ(udf_set_extent_sequence(buffer, 40, 1, extents, 0), 32u);  // two whole long descriptors fit
  // Extended descriptors take 20 bytes, so 48 bytes hold two whole ones and the third extent is
  // left out. The second starts at 20 and keeps its block number 12 bytes in.
  EXPECT_EQ(udf_set_extent_sequence(buffer, sizeof buffer, 2, extents, 0), 40u);
  EXPECT_EQ(read_field(buffer + 20 + 12, 4), 101u);
  // Form 3 has no descriptors to write, so nothing is stored and the result is 0.
  EXPECT_EQ(udf_set_extent_sequence(buffer, sizeof buffer, 3, extents, 0), 0u);
}

}  // namespace
