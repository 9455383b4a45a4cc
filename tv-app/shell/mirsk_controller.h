// MirskController: the application side of the HTML pages' JSON bridge. Each request (one
// JSON object per web-socket text frame: "ApiName", "SessionId", "Data") is turned into a call
// on the model and the user interface, and its reply ("res" + the name, the request's
// SessionId unchanged, "Data", "Result") is built; pushes ("rep" + a name, SessionId "0") go to
// every connected page through the push link.
//
// makeSendData runs on the web-socket server controller's serial request queue only, so
// requests never overlap; user-interface actions go to the main queue and are answered before
// they run. Pushes may be built on any thread. What the bridge reaches outside the shell (the
// main window, the management window, the menus' channel up and down, the cloud clients, the
// delays) comes through Links, which the application delegate installs at launch and tests
// replace; an unset link does nothing (or answers none).
#pragma once

#ifndef PICOJSON_USE_INT64
#define PICOJSON_USE_INT64
#endif
#include <picojson.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "tv-app/model/channel.h"
#include "tv-app/model/epg_item.h"
#include "tv-app/model/event.h"
#include "tv-app/model/media_content.h"
#include "tv-app/model/reservation_item.h"
#include "tv-app/shell/neighbours.h"

namespace mirsk {

class DiscWriterHandOff;
class MainWindowController;
class OsdController;

using Json = picojson::value;
using JsonObject = picojson::object;
using JsonArray = picojson::array;

// A handler's answer: no data sends nothing; otherwise "Result" is "success" or "failure".
struct BridgeReply {
  std::optional<Json> data;
  bool result = true;
};

// The largest nesting of arrays and objects a request may have.
inline constexpr size_t kBridgeMaxDepth = 32;

// Readers of a request's "Data" members with the widths the requests give: a member that is
// absent or of another JSON type reads as 0 / false; numbers are cut to the width (a real is
// truncated first; one out of range reads 0). The "number or decimal string" ids also take a
// string holding a decimal number.
uint64_t bridgeUnsigned(const Json& data, const char* key);
int64_t bridgeInteger(const Json& data, const char* key);
double bridgeReal(const Json& data, const char* key);
bool bridgeBool(const Json& data, const char* key);
uint32_t bridgeIdentifier(const Json& data, const char* key);
std::string bridgeString(const Json& data, const char* key);

// The remaining recording time of the recording destinations: seconds on the tuner's storage
// (whole gigabytes of the free megabytes at the hourly size of the bitrate, or 10.5 gigabytes
// on a network tuner box or without a bitrate), and seconds on the cloud storage (whole free
// megabytes at 33.75 megabytes a minute; none when more is used than there is).
uint32_t storageRecordableTime(int64_t freeMegabytes, double assumedBitrate, bool brisca);
double cloudRecordableTime(uint64_t totalBytes, uint64_t usedBytes);

// The reservation recording the recording's channel now: of the reservations recording (given)
// on the channel found in the channel list by the recording's ids, the one that ends last (the
// last met of equal ends); none without that channel.
ReservationItemRef recordingReservationItemWithMediaContent(const MediaContent& content,
                                                            const std::vector<ReservationItemRef>& recording);

class MirskController {
 public:
  // What the bridge reaches beyond the shell's floor. Installed by the application delegate.
  struct Links {
    // Sends a push's bytes to every connected page (the web-socket server controller's
    // writeWebSocketFrame); unset, pushes are dropped.
    std::function<void(const std::string&)> push;
    // Runs work on the main queue (default: the main dispatch queue).
    std::function<void(std::function<void()>)> onMain;
    // Runs work on a global queue after the delay (default: the global dispatch queue).
    std::function<void(std::chrono::milliseconds, std::function<void()>)> afterOnGlobal;
    // Blocks the request queue (the preview-point waits; default: sleep_for).
    std::function<void(std::chrono::milliseconds)> sleep;
    // The application delegate's main window controller, or null (main thread; the volume,
    // mute and web-search requests read it from the request queue).
    std::function<MainWindowController*()> mainWindow;
    // The application delegate's showManagementWindow: with the window type.
    std::function<void(int)> showManagementWindow;
    // The settings window's showWindow:.
    std::function<void()> showSettingWindow;
    // The menus' selectChannelUp: (true) and selectChannelDown: (false).
    std::function<void(bool up)> selectChannelUpDown;
    // The TV-programme web client: starts a ranking refresh of the channels of the wave
    // (1 terrestrial, 2 BS, 3 CS) and reads its last present-programme list of a wave.
    std::function<void(const ChannelArray&, int wave)> requestPresentPrograms;
    std::function<std::optional<std::vector<PresentProgram>>(int wave)> presentPrograms;
    // The cloud-recording client's last free-plan answer.
    std::function<std::optional<CloudStorageFreePlanInfo>()> cloudStorageFreePlanInfo;
    // Control's getRecordQuality: and getRecordingParameter: (0 on success).
    std::function<int(int64_t* quality)> getRecordQuality;
    std::function<int(bool* detachable)> getRecordingParameter;
    // The tuner server's tuner connection state (0 connected).
    std::function<int64_t()> tunerConnectionState;
    // Control's recorded contents, storage state (0 on success), thumbnail data, edits of a
    // recording's user properties (0 on success), cloud plan status and download quota; unset,
    // Control's own.
    std::function<std::optional<std::vector<MediaContentRef>>()> mediaContentList;
    std::function<uint32_t(uint8_t* state)> getStorageState;
    std::function<std::optional<quarn::Data>(const std::string& objectId)> thumbnailData;
    std::function<int(const MediaContent&, const quarn::Dictionary& editedItems)> editMediaContent;
    std::function<quarn::Dictionary()> cloudPlanStatus;
    std::function<quarn::Dictionary()> cloudDownloadQuota;
    // The recorded contents' and playback's alerts, on the main queue: without a button title an
    // error alert of the text (an "Errors" key or a text), else an alert of the text with that
    // one button (unset: the shell's alerts).
    std::function<void(const std::string& text, const std::string& button)> recordingAlert;
    // The current time, seconds since 1970.
    std::function<double()> now;
    // The guide store (EPGItemManager) by wave selector (1 terrestrial, 2 BS, 3 CS, any other
    // all) over the ticked channels: the programmes on air now, a day's programmes (day 0..7),
    // per day the programmes of a main genre (255 all) and one programme by its ids.
    std::function<EPGDayList(int selector)> currentEpgItems;
    std::function<EPGDayList(int selector, size_t day)> epgItems;
    std::function<std::vector<EPGDayList>(uint8_t genre)> epgItemsWithGenre;
    std::function<EPGItemRef(uint16_t originalNetworkId, uint16_t serviceId, uint16_t eventId)> epgItem;
    // Control's present event of the stream being watched, and the present event of a channel
    // fetched from the receiver (none on failure).
    std::function<std::optional<Event>()> eventInfo;
    std::function<std::optional<Event>(const Channel&)> channelEventInfo;
    // The reservations store's reservations recording now and about to record.
    std::function<std::vector<ReservationItemRef>()> recordingReservationItems;
    std::function<std::vector<ReservationItemRef>()> preparingRecordingReservationItems;
    // The connected tuner's model name, or none.
    std::function<std::optional<std::string>()> tunerModelName;
    // The programme pictures: of the programme on air now on a service, and of a scheduled
    // programme (service id, broadcast index 1..3, event id); none without a picture.
    std::function<std::optional<quarn::Data>(uint16_t serviceId, int broadcastIndex)> currentThumbnail;
    std::function<std::optional<quarn::Data>(uint16_t serviceId, int broadcastIndex, uint16_t eventId)> thumbnail;
    // Shows the application's alert with a message key's text and "OK", queued to the main
    // thread (default: the alert on the main thread).
    std::function<void(const std::string& messageKey)> alert;
  };

