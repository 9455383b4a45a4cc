#include "disc-writer/app/host/tolva_main.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "disc-writer/app/move/move_change_disc_controller.h"
#include "disc-writer/app/move/move_progress_controller.h"
#include "disc-writer/app/move/qv_move_core_manager.h"
#include "disc-writer/app/ui/app_delegate.h"
#include "disc-writer/app/ui/drive_observer.h"
#include "disc-writer/app/ui/dw_events.h"
#include "disc-writer/app/ui/move_window_controller.h"
#include "disc-writer/app/ui/info_panel_controller.h"
#include "disc-writer/app/ui/qt/alert_service.h"
#include "disc-writer/app/ui/qt/move_job_windows.h"
#include "disc-writer/app/ui/qt/move_window.h"
#include "disc-writer/app/ui/move_defaults.h"
#include "disc-writer/drive/media/medium_file_systems.h"
#include "disc-writer/drive/mmc/dev_ctrl.h"
#include "disc-writer/udf/dao/dao_fs_proxy.h"
#include "disc-writer/udf/logical_volume.h"
#include "logging/scrivel.h"
#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/ipc/notifications.h"
#include "platform/power/idle_inhibitor.h"
#include "platform/ui/application.h"

namespace {

constexpr const char* kProgram = "quarn-disc-writer";

// The suite's log: the Scrivel writer named after the program, in the logs folder of
// QUARN_HOME (else of the data folder), readable by its user only.
void open_suite_log() {
  std::string home = quarn::paths::quarn_home();
  if (home.empty()) home = quarn::paths::data_dir();
  const std::string folder = quarn::paths::join(home, "logs");
  quarn::paths::make_dirs(folder, 0700);
  LUAdd_(kProgram);
  LUSetPath_(kProgram, quarn::paths::join(folder, std::string(kProgram) + ".log").c_str());
}

void say(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  LUWrite_(kProgram, 1, line.c_str());
}

// The optical drives as the device list holds them, for the suite's log: each drive's number
// and unique id, or "removed".
void log_drives() {
  std::string line = std::string(kProgram) + ": optical drives:";
  unsigned count = 0;
  DevCtrl::GetCountOfElementsInDeviceList(count);
  if (count == 0) line += " none";
  for (unsigned i = 0; i < count; ++i) {
    const std::optional<std::string> guid = DevCtrl::GetDeviceGuidData(static_cast<int>(i));
    line += (i ? ", " : " ") + std::to_string(i) + " " + (guid ? DevCtrl::GuidString(*guid) : std::string("removed"));
  }
  LUWrite_(kProgram, 1, line.c_str());
}

// The information panel's target: the move window's first selected recording.
class SelectedRecording : public tolva::InfoPanelTarget {
 public:
  explicit SelectedRecording(tolva::MoveWindowController& window) : window_(window) {}
  std::shared_ptr<tolva::TSRecordedFile> infoItem() override {
    const std::vector<size_t>& rows = window_.state().selectedRows;
    const std::vector<tolva::RecordingRef> contents = window_.moveContents();
    if (rows.empty() || rows.front() >= contents.size()) return nullptr;
    return contents[rows.front()];
  }

 private:
  tolva::MoveWindowController& window_;
};

}  // namespace

