/*
 * Runs a move of recordings to disc. The main thread checks the request, starts the move thread
 * and pumps events until sessionCode_ is no longer 0. The move thread takes one recording at a
 * time: it opens the engine's move, fetches the source into a cache folder, streams the cache to
 * the engine and ends the move, then has the disc closed. The session's code decides what follows:
 * a closing alert, clean-up, or the change-disc prompt and a further session. Flags such as
 * isAborted_ carry requests to the move thread, which reaches the window and the alerts through
 * runOnMain.
 */
#include "disc-writer/app/move/move_progress_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>

#include "disc-writer/app/move/local_contents.h"
#include "disc-writer/app/move/move_errors.h"
#include "disc-writer/app/move/qv_move_core_manager.h"
#include "disc-writer/app/move/recorded_file.h"
#include "disc-writer/app/move/source_transfer.h"
#include "disc-writer/app/ui/alerts.h"
#include "disc-writer/app/ui/disc_plan.h"
#include "disc-writer/app/ui/move_defaults.h"
#include "disc-writer/app/util/app_utilities.h"
#include "disc-writer/app/util/eight_unit_code.h"
#include "disc-writer/base/clock/clock.h"
#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"

namespace tolva {

namespace {

using namespace std::chrono_literals;

constexpr int kMaxRecordings = 99;
// The largest 33-bit value; at 90,000 ticks a second a counter reaches it after about 26.5 hours.
constexpr uint64_t kPcrWrap = 0x1FFFFFFFFull;

// The code as the error tables take it: the engine's generic codes as positive 64-bit values,
// its move codes (0x80043Axx) sign-extended.
int64_t infoCode(QVMC_Err code) {
  // The mask leaves out the low byte, so 0x80043A00 to 0x80043AFF count as move codes and become
  // negative. 0x80004005 does not match and becomes 2147500037. The rows of move_errors.cpp are
  // widened by the same rule, so the two must change together.
  const uint32_t u = static_cast<uint32_t>(code);
  return (u & 0xFFFFFF00u) == 0x80043A00u ? static_cast<int64_t>(code) : static_cast<int64_t>(u);
}

bool isDvdR(int discType) { return discType == QVMC_DISC_DVDR || discType == QVMC_DISC_DVDR_DL; }

// A missing key gives the fallback, so a notification without ERROR reads as success and one
// without PROGRESS as 0 percent.
int64_t numberOf(const quarn::Value& info, const char* key, int64_t fallback = 0) {
  const quarn::Value* v = info.find(key);
  return v ? v->to_integer() : fallback;
}

}  // namespace

// Step counter of the progress window.
StepCount stepCountForEvent(int discType, int discStatus, bool needFormat, bool format, bool isFormattable,
                            uint32_t event) {
  struct Row {
    // max is the number of steps shown; each pair in steps is an event number and the step it
    // stands for.
    uint32_t max;
    std::vector<std::pair<uint32_t, uint32_t>> steps;
  };
  Row row{0, {}};
  switch (discType) {
    case QVMC_DISC_DVDR:
    case QVMC_DISC_DVDR_DL: row = {3, {{15, 1}, {201, 2}, {203, 3}}}; break;
    case QVMC_DISC_DVDRW:
      // The order of the tests matters: a disc that needs formatting and has status 0 takes the
      // four-step row even when the format box is on. With needFormat set, event 201 is step 2 of
      // 4 at status 0 but step 3 of 5 at another status.
      if (needFormat && discStatus == 0) {
        row = {4, {{200, 1}, {201, 2}, {15, 3}, {203, 4}}};
      } else if (needFormat || format) {
        row = {5, {{202, 1}, {200, 2}, {201, 3}, {15, 4}, {203, 5}}};
      } else {
        row = {3, {{204, 1}, {15, 2}, {203, 3}}};
      }
      break;
    case QVMC_DISC_DVDRAM:
    case QVMC_DISC_BDRE: row = format ? Row{2, {{201, 1}, {15, 2}}} : Row{1, {{15, 1}}}; break;
    case QVMC_DISC_BDR: row = isFormattable ? Row{3, {{200, 1}, {201, 2}, {15, 3}}} : Row{1, {{15, 1}}}; break;
    default: break;
  }
  // An event without a pair leaves the current step at 0, and an unknown disc type gives 0 of 0.
  StepCount c{0, row.max};
  for (const auto& [e, step] : row.steps)
    if (e == event) c.current = step;
  return c;
}

// Works out what a full progress bar stands for on the disc now in the drive: bytes for the BD
// formats, seconds of recording for the others. The title count starts from the playlists already
// on the disc, so waiting recordings beyond the title limit are left for a later disc.
ProgressTotals progressTotals(const ProgressTotalsInput& in) {
  ProgressTotals t;
  int count = in.discPlaylists;
  if (isBdFormat(in.settings.moveFormatType)) {
    uint64_t sum = 0;
    if (in.moving) {
      ++count;
      const uint64_t bytes = in.moving->etsFileBytes();
      // What is left of a recording that was interrupted by a disc change: 10 GB with 4 GB written
      // counts as 6 GB. The comparison keeps the unsigned subtraction from wrapping when more has
      // been counted than the file holds.
      sum = bytes > in.writtenBytesForOneFile ? bytes - in.writtenBytesForOneFile : 0;
    }
    for (const TSRecordedFile* f : in.waiting) {
      if (count >= kBdTitleLimit) break;
      sum += f->etsFileBytes();
      ++count;
    }
    // The disc may be smaller than the work: 60 GB waiting and 25 GB empty give a total of 25 GB,
    // so the bar can fill on this disc.
    t.emptyBytes = std::min(sum, in.emptyDiscBytes);
  } else {
    // With formatting chosen the whole disc counts, otherwise just its free part.
    const uint64_t discBytes = in.settings.format ? in.fullDiscBytes : in.freeDiscBytes;
    double sum = 0;
    if (in.moving) {
      ++count;
      // The progress is a percentage, so a recording of 3600 s that stands at 40 adds 2160 s.
      sum = static_cast<double>(100 - in.prevProgressForOneFile) * in.moving->duration() / 100.0;
    }
    for (const TSRecordedFile* f : in.waiting) {
      if (count >= kDvdVrTitleLimit) break;
      sum += f->duration();
      ++count;
    }
    const double bytesPerSecond = (static_cast<double>(in.settings.videoBitRateBPS) + kDvdAudioBitRate) * 0.125;
    // If video and audio together take 8,000,000 bits a second, that is 1,000,000 bytes a second;
    // 4,500,000,000 bytes then give 4500 s, and 5400 s after the factor.
    const double discTime = static_cast<double>(discBytes) / bytesPerSecond * 1.2;
    t.emptyTimeInterval = std::min(sum, discTime);
  }
  return t;
}

// Stops at 99 because finishDisc posts the 100 itself once the recordings for this disc are
// through. Results are rounded down, so 2 of 3 bytes give 66, and a total of 0 gives 0 instead of
// a division by zero.
int64_t bdPercent(uint64_t written, uint64_t total) {
  return total == 0 ? 0 : static_cast<int64_t>(std::min<uint64_t>(99, written * 100 / total));
}

int64_t dvdPercent(double written, double total) {
  return total > 0 ? std::min<int64_t>(99, static_cast<int64_t>(written / total * 100)) : 0;
}

// The length in 90 kHz ticks: one hour is 324,000,000. A missing date, or an end that is not after
// the start, gives 0, which FetchProgress takes as an unknown length.
uint64_t totalPcrLength(const TSRecordedFile& file) {
  const auto start = file.recordStartTime(), end = file.recordEndTime();
  const double seconds = start && end ? end->seconds - start->seconds : 0;
  return seconds > 0 ? static_cast<uint64_t>(seconds * 90'000) : 0;
}

std::optional<float> FetchProgress::update(uint64_t pcr) {
  // 0 marks that no clock value has been taken yet. The first value becomes the base that later
  // ones are measured from, so it yields no fraction.
  if (first_ == 0) {
    first_ = pcr;
    return std::nullopt;
  }
  // Handles the counter starting again from zero: with a first value of 8,589,900,000 and a
  // current one of 55,409, the elapsed time is 90,000 ticks, or one second.
  const uint64_t elapsed = pcr >= first_ ? pcr - first_ : pcr + kPcrWrap - first_;
  // Lets a report through when the clock has moved on by more than one second since the last one,
  // so the progress is not recalculated for every packet of data.
  if (pcr - last_ < 90'001) return std::nullopt;  // unsigned: a PCR below the last one wraps high
  last_ = pcr;
  // Without the recording's length (no dates) there is no fraction to report.
  if (total_ == 0) return std::nullopt;
  // Data that runs on past the recorded end time stays at 1.
  return std::min(1.0f, static_cast<float>(elapsed) / static_cast<float>(total_));
}

MoveProgressController::MoveProgressController(Environment env) : env_(std::move(env)) {
  initMoveInfo();
  setNotifications();
  initSourceFetch();
}

MoveProgressController::~MoveProgressController() {
  // The observers go first, so no notification reaches an object that is being taken apart. The
  // thread is joined next because it uses the members, and because destroying a joinable
  // std::thread ends the process. The transfer comes last: its callback holds this object, so it
  // is closed before it is destroyed.
  for (auto id : observers_) center().remove_observer(id);
  if (moveThread_.joinable()) moveThread_.join();
  {
    std::lock_guard<std::mutex> lock(commandMutex_);
    if (sourceFetcher_) sourceFetcher_->close();
  }
  sourceFetcher_.reset();
}

// The environment may leave its services null; this accessor and the three below then fall back to
// the shared ones.
QvMoveCoreManager& MoveProgressController::bridge() {
  return env_.bridge ? *env_.bridge : QvMoveCoreManager::sharedInstance();
}
quarn::NotificationCenter& MoveProgressController::center() {
  return env_.center ? *env_.center : quarn::NotificationCenter::default_center();
}
quarn::UserDefaults& MoveProgressController::defaults() {
  if (env_.defaults) return *env_.defaults;
  return quarn::UserDefaults::standard();
}
VolumeQueries& MoveProgressController::volumes() { return env_.volumes ? *env_.volumes : VolumeQueries::host(); }

void MoveProgressController::log(quarn::Dictionary event) {
  if (!env_.eventLog) return;
  // The log is the main thread's: the move thread's entries go there in order.
  runOnMain([this, event = std::move(event)] { env_.eventLog(event); }, false);
}

// Runs fn on the main thread. A caller already there gets a direct call, since waiting for its own
// loop would block for good. With wait set, another thread stays blocked until the main loop has
// run fn, so the main thread must keep pumping meanwhile, as runSession does.
void MoveProgressController::runOnMain(std::function<void()> fn, bool wait) {
  quarn::RunLoop& main = quarn::RunLoop::main();
  if (main.is_current()) {
    fn();
    return;
  }
  if (!wait) {
    main.post(std::move(fn));
    return;
  }
  // The promise is shared between the caller and the posted function: the caller may return as
  // soon as the value is set, while set_value is still finishing on the main thread.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  main.post([fn = std::move(fn), done] {
    fn();
    done->set_value();
  });
  finished.wait();
}

void MoveProgressController::changed() {
  if (env_.view) env_.view->progressWindowChanged(window_);
}

// ---- Starting a move (main thread) ----

void MoveProgressController::refuse(const char* informationKey) {
  // The alert runs before the state is cleared; afterwards neither settings nor recordings of the
  // refused move remain.
  ErrorAlert(std::string(kErrMoveNotStart), std::string(informationKey));
  initMoveInfo();
  filesBeforeMoving_.clear();
}

bool MoveProgressController::setMoveInfo(const quarn::Dictionary& info) {
  initMoveInfo();
  const quarn::Value d(info);
  // The required keys are checked before one is read, so the unchecked find() calls below cannot
  // yield null, and a missing key leaves the initial settings rather than half of the new ones.
  for (const char* key : {"MOVE_FORMAT_TYPE", "DISC_TITLE", "VIDEO_BIT_RATE", "VIDEO_QUALITY", "FORMAT", "DRIVE_NAME"}) {
    if (!d.find(key)) {
      initMoveInfo();
      return false;
    }
  }
  settings_.moveFormatType = static_cast<int>(d.find("MOVE_FORMAT_TYPE")->to_integer());
  settings_.discTitle = d.find("DISC_TITLE")->to_text();
  settings_.videoBitRateBPS = static_cast<uint32_t>(d.find("VIDEO_BIT_RATE")->to_integer());
  settings_.videoQuality = static_cast<int>(d.find("VIDEO_QUALITY")->to_integer());
  settings_.format = d.find("FORMAT")->to_bool();
  settings_.driveName = d.find("DRIVE_NAME")->to_text();
  return true;
}

// Tests the request and stops at the first failure. Each failing test goes through refuse, which
// also clears the settings and the list, so after false the caller just returns.
bool MoveProgressController::canMove() {
  if (filesBeforeMoving_.empty()) {
    refuse("ERR_MOVE_NOT_START_NO_FILE_INFO");
    return false;
  }
  // 99 recordings pass and 100 are refused.
  if (filesBeforeMoving_.size() > kMaxRecordings) {
    refuse("ERR_MOVE_NOT_START_TOO_MANY_FILE_INFO");
    return false;
  }
  if (!env_.window || !env_.window->isValidDisc()) {
    refuse("ERR_MOVE_NOT_START_INVALID_DISC_INFO");
    return false;
  }
  const std::string title = settings_.discTitle.value_or("");
  if (isBdFormat(settings_.moveFormatType)) {
    // The limit applies to the encoded title, not to the text as typed. A title that yields no
    // code is not refused here.
    const auto code = eightUnitCode(title, 263);
    if (code && code->size() > 255) {
      refuse("ERR_MOVE_NOT_START_TOO_LONG_DISC_TITLE_BD_INFO");
      return false;
    }
  } else if (settings_.moveFormatType == QVMC_FORMAT_DVDVR && title.size() > 64) {
    // size() counts bytes, so a title with multibyte characters reaches the limit of 64 before it
    // has 64 characters.
    refuse("ERR_MOVE_NOT_START_TOO_LONG_DISC_TITLE_DVD_INFO");
    return false;
  }
  for (const RecordingRef& f : filesBeforeMoving_) {
    if (!f || !f->canMove()) {
      refuse("ERR_MOVE_NOT_START_INVALID_FILE_INFO");
      return false;
    }
  }
  // With this quality the recordings have to fit on the one disc together, so their sizes at the
  // chosen bit rates are added up and compared. With other settings a set that is too large
  // continues on a further disc.
  if (settings_.moveFormatType == QVMC_FORMAT_DVDVR && settings_.videoQuality == kQualityJustFit) {
    uint64_t sum = 0;
    for (const RecordingRef& f : filesBeforeMoving_)
      sum += env_.window->bytesWithFile(*f, kDvdAudioBitRate, settings_.videoBitRateBPS);
    if (sum > env_.window->emptyDiscBytes()) {
      refuse("ERR_MOVE_NOT_START_JUST_QUALITY_INFO");
      return false;
    }
  }
  return true;
}

// Prepares the folder, checks its volume for space and then names it to the engine, in that order,
// so the engine does not receive a folder that was turned down. Failures are reported here, but
// clearing the request is left to the caller.
bool MoveProgressController::checkMoveTempPath() {
  const auto volume = defaults().string(kMoveTempVolumePathKey);
  const PreparedTempFolder prepared = prepareMoveTempFolder(volume, volumes());
  if (!prepared.folder) {
    ErrorAlert(std::string(kErrMoveNotStart), prepared.refusalKey);
    return false;
  }
  if (!checkTempHardDiskFreeSpace(*prepared.folder)) return false;
  if (bridge().setDVDRTempPath(*prepared.folder) != 0) {
    ErrorAlert(std::string(kErrMoveNotStart), std::string("ERR_MOVE_NOT_START_DVDR_TEMP_FOLDER_SET_FAILED_INFO"));
    return false;
  }
  return true;
}

bool MoveProgressController::checkTempHardDiskFreeSpace(const std::string& folder) {
  std::vector<uint64_t> sizes;
  for (const RecordingRef& f : filesBeforeMoving_) {
    if (!f) continue;
    // The BD formats are measured by the size of the recorded file, the others by the size
    // expected at the chosen bit rates.
    sizes.push_back(isBdFormat(settings_.moveFormatType) || !env_.window
                        ? f->etsFileBytes()
                        : env_.window->bytesWithFile(*f, kDvdAudioBitRate, settings_.videoBitRateBPS));
  }
  const bool dvdr = env_.window && isDvdR(env_.window->discType());
  const TempSpaceVerdict v = tempSpaceVerdict(sizes, dvdr, env_.window ? env_.window->emptyDiscBytes() : 0,
                                              volumes().freeMegabytesAt(folder));
  if (v.enough) return true;
  const std::string format = localizedString("ERR_MOVE_NOT_START_DVDR_TEMP_FOLDER_NOT_ENOUGH_INFO", kErrorsStringTable);
  // The text is the table's own: one floating-point conversion, nothing else read from it.
  std::string information;
  // Puts the number in place of the conversion by hand: "Free %.1f GB more" with 2.34 missing
  // becomes "Free 2.3 GB more". If the text has no complete conversion, end is npos and the number
  // is added after a space.
  const size_t at = format.find("%");
  const size_t end = at == std::string::npos ? at : format.find_first_of("fgeFGE", at);
  char number[64];
  std::snprintf(number, sizeof number, "%.1f", v.missingGB);
  information = end == std::string::npos ? format + " " + number : format.substr(0, at) + number + format.substr(end + 1);
  AlertDialog(localizedString(kErrMoveNotStart, kErrorsStringTable), information, localizedString("OK"), std::nullopt);
  return false;
}

// Needs discType_ to be set already, because a DVD-R is not treated as needing a format whatever
// the medium reports. If the query fails, the earlier values stay.
void MoveProgressController::readMediaInformation() {
  QVMC_MEDIA_INFO media{};
  if (bridge().getMediaInformation(&media) == 0) {
    needFormat_ = !isDvdR(discType_) && media.needsFormat != 0;
    isFormattable_ = media.canFormat != 0;
  }
}

void MoveProgressController::clearProgressWindow() {
  readMediaInformation();
  window_.cancelEnabled = false;
  window_.operationKey.clear();
  window_.operationText.clear();
  window_.counterText.clear();
  window_.percentText.clear();
  window_.progress = 0;
  changed();
}

// For a new move only. A resumption calls clearProgressWindow directly, which leaves the number of
// finished discs as it is.
void MoveProgressController::preMoveProcess() {
  cancelsOnProgressDialog_ = false;
  moveCancelDialogResult_ = 0;
  movedDiscCount_ = 0;
  clearProgressWindow();
}

void MoveProgressController::startMoveWithMoveContents(const std::vector<RecordingRef>& contents,
                                                       const quarn::Dictionary& info) {
  // A start during a running move is ignored without an alert.
  if (isMoving_) return;
  if (contents.empty()) {
    refuse("ERR_MOVE_NOT_START_NO_FILE_INFO");
    return;
  }
  filesBeforeMoving_ = contents;
  filesAfterMoving_.clear();
  if (!setMoveInfo(info)) {
    refuse("ERR_MOVE_NOT_START_SETTING_NOT_ENOUGH_INFO");
    return;
  }
  if (!canMove()) return;
  if (!checkMoveTempPath()) {
    initMoveInfo();
    filesBeforeMoving_.clear();
    return;
  }
  // canMove has refused a missing window, so it can be used here without a test.
  discType_ = env_.window->discType();
  discStatus_ = env_.window->discStatus();
  if (settings_.format) {
    const int answer = AlertDialogWithDefaultCancelButton(localizedString("MSG_MOVE_START"),
                                                          localizedString("MSG_MOVE_START_FORMAT_INFO"),
                                                          localizedString("YES"), localizedString("NO"));
    // 1 is the YES button; another answer drops the request before a notification is sent or the
    // disc is touched.
    if (answer != 1) {
      initMoveInfo();
      filesBeforeMoving_.clear();
      return;
    }
  }
  // A new move: a disconnection reported for an earlier one is over.
  isAborted_ = false;
  deviceDisconnectedInfo_.reset();
  movingFile_.reset();
  isMoving_ = true;
  center().post(kStartMoveNotification);
  log({{"event", "move_started"}});
  tolva::sleep_for(100ms);
  preMoveProcess();
  // Has to follow the settings, the disc type and the list of recordings, since the totals are
  // calculated from them. The move thread must not have started, as it takes recordings off that
  // list.
  initProgressTimeInterval();
  // runSession blocks until the session is over, so this method returns after the move has ended,
  // further discs included.
  afterSession(runSession(false));
}

// Plays the part of a modal window on the main thread: it starts the move thread and keeps
// delivering events until a session code arrives. Progress, alerts and the result of closing the
// disc all come in through this pump.
int MoveProgressController::runSession(bool resume) {
  // 0 means still running, so a result stored in sessionCode_ must differ from 0 or the loop below
  // does not end.
  sessionCode_ = 0;
  sessionRunning_ = true;
  window_.visible = true;
  changed();
  if (moveThread_.joinable()) moveThread_.join();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  moveThread_ = std::thread([this, resume, finished] {
    if (resume)
      resumeMoveThread();
    else
      moveThread();
    finished->store(true);
  });
  auto pump = [this] {
    if (env_.view)
      env_.view->pumpSession();
    else
      quarn::RunLoop::main().run_once(0);
  };
  int code = 0;
  while ((code = sessionCode_.load()) == 0) {
    pump();
    tolva::sleep_for(100ms);
  }
  // Cleared before the remaining events are pumped, so a close result or a drive removal that
  // arrives now no longer alters the outcome.
  sessionRunning_ = false;
  // The thread may still wait for the main thread on its way out.
  while (!finished->load()) {
    pump();
    tolva::sleep_for(1ms);
  }
  // The finished flag is set by now, so this join does not wait on a thread that is itself waiting
  // for the main thread.
  moveThread_.join();
  window_.visible = false;
  changed();
  return code;
}

// Decides what follows a session. A disconnection outranks the code, whatever it is. The
// change-disc code keeps the state for the next disc, while the other codes clean up first;
// success alone gets a closing alert here, since failures are reported where they occur.
void MoveProgressController::afterSession(int code) {
  log({{"event", "move_result"}, {"result", isAborted_ ? kMoveAborted : code == kModalSessionAborted ? moveResult_.load() : code}});
  if (isAborted_) {
    postMoveProcess();
    disconnectedAlertAndTerminate();
    return;
  }
  if (code == kMoveChangeDisc) {
    changeDiscFlow();
    return;
  }
  postMoveProcess();
  if (code == kMoveDone)
    AlertDialog(localizedString("MSG_MOVE_END"), localizedString("MSG_MOVE_END_INFO"), localizedString("OK"),
                std::nullopt);
}

void MoveProgressController::disconnectedAlertAndTerminate() {
  const quarn::Value info(deviceDisconnectedInfo_.value_or(quarn::Dictionary{}));
  // The dictionary holds localisation keys, not finished texts; a missing entry gives an empty
  // string.
  auto text = [&](const char* key) -> std::string {
    const quarn::Value* v = info.find(key);
    return v && v->string() ? localizedString(*v->string(), kErrorsStringTable) : std::string();
  };
  runAlertMainWithAbortTimer(text("Message"), text("Info"), localizedString("OK"), std::nullopt, std::nullopt, 10);
  if (env_.terminate) env_.terminate();
}

void MoveProgressController::changeDiscFlow() {
  // This list stands for the recordings on the current disc. Emptied, it tells continueMoveThread
  // that the next disc is still unwritten, so the format flag can be set again.
  filesAfterMoving_.clear();
  bridge().ejectDisc();
  log({{"event", "change_disc"}, {"finished", movedDiscCount_}});
  // Without a prompt the move counts as cancelled. When the user resumes, the prompt calls
  // resumeMoveWithInfo, whose session and clean-up run before this call returns.
  const int result = env_.changeDisc ? env_.changeDisc->changeDisc(settings_.driveName, movedDiscCount_) : kMoveCancelled;
  if (result == kMoveCancelled || result == kMoveFailed) {
    postMoveProcess();
  } else if (result == kMoveAborted) {
    postMoveProcess();
    disconnectedAlertAndTerminate();
  }
  // Otherwise the change-disc window has resumed the move.
}

// Returns the controller to its idle state after a move, whatever the outcome, and ejects the
// disc.
void MoveProgressController::postMoveProcess() {
  initMoveInfo();
  filesBeforeMoving_.clear();
  filesAfterMoving_.clear();
  movingFile_.reset();
  // A reader is still held if the move stopped on a full disc and its recording was not carried
  // on; its cached files are deleted with it.
  if (localContentsParser_) {
    localContentsParser_->deleteFiles();
    localContentsParser_.reset();
  }
  isMoving_ = false;
  cancelsOnProgressDialog_ = false;
  movedDiscCount_ = 0;
  moveCancelDialogResult_ = 0;
  discType_ = discStatus_ = 0;
  needFormat_ = isFormattable_ = false;
  if (env_.view) env_.view->beep();
  bridge().ejectDisc();
}

void MoveProgressController::cancel() {
  // Records the wish and nothing more: the move thread finds it at its next isCancel and asks the
  // user there. The button goes off so that the request is not made twice meanwhile.
  cancelsOnProgressDialog_ = true;
  window_.cancelEnabled = false;
  changed();
}

void MoveProgressController::deviceDisconnectedMain(const std::optional<quarn::Dictionary>& info) {
  // The information is stored before the flag is raised. The flag does not end the session by
  // itself; the move thread looks at it between its steps.
  if (info) deviceDisconnectedInfo_ = *info;
  isAborted_ = true;
}

void MoveProgressController::resumeMoveWithInfo(const quarn::Dictionary& info) {
  const quarn::Value d(info);
  const quarn::Value* format = d.find("FORMAT");
  // A missing entry means no formatting.
  settings_.format = format && format->to_bool();
  discType_ = env_.window ? env_.window->discType() : 0;
  discStatus_ = env_.window ? env_.window->discStatus() : 0;
  clearProgressWindow();
  initProgressTimeInterval();
  // A kept reader means the last disc filled up in the middle of a recording, which
  // resumeMoveThread continues. Without one the engine had refused to start the recording on the
  // full disc; movingFile_ still holds it, and moveThread starts it from the beginning.
  afterSession(runSession(localContentsParser_ != nullptr));
}

// ---- The move thread ----

void MoveProgressController::abortSession() { sessionCode_ = kModalSessionAborted; }

void MoveProgressController::alertOnMainThread(const char* message, const std::string& information) {
  const std::string m = message, i = information;
  // Waits until the alert has been answered, so the move does not go on behind it.
  runOnMain([m, i] { ErrorAlert(m, i); }, true);
}

void MoveProgressController::setCancelEnabledOnMain(bool enabled) {
  runOnMain(
      [this, enabled] {
        window_.cancelEnabled = enabled;
        changed();
      },
      true);
}

// Asks the user to confirm a requested cancel and holds the move thread until there is an answer.
// NO clears the request and turns the button on again. After YES the request stays set, so a
// second call would ask once more; a caller has to leave its loop on the first true.
bool MoveProgressController::isCancel() {
  if (!cancelsOnProgressDialog_) return false;
  int answer = 0;
  runOnMain(
      [&answer] {
        answer = AlertDialogWithDefaultCancelButton(localizedString("MSG_MOVE_CANCEL"),
                                                    localizedString("MSG_MOVE_CANCEL_INFO"), localizedString("YES"),
                                                    localizedString("NO"));
      },
      true);
  moveCancelDialogResult_ = answer;
  if (answer == 1) return true;
  cancelsOnProgressDialog_ = false;
  setCancelEnabledOnMain(true);
  return false;
}

void MoveProgressController::moveThread() {
  moveResult_ = kMoveDone;
  if (isAborted_) {
    abortWith(kMoveAborted);
    return;
  }
  // true means the disc is still to be finished; false means that abortWith has already ended the
  // session.
  if (continueMoveThread()) finishDisc();
}

bool MoveProgressController::continueMoveThread() {
  for (;;) {
    if (isCancel()) {
      // Nothing written to this disc yet: the session ends without closing it.
      moveResult_ = kMoveCancelled;
      if (filesAfterMoving_.empty()) return abortWith(kMoveCancelled);
      // Recordings finished earlier are on this disc, so it goes on to finishDisc.
      return true;
    }
    // After a disc change movingFile_ may still hold the recording that found no room; it is then
    // tried again before the next one is taken from the list.
    if (!movingFile_) {
      if (filesBeforeMoving_.empty()) {
        moveResult_ = kMoveDone;
        return true;
      }
      movingFile_ = filesBeforeMoving_.front();
      filesBeforeMoving_.erase(filesBeforeMoving_.begin());
    }
    prevProgressForOneFile_ = 0;
    writtenBytesForOneFile_ = 0;
    prevHalfFetchedBytesForOneFile_ = 0;
    // Set for the first recording on a disc and not for later ones, where formatting would erase
    // those before it. A DVD-R gets it even when the format box is off.
    const bool formatFlag = filesAfterMoving_.empty() && (isDvdR(discType_) || settings_.format);
    const QVMC_STREAM_CONFIG config = streamConfig(*movingFile_, settings_);
    const QVMC_Err started = bridge().startMove(formatFlag ? 1 : 0, &config, settings_.moveFormatType);
    // These codes mean that the disc can take no further title, not that the move failed.
    // movingFile_ keeps the recording for the next disc, and endMove is not called because no move
    // was opened.
    if (started == QVMC_E_TOO_MANY_PLAYLISTS || started == QVMC_E_TOO_MANY_PLAYITEMS ||
        started == QVMC_E_TOO_MANY_CHAPTERS) {
      moveResult_ = kMoveChangeDisc;
      return true;
    }
    if (started != 0) {
      alertOnMainThread(kErrMoveFailed, startMoveErrorInfoString(infoCode(started)).value_or(""));
      return abortWith(kMoveFailed);
    }
    if (isAborted_) return abortWith(kMoveAborted);
    int result = kMoveDone;
    if (isCancel()) {
      result = kMoveCancelled;
    } else {
      result = startSourceFetch(*movingFile_);
      if (result == kMoveAborted) return abortWith(kMoveAborted);
    }
    if (result != kMoveDone) {
      moveResult_ = result;
      // The engine's move was opened above, so it has to be ended even though nothing was
      // streamed.
      closingCall(bridge().endMove(1));
      return true;
    }
    setCancelEnabledOnMain(true);
    const int streamed = startMoveStream();
    if (streamed == kMoveDone) {
      moveResult_ = kMoveDone;
      // The recording joins filesAfterMoving_ only once the engine has ended it without an error.
      // On a failure closingCall has set moveResult_ to kMoveFailed, which finishDisc then reads.
      if (!closingCall(bridge().endMove(1))) return true;
      filesAfterMoving_.push_back(movingFile_);
      movingFile_.reset();
      if (isAborted_) return abortWith(kMoveAborted);
      continue;
    }
    return afterStream(streamed);
  }
}

// A failure here replaces the result set before the call. A failed pauseMove therefore turns
// kMoveChangeDisc into kMoveFailed, and the user is not asked for another disc. Callers must set
// moveResult_ before they call, not after.
bool MoveProgressController::closingCall(QVMC_Err code) {
  if (code == 0) return true;
  moveResult_ = kMoveFailed;
  alertOnMainThread(kErrMoveFailed, "ERR_MOVE_FAILED_CLOSE_INFO");
  return false;
}

bool MoveProgressController::abortWith(int result) {
  // The result is stored before the session code, because the main thread reads moveResult_ as
  // soon as it sees that code. The return value is false so that callers can leave with one
  // statement.
  moveResult_ = result;
  abortSession();
  return false;
}

// Ends or pauses the engine's move according to how the streaming ended. As in continueMoveThread,
// true sends the caller to finishDisc and false means the session is over.
bool MoveProgressController::afterStream(int streamed) {
  switch (streamed) {
    case kMoveCancelled:
      moveResult_ = kMoveCancelled;
      closingCall(bridge().endMove(1));
      return true;
    case kMoveChangeDisc:
      moveResult_ = kMoveChangeDisc;
      // Paused rather than ended, because resumeMove carries the same recording on to the next
      // disc.
      closingCall(bridge().pauseMove(1));
      return true;
    case kMoveAborted: return abortWith(kMoveAborted);
    default:
      moveResult_ = kMoveFailed;
      bridge().endMove(1);  // its code is not checked: the failure was reported
      return true;
  }
}

void MoveProgressController::finishDisc() {
  const int result = moveResult_;
  if (result == kMoveDone || result == kMoveChangeDisc) postProgress(100);
  // A cancelled or failed move on a DVD-R stays unwritten; a failed close ends the session.
  if (!isDvdR(discType_) || (result != kMoveCancelled && result != kMoveFailed)) {
    // Success here does not end the session. That happens in closeDiscResult when the engine's
    // notification arrives, so the thread returns without a session code and runSession keeps
    // pumping.
    if (closingCall(bridge().closeDisc())) return;  // the close-disc result ends the session
  }
  abortSession();
}

void MoveProgressController::resumeMoveThread() {
  const bool formatFlag = isDvdR(discType_) || settings_.format;
  const QVMC_Err resumed = bridge().resumeMove(formatFlag ? 1 : 0);
  // The reader and its cache are left alone here; postMoveProcess deletes them after the session.
  if (resumed != 0) {
    alertOnMainThread(kErrMoveFailed, resumeMoveErrorInfoString(infoCode(resumed)));
    abortWith(kMoveFailed);
    return;
  }
  const int streamed = resumeMoveStream();
  if (streamed == kMoveDone) {
    moveResult_ = kMoveDone;
    // If the move cannot be ended, control falls through to finishDisc with kMoveFailed as the
    // result.
    if (closingCall(bridge().endMove(1))) {
      filesAfterMoving_.push_back(movingFile_);
      movingFile_.reset();
      // moveThread finishes the disc itself, hence the return: going on to finishDisc below would
      // close the disc twice.
      moveThread();  // the remaining recordings, on this thread
      return;
    }
  } else if (!afterStream(streamed)) {
    return;
  }
  finishDisc();
}

int MoveProgressController::startMoveStream() {
  localContentsParser_.reset();
  // Reset here but not in resumeMoveStream, so that the count covers the whole recording across a
  // disc change and the test for an empty cache still holds.
  bytesReadFromCache_ = 0;
  pendingAlert_.reset();
  localContentsParser_ = std::make_unique<LocalContentsParser>(fetchedContentPath_.c_str(), fetchedContentPath_.size());
  if (localContentsParser_->openStream(0) != 0) {
    pendingAlert_ = "ERR_MOVE_FAILED_INVALID_FILE_INFO";
    localContentsParser_->deleteFiles();
    localContentsParser_.reset();
    alertOnMainThread(kErrMoveFailed, *pendingAlert_);
    pendingAlert_.reset();
    return kMoveFailed;
  }
  return streamLoop();
}

int MoveProgressController::resumeMoveStream() {
  pendingAlert_.reset();
  if (!localContentsParser_) {
    alertOnMainThread(kErrMoveFailed, "ERR_MOVE_FAILED_INVALID_FILE_INFO");
    return kMoveFailed;
  }
  return streamLoop();
}

// Reads the cache in chunks and hands them to the engine until the data ends, the disc is full,
// the user cancels or something fails. A disconnection or a cancel takes effect between two
// chunks.
int MoveProgressController::streamLoop() {
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(kMoveChunkBytes);
  } catch (const std::bad_alloc&) {
    return kMoveFailed;
  }
  int result = kMoveFailed;
  for (;;) {
    if (isAborted_) {
      result = kMoveAborted;
      break;
    }
    if (isCancel()) {
      result = kMoveCancelled;
      break;
    }
    size_t filled = 0;
    bool end = false;
    while (filled < kMoveChunkBytes) {
      size_t got = 0;
      // A read error and an empty read both count as the end of the data. What was read before it
      // is still sent to the engine below, before the end is dealt with.
      if (localContentsParser_->getRawStream(buffer.data() + filled, kCacheBlockSize, &got) != 0 || got == 0) {
        end = true;
        break;
      }
      filled += got;
    }
    bytesReadFromCache_ += filled;
    if (filled > 0) {
      QVMC_EVENT event = 0;
      int64_t p1 = 0, p2 = 0;
      const QVMC_Err code = bridge().moveStream(buffer.data(), static_cast<uint32_t>(filled), &event, &p1, &p2);
      if (code == QVMC_S_SUSPENDED) {
        // The reader has already moved past this chunk, so a resumption goes on with the next one
        // and does not send this one again. Suspended with another event, the loop simply
        // continues.
        if (event == QVMC_EVT_DISC_FULL || event == QVMC_EVT_ORIGINAL_PLAYITEM_MAX ||
            event == QVMC_EVT_USER_DEFINED_PLAYITEM_MAX || event == QVMC_EVT_TOTAL_PLAYITEM_MAX_ON_DISC) {
          return kMoveChangeDisc;  // the reader and its files stay for the resumption
        }
      } else if (code != 0) {
        pendingAlert_ = "ERR_MOVE_FAILED_MOVE_STREAM_INFO";
        result = kMoveFailed;
        break;
      } else if (event == QVMC_EVT_PROGRESS_SOURCE_POS) {
        // Streaming makes up the second half of a recording's progress, the fetch the first. BD
        // therefore adds half of the bytes sent, and DVD maps the engine's percentage to 50 to
        // 100: 60 becomes 80.
        if (isBdFormat(settings_.moveFormatType))
          updateProgressBD(filled / 2);
        else
          updateProgressDVD(50 + p1 / 2);
      }
    }
    if (end) {
      if (bytesReadFromCache_ == 0) {
        // Nothing was received: the disc would hold nothing of the recording.
        pendingAlert_ = "ERR_MOVE_FAILED_INVALID_FILE_INFO";
        result = kMoveFailed;
        break;
      }
      if (!isBdFormat(settings_.moveFormatType)) updateProgressDVD(100);
      result = kMoveDone;
      break;
    }
  }
  // Every break above leads here, so the cached files are deleted on success and failure alike.
  // The return for a full disc bypasses this.
  localContentsParser_->deleteFiles();
  localContentsParser_.reset();
  // Shown after the clean-up, because the alert blocks this thread until it is answered.
  if (pendingAlert_) {
    alertOnMainThread(kErrMoveFailed, *pendingAlert_);
    pendingAlert_.reset();
  }
  return result;
}

