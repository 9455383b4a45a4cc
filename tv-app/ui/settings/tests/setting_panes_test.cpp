// The settings window's tuner pane and channel pane as controllers, against a fake tuner and
// machine on a manual clock: the maintenance tab's boxes by model, the window heights, the
// storage hours, the reset, the disk format with its refresh 5 s later, the deletion of every
// recording and each of its refusals and cancel points, the recording-volume menu and its
// checks; the intensity tab's reads every 5 s while shown, its texts and attenuator; and the
// mount table read for the volume menu.
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "tools/testing/testing.h"
#include "tv-app/model/media_content_list.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/app_delegate.h"
#include "tv-app/shell/system_utility.h"
#include "tv-app/ui/settings/tests/connection_fakes.h"
#include "tv-app/ui/settings/tuner_setting_panes.h"
#include "tv-app/ui/settings/tv_setting_panes.h"
#include "tv-app/ui/settings/volume_list.h"

using namespace mirsk;
using mirsk::testing::FakeWindow;
using mirsk::testing::FakeWorld;
using mirsk::testing::Posted;

namespace {

class PanesTest : public ::testing::Test {
 protected:
  void SetUp() override { quarn::UserDefaults::reset_standard(); }
  void TearDown() override { quarn::UserDefaults::reset_standard(); }
  FakeWorld world;
};

TEST_F(PanesTest, TheMaintenanceBoxesFollowTheModelTunnelAndLocalPairing) {
  struct Case {
    const char* name;
    bool b900t, brisca, kq730, local, tunnel, remotable;
    bool tunerHidden, resetEnabled;
    const char* fieldKey;
    bool diskHidden, formatEnabled;
    int innerTab;
    double windowHeight, innerHeight;  // the inner tab's height only counts with the tuner box hidden
  } cases[] = {
      {"three-tuner box", true, true, false, false, false, false, true, false, "", true, true, 0, 288,
       TunerInitializeViewController::kHddInitializeBoxHeight + TunerInitializeViewController::kHddInformationBoxHeight},
      {"network box", false, true, false, false, false, false, false, true, "BriscaInitializeMessage", false, true, 0, 540, 0},
      {"remotable box through the tunnel", false, true, false, false, true, true, false, false,
       "BriscaInitializeMessage_510X", false, true, 0, 540, 0},
      {"USB tuner not paired locally", false, false, true, false, false, false, false, true, "BriscaInitializeMessage",
       true, true, 0, 540, 0},
      {"USB tuner paired locally", false, false, true, true, false, false, false, true, "BriscaInitializeMessage", false,
       true, 1, 540, 0},
      {"another tuner", false, false, false, false, false, false, false, false, "BriscaInitializeMessage", false, false,
       0, 540, 0},
  };
  for (const Case& c : cases) {
    world.b900t = c.b900t;
    world.brisca = c.brisca;
    world.kq730 = c.kq730;
    world.local = c.local;
    world.tunnel = c.tunnel;
    world.remotable = c.remotable;
    TunerSettingViewController pane(world.context());
    FakeWindow window;
    pane.setSettingWindow(&window);
    pane.awake();
    ASSERT_EQ(pane.tabs().size(), 1u) << c.name;
    EXPECT_EQ(pane.tabs()[0].labelKey, "Setting_Brisca_Hontai");
    pane.tabViewDidSelectTabViewItem("TunerInitialize");
    // The window keeps its top edge (y + height = 600).
    EXPECT_EQ(window.f, (quarn::ui::Rect{100, 600 - c.windowHeight, 600, c.windowHeight})) << c.name;
    const TunerInitializeViewController& tab = pane.tunerInitializeViewController();
    EXPECT_EQ(tab.tunerInitializeBox().hidden, c.tunerHidden) << c.name;
    if (!c.tunerHidden) {
      EXPECT_EQ(tab.briscaInitializeButtonEnabled(), c.resetEnabled) << c.name;
      EXPECT_EQ(tab.tunerInitializeFieldKey(), c.fieldKey) << c.name;
    }
    EXPECT_EQ(tab.hddInitializeBox().hidden, c.diskHidden) << c.name;
    if (!c.diskHidden) EXPECT_EQ(tab.hddInitializeButtonEnabled(), c.formatEnabled) << c.name;
    EXPECT_EQ(tab.innerTab(), c.innerTab) << c.name;
    EXPECT_EQ(tab.tabViewFrame().height,
              c.tunerHidden ? c.innerHeight : TunerInitializeViewController::kTabViewDefault.height)
        << c.name;
  }
}

TEST_F(PanesTest, StorageFiguresAreHoursOfRecording) {
  EXPECT_DOUBLE_EQ(gigabytesPerHour(0), 10.5);
  EXPECT_DOUBLE_EQ(gigabytesPerHour(24), 10.546875);
  // The label, "about", the figure and "hours", each of the tables.
  const auto line = [](const char* label, const char* figure) {
    return localizedString(label) + " :" + localizedString("ABOUT") + figure + " " + localizedString("HOUR");
  };
  EXPECT_EQ(storageLine("StorageTotalTime", 1953 / 10.5), line("StorageTotalTime", "186.0"));
  EXPECT_EQ(storageLine("StorageFreeTime", 488 / 10.5), line("StorageFreeTime", " 46.5"));

  // A network box: total, used, free and reserved, read when the tab shows.
  world.storage = {0, 2000000, 1500000, 500000, 24};
  world.reservedBytes = 21ull << 30;
  {
    TunerInitializeViewController box(world.context());
    box.awake();
    box.viewWillAppear();
    world.clock.runPosted();
    EXPECT_EQ(box.hddInformationField(), line("StorageTotalTime", "186.0"));
    EXPECT_EQ(box.storageUsedTimeField(), line("StorageUsedTime", "139.4"));  // 1464 / 10.5, bit rate ignored
    EXPECT_EQ(box.storageFreeTimeField(), line("StorageFreeTime", " 46.5"));
    EXPECT_EQ(box.storageReservedTimeField(), line("StorageReservedTime", "  2.0"));
    // No disk: "NoHdd" and the other fields empty.
    world.storage = {0, 0, 0, 0, 0};
    box.getHddInformation();
    world.clock.runPosted();
    EXPECT_EQ(box.hddInformationField(), localizedString("NoHdd"));
    EXPECT_EQ(box.storageFreeTimeField(), "");
    EXPECT_EQ(box.storageReservedTimeField(), "");
  }

  // The local tuner: its free hours at the assumed bit rate, else at 10.5 GB per hour.
  world.brisca = false;
  world.kq730 = true;
  world.local = true;
  world.storage = {0, 1000000, 500000, 500000, 0};
  TunerInitializeViewController usb(world.context());
  usb.awake();
  world.clock.runPosted();
  EXPECT_EQ(usb.storageFreeTimeFieldUsb(), line("StorageFreeTime", " 46.5"));
  world.storage.bitrate = 24;
  // The storage notification may come from any thread: the figures are read on the main thread.
  const int reads = world.storageReads;
  std::thread([] {
    quarn::NotificationCenter::default_center().post(kStorageStateMediaContentListUpdatedNotification);
  }).join();
  EXPECT_EQ(world.storageReads, reads);
  world.clock.runPosted();
  EXPECT_EQ(world.storageReads, reads + 1);
  EXPECT_EQ(usb.storageFreeTimeFieldUsb(), line("StorageFreeTime", " 46.3"));  // 488 / 10.546875
  world.storage.result = -1;
  usb.getHddInformation();
  world.clock.runPosted();
  EXPECT_EQ(usb.storageFreeTimeFieldUsb(), localizedString("NoHdd"));
  // Another tuner shows its free hours in the information field.
  world.kq730 = false;
  world.local = false;
  world.storage = {0, 100, 50, 10240, 0};
  TunerInitializeViewController other(world.context());
  other.awake();
  other.getHddInformation();
  world.clock.runPosted();
  EXPECT_EQ(other.hddInformationField(), line("StorageFreeTime", "  1.0"));
}

TEST_F(PanesTest, AFreedTabHearsNoMoreOfTheStorage) {
  {
    TunerInitializeViewController tab(world.context());
    tab.awake();
    tab.getHddInformation();  // its answer is still queued
    quarn::NotificationCenter::default_center().post(kStorageStateMediaContentListUpdatedNotification);
  }
  const int reads = world.storageReads;
  world.clock.runPosted();
  quarn::NotificationCenter::default_center().post(kStorageStateMediaContentListUpdatedNotification);
  world.clock.runPosted();
  EXPECT_EQ(world.storageReads, reads);
}

TEST_F(PanesTest, TheTunerResetConfirmsStopsViewingAndQuitsOrReportsItsFailure) {
  Posted posted({kBriscaInitializedNotification});
  struct Case {
    const char* name;
    bool recording, kq730, wifi;
    std::vector<int> answers;
    int resetAnswer;
    std::vector<std::string> modal, sheets;
    int resets, terminates;
  } cases[] = {
      {"during a recording", true, false, false, {}, 0, {}, {"RFG-WA-001"}, 0, 0},
      {"cancelled", false, false, false, {1001}, 0, {"BriscaInitializeConfirmation"}, {}, 0, 0},
      {"done", false, false, false, {}, 0, {"BriscaInitializeConfirmation", "PleaseRebootAfterReset_510X"}, {}, 1, 1},
      {"done with Wi-Fi", false, false, true, {}, 0, {"BriscaInitializeConfirmation", "PleaseRebootAfterReset"}, {}, 1, 1},
      {"failed, USB tuner", false, true, false, {}, 5, {"BriscaInitializeConfirmation"}, {"DmsResetFailed_K730"}, 1, 0},
      {"failed, Wi-Fi", false, false, true, {}, 5, {"BriscaInitializeConfirmation"}, {"DmsResetFailed"}, 1, 0},
      {"failed", false, false, false, {}, 5, {"BriscaInitializeConfirmation"}, {"DmsResetFailed_510X"}, 1, 0},
  };
  for (const Case& c : cases) {
    FakeWorld w;
    w.recording = c.recording;
    w.kq730 = c.kq730;
    w.wifi = c.wifi;
    w.answers = c.answers;
    w.resetAnswer = c.resetAnswer;
    posted.seen.clear();
    TunerInitializeViewController tab(w.context());
    tab.awake();
    tab.tunerInitClicked();
    // The outcome shows later, on the main thread.
    EXPECT_EQ(w.terminates, 0) << c.name;
    w.clock.runPosted();
    EXPECT_EQ(w.modal, c.modal) << c.name;
    EXPECT_EQ(w.alerts, c.sheets) << c.name;
    EXPECT_EQ(w.resets, c.resets) << c.name;
    EXPECT_EQ(w.stopViews, c.resets) << c.name;
    EXPECT_EQ(w.terminates, c.terminates) << c.name;
    EXPECT_EQ(posted.seen.size(), size_t(c.terminates)) << c.name;
  }
}

TEST_F(PanesTest, TheDiskFormatReportsItsFailureAndReadsTheFiguresFiveSecondsLater) {
  struct Case {
    uint32_t answer;
    std::vector<std::string> sheets;
  } cases[] = {{0, {}}, {815, {"HddInitializeFailedForPlaying"}}, {811, {"HddInitializeFailedForRecording"}},
               {3, {"HddInitializeFailed"}}};
  for (const Case& c : cases) {
    FakeWorld w;
    w.formatAnswer = c.answer;
    TunerInitializeViewController tab(w.context());
    tab.awake();
    const int reads = w.storageReads;
    tab.hddInitButtonClicked();
    EXPECT_EQ(w.formats, 1);
    w.clock.advance(4.9);
    EXPECT_EQ(w.alerts, c.sheets) << c.answer;
    EXPECT_EQ(w.storageReads, reads) << c.answer;
    w.clock.advance(0.2);
    EXPECT_EQ(w.storageReads, reads + 1) << c.answer;
  }
  // Refused during a recording, cancelled at the confirmation; a freed tab reads nothing.
  world.recording = true;
  {
    TunerInitializeViewController tab(world.context());
    tab.hddInitButtonClicked();
    world.recording = false;
    world.answers = {1001};
    tab.hddInitButtonClicked();
    world.answers = {};
    tab.hddInitButtonClicked();
  }
  EXPECT_EQ(world.alerts, std::vector<std::string>{"RFG-WA-001"});
  EXPECT_EQ(world.formats, 1);
  EXPECT_EQ(world.clock.pendingTimers(), 0u);
}

TEST_F(PanesTest, DeletingEveryRecordingAsksThreeTimesAndStopsAtEachCancel) {
  Posted posted({kServerWillDeleteAllContentsNotification});
  struct Case {
    const char* name;
    size_t recording;
    bool playing, protectedOne;
    std::vector<int> answers;
    bool deleteAnswer;
    std::vector<std::string> modal;
    int deletes, terminates;
  } cases[] = {
      {"recording", 1, false, false, {}, true, {"ERR_TUNER_RESET_NOW_RECORDING"}, 0, 0},
      {"playing", 0, true, false, {}, true, {"ERR_TUNER_RESET_NOW_LIBRARY_MODE"}, 0, 0},
      {"first cancelled", 0, false, true, {1001}, true, {"ERR_TUNER_RESET_1ST"}, 0, 0},
      {"protected cancelled", 0, false, true, {1000, 1001}, true,
       {"ERR_TUNER_RESET_1ST", "ERR_TUNER_RESET_PROTECTED_FILE_INCLUDED"}, 0, 0},
      {"last cancelled", 0, false, false, {1000, 1001}, true, {"ERR_TUNER_RESET_1ST", "ERR_TUNER_RESET_2ND"}, 0, 0},
      {"deleted", 0, false, true, {}, true,
       {"ERR_TUNER_RESET_1ST", "ERR_TUNER_RESET_PROTECTED_FILE_INCLUDED", "ERR_TUNER_RESET_2ND",
        "ERR_TUNER_RESET_FINISHED"},
       1, 1},
      {"refused", 0, false, false, {}, false, {"ERR_TUNER_RESET_1ST", "ERR_TUNER_RESET_2ND", "ERR_TUNER_RESET_FAILED"}, 1,
       0},
  };
  for (const Case& c : cases) {
    FakeWorld w;
    w.recordingContents = c.recording;
    w.playing = c.playing;
    w.protectedContent = c.protectedOne;
    w.answers = c.answers;
    w.deleteAnswer = c.deleteAnswer;
    posted.seen.clear();
    TunerInitializeViewController tab(w.context());
    tab.deleteAllContentsButtonClicked();
    w.clock.runPosted();
    EXPECT_EQ(w.modal, c.modal) << c.name;
    EXPECT_EQ(w.deletes, c.deletes) << c.name;
    EXPECT_EQ(posted.seen.size(), size_t(c.deletes)) << c.name;
    EXPECT_EQ(w.terminates, c.terminates) << c.name;
  }
}

TEST_F(PanesTest, TheVolumeMenuShowsAnUnmountedVolumeStruckThroughUntilItComesBack) {
  world.brisca = false;
  world.kq730 = true;
  world.local = true;
  world.mounted = {"/", "/media/Rec Disk"};
  world.recVolume = "/media/Rec Disk";
  using Item = TunerInitializeViewController::VolumeItem;
  TunerInitializeViewController tab(world.context());
  tab.awake();
  EXPECT_TRUE(tab.observingMounts());
  EXPECT_EQ(tab.volumeItems(), (std::vector<Item>{{"/", "/", false}, {"Rec Disk", "/media/Rec Disk", false}}));
  EXPECT_EQ(tab.selectedVolume(), 1u);
  // Unmounted: the stored name, struck through, is the selected item.
  quarn::UserDefaults::standard().set(kRecVolumeDisplayNameKey, quarn::Value(std::string("My recordings")));
  world.mounted = {"/"};
  ASSERT_TRUE(world.mountChanged);
  world.mountChanged();
  EXPECT_EQ(tab.volumeItems(), (std::vector<Item>{{"/", "/", false}, {"My recordings", "/media/Rec Disk", true}}));
  EXPECT_EQ(tab.selectedVolume(), 1u);
  // Mounted again: the normal item is back. Refreshing the tab watches the table once.
  world.mounted = {"/", "/media/Rec Disk"};
  world.mountChanged();
  EXPECT_FALSE(tab.volumeItems()[1].struckThrough);
  tab.updateSubviews();
  EXPECT_EQ(world.mountWatches, 1);
}

TEST_F(PanesTest, AChosenVolumePassesEveryCheckBeforeTheServerGetsIt) {
  world.brisca = false;
  world.kq730 = true;
  world.local = true;
  world.recVolume = "/";
  world.mounted = {"/", "/media/a"};
  world.directories = {"/", "/media/a"};
  struct Case {
    const char* name;
    size_t recording;
    bool missing, slow, foreignFormat, locked;
    uint64_t freeMegabytes;
    std::string alert;
  } cases[] = {
      {"recordings running", 1, false, false, false, false, 5000,
       "ERR_UNABLE_TO_CHANGE_RECORDING_DIRECTORY_WHILE_RECORDING"},
      {"gone", 0, true, false, false, false, 5000, "ERR_REC_FOLDER_NOT_FOUND"},
      {"USB 1.x", 0, false, true, false, false, 5000, "ERR_REC_DIRECTORY_LOW_SPEED"},
      {"not a recordable file system", 0, false, false, true, false, 5000, "ERR_REC_DIRECTORY_SELECTION"},
      {"no access", 0, false, false, false, true, 5000, "ERR_REC_DIRECTORY_SELECTION"},
      {"1,023 MB free", 0, false, false, false, false, 1023, "ERR_REC_DIRECTORY_FULL"},
      {"1,024 MB free", 0, false, false, false, false, 1024, ""},
  };
  for (const Case& c : cases) {
    world.recordingContents = c.recording;
    world.directories = c.missing ? std::vector<std::string>{"/"} : std::vector<std::string>{"/", "/media/a"};
    world.lowSpeed = c.slow ? std::vector<std::string>{"/media/a"} : std::vector<std::string>{};
    world.notRecordable = c.foreignFormat ? std::vector<std::string>{"/media/a"} : std::vector<std::string>{};
    world.inaccessible = c.locked ? std::vector<std::string>{"/media/a/Quarn Server/Rec"} : std::vector<std::string>{};
    world.freeMegabytes = c.freeMegabytes;
    world.recVolume = "/";
    world.modal.clear();
    world.volumeSets.clear();
    TunerInitializeViewController tab(world.context());
    tab.awake();
    tab.selectVolume(1);
    EXPECT_EQ(world.modal, c.alert.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.alert}) << c.name;
    EXPECT_EQ(world.volumeSets.size(), c.alert.empty() ? 1u : 0u) << c.name;
    // The pop-up shows the volume in use: the refused one's menu is rebuilt from the server.
    EXPECT_EQ(tab.selectedVolume(), c.alert.empty() ? 1u : 0u) << c.name;
  }
  EXPECT_EQ(quarn::UserDefaults::standard().string(kRecVolumeDisplayNameKey).value_or(""), "a");
  // The full volume's text is its format with the integer 1.
  EXPECT_EQ(refusalInformativeText(VolumeRefusal{"", "At least %d GB free", true}), "At least 1 GB free");
  // The server refuses: no message, the stored name stays, the menu shows the server's path.
  quarn::UserDefaults::standard().remove(kRecVolumeDisplayNameKey);
  world.setRecVolumeAnswer = false;
  world.recVolume = "/";
  world.modal.clear();
  TunerInitializeViewController tab(world.context());
  tab.awake();
  tab.selectVolume(1);
  EXPECT_TRUE(world.modal.empty());
  EXPECT_FALSE(quarn::UserDefaults::standard().string(kRecVolumeDisplayNameKey));
  EXPECT_EQ(tab.selectedVolume(), 0u);
}

