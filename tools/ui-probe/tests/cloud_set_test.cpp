// Cloud recording at home, from outside (label cloud-recording): on the home of
// tools/ui-probe/tests/remote_set.h, whose tuner's model records to the cloud, the cloud fakes
// (tools/cloud-fakes) serve the home's loopback, their settings in the viewer's defaults.
// `ui-probe cloud-signin` chooses home viewing in the connection window's mode choice (which
// such a model offers at each start), goes through the cloud-recording window's pages to the
// logged-in page, the page it opened under the fakes' base (/tv?usercode=) entered as a browser
// would; the tuner then holds the fake's user id (X_GetBaiduStorageAccountUserID), and
// `ui-probe settings --pane CloudRecSetting` shows the fake's quota for that account. No log
// holds the account's password.
#include "tools/ui-probe/tests/remote_set.h"

namespace {

using namespace remote_set;

TEST(CloudSet, TheViewerSignsInAtHomeAndThePaneShowsTheQuota) {
  if (!remote_set::Available()) GTEST_SKIP() << "needs root, iptables, Xvfb, curl, xdotool and ffmpeg";
  remote_set::PairedHome h;
  ASSERT_NO_FATAL_FAILURE(h.Start());
  LiveSet& set = *h.set;
  const std::string& home = h.home;
  const std::string& viewer = h.viewer;
  const auto asViewer = remote_set::PairedHome::asViewer;
  const std::string& descriptionUrl = h.descriptionUrl;

  // --- Cloud recording at home ---------------------------------------------------------------
  // The model records to the cloud: with the fakes' settings the viewer's cloud-recording
  // window signs in (the settings' offer to register answered YES), the user-code page under
  // the fakes' base entered as the user's browser does, and the account the sign-in gave is on
  // the tuner; the cloud-recording pane then shows the fake's quota for it.
  {
    quarn::testing::CloudFakes fakes("userapi,objectstore,signin");
    ASSERT_TRUE(fakes.ok()) << read_text(fakes.dir() + "/fakes.err");
    std::ofstream(fakes.dir() + "/control.json") << "{\"signin_uid\": \"qvx_home_a220\", \"quota_total\": 8589934592}";
    {
      quarn::UserDefaults settings("tavrel.Kelvane", viewer + "/defaults");
      ASSERT_TRUE(fakes.applySettings(settings));
    }
    // The viewer's probe with these arguments: its exit status; its output in home/NAME.out.
    auto viewerProbe = [&](const std::string& args, const std::string& name) {
      return set.run({"/bin/sh", "-c",
                      asViewer(viewer) + "'" + bin_dir() + "/ui-probe' " + args + " 2>'" + home + "/" + name + ".err'"},
                     name + ".out", 300);
    };
    const int signin = viewerProbe("cloud-signin --seconds 120", "signin");
    const std::string sout = set.log("signin.out");
    EXPECT_EQ(signin, 0) << sout << set.log("signin.err");
    std::vector<std::string> pages;
    std::string opened, user;
    int64_t entered = -1;
    bool guideSkip = true;
    for (const quarn::Dictionary& e : quarn::testing::json_lines(sout)) {
      const std::string name = *e.at("event").string();
      if (name == "page") pages.push_back(*e.at("page").string());
      if (name == "page" && pages.size() == 1) guideSkip = e.at("skip").to_bool();
      if (name == "opened") opened = *e.at("url").string();
      if (name == "entered") entered = e.at("status").to_integer();
      if (name == "account") user = *e.at("user").string();
    }
    EXPECT_EQ(pages, (std::vector<std::string>{"CloudRecGuideViewController", "CloudRecIntroductionViewController",
                                               "CloudRecLoggingInViewController", "CloudRecLoggedInViewController"}))
        << sout;
    EXPECT_FALSE(guideSkip) << "the window's guide page offers no skip\n" << sout;
    EXPECT_EQ(opened.rfind(fakes.base() + "/tv?usercode=", 0), 0u) << opened;
    EXPECT_EQ(entered, 200) << sout;
    EXPECT_EQ(user, "qvx_home_a220") << sout;
    const std::string control = descriptionUrl.substr(0, descriptionUrl.find('/', 7)) + "/dms/X_BriscaControl/control";
    const std::string id = vendor_soap(control, "X_GetBaiduStorageAccountUserID", "");
    EXPECT_NE(id.find("<UserID>qvx_home_a220</UserID>"), std::string::npos) << id;
    // The pane's storage for that account, as the fake's quota gives it: 2 GiB of recordings
    // stored (a sparse object) of 8 GiB.
    ASSERT_EQ(std::system(("mkdir -p '" + fakes.containerDir("qvx_home_a220") + "' && truncate -s 2G '" +
                           fakes.objectFile("qvx_home_a220", "rec/a.ts") + "'").c_str()),
              0);
    const int pane = viewerProbe("settings --pane CloudRecSetting", "pane");
    const std::string pout = set.log("pane.out");
    EXPECT_EQ(pane, 0) << pout << set.log("pane.err");
    quarn::Dictionary storage;
    for (const quarn::Dictionary& e : quarn::testing::json_lines(pout))
      if (*e.at("event").string() == "cloud-storage") storage = e;
    EXPECT_EQ(storage.count("storage") ? *storage.at("storage").string() : "", "2.0GB/8.0GB") << pout;
    EXPECT_EQ((storage.count("percent") ? *storage.at("percent").string() : "").rfind("25%", 0), 0u) << pout;
  }

  remote_set::PairedHome::ExpectNoPassword(h.homeLogs(), {viewer});
}

}  // namespace
