// The simulated drive at the transport seam, as the drive layer meets it: write and read rules
// per profile, pseudo-overwrite, session at once, long operations, tray and events, scripts,
// exclusive use, mounts, persistence and the command log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "platform/scsi/sim_drive.h"
#include "platform/scsi/tests/sim_commands.h"
#include "tools/testing/testing.h"

namespace quarn::scsi {
namespace {

using testing::Answer;
using testing::be;
using testing::be_at;
using testing::cdb;
using testing::file_bytes;
using testing::pattern;
using testing::poll_until_ready;
using testing::read10;
using testing::send;
using testing::tur;
using testing::write10;

std::shared_ptr<SimDrive> open_drive(SimKind kind, const std::string& name = "disc") {
  std::string error;
  auto d = SimDrive::open(kind, quarn::testing::home() + "/" + name, &error);
  EXPECT_TRUE(d) << error;
  return d;
}

void append_line(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::app);
  out << text;
}

// Loads the drive and lets it become ready (the load's unit attentions answered).
void settle(SimDrive& d) { ASSERT_GT(poll_until_ready(d), 0); }

Answer track_info(SimDrive& d, uint32_t track) {
  auto c = cdb(0x52);
  c[1] = 1;
  be(c, 2, track, 4);
  be(c, 7, 48, 2);
  return send(d, c, 48);
}

Answer disc_info(SimDrive& d, uint8_t type = 0) {
  auto c = cdb(0x51);
  c[1] = type;
  be(c, 7, 34, 2);
  return send(d, c, 34);
}

Answer configuration(SimDrive& d, uint16_t feature, uint8_t rt = 2) {
  auto c = cdb(0x46);
  c[1] = rt;
  be(c, 2, feature, 2);
  be(c, 7, 1024, 2);
  return send(d, c, 1024);
}

Answer mode_sense(SimDrive& d, uint8_t page, uint8_t control = 0) {
  auto c = cdb(0x5A);
  c[2] = static_cast<uint8_t>(control << 6 | page);
  be(c, 7, 512, 2);
  return send(d, c, 512);
}

// Sets the write type of mode page 05h.
void set_write_type(SimDrive& d, uint8_t type) {
  Answer page = mode_sense(d, 0x05);
  ASSERT_TRUE(page.sense.ok());
  const uint32_t length = be_at(page.data, 0, 2) + 2;
  std::vector<uint8_t> data(page.data.begin(), page.data.begin() + length);
  std::fill(data.begin(), data.begin() + 8, 0);
  data[8 + 2] = static_cast<uint8_t>((data[8 + 2] & 0xF0) | type);
  auto c = cdb(0x55);
  c[1] = 0x10;
  be(c, 7, length, 2);
  ASSERT_TRUE(send(d, c, 0, data).sense.ok());
}

struct RuleCase {
  const char* name;
  SimKind kind;
  std::function<void(SimDrive&)> prepare;  // format and the like
  bool sequential;
};

TEST(SimDrive, WriteAndReadRulesFollowTheProfile) {
  const auto formatted = [](uint8_t type, uint32_t blocks) {
    return [type, blocks](SimDrive& d) {
      ASSERT_TRUE(testing::format(d, type, blocks, false).sense.ok()) << int(type);
    };
  };
  const RuleCase cases[] = {
      {"dvd-r", SimKind::kDvdR, nullptr, true},
      {"dvd+r", SimKind::kDvdPlusR, nullptr, true},
      {"dvd-rw sequential", SimKind::kDvdRw, nullptr, true},
      {"bd-r srm", SimKind::kBdR, nullptr, true},
      {"bd-re 31h", SimKind::kBdRe, formatted(0x31, 12219392), false},
      {"bd-re 30h", SimKind::kBdRe, formatted(0x30, 11826176), false},
      {"dvd+rw 26h", SimKind::kDvdPlusRw, formatted(0x26, 2295104), false},
      {"dvd-rw restricted overwrite", SimKind::kDvdRw, formatted(0x15, 2298496), false},
      {"dvd-ram", SimKind::kDvdRam, nullptr, false},
  };
  int n = 0;
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = open_drive(c.kind, "disc" + std::to_string(n++));
    if (c.prepare) c.prepare(*d);
    EXPECT_EQ(read10(*d, 0, 32).sense, c.sequential ? sense::kLbaOutOfRange : sense::kGood);
    ASSERT_TRUE(write10(*d, 0, 32, 5).sense.ok());
    Answer back = read10(*d, 0, 32);
    ASSERT_TRUE(back.sense.ok());
    EXPECT_EQ(back.data, pattern(32, 5));
    EXPECT_EQ(file_bytes(d->node(), 0, 32 * 2048), pattern(32, 5));
    if (c.sequential) {
      EXPECT_EQ(write10(*d, 64, 32).sense, sense::kInvalidWriteAddress);
      EXPECT_EQ(write10(*d, 0, 32).sense, sense::kInvalidWriteAddress);  // behind the NWA
      EXPECT_EQ(read10(*d, 32, 32).sense, sense::kLbaOutOfRange);        // not written yet
      EXPECT_EQ(be_at(track_info(*d, 1).data, 12, 4), 32u);
    } else {
      ASSERT_TRUE(write10(*d, 100000, 32, 9).sense.ok());
      EXPECT_EQ(file_bytes(d->node(), 100000ull * 2048, 32 * 2048), pattern(32, 9));
      ASSERT_TRUE(write10(*d, 0, 32, 6).sense.ok());  // overwrites in place
      EXPECT_EQ(read10(*d, 0, 32).data, pattern(32, 6));
    }
    const uint32_t capacity = d->disc()->capacity();
    EXPECT_EQ(write10(*d, capacity - 16, 32).sense, sense::kLbaOutOfRange);
  }
  auto unformatted = open_drive(SimKind::kBdRe, "unformatted");
  EXPECT_EQ(write10(*unformatted, 0, 32).sense, sense::kNotFormatted);
  EXPECT_EQ(read10(*unformatted, 0, 32).sense, sense::kNotFormatted);
}