// ---- The fetch ----

void MoveProgressController::initSourceFetch() {
  setSourceFetching(false);
  // Without a chosen volume the start-up volume's folder is used.
  if (defaults().string(kMoveTempVolumePathKey).value_or("").empty()) defaults().set(kMoveTempVolumePathKey, "/");
  auto client = env_.makeDownload ? env_.makeDownload() : MoveDownloadClient::dlnaMoveClient();
  // The callback holds a plain pointer to this object, which is why the destructor closes the
  // transfer.
  sourceFetcher_ = std::make_unique<SourceTransfer>(
      std::move(client), [this](int status, uint64_t value) { sourceTransferStatus(status, value); });
}

bool MoveProgressController::isSourceFetching() {
  std::lock_guard<std::mutex> lock(fetchingFlagMutex_);
  return isFetching_;
}

void MoveProgressController::setSourceFetching(bool fetching) {
  std::lock_guard<std::mutex> lock(fetchingFlagMutex_);
  isFetching_ = fetching;
}

// Fetches one recording into the cache and returns when the transfer has ended, been cancelled or
// been cut off. Runs on the move thread and polls the fetching flag every 100 ms, while the
// transfer itself is opened, started and closed on the main thread.
int MoveProgressController::startSourceFetch(const TSRecordedFile& file) {
  const quarn::Value* url = file.valueForKey("Url");
  if (!url || !url->string() || url->string()->empty()) return kMoveFailed;
  // A plain pointer for the progress calculation; movingFile_ keeps the recording alive while the
  // transfer runs.
  fetchingFile_ = &file;
  fetchProgress_.begin(totalPcrLength(file));
  const std::string address = *url->string();
  fetchError_ = 0;
  // Waits for the start to finish. Otherwise the first poll below could find the flag still false
  // and take the fetch as over.
  runOnMain([this, address] {
    if (const int r = startSourceFetchOnMainThread(address); r != 0) fetchError_ = r;
  }, true);
  for (;;) {
    // isAborted_ is tested first, so a user whose drive has gone is not asked about a cancel as
    // well.
    if (isAborted_ || isCancel()) {
      const int result = isAborted_ ? kMoveAborted : kMoveCancelled;
      // The transfer is closed (its I/O thread joined) before the move goes on: it must not
      // write into the folder the next move empties, nor end the next fetch.
      runOnMain([this] { closeSourceFetchOnMain(); }, true);
      setSourceFetching(false);
      log({{"event", "fetch"}, {"status", result == kMoveAborted ? "aborted" : "cancelled"}});
      return result;
    }
    if (!isSourceFetching()) {
      // A transfer that ended with a failure may still run (a failed cache write lets the
      // download go on): it is closed before the cache is streamed.
      runOnMain([this] { closeSourceFetchOnMain(); }, true);
      tolva::sleep_for(3s);
      // A transfer that could not start or ended failed is no fetch done: the stream's check of
      // the cache then ends the recording.
      const int error = fetchError_.load();
      if (error != 0) log({{"event", "fetch"}, {"status", "failed"}, {"error", error}});
      else log({{"event", "fetch"}, {"status", "done"}});
      return kMoveDone;
    }
    tolva::sleep_for(100ms);
  }
}

