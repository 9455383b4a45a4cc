// The bridge's recorded playback and trick play: the checks that decide whether a recording may
// start and its hand-over to the main window's player, the seek scaling of a recording still
// being recorded, the trick-play operations on the recorded-playback display with the position
// pushes, the stop with its way back to live television, and the three playback pushes.
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "tv-app/model/channel_list.h"
#include "tv-app/model/control.h"
#include "tv-app/model/media_content_list.h"
#include "tv-app/model/rec_play_controller.h"
#include "tv-app/remote/lock_brisca_manager.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/mirsk_controller.h"
#include "tv-app/shell/window_controllers.h"

namespace mirsk {

namespace {

// While the connection mode has this value, setMediaContent skips both viewing-lock checks and
// does not start the lock timer.
constexpr int64_t kPlaybackCloudPlayMode = 3;
// The tuner model that refuses playback beside a recording to the other destination.
constexpr const char* kCloudRecordingTunerModel = "NTX-A220CW";
// 1024 * 1024, so that the free bytes of the quota come out in the unit cloudPlaybackRate counts
// in.
constexpr double kBytesPerMiB = 1048576;
// Play states of "repFilePlayInfoUpdate".
constexpr int64_t kStopped = 0, kPlaying = 2, kPaused = 3;

void playbackLog(const std::string& text) { fprintf(stderr, "bridge: %s\n", text.c_str()); }

// The linked clock, when there is one, replaces the system clock. Its seconds must count from the
// same epoch as a recording's start date, because scaledSeekPosition subtracts one from the other.
double nowSeconds(const MirskController::Links& l) {
  if (l.now) return l.now();
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// MiB of cloud playback per minute of programme at a recorded quality.
double cloudPlaybackRate(int32_t recordedQuality) {
  // 33.75 MiB a minute is 4.5 Mibit/s, 22.5 is 3 and 48.75 is 6.5. A quality not listed takes the
  // highest rate, so the remaining time comes out short rather than long: 2925 MiB last 60 minutes
  // at 48.75 but 130 at 22.5.
  switch (recordedQuality) {
    case 2: return 33.75;
    case 3: return 22.5;
    default: return 48.75;
  }
}

// A millisecond count of seconds, cut to 32 bits (a negative or non-finite value reads 0).
uint32_t milliseconds32(double ms) {
  // The range is tested before the cast, since converting a double that does not fit in 64 bits is
  // undefined behaviour in C++.
  if (!std::isfinite(ms) || ms <= 0 || ms >= 18446744073709551615.0) return 0;
  // Larger values wrap instead of saturating: a clock of 1700000000000 ms gives 3487918080. A
  // position in a recording stays exact up to about 49.7 days.
  return static_cast<uint32_t>(static_cast<uint64_t>(ms) & 0xFFFFFFFFu);
}

// A missing key and a zero or negative number all read 0, so a negative size cannot turn into a
// huge unsigned one. For "TotalSize" the caller takes 0 to mean that there is no quota to check.
uint64_t dictionaryBytes(const quarn::Dictionary& d, const char* key) {
  const auto it = d.find(key);
  if (it == d.end()) return 0;
  const int64_t v = it->second.to_integer();
  return v > 0 ? static_cast<uint64_t>(v) : 0;
}

bool dictionaryBool(const quarn::Dictionary& d, const char* key) {
  const auto it = d.find(key);
  return it != d.end() && it->second.to_bool();
}

bool blank(const std::optional<std::string>& text) {
  if (!text) return true;
  // The characters are taken as unsigned because isspace is undefined for negative values, which
  // the bytes of UTF-8 text would give where char is signed.
  for (unsigned char c : *text)
    if (!std::isspace(c)) return false;
  return true;
}

// The message with the first "%d" (or "%ld", "%@") replaced by the number; the text is never
// used as a format.
std::string withNumber(const std::string& message, int64_t n) {
  // The tokens are tried in this order, not by their place in the text, and one occurrence is
  // replaced: "%d of %ld" with 2 becomes "%d of 2".
  for (const char* token : {"%ld", "%d", "%@"}) {
    const size_t at = message.find(token);
    if (at != std::string::npos) return message.substr(0, at) + std::to_string(n) + message.substr(at + strlen(token));
  }
  // A translation without a token is shown as it is.
  return message;
}

// The apparent position of the playing recording, seconds (0 without a playback control).
double apparentPosition() {
  PlayControl* control = Control::sharedInstance().playController()->playControl();
  return control && control->timeInfo() ? control->timeInfo()->apparentPosition() : 0;
}

}  // namespace

// Turns a position on the whole programme's length into one on the part recorded so far. With a
// 60-minute programme 30 minutes in, 0.25 becomes 3600 * 0.25 / 1800 = 0.5. Whatever is missing
// for the calculation, the position is returned as it came.
double MirskController::scaledSeekPosition(double seekPosition) {
  const MediaContentRef content = Control::sharedInstance().playController()->playingContent();
  // Just a recording in state 1 with a known start date is scaled; for others the position already
  // refers to the full recording.
  if (!content || content->recordingState() != 1 || !content->values().startDate) return seekPosition;
  const auto l = links();
  if (!l->recordingReservationItems) return seekPosition;
  const ReservationItemRef r = recordingReservationItemWithMediaContent(*content, l->recordingReservationItems());
  if (!r) return seekPosition;
  std::optional<quarn::Date> end = r->endTime();
  if (r->type() != 1) {
    // For types other than 1 the guide's end time replaces the reservation's own, even when the
    // guide item has none; the position then passes unchanged below.
    if (const EPGItemRef item = r->epgItem()) end = item->endTime();
  }
  if (!end) return seekPosition;
  const double start = content->values().startDate->seconds;
  const double total = end->seconds - start;
  const double elapsed = nowSeconds(*l) - start;
  // At the very start of the recording, or with an end before the start, the ratio has no
  // meaning (it would give infinity or a negative position): the position passes unchanged.
  if (!(total > 0) || !(elapsed > 0)) return seekPosition;
  // A target beyond what has been recorded goes to its end: 0.6 with half the programme elapsed
  // gives 1.0. When the recording overruns, elapsed / total exceeds 1 and the last line shrinks
  // the position: 75 minutes into a 60-minute slot, 1.0 becomes 0.8.
  if (seekPosition > elapsed / total) return 1.0;
  return total * seekPosition / elapsed;
}

// Scaling happens here, on the caller's thread and at the time of the request, so the elapsed time
// is not shifted by the wait for the main thread. A missing position counts as 0, the start.
void MirskController::trickPlayRequest(int64_t code, std::optional<double> seekPosition, int64_t seekType) {
  double position = seekPosition.value_or(0.0);
  if (code == 5) position = scaledSeekPosition(position);
  onMain([this, code, position, seekType] { trickPlay(code, position, seekType); });
}

// Expects a position that trickPlayRequest has already scaled; calling it directly with code 5
// seeks by the raw value. The position and seek type matter to code 5 alone.
void MirskController::trickPlay(int64_t code, double seekPosition, int64_t seekType) {
  switch (code) {
    case 1: pause(); break;
    case 2: resume(); break;
    case 3: skipForward(); break;
    case 4: skipBack(); break;
    case 5: seek(seekPosition, seekType); break;
    case 7: goToHead(); break;
    case 10: stop(); break;
    default: playbackLog("trick play code " + std::to_string(code) + " does nothing"); break;
  }
}

namespace {

// Gives null for any other kind of display, so the button calls below cannot reach the
// live-television controls. Apart from seek, the operations still send their position push in that
// case.
OsdController* recordedOsd(OsdController* osd) {
  return osd && osd->kind() == OsdController::Kind::kRecordedPlayback ? osd : nullptr;
}

}  // namespace

// Called after the display has handled the button, so that the position read is the resulting one.
// At 12.5 seconds it sends 12500, or 13000 with the extra half second. With no recording playing,
// nothing is pushed.
void MirskController::pushPlayingPosition(bool plusHalfSecond, int64_t playState) {
  const MediaContentRef content = Control::sharedInstance().playController()->playingContent();
  const double ms = apparentPosition() * 1000 + (plusHalfSecond ? 500 : 0);
  notifyRepFilePlayInfoUpdate(content, milliseconds32(ms), playState);
}

// The paused push carries the extra half second; the pushes for playing do not.
void MirskController::pause() {
  if (OsdController* osd = recordedOsd(osdController())) osd->pauseButtonPressed();
  pushPlayingPosition(true, kPaused);
}

void MirskController::resume() {
  if (OsdController* osd = recordedOsd(osdController())) osd->playButtonPressed();
  pushPlayingPosition(false, kPlaying);
}

void MirskController::skipForward() {
  if (OsdController* osd = recordedOsd(osdController())) osd->skipForwardButtonPressed();
  pushPlayingPosition(false, kPlaying);
}

void MirskController::skipBack() {
  if (OsdController* osd = recordedOsd(osdController())) osd->skipBackButtonPressed();
  pushPlayingPosition(false, kPlaying);
}

// Reaches the start through the seek bar: the bar is moved to 0 first, then the drag is ended
// there. The push comes last so that it reads the position after the jump.
void MirskController::goToHead() {
  if (OsdController* osd = recordedOsd(osdController())) {
    osd->seekbarValueChangeWithNormalizedPos(0.0);
    osd->endDraggingSeekbarWithNormalizedPos(0.0);
  }
  pushPlayingPosition(false, kPlaying);
}

// One drag arrives as several requests: type 1 begins it, type 2 moves the bar and type 3 ends it
// with the actual seek. Only type 3 pushes a position, so a client gets no push while dragging.
void MirskController::seek(double position, int64_t seekType) {
  OsdController* osd = recordedOsd(osdController());
  if (!osd) {
    playbackLog("seek without the recorded-playback display");
    return;
  }
  switch (seekType) {
    case 1: osd->startDraggingSeekbarWithNormalizedPos(position); break;
    case 2: osd->seekbarValueChangeWithNormalizedPos(position); break;
    case 3: {
      // The seek itself blocks on the player: it runs on a global queue, and the position is
      // read there after it.
      std::weak_ptr<std::atomic<bool>> alive = alive_;
      // The controller may be gone by the time the queue runs this, so the block holds just a weak
      // reference to the flag and tests it before using any member.
      afterOnGlobal(std::chrono::milliseconds(0), [this, alive, position] {
        const auto a = alive.lock();
        if (!a || !*a) return;
        // The display is looked up again instead of reusing the pointer from above, because it may
        // have been replaced while the block was waiting.
        if (OsdController* o = recordedOsd(osdController())) o->endDraggingSeekbarWithNormalizedPos(position);
        pushPlayingPosition(false, kPlaying);
      });
      break;
    }
    default: playbackLog("seek type " + std::to_string(seekType) + " does nothing"); break;
  }
}

// Stops the recording and then takes one of two ways: the management window when a local tuner is
// paired and its connection state is not 0, otherwise the last live channel. The playing content
// is fetched first, as the pushes at the end still need it.
void MirskController::stop() {
  const MediaContentRef content = Control::sharedInstance().playController()->playingContent();
  // Read before the display stops the playback (which drops its control).
  const double position = apparentPosition();
  if (OsdController* osd = recordedOsd(osdController())) osd->stopButtonPressed();
  const auto l = links();
  // Without the link the state counts as 0, which leads to live television.
  const int64_t tunerState = l->tunerConnectionState ? l->tunerConnectionState() : 0;
  if (Control::sharedInstance().isPairedInLocalTuner() && tunerState != 0) {
    // The stopped state is pushed on this branch alone. The saved position gets the same half
    // second as a pause: 12.5 seconds is sent as 13000, and an unknown position as 500.
    notifyRepFilePlayInfoUpdate(content, milliseconds32(position * 1000 + 500), kStopped);
    if (MainWindowController* main = mainWindow()) main->stopPlaying();
    if (l->showManagementWindow) l->showManagementWindow(4);
  } else {
    selectLastChannelCommand();
  }
  // Sent on both branches, and last, once playback has been stopped or replaced.
  if (content) notifyRepUpdateContent(content->object_id(), 2);
}

// Runs the checks in order: viewing locks, cloud plan, simultaneous recording, download quota. A
// refusal shows its alert and returns before the player is touched; an unknown id is only logged.
// Only a recording that gets through them all reaches the main window.
void MirskController::setMediaContent(const std::string& objectId) {
  const MediaContentRef content = MediaContentList::sharedInstance().mediaContentWithObjectId(objectId);
  if (!content) {
    playbackLog("no recording has the id " + objectId);
    return;
  }
  Control& control = Control::sharedInstance();
  ProductNameManager& product = ProductNameManager::sharedInstance();
  LockBriscaManager& locks = LockBriscaManager::sharedInstance();
  const auto l = links();
  const bool cloudPlayMode = control.getConnectionMode() == kPlaybackCloudPlayMode;
  const bool cloudSupported = product.isCloudRecSupported();
  // The network tuner's viewing lock.
  if (!cloudPlayMode && cloudSupported && locks.lockMode() != 1) {
    showRecordingAlert("TUNER_IS_LOCKED", "");
    return;
  }
  const bool cloud = content->isCloudContent();
  if (cloud) {
    const quarn::Dictionary plan = l->cloudPlanStatus ? l->cloudPlanStatus() : control.baiduStoragePlanStatus();
    // Both flags have to be true. A missing key reads false, so an empty plan status does not
    // block playback.
    if (dictionaryBool(plan, "IsFreePlan") && dictionaryBool(plan, "IsFreePlanExpired")) {
      showRecordingAlert("CloudRecInfoDialogFreePlanlExpiredMessage", "");
      return;
    }
    if (!cloudPlayMode) {
      // The lock belonging to this content is tested before its timer is started; a locked one
      // returns without starting it.
      if (locks.checkLockBriscaForContent(content->res())) {
        showRecordingAlert("TUNER_IS_LOCKED", "");
        return;
      }
      locks.startLockBriscaForContentTimer(content->res());
    }
  }
  const std::optional<std::string> model = product.connectedTunerModelName();
  if (model && *model == kCloudRecordingTunerModel) {
    std::vector<ReservationItemRef> busy;
    // Recordings under way are put before those being prepared, and the front entry alone is
    // examined below, so a prepared one counts only when nothing is recording.
    if (l->recordingReservationItems) busy = l->recordingReservationItems();
    if (l->preparingRecordingReservationItems)
      for (const ReservationItemRef& r : l->preparingRecordingReservationItems()) busy.push_back(r);
    const ReservationItemRef any = busy.empty() ? nullptr : busy.front();
    if (any) {
      // A recording that is not in the cloud is refused while the front reservation records to the
      // cloud.
      if (!cloud && any->useCloudStorage()) {
        showRecordingAlert(localizedString("Alert_CannotStartHDDPlayDuringCloudRecording"), "", true);
        return;
      }
      // A cloud recording still being made can be followed only once it has a title and is marked
      // playable; until then there is too little data.
      if (cloud && content->values().isRecording &&
          (blank(content->values().eventName) || !content->values().canPlayContent)) {
        showRecordingAlert(localizedString("Alert_CannotStartCloudFollowUpPlayBecauseOfNotEnoughData"), "", true);
        return;
      }
    }
  }
  if (cloud) {
    // The month's remaining cloud download time.
    const quarn::Dictionary quota = l->cloudDownloadQuota ? l->cloudDownloadQuota() : control.baiduStorageDownloadQuota();
    const uint64_t total = dictionaryBytes(quota, "TotalSize");
    const uint64_t used = dictionaryBytes(quota, "UsedSize");
    // A total of 0, which a missing entry also gives, skips the quota check instead of refusing
    // playback.
    if (total != 0) {
      // Testing used against total first keeps the unsigned subtraction from wrapping once the
      // quota is overrun. Part of a MiB is dropped, so less than one MiB left counts as nothing
      // left.
      const double remainingMiB = used >= total ? 0 : std::floor(static_cast<double>(total - used) / kBytesPerMiB);
      const double minutes = remainingMiB / cloudPlaybackRate(content->values().recordedQuality);
      const double hours = minutes / 60;
      const double seconds = minutes * 60;
      // The message shows whole hours, cut and not rounded: 90 minutes give 1, and anything under
      // an hour gives 0.
      const std::string message =
          withNumber(localizedString("CloudRecPlayTimeNotRemainMessage"), static_cast<int64_t>(hours));
      if (seconds <= 0) {
        showRecordingAlert(message, localizedString("OK"), true);
        return;
      }
      // This alert is a warning and playback goes on. With 2925 MiB left at 48.75 MiB a minute,
      // 3600 seconds remain, so a recording of 7200 seconds warns. One still being recorded also
      // warns below one hour, as its length so far is not its final one.
      if (seconds <= static_cast<double>(content->res_duration()) || (content->values().isRecording && hours < 1))
        showRecordingAlert(message, localizedString("OK"), true);
    }
  }
  MainWindowController* main = mainWindow();
  if (!main) return;
  const MediaContentRef playing = main->playingMediaContent();
  // Choosing the recording that is already playing neither restarts it nor sends the standby push
  // again.
  if (playing && playing->object_id() == content->object_id()) return;
  // Standby is announced before the hand-over, so it goes out ahead of any push that playback
  // itself causes.
  notifyRepProgramStandby(
      ChannelList::sharedInstance().channelWithServiceId(content->serviceId(), content->originalNetworkId()), content);
  main->playMediaContent(content, false);
}

// The content decides when both are given, and the channel is then not used. "programType" is 2
// for a recording and 1 for a live channel.
void MirskController::notifyRepProgramStandby(const ChannelRef& channel, const MediaContentRef& content) {
  if (!channel && !content) return;
  JsonObject d;
  if (content) {
    d = createDictionaryWithMediaContent(content);
    const auto info = d.find("programInfo");
    // A recording whose dictionary has no filled "programInfo" is not announced at all.
    if (info == d.end() || !info->second.is<JsonObject>() || info->second.get<JsonObject>().empty()) return;
    d["programType"] = Json(int64_t{2});
  } else {
    // The channel's programme on air now, from the guide store's programmes on air.
    const auto l = links();
    EPGItemRef item;
    if (l->currentEpgItems) {
      for (const EPGItemRef& candidate : l->currentEpgItems(0)) {
        // Both ids are compared, because a service id is unique only within its network. The first
        // match wins.
        if (candidate && candidate->originalNetworkId() == channel->originalNetworkId() &&
            candidate->serviceId() == channel->serviceId()) {
          item = candidate;
          break;
        }
      }
    }
    // Without a matching guide item the push still goes out, with the channel's data and the
    // programme keys null.
    d = createDictionaryWithChannel(channel, item, std::nullopt, true, false);
    if (d.empty()) return;
    d["programType"] = Json(int64_t{1});
  }
  push("repProgramStandby", Json(d));
}

void MirskController::notifyRepPlayContentUpdate(const MediaContentRef& content) {
  if (!content) return;
  JsonObject d = createDictionaryWithMediaContent(content);
  if (d.empty()) return;
  push("repPlayContentUpdate", Json(d));
}

// Sends one snapshot of the playback. The caller supplies position and state, since after a stop
// they could no longer be read from the player.
void MirskController::notifyRepFilePlayInfoUpdate(const MediaContentRef& content, uint32_t currentPositionMilliSecond,
                                                  int64_t playState) {
  if (!content) return;
  const auto l = links();
  const double nowMs = nowSeconds(*l) * 1000;
  JsonObject d;
  d["objectId"] = Json(content->object_id());
  // The low 32 bits of the clock's milliseconds, which start again from 0 about every 49.7 days.
  // It serves to compare nearby pushes, not as a date.
  d["systemTime"] = Json(int64_t{milliseconds32(nowMs)});
  d["currentPos"] = Json(int64_t{currentPositionMilliSecond});
  d["duration"] = Json(int64_t{static_cast<uint32_t>(content->res_duration() * 1000)});
  d["state"] = Json(playState);
  // The rate is 1 in paused and stopped pushes too; "state" is what tells them apart.
  d["rate"] = Json(int64_t{1});
  push("repFilePlayInfoUpdate", Json(d));
}

}  // namespace mirsk
