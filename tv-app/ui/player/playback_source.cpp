/*
 * Builds the programme record for the on-screen display from an event, a service name and the
 * following programme's details, any of which may be null.
 */
#include "tv-app/ui/player/playback_source.h"

#include "tv-app/shell/ui_utility.h"

namespace mirsk {

EventInfo EventInfo::initWithEvent(const Event* event, const std::string* serviceName, const std::string* nextTitle,
                                   const std::string* nextTime) {
  EventInfo info;
  if (event) {
    info.title = event->eventName.value_or("");
    // An event without a start date or with zero duration keeps its title but leaves the time
    // empty.
    if (event->duration != 0 && event->startDate) {
      const double start = event->startDate->seconds;
      info.time = dateString(start, start + event->duration, true, true, true);
    }
    info.genre = event->mainGenre;
    info.eventDescription = detailStringFromEventInfo(*event);
  }
  info.service = serviceName ? *serviceName : "";
  // A title without a time, or the reverse, leaves isNextProgramEmpty true.
  if (nextTitle && nextTime) {
    info.isNextProgramEmpty = false;
    info.nextProgramTitle = *nextTitle;
    info.nextProgramTime = *nextTime;
  }
  return info;
}

}  // namespace mirsk