TEST(SimDrive, PseudoOverwriteOfABdRGoesThroughItsMapAndOutlivesTheDrive) {
  auto d = open_drive(SimKind::kBdR);
  ASSERT_TRUE(testing::format(*d, 0x32, 11826176, false).sense.ok());
  ASSERT_TRUE(write10(*d, 0, 32, 1).sense.ok());
  ASSERT_TRUE(write10(*d, 0, 32, 2).sense.ok());   // overwrite: lands at the NWA
  ASSERT_TRUE(write10(*d, 16, 16, 3).sense.ok());  // half of it again
  EXPECT_EQ(write10(*d, 200, 32).sense, sense::kInvalidWriteAddress);
  EXPECT_EQ(be_at(track_info(*d, 1).data, 12, 4), 80u);
  std::vector<uint8_t> expected = pattern(32, 2);
  const std::vector<uint8_t> half = pattern(16, 3);
  std::copy(half.begin(), half.end(), expected.begin() + 16 * 2048);
  EXPECT_EQ(read10(*d, 0, 32).data, expected);
  EXPECT_EQ(file_bytes(d->node(), 0, 32 * 2048), pattern(32, 1));  // the first write stays put
  EXPECT_TRUE(disc_info(*d, 2).sense.ok());                          // pseudo-overwrite resources
  const std::string path = d->node();
  d.reset();
  std::string error;
  d = SimDrive::open(SimKind::kBdRe, path, &error);  // the saved disc wins over the kind
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->disc()->kind, SimKind::kBdR);
  EXPECT_EQ(read10(*d, 0, 32).data, expected);
}