int MoveProgressController::startSourceFetchOnMainThread(const std::string& url) {
  std::string volume = defaults().string(kMoveTempVolumePathKey).value_or("");
  if (volume.empty()) volume = "/";
  const auto folder = temporaryFolderWithVolume(volume, volumes());
  if (!folder || folder->empty() || !sourceFetcher_) return -1;
  {
    // commandMutex_ keeps opening, starting and closing the transfer from overlapping.
    std::lock_guard<std::mutex> lock(commandMutex_);
    const int r = sourceFetcher_->open(url);
    if (r != 0) return r;
  }
  // Set before the start, because the transfer may report its end at once. Set afterwards, it
  // would overwrite that report and startSourceFetch would go on waiting.
  setSourceFetching(true);
  std::string indexName;
  int r;
  {
    std::lock_guard<std::mutex> lock(commandMutex_);
    r = sourceFetcher_->start(*folder, &indexName);
  }
  if (r != 0) {
    setSourceFetching(false);
    return r;
  }
  // The two parts are joined as they are, so the separator has to come from one of them.
  // startMoveStream opens this path once the fetch is over.
  fetchedContentPath_ = *folder + indexName;
  return 0;
}

void MoveProgressController::stopSourceFetch() {
  // Posted rather than called: closing joins the transfer's I/O thread, and a status reported on
  // that thread would then wait for itself.
  quarn::RunLoop::main().post([this] { closeSourceFetchOnMain(); });
}

