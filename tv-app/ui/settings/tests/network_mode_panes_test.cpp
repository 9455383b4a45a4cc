// The tuner's connection-mode panes against a ControlModel whose tuner settings client is a
// fake: the address checks, the station pane's network name and passphrase checks (WPA2's
// printable ASCII included), what reaches the tuner's Wi-Fi record, the confirmation and its
// cancel, the error sheets, the restart, the wiping of the passphrase, the channels shown, the
// mode tabs with their heights and the signal level's 5 s reads.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tv-app/ui/settings/network_mode_panes.h"
#include "tv-app/ui/settings/tests/connection_fakes.h"
#include "tv-app/ui/settings/tuner_setting_panes.h"

using namespace mirsk;
using mirsk::testing::FakeWindow;
using mirsk::testing::FakeWorld;
using mirsk::testing::NetworkWorld;

namespace {

// Cuts the text at its dots and checks nothing, so malformed input reaches the code under test as
// typed: "192.168..1" gives "192", "168", "", "1"; "192.168.1." ends in an empty part; "x" leaves
// the last three parts empty.
AddressFields dotted(const char* ip, const char* mask, const char* dns, const char* gw) {
  auto split = [](const char* text) {
    std::array<std::string, 4> parts;
    std::string s = text;
    size_t i = 0, start = 0;
    // k runs one past the last character so that the end of the text closes the final part. The
    // bound on i keeps a text with more than three dots from writing past the array; the surplus
    // is dropped.
    for (size_t k = 0; k <= s.size() && i < 4; ++k) {
      if (k == s.size() || s[k] == '.') {
        parts[i++] = s.substr(start, k - start);
        start = k + 1;
      }
    }
    return parts;
  };
  return AddressFields{split(ip), split(mask), split(dns), split(gw)};
}

// The name goes in through the edit handler, so it passes the ASCII filter as typed text would.
// Call this after show(), which empties these fields.
void fillStation(STModeSettingViewController& st, const std::string& ssid, const std::string& pass,
                 const std::string& confirm) {
  st.ssidTextDidChange(ssid);
  st.setPassphrase(pass);
  st.setPassphraseConfirmation(confirm);
}

}  // namespace

