// The remote connection panes against a tuner of the test (its remote setting as Control's
// getRemoteNetworkSetting / setRemoteNetworkSetting give it) and an alert service of the test:
// the masks read back into the pane, the manual ports' checks, the confirmation of a change and
// of the turn-off with their cancels, the results, tunnel mode, and the settings window offering
// the pane for models that can be viewed remotely and telling it to show when selected.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/scheduler.h"
#include "tv-app/ui/settings/remote_setting_panes.h"
#include "tv-app/ui/settings/setting_window.h"

using namespace mirsk;

namespace {

constexpr const char* kIn = "PortMappingKey_InternalPort";
constexpr const char* kOut = "PortMappingKey_ExternalPort";

// Acts as the tuner and the alert service together. The context's functions hold a pointer to this
// object, so it must stay in place and outlive the panes built from it. A non-zero getResult or
// setResult makes the matching call fail.
struct Tuner {
  int getResult = 0, setResult = 0;
  uint32_t mask = 0;
  quarn::Dictionary tcp;
  int reads = 0;
  struct Write {
    uint32_t mask;
    std::optional<quarn::Dictionary> udp, tcp;
  };
  std::vector<Write> writes;
  // The alert service: what was shown, and the button the user picks for a confirmation.
  std::vector<std::string> sheets, confirmations;
  // 1000 is the first button, OK, and 1001 the second, Cancel.
  int answer = 1000;
  bool tunnel = false;
  quarn::ui::ManualScheduler timers;

  SettingsContext context() {
    SettingsContext c;
    c.timers = &timers;
    c.viaTunnel = [this] { return tunnel; };
    c.getRemoteNetworkSetting = [this](uint32_t* m, quarn::Dictionary* udp, quarn::Dictionary* t) {
      // Counted before the failure check, so failed reads count too.
      ++reads;
      if (getResult != 0) return getResult;
      *m = mask;
      *udp = tcp;
      *t = tcp;
      return 0;
    };
    c.setRemoteNetworkSetting = [this](uint32_t m, const std::optional<quarn::Dictionary>& udp,
                                       const std::optional<quarn::Dictionary>& t) {
      // Recorded before the result is looked at, so a refused write is seen as well. Only an
      // accepted one changes the mask and rules that the next read returns; absent rules are then
      // kept as an empty dictionary.
      writes.push_back({m, udp, t});
      if (setResult == 0) {
        mask = m;
        tcp = t.value_or(quarn::Dictionary{});
      }
      return setResult;
    };
    c.alertSheet = [this](const std::string& key) { sheets.push_back(key); };
    c.alert = [this](const std::string& message, const std::string&, const std::string& first,
                     const std::string& second, bool) {
      // The buttons are joined to the message so that one comparison checks the text and the
      // button order.
      confirmations.push_back(message + " " + first + "/" + second);
      return answer;
    };
    return c;
  }
  // Automatic mode sends -1 for both ports, so Rule(-1, -1) is the rule expected there.
  static quarn::Dictionary Rule(int in, int out) {
    return {{kIn, quarn::Value(int64_t(in))}, {kOut, quarn::Value(int64_t(out))}};
  }
};

// The rows differ by single bits: 0x000B is on and automatic, 0x0400 added to it ticks the UPnP
// box, and 0x1000 selects manual mode. In manual mode the box shows ticked although 0x0400 is
// clear.
TEST(RemoteConnectionPane, MasksReadBackIntoThePane) {
  const struct {
    uint32_t mask;
    int getResult;
    bool checked;
    const char *enabled, *mode;
    bool upnp;
    const char *in, *out;
  } cases[] = {
      {0, 0, false, "ConnectionOff", "AutoMode", true, "", ""},
      {0x000B, 0, true, "ConnectionOn", "AutoMode", false, "", ""},
      {0x040B, 0, true, "ConnectionOn", "AutoMode", true, "", ""},
      {0x100B, 0, true, "ConnectionOn", "ManualMode", true, "20000", "0"},
      {0x100B, int(0x80000003u), false, "ConnectionOff", "AutoMode", true, "", ""},  // a failed read shows off
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.mask << " " << c.getResult);
    Tuner tuner;
    tuner.mask = c.mask;
    tuner.getResult = c.getResult;
    // The same rule is given to all rows, but only the manual one may show it. Its external port 0
    // has to appear as "0", not as an empty field.
    tuner.tcp = Tuner::Rule(20000, 0);
    RemoteSettingViewController pane(tuner.context());
    pane.awake();
    const RemoteConnectionViewController& v = *pane.remoteConnectionViewController();
    // Holds for the failed read too: the pane counts as loaded and the box stays usable, only
    // unticked.
    EXPECT_TRUE(v.loaded());
    EXPECT_TRUE(v.checkEnabled());
    EXPECT_EQ(v.checked(), c.checked);
    EXPECT_EQ(v.enabledTab(), c.enabled);
    EXPECT_EQ(v.modeTab(), c.mode);
    EXPECT_EQ(v.upnpChecked(), c.upnp);
    EXPECT_EQ(v.internalPortField(), c.in);
    EXPECT_EQ(v.externalPortField(), c.out);
    // Each show reads again.
    pane.show();
    // awake() makes the first read and show() the second.
    EXPECT_EQ(tuner.reads, 2);
  }
}

