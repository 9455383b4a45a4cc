// PMT lookups by component tag and stream type, and the data content descriptor readers, on a
// hand-made PMT; cut inputs are refused without reading past them (each copy is exactly as
// long as it claims, so the sanitizers see any overread).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tv-app/receiver/runtime/qv_util.h"
#include "tv-app/receiver/sections/descriptor_parsers.h"
#include "tv-app/receiver/sections/psi_tables.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One elementary stream of the hand-made PMT. pid must fit in 13 bits, because make_pmt ORs its
// high byte into 0xE0. The descriptors are copied as they stand, so they must include their own
// tag and length bytes.
struct Entry {
  uint8_t type;
  uint16_t pid;
  Bytes descriptors;
};

// Builds a complete section: header, program loop, stream entries, CRC_32. The two section_length
// bytes start as 0 and are filled in once the size is known. Both loop lengths are 12-bit fields
// under four set bits, so each descriptor block must stay below 4096 bytes.
Bytes make_pmt(const std::vector<Entry>& entries, const Bytes& program_info) {
  Bytes s = {0x02, 0, 0, 0x04, 0x00, 0xC1, 0x00, 0x00, 0xE1, 0xFF};
  s.push_back(static_cast<uint8_t>(0xF0 | (program_info.size() >> 8)));
  s.push_back(static_cast<uint8_t>(program_info.size()));
  s.insert(s.end(), program_info.begin(), program_info.end());
  for (const auto& e : entries) {
    s.push_back(e.type);
    s.push_back(static_cast<uint8_t>(0xE0 | (e.pid >> 8)));
    s.push_back(static_cast<uint8_t>(e.pid));
    s.push_back(static_cast<uint8_t>(0xF0 | (e.descriptors.size() >> 8)));
    s.push_back(static_cast<uint8_t>(e.descriptors.size()));
    s.insert(s.end(), e.descriptors.begin(), e.descriptors.end());
  }
  // section_length counts what follows its own field: the 3 leading bytes come off, and the 4 CRC
  // bytes, not yet appended, go on. broadcast_pmt has 65 bytes at this point, which gives 66 and a
  // finished section of 69.
  const size_t length = s.size() - 3 + 4;
  s[1] = static_cast<uint8_t>(0xB0 | (length >> 8));
  s[2] = static_cast<uint8_t>(length);
  // The CRC covers the length bytes, so it has to be computed after they are set. It is appended
  // high byte first.
  const uint32_t crc = QV_ComputeCrc32(0xFFFFFFFF, s.data(), static_cast<int32_t>(s.size()));
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  return s;
}

Bytes tag(uint8_t component) { return {0x52, 0x01, component}; }
Bytes join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Data component descriptor 0x000C with BXML information: entry point, version 0x0203.
const Bytes kDataComponent = {0xFD, 0x08, 0x00, 0x0C, 0x20, 0x00, 0x02, 0x03, 0x00, 0x01};

// The fourth entry has no descriptors and stands between tagged ones, so finding the fifth shows
// that an untagged entry of another type is passed over. The program loop holds one CA descriptor:
// system 0x0005, PID 0x0030.
Bytes broadcast_pmt(uint8_t data_tag = 0x80) {
  return make_pmt({{0x02, 0x0101, tag(0x00)},
                   {0x0F, 0x0102, tag(0x10)},
                   {0x0D, 0x0140, join(tag(data_tag), kDataComponent)},
                   {0x06, 0x0130, {}},
                   {0x0F, 0x0112, tag(0x11)}},
                  {0x09, 0x04, 0x00, 0x05, 0xE0, 0x30});
}

// An exact heap copy of the first n bytes.
std::unique_ptr<uint8_t[]> cut(const Bytes& b, size_t n) {
  // n must not exceed b.size(). For n = 0 one zeroed byte is allocated, which no length passed on
  // accounts for.
  auto p = std::make_unique<uint8_t[]>(n ? n : 1);
  std::copy(b.begin(), b.begin() + static_cast<long>(n), p.get());
  return p;
}