  static MirskController& sharedInstance();
  // Tests: drops the singleton (its observers go with it); the next sharedInstance is new.
  static void resetForTesting();

  ~MirskController();
  MirskController(const MirskController&) = delete;
  MirskController& operator=(const MirskController&) = delete;

  // Safe while other threads use the links: each call works on the links it started with.
  void setLinks(Links links);
  std::shared_ptr<const Links> links() const;

  // One received message's bytes to the reply's bytes, or none when nothing is to be sent.
  std::optional<std::string> makeSendData(const std::string& bytes);
  // An alert (a default-table key, with "OK") of the request being answered, kept until its
  // answer is sent: showDeferredAlerts, which the server runs after each answer, queues the
  // kept alerts to the main thread.
  void deferAlert(const std::string& key);
  void showDeferredAlerts();
  // The four-key message, pretty-printed; none when `data` is none.
  static std::optional<std::string> makeSendJsonData(const std::string& apiName, const Json& sessionId,
                                                     const std::optional<Json>& data, bool result);
  // Builds a push (SessionId "0", "success") and hands it to the push link.
  void push(const std::string& apiName, const Json& data);

  // --- Channels, volume and live viewing.
  std::optional<Json> getChannelList(uint64_t broadcastType, bool isGetPreviewPoint);
  // The ten-key channel dictionary (an empty one for no channel); `programs` the wave's
  // present-programme list for "previewPoint", or none.
  static JsonObject createDictionaryWithChannel(const ChannelRef& channel,
                                                const std::vector<PresentProgram>* programs);
  static JsonObject createDictionaryWithChannelForCloudRecPlayMode(int64_t broadcastTypeCode, uint16_t serviceId,
                                                                   uint16_t threeDigitNumber, uint8_t branchNumber,
                                                                   const std::optional<std::string>& serviceName);
  void selectChannel(uint32_t serviceId, uint32_t originalNetworkId);
  void changeSubtitleSetting();
  void setAudioVolume(float volume);
  void mute();
  void unmute();
  void webSearch();