TEST(VolumeList, TheMountTableGivesTheBlockDeviceFileSystems) {
  const std::string table =
      "21 27 0:20 / /proc rw - proc proc rw\n"
      "25 23 0:23 / /dev/shm rw - tmpfs tmpfs rw\n"
      "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
      "40 27 8:17 / /media/Rec\\040Disk rw master:2 - xfs /dev/sdb1 rw\n"
      "41 27 8:17 /sub /srv/bound rw - xfs /dev/sdb1 rw\n"
      "42 27 0:45 / /mnt/share rw - nfs4 server:/export rw\n"
      "43 27 0:46 / /mnt/fuse rw - fuseblk /dev/sdc1 rw\n"
      "44 27 0:47 / /home rw - btrfs /dev/sda2 rw\n"
      "45 27 0:47 / /home rw - btrfs /dev/sda2 rw\n"
      "garbage line\n";
  EXPECT_EQ(mountedLocalVolumePathsIn(table), (std::vector<std::string>{"/", "/media/Rec Disk", "/home"}));
  struct Name {
    std::string path, name;
  } names[] = {{"/", "/"}, {"/media/Rec Disk", "Rec Disk"}, {"/media/usb/", "usb"}, {"", ""}, {"disk", "disk"}};
  for (const Name& n : names) EXPECT_EQ(lastPathComponent(n.path), n.name) << n.path;
  EXPECT_FALSE(mountedLocalVolumePaths().empty());  // this machine's root at least
}