// Goes the whole way for each mode: tick, choose, OK, confirm, write, read back. The fake stores
// the write, so the fields checked at the end come from the tuner's new state and not just from
// what was typed.
TEST(RemoteConnectionPane, AppliedSettingsReachTheTunerAndReadBack) {
  const struct {
    const char* mode;
    bool upnp;
    const char *in, *out;
    // Both manual rows expect 0x100B although one has the UPnP box ticked and the other not: the
    // box does not reach the mask in manual mode.
    uint32_t mask;
    int sentIn, sentOut;
  } cases[] = {
      {"AutoMode", false, "", "", 0x000B, -1, -1},
      {"AutoMode", true, "", "", 0x040B, -1, -1},
      {"ManualMode", true, "8080", "443", 0x100B, 8080, 443},
      {"ManualMode", false, "0", "65535", 0x100B, 0, 65535},  // port 0 passes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.in);
    Tuner tuner;
    RemoteConnectionViewController v(tuner.context());
    v.awake();
    v.checkBoxClicked(true);
    EXPECT_TRUE(tuner.writes.empty()) << "ticking sends nothing";
    EXPECT_EQ(v.enabledTab(), "ConnectionOn");
    v.selectModeTab(c.mode);
    v.setUpnpChecked(c.upnp);
    v.setInternalPortField(c.in);
    v.setExternalPortField(c.out);
    v.okClicked();
    tuner.timers.runPosted();
    ASSERT_EQ(tuner.writes.size(), 1u);
    EXPECT_EQ(tuner.confirmations, (std::vector<std::string>{"Brisca_Peer_Setting_Confirm OK/Cancel"}));
    EXPECT_EQ(tuner.writes[0].mask, c.mask);
    // An absent dictionary would not compare equal, so this also proves that the rules were sent.
    EXPECT_EQ(tuner.writes[0].udp, Tuner::Rule(c.sentIn, c.sentOut)) << "the same rule both ways";
    EXPECT_EQ(tuner.writes[0].tcp, Tuner::Rule(c.sentIn, c.sentOut));
    EXPECT_EQ(tuner.sheets, (std::vector<std::string>{"Brisca_Peer_Setting_Succeeded_ON"}));
    // Read back after the write.
    EXPECT_EQ(v.modeTab(), c.mode);
    EXPECT_EQ(v.upnpChecked(), c.upnp) << "manual mode leaves the box as it was";
    // In automatic mode the -1 ports read back as an empty field.
    EXPECT_EQ(v.internalPortField(), std::string(c.mode) == "ManualMode" ? c.in : "");
  }
  // A refused write says so, and the pane shows what the tuner kept.
  Tuner tuner;
  // The fake keeps mask 0 when it refuses, so the read after the write has to clear the tick the
  // user just made.
  tuner.setResult = int(0x80000009u);
  RemoteConnectionViewController v(tuner.context());
  v.awake();
  v.checkBoxClicked(true);
  v.okClicked();
  tuner.timers.runPosted();
  EXPECT_EQ(tuner.sheets, (std::vector<std::string>{"Brisca_Peer_Setting_Failed"}));
  EXPECT_FALSE(v.checked());
  EXPECT_EQ(v.enabledTab(), "ConnectionOff");
}

