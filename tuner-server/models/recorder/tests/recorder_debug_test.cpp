// The recording side's debug commands typed into the debug shell over a pseudo-terminal, with
// the recorder running in the live harness.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <regex>

#include "tools/testing/testing.h"
#include "tuner-server/models/epg/epg_data.h"
#include "tuner-server/models/core/debug_shell.h"
#include "tuner-server/models/live/tests/live_fixture.h"
#include "tuner-server/models/recorder/recMain/recorder_debug.h"
#include "tuner-server/models/recorder/recContents/rec_contents.h"
#include "tuner-server/models/recorder/recErrNotify/rec_err_notify.h"
#include "tuner-server/models/recorder/tests/recorder_fixture.h"

namespace rec_test {
namespace {

constexpr uint16_t kService = 0x0400;
constexpr char kName[] = "\x1b\x24\x42\x25\x46";  // "テ"

// Puts programmes of the service into the terrestrial guide's schedule, as the intake would,
// and makes terrestrial the current wave: {event id, start, duration} in runtime time.
struct GuideEvent {
  uint16_t id;
  int64_t start;
  int32_t duration;
};
bool fill_guide(const std::vector<GuideEvent>& events) {
  using namespace epg;
  if (!epg_data_ready()) return false;
  epg_set_current_wave(1);
  epgSubData_t* store = epg_store_of(1);
  pmo_rwl_write_lock(epg_data_lock());
  bool ok = true;
  if (store->data_day == 0) store->data_day = uint32_t(events.front().start - events.front().start % 86400);
  epgTsList_t* ts = get_ts(store, 0x7FE1);
  if (!ts) {
    ts = new_ts(store, 0x7FE1);
    insert_ts(store, ts);
  }
  epgServiceList_t* svc = get_service_in_ts(ts, kService);
  if (!svc) {
    svc = new_service(store, kService);
    ok = svc != nullptr && new_sch_event(store, &svc) == kEpgOk;
    if (ok) insert_service_in_ts(ts, svc);
  }
  for (const GuideEvent& g : events) {
    if (!ok) break;
    epgEventList_t* e = new_event(store, kService);
    e->event_id = g.id;
    e->kind = kKindSchedule;
    e->state = kStateFilled;
    e->start = int32_t(g.start);
    e->duration = g.duration;
    e->basic_present = 1;
    e->event_name_length = sizeof kName - 1;
    std::memcpy(e->event_name, kName, sizeof kName - 1);
    if (!e) {
      ok = false;
      break;
    }
    ok = insert_event_in_service(store, svc, &e, false) == kEpgOk &&
         insert_eventhash(store, svc->hash, e) == kEpgOk;
  }
  pmo_rwl_write_unlock(epg_data_lock());
  return ok;
}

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
    if (own_epg_) epg::Epg_DataFinalize();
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
  // Types a line and returns what the shell printed for it, up to its next prompt, without the
  // lines the harness's start-up logs into the same console (its tasks' banners and interface
  // lines, and the blank lines around them): those come when their task runs, which on a loaded
  // machine can be after the first prompt, inside a command's output (a row that expects the
  // output to be "can't get EPG" and nothing else then failed).
  std::string run(const std::string& line) {
    std::fflush(stdout);
    const size_t mark = text().size();
    const size_t before = prompts();
    EXPECT_EQ(write(master_, (line + "\n").data(), line.size() + 1), ssize_t(line.size() + 1));
    EXPECT_TRUE(quarn::testing::wait_for([&] { return prompts() >= before + 1; }, 10)) << line;
    std::string s = text().substr(mark);
    const size_t p = s.rfind("->");
    return withoutStartUpLines(p == std::string::npos ? s : s.substr(0, p));
  }
  static std::string withoutStartUpLines(const std::string& s) {
    static const char* const kStartUp[] = {"###", "communication_controller[", "DRTPF_PD_Recorder_AllocateFilters["};
    std::string out;
    for (size_t at = 0; at < s.size();) {
      const size_t end = s.find('\n', at);
      const size_t next = end == std::string::npos ? s.size() : end + 1;
      const std::string one = s.substr(at, next - at);
      bool startUp = one == "\n";
      for (const char* prefix : kStartUp) startUp = startUp || one.rfind(prefix, 0) == 0;
      if (!startUp) out += one;
      at = next;
    }
    return out;
  }

