/*
 * Builds display texts for recordings and reservations from the model objects' values, paints a
 * progress bar, and holds the editable copy of a recording. Both kinds of item go through the same
 * date and minutes helpers and differ in when the end is shown and how minutes are rounded. The
 * editable copy is filled by initWithMediaContent, kept within its length limit by
 * labelTextDidChange, and compared with the content by contentChanges, whose result
 * saveContentChanges hands to a callback.
 */
#include "tv-app/ui/reservations/recording_cells.h"

#include <cmath>
#include <cstdio>

#include "tv-app/model/channel.h"
#include "tv-app/model/genres.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/ui_utility.h"

namespace mirsk {

namespace {

// Without a start the text is empty even if an end exists; without an end it stops after the wave
// dash. The end carries no date, so 23:30 to 00:30 the next day reads "23:30 〜 00:30" after the
// start's date.
std::string startAndEnd(const std::optional<quarn::Date>& start, const std::optional<quarn::Date>& end, bool addDay,
                        bool withEnd) {
  if (!start) return "";
  std::string text = japanDateFormat(start->seconds, addDay ? "yyyy/MM/dd(EEE) HH:mm 〜 " : "yyyy/MM/dd HH:mm 〜 ");
  if (withEnd && end) text += japanDateFormat(end->seconds, "HH:mm");
  return text;
}

// The count and the table's minute unit ("分").
std::string minutesText(long long minutes) { return std::to_string(minutes) + " " + localizedString("MinuteUnit"); }

}  // namespace

std::string recordDateString(const MediaContent& content, bool addDay) {
  return startAndEnd(content.values().startDate, content.values().endDate, addDay, !content.values().isRecording);
}

std::string recordServiceString(const MediaContent& content) {
  const MediaContent::Values& v = content.values();
  std::string text;
  switch (v.broadcastType) {
    case 0: text = localizedString("TR") + " "; break;
    case 1: text = localizedString("BS") + " "; break;
    case 2: text = localizedString("CS") + " "; break;
    default: break;
  }
  // Two 64-bit numbers take at most 20 digits apiece, so with the dash and the terminator 42 bytes
  // are enough.
  char channel[48];
  // Channel 11 with branch 2 gives "011-2", with branch 0 plain "011".
  if (v.channelBranch != 0)
    std::snprintf(channel, sizeof channel, "%03llu-%llu", static_cast<unsigned long long>(v.channelNumber),
                  static_cast<unsigned long long>(v.channelBranch));
  else
    std::snprintf(channel, sizeof channel, "%03llu", static_cast<unsigned long long>(v.channelNumber));
  return text + channel + " " + v.serviceName.value_or("");
}

// Adding half a minute before the truncating conversion does the rounding: 89 seconds give 119 /
// 60 = 1, 90 seconds give 120 / 60 = 2.
int64_t recordDurationMinutes(const MediaContent& content) {
  return static_cast<int64_t>((content.res_duration() + 30) / 60);
}

std::string recordDurationString(const MediaContent& content) {
  if (content.values().isRecording) return "---";
  return minutesText(recordDurationMinutes(content));
}

std::string recordDescriptionString(const MediaContent& content) {
  std::string text = content.values().eventDescription.value_or("");
  if (const auto& more = content.values().eventExtendedDescriptions)
    for (const std::string& s : *more) text += s;
  return text;
}

std::string playStateImageName(const MediaContent& content) {
  if (content.values().isRecording) return "ic_rec";
  switch (content.playbackState()) {
    case 0: return "ic_new";
    case 1: return "ic_halfway";
    default: return "";
  }
}

RecordInfo RecordInfo::initWithMediaContent(const MediaContentRef& content) {
  RecordInfo r;
  // A null content leaves a default record, for which contentChanges reports nothing.
  if (!content) return r;
  r.content = content;
  r.title = content->dc_title();
  r.time = recordDateString(*content, true) + "(" + recordDurationString(*content) + ")";
  r.service = recordServiceString(*content);
  // The lookup gets just the low eight bits of the genre value; a genre it does not know becomes
  // an empty text.
  r.genre = mainGenreString(static_cast<unsigned>(content->genreMain() & 0xFF)).value_or("");
  r.hasError = content->hasRecordError();
  r.error = content->recordError().value_or("");
  r.eventDescription = recordDescriptionString(*content);
  r.label = content->labelText();
  r.isProtected = content->isProtected();
  return r;
}

// Compares with what the content holds at the time of the call, not with a copy taken at filling,
// so a field that meanwhile has the same value on both sides is no edit. A label without a value
// is passed on as an empty string.
quarn::Dictionary RecordInfo::contentChanges() const {
  quarn::Dictionary edits;
  if (!content) return edits;
  if (isProtected != content->isProtected()) edits["protection"] = isProtected;
  if (label != content->labelText()) edits["label"] = label.value_or("");
  return edits;
}

void RecordInfo::saveContentChanges(
    const std::function<void(const MediaContent&, const quarn::Dictionary&)>& edit) const {
  const quarn::Dictionary edits = contentChanges();
  // A null content yields no edits, so the dereference is reached with a content present.
  if (!edits.empty() && edit) edit(*content, edits);
}

namespace {

// UTF-16 code units of UTF-8 text: four-byte sequences take two.
size_t utf16Length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) {
    // Bytes of the form 10xxxxxx continue a character that its lead byte has already counted.
    if ((c & 0xC0) == 0x80) continue;
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

}  // namespace

// The limit is 40 UTF-16 units. A text within it becomes the fallback in tmpLabel; a longer one is
// not cut but replaced whole by that fallback, so a 41st unit typed after 40 brings back the 40.
void RecordInfo::labelTextDidChange() {
  if (utf16Length(label.value_or("")) <= 40)
    tmpLabel = label;
  else
    label = tmpLabel;
}

std::string reservationDateString(const ReservationItem& item, bool addDay) {
  return startAndEnd(item.startTime(), item.endTime(), addDay, true);
}

std::string reservationServiceString(const ReservationItem& item) {
  const ChannelRef channel = item.channel();
  if (!channel) return "";
  return channel->displayBroadcastTypeName().value_or("") + " " + channel->displayChannel() + " " +
         channel->displayServiceName().value_or("");
}

// Drops the remainder where recordings round: 119 seconds are 1 minute here and 2 in
// recordDurationMinutes.
std::string reservationDurationString(const ReservationItem& item) { return minutesText(item.duration() / 60); }

void drawRedProgressBar(quarn::ui::Canvas& canvas, const quarn::ui::Rect& bar, const RedProgressBarState& s) {
  using quarn::ui::Composite;
  float range = static_cast<float>(s.maxValue - s.minValue);
  // Keeps the divisions below away from zero; the test for not-a-number is separate because such a
  // value fails the comparison.
  if (std::isnan(range) || range < 1) range = 1;
  const float fraction = static_cast<float>(s.value) / range;
  const double w = bar.width;
  canvas.fill(bar, s.backgroundColor, Composite::Over);
  double end = bar.x + w;
  if (fraction != 0) {
    canvas.fill({bar.x, bar.y, fraction * w, bar.height}, s.foregroundColor, Composite::Over);
    end = bar.x + fraction * w;
  }
  if (s.enableRedValue) {
    // Red is measured back from the end of the foreground. With range 100, value 60, red start 40
    // and width 200, the foreground is 120 wide and red covers 80 to 120 of it.
    const double redWidth = (fraction - s.redStartValue / range) * w;
    // A stretch of no positive width (value 0 measures it back from the bar's end) is left out.
    if (redWidth > 0) canvas.fill({end - redWidth, bar.y, redWidth, bar.height}, s.redColor, Composite::Over);
  }
}

}  // namespace mirsk