void MoveProgressController::closeSourceFetchOnMain() {
  std::lock_guard<std::mutex> lock(commandMutex_);
  if (sourceFetcher_) sourceFetcher_->close();
}

void MoveProgressController::sourceTransferStatus(int status, uint64_t value) {
  switch (status) {
    case kTransferData: updateProgressSourceFetch(value); break;
    case kTransferComplete:
      stopSourceFetch();
      setSourceFetching(false);
      break;
    case 1:
    case 2:
    case kTransferFailed:
    case kTransferWriteFailed:
    case 7:
    case 8:
      // The error is stored before the flag goes down, because startSourceFetch reads it as soon
      // as it sees the fetch has stopped.
      fetchError_ = status;
      setSourceFetching(false);
      break;
    default: break;
  }
}

void MoveProgressController::updateProgressSourceFetch(uint64_t pcr) {
  const auto fraction = fetchProgress_.update(pcr);
  if (!fraction) return;
  if (isBdFormat(settings_.moveFormatType)) {
    const uint64_t bytes = fetchingFile_ ? fetchingFile_->etsFileBytes() : 0;
    // The fetch is the first half of the progress: a quarter of an 8 GB recording counts as 1 GB.
    const uint64_t half = static_cast<uint64_t>(*fraction * static_cast<float>(bytes) * 0.5f);
    // updateProgressBD adds up what it is given, so just the growth since the last report is
    // passed on: from 0.6 GB to 1 GB, that is 0.4 GB.
    updateProgressBD(half > prevHalfFetchedBytesForOneFile_ ? half - prevHalfFetchedBytesForOneFile_ : 0);
    prevHalfFetchedBytesForOneFile_ = half;
  } else {
    // Unlike the BD call this passes the position in the recording, not an increment: a fraction
    // of 0.25 gives 12.
    updateProgressDVD(static_cast<int64_t>(*fraction * 100.0f * 0.5f));
  }
}

