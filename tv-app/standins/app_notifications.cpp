// stands in for: tv-app/shell/app_notifications.cpp
// The application's notification handling: observes nothing yet.
#include "tv-app/shell/app_delegate.h"

namespace mirsk {

void AppDelegate::startObserveNotifications() {}
void AppDelegate::stopObserveNotifications() {}

}  // namespace mirsk