  // --- Start, state and settings.
  JsonArray notSupportedItems();
  JsonObject currentState();
  JsonObject recordSetting();
  std::optional<Json> lastChannelInfo();
  JsonObject baiduStoragePlanStatus();
  void showWindow(int64_t windowType);

  // --- The player page's commands: "lastChannel" tunes Control's last channel.
  void receiverCommand(const std::string& command);
  void selectLastChannelCommand();

  // --- Direct recording and partitions.
  bool startRecording(bool toCloud);
  bool stopRecording(uint32_t serviceId, uint32_t originalNetworkId);
  void notifyRepUpdateCurrentRecordingProgramList();
  Json getPartitionList();
  Json getCloudPartitionList();

  // --- Recorded contents.
  std::optional<Json> getContentList();
  std::optional<Json> getContentInfo(const std::string& objectId);
  std::optional<std::string> getThumbnail(const std::string& objectId);
  bool removeContents(const Json& objectIds);
  bool changeContentsProtection(const Json& objectIds, bool protection);
  // The content dictionary of a recording (empty for none); without "partitionConnected" when
  // asked so.
  JsonObject createDictionaryWithMediaContent(const MediaContentRef& content, bool includePartitionConnected = true);
  static int64_t getRecErrorState(int64_t recordedState);
  // "repUpdateContent": 2 added or changed, 3 removed (any other type is logged, not sent).
  void notifyRepUpdateContent(const std::string& objectId, int64_t updateType);

  // --- Recorded playback and trick play (the request's action: the seek scaling on the
  // request queue, then the main queue).
  void setMediaContent(const std::string& objectId);
  void trickPlayRequest(int64_t trickPlay, std::optional<double> seekPosition, int64_t seekType);
  // The request's position on the page's seek bar (the whole programme) as a position on the
  // player's (what is recorded so far) while the recording plays that is still recorded.
  double scaledSeekPosition(double seekPosition);
  // Main thread: the trick-play code's operation.
  void trickPlay(int64_t trickPlay, double seekPosition, int64_t seekType);
  void pause();
  void resume();
  void skipForward();
  void skipBack();
  void goToHead();
  void stop();
  void seek(double position, int64_t seekType);
  // The playback pushes; each sends nothing without its recording (and, for the standby, its
  // channel) or with an empty dictionary.
  void notifyRepProgramStandby(const ChannelRef& channel, const MediaContentRef& content);
  void notifyRepPlayContentUpdate(const MediaContentRef& content);
  void notifyRepFilePlayInfoUpdate(const MediaContentRef& content, uint32_t currentPositionMilliSecond,
                                   int64_t playState);

  // --- Programme lists, details and search.
  std::optional<Json> getCurrentProgramList(uint64_t broadcastType);
  std::optional<Json> getRecordingProgramList(uint64_t broadcastType);
  std::optional<Json> getProgramList(uint64_t broadcastType, uint64_t dateSegment);
  std::optional<Json> getProgramDetailInfo(uint32_t programId, bool withThumbnail);
  std::optional<Json> getProgramSearchConditions();
  std::optional<Json> getSearchProgramList(const Json& condition);
  // Programme reference ids: the channel's short reference id in the high half, the event id in
  // the low half.
  static uint32_t createProgramRefIdFromShortChannelRefId(uint16_t shortChannelRefId, uint16_t eventId);
  static uint16_t getShortChannelRefIdFromProgramRefId(uint32_t programRefId);
  static uint16_t getEventIdFromProgramRefId(uint32_t programRefId);
  // "repPreviewProgramUpdate": the channel's programme on air now with the watched stream's
  // event; "repUpdateProgramThumbnail": a programme's details with its picture. Nothing for no
  // channel or no programme.
  void notifyRepPreviewProgramUpdate(const ChannelRef& channel);
  void notifyRepUpdateProgramThumbnail(uint32_t programRefId);
  // The programme dictionary from a guide item (empty for no channel).
  JsonObject createDictionaryWithChannel(const ChannelRef& channel, const EPGItemRef& epgItem,
                                         const std::optional<std::string>& reservationTitle, bool isGetDetailInfo,
                                         bool isGetThumbnail);
  // The programme dictionary from the receiver's event information, with the guide item beside.
  JsonObject createDictionaryWithChannel(const ChannelRef& channel, const std::optional<Event>& eventInfo,
                                         const EPGItemRef& epgItem,
                                         const std::optional<std::string>& reservationTitle, bool isGetDetailInfo,
                                         bool isGetThumbnail);

