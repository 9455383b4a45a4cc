// The move window's controller without a toolkit: the list of recordings to write to one disc,
// the hand-over from the TV application, the disc format, quality, drive, title and format
// choices, the disc's figures and state, and the start of a move. It keeps what the window
// shows in one MoveWindowState and hands it to its view after each change; the view (the Qt
// window in the application, a recording one in tests) reports the user's actions back.
// Main thread, but for the engine's start (a thread of its own) and the drive observer's and
// the selection's notifications, which are moved to the main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "disc-writer/app/move/move_progress_controller.h"
#include "disc-writer/app/ui/disc_plan.h"
#include "disc-writer/app/ui/move_list_model.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/value.h"

namespace quarn {
class RunLoop;
class UserDefaults;
namespace ipc {
class DistributedNotificationCenter;
}
}  // namespace quarn

namespace tolva {

class DriveObserver;
class MoveChangeDiscController;
class MoveProgressController;
class QvMoveCoreManager;

inline constexpr const char* kSendToContentsNotification = "tavrel.Kelvane.sendToContentsNotification";
inline constexpr const char* kMoveTempVolumePathChangedNotification =
    "tavrel.Kelvane.moveTempVolumePathChangedNotification";
inline constexpr const char* kDidShowMainWindowNotification = "tavrel.Tolva.didShowMainWindowNotification";
inline constexpr const char* kUpdateDisplayNotificationName = "UpdateDisplayNotificationName";
// Drag types of the list.
inline constexpr const char* kMoveItemType = "MoveItem";
inline constexpr const char* kMediaContentItemType = "MediaContentItem";
inline constexpr const char* kLibraryItemType = "LibraryItem";
// Format pop-up tags.
inline constexpr int kFormatTagBD = 4, kFormatTagDVD = 1;

struct DriveItem {
  int32_t number = -1;
  std::string name;
  bool operator==(const DriveItem&) const = default;
};

// Everything the window shows.
struct MoveWindowState {
  std::string title;
  int formatTag = kFormatTagBD;
  bool dvdQualityMenu = false;  // the DVD-VR quality menu, else the BD one
  bool qualityEnabled = false;
  int videoQuality = 0;
  std::string discTitle;
  bool format = false;
  bool formatEnabled = false;
  std::vector<DriveItem> drives;
  int selectedDriveIndex = -1;  // -1: no item selected
  std::string driveStateKey;    // key of the default table ("ERR_..." keys of the "Errors" table)
  std::string driveStateText;
  bool waiting = false;  // drives enumerated or selected: close, pop-ups, start and eject disabled
  std::string contentsSize, freeSpace, discType, discCount;
  double capacityWritten = 0, capacityPlanned = 0;
  bool startEnabled = false;
  std::vector<size_t> selectedRows;  // ascending
};

class MoveWindowView {
 public:
  virtual ~MoveWindowView() = default;
  // Shows the state (and reloads the table from the controller's list).
  virtual void render(const MoveWindowState& state) = 0;
  virtual void bringToFront() = 0;
  // Shows the start panel modally until `finish` (callable from any thread) has been called;
  // `begin` runs once the panel's run has begun.
  virtual void runStartPanel(const std::function<void(std::function<void()> finish)>& begin) = 0;
  // Ends the application.
  virtual void terminate() = 0;
};

class MoveWindowController : public MoveWindowFigures {
 public:
  // Null centres and loop: the process's default ones.
  MoveWindowController(QvMoveCoreManager& bridge, DriveObserver& observer, quarn::UserDefaults& defaults,
                       quarn::NotificationCenter* center = nullptr, quarn::RunLoop* main_loop = nullptr);
  ~MoveWindowController() override;
  MoveWindowController(const MoveWindowController&) = delete;
  MoveWindowController& operator=(const MoveWindowController&) = delete;

  // The window's view (before show); the distributed centre of the hand-over (null: none).
  void setView(MoveWindowView* view);
  void setDistributedCenter(quarn::ipc::DistributedNotificationCenter* center);
  // The move job and its change-disc window, made by the host over this window's figures
  // (null: no move starts).
  void setMoveJob(MoveProgressController* progress, MoveChangeDiscController* changeDisc);

  // Starts the engine (with the start panel); when it runs, brings the window forward, starts
  // observing drives and posts "tavrel.Tolva.didShowMainWindowNotification". False when the
  // engine could not start (its alert shown, no window).
  bool show();
  bool startMoveCore();