// An empty port and one above 65535 give the same message, with separate ones for the internal and
// the external port. No row has both wrong, so the order of the two checks is not fixed here.
TEST(RemoteConnectionPane, ManualPortsAreCheckedBeforeAnythingIsSent) {
  const struct {
    const char *in, *out, *message;
  } cases[] = {
      {"", "443", "Brisca_Peer_Setting_No_In_Port_Number_Message"},
      {"70000", "443", "Brisca_Peer_Setting_No_In_Port_Number_Message"},
      {"8080", "", "Brisca_Peer_Setting_No_Out_Port_Number_Message"},
      {"8080", "70000", "Brisca_Peer_Setting_No_Out_Port_Number_Message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in) + ":" + c.out);
    Tuner tuner;
    // The pane opens already switched on, so OK can be tried without ticking the box.
    tuner.mask = 0x040B;
    RemoteConnectionViewController v(tuner.context());
    v.awake();
    v.selectModeTab("ManualMode");
    v.setInternalPortField(c.in);
    v.setExternalPortField(c.out);
    v.okClicked();
    tuner.timers.runPosted();
    EXPECT_EQ(tuner.sheets, (std::vector<std::string>{c.message}));
    // The ports are checked before the question, so the user is not asked to confirm values that
    // cannot be sent.
    EXPECT_TRUE(tuner.confirmations.empty());
    EXPECT_TRUE(tuner.writes.empty());
  }
}

// Ticking the box sends nothing until OK, but clearing it asks and sends at once. The cases run on
// one pane, each starting from the state the one before left.
TEST(RemoteConnectionPane, CancelsAndTheTurnOff) {
  // "Cancel" in the apply confirmation puts the tuner's values back.
  Tuner tuner;
  tuner.mask = 0x100B;
  tuner.tcp = Tuner::Rule(20000, 20001);
  RemoteConnectionViewController v(tuner.context());
  v.awake();
  v.setInternalPortField("1234");
  v.selectModeTab("AutoMode");
  // Stays in force for the cleared box below, until it is set back to 1000.
  tuner.answer = 1001;
  v.okClicked();
  tuner.timers.runPosted();
  EXPECT_TRUE(tuner.writes.empty());
  EXPECT_EQ(v.modeTab(), "ManualMode");
  // The edited 1234 and the automatic tab are both dropped: a cancel reads back the tuner's values
  // instead of keeping the edits.
  EXPECT_EQ(v.internalPortField(), "20000");

  // Clearing the box asks; "Cancel" ticks it again and sends nothing.
  v.checkBoxClicked(false);
  tuner.timers.runPosted();
  EXPECT_TRUE(tuner.writes.empty());
  EXPECT_TRUE(v.checked());
  EXPECT_EQ(v.enabledTab(), "ConnectionOn");
  // "OK" turns it off: mask 0 with no rules, the result, and the tuner's values read back.
  tuner.answer = 1000;
  v.checkBoxClicked(false);
  tuner.timers.runPosted();
  // A count of one also shows that neither cancel above wrote anything.
  ASSERT_EQ(tuner.writes.size(), 1u);
  EXPECT_EQ(tuner.writes[0].mask, 0u);
  // Turning off passes no rules at all, which is different from passing empty dictionaries.
  EXPECT_FALSE(tuner.writes[0].udp);
  EXPECT_FALSE(tuner.writes[0].tcp);
  EXPECT_EQ(tuner.sheets, (std::vector<std::string>{"Brisca_Peer_Setting_Succeeded_OFF"}));
  EXPECT_FALSE(v.checked());
  EXPECT_EQ(v.enabledTab(), "ConnectionOff");
}

TEST(RemoteConnectionPane, ThroughTheTunnelTheBoxIsDisabledAndNothingIsSent) {
  Tuner tuner;
  tuner.tunnel = true;
  // The mask would tick the box if it were read, so the counts below show that neither awake() nor
  // show() asks the tuner.
  tuner.mask = 0x040B;
  RemoteSettingViewController pane(tuner.context());
  pane.awake();
  pane.show();
  const RemoteConnectionViewController& v = *pane.remoteConnectionViewController();
  EXPECT_FALSE(v.checkEnabled());
  EXPECT_FALSE(v.loaded());
  EXPECT_EQ(tuner.reads, 0);
  EXPECT_TRUE(tuner.writes.empty());
}

TEST(RemoteConnectionPane, TheSettingsWindowOffersItForRemotableModels) {
  for (bool remotable : {false, true}) {
    SCOPED_TRACE(remotable);
    Tuner tuner;
    SettingsContext c = tuner.context();
    c.hasConnected = [] { return true; };
    c.easySettingIsDone = [] { return true; };
    c.tunerConnectionState = [] { return int64_t(0); };
    // The only value that differs between the two runs, so the toolbar, the panes and the tab
    // selection must all follow it.
    c.connectedTunerRemotable = [remotable] { return remotable; };
    const std::vector<std::string> items = settingToolbarItems(c), panes = settingWindowPanes(c);
    // The pane's place is second in the toolbar. The size is tested first so that a shorter list
    // is not indexed past its end.
    EXPECT_EQ(items.size() > 1 && items[1] == kRemoteSettingIdentifier, remotable) << ::testing::PrintToString(items);
    EXPECT_EQ(std::find(panes.begin(), panes.end(), kRemoteSettingIdentifier) != panes.end(), remotable);
    EXPECT_EQ(settingWindowHeight(kRemoteSettingIdentifier), 540);
    SettingWindowLogic logic(c, nullptr);
    std::vector<std::string> shown;
    logic.paneShow = [&](const std::string& id) { shown.push_back(id); };
    logic.load();
    // For a model that cannot be viewed remotely, the request is ignored: the tab is not selected
    // and paneShow is not called.
    logic.showTab(kRemoteSettingIdentifier);
    EXPECT_EQ(logic.selectedTab() == kRemoteSettingIdentifier, remotable);
    EXPECT_EQ(shown.size(), remotable ? 1u : 0u) << "the pane reads the tuner again when selected";
  }
}

}  // namespace