// ---- Progress ----

void MoveProgressController::initProgressTimeInterval() {
  // Sets the totals for the disc now in the drive. After a disc change the figures of the
  // interrupted recording still stand, so just its remainder is counted.
  ProgressTotalsInput in;
  in.settings = settings_;
  if (env_.window) {
    in.discPlaylists = env_.window->numberOfDiscPlaylist();
    in.emptyDiscBytes = env_.window->emptyDiscBytes();
    in.fullDiscBytes = env_.window->fullDiscBytes();
    in.freeDiscBytes = env_.window->freeDiscBytes();
  }
  in.moving = movingFile_.get();
  in.writtenBytesForOneFile = writtenBytesForOneFile_;
  in.prevProgressForOneFile = prevProgressForOneFile_;
  for (const RecordingRef& f : filesBeforeMoving_) in.waiting.push_back(f.get());
  const ProgressTotals t = progressTotals(in);
  emptyBytes_ = t.emptyBytes;
  emptyTimeInterval_ = t.emptyTimeInterval;
  // The amounts written start again with every disc, unlike those kept for one recording.
  writtenBytes_ = 0;
  writtenTimeInterval_ = 0;
}

// Takes an increment and adds it to two sums: one for the recording, which outlasts a disc change,
// and one for the disc, which the percentage is based on.
void MoveProgressController::updateProgressBD(uint64_t bytes) {
  writtenBytesForOneFile_ += bytes;
  writtenBytes_ += bytes;
  postProgress(bdPercent(writtenBytes_, emptyBytes_));
}

