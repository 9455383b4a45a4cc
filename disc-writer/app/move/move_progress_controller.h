// The move job: MoveProgressController writes a list of recordings, one after the other, onto
// the disc in the selected drive and onto further discs when one is full. On the main thread
// it checks the list and the settings, prepares the temporary folder, asks for confirmation,
// and runs its progress window as a modal session while a move thread of its own fetches each
// recording into the local cache, starts a move through the bridge, streams the cache into the
// engine in chunks of 640 blocks and ends the move; after the last recording it closes the
// disc. A full disc pauses the move: the change-disc window asks for the next disc and
// resumes. The percentage is counted from bytes (BD) or recording time (DVD-VR).
//
// Toolkit-free: the progress window is the state below, which a view shows and whose Cancel
// button it forwards to cancel(); the modal session pumps the main run loop (or the view's
// toolkit) every 0.1 s on the disc writer's clock. The move thread reaches the window only by
// calls run on the main run loop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "disc-writer/app/move/stream_config.h"
#include "disc-writer/app/move/temp_folder.h"
#include "disc-writer/move/engine/qvmc.h"
#include "platform/foundation/value.h"

namespace quarn {
class NotificationCenter;
class UserDefaults;
}  // namespace quarn

namespace tolva {

class LocalContentsParser;
class MoveDownloadClient;
class QvMoveCoreManager;
class SourceTransfer;
class TSRecordedFile;
using RecordingRef = std::shared_ptr<TSRecordedFile>;

// Move results, also the codes that end the progress window's session.
enum : int {
  kMoveDone = 1000,
  kMoveCancelled = 1001,
  kMoveFailed = 1002,
  kMoveChangeDisc = 1003,
  kMoveAborted = 1004,
};
// The session's answer when it was aborted.
inline constexpr int kModalSessionAborted = -1001;

inline constexpr const char* kMoveStreamProgressNotification = "MOVE_STREAM_PROGRESS_NOTIFICATION_NAME";
inline constexpr const char* kStartMoveNotification = "tavrel.Tolva.startMoveNotification";
inline constexpr size_t kMoveChunkBytes = 640 * 3008;

// What the move job asks of the move window: the inserted disc and the list's figures.
class MoveWindowFigures {
 public:
  virtual ~MoveWindowFigures() = default;
  virtual int discType() = 0;
  virtual int discStatus() = 0;
  virtual bool isValidDisc() = 0;
  virtual uint64_t emptyDiscBytes() = 0;
  virtual uint64_t fullDiscBytes() = 0;
  virtual uint64_t freeDiscBytes() = 0;
  virtual int numberOfDiscPlaylist() = 0;
  virtual uint64_t bytesWithFile(const TSRecordedFile& file, uint32_t audioBitRate, uint32_t videoBitRate) = 0;
  // Used by the change-disc window.
  virtual int moveFormatType() = 0;
  virtual bool canAppendOne() = 0;
  virtual std::string discTypeString() = 0;
};

// What the move job asks of the change-disc window (MoveChangeDiscController).
class ChangeDiscPrompt {
 public:
  virtual ~ChangeDiscPrompt() = default;
  // 1001 cancelled, 1002 drive removed, 1003 resumed (resumeMoveWithInfo was called), 1004
  // device disconnected.
  virtual int changeDisc(const std::optional<std::string>& driveName, int movedDiscCount) = 0;
};

// The progress window as the view shows it.
struct MoveProgressWindowState {
  bool visible = false;
  std::string operationKey;  // the localisation key of the operation text
  std::string operationText;
  double progress = 0;
  std::string percentText;
  std::string counterText;
  bool cancelEnabled = false;
};

class MoveProgressView {
 public:
  virtual ~MoveProgressView() = default;
  virtual void progressWindowChanged(const MoveProgressWindowState& state) = 0;
  // One pass of the session: delivers what is due on the main thread (the toolkit's events).
  virtual void pumpSession() = 0;
  virtual void beep() {}
};

// What the step counter shows for an event (current, maximum).
struct StepCount {
  uint32_t current = 0;
  uint32_t max = 0;
  bool operator==(const StepCount&) const = default;
};
StepCount stepCountForEvent(int discType, int discStatus, bool needFormat, bool format, bool isFormattable,
                            uint32_t event);

// The totals of the progress percentage on this disc.
struct ProgressTotalsInput {
  MoveSettings settings;
  int discPlaylists = 0;
  uint64_t emptyDiscBytes = 0, fullDiscBytes = 0, freeDiscBytes = 0;
  const TSRecordedFile* moving = nullptr;  // the recording in progress
  uint64_t writtenBytesForOneFile = 0;
  int64_t prevProgressForOneFile = 0;
  std::vector<const TSRecordedFile*> waiting;
};
struct ProgressTotals {
  uint64_t emptyBytes = 0;
  double emptyTimeInterval = 0;
};
ProgressTotals progressTotals(const ProgressTotalsInput& in);
// The move's percentage: written × 100 / total in integers (BD), written / total × 100 cut
// (DVD-VR); at most 99, and 0 without a total.
int64_t bdPercent(uint64_t written, uint64_t total);
int64_t dvdPercent(double written, double total);

// The fetch's progress from the PCRs of the received stream (90 kHz): nothing for the first
// PCR, then a report whenever the stream moved on more than a second since the last one.
// The recording's length in 90 kHz units from its dates; 0 without them.
uint64_t totalPcrLength(const TSRecordedFile& file);

class FetchProgress {
 public:
  void begin(uint64_t totalPcrLength) {
    total_ = totalPcrLength;
    first_ = last_ = 0;
  }
  // The fraction of the recording fetched (0 to 1) when a report is due.
  std::optional<float> update(uint64_t pcr);
  uint64_t total() const { return total_; }

