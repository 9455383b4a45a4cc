// Shared utility functions of the TV application's user interface and JSON bridge: genre
// colours and icon names, programme date and detail texts, the fuzzy-search title key, Japan
// time (UTC+9, computed explicitly), wave indexes, main-thread execution, string helpers.
// Stateless; the genre names themselves come from the model's genre table.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tv-app/model/event.h"
#include "tv-app/model/media_content.h"
#include "tv-app/model/text_utility.h"

namespace mirsk {

struct GenreColor {
  uint8_t red, green, blue;
  double alpha;
  bool operator==(const GenreColor&) const = default;
};

// None for 255 ("no genre").
std::optional<GenreColor> genreColorWithAlpha(unsigned main_genre, double alpha);
std::optional<GenreColor> genreColor(unsigned main_genre);
// "ic_jenre_<word>" and "ic_sidebar_jenre_<word>"; none for 255. The low 8 bits count.
std::optional<std::string> genreIcon(unsigned main_genre);
std::optional<std::string> genreIconSidebar(unsigned main_genre);

// "M/d (EEE) H:mm ~ H:mm" in the host's zone; the end is the start plus the duration cut to
// whole minutes ("--:--" when that is zero); a missing start prints "--/--(-) --:--".
std::string dateStringFromEventInfo(const Event& event);
// "yyyy/MM/dd(EEE) HH:mm 〜 " (with date and weekday), "yyyy/MM/dd HH:mm 〜 " (date), or
// "HH:mm 〜 ", then the end's "HH:mm" and with the duration flag the text of
// "DurationInMinutes" ("（N 分）") with N = (end - start + 30 s) / 60 cut. Empty without a start.
std::string dateString(std::optional<double> start, std::optional<double> end, bool with_date,
                       bool with_weekday, bool with_duration);
std::string detailStringFromEventInfo(const Event& event);
// The recording's description followed by each of its extended descriptions, in order.
std::string detailStringFromMediaContent(const MediaContent& content);
// The loose-search key of a programme title: at most 5 characters of the title trimmed by the
// guide's routine; none for no title or one longer than 128 Shift-JIS bytes.
std::optional<std::string> stringForFuzzySearch(const std::optional<std::string>& title);

// strftime of a moment in Japan time (UTC+9 whatever the host's zone).
std::string japanDateString(double utc_seconds, const char* strftime_format);
// The Japan date formatter: a moment in Japan time by a date pattern of the letters yyyy, MM, M,
// dd, d, EEE (the weekday in the viewer's language, "日" to "土" in Japanese: the texts of
// "WeekdayShort0" to "WeekdayShort6"), HH, H, mm and ss; the range mark "〜" is the text of "~";
// any other character stands as it is.
std::string japanDateFormat(double utc_seconds, const std::string& pattern);
double dateByRoundedDownToMinute(double utc_seconds);
// 1 (BS) for 4, 2 (CS) for 6 and 7, 0 (terrestrial) for any other id.
int convertOriginalNetworkIdToBroadcastWaveIndex(unsigned original_network_id);
// Bits 7 and 8 of the service id both set: a one-segment service.
bool isOneseg(unsigned service_id);

// Runs the task on the main thread later, in call order, also while a modal window runs.
void performBlockOnMainThread(std::function<void()> task);

// The substrings between runs of separator characters, without empty ones; leading white space
// of each token is dropped.
std::vector<std::string> tokenize(const std::string& text, const std::string& separators);
// halfwidthString and fullwidthString live with the model's text helpers.
// Exactly four bytes, each a decimal digit.
bool isFourDigit(const std::string& text);

}  // namespace mirsk