void MoveProgressController::updateProgressDVD(int64_t percent) {
  const double duration = movingFile_ ? movingFile_->duration() : 0;
  // The percentage is a position within the recording, so the difference from the last one is
  // turned into seconds: from 50 to 60 in a recording of 3600 s adds 360 s.
  writtenTimeInterval_ += static_cast<double>(percent - prevProgressForOneFile_) * duration / 100.0;
  prevProgressForOneFile_ = percent;
  postProgress(dvdPercent(writtenTimeInterval_, emptyTimeInterval_));
}

void MoveProgressController::postProgress(int64_t percent) {
  // Goes by way of the notification centre to moveStreamProgress on the main thread. The caller
  // does not wait, so the display does not slow down the stream.
  quarn::NotificationCenter* c = &center();
  runOnMain([c, percent] { c->post(kMoveStreamProgressNotification, nullptr, quarn::Dictionary{{"PROGRESS", percent}}); },
            false);
}

void MoveProgressController::setOperation(const std::string& key) {
  // Progress events repeat the same key many times; the text is looked up only when the key
  // changes.
  if (window_.operationKey == key) return;
  window_.operationKey = key;
  window_.operationText = key.empty() ? std::string() : localizedString(key);
}

void MoveProgressController::setProgress(double value, const std::string& operationKey) {
  setOperation(operationKey);
  window_.progress = value;
  char text[48];
  // The fraction is cut off, so 42.9 shows as "42 %".
  std::snprintf(text, sizeof text, "%lld %%", static_cast<long long>(value));
  window_.percentText = text;
}