TEST(SimDrive, SessionAtOnceClosesTheDiscAfterTheLeadOut) {
  auto d = open_drive(SimKind::kDvdR);
  set_write_type(*d, 2);
  auto reserve = cdb(0x53);
  be(reserve, 5, 64, 4);
  ASSERT_TRUE(send(*d, reserve).sense.ok());
  ASSERT_TRUE(write10(*d, 0, 32).sense.ok());
  EXPECT_TRUE(tur(*d).sense.ok());  // the track is not full yet
  ASSERT_TRUE(write10(*d, 32, 32).sense.ok());
  const Answer leadout = tur(*d);
  EXPECT_EQ(leadout.sense, sense::kLongWriteInProgress);
  EXPECT_TRUE(leadout.sksv());
  EXPECT_GT(poll_until_ready(*d), 0);
  EXPECT_EQ(disc_info(*d).data[2] & 3, 2);  // complete
  EXPECT_EQ(write10(*d, 64, 32).sense, sense::kInvalidWriteAddress);
  EXPECT_EQ(read10(*d, 0, 64).sense, sense::kGood);
}

// A DVD-RW quick formatted to a few blocks is in the intermediate state: incomplete, written
// inside the formatted area or appended at its end, which grows; a session close completes it
// at that size unless track 1 is scripted damaged, which REPAIR TRACK does not heal.
TEST(SimDrive, QuickFormattedDvdRwGrowsByAppendingUntilASessionClose) {
  auto d = open_drive(SimKind::kDvdRw);
  ASSERT_TRUE(testing::format(*d, 0x15, 64, false).sense.ok());
  const uint32_t full = d->disc()->full_capacity();
  EXPECT_EQ(disc_info(*d).data[2] & 3, 1);  // incomplete
  ASSERT_TRUE(write10(*d, 0, 32).sense.ok());
  ASSERT_TRUE(write10(*d, 64, 16).sense.ok());  // appended at the formatted end
  EXPECT_EQ(write10(*d, 96, 16).sense, sense::kInvalidWriteAddress);
  EXPECT_TRUE(read10(*d, 64, 16).sense.ok());
  EXPECT_EQ(read10(*d, 80, 16).sense, sense::kLbaOutOfRange);
  Answer t = track_info(*d, 1);
  EXPECT_EQ(t.data[7] & 1, 1);  // next writable address valid
  EXPECT_EQ(be_at(t.data, 12, 4), 80u);
  EXPECT_EQ(be_at(t.data, 16, 4), full - 80);
  EXPECT_EQ(be_at(t.data, 24, 4), full);
  EXPECT_EQ(t.data[5] & 0x20, 0);
  // The lba of a sense entry picks the read or write whose sectors hold it.
  ASSERT_TRUE(d->apply(R"({"sense":"3/0C/00","lba":84})"));
  EXPECT_TRUE(tur(*d).sense.ok());
  EXPECT_TRUE(write10(*d, 64, 20).sense.ok());
  EXPECT_EQ(write10(*d, 80, 16).sense, (Sense{0x3, 0x0C, 0x00}));
  EXPECT_TRUE(write10(*d, 80, 16).sense.ok());
  EXPECT_FALSE(d->apply(R"({"sense":"3/0C/00","lba":-2})"));
  EXPECT_FALSE(d->apply(R"({"lba":5})"));
  auto repair = cdb(0x58);
  be(repair, 4, 1, 2);
  auto close = cdb(0x5B);
  close[2] = 2;  // the session
  ASSERT_TRUE(d->apply(R"({"damaged":1})"));
  EXPECT_FALSE(d->apply(R"({"damaged":2})"));
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(send(*d, close).sense.ok());
    EXPECT_EQ(disc_info(*d).data[2] & 3, 1) << round;
    EXPECT_EQ(track_info(*d, 1).data[5] & 0x20, 0x20) << round;
    EXPECT_TRUE(send(*d, repair).sense.ok()) << round;
  }
  ASSERT_TRUE(d->apply(R"({"damaged":0})"));
  EXPECT_EQ(track_info(*d, 1).data[5] & 0x20, 0);
  EXPECT_TRUE(send(*d, close).sense.ok());
  EXPECT_EQ(disc_info(*d).data[2] & 3, 2);  // complete, at the written size
  EXPECT_EQ(write10(*d, 96, 16).sense, sense::kLbaOutOfRange);
  EXPECT_TRUE(write10(*d, 0, 16).sense.ok());
  // A quick grow keeps what is written and takes appended writes again.
  ASSERT_TRUE(testing::format(*d, 0x13, 32, true).sense.ok());
  EXPECT_GT(poll_until_ready(*d), 0);
  EXPECT_EQ(disc_info(*d).data[2] & 3, 1);
  const Answer kept = read10(*d, 80, 16);
  ASSERT_TRUE(kept.sense.ok());
  EXPECT_EQ(kept.data, pattern(16, 1));
  EXPECT_TRUE(write10(*d, 96, 16).sense.ok());
  // A format to the whole disc leaves no intermediate state.
  ASSERT_TRUE(testing::format(*d, 0x15, 0, false).sense.ok());
  EXPECT_EQ(disc_info(*d).data[2] & 3, 2);
}