  const MoveWindowState& state() const { return state_; }
  MoveListModel& list() { return list_; }
  std::vector<RecordingRef> moveContents() const { return list_.album().contents(); }
  quarn::Dictionary moveInfo() const;
  int moveFormatType() const;
  DiscPlan discPlan() const;
  bool isMoving() const;
  bool isShowingMoveProgressWindow() const;
  bool isShowingMoveChangeDiscWindow() const;
  void deviceDisconnectedMain(const quarn::Dictionary* info);

  // The figures the move job reads (the inserted disc and the list).
  int discType() override;
  int discStatus() override;
  bool isValidDisc() override;
  uint64_t emptyDiscBytes() override;
  uint64_t fullDiscBytes() override;
  uint64_t freeDiscBytes() override;
  int numberOfDiscPlaylist() override;
  uint64_t bytesWithFile(const TSRecordedFile& file, uint32_t audioBitRate, uint32_t videoBitRate) override;
  int moveFormatType() override { return static_cast<const MoveWindowController&>(*this).moveFormatType(); }
  bool canAppendOne() override;
  std::string discTypeString() override;

  // The list.
  std::vector<RecordingRef> addItemIDs(const std::vector<RecordingRef>& recordings);
  void removeItemIDs(const std::vector<RecordingRef>& recordings);
  std::vector<RecordingRef> itemsWithIndexes(const std::vector<size_t>& rows) const;
  // The "Size" cell of a row (its "SizeAfterMove" stored as a side effect).
  std::string sizeCell(size_t row);

  // The hand-over (user information of the two distributed notifications).
  void sendToContents(const quarn::Value& userInfo);
  void moveTempVolumePathChanged(const quarn::Value& userInfo);

  // The view's actions.
  void formatChosen(int tag);
  void qualityChosen(int tag);
  void formatToggled(bool on);
  void driveChosen(int index);
  void titleEdited(const std::string& text);
  void ejectDisc();
  void startMove();
  void selectionChanged(std::vector<size_t> rows);
  void deleteSelected();
  void downArrowKey();
  void upArrowKey();
  void sortDescriptorsChanged(const std::vector<WDSortDescriptor>& descriptors);
  // A drop between rows, before `row`, of the pasteboard's property lists by type; false when
  // refused.
  static bool validateDrop(const std::vector<std::string>& types);
  bool acceptDrop(const std::optional<quarn::Value>& mediaContents, const std::optional<quarn::Value>& moveItems,
                  int32_t row);
  bool windowShouldClose() const { return !state_.waiting; }
  // An asynchronous drive selection has not answered yet.
  bool selectionPending() const { return selectionPending_; }
  void windowWillClose();

  // The drive and medium handlers (main thread).
  void availableDrivesChanged(const quarn::Value& userInfo);
  void mediumInserted(const quarn::Value& userInfo);
  void mediumEjected();
  void driveRemoved();
  void mediumMountError();
  void selectDrive(int32_t drive);

 private:
  void setNotifications();
  void onMain(std::function<void()> fn);
  void reloadDrivePopUpButton(const quarn::Array& drives);
  void selectDriveFinishedMain(QVMC_Err code, QVMC_SELECT_RESULT_TYPE result);
  void waitingStart(const std::string& key);
  void waitingEnd();
  void changeUIAtMixedMoveFormatType();
  void setQualityMenuFor(int type);
  void refresh();
  void updateDisplay();
  void publish();
  quarn::NotificationCenter& center();
  quarn::RunLoop& mainLoop();

  QvMoveCoreManager& bridge_;
  DriveObserver& observer_;
  quarn::UserDefaults& defaults_;
  quarn::NotificationCenter* center_;
  quarn::RunLoop* main_loop_;
  quarn::ipc::DistributedNotificationCenter* distributed_ = nullptr;
  std::vector<uint64_t> distributedObservers_;
  std::vector<quarn::NotificationCenter::ObserverId> observers_;
  MoveWindowView* view_ = nullptr;
  MoveProgressController* progress_ = nullptr;
  MoveChangeDiscController* changeDisc_ = nullptr;
  MoveListModel list_;
  MoveWindowState state_;
  MoveWindowState published_;
  quarn::Array publishedTitles_;
  bool publishedOnce_ = false;
  bool mixed_ = false;
  bool selectionPending_ = false;  // an asynchronous selection has not answered yet  // the list mixes DVD qualities: no DVD move
  int64_t selectDriveErr_ = 0;
  int32_t selectResultType_ = -1;
  int32_t selectedDrive_ = 0;
  std::shared_ptr<bool> alive_;
};

}  // namespace tolva