// Writes the current step and the number of steps, such as "2/4"; an event outside the row for
// this disc gives 0 as the step.
void MoveProgressController::updateOperationCountForEvent(uint32_t event) {
  const StepCount c = stepCountForEvent(discType_, discStatus_, needFormat_, settings_.format, isFormattable_, event);
  char text[48];
  std::snprintf(text, sizeof text, "%u/%u", c.current, c.max);
  window_.counterText = text;
}

void MoveProgressController::setNotifications() {
  auto add = [this](const char* name, std::function<void(const quarn::Value&)> fn) {
    // The identifiers are kept so that the destructor can remove the observers, whose functions
    // hold this object.
    observers_.push_back(
        center().add_observer(name, nullptr, [fn = std::move(fn)](const quarn::Notification& n) { fn(n.user_info); }));
  };
  add("QVMC_EVT_CLOSE_DISC_RESULT_NOTIFICATION", [this](const quarn::Value& i) { closeDiscResult(i); });
  add(kMoveStreamProgressNotification, [this](const quarn::Value& i) { moveStreamProgress(i); });
  add("QVMC_EVT_PROGRESS_PHYSICAL_FORMAT_NOTIFICATION", [this](const quarn::Value& i) {
    stageProgress("MSG_MOVE_PROGRESS_PHYSICAL_FORMAT", QVMC_EVT_PROGRESS_PHYSICAL_FORMAT, i, false);
  });
  add("QVMC_EVT_PROGRESS_LOGICAL_FORMAT_NOTIFICATION", [this](const quarn::Value& i) {
    // On a DVD-R this event is shown under the source position text and switches the cancel button
    // off; on other discs it appears as logical formatting and leaves the button as it is.
    const bool dvdr = isDvdR(discType_);
    stageProgress(dvdr ? "MSG_MOVE_PROGRESS_SOURCE_POS" : "MSG_MOVE_PROGRESS_LOGICAL_FORMAT",
                  QVMC_EVT_PROGRESS_LOGICAL_FORMAT, i, dvdr);
  });
  add("QVMC_EVT_PROGRESS_BLANK_NOTIFICATION", [this](const quarn::Value& i) {
    stageProgress("MSG_MOVE_PROGRESS_BLANK", QVMC_EVT_PROGRESS_BLANK, i, false);
  });
  add("QVMC_EVT_PROGRESS_REOPEN_NOTIFICATION", [this](const quarn::Value& i) {
    stageProgress("MSG_MOVE_PROGRESS_REOPEN", QVMC_EVT_PROGRESS_REOPEN, i, false);
  });
  add("QVMC_EVT_PROGRESS_CLOSE_NOTIFICATION", [this](const quarn::Value& i) {
    stageProgress("MSG_MOVE_PROGRESS_CLOSE", QVMC_EVT_PROGRESS_CLOSE, i, true);
  });
  add("QVMC_EVT_START_BURN_NOTIFICATION", [this](const quarn::Value&) {
    window_.cancelEnabled = false;
    changed();
  });
  // The engine's report of a removed drive during a move: the move ends as disconnected.
  add("QVMC_EVT_DRIVE_REMOVED_NOTIFICATION", [this](const quarn::Value&) {
    // A removal outside a running session is ignored here.
    if (!isMoving_ || !sessionRunning_) return;
    deviceDisconnectedMain(quarn::Dictionary{{"Message", "ERR_MOVE_SELECTED_DRIVE_REMOVED"},
                                             {"Info", "ERR_MOVE_SELECTED_DRIVE_REMOVED_INFO"}});
  });
}

