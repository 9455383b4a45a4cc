// The disc writer, a program of its own to which the viewer hands recordings, and the one
// hand-off both the bridge and the recordings pane use:
//   - the recording dictionary that describes one recording to the disc writer (every value a
//     property-list value, as distributed notifications and the drag's pasteboard carry them);
//   - the running-applications query for its bundle identifier (the program quarn-disc-writer
//     of the install's libexec directory);
//   - DiscWriterHandOff: sends the dictionaries in "tavrel.Kelvane.sendToContentsNotification"
//     when the disc writer runs, or launches it and keeps them until it posts
//     "tavrel.Tolva.didShowMainWindowNotification".
// Bringing the disc writer's windows forward is the disc writer's own reaction to the
// notification; nothing on this side raises another program's windows.
// The bridge's watch of the disc writer's process (every 5 s while it runs, telling the pages
// when it quits) is started by the player too, when it refuses to play because the disc writer
// runs. Main thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace quarn {
class RunLoop;
}

namespace mirsk {

class MediaContent;
class ReservationItem;
using ReservationItemRef = std::shared_ptr<ReservationItem>;

inline constexpr const char* kDiscWriterBundleId = "tavrel.Quarn-Disk-Writer";
inline constexpr const char* kDiscWriterProgram = "quarn-disc-writer";
inline constexpr const char* kSendToContentsNotification = "tavrel.Kelvane.sendToContentsNotification";
inline constexpr const char* kDidShowMainWindowNotification = "tavrel.Tolva.didShowMainWindowNotification";
inline constexpr const char* kSendToContentsKey = "contents";
// The drag's pasteboard type: the array of recording dictionaries as its property list.
inline constexpr const char* kMediaContentItemType = "MediaContentItem";
// The user default naming the volume of the disc writer's temporary files.
inline constexpr const char* kMoveTempVolumePathKey = "MoveTempVolumePath";

// What "FileBytes" holds: the bridge estimates the size from the recorded quality and the
// duration; the recordings pane gives the recording's total size.
enum class DiscBurnFileBytes { EstimatedFromQuality, RecordedTotalSize };

// The estimate: duration seconds × (bytes per hour ÷ 3600), truncated; bytes per hour by the
// recorded quality (8.7, 4.5, 2.2, 1.6 Mibit/s for 1 to 4), otherwise 7.5 GiB terrestrial and
// 10.5 GiB BS or CS.
uint64_t estimatedDiscBurnFileBytes(const MediaContent& content);
// The same over that many seconds.
uint64_t estimatedDiscBurnFileBytes(const MediaContent& content, uint64_t seconds);
// A recording's start and end for the hand-off, seconds since 1970 (none when unknown): a
// finished recording's date and its date plus its length; for one still being recorded its
// date, else the start of the reservation recording it (`recording`: the reservations being
// recorded), and its end: the start plus the length recorded when the tuner has written one,
// else the reserved end, else its end so far, `now` (a direct recording). A date at the epoch is
// no date (the tuner gives one for a recording whose date it has not written yet).
struct DiscBurnWindow {
  std::optional<double> start, end;
};
DiscBurnWindow discBurnWindow(const MediaContent& content, const std::vector<ReservationItemRef>& recording = {},
                              std::optional<double> now = std::nullopt);
// Whether the recording may go to the disc writer now: one still being recorded whose start is
// unknown waits until it ends (the "Errors" table's kDiscBurnInProgressRefusal says so).
bool discBurnHandOverAllowed(const MediaContent& content, const std::vector<ReservationItemRef>& recording = {});
inline constexpr const char* kDiscBurnInProgressRefusal = "DiscBurnInProgressRecording";
// The 14-key recording dictionary ("Url", "ServiceName", "Title", "GenreMainName",
// "EventDetailInfo" left out when absent; "RecordStartTime" and "RecordEndTime" only with a
// start (discBurnWindow)). "FileBytes" of the total size is the bytes recorded when the tuner
// gives no total (a recording in progress has none).
quarn::Dictionary discBurnInfo(const MediaContent& content, DiscBurnFileBytes fileBytes,
                               const std::vector<ReservationItemRef>& recording = {},
                               std::optional<double> now = std::nullopt);

// The pasteboard bytes of an array of recording dictionaries, and back (none when the bytes
// are not such an array).
std::string discBurnPasteboardData(const quarn::Array& contents);
std::optional<quarn::Array> discBurnContentsFromPasteboard(const std::string& bytes);

// A running application has the disc writer's bundle identifier.
bool discWriterRunning();

// Hands recordings to the disc writer. Thread-safe: the bridge hands over from its request
// queue; the disc writer's notification is taken on `loop` (the main loop in the product).
// The object must be destroyed on the loop's thread or while nothing runs the loop.
class DiscWriterHandOff {
 public:
  enum class Result {
    Sent,          // the disc writer ran: the dictionaries went at once
    Waiting,       // it is being launched: they wait for its main window
    LaunchFailed,  // it could not be launched: they wait for the next request's launch
  };

  // didDeliver runs on the loop after the waiting dictionaries went to the shown window.
  explicit DiscWriterHandOff(quarn::RunLoop& loop, std::function<void()> didDeliver = {});
  ~DiscWriterHandOff();
  DiscWriterHandOff(const DiscWriterHandOff&) = delete;
  DiscWriterHandOff& operator=(const DiscWriterHandOff&) = delete;

  // The running-applications query; also collects the disc writers this object launched that
  // have ended.
  bool isRunning();
  // Running and not waiting for a main window: posts the dictionaries. Otherwise appends them
  // to the waiting ones, observes the main-window notification and, when the disc writer does
  // not run, launches it. A disc writer started but not yet showing its window does not
  // observe the contents yet, so a second request then waits with the first.
  Result handOver(quarn::Array contents);

  // The dictionaries waiting for the main window (none when nothing waits).
  std::optional<quarn::Array> waitingContents() const;
  // The main-window notification is observed.
  bool observing() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

void watchDiscBurnAppProcess();

}  // namespace mirsk