struct LongCase {
  const char* name;
  SimKind kind;
  std::function<void(SimDrive&)> prepare;
  std::vector<uint8_t> cdb;
  std::vector<uint8_t> out;
  Sense progress;
  std::function<void(SimDrive&)> check;  // after the operation
};

TEST(SimDrive, ImmediateLongOperationsReportProgressOnEachPoll) {
  std::vector<uint8_t> blank = cdb(0xA1);
  blank[1] = 0x10 | 1;  // immediate, minimal
  std::vector<uint8_t> close = cdb(0x5B);
  close[1] = 1;
  close[2] = 1;
  be(close, 4, 1, 2);
  std::vector<uint8_t> format = cdb(0x04);
  format[1] = 0x11;
  std::vector<uint8_t> list(12, 0);
  list[1] = 0x82;
  list[3] = 8;
  be(list, 4, 12219392, 4);
  list[8] = 0x31 << 2;
  const LongCase cases[] = {
      {"format 31h", SimKind::kBdRe, nullptr, format, list, sense::kFormatInProgress,
       [](SimDrive& d) { EXPECT_TRUE(d.disc()->formatted); }},
      {"blank", SimKind::kDvdRw, [](SimDrive& d) { ASSERT_TRUE(write10(d, 0, 32).sense.ok()); }, blank, {},
       sense::kOperationInProgress, [](SimDrive& d) { EXPECT_EQ(d.disc()->disc_status(), 0); }},
      {"close track", SimKind::kDvdR, [](SimDrive& d) { ASSERT_TRUE(write10(d, 0, 32).sense.ok()); }, close, {},
       sense::kOperationInProgress,
       [](SimDrive& d) { EXPECT_EQ(d.disc()->tracks[0].state, SimTrack::State::kClosed); }},
  };
  int n = 0;
  for (const LongCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = open_drive(c.kind, "disc" + std::to_string(n++));
    d->set_progress_step(25);
    if (c.prepare) c.prepare(*d);
    ASSERT_TRUE(send(*d, c.cdb, 0, c.out).sense.ok());
    EXPECT_EQ(read10(*d, 0, 16).sense, c.progress);  // other commands wait too, moving nothing
    std::vector<uint16_t> seen;
    Answer a;
    while (!(a = tur(*d)).sense.ok()) {
      ASSERT_EQ(a.sense, c.progress);
      ASSERT_TRUE(a.sksv());
      seen.push_back(a.progress());
      ASSERT_LT(seen.size(), 10u);
    }
    EXPECT_EQ(seen.size(), 3u);  // 25, 50, 75 %, then done
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()) && seen.front() > 0) << seen.front();
    c.check(*d);
  }
}

