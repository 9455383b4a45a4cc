/*
 * Describes recordings as dictionaries for the disc writer, a separate program, and delivers them
 * by distributed notification or as JSON for the pasteboard. discBurnInfo builds one dictionary
 * from a recording, using discBurnWindow for its times and either the stored or an estimated size.
 * DiscWriterHandOff sends a list at once when the program runs and nothing is waiting; otherwise
 * it keeps the list until the program announces its main window. The waiting list, the observer
 * and the launched processes share one mutex, which is released before anything is posted.
 */
#include "tv-app/shell/disc_writer.h"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/value_json.h"
#include "platform/ipc/notifications.h"
#include "platform/process/supervisor.h"
#include "tv-app/model/genres.h"
#include "tv-app/model/media_content.h"
#include "tv-app/model/reservation_item.h"
#include "tv-app/shell/ui_utility.h"

namespace mirsk {

namespace {

void discWriterLog(const std::string& text) { fprintf(stderr, "disc writer: %s\n", text.c_str()); }

// Qualities 1 to 4 are rates in units of 1048576 bits per second: 1.6 * 1048576 / 8 * 3600 gives
// about 754974720 bytes. Any other quality takes a fixed figure chosen by the wave, 7.5 * 1024^3
// bytes for wave 0 and 10.5 * 1024^3 for the rest. Changing the form of a product may change its
// last bits, and so the estimate.
double discBurnBytesPerHour(int32_t quality, uint64_t wave) {
  // Each figure is the product in double precision, as the disc writer estimates it too.
  switch (quality) {
    case 1: return 8.7 * 1048576 / 8 * 3600;
    case 2: return 4.5 * 1048576 / 8 * 3600;
    case 3: return 2.2 * 1048576 / 8 * 3600;
    case 4: return 1.6 * 1048576 / 8 * 3600;
    default: return wave == 0 ? 8053063680.0 : 11274289152.0;
  }
}

// The install's libexec directory and our runtime directory, with the disc writer's program.
struct DiscWriterSupervisor : quarn::process::Supervisor {
  // Registers the program under its bundle id, so that even a short-lived supervisor can both
  // count and launch it.
  DiscWriterSupervisor() { add_application(kDiscWriterBundleId, kDiscWriterProgram); }
};

// Posts the dictionaries; a list too large for one datagram goes in halves, in order, so no
// recording is dropped for the size of the others.
bool postContents(quarn::ipc::DistributedNotificationCenter& center, const quarn::Array& contents) {
  std::string error;
  if (center.post(kSendToContentsNotification, "", quarn::Value(quarn::Dictionary{{kSendToContentsKey, contents}}),
                  &error) >= 0)
    return true;
  // A list of one cannot be split further, so this ends the recursion, and an empty list stops
  // here too. Five entries would go as two and three.
  if (contents.size() < 2) {
    discWriterLog("the contents could not be sent: " + error);
    return false;
  }
  const auto half = contents.begin() + static_cast<std::ptrdiff_t>(contents.size() / 2);
  // Both halves are posted before the results are combined; calling the second inside the && would
  // skip it whenever the first had failed.
  const bool first = postContents(center, quarn::Array(contents.begin(), half));
  const bool second = postContents(center, quarn::Array(half, contents.end()));
  return first && second;
}

}  // namespace

uint64_t estimatedDiscBurnFileBytes(const MediaContent& content) {
  return estimatedDiscBurnFileBytes(content, content.res_duration());
}

// The fraction of a byte is cut off: one second at 8053063680 bytes per hour is 2236962.13, which
// gives 2236962.
uint64_t estimatedDiscBurnFileBytes(const MediaContent& content, uint64_t seconds) {
  const double perSecond = discBurnBytesPerHour(content.values().recordedQuality, content.broadcastType()) / 3600;
  return static_cast<uint64_t>(static_cast<double>(seconds) * perSecond);
}

// Works out when a recording starts and ends. A finished one needs only its own start and length,
// and without a start it gets neither time. For one in progress, a window with a start always has
// an end too, but an end can come from the reservation without a start, so callers test the start
// first.
DiscBurnWindow discBurnWindow(const MediaContent& content, const std::vector<ReservationItemRef>& recording,
                              std::optional<double> now) {
  const MediaContent::Values& v = content.values();
  DiscBurnWindow w;
  if (v.startDate && v.startDate->seconds > 0) w.start = v.startDate->seconds;
  if (!v.isRecording) {
    if (w.start) w.end = *w.start + static_cast<double>(v.res_duration);
    return w;
  }
  // Still being recorded: the reservation recording it, on its service, knows the rest.
  ReservationItemRef reservation;
  // There is no break, so if several reservations match the service, the last one in the list is
  // used.
  for (const ReservationItemRef& r : recording)
    if (r && r->originalNetworkId() == v.originalNetworkId && r->serviceId() == v.serviceId) reservation = r;
  if (!w.start && reservation && reservation->startTime()) w.start = reservation->startTime()->seconds;
  // The end comes from the first source that has it: the written length, the reservation's end,
  // then the present moment. The last is held at or after the start, so a clock behind the start
  // gives an empty window, not a negative one.
  if (w.start && v.res_duration > 0)
    w.end = *w.start + static_cast<double>(v.res_duration);
  else if (reservation && reservation->endTime())
    w.end = reservation->endTime()->seconds;
  else if (w.start)
    w.end = std::max(*w.start, now.value_or(quarn::Date::now().seconds));
  return w;
}

// A finished recording may go even without a known start. One in progress needs a start, from
// itself or its reservation, since its times and estimated size depend on it.
bool discBurnHandOverAllowed(const MediaContent& content, const std::vector<ReservationItemRef>& recording) {
  if (!content.values().isRecording) return true;
  return discBurnWindow(content, recording).start.has_value();
}

quarn::Dictionary discBurnInfo(const MediaContent& content, DiscBurnFileBytes fileBytes,
                               const std::vector<ReservationItemRef>& recording, std::optional<double> now) {
  const MediaContent::Values& v = content.values();
  const DiscBurnWindow w = discBurnWindow(content, recording, now);
  // Keys whose value is unknown are left out rather than set to an empty value; the times appear
  // both or not at all.
  quarn::Dictionary d;
  if (!v.res.empty()) d["Url"] = v.res;
  d["BroadcastType"] = v.broadcastType;
  d["DirectSelectionNumber"] = v.channelNumber;
  if (v.serviceName) d["ServiceName"] = *v.serviceName;
  if (v.eventName) d["Title"] = *v.eventName;
  if (w.start) {
    d["RecordStartTime"] = quarn::Date{*w.start};
    d["RecordEndTime"] = quarn::Date{w.end.value_or(*w.start)};
  }
  if (fileBytes == DiscBurnFileBytes::EstimatedFromQuality) {
    // A recording in progress, whose length is not written yet, is estimated over its window.
    const bool windowed = v.isRecording && v.res_duration == 0 && w.start && w.end && *w.end > *w.start;
    // The window is known to be positive here, so the conversion to unsigned cannot wrap. A start
    // of 1000 and an end of 2800.5 is estimated as 1800 seconds.
    d["FileBytes"] = windowed ? estimatedDiscBurnFileBytes(content, static_cast<uint64_t>(*w.end - *w.start))
                              : estimatedDiscBurnFileBytes(content);
  } else {
    // A total size of 0 counts as unknown, and recordedSize takes its place.
    d["FileBytes"] = v.recordedTotalSize != 0 ? v.recordedTotalSize : v.recordedSize;
  }
  if (const std::optional<std::string> genre = genreName(static_cast<unsigned>(v.genreMain))) d["GenreMainName"] = *genre;
  if (const std::string detail = detailStringFromMediaContent(content); !detail.empty()) d["EventDetailInfo"] = detail;
  const std::optional<std::string> temp = quarn::UserDefaults::standard().object(kMoveTempVolumePathKey).string_value();
  d["TempVolumePath"] = temp && !temp->empty() ? *temp : std::string("/");
  d["VideoQuality"] = std::string(v.originalMpeg2 ? "DR" : "DR以外");
  d["IsRecording"] = v.isRecording;
  d["detachable"] = v.detachable;
  return d;
}

std::string discBurnPasteboardData(const quarn::Array& contents) { return quarn::to_json(quarn::Value(contents)); }

// One entry that is not a dictionary rejects the whole list, so callers never get part of a paste.
// An empty array is accepted and is not the same as no value.
std::optional<quarn::Array> discBurnContentsFromPasteboard(const std::string& bytes) {
  quarn::Value v;
  if (!quarn::from_json(bytes, &v) || !v.array()) return std::nullopt;
  for (const quarn::Value& item : *v.array())
    if (!item.is_dictionary()) return std::nullopt;
  return *v.array();
}

bool discWriterRunning() { return DiscWriterSupervisor().count(kDiscWriterBundleId) > 0; }

// Held by shared pointer so that the observer and the tasks posted to the loop can keep weak
// references, which do nothing once the hand-off has gone. The loop is only referenced and must
// outlive this state.
struct DiscWriterHandOff::State : std::enable_shared_from_this<State> {
  State(quarn::RunLoop& l, std::function<void()> delivered) : loop(l), didDeliver(std::move(delivered)), center(l) {}