TEST(PmtUtil, LookupsByStreamTypeAndComponentTag) {
  const Bytes pmt = broadcast_pmt();
  const auto n = static_cast<uint32_t>(pmt.size());
  const struct {
    uint8_t type, component;
    int32_t answer;
    uint16_t pid;
  } es[] = {{0x02, 0x00, 0, 0x0101}, {0x0F, 0x10, 0, 0x0102}, {0x0F, 0x11, 0, 0x0112},
            {0x0F, 0x12, -1, 0},     {0x1B, 0x00, -1, 0},
            {0x06, 0x00, -1, 0}};  // the 0x06 entry lacks a stream identifier: the search ends
  for (const auto& c : es) {
    uint16_t pid = 0;
    EXPECT_EQ(PMTUtil_getEsPid(pmt.data(), n, c.type, c.component, &pid), c.answer) << int{c.type} << " " << int{c.component};
    if (c.answer == 0) {
      EXPECT_EQ(pid, c.pid);
    }
  }
  // Entries count from 0 with the untagged one included, so component 0x11 is found at 4, not 3.
  // What a failed lookup leaves in entry is not checked.
  const struct {
    uint8_t component;
    int32_t answer, entry;
  } index[] = {{0x00, 0, 0}, {0x10, 0, 1}, {0x80, 0, 2}, {0x11, 0, 4}, {0x55, -1, 0}};
  for (const auto& c : index) {
    int32_t entry = -5;
    EXPECT_EQ(PMTUtil_getESIndex(pmt.data(), n, c.component, &entry), c.answer) << int{c.component};
    if (c.answer == 0) {
      EXPECT_EQ(entry, c.entry);
    }
  }
  // Here the answer is 1 or 0 instead of 0 or -1. The second PMT differs in the component tag of
  // its 0x0D entry, 0x40 in place of 0x80, and so in its CRC; the tag decides, not the stream type
  // or the 0xFD descriptor.
  EXPECT_EQ(PMTUtil_existDataEntryComponent(pmt.data(), n), 1);
  const Bytes other = broadcast_pmt(0x40);
  EXPECT_EQ(PMTUtil_existDataEntryComponent(other.data(), static_cast<uint32_t>(other.size())), 0);
  uint16_t id = 0, version = 0;
  EXPECT_EQ(PMTUtil_getDataComponentId(pmt.data(), n, 0x80, &id), 0);
  EXPECT_EQ(id, 0x000C);
  EXPECT_EQ(PMTUtil_getBmlMajorVersion(pmt.data(), n, 0x80, &version), 0);
  EXPECT_EQ(version, 0x0203);
  // Component 0x10 exists, but its entry has no 0xFD descriptor to read an id from.
  EXPECT_EQ(PMTUtil_getDataComponentId(pmt.data(), n, 0x10, &id), -1);
  const uint8_t* d = nullptr;
  uint32_t size = 0;
  // In entry 2 the 0xFD descriptor comes second, behind the 0x52 one. The size of 10 includes its
  // tag and length bytes.
  EXPECT_EQ(GetDescriptorAtIndexFromPmt(pmt.data(), n, 2, 0xFD, &d, &size), 0);
  EXPECT_EQ(size, kDataComponent.size());
  EXPECT_EQ(GetDescriptorAtIndexFromPmt(pmt.data(), n, 3, 0x52, &d, &size), -1);  // no descriptors
  EXPECT_EQ(GetDescriptorAtIndexFromPmt(pmt.data(), n, 9, 0x52, &d, &size), -1);
  EXPECT_EQ(PMTUtil_getCaDescriptor(pmt.data(), n, 0x0005, &d, &size), 0);
}

TEST(PmtUtil, AudioListNeedsAValidPmtAndEveryAudioTag) {
  std::vector<uint8_t> tags;
  // Captures nothing, so it converts to a plain function pointer; the vector reaches it through
  // user.
  auto collect = [](void* user, uint8_t component, const uint8_t* at) {
    EXPECT_EQ(*at, component);
    static_cast<std::vector<uint8_t>*>(user)->push_back(component);
  };
  const Bytes pmt = broadcast_pmt();
  EXPECT_EQ(getAudioListFromPmt(pmt.data(), static_cast<uint32_t>(pmt.size()), collect, &tags), 0);
  EXPECT_EQ(tags, (std::vector<uint8_t>{0x10, 0x11}));
  Bytes bad = pmt;
  // Turns 0xC1 into 0xC3, a change of version number that leaves all lengths and loops intact, so
  // nothing but the CRC can cause the refusal.
  bad[5] ^= 0x02;  // the CRC no longer holds
  EXPECT_EQ(getAudioListFromPmt(bad.data(), static_cast<uint32_t>(bad.size()), collect, &tags), -1);
  const Bytes untagged = make_pmt({{0x0F, 0x0102, {}}}, {});
  EXPECT_EQ(getAudioListFromPmt(untagged.data(), static_cast<uint32_t>(untagged.size()), collect, &tags), -1);
  // A PMT without streams is a failure too, not an empty list with the answer 0.
  const Bytes empty = make_pmt({}, {});
  EXPECT_EQ(getAudioListFromPmt(empty.data(), static_cast<uint32_t>(empty.size()), collect, &tags), -1);
}