TEST(SimDrive, TrayEventsAndTheUnitAttentionsOfALoad) {
  auto d = open_drive(SimKind::kDvdR);
  auto event = [&d] {
    auto c = cdb(0x4A);
    c[1] = 1;
    c[4] = 0x10;
    be(c, 7, 8, 2);
    return send(*d, c, 8).data;
  };
  auto eject = cdb(0x1B);
  eject[4] = 2;
  auto load = cdb(0x1B);
  load[4] = 3;
  auto prevent = cdb(0x1E);
  prevent[4] = 1;
  ASSERT_TRUE(send(*d, prevent).sense.ok());
  EXPECT_EQ(send(*d, eject).sense, sense::kRemovalPrevented);
  ASSERT_TRUE(send(*d, cdb(0x1E)).sense.ok());
  ASSERT_TRUE(send(*d, eject).sense.ok());
  EXPECT_EQ(tur(*d).sense, sense::kNoMediumTrayOpen);
  std::vector<uint8_t> e = event();
  EXPECT_EQ(e[4] & 0x0F, 3);  // media removal
  EXPECT_EQ(e[5], 0x01);      // tray open, no medium present
  EXPECT_EQ(event()[4] & 0x0F, 0);
  auto mechanism = cdb(0xBD);
  be(mechanism, 8, 8, 2);
  EXPECT_EQ(send(*d, mechanism, 8).data[1] & 0x10, 0x10);
  EXPECT_EQ(be_at(configuration(*d, 0).data, 6, 2), 0u);
  ASSERT_TRUE(send(*d, load).sense.ok());
  e = event();
  EXPECT_EQ(e[4] & 0x0F, 2);  // new media
  EXPECT_EQ(e[5], 0x02);
  EXPECT_EQ(tur(*d).sense, sense::kBecomingReady);
  EXPECT_TRUE(send(*d, cdb(0x12), 96).sense.ok());  // INQUIRY is not held up
  EXPECT_EQ(tur(*d).sense, sense::kMediumChanged);
  EXPECT_TRUE(tur(*d).sense.ok());
  EXPECT_EQ(be_at(configuration(*d, 0).data, 6, 2), 0x11u);

  ASSERT_TRUE(d->apply(R"({"eject":true})"));
  EXPECT_EQ(tur(*d).sense, sense::kNoMediumTrayOpen);
  ASSERT_TRUE(d->apply(R"({"tray":"close"})"));
  EXPECT_EQ(tur(*d).sense, sense::kNoMediumTrayClosed);
  ASSERT_TRUE(d->apply(R"({"insert":"bd-re"})"));
  EXPECT_EQ(tur(*d).sense, sense::kBecomingReady);
  EXPECT_EQ(tur(*d).sense, sense::kMediumChanged);
  EXPECT_TRUE(tur(*d).sense.ok());
  EXPECT_EQ(be_at(configuration(*d, 0).data, 6, 2), 0x43u);
}

TEST(SimDrive, ControlFileLinesApplyOnceInOrderBeforeTheNextCommand) {
  auto d = open_drive(SimKind::kDvdR);
  ASSERT_TRUE(write10(*d, 0, 32).sense.ok());
  const std::string ctl = d->control_path();
  append_line(ctl, R"({"sense":"3/11/00","opcode":"28","times":2})" "\n" "not json\n"
                   R"({"sense":"4/44/00"})" "\n" R"({"tray":"op)");
  EXPECT_EQ(tur(*d).sense, (Sense{0x4, 0x44, 0x00}));  // any command, once; the bad line passed over
  EXPECT_EQ(read10(*d, 0, 32).sense, (Sense{0x3, 0x11, 0x00}));
  EXPECT_EQ(read10(*d, 0, 32).sense, (Sense{0x3, 0x11, 0x00}));
  EXPECT_TRUE(read10(*d, 0, 32).sense.ok());
  EXPECT_TRUE(tur(*d).sense.ok());  // the unfinished line waits
  append_line(ctl, "en\"}\n");
  EXPECT_EQ(tur(*d).sense, sense::kNoMediumTrayOpen);
  const std::string path = d->node();
  d.reset();
  std::string error;
  d = SimDrive::open(SimKind::kDvdR, path, &error);  // nothing is applied twice
  ASSERT_TRUE(d) << error;
  ASSERT_TRUE(d->apply(R"({"tray":"close"})"));
  settle(*d);
  EXPECT_TRUE(read10(*d, 0, 32).sense.ok());
  append_line(ctl, R"({"sense":"2/04/04","opcode":"00","times":-1})" "\n");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(tur(*d).sense, sense::kFormatInProgress);
  EXPECT_TRUE(read10(*d, 0, 32).sense.ok());
  // Endless answers end when the queue is cleared.
  append_line(ctl, R"({"clear":"sense"})" "\n");
  EXPECT_TRUE(tur(*d).sense.ok());
  EXPECT_FALSE(d->apply(R"({"clear":"all"})"));
}

