// The cloud-recording pane's texts for the storage account's figures (the examples of its
// rules), and the settings window's offer of the pane: in cloud-recording playback mode, for a
// model that records to the cloud, and refused without a storage account.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tv-app/shell/alerts.h"
#include "tv-app/shell/app_delegate.h"
#include "tv-app/ui/settings/cloud_rec_setting_pane.h"
#include "tv-app/ui/settings/setting_window.h"

namespace {

using mirsk::CloudRecSettingViewController;
using mirsk::localizedString;

// Binary units: the expected texts write 5 * kGiB as "5.0GB", so the pane's GB is 1024 cubed
// bytes.
constexpr uint64_t kGiB = 1ull << 30, kMiB = 1ull << 20;

// Checks the text rules on plain numbers, without a pane or a context. The labels come from
// localizedString, so the expected texts hold in whichever language is loaded.
TEST(CloudRecSettingPane, StorageAndPlayingTimeTexts) {
  const std::string percent = localizedString("CloudRecSettingStoragePercent");
  const std::string hour = localizedString("CloudRecSettingStorageRemainHour");
  const std::string minute = localizedString("CloudRecSettingStorageRemainMinute");
  struct Case {
    // All four are bytes; the playing time comes from allowed minus downloaded, not from the
    // storage figures.
    uint64_t used, total, downloaded, allowed;
    const char* model;
    std::string storage;
    int percent;
    std::string remain;
  };
  // The rows cover the edges. 2160 MiB left is 60 minutes at 36 MiB a minute, shown as 1 hour 0
  // minutes. A total of 0 gives 0% instead of a division by zero. 100 / 33.75 is 2.96 and is cut
  // to 2 minutes, just as 0.5 of 3 GiB, 16.67%, is cut to 16. Below one hour the hour part is left
  // out. 9 MiB downloaded of 8 allowed gives 0 minutes, where an unsigned subtraction would wrap
  // to a huge time. An allowance of 0 means unlimited, even with 5 bytes downloaded.
  const std::vector<Case> cases = {
      {5 * kGiB, 100 * kGiB, 0, 2160 * kMiB, "NTX-D603", "5.0GB/100.0GB", 5, "1" + hour + "0" + minute},
      {0, 0, 900 * kMiB, 1000 * kMiB, "NTX-B900T", "0.0GB/0.0GB", 0, "2" + minute},  // 100 MiB at 33.75
      {kGiB / 2, 3 * kGiB, 7 * kMiB, 7 * kMiB, "NTX-D603", "0.5GB/3.0GB", 16, "0" + minute},
      {kGiB, 2 * kGiB, 9 * kMiB, 8 * kMiB, "NTX-D603", "1.0GB/2.0GB", 50, "0" + minute},
      {kGiB, 2 * kGiB, 5, 0, "NTX-D603", "1.0GB/2.0GB", 50, localizedString("Setting_CloudRemainingPlayTime_UnlimitedTime")},
  };
  for (const Case& c : cases) {
    const auto t = CloudRecSettingViewController::textsOf(c.used, c.total, c.downloaded, c.allowed, c.model);
    EXPECT_EQ(t.storage, c.storage);
    EXPECT_EQ(t.percent, c.percent) << c.storage;
    EXPECT_EQ(t.percentText, std::to_string(c.percent) + "%" + percent);
    EXPECT_EQ(t.remain, c.remain) << c.storage;
  }
}

// Counts quota reads and change callbacks over two appearances, so a pane that kept the first
// figures would fail.
TEST(CloudRecSettingPane, ReadsTheFiguresEachTimeItAppears) {
  mirsk::SettingsContext context;
  int reads = 0;
  context.baiduStorageStorageQuota = [&] {
    ++reads;
    // Only the storage sizes are given; the absent download figures lead to the unlimited text
    // checked at the end.
    return quarn::Dictionary{{"UsedSize", quarn::Value(int64_t(5 * kGiB))}, {"TotalSize", quarn::Value(int64_t(100 * kGiB))}};
  };
  context.connectedTunerModelName = [] { return std::optional<std::string>("NTX-D603"); };
  CloudRecSettingViewController pane(context);
  int changes = 0;
  pane.setOnChange([&] { ++changes; });
  pane.viewWillAppear();
  pane.viewWillAppear();
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(pane.storageText(), "5.0GB/100.0GB");
  EXPECT_EQ(pane.storageRemainTimeText(), localizedString("Setting_CloudRemainingPlayTime_UnlimitedTime"))
      << "no download figures: no allowance";
}

// Walks one context through its states. The lambdas capture the locals by reference, so assigning
// mode, cloud or user changes what the window logic sees without rebuilding the context.
TEST(CloudRecSettingPane, TheWindowOffersItAndRefusesItWithoutAnAccount) {
  mirsk::SettingsContext c;
  int64_t mode = 0;
  bool cloud = false;
  std::string user;
  std::vector<std::string> alerts;
  int windows = 0;
  c.connectionMode = [&] { return mode; };
  c.hasConnected = [] { return true; };
  c.easySettingIsDone = [] { return true; };
  c.isPairedInLocalTuner = [] { return false; };
  c.isCloudRecSupported = [&] { return cloud; };
  c.baiduStorageAccountUserId = [&] { return user; };
  c.alert = [&](const std::string& message, const std::string&, const std::string&, const std::string&, bool) {
    alerts.push_back(message);
    // Stands for a click on the alert's first button, which is what makes the refusal below open
    // the cloud-recording window.
    return 1000;
  };
  c.showCloudRecSettingWindow = [&] { ++windows; };
  using Items = std::vector<std::string>;
  EXPECT_EQ(mirsk::settingToolbarItems(c),
            (Items{"HontaiSetting", "ChannelSetting", "ProgramSetting", "ViewSetting", "AgreementSetting", "InfoSetting"}));
  EXPECT_FALSE(mirsk::SettingWindowLogic(c, nullptr).hasPane("CloudRecSetting"));
  // In mode 0 the model's support alone decides: the pane appears between ViewSetting and
  // AgreementSetting, and the other panes stay.
  cloud = true;
  EXPECT_EQ(mirsk::settingToolbarItems(c), (Items{"HontaiSetting", "ChannelSetting", "ProgramSetting", "ViewSetting",
                                                   "CloudRecSetting", "AgreementSetting", "InfoSetting"}));
  cloud = false;
  // Mode 3 offers the pane even though cloud is false again, and drops the four other panes.
  mode = 3;
  EXPECT_EQ(mirsk::settingToolbarItems(c), (Items{"ViewSetting", "CloudRecSetting", "AgreementSetting"}));
  mirsk::SettingWindowLogic logic(c, nullptr);
  ASSERT_TRUE(logic.hasPane("CloudRecSetting"));
  // Selects another tab first, so that the refusal can be seen as the selection staying there.
  logic.showTab("ViewSetting");
  logic.showTab("CloudRecSetting");
  EXPECT_EQ(logic.selectedTab(), "ViewSetting") << "refused without an account";
  EXPECT_EQ(alerts, (Items{"CloudRecSettingNoAccountDialogTitle"}));
  EXPECT_EQ(windows, 1) << "the first button opens the cloud-recording window";
  // The same logic object now accepts the tab, so the account is looked up at each showTab and not
  // kept from construction.
  user = "qvs_someone";
  logic.showTab("CloudRecSetting");
  EXPECT_EQ(logic.selectedTab(), "CloudRecSetting");
  // The list still holds the earlier refusal, so a size of 1 means that this time no alert was
  // shown.
  EXPECT_EQ(alerts.size(), 1u);
}

}  // namespace