TEST(PmtUtil, CutPmtsAreRefusedWithoutReadingPastThem) {
  const Bytes pmt = broadcast_pmt();
  // The bytes keep their section_length of 66 while len runs from 0 to 68, so the section claims
  // more than the copy holds at each step.
  for (size_t n = 0; n < pmt.size(); ++n) {
    auto p = cut(pmt, n);
    const auto len = static_cast<uint32_t>(n);
    uint16_t pid = 0, id = 0;
    int32_t entry = 0;
    const uint8_t* d = nullptr;
    uint32_t size = 0;
    // Whatever a cut PMT still holds, nothing past its end is read.
    PMTUtil_getEsPid(p.get(), len, 0x0F, 0x11, &pid);
    PMTUtil_getESIndex(p.get(), len, 0x11, &entry);
    PMTUtil_existDataEntryComponent(p.get(), len);
    PMTUtil_getDataComponentId(p.get(), len, 0x80, &id);
    PMTUtil_getBmlMajorVersion(p.get(), len, 0x80, &id);
    GetDescriptorAtIndexFromPmt(p.get(), len, 2, 0xFD, &d, &size);
    EXPECT_EQ(getAudioListFromPmt(p.get(), len, [](void*, uint8_t, const uint8_t*) {}, nullptr), -1) << n;
  }
}

// Data content descriptor: component 0x0008, entry 0x30, selector (6 bytes), two component
// references, "jpn", and a 3-byte text.
const Bytes kDataContent = {0xC7, 20,   0x00, 0x08, 0x30, 0x06, 0x31, 0x10, 0, 0,    0, 0,
                            0x02, 0x40, 0x41, 'j',  'p',  'n',  0x03, 'a',  'b', 'c'};

TEST(DataContentDescriptor, FieldsAndTheTextLengthCheckedBeforeItIsRead) {
  ASSERT_EQ(kDataContent.size(), 22u);
  const auto n = static_cast<uint32_t>(kDataContent.size());
  uint8_t sl = 0;
  EXPECT_EQ(DataContentDescriptor_getSelectorLength(kDataContent.data(), n, &sl), 0);
  EXPECT_EQ(sl, 6);
  QvBytes text = nullptr;
  uint32_t text_length = 0;
  EXPECT_EQ(DataContentDescriptor_getTextCharacter(kDataContent.data(), n, &text, &text_length), 0);
  ASSERT_EQ(text_length, 3u);
  EXPECT_EQ(text[0], 'a');
  // Cut at k + 3 (the language code ends, text_length missing) and at every length before.
  const uint32_t k = 6 + 6 + 1 + 2;
  for (uint32_t len = 0; len <= k + 3; ++len) {
    Bytes shorter(kDataContent.begin(), kDataContent.begin() + len);
    // The descriptor length is made to agree with the cut, 16 for 18 bytes, so the refusal has to
    // come from the fields inside.
    if (len >= 2) shorter[1] = static_cast<uint8_t>(len - 2);
    auto p = cut(shorter, len);
    EXPECT_EQ(DataContentDescriptor_getTextCharacter(p.get(), len, &text, &text_length), -1) << len;
  }
  const struct {
    Bytes selector;
    int32_t resolution, flag, associated;
  } selectors[] = {{{0x31, 0x10}, 1, 1, 0}, {{0x3F, 0x08}, 15, 0, 1}, {{0x32}, 2, -1, -1}, {{}, -1, -1, -1}};
  for (const auto& c : selectors) {
    const auto len = static_cast<uint32_t>(c.selector.size());
    auto p = cut(c.selector, len);
    uint8_t v = 0;
    // The -1 marks a refused read, a value no uint8_t can hold. The resolution is the low four
    // bits of byte 0, so 0x3F gives 15; the flags are bits 4 and 3 of byte 1, so the one-byte
    // selector 0x32 has a resolution but no flags.
    EXPECT_EQ(DataContentDescriptor_getDocumentResolution(p.get(), len, &v) == 0 ? v : -1, c.resolution);
    EXPECT_EQ(DataContentDescriptor_getContentIdFlag(p.get(), len, &v) == 0 ? v : -1, c.flag);
    EXPECT_EQ(DataContentDescriptor_getAssociatedContentsFlag(p.get(), len, &v) == 0 ? v : -1, c.associated);
  }
  const Bytes long_selector = {0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  uint32_t id = 0;
  uint16_t version = 0;
  // The content id fills bytes 5 to 8 and the version bytes 9 and 10, so 9 and 11 are the shortest
  // lengths that work. Byte 1, with the flags, is 0 here and the id is still returned: the getter
  // goes by length.
  EXPECT_EQ(DataContentDescriptor_getContentId(long_selector.data(), 9, &id), 0);
  EXPECT_EQ(id, 0x12345678u);
  EXPECT_EQ(DataContentDescriptor_getContentId(long_selector.data(), 8, &id), -1);
  EXPECT_EQ(DataContentDescriptor_getContentVersion(long_selector.data(), 11, &version), 0);
  EXPECT_EQ(version, 0x9ABC);
  EXPECT_EQ(DataContentDescriptor_getContentVersion(long_selector.data(), 10, &version), -1);
}

}  // namespace