TEST(SimDrive, ScriptsSetIdentityExclusiveUseAndMounts) {
  auto d = open_drive(SimKind::kBdRe);
  ASSERT_TRUE(d->apply(R"({"inquiry":{"vendor":"PIONEER","serial":"S1"}})"));
  const Answer inq = send(*d, cdb(0x12), 96);
  EXPECT_EQ(std::string(inq.data.begin() + 8, inq.data.begin() + 16), "PIONEER ");
  EXPECT_EQ(d->identity().serial, "S1");
  EXPECT_EQ(d->obtain_exclusive(), 0u);
  for (const auto& [line, answer] : std::vector<std::pair<std::string, uint32_t>>{
           {R"({"exclusive":"busy"})", kExclusiveBusy},
           {R"({"exclusive":"held"})", kExclusiveHeld},
           {R"({"exclusive":"denied"})", kExclusiveDenied},
           {R"({"exclusive":"free"})", 0}}) {
    ASSERT_TRUE(d->apply(line));
    EXPECT_EQ(d->obtain_exclusive(), answer) << line;
  }
  ASSERT_TRUE(d->apply(R"({"mount":"/media/a"})"));
  ASSERT_TRUE(d->apply(R"({"mount":"/media/x y","dissent":true})"));
  EXPECT_EQ(d->obtain_exclusive(), kExclusiveBusy);  // a mount remains
  UnmountOutcome u = d->unmount();
  EXPECT_EQ(u.status, EBUSY);
  EXPECT_EQ(u.mount_point, "/media/x y");
  std::string error;
  for (const char* bad : {R"({"tray":"open","bogus":1})", R"({"sense":"3/11"})", R"({"tray":"half"})",
                          R"({"times":2})", R"({"insert":"cd-r"})", R"([1])"}) {
    EXPECT_FALSE(d->apply(bad, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
  EXPECT_FALSE(d->tray_open());  // nothing of a refused line was applied
}

TEST(SimDrive, ADetachedDriveCompletesNothingUntilItIsBack) {
  auto d = open_drive(SimKind::kDvdRam);
  int woken = 0;
  d->set_presence_listener([&woken] { ++woken; });
  ASSERT_TRUE(d->apply(R"({"detach":true})"));
  EXPECT_FALSE(tur(*d).completed);
  EXPECT_EQ(d->obtain_exclusive(), kExclusiveFailed);
  ASSERT_TRUE(d->apply(R"({"attach":true})"));
  EXPECT_TRUE(tur(*d).completed);
  EXPECT_EQ(d->take_presence_changes(), (std::vector<bool>{false, true}));
  EXPECT_EQ(woken, 2);
}

TEST(SimDrive, ABlankDiscIsMadeSparseAndItsStateOutlivesTheDrive) {
  setenv("QUARN_SIM_LOG", "1", 1);
  auto d = open_drive(SimKind::kBdRe);
  struct stat st {};
  ASSERT_EQ(stat(d->node().c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), 12219392ull * 2048);
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 1u << 20);  // sparse
  ASSERT_TRUE(d->apply(R"({"tray":"open"})"));
  ASSERT_TRUE(d->apply(R"({"sense":"3/11/00","opcode":"28"})"));
  EXPECT_EQ(tur(*d).sense, sense::kNoMediumTrayOpen);
  const std::string path = d->node();
  d.reset();
  std::string error;
  d = SimDrive::open(SimKind::kDvdR, path, &error);
  ASSERT_TRUE(d) << error;
  EXPECT_TRUE(d->tray_open());
  ASSERT_TRUE(d->apply(R"({"tray":"close"})"));
  settle(*d);
  ASSERT_TRUE(testing::format(*d, 0x31, 12219392, false).sense.ok());
  EXPECT_EQ(read10(*d, 0, 32).sense, (Sense{0x3, 0x11, 0x00}));  // the queued answer was kept
  const std::string log = quarn::testing::read_text(path + ".cmdlog");
  EXPECT_EQ(log.substr(0, log.find('\n')), R"({"op":"00","cdb":"000000000000","answer":"2/3A/02"})");
  EXPECT_NE(log.find(R"({"op":"28","cdb":"28000000000000002000","answer":"3/11/00"})"), std::string::npos) << log;
  unsetenv("QUARN_SIM_LOG");
  std::ofstream(path + ".state") << "{broken";
  EXPECT_FALSE(SimDrive::open(SimKind::kDvdR, path, &error));
  EXPECT_NE(error.find("bad state"), std::string::npos) << error;
}

TEST(SimDrive, BlankDiscsOfADeclaredCapacityAndDiscsOfOtherImages) {
  const std::string home = quarn::testing::home();
  std::string error;
  constexpr uint32_t kSectors = 160 * 512;  // 160 MiB
  auto d = SimDrive::open(SimKind::kBdRe, home + "/small", &error, kSectors);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->disc()->full_capacity(), kSectors);
  EXPECT_EQ(d->disc()->formats()[0].blocks, kSectors);
  struct stat st {};
  ASSERT_EQ(stat((home + "/small").c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), uint64_t{kSectors} * 2048);
  settle(*d);
  // Every format the disc offers fits it, and the disc formatted with spare areas keeps a state
  // that opens again.
  for (const SimFormat& f : d->disc()->formats()) {
    EXPECT_LE(f.blocks, kSectors) << int(f.type);
    EXPECT_GT(f.blocks, kSectors * 9 / 10) << int(f.type);
  }
  ASSERT_TRUE(testing::format(*d, 0x00, d->disc()->formats()[1].blocks, false).sense.ok());
  ASSERT_TRUE(SimDrive::open(SimKind::kBdRe, home + "/small", &error, kSectors)) << error;
  EXPECT_FALSE(testing::format(*d, 0x31, kSectors + 32, false).sense.ok());  // beyond the disc
  ASSERT_TRUE(testing::format(*d, 0x31, kSectors, false).sense.ok());
  ASSERT_TRUE(write10(*d, 64, 32, 7).sense.ok());

  // Another image: a blank disc of the declared capacity; the disc taken out keeps its bytes
  // and its state.
  ASSERT_TRUE(d->apply(R"({"eject":true})"));
  ASSERT_TRUE(d->apply(R"({"insert":"bd-re","image":")" + home + R"(/second"})"));
  EXPECT_EQ(d->image_path(), home + "/second");
  ASSERT_TRUE(d->disc());
  EXPECT_FALSE(d->disc()->formatted);
  EXPECT_EQ(d->disc()->full_capacity(), kSectors);
  EXPECT_EQ(file_bytes(home + "/small", 64 * 2048, 32 * 2048), pattern(32, 7));
  EXPECT_TRUE(quarn::testing::read_text(home + "/small.disc.state").find("\"formatted\": true") != std::string::npos);
  settle(*d);
  EXPECT_FALSE(read10(*d, 0, 1).sense.ok());  // not formatted

  // The first image back: its disc as it was taken out. The drive's state names the image in
  // use, so a drive made again has the same disc.
  ASSERT_TRUE(d->apply(R"({"insert":"bd-re","image":")" + home + R"(/small"})"));
  settle(*d);
  EXPECT_TRUE(d->disc()->formatted);
  EXPECT_EQ(read10(*d, 64, 32).data, pattern(32, 7));
  ASSERT_TRUE(d->apply(R"({"insert":"bd-re","image":")" + home + R"(/second"})"));
  d.reset();
  d = SimDrive::open(SimKind::kBdRe, home + "/small", &error, kSectors);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->image_path(), home + "/second");
  EXPECT_FALSE(d->disc()->formatted);
  EXPECT_FALSE(d->apply(R"({"image":"x"})", &error));
  EXPECT_FALSE(d->apply(R"({"insert":"bd-re","image":"/nonexistent/x"})", &error));
  EXPECT_EQ(d->image_path(), home + "/second");  // a line that fails changes nothing
}

