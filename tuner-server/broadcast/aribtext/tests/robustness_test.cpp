// Malformed, truncated and random input: every converter stays inside its input and its
// output capacity (buffers are allocated to their exact sizes, so an AddressSanitizer build
// reports any byte beyond them), and what it produces is well formed.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tuner-server/broadcast/aribtext/arib_text.h"
#include "tuner-server/broadcast/aribtext/eight_unit_utf8.h"
#include "platform/broadcast/sjis_string.h"
#include "tuner-server/broadcast/aribtext/sjis_unicode.h"
#include "tuner-server/broadcast/aribtext/tests/aribtext_test_util.h"

using namespace aribtext_test;

namespace {

// Bytes that start or continue control sequences, so random input reaches deep into them.
constexpr uint8_t kInteresting[] = {0x00, 0x0C, 0x0D, 0x0E, 0x0F, 0x16, 0x19, 0x1A, 0x1B, 0x1C,
                                    0x1D, 0x20, 0x24, 0x28, 0x29, 0x2A, 0x2B, 0x30, 0x31, 0x3A,
                                    0x3B, 0x40, 0x41, 0x42, 0x4F, 0x57, 0x5F, 0x60, 0x63, 0x66,
                                    0x67, 0x69, 0x6E, 0x6F, 0x70, 0x75, 0x7A, 0x7E, 0x7F, 0x80,
                                    0x88, 0x89, 0x8B, 0x90, 0x91, 0x95, 0x97, 0x98, 0x9B, 0x9D,
                                    0xA0, 0xA1, 0xFA, 0xFE, 0xFF};

// Roughly half the bytes come from kInteresting and the rest are uniform. Each byte takes two
// draws from rng, so changing the length of one text shifts all the input that follows.
std::unique_ptr<uint8_t[]> random_text(std::mt19937& rng, size_t len) {
  std::unique_ptr<uint8_t[]> p(new uint8_t[len == 0 ? 1 : len]);
  for (size_t k = 0; k < len; ++k) {
    p[k] = (rng() % 2) ? kInteresting[rng() % sizeof kInteresting] : static_cast<uint8_t>(rng());
  }
  return p;
}

// Checks structure only: the lead byte gives the number of continuation bytes, and each must match
// 10xxxxxx. Code point ranges are not examined.
bool valid_utf8(const char* s, size_t n) {
  size_t k = 0;
  while (k < n) {
    const uint8_t c = static_cast<uint8_t>(s[k]);
    size_t extra;
    if (c < 0x80) extra = 0;
    else if ((c & 0xE0) == 0xC0) extra = 1;
    else if ((c & 0xF0) == 0xE0) extra = 2;
    else if ((c & 0xF8) == 0xF0) extra = 3;
    else return false;
    // Keeps s[k + e] below n. With E3 81 at the end, two bytes remain and three are needed, so the
    // cut character is rejected.
    if (n - k < extra + 1) return false;
    for (size_t e = 1; e <= extra; ++e) {
      if ((static_cast<uint8_t>(s[k + e]) & 0xC0) != 0x80) return false;
    }
    k += extra + 1;
  }
  return true;
}

// Returns void because ASSERT_* needs it. A failed assertion leaves only this helper, and the
// caller's loops go on.
void check_text_parse(uint32_t type, const uint8_t* src, size_t len, size_t capacity) {
  std::unique_ptr<uint8_t[]> out(new uint8_t[capacity == 0 ? 1 : capacity]);
  // Larger than any capacity the tests pass, so a converter that leaves count unwritten fails the
  // ASSERT_LE below.
  size_t count = 12345;
  uint32_t r;
  // Exactly 3 goes through the dispatcher, which initialises slot 3 afresh; parameter 0x20 is
  // neither bitmap nor DRCS, so it means text. Only this path answers a zero capacity with
  // ARIBTEXT_E_ARGUMENT.
  if (type == 3) {
    r = DRTPF_DataUnitParser_Parse(3, 0x20, src, len, out.get(), capacity, &count);
    if (capacity == 0) {
      ASSERT_EQ(r, ARIBTEXT_E_ARGUMENT);
      return;
    }
  } else {
    r = text_parse(type, src, len, out.get(), capacity, &count);
  }
  // Errors are normal for random input. Entries written before an error are still counted, so the
  // checks below run after failures too.
  ASSERT_TRUE(r == 0 || r == ARIBTEXT_E_NO_ROOM || r == ARIBTEXT_E_MALFORMED) << std::hex << r;
  ASSERT_LE(count, capacity);
  bool ok = false;
  entries_of(out.get(), count, &ok);
  ASSERT_TRUE(ok) << "type " << type << " capacity " << capacity;
}

void check_utf8(const uint8_t* src, size_t len, int capacity) {
  std::unique_ptr<char[]> out(new char[capacity == 0 ? 1 : capacity]);
  const int n = EightUnitCodeToUTF8(capacity == 0 ? nullptr : out.get(), capacity, src,
                                    static_cast<int>(len));
  ASSERT_GE(n, 0);
  if (capacity > 0) {
    // The count excludes the NUL, which also needs a place, so n stays strictly below capacity.
    ASSERT_LT(n, capacity);
    ASSERT_EQ(out[n], '\0');
    ASSERT_TRUE(valid_utf8(out.get(), static_cast<size_t>(n)));
    // Counting gives at least what a bounded buffer takes.
    ASSERT_GE(EightUnitCodeToUTF8(nullptr, 0, src, static_cast<int>(len)), n);
  }
}

TEST(Robustness, RandomInputStaysInBounds) {
  // The fixed seed lets a failing iteration be repeated with the same build.
  std::mt19937 rng(20261215);
  // The low four bits pick the slot: 0x10, 0x1000 and 0x110 all work on slot 0, and 0x101 on slot
  // 1.
  const uint32_t types[] = {0, 1, 2, 3, 0x10, 0x101, 0x1000, 0x110};
  // Slots 0 to 2 are set up once, outside the loop, so state left by one text can reach the next.
  // Slot 3 needs no call here.
  ASSERT_EQ(DRTPF_DataUnitParser_Init(0), 0u);
  ASSERT_EQ(DRTPF_DataUnitParser_Init(1), 0u);
  for (int iter = 0; iter < 2500; ++iter) {
    const size_t len = rng() % 80;
    auto src = random_text(rng, len);
    for (uint32_t type : types) {
      // Draws 0 to 69 or 60 to 459 bytes, so capacities fall on both sides of the 60-byte entry
      // header.
      check_text_parse(type, src.get(), len, rng() % 2 ? rng() % 70 : 60 + rng() % 400);
    }
    check_utf8(src.get(), len, static_cast<int>(rng() % 64));
    check_utf8(src.get(), len, 512);

    // Capacity is in bytes but count is in units: the largest draw, 80 bytes, is 40 units. Odd
    // capacities occur too.
    std::unique_ptr<uint16_t[]> units(new uint16_t[40]);
    size_t count = 0;
    ASSERT_EQ(DRTPF_GFX_SJIS2Unicode(src.get(), len, units.get(), rng() % 81, &count), 0);
    ASSERT_LE(count, 40u);

    // Shift-JIS string operations on the same bytes.
    std::unique_ptr<char[]> text(new char[len + 1]);
    // The copy may contain a NUL, so lengths are compared with strlen and not with len.
    std::memcpy(text.get(), src.get(), len);
    SjisString s;
    Sjis_Initialize(&s, text.get(), static_cast<int>(len));
    ASSERT_EQ(s.offsets[s.count], std::strlen(text.get()));
    char c[3];
    // Positions run from -5 to 84, past both ends of a text of at most 79 bytes. The cast comes
    // before the subtraction, which would wrap in unsigned arithmetic.
    Sjis_At(&s, static_cast<int>(rng() % 90) - 5, c);
    Sjis_Find(&s, "\x82", static_cast<int>(rng() % 90) - 5);
    const char* repl[] = {"", "a", "\x82\xA0", "abc"};
    Sjis_ReplaceAt(&s, static_cast<int>(rng() % 90) - 5, repl[rng() % 4]);
    Sjis_Erase(&s, static_cast<int>(rng() % 90) - 5, static_cast<int>(rng() % 10));
    std::unique_ptr<char[]> part(new char[8]);
    SjisString t;
    // Up to nine characters are requested for an eight-byte buffer, so the result may not fit.
    Sjis_Substr(&s, static_cast<int>(rng() % 90) - 5, static_cast<int>(rng() % 10), &t, part.get(), 8);
    // The edits work in place, so the offset table must still end where the text does.
    ASSERT_EQ(s.offsets[s.count], std::strlen(text.get()));
  }
}

// Every prefix of a text that uses every kind of control: cut anywhere, still in bounds.
TEST(Robustness, TruncatedTexts) {
  const Bytes full = {0x1B, 0x24, 0x2B, 0x3B, 0x30, 0x21, 0x9B, 0x32, 0x34, 0x3B, 0x32, 0x34, 0x20,
                      0x57, 0x98, 0x43, 0x21, 0x2D, 0xA2, 0x1D, 0x7A, 0x21, 0x9B, 0x30, 0x20, 0x66,
                      0xA4, 0x9B, 0x31, 0x20, 0x66, 0x95, 0x40, 0x6E, 0x95, 0x4F, 0x21, 0x9D, 0x20,
                      0x41, 0x1C, 0x41, 0x42, 0x90, 0x20, 0x31, 0x1B, 0x24, 0x28, 0x20, 0x40, 0x21,
                      0x22, 0x0D, 0x9B, 0x6F, 0xA2, 0x9B, 0x6F, 0x1B, 0x28, 0x20, 0x41, 0x21};
  for (size_t len = 0; len <= full.size(); ++len) {
    // Each prefix gets its own allocation, because reading past the cut inside full would touch
    // valid memory and go unnoticed. Lengths 7 to 13, for example, end inside the sequence from 9B
    // to 57.
    std::unique_ptr<uint8_t[]> src(new uint8_t[len == 0 ? 1 : len]);
    std::memcpy(src.get(), full.data(), len);
    for (uint32_t type : {0u, 3u, 0x110u}) {
      // 60 holds a bare header, 61 one byte of text, 64 two double-byte characters.
      for (size_t cap : {60u, 61u, 63u, 64u, 130u, 4096u}) check_text_parse(type, src.get(), len, cap);
    }
    // 1 has room for the NUL alone, 4 for one three-byte character and 7 for two.
    for (int cap : {1, 2, 4, 7, 512}) check_utf8(src.get(), len, cap);
  }
}

// PSI/SI conversions from several threads at once each see a freshly initialised slot.
TEST(Robustness, ConcurrentPsiSiConversions) {
  // The texts change shifts or sizes. If the 0x0E of the first leaked into the second, 30 21 would
  // no longer be read as kanji.
  const Bytes texts[4] = {{0xA2, 0x0E, 0x41}, {0x30, 0x21, 0x1B, 0x7C, 0xA1},
                          {0x1B, 0x6E, 0x22, 0x98, 0x42, 0x23}, {0x89, 0x0E, 0x41, 0x42}};
  Bytes expected[4];
  for (int k = 0; k < 4; ++k) {
    uint8_t out[512];
    size_t count = 0;
    ASSERT_EQ(DRTPF_DataUnitParser_Parse(3, 0x20, texts[k].data(), texts[k].size(), out, sizeof out,
                                         &count), 0u);
    // Filled before any thread starts and only read afterwards, so it needs no lock. Only text
    // bytes are compared, not header fields.
    expected[k] = all_text(entries_of(out, count));
  }
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int k = 0; k < 4; ++k) {
    // k is copied because the loop variable changes while the thread runs. Each thread writes only
    // its own element of mismatches.
    threads.emplace_back([&, k] {
      for (int n = 0; n < 300; ++n) {
        uint8_t out[512];
        size_t count = 0;
        DRTPF_DataUnitParser_Parse(3, 0x20, texts[k].data(), texts[k].size(), out, sizeof out, &count);
        if (all_text(entries_of(out, count)) != expected[k]) ++mismatches[k];
      }
    });
  }
  // Joining comes before the counters are read and before the locals captured by reference go
  // away.
  for (auto& t : threads) t.join();
  for (int k = 0; k < 4; ++k) EXPECT_EQ(mismatches[k], 0) << k;
}

}  // namespace
