#include "tv-app/ui/reservations/recording_cells.h"

#include <cmath>
#include <cstdio>

#include "tv-app/model/channel.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/ui_utility.h"

namespace mirsk {

namespace {

std::string startAndEnd(const std::optional<quarn::Date>& start, const std::optional<quarn::Date>& end, bool addDay,
                        bool withEnd) {
  if (!start) return "";
  std::string text = japanDateFormat(start->seconds, addDay ? "yyyy/MM/dd(EEE) HH:mm 〜 " : "yyyy/MM/dd HH:mm 〜 ");
  if (withEnd && end) text += japanDateFormat(end->seconds, "HH:mm");
  return text;
}

std::string minutesText(long long minutes) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld 分", minutes);
  return text;
}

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
  char channel[48];
  if (v.channelBranch != 0)
    std::snprintf(channel, sizeof channel, "%03llu-%llu", static_cast<unsigned long long>(v.channelNumber),
                  static_cast<unsigned long long>(v.channelBranch));
  else
    std::snprintf(channel, sizeof channel, "%03llu", static_cast<unsigned long long>(v.channelNumber));
  return text + channel + " " + v.serviceName.value_or("");
}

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

std::string reservationDateString(const ReservationItem& item, bool addDay) {
  return startAndEnd(item.startTime(), item.endTime(), addDay, true);
}

std::string reservationServiceString(const ReservationItem& item) {
  const ChannelRef channel = item.channel();
  if (!channel) return "";
  return channel->displayBroadcastTypeName().value_or("") + " " + channel->displayChannel() + " " +
         channel->displayServiceName().value_or("");
}

std::string reservationDurationString(const ReservationItem& item) { return minutesText(item.duration() / 60); }

void drawRedProgressBar(quarn::ui::Canvas& canvas, const quarn::ui::Rect& bar, const RedProgressBarState& s) {
  using quarn::ui::Composite;
  float range = static_cast<float>(s.maxValue - s.minValue);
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
    const double redWidth = (fraction - s.redStartValue / range) * w;
    // A stretch of no positive width (value 0 measures it back from the bar's end) is left out.
    if (redWidth > 0) canvas.fill({end - redWidth, bar.y, redWidth, bar.height}, s.redColor, Composite::Over);
  }
}

}  // namespace mirsk