TEST(SimDrive, AnswersCarryTheFieldsOfTheProfile) {
  auto dvd = open_drive(SimKind::kDvdR, "dvd");
  auto bd = open_drive(SimKind::kBdRe, "bd");
  // Incremental streaming writing is current on a DVD-R only; BD reading on a BD only.
  const auto current = [](SimDrive& d, uint16_t feature) {
    const Answer a = configuration(d, feature);
    EXPECT_EQ(be_at(a.data, 8, 2), feature);
    return (a.data[10] & 1) != 0;
  };
  EXPECT_TRUE(current(*dvd, 0x0021));
  EXPECT_FALSE(current(*bd, 0x0021));
  EXPECT_TRUE(current(*bd, 0x0040));
  EXPECT_FALSE(current(*dvd, 0x0040));
  EXPECT_EQ(be_at(configuration(*dvd, 0x0033).data, 0, 4), 4u);  // no layer jump recording
  const Answer all = configuration(*bd, 0, 1);                  // current features only
  EXPECT_EQ(be_at(all.data, 6, 2), 0x43u);
  // Mode pages: nothing of 2Ah can be changed, AWRE of 01h can.
  const Answer caps = mode_sense(*dvd, 0x2A, 1);
  EXPECT_TRUE(std::all_of(caps.data.begin() + 10, caps.data.begin() + 8 + 32, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(mode_sense(*dvd, 0x01, 1).data[8 + 2] & 0x80, 0x80);
  EXPECT_EQ(be_at(mode_sense(*dvd, 0x2A).data, 8 + 30, 2), 3u);  // three write speeds
  EXPECT_EQ(mode_sense(*dvd, 0x2A, 3).sense, sense::kSavingNotSupported);
  // Disc structures: the BD disc information names a rewritable disc; a DVD answers no BD form.
  auto structure = [](SimDrive& d, uint8_t media, uint8_t format, uint32_t address = 0) {
    auto c = cdb(0xAD);
    c[1] = media;
    be(c, 2, address, 4);
    c[7] = format;
    be(c, 8, 4100, 2);
    return send(d, c, 4100);
  };
  const Answer di = structure(*bd, 1, 0x00);
  EXPECT_EQ(std::string(di.data.begin() + 4 + 8, di.data.begin() + 4 + 11), "BDW");
  EXPECT_EQ(be_at(di.data, 0, 2), 4098u);
  EXPECT_EQ(structure(*dvd, 1, 0x00).sense, sense::kInvalidField);
  EXPECT_EQ(be_at(structure(*dvd, 0, 0x00).data, 0, 2), 2050u);
  EXPECT_EQ(be_at(structure(*dvd, 0, 0x20).data, 4 + 4, 4), 2298496u);  // the layer boundary
  EXPECT_EQ(structure(*bd, 1, 0x30, 0x44575000).sense, sense::kInvalidField);  // no PAC yet
  EXPECT_TRUE(structure(*bd, 1, 0xFF).sense.ok());
  // Write protection set by SEND DISC STRUCTURE C0h refuses writes.
  ASSERT_TRUE(testing::format(*bd, 0x31, 12219392, false).sense.ok());
  auto protect = cdb(0xBF);
  protect[7] = 0xC0;
  be(protect, 8, 8, 2);
  ASSERT_TRUE(send(*bd, protect, 0, {0, 6, 0, 0, 0x02, 0, 0, 0}).sense.ok());
  EXPECT_EQ(structure(*bd, 1, 0xC0).data[4], 0x02);
  EXPECT_EQ(write10(*bd, 0, 32).sense, sense::kWriteProtected);
  // GET PERFORMANCE: write speed descriptors, then the one performance descriptor.
  auto perf = cdb(0xAC);
  be(perf, 8, 8, 2);
  perf[10] = 3;
  EXPECT_EQ(be_at(send(*dvd, perf, 520).data, 0, 4), 4u + 3 * 16);
  perf[1] = 0x14;
  perf[10] = 0;
  EXPECT_EQ(be_at(send(*dvd, perf, 520).data, 12, 4), 22160u);
  EXPECT_EQ(send(*dvd, cdb(0xF0)).sense, sense::kInvalidOpcode);
}

}  // namespace
}  // namespace quarn::scsi
