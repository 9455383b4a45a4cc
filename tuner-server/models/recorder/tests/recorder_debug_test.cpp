// The recording side's debug commands typed into the debug shell over a pseudo-terminal, with
// the recorder running in the live harness.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <regex>

#include "tools/testing/testing.h"
#include "tuner-server/models/core/debug_shell.h"
#include "tuner-server/models/live/tests/live_fixture.h"
#include "tuner-server/models/recorder/recMain/recorder_debug.h"
#include "tuner-server/models/recorder/recErrNotify/rec_err_notify.h"
#include "tuner-server/models/recorder/tests/recorder_fixture.h"

namespace rec_test {
namespace {

constexpr uint16_t kService = 0x0400;

class RecorderDebug : public RecorderHarness {
 protected:
  void SetUp() override {
    RecorderHarness::SetUp();
    lists_wave() = 1;
    lists().set(0x7FE1, 0x7FE1, 557, 1, {{kService, 1, "\x1b\x24\x42\x25\x46"}});
    pmo_dbgsh_reset();
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    termios t{};
    tcgetattr(slave_, &t);
    t.c_lflag &= ~tcflag_t(ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(slave_, TCSANOW, &t);
    path_ = quarn::testing::home() + "/console.txt";
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  void TearDown() override {
    DbgSh_StopConsole();
    pmo_dbgsh_reset();
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    if (HasFailure()) std::printf("---- console ----\n%s\n----\n", text().c_str());
    close(master_);
    close(slave_);
    RecorderHarness::TearDown();
  }
  std::string text() const { return quarn::testing::read_text(path_); }
  size_t prompts() const {
    const std::string t = text();
    size_t n = 0;
    for (size_t at = t.find("->"); at != std::string::npos; at = t.find("->", at + 2)) ++n;
    return n;
  }
  // Types a line and returns what the shell printed for it, up to its next prompt.
  std::string run(const std::string& line) {
    std::fflush(stdout);
    const size_t mark = text().size();
    const size_t before = prompts();
    EXPECT_EQ(write(master_, (line + "\n").data(), line.size() + 1), ssize_t(line.size() + 1));
    EXPECT_TRUE(quarn::testing::wait_for([&] { return prompts() >= before + 1; }, 10)) << line;
    std::string s = text().substr(mark);
    const size_t p = s.rfind("->");
    return p == std::string::npos ? s : s.substr(0, p);
  }

  int master_ = -1, slave_ = -1, saved_ = -1;
  std::string path_;
};

TEST_F(RecorderDebug, CommandLinesAndWhatTheyPrintOrDo) {
  start_recorder();
  ASSERT_EQ(DbgSh_RegisterRecorderRows(), 0);
  ASSERT_TRUE(DbgSh_StartConsoleOn(slave_));
  ASSERT_TRUE(quarn::testing::wait_for([&] { return prompts() >= 1; }, 10));

  struct Row {
    const char* line;
    const char* output;  // a pattern the output must contain
  } rows[] = {
      {"rscount", "list count=0\n"},
      {"re 1 1", "Failed\n"},                  // no nearest reservation
      {"recmail 9", "= 0x80000002"},           // no nearest reservation
      {"recmail 15", "= 0x80000002"},          // a mail about the latest title: not here
      {"nonetslist", "タイトルがありません\n"},
      {"rsshowinfo", "next reservationId=0x[0-9a-f]+\nno rec reservation\n"},
      {"rsshowerr", "no rec err\n"},
      {"onrecproc", "FALSE\n"},
      {"rstimer 1 1024 \"2026/12/16_13:00\" \"13:10\"", ""},
      {"rscount", "list count=1\n"},
      {"rstimer 1 1024 \"tomorrow\" \"13:30\"", ""},  // a time in neither form: nothing
      {"rstimer 1 1024 \"13:20:00\" \"13:30\"", ""},
      {"rscount", "list count=1\n"},
      {"rsshowinfo", "----- nearest rec reservation -+\n\\[0x[0-9a-f]+\\] 2026/12/16 13:00:00 [\\s\\S]*"
                     "serviceId=0x0400"},
      {"onrecproc", "FALSE\n"},
      {"rstimer 1 1024 \"12:04\" \"12:30\"", ""},  // starts within 330 s
      {"onrecproc", "TRUE\n"},
      {"rstimer2 1 1024", "[0-9]+秒後に1分間の録画を開始します\n"},
      {"rscount", "list count=3\n"},
      {"re 14 0", "invalid args\n"},
      {"re 0 8", "invalid args\n"},
      {"re 1 1", ""},                           // the nearest's cell runs
      {"recmail 9", "= 0x00000000"},            // a mail about the nearest reservation
      {"tsplaystop", "= 0x80000002"},     // no title open
      {"playsts", "0\n"},                 // recorded playback stopped
      {"playstop", "= 0x0"},               // stopping a stopped playback: nothing to do
      {"tsplaypause 0", "= 0x80000002"},  // the volume is not mounted here
      {"deltitle 12345", "= 0x8"},
      {"rsstate", "recScheduler state=RecSchedState_IDLE\nnearest rsrv state=RecReservationState_[A-Z_]+\n"
                  "OTR state         =OtrState_IDLE\n"},
      {"rsotrinfo", "failed, probably no OTR\n"},
      {"getotrtimer", "failed, probably no OTR\n"},
      {"rscurepg", "can't get EPG\n"},            // no guide yet
      {"rsshowepg 1024 \"12:10\"", "can't get EPG\n"},
      {"rsepg 1024 \"12:10\"", "can't get EPG\n"},
      {"rsshowpfepg 4660", "can't get EPG\n"},  // a service the guide does not hold
      {"rsepg 1024 \"tomorrow\"", ""},          // a time in neither form: nothing
      {"rsallevents 1024 \"12:00\" 8", ""},      // a range above 7 days: nothing
      {"rscount", "list count=3\n"},
      {"simplerate 1 1024 0", "^$"},              // an empty guide lists nothing
      {"simplerate 4 1024 0", "^$"},              // no such input source
      {"otrinf 1", ""},
      {"otr", "= 0x80000002"},                  // no channel list of the watched wave
  };
  for (const Row& r : rows) {
    const std::string out = run(r.line);
    EXPECT_TRUE(std::regex_search(out, std::regex(r.output))) << r.line << " printed:\n" << out;
  }
  EXPECT_TRUE(DRTPF_Model_Recorder_IsEnableInfiniteOtr_DBG());
  // "re 1 1" ran the no-volume cell of a reserved start: its code went out and its mail was
  // written for the nearest reservation.
  EXPECT_TRUE(wait_seen(M_NOTIFY_REC_ERROR, 1, 5000));
  EXPECT_NE(rec_err_notify_mailed_id(), kRecErrReservationCleared);
  EXPECT_NE(rec_err_notify_mailed_id(), kRecErrReservationNone);
}

}  // namespace
}  // namespace rec_test