  quarn::RunLoop& loop;
  std::function<void()> didDeliver;
  quarn::ipc::DistributedNotificationCenter center;
  mutable std::mutex mutex;  // guards everything below
  std::optional<quarn::Array> waiting;
  quarn::ipc::DistributedNotificationCenter::ObserverId observer = 0;
  std::vector<pid_t> launched;

  // Collects our children that have exited, which would otherwise stay as zombies. A result of 0
  // means still running and an interrupted call is tried again next time; any other result drops
  // the pid. The caller holds the mutex.
  void reapLocked() {
    std::vector<pid_t> alive;
    for (pid_t pid : launched) {
      int status = 0;
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == 0 || (r < 0 && errno == EINTR)) alive.push_back(pid);
    }
    launched = std::move(alive);
  }

  // On the loop: the shown window takes the waiting dictionaries; the observation ends.
  void didShowMainWindow() {
    std::optional<quarn::Array> contents;
    quarn::ipc::DistributedNotificationCenter::ObserverId id = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Taking the list and the observer id in one locked step means a second announcement finds
      // neither, so nothing is posted or removed twice.
      contents = std::exchange(waiting, std::nullopt);
      id = std::exchange(observer, 0);
    }
    if (contents) postContents(center, *contents);
    // Removed after this delivery returns: the centre is still reading the observer's socket.
    if (id) loop.post([weak = weak_from_this(), id] {
      if (auto self = weak.lock()) self->center.remove_observer(id);
    });
    // Runs with the mutex released, so the callback may call back into the hand-off without
    // deadlock.
    if (didDeliver) didDeliver();
  }
};

