/*
 * Joins the recording list, the move bridge, the drive observer and the stored defaults into one
 * state that a view renders. Actions and notifications change that state or the selection's result
 * and mostly end in refresh(), which reads the disc, settles the format box, the drive text and
 * the start button, and goes on through updateDisplay() to publish(), where changes become events
 * and the view is called. Results from other threads are posted to the main loop first. show()
 * starts the move core before it begins to observe drives.
 */
#include "disc-writer/app/ui/move_window_controller.h"

#include <algorithm>
#include <future>

#include "disc-writer/app/move/move_change_disc_controller.h"
#include "disc-writer/app/move/move_progress_controller.h"
#include "disc-writer/app/move/qv_move_core_manager.h"
#include "disc-writer/app/ui/alerts.h"
#include "disc-writer/app/ui/drive_observer.h"
#include "disc-writer/app/ui/drive_state.h"
#include "disc-writer/app/ui/dw_events.h"
#include "disc-writer/app/ui/move_defaults.h"
#include "disc-writer/app/ui/move_list.h"
#include "disc-writer/app/util/app_utilities.h"
#include "platform/defaults/user_defaults.h"
#include "platform/foundation/run_loop.h"
#include "platform/ipc/notifications.h"

namespace tolva {

namespace {

constexpr const char* kMoveFormatTypeKey = "MOVE_FORMAT_TYPE";
constexpr const char* kVideoQualityKey = "VIDEO_QUALITY";
constexpr const char* kDiscTitleKey = "DISC_TITLE";
constexpr const char* kFormatKey = "FORMAT";
constexpr const char* kMixedKey = "ERR_MOVE_MIXED_MOVE_FORMAT_TYPE";

std::string urlOf(const TSRecordedFile& r) {
  const quarn::Value* url = r.valueForKey("Url");
  return url && url->is_string() ? *url->string() : std::string();
}

std::string qualityOf(const TSRecordedFile& r) {
  const quarn::Value* q = r.valueForKey("VideoQuality");
  return q && q->is_string() ? *q->string() : std::string();
}

// The localised format applied to a count: its first "%d" (or "%@") becomes the number.
std::string formatCount(const std::string& format, size_t n) {
  std::string out = format;
  // The marks are tried in this order and one occurrence is replaced; a format without any of them
  // comes back unchanged.
  for (const char* mark : {"%d", "%@", "%ld", "%lu"}) {
    const size_t at = out.find(mark);
    if (at != std::string::npos) return out.replace(at, std::char_traits<char>::length(mark), std::to_string(n));
  }
  return out;
}

}  // namespace

// A null centre or loop stands for the process's own. Whichever centre is used has to outlive the
// controller, whose destructor still takes its observers off it.
MoveWindowController::MoveWindowController(QvMoveCoreManager& bridge, DriveObserver& observer,
                                           quarn::UserDefaults& defaults, quarn::NotificationCenter* center,
                                           quarn::RunLoop* main_loop)
    : bridge_(bridge), observer_(observer), defaults_(defaults), center_(center), main_loop_(main_loop),
      alive_(std::make_shared<bool>(true)) {
  // The window's first state, from the stored choices.
  const int type = defaults_.contains(kMoveFormatTypeKey) ? static_cast<int>(defaults_.integer(kMoveFormatTypeKey))
                                                          : QVMC_FORMAT_BDAV_BD;
  // Only a stored 4 gives the BD tag; every other number, known or not, gives the DVD tag.
  state_.formatTag = type == QVMC_FORMAT_BDAV_BD || type == QVMC_FORMAT_BDAV_DVD ? (type == 4 ? kFormatTagBD : kFormatTagDVD)
                                                                                   : kFormatTagDVD;
  setQualityMenuFor(type == QVMC_FORMAT_DVDVR ? QVMC_FORMAT_DVDVR : QVMC_FORMAT_BDAV_BD);
  state_.videoQuality = state_.dvdQualityMenu ? static_cast<int>(defaults_.integer(kVideoQualityKey)) : 0;
  state_.discTitle = defaults_.string(kDiscTitleKey).value_or("");
  state_.format = defaults_.integer(kFormatKey) != 0;
  setNotifications();
  // There is no view yet. This pass fills the state and emits each of the publish() events once;
  // setView() renders the result later.
  refresh();
}

MoveWindowController::~MoveWindowController() {
  *alive_ = false;
  for (auto id : observers_) center().remove_observer(id);
  // A null centre just takes the old observers away. Their closures hold this, as do those removed
  // above, so none may stay registered.
  setDistributedCenter(nullptr);
}

quarn::NotificationCenter& MoveWindowController::center() {
  return center_ ? *center_ : quarn::NotificationCenter::default_center();
}
quarn::RunLoop& MoveWindowController::mainLoop() { return main_loop_ ? *main_loop_ : quarn::RunLoop::main(); }

// The work runs later, when the controller may be gone, so it carries a weak token: a dead or
// false token skips it. The controller has to be destroyed on the main loop's thread, or it could
// vanish between the test and the call.
void MoveWindowController::onMain(std::function<void()> fn) {
  mainLoop().post([alive = std::weak_ptr<bool>(alive_), fn = std::move(fn)] {
    if (auto a = alive.lock(); a && *a) fn();
  });
}

void MoveWindowController::setView(MoveWindowView* view) {
  view_ = view;
  if (view_) view_->render(state_);
}

void MoveWindowController::setDistributedCenter(quarn::ipc::DistributedNotificationCenter* center) {
  // The identifiers belong to the old centre, so they are taken off there before the pointer is
  // replaced.
  if (distributed_)
    for (auto id : distributedObservers_) distributed_->remove_observer(id);
  distributedObservers_.clear();
  distributed_ = center;
  if (!distributed_) return;
  distributedObservers_.push_back(distributed_->add_observer(
      kSendToContentsNotification, "", [this](const quarn::ipc::DistributedNotification& n) { sendToContents(n.user_info); }));
  distributedObservers_.push_back(distributed_->add_observer(
      kMoveTempVolumePathChangedNotification, "",
      [this](const quarn::ipc::DistributedNotification& n) { moveTempVolumePathChanged(n.user_info); }));
}

void MoveWindowController::setNotifications() {
  auto& c = center();
  auto on = [&](const char* name, std::function<void(const quarn::Notification&)> fn) {
    observers_.push_back(c.add_observer(name, nullptr, std::move(fn)));
  };
  // This handler and the next four touch the window's state without onMain(), so their
  // notifications have to arrive on the main thread.
  on(kAvailableDrivesChanged, [this](const quarn::Notification& n) { availableDrivesChanged(n.user_info); });
  on("QVMC_EVT_MEDIUM_INSERTED_NOTIFICATION", [this](const quarn::Notification& n) { mediumInserted(n.user_info); });
  on("QVMC_EVT_MEDIUM_EJECTED_NOTIFICATION", [this](const quarn::Notification&) { mediumEjected(); });
  on("QVMC_EVT_DRIVE_REMOVED_NOTIFICATION", [this](const quarn::Notification&) { driveRemoved(); });
  on("QVMC_EVT_MEDIUM_MOUNT_ERROR_NOTIFICATION", [this](const quarn::Notification&) { mediumMountError(); });
  // These come on the observer's and the selection's threads.
  on(kDriveObserverUpdateWillStartNotification,
     [this](const quarn::Notification&) { onMain([this] { waitingStart("MSG_MOVE_ENUMDRIVE"); }); });
  on(kSelectDriveWillStartNotification,
     [this](const quarn::Notification&) { onMain([this] { waitingStart("MSG_MOVE_SELECTDRIVE"); }); });
  on(kDriveObserverUpdateDidEndNotification, [this](const quarn::Notification&) { onMain([this] { waitingEnd(); }); });
  on(kSelectDriveDidEndNotification, [this](const quarn::Notification&) { onMain([this] { waitingEnd(); }); });
}

// Returns only when the attempt is over. The answer is the bridge's own state, not the code of
// start(), and a core that already runs is left as it is.
bool MoveWindowController::startMoveCore() {
  if (bridge_.started()) return true;
  std::thread starter;
  auto begin = [&](std::function<void()> finish) {
    // finish() is called after success and failure alike; without it the waiting side would not
    // learn that the attempt has ended.
    starter = std::thread([this, finish = std::move(finish)] {
      if (bridge_.start() != QVMC_S_OK) {
        // The alert on the main thread, waited for.
        auto shown = std::make_shared<std::promise<void>>();
        // The promise is shared with the posted closure because the wait can end while that
        // closure is still returning from set_value().
        auto done = shown->get_future();
        mainLoop().post([shown] {
          ErrorAlert("ERR_MOVE_START_MOVE_CORE_FAILED", "ERR_MOVE_START_MOVE_CORE_FAILED_INFO");
          shown->set_value();
        });
        done.wait();
      }
      finish();
    });
  };
  if (view_) {
    view_->runStartPanel(begin);
  } else {
    std::promise<void> ended;
    begin([&ended] { ended.set_value(); });
    ended.get_future().wait();
  }
  // Destroying a joinable std::thread ends the program, so it is joined here; a view that did not
  // call begin leaves nothing to join.
  if (starter.joinable()) starter.join();
  return bridge_.started();
}

bool MoveWindowController::show() {
  // A failed start ends here: no drive is observed, no "shown" event is written and no
  // notification goes out.
  if (!startMoveCore()) return false;
  if (view_) view_->bringToFront();
  observer_.startObserving(moveFormatType());
  dwEvent("shown");
  if (distributed_) distributed_->post(kDidShowMainWindowNotification);
  return true;
}

// The type follows from the chosen tag and the listed recordings together, so a change of the list
// can change it as well. It is worked out anew on each call, over all listed recordings, movable
// or not.
int MoveWindowController::moveFormatType() const {
  std::vector<PlannedRecording> recordings;
  for (const RecordingRef& r : list_.album().contents()) recordings.push_back(PlannedRecording::of(*r));
  return moveFormatTypeFor(state_.formatTag, recordings);
}

// Each call takes a new snapshot, with two reads from the bridge, and nothing is cached. Code that
// needs several figures to agree should take them from one plan.
DiscPlan MoveWindowController::discPlan() const {
  DiscPlan plan;
  plan.moveFormatType = moveFormatType();
  plan.videoQuality = state_.videoQuality;
  plan.format = state_.format;
  QVMC_MEDIA_INFO media{};
  const QVMC_Err code = bridge_.getMediaInformation(&media);
  plan.validDisc = tolva::isValidDisc(code, media, plan.moveFormatType);
  // The record is kept even when the disc is not valid; validDisc has to be asked separately.
  plan.media = media;
  plan.avFormatCode = bridge_.getAVFormatInformation(&plan.avFormat);
  // Only movable recordings are planned, while the format type above was worked out from the whole
  // list.
  for (const RecordingRef& r : list_.moveContentsCanMove()) plan.movable.push_back(PlannedRecording::of(*r));
  return plan;
}

quarn::Dictionary MoveWindowController::moveInfo() const {
  const DiscPlan plan = discPlan();
  // The index is -1 when no drive is selected; "DRIVE_NAME" is then empty rather than missing.
  const bool drive = state_.selectedDriveIndex >= 0 && static_cast<size_t>(state_.selectedDriveIndex) < state_.drives.size();
  return {{"MOVE_FORMAT_TYPE", plan.moveFormatType},
          {"DISC_TITLE", state_.discTitle},
          {"VIDEO_BIT_RATE", static_cast<int64_t>(plan.videoBitRateBPS())},
          {"VIDEO_QUALITY", state_.videoQuality},
          {"FORMAT", state_.format},
          {"DRIVE_NAME", drive ? state_.drives[static_cast<size_t>(state_.selectedDriveIndex)].name : std::string()}};
}

// Plain pointers, not owned: they have to stay valid until they are replaced. Either may be null,
// and then its window counts as not shown and starting a move does nothing.
void MoveWindowController::setMoveJob(MoveProgressController* progress, MoveChangeDiscController* changeDisc) {
  progress_ = progress;
  changeDisc_ = changeDisc;
}

bool MoveWindowController::isMoving() const { return progress_ && progress_->isMoving(); }
bool MoveWindowController::isShowingMoveProgressWindow() const {
  return progress_ && progress_->isShowingMoveProgressWindow();
}
bool MoveWindowController::isShowingMoveChangeDiscWindow() const {
  return changeDisc_ && changeDisc_->isShowingMoveChangeDiscWindow();
}
void MoveWindowController::deviceDisconnectedMain(const quarn::Dictionary* info) {
  if (progress_) progress_->deviceDisconnectedMain(info ? std::optional<quarn::Dictionary>(*info) : std::nullopt);
  if (changeDisc_) changeDisc_->deviceDisconnectedMain();
}

// This and the getters that follow, except bytesWithFile(), each build a whole plan and so read
// the bridge again.
int MoveWindowController::discType() { return static_cast<int>(discPlan().mediaInfo().discType); }
int MoveWindowController::discStatus() { return static_cast<int>(discPlan().mediaInfo().discStatus); }
bool MoveWindowController::isValidDisc() { return discPlan().validDisc; }
uint64_t MoveWindowController::emptyDiscBytes() { return discPlan().emptyDiscBytes(); }
uint64_t MoveWindowController::fullDiscBytes() { return discPlan().fullDiscBytes(); }
uint64_t MoveWindowController::freeDiscBytes() { return discPlan().freeDiscBytes(); }
int MoveWindowController::numberOfDiscPlaylist() { return discPlan().numberOfDiscPlaylist(); }
uint64_t MoveWindowController::bytesWithFile(const TSRecordedFile& file, uint32_t audioBitRate, uint32_t videoBitRate) {
  return tolva::bytesWithFile(PlannedRecording::of(file), audioBitRate, videoBitRate);
}
bool MoveWindowController::canAppendOne() { return discPlan().canAppendOne(); }
std::string MoveWindowController::discTypeString() {
  const QVMC_MEDIA_INFO media = discPlan().mediaInfo();
  return tolva::discTypeString(media.discType, media.layerCount, media.physicalSize);
}

std::vector<RecordingRef> MoveWindowController::addItemIDs(const std::vector<RecordingRef>& recordings) {
  return list_.addItemIDs(recordings, [this] { refresh(); });
}

void MoveWindowController::removeItemIDs(const std::vector<RecordingRef>& recordings) {
  if (recordings.empty()) return;
  list_.removeItemIDs(recordings);
  // The selection is kept as row numbers, which point at other recordings once some are removed.
  state_.selectedRows.clear();
  refresh();
}

std::vector<RecordingRef> MoveWindowController::itemsWithIndexes(const std::vector<size_t>& rows) const {
  std::vector<size_t> sorted = rows;
  std::sort(sorted.begin(), sorted.end());
  // Duplicates and rows past the end are dropped: {3, 1, 3} on a list of three rows gives just the
  // recording at row 1.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  const std::vector<RecordingRef> contents = list_.album().contents();
  std::vector<RecordingRef> out;
  for (size_t r : sorted)
    if (r < contents.size()) out.push_back(contents[r]);
  return out;
}

std::string MoveWindowController::sizeCell(size_t row) {
  const std::vector<RecordingRef> contents = list_.album().contents();
  if (row >= contents.size()) return "";
  const uint64_t bytes = discPlan().bytesOnDiscWithFile(PlannedRecording::of(*contents[row]));
  // Asking for the cell also writes the padded text into the recording, where albumSortValue() can
  // read it under "SizeAfterMove". The cell itself shows the text without padding.
  contents[row]->setValue(sizeAfterMoveText(bytes), "SizeAfterMove");
  return sizeCellText(bytes);
}

void MoveWindowController::sendToContents(const quarn::Value& userInfo) {
  const quarn::Dictionary* info = userInfo.dictionary();
  if (!info) return;
  const auto it = info->find("contents");
  if (it == info->end()) return;
  // The format rules are looked at again only when something was added. The refresh and the step
  // to the front follow in either case.
  if (!list_.sendToContents(it->second, defaults_, [this] { refresh(); }).empty()) changeUIAtMixedMoveFormatType();
  refresh();
  if (view_) view_->bringToFront();
  center().post(kUpdateDisplayNotificationName);
}

void MoveWindowController::moveTempVolumePathChanged(const quarn::Value& userInfo) {
  const quarn::Dictionary* info = userInfo.dictionary();
  if (!info) return;
  const auto it = info->find("TempVolumePath");
  if (it != info->end() && it->second.is_string()) storeMoveTempVolumePath(defaults_, *it->second.string());
}

// Only the DVDVR type has a quality menu. A stored quality outside the menu's range falls back to
// high without changing the default; for the other types the quality is 0.
void MoveWindowController::setQualityMenuFor(int type) {
  state_.dvdQualityMenu = type == QVMC_FORMAT_DVDVR;
  state_.qualityEnabled = state_.dvdQualityMenu;
  if (state_.dvdQualityMenu) {
    const int stored = static_cast<int>(defaults_.integer(kVideoQualityKey));
    state_.videoQuality = stored >= kQualityHigh && stored <= kQualityJustFit ? stored : kQualityHigh;
  } else {
    state_.videoQuality = 0;
  }
}

void MoveWindowController::formatChosen(int tag) {
  state_.formatTag = tag == kFormatTagBD ? kFormatTagBD : kFormatTagDVD;
  // moveFormatType() reads the tag, so the tag has to be set first.
  const int type = moveFormatType();
  const int stored = defaults_.contains(kMoveFormatTypeKey) ? static_cast<int>(defaults_.integer(kMoveFormatTypeKey))
                                                            : QVMC_FORMAT_BDAV_BD;
  // Nothing changes for the drives or the menu when the type is the stored one, but the view still
  // needs the new tag.
  if (type == stored) {
    publish();
    return;
  }
  observer_.startObserving(type);
  setQualityMenuFor(type);
  defaults_.set(kMoveFormatTypeKey, type);
  updateDisplay();
}

void MoveWindowController::qualityChosen(int tag) {
  if (!state_.dvdQualityMenu) return;
  const DiscPlan plan = discPlan();
  // Just-fit is refused when the bit rate that would fill the disc does not exceed the standard
  // one. Without movable recordings or a valid disc there is nothing to judge by, and the choice
  // is accepted.
  if (tag == kQualityJustFit && !plan.movable.empty() && plan.validDisc &&
      plan.justVideoBitRateBPS() <= kStandardQualityBitRate) {
    const int stored = static_cast<int>(defaults_.integer(kVideoQualityKey));
    // The state goes back to the stored choice, or to high if just-fit itself is stored, and is
    // published before the alert so that the menu no longer shows the refused entry.
    state_.videoQuality = stored == kQualityJustFit ? kQualityHigh : stored;
    publish();
    ErrorAlert("ERR_MOVE_NOT_SELECTED_JUST_QUALITY", "ERR_MOVE_NOT_SELECTED_JUST_QUALITY_INFO");
    return;
  }
  state_.videoQuality = tag;
  defaults_.set(kVideoQualityKey, tag);
  updateDisplay();
}

void MoveWindowController::formatToggled(bool on) {
  // While the box is disabled its value is forced by refresh(), so a toggle has no effect.
  if (!state_.formatEnabled) return;
  state_.format = on;
  defaults_.set(kFormatKey, on ? 1 : 0);
  refresh();
}

void MoveWindowController::driveChosen(int index) {
  if (index < 0 || static_cast<size_t>(index) >= state_.drives.size()) return;
  // The index is a position in the pop-up, not a drive number. It is set before the selection
  // because a failed one resets it to -1.
  state_.selectedDriveIndex = index;
  selectDrive(state_.drives[static_cast<size_t>(index)].number);
}

// Kept in the state only; windowWillClose() writes it to the defaults.
void MoveWindowController::titleEdited(const std::string& text) { state_.discTitle = text; }

void MoveWindowController::ejectDisc() { bridge_.ejectDisc(); }

void MoveWindowController::startMove() {
  // startEnabled holds the answer of the last refresh(), whereas the contents and the move info
  // are gathered at this moment.
  if (!state_.startEnabled || !progress_) return;
  progress_->startMoveWithMoveContents(moveContents(), moveInfo());
}

void MoveWindowController::selectionChanged(std::vector<size_t> rows) {
  std::sort(rows.begin(), rows.end());
  // Rows the list no longer has are dropped, so that later lookups by these numbers stay within
  // it.
  rows.erase(std::remove_if(rows.begin(), rows.end(), [&](size_t r) { return r >= list_.album().count(); }),
             rows.end());
  state_.selectedRows = rows;
  center().post(kUpdateDisplayNotificationName);
}

void MoveWindowController::deleteSelected() {
  removeItemIDs(itemsWithIndexes(state_.selectedRows));
  // Removing recordings can end a mix of qualities, so the rules are applied again; this also
  // refreshes when nothing was selected.
  changeUIAtMixedMoveFormatType();
}

void MoveWindowController::downArrowKey() {
  // At the end of the list, or without a selection, there is no row and the selection stays.
  // Otherwise the one new row replaces the whole selection.
  if (auto row = rowBelow(state_.selectedRows, list_.album().count())) {
    state_.selectedRows = {*row};
    publish();
  }
}

void MoveWindowController::upArrowKey() {
  if (auto row = rowAbove(state_.selectedRows)) {
    state_.selectedRows = {*row};
    publish();
  }
}

void MoveWindowController::sortDescriptorsChanged(const std::vector<WDSortDescriptor>& descriptors) {
  // Sorting changes the row numbers, so the selection is remembered as recordings and looked up
  // again afterwards: if the recording at row 0 moves to row 4, the selection becomes {4}.
  const std::vector<RecordingRef> selected = itemsWithIndexes(state_.selectedRows);
  list_.album().setSortDescriptors(descriptors);
  state_.selectedRows.clear();
  const std::vector<RecordingRef> contents = list_.album().contents();
  for (size_t i = 0; i < contents.size(); ++i)
    if (std::find(selected.begin(), selected.end(), contents[i]) != selected.end()) state_.selectedRows.push_back(i);
  publish();
  center().post(kUpdateDisplayNotificationName);
}

bool MoveWindowController::validateDrop(const std::vector<std::string>& types) {
  return std::any_of(types.begin(), types.end(), [](const std::string& t) {
    return t == kLibraryItemType || t == kMoveItemType || t == kMediaContentItemType;
  });
}

// Media contents take precedence over row numbers. Both branches only gather recordings in moved;
// the shared part below places them at the row, selects them and returns false when there is
// nothing to place.
bool MoveWindowController::acceptDrop(const std::optional<quarn::Value>& mediaContents,
                                      const std::optional<quarn::Value>& moveItems, int32_t row) {
  std::vector<RecordingRef> moved;
  if (mediaContents) {
    // A recording already listed moves (the listed one); the others are added.
    const std::vector<RecordingRef> contents = list_.album().contents();
    if (const quarn::Array* items = mediaContents->array())
      for (const quarn::Value& item : *items) {
        const quarn::Dictionary* info = item.dictionary();
        if (!info) continue;
        const std::string url = urlOf(TSRecordedFile(*info));
        // The comparison with moved keeps a recording from being placed twice when the drop names
        // its "Url" twice.
        for (const RecordingRef& r : contents)
          if (urlOf(*r) == url && std::find(moved.begin(), moved.end(), r) == moved.end()) moved.push_back(r);
      }
    // The new recordings enter the list here first and are then moved to the drop row with the
    // listed ones, which come before them.
    const std::vector<RecordingRef> added = list_.sendToContents(*mediaContents, defaults_, [this] { refresh(); });
    if (!added.empty()) changeUIAtMixedMoveFormatType();
    moved.insert(moved.end(), added.begin(), added.end());
  } else if (moveItems) {
    const std::vector<RecordingRef> contents = list_.album().contents();
    for (size_t r : moveItemDropRows(*moveItems, contents.size())) moved.push_back(contents[r]);
  } else {
    return false;
  }
  if (moved.empty()) return false;
  const MoveRange range = list_.album().moveContents(moved, row);
  if (range.location == kNotFound) return false;
  state_.selectedRows.clear();
  for (int64_t i = 0; i < static_cast<int64_t>(range.length); ++i)
    state_.selectedRows.push_back(static_cast<size_t>(range.location + i));
  // A remaining sort order would contradict the order the user has just made by hand.
  list_.album().setSortDescriptors(std::vector<WDSortDescriptor>{});
  refresh();
  if (view_) view_->bringToFront();
  center().post(kUpdateDisplayNotificationName);
  return true;
}

void MoveWindowController::windowWillClose() {
  // Observing stops before the drive list is emptied. Reloading with no drives releases the drive
  // through selectDrive(-1), and the title is stored before the view is told to terminate.
  observer_.stopObserving();
  selectedDrive_ = -1;
  reloadDrivePopUpButton({});
  defaults_.set(kDiscTitleKey, state_.discTitle);
  defaults_.synchronize();
  dwEvent("terminate");
  if (view_) view_->terminate();
}

void MoveWindowController::availableDrivesChanged(const quarn::Value& userInfo) {
  // Forgets the old selection. Otherwise a first drive with the same number as before would count
  // as already selected, and selectDrive() would not ask the bridge again.
  selectedDrive_ = -1;
  quarn::Array drives;
  if (const quarn::Dictionary* info = userInfo.dictionary()) {
    const auto it = info->find("DRIVE_INFORMATIONS");
    if (it != info->end() && it->second.array()) drives = *it->second.array();
  }
  reloadDrivePopUpButton(drives);
  updateDisplay();
}

void MoveWindowController::reloadDrivePopUpButton(const quarn::Array& drives) {
  state_.drives.clear();
  for (const quarn::Value& d : drives) {
    const quarn::Dictionary* info = d.dictionary();
    // Entries without a numeric "DriveNumber" or a text "DriveName" are skipped, so positions in
    // the pop-up can differ from those in the notification's array.
    if (!info) continue;
    const auto number = info->find("DriveNumber");
    const auto name = info->find("DriveName");
    if (number == info->end() || !number->second.is_number() || name == info->end() || !name->second.is_string())
      continue;
    state_.drives.push_back({static_cast<int32_t>(number->second.to_integer()), *name->second.string()});
  }
  state_.selectedDriveIndex = state_.drives.empty() ? -1 : 0;
  // The selection starts with the first item's own drive number.
  selectDrive(state_.drives.empty() ? -1 : state_.drives.front().number);
}

// Takes one of three ways: a negative number releases the drive and is answered at once, a new
// number starts a selection whose answer comes later on the main loop, and the number already
// selected only refreshes the window. The first two end in selectDriveFinishedMain().
void MoveWindowController::selectDrive(int32_t drive) {
  const auto type = static_cast<QVMC_MOVE_FORMAT_TYPE>(moveFormatType());
  if (drive < 0) {
    // The release answers at once.
    QVMC_SELECT_RESULT_TYPE result = -1;
    // This path leaves selectedDrive_ alone when the release succeeds; windowWillClose() and
    // availableDrivesChanged() set it to -1 beforehand.
    const QVMC_Err code = bridge_.selectDrive(type, -1, &result);
    selectDriveFinishedMain(code, result);
    return;
  }
  if (drive != selectedDrive_) {
    selectedDrive_ = drive;
    // The window waits for the selection's answer: the selection's end comes before it, and
    // the state of the drive selected before must not show (nor enable the start) meanwhile.
    selectionPending_ = true;
    // Looked up now, on the calling thread, so that the callback has a loop to post to without
    // reading the controller.
    quarn::RunLoop* loop = &mainLoop();
    const QVMC_Err started = bridge_.selectDrive(
        type, drive,
        [this, loop, alive = std::weak_ptr<bool>(alive_)](QVMC_Err code, QVMC_SELECT_RESULT_TYPE result) {
          // The selection's thread: nothing of the controller is touched here.
          loop->post([this, alive, code, result] {
            if (auto a = alive.lock(); a && *a) selectDriveFinishedMain(code, result);
          });
        });
    // A selection still running refuses another: no answer will come for this one.
    if (started < 0) selectDriveFinishedMain(started, -1);
    return;
  }
  // Reached only for the drive already selected. A negative code, such as one brought by an
  // inserted medium, leaves the pop-up without a selection.
  if (selectDriveErr_ < 0) state_.selectedDriveIndex = -1;
  refresh();
}

void MoveWindowController::selectDriveFinishedMain(QVMC_Err code, QVMC_SELECT_RESULT_TYPE result) {
  selectionPending_ = false;
  state_.waiting = false;
  selectDriveErr_ = code;
  selectResultType_ = result;
  if (code < 0) {
    // With the number forgotten, choosing the same drive again starts a new attempt instead of
    // counting as no change.
    selectedDrive_ = -1;
    state_.selectedDriveIndex = -1;
  }
  refresh();
}

void MoveWindowController::mediumInserted(const quarn::Value& userInfo) {
  if (const quarn::Dictionary* info = userInfo.dictionary()) {
    const auto e = info->find("ERROR");
    const auto t = info->find("RESULT");
    // Each value is optional; one that is missing keeps what the last selection or event left.
    if (e != info->end()) selectDriveErr_ = e->second.to_integer();
    if (t != info->end()) selectResultType_ = static_cast<int32_t>(t->second.to_integer());
  }
  refresh();
}

void MoveWindowController::mediumEjected() {
  // A code that is not negative keeps the drive selected; the result type alone tells that the
  // disc is gone, and it also keeps the start button off.
  selectDriveErr_ = 1;
  selectResultType_ = 3;  // no disc
  refresh();
}

void MoveWindowController::driveRemoved() {
  // The alert is held back while the change-disc window shows. The drive list is not touched here;
  // it changes through availableDrivesChanged().
  if (isShowingMoveChangeDiscWindow()) return;
  ErrorAlert("ERR_MOVE_SELECTED_DRIVE_REMOVED", "ERR_MOVE_SELECTED_DRIVE_REMOVED_INFO");
}

void MoveWindowController::mediumMountError() {
  bridge_.ejectDisc();
  ErrorAlert("ERR_MOVE_MEDIUM_MOUNT_ERROR", "ERR_MOVE_MEDIUM_MOUNT_ERROR_INFO");
}

void MoveWindowController::waitingStart(const std::string& key) {
  // While this flag is set, refresh() leaves the text below as it is and keeps the start button
  // off.
  state_.waiting = true;
  state_.driveStateKey = key;
  state_.driveStateText = localizedString(key);
  publish();
}

void MoveWindowController::waitingEnd() {
  // A selection announces its end before its answer arrives. Until then the wait goes on, and
  // selectDriveFinishedMain() ends it.
  if (selectionPending_) return;
  state_.waiting = false;
  refresh();
}

// Decides whether a DVD list mixes video qualities. Comparing neighbours is enough, since any
// difference in the list shows up between some two of them: A, A, B is found at index 2. An empty
// list or a single recording is never mixed.
void MoveWindowController::changeUIAtMixedMoveFormatType() {
  const std::vector<RecordingRef> contents = list_.album().contents();
  mixed_ = false;
  if (state_.formatTag == kFormatTagDVD)
    for (size_t i = 1; i < contents.size(); ++i)
      if (qualityOf(*contents[i]) != qualityOf(*contents[i - 1])) {
        mixed_ = true;
        break;
      }
  // During a mix the observed type, the quality menu and the stored type stay as they were; they
  // follow the list again once it is uniform.
  if (!mixed_) {
    const int type = moveFormatType();
    observer_.startObserving(type);
    setQualityMenuFor(type);
    defaults_.set(kMoveFormatTypeKey, type);
  }
  refresh();
}

// Works out everything that depends on the disc, the drive or the list. Use it after changes to
// any of these; updateDisplay() alone does not touch the format box, the drive text or the start
// button.
void MoveWindowController::refresh() {
  QVMC_MEDIA_INFO media{};
  const QVMC_Err mediaCode = bridge_.getMediaInformation(&media);
  const DiscPlan plan = discPlan();
  // The format check box first: the state and the button read it.
  const FormatCheckBox box = formatCheckBoxState(mediaCode, media);
  state_.formatEnabled = box.enabled;
  // A forced value replaces the user's choice in the stored default too, so it is still there when
  // the box is enabled again.
  if (!box.enabled) {
    state_.format = box.on;
    defaults_.set(kFormatKey, box.on ? 1 : 0);
  }
  // The plan was made before the box was settled. The copy carries the final flag, so that the
  // free space and the append test agree with what the box shows.
  DiscPlan withFormat = plan;
  withFormat.format = state_.format;
  DriveStateInput in;
  in.hasDrive = state_.selectedDriveIndex >= 0 && static_cast<size_t>(state_.selectedDriveIndex) < state_.drives.size() &&
                state_.drives[static_cast<size_t>(state_.selectedDriveIndex)].number != -1;
  in.selectDriveErr = selectDriveErr_;
  in.selectResultType = selectResultType_;
  in.moveFormatType = withFormat.moveFormatType;
  in.mediaCode = mediaCode;
  in.media = media;
  in.emptyDiscBytes = withFormat.emptyDiscBytes();
  in.format = state_.format;
  in.canAppendOne = withFormat.canAppendOne();
  // The waiting text set by waitingStart() has to survive refreshes that arrive in the meantime.
  if (!state_.waiting) {
    state_.driveStateKey = mixed_ ? kMixedKey : driveStateString(in);
    // The mixed text comes from the errors table, all the other drive texts from the main one.
    state_.driveStateText = localizedString(state_.driveStateKey, mixed_ ? kErrorsStringTable : kMainStringTable);
  }
  // A wait or a mix of qualities overrules the button's own conditions.
  state_.startEnabled = !state_.waiting && !mixed_ &&
                        startMoveButtonEnabled(!withFormat.movable.empty(), selectResultType_, withFormat.validDisc,
                                               in.emptyDiscBytes, state_.format, in.canAppendOne);
  if (mixed_) state_.qualityEnabled = false;
  else state_.qualityEnabled = state_.dvdQualityMenu;
  // This needs only a readable record, not a valid disc, so a disc that does not suit the chosen
  // format is still named.
  state_.discType = mediaCode == QVMC_S_OK ? tolva::discTypeString(media.discType, media.layerCount, media.physicalSize) : "";
  updateDisplay();
}

// Renews the figures and the window title from a new plan and publishes them.
void MoveWindowController::updateDisplay() {
  const DiscPlan plan = discPlan();
  state_.contentsSize = plan.allFileSizeText();
  state_.freeSpace = plan.discFreeSpaceText();
  state_.capacityWritten = plan.capacityWrittenPercent();
  state_.capacityPlanned = plan.capacityPlannedPercent();
  state_.discCount = plan.needsDiscCountText();
  state_.title = formatCount(localizedString("MoveWindowTitle"), list_.album().count());
  publish();
}

// Compares the state with the last published one and emits an event for each group that differs;
// the first call emits them all. The view is rendered every time, changed or not.
void MoveWindowController::publish() {
  const MoveWindowState& s = state_;
  const MoveWindowState& p = published_;
  auto titles = [this] {
    // The titles are not part of the window state, so they are gathered and compared separately.
    quarn::Array out;
    for (const RecordingRef& r : list_.album().contents()) out.push_back(r->title());
    return out;
  };
  const quarn::Array now = titles();
  if (!publishedOnce_ || now != publishedTitles_) dwEvent("list", {{"titles", now}});
  publishedTitles_ = now;
  if (!publishedOnce_ || s.drives != p.drives) {
    quarn::Array names;
    for (const DriveItem& d : s.drives) names.push_back(d.name);
    dwEvent("drives", {{"names", names}});
  }
  if (!publishedOnce_ || s.driveStateKey != p.driveStateKey) dwEvent("drive_state", {{"key", s.driveStateKey}});
  if (!publishedOnce_ || s.contentsSize != p.contentsSize || s.freeSpace != p.freeSpace || s.discType != p.discType ||
      s.discCount != p.discCount)
    dwEvent("figures",
            {{"contents", s.contentsSize}, {"free", s.freeSpace}, {"disc_type", s.discType}, {"discs", s.discCount}});
  if (!publishedOnce_ || s.startEnabled != p.startEnabled) dwEvent("start_button", {{"enabled", s.startEnabled}});
  // Recorded before the view is called, so that a view which comes back here from render() is
  // compared with the new state and does not repeat the events.
  published_ = state_;
  publishedOnce_ = true;
  if (view_) view_->render(state_);
}

}  // namespace tolva
