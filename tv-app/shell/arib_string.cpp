/*
 * Removes broadcast external characters from UTF-8 text by decoding it to UTF-16 units, dropping
 * the units found in two fixed tables, and encoding the rest again. The public check and the
 * filter use the same lookup, so they agree on each unit. Text that fails to decode comes back as
 * it was. The code keeps no state between calls.
 */
#include "tv-app/shell/arib_string.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "tv-app/shell/neighbours.h"

namespace mirsk {

namespace {

constexpr uint16_t kGaiji[] = {
    0x00A9, 0x00AE, 0x203C, 0x2113, 0x25B6, 0x25C0, 0x2660, 0x2663, 0x266C, 0x3036, 0x3239, 0x3371, 0x33CA,
    0x4EFD, 0x4EFF, 0x4F9A, 0x4FC9, 0x509C, 0x511E, 0x51BC, 0x5307, 0x5361, 0x536C, 0x544D, 0x5496, 0x549C,
    0x54A9, 0x550E, 0x554A, 0x5672, 0x56E4, 0x585A, 0x5880, 0x59E4, 0x5A23, 0x5A55, 0x5BEC, 0x5EAC, 0x5F34,
    0x5F45, 0x5FB7, 0x6017, 0x6130, 0x6624, 0x66C8, 0x66D9, 0x6911, 0x693B, 0x6A45, 0x6A91, 0x6ADB, 0x6BF1,
    0x6CE0, 0x6D2E, 0x6D77, 0x6DBF, 0x6DCA, 0x6DF8, 0x6E1A, 0x6F5E, 0x6FF9, 0x7064, 0x7147, 0x71C1, 0x7200,
    0x739F, 0x7575, 0x7581, 0x7772, 0x78C8, 0x78E0, 0x7947, 0x79AE, 0x79DA, 0x7A1E, 0x7B7F, 0x7C31, 0x7D8B,
    0x7FA1, 0x8118, 0x813A, 0x82AE, 0x845B, 0x84DC, 0x84EC, 0x8559, 0x85CE, 0x8755, 0x87EC, 0x880B, 0x88F5,
    0x89D2, 0x8AF6, 0x8DCE, 0x8FBB, 0x8FF6, 0x90DD, 0x9127, 0x912D, 0x91B2, 0x9233, 0x9288, 0x9321, 0x9348,
    0x9592, 0x96DE, 0x9903, 0x9940, 0x9AD9, 0x9BD6, 0x9DD7,
};
// Makes an entry lost or added by accident in an edit of the table fail the build; a deliberate
// change must update the count.
static_assert(std::size(kGaiji) == 111);

// Both bounds belong to the range: 0xE08E and 0xE090 are dropped, while 0xE08F between them is
// kept. No entry here or above lies in the surrogate area 0xD800 to 0xDFFF, so the filter never
// splits a pair and characters above U+FFFF pass through.
constexpr uint16_t kGaijiRange[][2] = {
    {0x00BC, 0x00BE}, {0x2153, 0x215B}, {0x2160, 0x216B}, {0x2460, 0x247F}, {0x2488, 0x2490}, {0x2600, 0x2602},
    {0x2665, 0x2666}, {0x2776, 0x277F}, {0x3016, 0x3017}, {0x322A, 0x3233}, {0x3236, 0x3237}, {0x337B, 0x337E},
    {0x338F, 0x3390}, {0x339D, 0x339E}, {0x33A0, 0x33A2}, {0x33A4, 0x33A5}, {0x5733, 0x5734}, {0x66FA, 0x66FB},
    {0x9EB4, 0x9EB5}, {0xE080, 0xE08E}, {0xE090, 0xE0FF}, {0xE180, 0xE1FF}, {0xE280, 0xE2FF}, {0xE380, 0xE3A6},
};
static_assert(std::size(kGaijiRange) == 24);

// UTF-8 to UTF-16 code units; false for text that is not UTF-8.
bool toUtf16(const std::string& in, std::vector<uint16_t>* out) {
  // i moves on by a whole sequence at a time. Bytes E2 99 AC start with 2, become 0x99 and then
  // 0x266C, which is one unit.
  for (size_t i = 0; i < in.size();) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80) {
      cp = c, n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07, n = 4;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails here, before the loop below could read past
    // it.
    if (i + n > in.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const unsigned char d = static_cast<unsigned char>(in[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    i += n;
    if (cp >= 0x10000) {
      // Splits into a surrogate pair: U+1F100 leaves 0xF100, whose upper bits give 0xD83C and
      // whose lower ten give 0xDD00.
      cp -= 0x10000;
      out->push_back(uint16_t(0xD800 + (cp >> 10)));
      out->push_back(uint16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(uint16_t(cp));
    }
  }
  return true;
}

void appendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += char(cp);
  } else if (cp < 0x800) {
    *out += char(0xC0 | (cp >> 6));
    *out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += char(0xE0 | (cp >> 12));
    *out += char(0x80 | ((cp >> 6) & 0x3F));
    *out += char(0x80 | (cp & 0x3F));
  } else {
    *out += char(0xF0 | (cp >> 18));
    *out += char(0x80 | ((cp >> 12) & 0x3F));
    *out += char(0x80 | ((cp >> 6) & 0x3F));
    *out += char(0x80 | (cp & 0x3F));
  }
}

}  // namespace

bool checkAribGaiji(uint16_t unit) {
  if (std::find(std::begin(kGaiji), std::end(kGaiji), unit) != std::end(kGaiji)) return true;
  for (const auto& r : kGaijiRange) {
    if (unit >= r[0] && unit <= r[1]) return true;
  }
  return false;
}

std::string filterAribGaijiText(const std::string& utf8) {
  std::vector<uint16_t> units;
  // units may be partly filled on failure, so the input itself is returned.
  if (!toUtf16(utf8, &units)) return utf8;
  std::vector<uint16_t> kept;
  for (uint16_t u : units) {
    if (!checkAribGaiji(u)) kept.push_back(u);
  }
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    const uint16_t u = kept[i];
    // Rejoins a pair into one code point, as UTF-8 encodes it in four bytes: 0xD83C and 0xDD00
    // give 0x1F100 again. The extra ++i skips the second half.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < kept.size() && kept[i + 1] >= 0xDC00 && kept[i + 1] < 0xE000) {
      appendUtf8(0x10000 + ((uint32_t(u) - 0xD800) << 10) + (kept[i + 1] - 0xDC00), &out);
      ++i;
    } else {
      appendUtf8(u, &out);
    }
  }
  return out;
}

// The caption font's text extension as the shell calls it.
std::string filterAribGaiji(const std::string& text) { return filterAribGaijiText(text); }

}  // namespace mirsk