 private:
  uint64_t total_ = 0, first_ = 0, last_ = 0;
};

class MoveProgressController {
 public:
  struct Environment {
    QvMoveCoreManager* bridge = nullptr;          // null: the process's bridge
    MoveWindowFigures* window = nullptr;          // required for a move
    ChangeDiscPrompt* changeDisc = nullptr;       // required for a disc change
    quarn::NotificationCenter* center = nullptr;  // null: the default centre
    quarn::UserDefaults* defaults = nullptr;      // null: the disc writer's domain
    VolumeQueries* volumes = nullptr;             // null: the host's
    std::function<std::unique_ptr<MoveDownloadClient>()> makeDownload;  // null: the DLNA client
    MoveProgressView* view = nullptr;             // null: the main run loop is pumped
    std::function<void()> terminate;              // ends the application after a disconnection
    std::function<void(const quarn::Dictionary&)> eventLog;  // the disc writer's event log
  };

  explicit MoveProgressController(Environment env);
  ~MoveProgressController();
  MoveProgressController(const MoveProgressController&) = delete;
  MoveProgressController& operator=(const MoveProgressController&) = delete;

  // Main thread: runs a whole move and returns when it has ended. `info` holds
  // "MOVE_FORMAT_TYPE", "DISC_TITLE", "VIDEO_BIT_RATE", "VIDEO_QUALITY", "FORMAT" and
  // "DRIVE_NAME".
  void startMoveWithMoveContents(const std::vector<RecordingRef>& contents, const quarn::Dictionary& info);
  bool isMoving() const { return isMoving_.load(); }
  bool isShowingMoveProgressWindow() const { return window_.visible; }
  const MoveProgressWindowState& windowState() const { return window_; }
  // The Cancel button.
  void cancel();
  // The drive was disconnected ("Message" and "Info": keys of the "Errors" table).
  void deviceDisconnectedMain(const std::optional<quarn::Dictionary>& info);
  // The change-disc window continues the move on a new disc ("FORMAT": boolean).
  void resumeMoveWithInfo(const quarn::Dictionary& info);
  // The temporary folder emptied, made and handed to the engine; an alert on failure.
  bool checkMoveTempPath();
  // The free-space check of the temporary folder's volume; an alert on failure.
  bool checkTempHardDiskFreeSpace(const std::string& folder);

  // The last result and the discs finished (tests and the event log).
  int moveResult() const { return moveResult_.load(); }
  int movedDiscCount() const { return movedDiscCount_; }
  const MoveSettings& settings() const { return settings_; }

 private:
  // Starting and ending (main thread).
  bool setMoveInfo(const quarn::Dictionary& info);
  void initMoveInfo() { settings_ = MoveSettings{}; }
  bool canMove();
  void refuse(const char* informationKey);
  void preMoveProcess();
  void postMoveProcess();
  void readMediaInformation();
  // The medium's format flags read again; the window's texts, bar and Cancel button reset.
  void clearProgressWindow();
  int runSession(bool resume);
  void afterSession(int code);
  void changeDiscFlow();
  void disconnectedAlertAndTerminate();

