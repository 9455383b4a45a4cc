// The recorded-contents list and the reservation manager of the reservations and recordings
// interface, as the receiver model reaches them: shared objects created on first use.
#pragma once

namespace mirsk {

class MediaContentList {
 public:
  static MediaContentList& sharedInstance();
  // Starts the list of recorded contents (it observes the contents notifications).
  void start();
};

class ReservationItemManager {
 public:
  static ReservationItemManager& sharedInstance();
};

}  // namespace mirsk
