// ui-probe: its event lines, finding widgets by object-name paths and driving them with
// clicks and keys (offscreen); and the program itself: an unknown subcommand, and `windows`
// running the application's start-up to its end with the test clock, and a wait of a subcommand
// that ends when the program is told to stop.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "tools/testing/testing.h"
#include "tools/ui-probe/probe.h"
#include "tv-app/shell/app_delegate.h"
#include "tv-app/shell/daemon_access.h"

namespace {

QApplication& app() {
  static int argc = 1;
  static char name[] = "ui_probe_test";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

TEST(UiProbe, EventLinesKeepTheFieldOrderAndEscapeTexts) {
  using uiprobe::Event;
  EXPECT_EQ(Event("scan").add("state", 2).add("service_ids", std::vector<int64_t>{1024, 1025}).text(),
            "{\"event\":\"scan\",\"state\":2,\"service_ids\":[1024,1025]}");
  EXPECT_EQ(Event("finished").add("easy_setting_done", true).add("name", "a\"b\n").text(),
            "{\"event\":\"finished\",\"easy_setting_done\":true,\"name\":\"a\\\"b\\u000a\"}");
  EXPECT_EQ(Event("x").add("list", std::vector<int64_t>{}).text(), "{\"event\":\"x\",\"list\":[]}");
}

TEST(UiProbe, FindsWidgetsByPathAndDrivesThem) {
  app();
  QWidget window;
  window.setObjectName("SomeWindowController");
  auto* layout = new QVBoxLayout(&window);
  auto* pane = new QWidget;
  pane->setObjectName("pane");
  auto* paneLayout = new QVBoxLayout(pane);
  auto* button = new QPushButton("Go");
  button->setObjectName("goButton");
  paneLayout->addWidget(button);
  auto* field = new QLineEdit;
  field->setObjectName("field");
  paneLayout->addWidget(field);
  layout->addWidget(pane);
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });

  mirsk::AppDelegate delegate(mirsk::DaemonAccess::sharedInstance(), {});
  uiprobe::Probe probe(delegate);
  // Hidden windows are not found.
  EXPECT_EQ(uiprobe::Probe::window("SomeWindowController"), nullptr);
  window.show();
  EXPECT_EQ(uiprobe::Probe::window("SomeWindowController"), &window);
  EXPECT_EQ(uiprobe::Probe::find("SomeWindowController/pane/goButton"), button);
  EXPECT_EQ(uiprobe::Probe::find("SomeWindowController/goButton"), button);
  EXPECT_EQ(uiprobe::Probe::find("SomeWindowController/nothing"), nullptr);
  EXPECT_EQ(uiprobe::Probe::find("OtherWindow/goButton"), nullptr);

  EXPECT_TRUE(probe.click("SomeWindowController/pane/goButton", 1));
  EXPECT_EQ(clicks, 1);
  // A disabled button is waited for, and not clicked.
  button->setEnabled(false);
  EXPECT_FALSE(probe.click("SomeWindowController/goButton", 0.1));
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(probe.key("SomeWindowController/field", Qt::Key_A, 1));
  EXPECT_EQ(field->text().toLower(), "a");
  // waitFor turns the loop: a queued timer fires meanwhile.
  bool fired = false;
  QTimer::singleShot(50, [&] { fired = true; });
  EXPECT_TRUE(probe.waitFor([&] { return fired; }, 5));
}

std::string probe_command(const std::string& args) {
  return "QT_QPA_PLATFORM=offscreen '" + quarn::testing::bin_dir() + "/ui-probe' " + args;
}

TEST(UiProbe, TheProgramRefusesAnUnknownSubcommandAndRunsTheStartUp) {
  int status = 0;
  quarn::testing::command_output(probe_command("nothing 2>&1"), &status);
  EXPECT_EQ(status, 2);
  // Without a tuner server the start-up gives the link up after its minute, on a fast test
  // clock, and goes on; the subcommand runs to its end and the application quits.
  const std::string home = quarn::testing::home();
  const std::string libexec = home + "/libexec";  // no helper to start
  ASSERT_EQ(std::system(("mkdir -p '" + libexec + "'").c_str()), 0);
  const std::string env = "QUARN_LIBEXEC_DIR='" + libexec + "' QUARN_TEST_CLOCK=" +
                          std::to_string(std::time(nullptr)) + ",1000 ";
  const std::string out =
      quarn::testing::command_output(env + probe_command("windows --seconds 1 2>" + home + "/err.log"), &status);
  EXPECT_EQ(status, 0) << quarn::testing::read_text(home + "/err.log");
  EXPECT_NE(out.find("{\"event\":\"finished\"}\n"), std::string::npos) << out;
}

// A subcommand waiting for what never comes (here the tuner: no tuner server, and the setup
// wizard on screen, as the start-up on a fast test clock leaves it) ends its wait when the
// program is told to stop, well before its seconds: once the application quits, its loop no
// longer turns, and a wait that went on spun and took memory without bound (a probe grew to
// tens of GB).
TEST(UiProbe, AWaitEndsWhenTheProgramIsToldToStop) {
  const std::string home = quarn::testing::home();
  const std::string libexec = home + "/libexec";  // no helper to start
  ASSERT_EQ(std::system(("mkdir -p '" + libexec + "'").c_str()), 0);
  const std::string err = home + "/stop.err", out = home + "/stop.out", script = home + "/stop.sh";
  // The probe's memory is capped (6 GB), so that a wait that took memory without bound ends the
  // probe instead of harming the machine. The sanitizers reserve their shadow memory as address
  // space, which a cap on it would refuse at the start: there their own limit on what the
  // process holds takes its place.
#if defined(__SANITIZE_ADDRESS__)
  const char* const cap = "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}hard_rss_limit_mb=6000\"\n";
#elif defined(__SANITIZE_THREAD__)
  const char* const cap = "export TSAN_OPTIONS=\"${TSAN_OPTIONS:+$TSAN_OPTIONS:}memory_limit_mb=6000\"\n";
#else
  const char* const cap = "ulimit -v 6000000\n";
#endif
  std::ofstream(script) << cap << "exec env QT_QPA_PLATFORM=offscreen QUARN_LIBEXEC_DIR='" << libexec
                        << "' QUARN_TEST_CLOCK=" << std::time(nullptr) << ",1000 '" << quarn::testing::bin_dir()
                        << "/ui-probe' recordings --seconds 50 >'" << out << "' 2>'" << err << "'\n";
  const pid_t probe = quarn::testing::spawn_program("/bin/sh", script.c_str());
  ASSERT_GT(probe, 0);
  // The start-up has run (the wizard shown) and the subcommand waits for the connection.
  const bool started = quarn::testing::wait_for(
      [&] { return quarn::testing::read_text(err).find("setup wizard: shown") != std::string::npos; }, 30);
  if (!started) quarn::testing::stop_program(probe, 5);
  ASSERT_TRUE(started) << quarn::testing::read_text(err);
  const auto told = std::chrono::steady_clock::now();
  const int status = quarn::testing::stop_program(probe, 45);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - told).count();
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status << "\n" << quarn::testing::read_text(err);
  EXPECT_EQ(WEXITSTATUS(status), 1) << quarn::testing::read_text(err);
  EXPECT_LT(took, 20.0) << quarn::testing::read_text(err);
  EXPECT_NE(quarn::testing::read_text(out).find("no connection to the tuner"), std::string::npos)
      << quarn::testing::read_text(out);
}

}  // namespace
