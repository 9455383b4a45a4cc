#include "tv-app/shell/ui_utility.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/broadcast/event_title_search.h"
#include "platform/foundation/dispatch.h"
#include "tv-app/model/genres.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/neighbours.h"

namespace mirsk {

namespace {

const char* const kGenreWords[] = {"news",    "sport", "show",        "drama", "music", "variety",
                                   "movie",   "anime", "documentary", "play",  "hobby", "welfare"};

std::optional<std::string> genre_word(unsigned main_genre) {
  const unsigned g = main_genre & 0xFF;
  if (g == 255) return std::nullopt;
  return g < 12 ? kGenreWords[g] : "other";
}

// Programme times are Japan time (UTC+9) whatever the host's zone.
std::string format_japan(double seconds, const char* format) {
  const time_t t = static_cast<time_t>(std::floor(seconds)) + 9 * 3600;
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[128];
  strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// Decodes one UTF-8 character at i (advancing i); U+FFFD for a broken sequence.
uint32_t next_code_point(const std::string& s, size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
  if (extra < 0 || i + extra >= s.size() + (extra == 0 ? 1 : 0)) {
    ++i;
    return 0xFFFD;
  }
  uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += extra + 1;
  return cp;
}

std::string first_characters(const std::string& text, size_t count) {
  size_t i = 0;
  for (size_t n = 0; n < count && i < text.size(); ++n) next_code_point(text, i);
  return text.substr(0, i);
}

}  // namespace

std::optional<GenreColor> genreColorWithAlpha(unsigned m, double alpha) {
  static const uint8_t kColors[12][3] = {{100, 118, 53}, {67, 102, 137}, {108, 63, 96},  {100, 85, 137},
                                         {83, 118, 120}, {150, 85, 120}, {107, 144, 92}, {167, 102, 87},
                                         {108, 94, 65},  {92, 110, 96},  {108, 94, 65},  {92, 110, 96}};
  if (m == 255) return std::nullopt;
  if (m < 12) return GenreColor{kColors[m][0], kColors[m][1], kColors[m][2], alpha};
  return GenreColor{100, 102, 104, alpha};
}

std::optional<GenreColor> genreColor(unsigned m) { return genreColorWithAlpha(m, 1.0); }

std::optional<std::string> genreIcon(unsigned m) {
  auto word = genre_word(m);
  if (!word) return std::nullopt;
  return "ic_jenre_" + *word;
}

std::optional<std::string> genreIconSidebar(unsigned m) {
  auto word = genre_word(m);
  if (!word) return std::nullopt;
  return "ic_sidebar_jenre_" + *word;
}

std::string dateStringFromEventInfo(const Event& event) {
  std::string start = "--/--(-) --:--";
  std::string end = "--:--";
  if (event.startDate) {
    const double s = event.startDate->seconds;
    start = japanDateFormat(s, "M/d (EEE) H:mm");
    const double minutes = std::floor(event.duration / 60);
    if (minutes > 0) end = japanDateFormat(s + minutes * 60, "H:mm");
  }
  return start + " " + localizedString("~") + " " + end;
}

std::string dateString(std::optional<double> start, std::optional<double> end, bool with_date,
                       bool with_weekday, bool with_duration) {
  if (!start) return "";
  const char* format = with_date && with_weekday ? "yyyy/MM/dd(EEE) HH:mm 〜 "
                       : with_date               ? "yyyy/MM/dd HH:mm 〜 "
                                                 : "HH:mm 〜 ";
  std::string out = japanDateFormat(*start, format);
  if (end) {
    out += japanDateFormat(*end, "HH:mm");
    if (with_duration) {
      // The table's text takes the count at its one "%d".
      const int minutes = static_cast<int>((*end - *start + 30) / 60);
      std::string text = localizedString("DurationInMinutes");
      const size_t at = text.find("%d");
      out += at == std::string::npos ? text : text.replace(at, 2, std::to_string(minutes));
    }
  }
  return out;
}

std::string detailStringFromEventInfo(const Event& event) {
  return event.eventDescription.value_or("") + event.extendedDescription.value_or("");
}

std::string detailStringFromMediaContent(const MediaContent& content) {
  std::string out = content.values().eventDescription.value_or("");
  for (const std::string& d : content.values().eventExtendedDescriptions.value_or(std::vector<std::string>{})) out += d;
  return out;
}

std::optional<std::string> stringForFuzzySearch(const std::optional<std::string>& title) {
  if (!title) return std::nullopt;
  std::optional<std::string> sjis = utf8ToShiftJis(filterAribGaiji(*title));
  if (!sjis || sjis->size() > 128) return std::nullopt;
  uint8_t buffer[129] = {0};
  std::memcpy(buffer, sjis->data(), sjis->size());
  uint32_t length = static_cast<uint32_t>(sjis->size());
  std::string result = *title;
  if (RecorderUty_GetEventTitleForSearch(buffer, &length) == 0 && length <= 128) {
    if (auto trimmed = shiftJisToUtf8(std::string(reinterpret_cast<char*>(buffer), length))) {
      result = *trimmed;
    }
  }
  return first_characters(result, 5);
}

std::string japanDateString(double utc_seconds, const char* strftime_format) {
  const time_t t = static_cast<time_t>(std::floor(utc_seconds)) + 9 * 3600;
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[128];
  strftime(buf, sizeof buf, strftime_format, &tm);
  // The zone is Japan's whatever the host's: %Z would name the host's, so it is spelled out.
  std::string out = buf;
  for (size_t at; (at = out.find("UTC")) != std::string::npos || (at = out.find("GMT")) != std::string::npos;) {
    out.replace(at, 3, "JST");
  }
  return out;
}

std::string japanDateFormat(double utc_seconds, const std::string& pattern) {
  static const std::string kRangeMark = "\xe3\x80\x9c";  // 〜
  const time_t t = static_cast<time_t>(std::floor(utc_seconds)) + 9 * 3600;
  struct tm tm {};
  gmtime_r(&t, &tm);
  auto two = [](int v) {
    char b[8];
    snprintf(b, sizeof b, "%02d", v);
    return std::string(b);
  };
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    // The range mark reads in the viewer's language.
    if (pattern.compare(i, kRangeMark.size(), kRangeMark) == 0) {
      out += localizedString("~");
      i += kRangeMark.size();
      continue;
    }
    const char c = pattern[i];
    size_t n = 1;
    while (i + n < pattern.size() && pattern[i + n] == c) ++n;
    switch (c) {
      case 'y': out += std::to_string(tm.tm_year + 1900); break;
      case 'M': out += n >= 2 ? two(tm.tm_mon + 1) : std::to_string(tm.tm_mon + 1); break;
      case 'd': out += n >= 2 ? two(tm.tm_mday) : std::to_string(tm.tm_mday); break;
      case 'E': out += localizedString("WeekdayShort" + std::to_string(tm.tm_wday)); break;
      case 'H': out += n >= 2 ? two(tm.tm_hour) : std::to_string(tm.tm_hour); break;
      case 'm': out += two(tm.tm_min); break;
      case 's': out += two(tm.tm_sec); break;
      default: out.append(pattern, i, n); break;
    }
    i += n;
  }
  return out;
}

double dateByRoundedDownToMinute(double utc_seconds) { return std::floor(utc_seconds / 60) * 60; }

int convertOriginalNetworkIdToBroadcastWaveIndex(unsigned id) {
  if (id == 4) return 1;
  if (id == 6 || id == 7) return 2;
  return 0;
}

bool isOneseg(unsigned service_id) { return (service_id & 0x180) == 0x180; }

void performBlockOnMainThread(std::function<void()> task) {
  quarn::DispatchQueue::main().async(std::move(task));
}

std::vector<std::string> tokenize(const std::string& text, const std::string& separators) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    i = text.find_first_not_of(separators, i);
    if (i == std::string::npos) break;
    size_t end = text.find_first_of(separators, i);
    std::string token = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
    token.erase(0, token.find_first_not_of(" \t\r\n"));
    if (!token.empty()) out.push_back(token);
    if (end == std::string::npos) break;
    i = end;
  }
  return out;
}

bool isFourDigit(const std::string& text) {
  if (text.size() != 4) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace mirsk
