// Series-title normalisation over the Shift-JIS character view: every position is a character
// index, so a marker whose bytes occur only across two characters is not a marker.
#include "platform/broadcast/event_title_search.h"

#include <cstring>

#include "platform/broadcast/sjis_string.h"

namespace {

// "Free of charge" prefixes, tried in order; at most one is removed.
const char* const kFreePrefixes[] = {
    "[\x96\xB3\x97\xBF]",          // [無料]
    "[\x96\xB3]",                  // [無]
    "\x81\x6D\x96\xB3\x97\xBF\x81\x6E",  // ［無料］
    "\x81\x6D\x96\xB3\x81\x6E",          // ［無］
    "\x81\x79\x96\xB3\x97\xBF\x81\x7A",  // 【無料】
    "\x81\x69\x96\xB3\x97\xBF\x81\x6A",  // （無料）
    "\x96\xB3\x97\xBF\x81\xE2",          // 無料≫
};

// "―", "－" and "─" all become the long-vowel mark "ー".
const char* const kDashes[] = {"\x81\x5C", "\x81\x7C", "\x84\x9F"};
const char kLongVowel[] = "\x81\x5B";

const char* const kDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
                               "\x82\x4F", "\x82\x50", "\x82\x51", "\x82\x52", "\x82\x53",
                               "\x82\x54", "\x82\x55", "\x82\x56", "\x82\x57", "\x82\x58", ""};
// 一 二 三 四 五 六 七 八 九 十 百 千 万
const char* const kKanjiNumerals[] = {"\x88\xEA", "\x93\xF1", "\x8E\x4F", "\x8E\x6C", "\x8C\xDC",
                                      "\x98\x5A", "\x8E\xB5", "\x94\xAA", "\x8B\xE3", "\x8F\x5C",
                                      "\x95\x53", "\x90\xE7", "\x96\x9C", ""};
// 新 終
const char* const kMarks[] = {"\x90\x56", "\x8F\x49", ""};

struct TrimStep {
  const char* open;
  const char* close;
  const char* const* set;
};

const char kEpisode[] = "\x98\x62";  // 話
const char kOrdinal[] = "\x91\xE6";  // 第

const TrimStep kSteps[] = {
    {"\x81\x94", nullptr, kDigits},          // ＃12
    {"#", nullptr, kDigits},                 // #12
    {nullptr, kEpisode, kDigits},            // 12話
    {nullptr, kEpisode, kKanjiNumerals},     // 十二話
    {"\x81\x69", "\x81\x6A", kDigits},       // （12）
    {"(", ")", kDigits},                     // (12)
    {kOrdinal, nullptr, kDigits},            // 第12
    {kOrdinal, nullptr, kKanjiNumerals},     // 第十二
    {"\x81\x75", "\x81\x76", nullptr},       // 「...」
    {"\x81\x77", "\x81\x78", nullptr},       // 『...』
    {"\x81\x83", "\x81\x84", kMarks},        // ＜新＞
    {"\x81\x6D", "\x81\x6E", kMarks},        // ［終］
    {"\x81\x79", "\x81\x7A", kMarks},        // 【新】
};

bool is_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF); }

// Characters of a marker (each marker of the tables is one character, but the count is taken
// from the bytes so that a longer marker removes whole).
int marker_characters(const char* marker) {
  int n = 0;
  for (size_t i = 0; marker[i] != '\0'; ++n) i += is_lead(static_cast<uint8_t>(marker[i])) && marker[i + 1] ? 2 : 1;
  return n;
}

bool in_set(const SjisString* s, int index, const char* const* set) {
  char c[3];
  Sjis_At(s, index, c);
  for (; (*set)[0] != '\0'; ++set)
    if (std::strcmp(c, *set) == 0) return true;
  return false;
}

// Finds one run to remove and removes it; false when there is none.
bool trim_once(SjisString* s, const char* open, const char* close, const char* const* set) {
  const int size = Sjis_Size(s);
  if (open != nullptr && close != nullptr) {
    const int open_n = marker_characters(open);
    const int close_n = marker_characters(close);
    for (int o = Sjis_Find(s, open, 0); o >= 0; o = Sjis_Find(s, open, o + 1)) {
      const int c = Sjis_Find(s, close, o);
      if (c < 0) return false;
      if (set == nullptr) {
        Sjis_Erase(s, o, c + close_n - o);
        return true;
      }
      const int first = o + open_n;
      bool all = first < c;
      for (int k = first; all && k < c; ++k) all = in_set(s, k, set);
      if (all) {
        Sjis_Erase(s, o, c + close_n - o);
        return true;
      }
    }
    return false;
  }
  if (open != nullptr) {
    const int open_n = marker_characters(open);
    for (int o = Sjis_Find(s, open, 0); o >= 0; o = Sjis_Find(s, open, o + 1)) {
      int end = o + open_n;
      while (end < size && in_set(s, end, set)) ++end;
      if (end > o + open_n) {
        Sjis_Erase(s, o, end - o);
        return true;
      }
    }
    return false;
  }
  const int close_n = marker_characters(close);
  for (int c = Sjis_Find(s, close, 0); c >= 0; c = Sjis_Find(s, close, c + 1)) {
    int begin = c;
    while (begin > 0 && in_set(s, begin - 1, set)) --begin;
    if (begin < c) {
      Sjis_Erase(s, begin, c + close_n - begin);
      return true;
    }
  }
  return false;
}

uint32_t byte_length(const SjisString* s) { return static_cast<uint32_t>(std::strlen(s->text)); }

}  // namespace

extern "C" {

void TrimEventTitleForSearch(uint8_t* title, uint32_t* length, const char* open, const char* close,
                             const char* const* set) {
  if (title == nullptr || length == nullptr || (open == nullptr && close == nullptr)) return;
  static const char* const kNone[] = {""};
  if (set == nullptr && (open == nullptr || close == nullptr)) set = kNone;
  SjisString s;
  Sjis_Initialize(&s, reinterpret_cast<char*>(title), static_cast<int>(*length));
  // Each removal shortens the title, so this ends after at most 128 rounds.
  while (trim_once(&s, open, close, set)) {
  }
  *length = byte_length(&s);
}

uint32_t RecorderUty_GetEventTitleForSearch(uint8_t* title, uint32_t* length) {
  if (title == nullptr || length == nullptr) return 0;
  for (const char* prefix : kFreePrefixes) {
    const uint32_t n = static_cast<uint32_t>(std::strlen(prefix));
    if (*length >= n && std::memcmp(title, prefix, n) == 0) {
      std::memmove(title, title + n, *length - n);
      *length -= n;
      title[*length] = 0;
      break;
    }
  }
  SjisString s;
  Sjis_Initialize(&s, reinterpret_cast<char*>(title), static_cast<int>(*length));
  for (int i = 0; i < Sjis_Size(&s); ++i) {
    char c[3];
    Sjis_At(&s, i, c);
    for (const char* dash : kDashes)
      if (std::strcmp(c, dash) == 0) Sjis_ReplaceAt(&s, i, kLongVowel);
  }
  *length = byte_length(&s);
  for (const TrimStep& step : kSteps) TrimEventTitleForSearch(title, length, step.open, step.close, step.set);
  return 0;
}

}  // extern "C"