  // The harness runs no programme guide: the test makes its stores itself.
  void make_guide() {
    if (epg::epg_data_ready()) return;
    ASSERT_EQ(epg::Epg_DataInitialize(0), 0u);
    own_epg_ = true;
  }

  bool own_epg_ = false;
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
      {"searchseries 4660", "\\[id=0x1234\\] no such reservation"},
  };
  auto check = [&](const Row& r) {
    const std::string out = run(r.line);
    EXPECT_TRUE(std::regex_search(out, std::regex(r.output))) << r.line << " printed:\n" << out;
  };
  for (const Row& r : rows) check(r);
  EXPECT_TRUE(DRTPF_Model_Recorder_IsEnableInfiniteOtr_DBG());
  // "re 1 1" ran the no-volume cell of a reserved start: its code went out and its mail was
  // written for the nearest reservation.
  EXPECT_TRUE(wait_seen(M_NOTIFY_REC_ERROR, 1, 5000));
  EXPECT_NE(rec_err_notify_mailed_id(), kRecErrReservationCleared);
  EXPECT_NE(rec_err_notify_mailed_id(), kRecErrReservationNone);
}


// "tsdata": a title the contents index does not hold cannot be opened, and the help names the
// command. The device gives no sector position, so the position lines are checked on their
// own: whole 4,096-byte blocks, the one to eight sectors left, the trim to the used bytes.
TEST_F(RecorderDebug, TsDataRowAndItsDiskCopyLines) {
  start_recorder();
  ASSERT_EQ(DbgSh_RegisterRecorderRows(), 0);
  ASSERT_TRUE(DbgSh_StartConsoleOn(slave_));
  ASSERT_TRUE(quarn::testing::wait_for([&] { return prompts() >= 1; }, 10));
  EXPECT_TRUE(std::regex_search(run("tsdata 12345"), std::regex("タイトルをOpen出来ません\n$")));
  EXPECT_TRUE(std::regex_search(run("tsdata help"),
                                std::regex("^usage: DRTPF_Model_Recorder_Debug_PrintTtsDataSectorAddrOnHdd\n")));
  EXPECT_EQ(DRTPF_Model_RecContents_GetTtsDataSectorAddrOnHdd(12345, nullptr, nullptr, nullptr), 0x8000003Fu);
  DbgSh_StopConsole();

  struct Case {
    uint32_t first, count, last;
    const char* lines;  // empty: nothing printed, false
  } cases[] = {
      {1000, 1, 192,
       "TTSデータはHDD上の 1000 セクターからの 1 セクターに書き込まれています\n"
       "\\(最後のセクターは 192 byte のみ書き込まれています\\)\n"
       "dd if=/dev/sdX of=ttsdata.tmp bs=4096 skip=512000 count=0 iflag=skip_bytes\n"
       "dd if=/dev/sdX of=ttsdata.tmp bs=512 skip=1000 seek=0 count=1 conv=notrunc\n"
       "dd if=ttsdata.tmp of=ttsdata.bin bs=16 count=12\n"
       "rm ttsdata.tmp\n"},
      {16, 8, 512, "bs=4096 skip=8192 count=0 [^\n]*\n[^\n]*bs=512 skip=16 seek=0 count=8 [^\n]*\n[^\n]*count=256\n"},
      {16, 9, 64, "bs=4096 skip=8192 count=1 [^\n]*\n[^\n]*bs=512 skip=24 seek=8 count=1 [^\n]*\n[^\n]*count=260\n"},
      {4000000000u, 17, 512, "skip=2048000000000 count=2 [^\n]*\n[^\n]*skip=4000000016 seek=16 count=1 "},
      {16, 0, 0, ""},
      {16, 3, 513, ""},
  };
  for (const Case& c : cases) {
    std::fflush(stdout);
    const size_t mark = text().size();
    const bool printed = RecDebug_PrintTtsDataSectors(c.first, c.count, c.last);
    std::fflush(stdout);
    const std::string out = text().substr(mark);
    SCOPED_TRACE(std::to_string(c.first) + " " + std::to_string(c.count) + " " + std::to_string(c.last));
    EXPECT_EQ(printed, c.lines[0] != '\0');
    if (c.lines[0] == '\0') EXPECT_EQ(out, "");
    else EXPECT_TRUE(std::regex_search(out, std::regex(c.lines))) << out;
  }
}

