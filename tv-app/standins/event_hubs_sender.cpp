// stands in for: tv-app/cloud/event_hubs_sender_mirsk.cpp
// The usage-event sender: sends nothing.
#include "tv-app/shell/neighbours.h"

namespace mirsk {

void EventHubsSenderMirskSharedInstance() {}
void EventHubsSenderMirskSendDeactivate() {}

}  // namespace mirsk