int TolvaMain_Main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", kProgram, QUARN_VERSION);
    return 0;
  }
  if (argc > 1) {
    std::fprintf(stderr, "usage: %s [--version]\n", kProgram);
    return 2;
  }
  // A shell starts background jobs with SIGINT ignored: it gets its default action back, so
  // that the application's quit on SIGINT sees it.
  signal(SIGINT, SIG_DFL);
  signal(SIGPIPE, SIG_IGN);
  // The application quits on SIGTERM, SIGINT and SIGHUP.
  quarn::ui::Application app(argc, argv);

  open_suite_log();
  say(std::string(kProgram) + ": started (version " + QUARN_VERSION + ", pid " + std::to_string(getpid()) + ")");
  // The drives, followed from the start: each change of the list is logged.
  quarn::NotificationCenter& center = quarn::NotificationCenter::default_center();
  const auto observer = center.add_observer(kODFSLib_UpdateDeviceListNotification, nullptr,
                                            [](const quarn::Notification&) { log_drives(); });
  if (!DevCtrl::InitializeDriveModule()) LUWrite_(kProgram, 1, (std::string(kProgram) + ": no drive list").c_str());
  // A medium's file system is the logical volume of its disc; a blank DVD-R's is the
  // disc-at-once proxy.
  InstallLogicalVolume();
  InstallDAOFileSystem();
  // The run counts as not ended normally until it terminates.
  quarn::UserDefaults defaults(tolva::kDiscWriterDefaultsDomain);
  tolva::AppDelegate delegate(defaults);
  delegate.applicationDidFinishLaunching();
  // The system stays awake while the application runs (a move must not be cut by idle sleep).
  const quarn::power::IdleInhibitor awake("Quarn Disk Writer", "Writing recordings to disc");
  LUWrite_(kProgram, 1, (std::string(kProgram) + (awake.held() ? ": idle inhibitor held" : ": no idle inhibitor")).c_str());

  int status = 0;
  {
    tolva::QtAlertService alerts;
    tolva::setAlertService(&alerts);
    quarn::ipc::DistributedNotificationCenter distributed(quarn::RunLoop::main());
    tolva::QvMoveCoreManager& bridge = tolva::QvMoveCoreManager::sharedInstance();
    tolva::DriveObserver& drives = tolva::DriveObserver::sharedInstance();
    tolva::MoveWindowController controller(bridge, drives, defaults);
    controller.setDistributedCenter(&distributed);
    tolva::MoveWindow window(controller, defaults);
    tolva::MoveProgressWindow progressWindow(&window);
    tolva::ChangeDiscWindow changeDiscWindow(&window);
    // The move job and its change-disc window over the window's figures; their entries go to
    // the disc writer's event log.
    tolva::MoveChangeDiscController::Environment changeEnv;
    changeEnv.bridge = &bridge;
    changeEnv.window = &controller;
    changeEnv.defaults = &defaults;
    changeEnv.view = &changeDiscWindow;
    auto eventLog = [](const quarn::Dictionary& entry) {
      quarn::Dictionary fields = entry;
      const auto name = fields.find("event");
      if (name == fields.end() || !name->second.is_string()) return;
      const std::string event = *name->second.string();
      fields.erase(name);
      tolva::dwEvent(event, std::move(fields));
    };
    changeEnv.eventLog = eventLog;
    tolva::MoveChangeDiscController changeDisc(changeEnv);
    tolva::MoveProgressController::Environment progressEnv;
    progressEnv.bridge = &bridge;
    progressEnv.window = &controller;
    progressEnv.changeDisc = &changeDisc;
    progressEnv.defaults = &defaults;
    progressEnv.view = &progressWindow;
    progressEnv.terminate = [] { quarn::ui::Application::quit(); };
    progressEnv.eventLog = eventLog;
    tolva::MoveProgressController progress(progressEnv);
    changeDisc.setMoveProgressController(&progress);
    controller.setMoveJob(&progress, &changeDisc);
    progressWindow.setController(&progress);
    changeDiscWindow.setController(&changeDisc);
    // The information panel shows the first selected row whenever rows are selected.
    tolva::InfoPanel infoPanel(tolva::InfoPanelController::sharedInstance(), &window);
    const auto selected = std::make_shared<SelectedRecording>(controller);
    const auto selection = center.add_observer(tolva::kUpdateDisplayNotificationName, nullptr,
                                               [&controller, selected](const quarn::Notification&) {
                                                 if (!controller.state().selectedRows.empty())
                                                   tolva::InfoPanelController::sharedInstance().setTarget(selected);
                                               });
    app.on_will_terminate([&] {
      defaults.set("MoveWindow visible", window.isVisible());
      window.hide();
    });
    // The window once the loop runs (the engine starts under its start panel); without the
    // engine no window shows and the application ends.
    quarn::DispatchQueue::main().async([&] {
      if (!controller.show()) {
        say(std::string(kProgram) + ": the move engine did not start");
        status = 1;
        quarn::ui::Application::quit();
      }
    });
    app.exec();
    drives.stopObserving();
    controller.setDistributedCenter(nullptr);
    controller.setMoveJob(nullptr, nullptr);
    center.remove_observer(selection);
    tolva::InfoPanelController::sharedInstance().setTarget(nullptr);
    // Work still queued on the main loop runs while the window and its controller exist.
    for (int i = 0; i < 100 && quarn::RunLoop::main().run_once(0); ++i) {
    }
    tolva::setAlertService(nullptr);
  }
  tolva::InfoPanelController::resetSharedInstance();
  delegate.applicationWillTerminate();
  tolva::QvMoveCoreManager::sharedInstance().stop();
  SetMediumFileSystemPeers(nullptr);
  DevCtrl::TerminateDriveModule();
  center.remove_observer(observer);
  say(std::string(kProgram) + ": stopped");
  LUFinalize_();
  return status;
}