// The guide rows against programmes put into the guide's store.
TEST_F(RecorderDebug, GuideRowsPrintAndReserveTheGuidesProgrammes) {
  start_recorder();
  ASSERT_EQ(DbgSh_RegisterRecorderRows(), 0);
  ASSERT_TRUE(DbgSh_StartConsoleOn(slave_));
  ASSERT_TRUE(quarn::testing::wait_for([&] { return prompts() >= 1; }, 10));
  struct Row {
    std::string line;
    std::string output;  // a pattern the output must contain
  };

  // With a guide: today 12:00-12:30, 12:30-13:00, 13:00-14:00, tomorrow 00:30-03:30, the day
  // after 01:00-02:00 and three days on 01:00-02:00.
  make_guide();
  pmo_time_t today = 0;
  ASSERT_TRUE(RecDebug_ParseTime("00:00", &today));
  const int64_t h = 3600, d = 86400;
  ASSERT_TRUE(fill_guide({{0x101, today + 12 * h, 1800},
                          {0x102, today + 12 * h + 1800, 1800},
                          {0x103, today + 13 * h, 3600},
                          {0x104, today + d + 1800, 3 * 3600},
                          {0x105, today + 2 * d + h, 3600},
                          {0x106, today + 3 * d + h, 3600}}));
  const Row rows[] = {
      {"rsshowepg 1024 \"12:40\"", "^  eventName=テ\n  2026/12/16 12:30～2026/12/16 13:00\n"
                                    "  serviceId=0x0400, eventId=0x0102\n$"},
      {"rsshowepg 1024 \"2026/12/17_04:00\"", "^can't get EPG\n$"},  // between programmes
      // from now to the day's end, searched in 3-hour steps: today's three
      {"simplerate 1 1024 0", "^\\[2026/12/16 12:00:00 -- 2026/12/16 12:30:00\\] eventId=0x0101\n  テ\n-+\n"
                              "\\[2026/12/16 12:30:00 -- 2026/12/16 13:00:00\\] eventId=0x0102\n  テ\n-+\n"
                              "\\[2026/12/16 13:00:00 -- 2026/12/16 14:00:00\\] eventId=0x0103\n  テ\n-+\n$"},
      // tomorrow's, found at 03:00 although it started the day before's search ended
      {"simplerate 1 1024 1", "^\\[2026/12/17 00:30:00 -- 2026/12/17 03:30:00\\] eventId=0x0104\n  テ\n-+\n$"},
      {"simplerate 1 1024 8", "^$"},  // beyond the week
      // tomorrow's from the one on the air at the base time, not the day after's (programmes
      // ahead, so nothing starts recording)
      {"rsallevents 1024 \"2026/12/17_01:00\" 0", ""},
      {"rsepg 1024 \"2026/12/19_01:10\"", ""},
      {"rsepg2 1024 \"2026/12/18_01:10\" \"2026/12/18_02:30\" 1", ""},
      {"rsshowinfo", "eventId=0x00000104\n"},  // from rsallevents
      {"rsshowinfo", "eventId=0x00000106\n"},  // from rsepg
      // the end override and the tracking flag
      {"rsshowinfo", "2026/12/18 01:00:00 \\(FRI\\) -- 2026/12/18 02:30:00 [^\n]*\n[^\n]*eventId=0x00000105\n"
                     "    tracksEpg=1"},
  };
  for (const Row& r : rows) {
    // A reservation is added on the recorder's task: the list is asked again until it shows.
    const bool retry = r.line == "rsshowinfo";
    std::string out = run(r.line);
    for (int i = 0; retry && i < 50 && !std::regex_search(out, std::regex(r.output)); ++i) {
      usleep(100000);
      out = run(r.line);
    }
    EXPECT_TRUE(std::regex_search(out, std::regex(r.output))) << r.line << " printed:\n" << out;
  }
}

}  // namespace
}  // namespace rec_test