// The guide page's notebook test: a computer with a battery of its own in the power-supply
// folder; mains adapters, a USB supply and a mouse's battery do not make one.
TEST(GuidePage, ANotebookIsAComputerWithABatteryOfItsOwn) {
  struct Supply {
    std::string name, type, scope;
  };
  struct Case {
    const char* what;
    std::vector<Supply> supplies;
    bool notebook;
  } cases[] = {
      {"nothing", {}, false},
      {"mains and usb", {{"AC", "Mains", ""}, {"ucsi-source-psy-1", "USB", ""}}, false},
      {"a mouse's battery", {{"hidpp_battery_0", "Battery", "Device"}}, false},
      {"the system battery", {{"AC", "Mains", ""}, {"BAT0", "Battery", ""}}, true},
      {"a system-scoped battery", {{"BAT1", "Battery", "System"}}, true},
  };
  for (const Case& c : cases) {
    const std::string dir = quarn::testing::make_temp_dir("power-supply");
    for (const Supply& s : c.supplies) {
      const std::string folder = dir + "/" + s.name;
      ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
      std::ofstream(folder + "/type") << s.type << "\n";
      if (!s.scope.empty()) std::ofstream(folder + "/scope") << s.scope << "\n";
    }
    EXPECT_EQ(isNoteTypeIn(dir), c.notebook) << c.what;
    quarn::testing::remove_tree(dir);
  }
  EXPECT_FALSE(isNoteTypeIn("/nonexistent/power_supply"));
}