DiscWriterHandOff::DiscWriterHandOff(quarn::RunLoop& loop, std::function<void()> didDeliver)
    : state_(std::make_shared<State>(loop, std::move(didDeliver))) {}

DiscWriterHandOff::~DiscWriterHandOff() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->observer) state_->center.remove_observer(state_->observer);
  state_->observer = 0;
}

bool DiscWriterHandOff::isRunning() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->reapLocked();
  }
  return discWriterRunning();
}

// Say A and B arrive while the program is not running: they wait and it is launched. If C arrives
// before its window shows, C joins them without a second launch, and the window then gets A, B and
// C in that order.
DiscWriterHandOff::Result DiscWriterHandOff::handOver(quarn::Array contents) {
  // Asked before the lock is taken, because isRunning locks the same mutex, which is not
  // recursive.
  const bool running = isRunning();
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (running && !state_->waiting) {
    lock.unlock();
    postContents(state_->center, contents);
    return Result::Sent;
  }
  if (!state_->waiting) state_->waiting.emplace();
  for (quarn::Value& c : contents) state_->waiting->push_back(std::move(c));
  // Observed before the launch below, so that a window shown quickly is not missed. One observer
  // serves all the lists that gather meanwhile.
  if (!state_->observer) {
    std::string error;
    std::weak_ptr<State> weak = state_;
    state_->observer = state_->center.add_observer(
        kDidShowMainWindowNotification, "",
        [weak](const quarn::ipc::DistributedNotification&) {
          if (auto self = weak.lock()) self->didShowMainWindow();
        },
        &error);
    if (!state_->observer) discWriterLog("its main window cannot be observed: " + error);
  }
  if (running) return Result::Waiting;
  std::string error;
  const pid_t pid = DiscWriterSupervisor().launch(kDiscWriterProgram, {}, &error);
  // The list and the observer stay in place after a failed launch, so the contents are still
  // delivered if the program is started later and shows its window.
  if (pid < 0) {
    discWriterLog("launch failed: " + error);
    return Result::LaunchFailed;
  }
  state_->launched.push_back(pid);
  return Result::Waiting;
}

// Returns a copy made under the lock, so the caller can read it while the loop delivers the
// original.
std::optional<quarn::Array> DiscWriterHandOff::waitingContents() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->waiting;
}

bool DiscWriterHandOff::observing() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->observer != 0;
}

}  // namespace mirsk
