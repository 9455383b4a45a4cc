// EventHubsSenderMirsk: the application's usage events. It observes nine notifications of the
// application (a tuner connected, a channel switched, live viewing stopped, the programme on
// air changed, a recording selected and left, a reservation created, updated and deleted),
// decides which become events and builds their value objects; the sender adds the envelope,
// checks the consent and posts. What it reads of the application's models comes through its
// links, which the application installs (tests install their own).
//
// Handlers run on the posting thread and only schedule their work on the main queue, where the
// models are read and events built and sent, in the order the handlers were called.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "tv-app/cloud/event_hubs_sender.h"
#include "tv-app/cloud/usage_event_values.h"

namespace mirsk {

class EventHubsSenderMirsk : public EventHubsSender {
 public:
  struct Links {
    EventHubsSender::Links sender;
    // The connected tuner's information dictionary (none without one).
    std::function<std::optional<quarn::Dictionary>()> tunerInfo;
    // The records of the objects that notifications carry (a channel's archive, a recording's
    // archive, a reservation's dictionary); none when the value is not one.
    std::function<std::optional<UsageChannelInfo>(const quarn::Value&)> channel;
    std::function<std::optional<UsageMediaContent>(const quarn::Value&)> mediaContent;
    std::function<std::optional<UsageReservation>(const quarn::Value&)> reservation;
    // The programme-guide item on air now on a channel; the channel now selected; the
    // recording now playing.
    std::function<std::optional<UsageEpgItem>(const UsageChannelInfo&)> currentEpgItem;
    std::function<std::optional<UsageChannelInfo>()> currentChannel;
    std::function<std::optional<UsageMediaContent>()> playingContent;
    // The main window's frame size in points (none without a main window).
    std::function<std::optional<std::pair<double, double>>()> mainWindowSize;
    // The stored broadcast area code (23 when absent).
    std::function<uint8_t()> areaCode;
  };

  // The one sender of the application, made (and set up) on first use with the links installed
  // before.
  static EventHubsSenderMirsk& sharedInstance();
  static void setSharedLinks(Links links);

  // Registers the handlers with the default notification centre (removed when it goes).
  EventHubsSenderMirsk(CloudEnv env, quarn::UserDefaults* defaults, Links links);
  ~EventHubsSenderMirsk() override;

  // The sender's set-up, then the user record.
  void setUp() override;
  void sendLivePlayWithChannel(const UsageChannelInfo& channel, const picojson::object* eventInfo);
  void sendFilePlay(const picojson::object& value) override;
  void sendFilePlay(const picojson::object& value, const picojson::object* status);

  // The status object of the application now.
  picojson::object status(const picojson::object* extra) const;

 private:
  void onMain(const quarn::Notification& n, void (EventHubsSenderMirsk::*work)(const quarn::Notification&));
  void controlDevice(const quarn::Notification& n);
  void didSelectChannel(const quarn::Notification& n);
  void controlModelDidStopPreview(const quarn::Notification& n);
  void programUpdateWithServiceId(const quarn::Notification& n);
  void didSelectMediaContent(const quarn::Notification& n);
  void willDeselectMediaContent(const quarn::Notification& n);
  void reservationItemDidCreate(const quarn::Notification& n);
  void reservationItemDidUpdate(const quarn::Notification& n);
  void reservationItemDidDelete(const quarn::Notification& n);
  void sendFilePlayOfContent(const UsageMediaContent& content);
  void sendLivePlayOfProgrammeOnAir(const UsageChannelInfo& channel);
  picojson::object reservationValue(const quarn::Notification& n) const;

  Links mirskLinks_;
  std::vector<quarn::NotificationCenter::ObserverId> observers_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace mirsk