  // The move thread.
  void moveThread();
  void resumeMoveThread();
  bool continueMoveThread();  // the recordings' loop; false when the thread must end at once
  void finishDisc();
  // The stream's result other than done: the engine's move ended or paused; false when the
  // thread must end at once.
  bool afterStream(int streamed);
  // A code of endMove, pauseMove or closeDisc: true for 0, else the move failed (alerted).
  bool closingCall(QVMC_Err code);
  // The session aborted with the result; false.
  bool abortWith(int result);
  int startMoveStream();
  int resumeMoveStream();
  int streamLoop();
  bool isCancel();
  void abortSession();
  void alertOnMainThread(const char* message, const std::string& information);
  void setCancelEnabledOnMain(bool enabled);

  // The fetch (the move thread, the main thread and the transfer's I/O thread).
  void initSourceFetch();
  int startSourceFetch(const TSRecordedFile& file);
  int startSourceFetchOnMainThread(const std::string& url);
  void stopSourceFetch();
  void closeSourceFetchOnMain();
  bool isSourceFetching();
  void setSourceFetching(bool fetching);
  void sourceTransferStatus(int status, uint64_t value);
  void updateProgressSourceFetch(uint64_t pcr);

  // Progress (the move thread posts, the main thread shows).
  void initProgressTimeInterval();
  void updateProgressBD(uint64_t bytes);
  void updateProgressDVD(int64_t percent);
  void postProgress(int64_t percent);
  void setProgress(double value, const std::string& operationKey);
  void updateOperationCountForEvent(uint32_t event);
  void setOperation(const std::string& key);
  void changed();
  void setNotifications();
  void closeDiscResult(const quarn::Value& info);
  void moveStreamProgress(const quarn::Value& info);
  void stageProgress(const std::string& key, uint32_t event, const quarn::Value& info, bool disableCancel);
  void log(quarn::Dictionary event);

  void runOnMain(std::function<void()> fn, bool wait);
  QvMoveCoreManager& bridge();
  quarn::NotificationCenter& center();
  quarn::UserDefaults& defaults();
  VolumeQueries& volumes();

  Environment env_;
  std::unique_ptr<quarn::UserDefaults> ownDefaults_;
  MoveProgressWindowState window_;
  std::vector<uint64_t> observers_;
  std::thread moveThread_;

  // Move state.
  std::atomic<bool> isMoving_{false};
  std::atomic<bool> cancelsOnProgressDialog_{false};
  int moveCancelDialogResult_ = 0;
  int discType_ = 0, discStatus_ = 0;
  bool needFormat_ = false, isFormattable_ = false;
  RecordingRef movingFile_;
  std::vector<RecordingRef> filesBeforeMoving_, filesAfterMoving_;
  int movedDiscCount_ = 0;
  std::atomic<int> moveResult_{0};
  std::unique_ptr<LocalContentsParser> localContentsParser_;
  uint64_t bytesReadFromCache_ = 0;
  std::optional<std::string> pendingAlert_;  // the information key of the stream's alert
  std::atomic<bool> isAborted_{false};
  std::optional<quarn::Dictionary> deviceDisconnectedInfo_;
  MoveSettings settings_;
  std::atomic<int> sessionCode_{0};
  std::atomic<bool> sessionRunning_{false};

  // Progress.
  uint64_t writtenBytes_ = 0, emptyBytes_ = 0, writtenBytesForOneFile_ = 0;
  double writtenTimeInterval_ = 0, emptyTimeInterval_ = 0;
  int64_t prevProgressForOneFile_ = 0;
  uint64_t prevHalfFetchedBytesForOneFile_ = 0;

  // Fetch.
  std::mutex commandMutex_;
  std::mutex fetchingFlagMutex_;
  bool isFetching_ = false;
  std::unique_ptr<SourceTransfer> sourceFetcher_;
  std::string fetchedContentPath_;
  FetchProgress fetchProgress_;
  const TSRecordedFile* fetchingFile_ = nullptr;
  std::atomic<int> fetchError_{0};  // the failed start's or transfer's code of this fetch
};

}  // namespace tolva