  // --- Reservations: each takes the request's "Data" and answers the reply.
  std::optional<Json> getReservationList();
  std::optional<Json> getReservationInfo(uint32_t objectId);
  BridgeReply setProgramReservation(const Json& data);
  BridgeReply changeProgramReservation(const Json& data);
  BridgeReply setTimerReservation(const Json& data);
  BridgeReply changeTimerReservation(const Json& data);
  bool removeReservations(const Json& objectIds);
  // The reservation dictionary (an empty one for no reservation).
  JsonObject createDictionaryWithReservationItem(const ReservationItemRef& item);
  // "repUpdateReservations" (1 created, 2 changed, 3 deleted) with the reservation's object id,
  // sent 1 s later from the global queue; nothing for another type or no id.
  void notifyRepUpdateReservations(int64_t updateType, const std::optional<std::string>& reservationIdStr);

  // --- Disc-writer hand-off.
  // The dictionaries of the listed recordings with those ids (in the list's order) to the disc
  // writer, launched when it does not run; false only when that launch failed.
  bool addDiscBurnSelectedContents(const Json& objectIds);
  bool isDiscBurnAppLaunched();
  // Main thread: pushes "repWriterStateChanged" when the running state changed since the last
  // watch, and watches again 5 s later while the disc writer runs.
  void watchDiscBurnAppProcess();
  void notifyRepWriterStateChanged(bool running);
  // Main thread: the running state at the last watch (false before the first).
  bool discBurnAppLaunchedState() const { return discBurnAppLaunchedState_; }
  // The dictionaries waiting for the disc writer's main window (none when nothing waits).
  std::optional<quarn::Array> contentsForDidLaunchDiscBurnApp() const;

  // --- Pushes from application notifications (each takes the notification).
  void directRecordStarted(const quarn::Notification& n);
  void directRecordStopped(const quarn::Notification& n);
  void contentListUpdate(const quarn::Notification& n);
  void contentAdded(const quarn::Notification& n);
  void contentUpdated(const quarn::Notification& n);
  void contentDeleted(const quarn::Notification& n);
  void reservationItemDidCreateForUI(const quarn::Notification& n);
  void reservationItemDidUpdateForUI(const quarn::Notification& n);
  void reservationItemDidDeleteForUI(const quarn::Notification& n);
  void willSelectChannelNotified(const quarn::Notification& n);
  void willSelectMediaContentNotified(const quarn::Notification& n);
  void notificationToHideInsertNotified(const quarn::Notification& n);
  void didSelectChannelNotified(const quarn::Notification& n);
  void didSelectMediaContentNotified(const quarn::Notification& n);
  void programUpdateWithServiceId(const quarn::Notification& n);
  void epgNotified(const quarn::Notification& n);
  void updateProgramThumbnailNotified(const quarn::Notification& n);

  // The last search condition a page registered (null before the first).
  Json programSearchCondition() const;

 private:
  MirskController();
  BridgeReply dispatch(const std::string& name, const Json& data, bool hasData);
  void onMain(std::function<void()> work);
  MainWindowController* mainWindow() const;
  OsdController* osdController() const;
  void afterOnGlobal(std::chrono::milliseconds delay, std::function<void()> work);
  // The delayed list push after a direct recording's start or stop.
  void scheduleRecordingListPush();
  // The delayed "repPreviewProgramUpdate" of the current channel after a guide change, sent only
  // while no recording plays.
  void schedulePreviewOfCurrentChannel(std::chrono::milliseconds delay);
  // The alert link, or the shell's alerts on the main queue: text an "Errors" key, or a text
  // localised already (localized); the button's title is localised already.
  void showRecordingAlert(const std::string& text, const std::string& button, bool localized = false);
  // Pushes the playing recording's position after a playback operation (+ 500 ms when asked).
  void pushPlayingPosition(bool plusHalfSecond, int64_t playState);

  std::shared_ptr<const Links> links_;
  mutable std::mutex conditionLock_;
  std::mutex deferredLock_;
  std::vector<std::string> deferredAlerts_;
  Json programSearchCondition_;
  std::vector<quarn::NotificationCenter::ObserverId> observers_;
  // The object id of the recording that played at the last picture notification (main thread).
  std::optional<std::string> previousPlaybackContentId_;
  std::unique_ptr<DiscWriterHandOff> discWriter_;
  bool discBurnAppLaunchedState_ = false;  // main thread
  uint64_t discBurnWatchTimer_ = 0;        // main thread; 0 = none pending
  // Cleared at destruction: delayed work of a bridge that is gone does nothing.
  std::shared_ptr<std::atomic<bool>> alive_;
};

}  // namespace mirsk