// Runs each row twice: straight through validateAddresses, then through the access-point pane.
// Where a row has two bad addresses, the expected key tells which check comes first, so reordering
// the checks fails here even if the same input is still refused.
TEST(NetworkModePanesTest, ManualAddressesAreCheckedInOrder) {
  struct Case {
    const char *ip, *mask, *dns, *gw;
    const char* error;  // "" accepted
  } cases[] = {
      {"192.168.1.20", "255.255.255.0", "192.168.1.1", "192.168.1.1", ""},
      {"192.168.1.20", "255.255.255.254", "192.168.1.1", "192.168.1.1", ""},
      {"10.0.0.2", "128.0.0.0", "10.0.0.1", "10.0.0.1", ""},
      {"192.168.1.20", "255.0.255.0", "192.168.1.1", "192.168.1.1", "Subnet_Mask_error"},
      {"192.168.1.20", "0.0.0.0", "192.168.1.1", "192.168.1.1", "Subnet_Mask_error"},
      {"192.168.1.20", "255.255.255.255", "192.168.1.1", "192.168.1.1", "Subnet_Mask_error"},
      {"192.168.1.20", "255.255.255.0", "192.168..1", "192.168.1.1", "DNS_error"},
      {"192.168.1.256", "255.255.255.0", "192.168.1.1", "192.168.1.1", "IP_address_error"},
      {"192..1.20", "255.255.255.0", "192.168.1.1", "192.168.1.1", "IP_address_error"},
      // The mask's range is checked before the name server.
      {"192.168.1.20", "255.255.256.0", "192.168..1", "192.168.1.1", "Subnet_Mask_error"},
      // The mask's form is checked before the gateway.
      {"192.168.1.20", "255.0.255.0", "192.168.1.1", "192.168.1.", "Subnet_Mask_error"},
      {"192.168.1.20", "255.255.255.0", "192.168.1.1", "192.168.1.", "Gateway_error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ip) + " " + c.mask + " " + c.dns + " " + c.gw);
    AddressBytes bytes;
    const std::optional<std::string> error = validateAddresses(dotted(c.ip, c.mask, c.dns, c.gw), &bytes);
    // An accepted row returns no value, which value_or turns into the "" of the table.
    EXPECT_EQ(error.value_or(""), c.error);
    // The same through the access-point pane: a refusal is a sheet and nothing is asked or sent.
    NetworkWorld world;
    // The last argument turns DHCP off, so the pane opens on segment 1. On segment 0 the address
    // checks are skipped and the bad rows would be sent instead of refused.
    world.tunerIn(2, 6, 40, false);
    APModeSettingViewController ap(world.context());
    ap.show();
    ASSERT_EQ(ap.selectedSegment(), 1);
    // This must follow show(), which fills the fields from the tuner's record.
    ap.fields() = dotted(c.ip, c.mask, c.dns, c.gw);
    ap.ok();
    world.run();
    // Tests the first character: an empty key is just the terminator, so it takes the accepted
    // branch.
    if (*c.error) {
      EXPECT_EQ(world.alerts, std::vector<std::string>{c.error});
      EXPECT_TRUE(world.modal.empty());
      EXPECT_TRUE(world.wlan.sent.empty());
    } else {
      EXPECT_TRUE(world.alerts.empty());
      // An ASSERT rather than an EXPECT, because the lines below index sent[0].
      ASSERT_EQ(world.wlan.sent.size(), 1u);
      EXPECT_EQ(world.wlan.sent[0].mode, 2);
      EXPECT_EQ(world.wlan.sent[0].dhcp, 0);
      EXPECT_EQ(world.wlan.sent[0].subnetMask[0], bytes.mask[0]);
      EXPECT_EQ(world.wlan.sent[0].subnetMask[3], bytes.mask[3]);
    }
  }
}

TEST(NetworkModePanesTest, AccessPointDhcpSkipsTheChecksAndChannelsOutOfRangeShowDefaults) {
  NetworkWorld world;
  // 14 and 52 are channels the pane does not offer, so it falls back to 1 and 36. An offered
  // channel such as 6 is shown as read.
  world.tunerIn(2, 14, 52, false);
  APModeSettingViewController ap(world.context());
  ap.show();
  EXPECT_EQ(ap.selectedChannel2GHz(), 1);
  EXPECT_EQ(ap.selectedChannel5GHz(), 36);
  EXPECT_TRUE(ap.addressFieldsEnabled());
  EXPECT_EQ(ap.fields().ip[0], "192");
  // With DHCP off this input would be refused: 999 is over 255 and other parts are empty or not
  // numbers. It is entered before the switch to segment 0 to show that DHCP alone lets it pass.
  ap.fields() = dotted("999", "", "x", "");
  ap.didSegmentControlSelected(0);
  EXPECT_FALSE(ap.addressFieldsEnabled());
  ap.didSegmentControlSelected(7);  // ignored
  EXPECT_EQ(ap.selectedSegment(), 0);
  ap.channel2GHz(11);
  ap.channel5GHz(44);
  ap.ok();
  world.run();
  EXPECT_TRUE(world.alerts.empty());
  // The first entry is the question before the change and the second the restart notice. The
  // notice depends on the tuner accepting the write; a refused one stops after the first.
  EXPECT_EQ(world.modal, std::vector<std::string>({"Network_settig_alert", "PleaseReboot"}));
  ASSERT_EQ(world.wlan.sent.size(), 1u);
  const CWlanInfo& w = world.wlan.sent[0];
  EXPECT_EQ(w.mode, 2);
  EXPECT_EQ(w.dhcp, 1);
  EXPECT_EQ(w.channel24, 11);
  EXPECT_EQ(w.channel5, 44);
  // The typed 999 is not sent: under DHCP the address in the record is zero.
  EXPECT_EQ(w.ipAddress[0], 0);
  EXPECT_EQ(world.stopViews, 1);
  EXPECT_EQ(world.terminates, 1);

  // Another mode, or a failed read: DHCP, zero addresses, channels 1 and 36.
  world.tunerIn(3, 6, 40, false);
  // The same pane object is shown again, so show() has to replace what the earlier part left in
  // it, here the typed 999.
  ap.show();
  EXPECT_EQ(ap.selectedSegment(), 0);
  EXPECT_EQ(ap.fields().ip, (std::array<std::string, 4>{"0", "0", "0", "0"}));
  // The channel is kept although the tuner is in another mode; only the addresses and the segment
  // are reset. The defaults 1 and 36 come with the failed read below.
  EXPECT_EQ(ap.selectedChannel2GHz(), 6);
  // The fake tuner still holds channels 6 and 40, so seeing 1 and 36 afterwards proves that a
  // failed read's data is not shown.
  world.wlan.readAnswer = 0x80000001;
  AloneModeSettingViewController alone(world.context());
  alone.show();
  EXPECT_EQ(alone.selectedChannel2GHz(), 1);
  EXPECT_EQ(alone.selectedChannel5GHz(), 36);
}

// Takes the pane through one fault per row. The lengths tested around the limits are 2, 3 and 33
// for the name and 7, 8, 63 and 64 for the passphrase; 3, 8 and 63 pass. A passphrase of spaces
// has its own key, and the confirmation is compared with case.
TEST(NetworkModePanesTest, StationNameAndPassphraseChecks) {
  const std::string eight = "abcdefgh";
  struct Case {
    const char* name;
    std::string ssid, pass, confirm;
    const char* error;
  } cases[] = {
      {"accepted", "abc", eight, eight, ""},
      {"SSID of 2", "ab", eight, eight, "SSID_error"},
      {"SSID of 33", std::string(33, 's'), eight, eight, "SSID_error"},
      {"passphrase of 7", "abc", "abcdefg", "abcdefg", "Pass_error"},
      {"passphrase of 64", "abc", std::string(64, 'p'), std::string(64, 'p'), "Pass_error"},
      {"passphrase of 63", "abc", std::string(63, 'p'), std::string(63, 'p'), ""},
      {"eight spaces", "abc", "        ", "        ", "Pass_AllSpace"},
      {"case-only mismatch", "abc", "Abcdefgh", "abcdefgh", "pass_mismatch"},
      // Eight characters but nine bytes: sent by character count it would be cut.
      {"non-ASCII passphrase", "abc", "abcdefg\xC3\xA9", "abcdefg\xC3\xA9", "Pass_error"},
      {"control character", "abc", "abcdefg\t", "abcdefg\t", "Pass_error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkWorld world;
    // DHCP is on, so the address checks cannot refuse a row and hide the result of the name and
    // passphrase checks.
    world.tunerIn(3, 6, 40, true);
    STModeSettingViewController st(world.context());
    st.show();
    fillStation(st, c.ssid, c.pass, c.confirm);
    st.ok();
    world.run();
    if (*c.error) {
      EXPECT_EQ(world.alerts, std::vector<std::string>{c.error});
      EXPECT_TRUE(world.modal.empty());
      EXPECT_TRUE(world.wlan.sent.empty());
      // A refusal keeps what the user typed.
      EXPECT_EQ(st.passphraseField(), c.pass);
    } else {
      EXPECT_TRUE(world.alerts.empty());
      ASSERT_EQ(world.wlan.sent.size(), 1u);
      const CWlanInfo& w = world.wlan.sent[0];
      EXPECT_EQ(w.mode, 3);
      EXPECT_EQ(std::string(w.ssid), c.ssid);
      // The whole text is compared, so the 63-character row also shows that the longest accepted
      // passphrase is not cut.
      EXPECT_EQ(std::string(w.passphrase), c.pass);
      EXPECT_EQ(w.dhcp, 1);
      EXPECT_EQ(w.band, 5);  // the tuner's 5 GHz band was read into the band control
      EXPECT_EQ(world.terminates, 1);
      // Sent: the pane's copy and fields are wiped.
      EXPECT_TRUE(st.preparedPassphraseWiped());
      EXPECT_EQ(st.passphraseField(), "");
      EXPECT_EQ(st.passphraseConfirmationField(), "");
    }
  }
}

// A cancel differs from a refused check: the check keeps the passphrase for correction, while the
// cancel wipes both passphrase fields and the prepared copy. The network name, which is no secret,
// stays.
TEST(NetworkModePanesTest, CancelSendsNothingAndWipesThePassphrase) {
  NetworkWorld world;
  world.tunerIn(0, 6, 40);
  STModeSettingViewController st(world.context());
  st.show();
  st.selectFrequency(0);
  fillStation(st, "home", "secret-pass", "secret-pass");
  // 1001 is the confirmation's cancel button. It is set again for the second pane below.
  world.answers = {1001};
  st.ok();
  world.run();
  // One entry only: the restart notice must not follow a cancelled question.
  EXPECT_EQ(world.modal, std::vector<std::string>{"Network_settig_alert"});
  EXPECT_TRUE(world.wlan.sent.empty());
  EXPECT_EQ(world.stopViews, 0);
  EXPECT_TRUE(st.preparedPassphraseWiped());
  EXPECT_EQ(st.passphraseField(), "");
  EXPECT_EQ(st.passphraseConfirmationField(), "");
  EXPECT_EQ(st.ssid(), "home");

  // Alone and access point: a cancelled confirmation sends nothing either.
  AloneModeSettingViewController alone(world.context());
  alone.show();
  world.answers = {1001};
  alone.ok();
  world.run();
  EXPECT_TRUE(world.wlan.sent.empty());
}

// The write is tried whether or not a recording runs; the recording only selects which error sheet
// explains the refusal.
TEST(NetworkModePanesTest, RefusedChangeShowsTheErrorSheetAndKeepsRunning) {
  for (bool recording : {false, true}) {
    SCOPED_TRACE(recording);
    NetworkWorld world;
    world.tunerIn(1, 6, 40);
    world.recording = recording;
    world.wlan.writeAnswer = 0x80000001;
    AloneModeSettingViewController alone(world.context());
    alone.show();
    alone.ok();
    world.run();
    ASSERT_EQ(world.wlan.sent.size(), 1u);
    EXPECT_EQ(world.wlan.sent[0].mode, 1);
    EXPECT_EQ(world.alerts, std::vector<std::string>{recording ? "network_setting_rec_Error" : "network_setting_Error"});
    EXPECT_EQ(world.modal, std::vector<std::string>{"Network_settig_alert"});
    EXPECT_EQ(world.terminates, 0);
    // The views are stopped although the tuner refused, unlike after a cancel, where the count
    // stays 0. Only the termination depends on an accepted write.
    EXPECT_EQ(world.stopViews, 1);
  }
}

TEST(NetworkModePanesTest, SsidKeepsToPrintableAscii) {
  NetworkWorld world;
  STModeSettingViewController st(world.context());
  st.show();
  EXPECT_EQ(st.ssidTextDidChange("caf"), "caf");
  // The handler returns the text the field is to hold. The accented letter is two bytes outside
  // ASCII, so the answer is "caf" again, with one alert.
  EXPECT_EQ(st.ssidTextDidChange("caf\xC3\xA9"), "caf");
  world.run();
  EXPECT_EQ(world.alerts, std::vector<std::string>{"SSID_must_be_ASCII"});
  // Space and tilde are the two ends of printable ASCII, so both limits are covered by one
  // accepted text.
  EXPECT_EQ(st.ssidTextDidChange("caf ~"), "caf ~");
  EXPECT_EQ(st.tmpSsid(), "caf ~");
  world.run();
  EXPECT_EQ(world.alerts.size(), 1u);
  // show empties the name and passphrase fields every time.
  st.setPassphrase("typed-before");
  st.show();
  EXPECT_EQ(st.ssid(), "");
  EXPECT_EQ(st.tmpSsid(), "");
  EXPECT_EQ(st.passphraseField(), "");
}

// Follows one pane through its four tabs. Tapping station, access point or stand-alone only
// changes what is shown; tapping automatic starts the change itself, without an OK.
TEST(NetworkModePanesTest, ModePaneTabsHeightsAndSignalLevel) {
  NetworkWorld world;
  world.tunerIn(3, 6, 40, false);
  world.wifiLevel = 72;
  FakeWindow window;
  ConnectionSettingViewController pane(world.context());
  pane.setSettingWindow(&window);
  pane.awake();
  EXPECT_EQ(pane.currentMode(), 3);
  EXPECT_EQ(pane.selectedTab(), "STMode");
  EXPECT_EQ(pane.selectedPopUpIndex(), 3);
  // In the frames below, y plus height stays 600 (60+540, 150+450, 300+300, 400+200), so one
  // horizontal edge stays put while the window resizes.
  EXPECT_EQ(window.f, (quarn::ui::Rect{100, 60, 600, 540}));
  STModeSettingViewController& st = pane.sTModeSettingViewController();
  EXPECT_EQ(st.selectedSegment(), 1);
  EXPECT_EQ(st.fields().gateway, (std::array<std::string, 4>{"192", "168", "3", "1"}));
  EXPECT_FALSE(st.signalShown());
  // Opening on the station tab does not start the signal reads; the tap on that tab does.
  EXPECT_EQ(world.wifiReads, 0);

  pane.connectionStTapped();
  EXPECT_TRUE(st.signalShown());
  EXPECT_EQ(st.signalLevelText(), "72");
  world.clock.advance(5.0);
  world.clock.advance(5.0);
  // One read at the tap and one for each 5 s step: 1 + 2 = 3.
  EXPECT_EQ(world.wifiReads, 3);

  pane.connectionApTapped();
  EXPECT_FALSE(st.signalShown());
  EXPECT_FALSE(st.waveTimerActive());
  // Twenty seconds would bring four more reads if the timer had outlived the tab.
  world.clock.advance(20.0);
  EXPECT_EQ(world.wifiReads, 3);
  EXPECT_EQ(pane.selectedTab(), "APMode");
  // The pop-up index is not the mode number: access point is mode 2 at index 1, and stand-alone is
  // mode 1 at index 2.
  EXPECT_EQ(pane.selectedPopUpIndex(), 1);
  EXPECT_EQ(window.f, (quarn::ui::Rect{100, 150, 600, 450}));
  pane.connectionStandAloneTapped();
  EXPECT_EQ(pane.selectedTab(), "AloneMode");
  EXPECT_EQ(pane.selectedPopUpIndex(), 2);
  EXPECT_EQ(window.f, (quarn::ui::Rect{100, 300, 600, 300}));

  // Automatic from station mode: confirmed, then mode 0 sent and the restart.
  pane.connectionAutoTapped();
  EXPECT_EQ(window.f, (quarn::ui::Rect{100, 400, 600, 200}));
  world.run();
  ASSERT_EQ(world.wlan.sent.size(), 1u);
  EXPECT_EQ(world.wlan.sent[0].mode, 0);
  EXPECT_EQ(world.modal, std::vector<std::string>({"Network_settig_alert", "PleaseReboot"}));

  // Automatic on a tuner already automatic: no question, nothing sent.
  NetworkWorld autoWorld;
  autoWorld.tunerIn(0, 6, 40);
  ConnectionSettingViewController autoPane(autoWorld.context());
  // No window was set on this pane, so tab changes must also work without one to resize.
  autoPane.awake();
  EXPECT_EQ(autoPane.selectedTab(), "AutoMode");
  autoPane.connectionStTapped();  // not in station mode: the signal stays off
  EXPECT_FALSE(autoPane.sTModeSettingViewController().signalShown());
  autoPane.connectionAutoTapped();
  autoWorld.run();
  EXPECT_TRUE(autoWorld.modal.empty());
  EXPECT_TRUE(autoWorld.wlan.sent.empty());
}

TEST(NetworkModePanesTest, TunerPaneHostsTheModePaneForWiFiTuners) {
  NetworkWorld world;
  world.tunerIn(2, 6, 40);
  // With a Wi-Fi tuner the mode pane becomes the first of two tabs.
  world.wifi = true;
  FakeWindow window;
  TunerSettingViewController tuner(world.context());
  tuner.setSettingWindow(&window);
  tuner.awake();
  ASSERT_EQ(tuner.tabs().size(), 2u);
  EXPECT_EQ(tuner.tabs()[0].identifier, "ConnectionSetting");
  EXPECT_EQ(tuner.tabs()[0].labelKey, "Setting_Brisca_Connection");
  ASSERT_NE(tuner.connectionSettingViewController(), nullptr);
  tuner.tabViewDidSelectTabViewItem("ConnectionSetting");
  EXPECT_EQ(tuner.connectionSettingViewController()->selectedTab(), "APMode");
  // The height comes from the hosted pane's access-point tab, not from a fixed height of the tuner
  // pane; the other tab brings 540 back.
  EXPECT_EQ(window.f.height, 450);
  tuner.tabViewDidSelectTabViewItem("TunerInitialize");
  EXPECT_EQ(window.f.height, 540);
}
