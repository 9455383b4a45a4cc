// The small presentation pieces of recordings and reservations, toolkit-free: the texts the
// recordings and reservations lists show for one item (date, service, duration, description),
// and the picture of the on-screen display's progress bar that can paint the stretch being
// recorded in red. Dates are Japan time. Any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/ui/canvas.h"
#include "tv-app/model/media_content.h"
#include "tv-app/model/record_info.h"
#include "tv-app/model/reservation_item.h"

namespace mirsk {

// --- Recordings ---
// "yyyy/MM/dd(EEE) HH:mm 〜 " (addDay) or "yyyy/MM/dd HH:mm 〜 ", then the end "HH:mm" unless the
// recording is in progress. Empty without a start date.
std::string recordDateString(const MediaContent& content, bool addDay);
// "TR ", "BS " or "CS " (localised) by broadcast type, none for other types; the channel as
// "%03lu-%lu" or, with branch 0, "%03lu"; then " " and the service name.
std::string recordServiceString(const MediaContent& content);
// "---" while recording; otherwise "%d 分" of the duration rounded to the nearest minute, halves
// up.
std::string recordDurationString(const MediaContent& content);
// The minutes of the duration rounded to the nearest minute, halves up.
int64_t recordDurationMinutes(const MediaContent& content);
// The event description followed by every extended description, without separators.
std::string recordDescriptionString(const MediaContent& content);

// The play-state cell's image: "ic_rec" while recording, else "ic_new" for playback state 0,
// "ic_halfway" for 1, none for any other state.
std::string playStateImageName(const MediaContent& content);

// RecordInfo, the record behind a recording's information popover: tv-app/model/record_info.h.

// --- Reservations ---
// The start "yyyy/MM/dd(EEE) HH:mm 〜 " (addDay) or "yyyy/MM/dd HH:mm 〜 " and the end "HH:mm".
std::string reservationDateString(const ReservationItem& item, bool addDay);
// The channel's broadcast type name, channel and service name, one space between each pair;
// empty without a channel.
std::string reservationServiceString(const ReservationItem& item);
// "%ld 分" with the duration in seconds divided by 60, remainder dropped.
std::string reservationDurationString(const ReservationItem& item);

// --- The red progress bar ---
struct RedProgressBarState {
  double minValue = 0, maxValue = 100, value = 0;
  float redStartValue = 0;
  bool enableRedValue = false;
  quarn::ui::Color backgroundColor = quarn::ui::Color::rgb(0, 0, 0);
  quarn::ui::Color foregroundColor = quarn::ui::Color::rgb(0, 0, 1);
  quarn::ui::Color redColor = quarn::ui::Color::rgb(1, 0, 0);
};

// The bar over `bar`: the background, the foreground from the bar's left up to value / range of
// its width, and with red enabled the stretch from the red start's position to the value's in
// red. The range is max - min (1 when below 1 or not a number); the fractions are not offset by
// the minimum. At value 0 nothing but the background shows: a red stretch of no positive width
// is not filled.
void drawRedProgressBar(quarn::ui::Canvas& canvas, const quarn::ui::Rect& bar, const RedProgressBarState& state);

}  // namespace mirsk