TEST_F(PanesTest, TheIntensityIsReadEveryFiveSecondsWhileItsTabIsSelected) {
  struct Text {
    uint32_t value;
    std::string text;
  } texts[] = {{0, "0"}, {100, "100"}, {101, noIntensityText()}, {0xFFFFFFFF, noIntensityText()}};
  for (const Text& t : texts) EXPECT_EQ(intensityText(t.value), t.text) << t.value;

  world.attenuator = true;
  world.attenuatorOn = true;
  world.intensity = 42;
  {
    TvSettingViewController host(world.context());
    host.awake();
    WaveIntensityViewController& view = host.intensityPane();
    EXPECT_EQ(view.intensity(), noIntensityText());
    EXPECT_EQ(view.aboutKeys()[3], "WaveIntensity_3");
    EXPECT_TRUE(view.attenuatorShown());
    EXPECT_TRUE(view.attenuatorOn());
    EXPECT_EQ(host.selectedTab(), "ChannelScan");
    world.clock.advance(20);
    EXPECT_EQ(world.intensityReads, 0);
    host.selectTab("AntennaLevel");
    world.clock.runPosted();
    EXPECT_EQ(view.intensity(), "42");
    world.intensity = 101;
    world.clock.advance(5);
    EXPECT_EQ(world.intensityReads, 2);
    EXPECT_EQ(view.intensity(), noIntensityText());
    host.selectTab("ChannelScan");
    world.clock.advance(20);
    EXPECT_EQ(world.intensityReads, 2);
    // A refused attenuator change puts the box back.
    world.attenuatorAnswer = -1;
    view.attenuatorChecked(false);
    EXPECT_TRUE(view.attenuatorOn());
    world.attenuatorAnswer = 0;
    view.attenuatorChecked(false);
    EXPECT_FALSE(view.attenuatorOn());
    host.selectTab("AntennaLevel");
  }
  // The host's release stops the reads; an answer under way reaches nothing.
  world.clock.advance(20);
  EXPECT_EQ(world.intensityReads, 3);
  EXPECT_EQ(world.clock.pendingTimers(), 0u);

  // Without an attenuator nothing of it shows; through the tunnel it shows but cannot change.
  world.attenuator = false;
  WaveIntensityViewController plain(world.context());
  plain.awake();
  EXPECT_FALSE(plain.attenuatorShown());
  world.attenuator = true;
  world.tunnel = true;
  WaveIntensityViewController remote(world.context());
  remote.awake();
  EXPECT_TRUE(remote.attenuatorShown());
  EXPECT_FALSE(remote.attenuatorEnabled());
}

}  // namespace