// Ends the session once the engine has closed the disc or failed to. Without this notification, a
// session whose closeDisc call succeeded would keep running.
void MoveProgressController::closeDiscResult(const quarn::Value& info) {
  if (!sessionRunning_) return;
  const int64_t error = numberOf(info, "ERROR");
  if (error != 0) {
    ErrorAlert(std::string(kErrMoveFailed), std::string("ERR_MOVE_FAILED_CLOSE_INFO"));
    moveResult_ = kMoveFailed;
    sessionCode_ = kMoveFailed;
    return;
  }
  // The disc counts as finished only after it has closed without an error.
  ++movedDiscCount_;
  // Hands the move thread's result to the main thread: kMoveDone leads to the closing alert, and
  // kMoveChangeDisc to the prompt for another disc.
  sessionCode_ = moveResult_.load();
}

void MoveProgressController::moveStreamProgress(const quarn::Value& info) {
  setOperation(isDvdR(discType_) ? "MSG_MOVE_PROGRESS_CREATE_IMAGE" : "MSG_MOVE_PROGRESS_SOURCE_POS");
  const int64_t percent = numberOf(info, "PROGRESS");
  setProgress(static_cast<double>(percent), window_.operationKey);
  // The operation, percentage and counter are all set before changed(), so the view receives one
  // consistent state.
  updateOperationCountForEvent(QVMC_EVT_PROGRESS_SOURCE_POS);
  changed();
  log({{"event", "progress"}, {"percent", percent}, {"operation", window_.operationKey}, {"counter", window_.counterText}});
}

void MoveProgressController::stageProgress(const std::string& key, uint32_t event, const quarn::Value& info,
                                           bool disableCancel) {
  // Turns the button off but not on again; the move thread does that through
  // setCancelEnabledOnMain.
  if (disableCancel) window_.cancelEnabled = false;
  const int64_t percent = numberOf(info, "PROGRESS");
  setProgress(static_cast<double>(percent), key);
  updateOperationCountForEvent(event);
  changed();
  log({{"event", "progress"}, {"percent", percent}, {"operation", key}, {"counter", window_.counterText}});
}

}  // namespace tolva
