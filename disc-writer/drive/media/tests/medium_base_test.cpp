// The drive-backed medium: its information against the simulated disc, the waits of its
// retries on the fake clock, the listener frame and the progress relay, track reservation,
// packet reads and writes with gap filling, and what is left after the disc goes.
#include <gtest/gtest.h>

#include "disc-writer/drive/media/bd_media.h"
#include "disc-writer/drive/media/dvd_media.h"
#include "disc-writer/drive/media/tests/media_fixture.h"

namespace media_test {
namespace {

using std::chrono::seconds;

// Drives CMedium directly and judges each step by its return value, the commands the simulated
// drive received, the log and the disc the simulator holds. A test gets its medium from medium(),
// which also empties the drive's command list, so a later take_received() shows just what came
// after it. Answer filters alter a single reply while the simulated disc stays as it is, whereas
// script() changes the simulator itself. State on the disc lasts through a test, so later steps
// lean on earlier writes, and a filter or script left in place would colour what follows.
class MediumBase : public MediaTest {};

// Records the disc of each kind blank, then with something written (formatting first where the
// kind needs it), and compares the medium information with the disc the simulator holds.
TEST_F(MediumBase, InformationOfEveryKindBlankAndRecordedMatchesTheDisc) {
  // Both passes of a kind use the same simulated drive, so the blank pass has to come first: the
  // recorded pass leaves data on the disc.
  for (int k = 0; k < kKinds; ++k) {
    const Kind kind = static_cast<Kind>(k);
    for (bool recorded : {false, true}) {
      SCOPED_TRACE(testing::Message() << kKindNames[k] << (recorded ? " recorded" : " blank"));
      CMedium* m = dynamic_cast<CMedium*>(medium(kind));
      ASSERT_NE(m, nullptr);
      if (recorded) {
        if (kind == kDvdPlusRw || kind == kBdRe) ASSERT_EQ(m->PhysicalFormat(kind == kBdRe ? 0x00 : 0x26, 0, 0, nullptr, 0), 0u);
        // The reservation of 320 sectors has room for the four packets written below, which take
        // 64 sectors at 16 a packet.
        if (kind == kDvdPlusR) ASSERT_EQ(m->ReserveTrackRZone(320), 0u);
        // Sized from the medium because the packet length differs by kind: 16 sectors on DVD-R, 32
        // on BD-R.
        std::vector<unsigned char> packet(m->GetPacketLength() * 2048u, 0x5A);
        for (unsigned at = 0; at < 4 * m->GetPacketLength(); at += m->GetPacketLength())
          ASSERT_EQ(m->WritePacket(at, packet.data(), 0, 0), 0u);
      }
      ODFS_MEDIUM_INFO info{};
      ASSERT_EQ(m->GetMediumInfo(&info), 0u);
      // Copied after the information is read, so the values compared include the writes and
      // formats made above.
      const quarn::scsi::SimDisc disc = *sim(kind).disc();
      EXPECT_EQ(info.eMediumType, disc.profile);
      EXPECT_EQ(info.eStatus, disc.disc_status());
      EXPECT_EQ(info.bErasable, disc.info().erasable ? 1 : 0);
      EXPECT_EQ(info.uLastTrackNumber, disc.last_track());
      EXPECT_EQ(info.uLayerCount, 1u);
      EXPECT_EQ(info.bDiscDiameter, 12);
      EXPECT_EQ(info.bWriteProtection, 0);
      EXPECT_NE(info.uSpeedFlags, 0u);
      const std::vector<quarn::scsi::SimFormat> formats = disc.formats();
      EXPECT_EQ(info.uMaximumSize, formats[0].blocks);
      // The simulator's first format entry is the maximum capacity, reported apart as
      // uMaximumSize, so aFormats starts at the second: three entries in the simulator give a
      // count of 2, with aFormats[0] matching formats[1]. The assertion ends the test on a wrong
      // count, before the loop can index past the reported entries.
      ASSERT_EQ(info.uFormatCount, formats.size() - 1);
      for (size_t f = 1; f < formats.size(); ++f) {
        EXPECT_EQ(info.aFormats[f - 1].bFormatType, formats[f].type);
        EXPECT_EQ(info.aFormats[f - 1].uBlocks, formats[f].blocks);
        EXPECT_EQ(info.aFormats[f - 1].uParameter, formats[f].parameter);
      }
      // The readable end: the last track holding data, or the whole formatted capacity of a
      // random-access disc.
      uint32_t end = 0;
      if (disc.tracks.empty()) end = disc.formatted ? disc.capacity() : 0;
      // The last track that qualifies sets the end. A track whose next writable address still
      // equals its start holds nothing and is passed over unless it is closed. Four 16-sector
      // packets from sector 0 give 64, and an empty open track after them leaves that 64 standing.
      for (const quarn::scsi::SimTrack& t : disc.tracks)
        if (t.nwa > t.start || t.state == quarn::scsi::SimTrack::State::kClosed) end = t.nwa;
      EXPECT_EQ(info.uRecordedSize, end);
      // DVD-RAM is the exception because it reports a size in the blank pass too; the other kinds
      // must report 0 there.
      EXPECT_EQ(info.uRecordedSize != 0, recorded || kind == kDvdRam);
      EXPECT_GE(info.auLayerSize[0], info.uRecordedSize);
      EXPECT_EQ(info.bWritable, 1);
      if (disc.info().bd) {
        ODFS_MEDIUM_EXTRA_INFO_BD_RE extra{};
        ASSERT_EQ(info.uExtraInfoSize, sizeof extra);
        std::memcpy(&extra, info.abExtraInfo, sizeof extra);
        EXPECT_EQ(extra.bd.bDiscKind, kind == kBdRe ? 1 : 2);  // 'W' and 'R'
        // The simulator's spare areas, in clusters, split over the inner and outer area.
        const uint32_t spare = disc.formatted ? (disc.info().capacity - disc.capacity()) / 32 : 0;
        EXPECT_EQ(extra.uAllocatedSpareBlocks, spare);
        // The spare count is in clusters but the inner area's size is in sectors. 256 clusters
        // give 128 * 32 = 4096 sectors, and an odd count is rounded down before the
        // multiplication.
        if (recorded) EXPECT_EQ(extra.uISA0Size, spare / 2 * 32);
        EXPECT_EQ(extra.bPACControl, 0);
      } else {
        ODFS_MEDIUM_EXTRA_INFO_DVD extra{};
        ASSERT_EQ(info.uExtraInfoSize, sizeof extra);
        std::memcpy(&extra, info.abExtraInfo, sizeof extra);
        EXPECT_EQ(extra.bBookType, disc.info().book_type);
        EXPECT_EQ(extra.bBGFormatStatus, kind == kDvdPlusRw ? disc.bg_format : 0);
      }
    }
  }
}

TEST_F(MediumBase, NoDiscAnswersNoMediumAndAnEjectedDiscInvalidatesEveryDriveCommand) {
  CMedium* m = dynamic_cast<CMedium*>(medium(kDvdR));
  // The drive reports no profile: the first information read finds no disc.
  sim(kDvdR).set_answer_filter([](const ScsiRequest& request, ScsiResult* result) {
    // Byte 7 is the low byte of the current profile in the GET CONFIGURATION header. Zeroing it
    // makes the drive look empty while the simulated disc stays in place.
    if (request.cdb[0] == op::kGetConfiguration) static_cast<uint8_t*>(request.buffer)[7] = 0;
    (void)result;
  });
  EXPECT_EQ(m->GetMediumInfo(nullptr), ODFS_E_NO_MEDIUM);
  EXPECT_TRUE(log_.has("Medium not Exists in CMedium::GetMediumInfoInternal()!!"));
  sim(kDvdR).set_answer_filter(nullptr);
  std::vector<unsigned char> packet(16 * 2048);
  ASSERT_EQ(m->WritePacket(0, packet.data(), 0, 0), 0u);  // something a read may ask for

  script(kDvdR, R"({"tray":"open"})");
  // The timer event is run by hand after the tray opens, so the drive object handles the ejection
  // at a known point, before the calls below.
  ASSERT_EQ(static_cast<CMMDrive*>(drive(kDvdR))->OnTimerEvent(), 0u);
  uint8_t structure[8];
  // The arguments are ones a present disc could serve: sector 0 has been written and 16 is the
  // next writable address, so an address error cannot hide the one expected here.
  const struct {
    const char* name;
    std::function<ODFS_ERROR()> call;
  } calls[] = {
      {"GetMediumInfo", [&] { return m->GetMediumInfo(nullptr); }},
      {"RawReadPacket", [&] { return m->RawReadPacket(0, packet.data()); }},
      {"RawWritePacket", [&] { return m->RawWritePacket(16, packet.data(), 0); }},
      {"FlushMediumCache", [&] { return m->FlushMediumCache(); }},
      {"UpdateTrackInfo", [&] { return m->UpdateTrackInfo(); }},
      {"ReadDiscStructure", [&] { return m->ReadDiscStructure(0, 0, 0xC0, 0, structure, sizeof structure); }},
      {"PhysicalFormat", [&] { return m->PhysicalFormat(0, 0, 0, nullptr, 0); }},
      {"CloseTRSB", [&] { return m->CloseTRSB(1, 1, nullptr); }},
      {"SetRecordingMode", [&] { return m->SetRecordingMode(CMediumImpl::WRITE_TYPE_SAO, 0); }},
  };
  for (const auto& c : calls) EXPECT_EQ(c.call(), ODFS_E_DRIVE_INVALIDATED) << c.name;
  EXPECT_TRUE(log_.has("Device invalidated in CMedium::FlushMediumCache()!!"));
  EXPECT_TRUE(log_.has("Device Invalidated in CMedium::GetMediumInfo()!!"));
  // The drive stays, the disc is gone: the interfaces answer no medium.
  IMediumPacketAccess* access = nullptr;
  // An ejected disc shows in two ways: calls that need the drive return ODFS_E_DRIVE_INVALIDATED,
  // while asking for an interface returns ODFS_E_NO_MEDIUM. The drive itself still counts as
  // valid, as the two flags below tell.
  EXPECT_EQ(m->GetMediumPacketAccess(&access), ODFS_E_NO_MEDIUM);
  EXPECT_EQ(m->IsMediumEjected(), 1);
  EXPECT_EQ(m->IsDeviceInvalidated(), 0);
}

TEST_F(MediumBase, RetriesWaitOnTheClockBetweenTries) {
  CMedium* m = dynamic_cast<CMedium*>(medium(kBdRe));
  // Nine empty format capacity lists: a second between tries, then the failure.
  sim(kBdRe).set_answer_filter([](const ScsiRequest& request, ScsiResult*) {
    // Byte 3 is the length of the capacity list, so 0 announces a list without entries.
    if (request.cdb[0] == op::kReadFormatCapacities) static_cast<uint8_t*>(request.buffer)[3] = 0;
  });
  auto before = slept();
  EXPECT_EQ(m->GetMediumInfo(nullptr), ODFS_E_INVALID_MEDIUM_STATUS);
  // Nine tries cost nine seconds, not the eight gaps between them, so one wait goes with each try.
  // The fake clock adds these up without real delay.
  EXPECT_EQ(std::chrono::duration_cast<seconds>(slept() - before).count(), 9);
  EXPECT_EQ(of(sim(kBdRe).take_received(), op::kReadFormatCapacities).size(), 9u);
  EXPECT_TRUE(log_.has("Cannot get Format Capacities in CMedium::GetMediumInfoInternal()!!"));
  // A structure whose length does not fit is read again a second later; ten such answers fail.
  int bad = 1;
  sim(kBdRe).set_answer_filter([&bad](const ScsiRequest& request, ScsiResult*) {
    // The counter falls only for READ DISC STRUCTURE, since the opcode is tested first. Byte 0 is
    // the high byte of the length, so 0xFF claims at least 65280 bytes, far more than the 8 asked
    // for. With bad at 1 the first answer is spoiled and the second passes.
    if (request.cdb[0] == op::kReadDiscStructure && bad-- > 0) static_cast<uint8_t*>(request.buffer)[0] = 0xFF;
  });
  uint8_t status[8] = {};
  before = slept();
  EXPECT_EQ(m->ReadDiscStructure(1, 0, 0xC0, 0, status, sizeof status), 0u);
  EXPECT_EQ(std::chrono::duration_cast<seconds>(slept() - before).count(), 1);
  // More than the ten tries allowed, so no try gets an intact answer.
  bad = 100;
  before = slept();
  EXPECT_EQ(m->ReadDiscStructure(1, 0, 0xC0, 0, status, sizeof status), ODFS_E_COMMAND_FAILURE);
  // Ten tries with nine waits: unlike the format capacities above, no second is spent after the
  // last one.
  EXPECT_EQ(std::chrono::duration_cast<seconds>(slept() - before).count(), 9);
  // One line from the single spoiled answer of the first read and ten from the failed read make
  // 11.
  EXPECT_EQ(log_.starting("Command Failure in CMedium::ReadDiscStructure(1, 0, c0, 00000000, ., 8)!!").size(), 11u);
  sim(kBdRe).set_answer_filter(nullptr);
}

TEST_F(MediumBase, AListenerThatRefusesTheStartGetsCancelledAndNoCommandIsSent) {
  CMedium* rw = dynamic_cast<CMedium*>(medium(kBdRe));
  // The listener is asked before anything else can decide the outcome, so one BD-RE medium serves
  // for every row. The second row passes 5 as the last argument of PhysicalFormat and expects 5 in
  // the events: that argument is the task the listener is told.
  const struct {
    const char* name;
    std::function<ODFS_ERROR(IProgressListener*)> run;
    ODFS_MEDIUM_TASK task;
    uint8_t opcode;
  } rows[] = {
      {"PhysicalFormat", [&](IProgressListener* l) { return rw->PhysicalFormat(0x00, 0, 0, l, 0); }, 0, op::kFormatUnit},
      {"Reopen frame", [&](IProgressListener* l) { return rw->PhysicalFormat(0x31, 0, 0, l, 5); }, 5, op::kFormatUnit},
      {"BlankMedium", [&](IProgressListener* l) { return rw->BlankMedium(1, l); }, 4, op::kBlank},
      {"RepairTrack", [&](IProgressListener* l) { return rw->RepairTrack(1, l); }, 7, op::kRepairTrack},
      {"WaitLeadOutWriteCompletion", [&](IProgressListener* l) { return rw->WaitLeadOutWriteCompletion(l); }, 3,
       op::kTestUnitReady},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Events events;
    events.start_answer = false;
    EXPECT_EQ(r.run(&events), ODFS_E_CANCELLED);
    const auto all = events.all();
    // Just a start and a finish, with no progress between. The finish comes even after a refusal,
    // so a listener can rely on it to end what it began in OnStarted.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].what, 's');
    EXPECT_EQ(all[1].what, 'f');
    EXPECT_EQ(all[1].task, r.task);
    EXPECT_EQ(all[1].value, ODFS_E_CANCELLED);
    // Taking the list also empties it, so each row sees its own commands.
    EXPECT_TRUE(of(sim(kBdRe).take_received(), r.opcode).empty());
  }
  // Accepted, a format reports its progress from the drive's sense bytes and ends with its result.
  Events events;
  EXPECT_EQ(rw->PhysicalFormat(0x00, 0, 0, &events, 0), 0u);
  const std::vector<uint32_t> p = events.percents(0);
  ASSERT_GE(p.size(), 5u);
  // Sorted allows repeats: a percentage may be reported twice but must not fall.
  EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
  EXPECT_EQ(events.finished(0), std::vector<uint32_t>{0});
}

TEST_F(MediumBase, ProgressStagesReportedStoppingAndPassedOver) {
  Events events;
  bool answer = true;
  events.answer = [&answer](ODFS_MEDIUM_TASK, unsigned) { return answer; };
  // Three groups: stages passed to the listener, stages that answer false without asking it (15
  // and 52), and stages that answer true without asking it (0, 1, 63 and 82).
  const struct {
    unsigned stage;
    bool reported;
    bool result;  // with the listener answering true
  } rows[] = {{2, true, true},   {3, true, true},   {33, true, true},  {34, true, true},  {50, true, true},
              {51, true, true},  {64, true, true},  {65, true, true},  {80, true, true},  {81, true, true},
              {15, false, false}, {52, false, false}, {0, false, true}, {1, false, true}, {63, false, true},
              {82, false, true}};
  {
    // The task and the listener are static members shared by all mediums, so their lock is held
    // while the test replaces and uses them.
    ODFS::CAutoLock hold(CMedium::m_lckProgress);
    CMedium::m_task = 4;
    CMedium::m_pProgressListener = &events;
    for (const auto& r : rows) {
      SCOPED_TRACE(r.stage);
      const size_t before = events.all().size();
      answer = true;
      EXPECT_EQ(CMedium::ProgressCallback(42, r.stage), r.result);
      EXPECT_EQ(events.all().size(), before + (r.reported ? 1 : 0));
      // A reported stage passes the listener's refusal on, asking the drive layer to stop.
      answer = false;
      // This second call adds an event of its own, which is why the count is taken afresh for each
      // row.
      if (r.reported) EXPECT_FALSE(CMedium::ProgressCallback(42, r.stage));
    }
    // The listener is a local object, so the static pointer must be cleared before the test ends.
    // Stage 52, which answered false above, then answers true.
    CMedium::m_pProgressListener = nullptr;
    // With no listener every stage goes on.
    EXPECT_TRUE(CMedium::ProgressCallback(42, 52));
  }
  for (const auto& e : events.all()) {
    EXPECT_EQ(e.task, 4u);
    EXPECT_EQ(e.value, 42u);
  }
}

TEST_F(MediumBase, TrackReservationByAddressRoundsUpToThePacket) {
  // Address 100 lies inside a packet and moves up to the next boundary: 7 * 16 = 112 on DVD-R and
  // 4 * 32 = 128 on BD-R.
  const struct {
    Kind kind;
    uint32_t rounded;
  } rows[] = {{kDvdR, 112}, {kBdR, 128}};
  for (const auto& r : rows) {
    SCOPED_TRACE(kKindNames[r.kind]);
    CMedium* m = dynamic_cast<CMedium*>(medium(r.kind));
    ASSERT_EQ(m->ReserveTrackLBA(100), 0u);
    const auto reserve = of(sim(r.kind).take_received(), op::kReserveTrack);
    ASSERT_EQ(reserve.size(), 1u);
    // Bit 0 of byte 1 selects reservation by address, and bytes 2 to 5 then hold the address
    // instead of a size.
    EXPECT_EQ(reserve[0].cdb[1] & 1, 1);
    EXPECT_EQ(be32(reserve[0].cdb.data() + 2), r.rounded);
    ODFS_MEDIUM_TRACK_INFO second{};
    // The rounded address must already belong to the second track; a boundary off by one sector
    // would find the first.
    ASSERT_EQ(m->GetTrackInfoFromLBA(r.rounded, second), 0u);
    EXPECT_EQ(second.uTrackNumber, 2u);
    EXPECT_EQ(second.uStartLBA, r.rounded);
  }
}

TEST_F(MediumBase, APacketBeyondTheNextWritableAddressIsPrecededByZeroPackets) {
  CMedium* m = dynamic_cast<CMedium*>(medium(kDvdR));
  std::vector<unsigned char> packet(16 * 2048, 0x77);
  ASSERT_EQ(m->WritePacket(0, packet.data(), 0, 0), 0u);
  sim(kDvdR).take_received();
  // Two packets beyond the next writable address (16).
  ASSERT_EQ(m->WritePacket(48, packet.data(), 0, 0), 0u);
  // The write at 48 finds the next writable address at 16, so 16 and 32 are filled first, in
  // ascending order, as a sequential disc takes them.
  EXPECT_EQ(writes(sim(kDvdR).take_received()), (std::vector<uint32_t>{16, 32, 48}));
  EXPECT_TRUE(all_zero(sectors(kDvdR, 16, 32)));
  EXPECT_EQ(sectors(kDvdR, 48, 16), std::string(packet.begin(), packet.end()));
  ODFS_MEDIUM_TRACK_INFO t{};
  ASSERT_EQ(m->GetTrackInfoFromLBA(48, t), 0u);
  EXPECT_EQ(t.uNextWritableLBA, 64u);
  // A write leaves the medium modified until the cache is flushed; the order of these checks shows
  // that the flush clears the flag.
  EXPECT_EQ(m->IsModified(), 1);
  ASSERT_EQ(m->FlushMediumCache(), 0u);
  EXPECT_EQ(m->IsModified(), 0);
}

TEST_F(MediumBase, ReadsStopAtTheNextWritableAddress) {
  CMedium* m = dynamic_cast<CMedium*>(medium(kDvdR));
  std::vector<unsigned char> packet(16 * 2048, 0x31), back(16 * 2048);
  ASSERT_EQ(m->WritePacket(0, packet.data(), 0, 0), 0u);
  ASSERT_EQ(m->RawReadPacket(0, back.data()), 0u);
  EXPECT_EQ(back, packet);
  // 16 is the next writable address itself and 32 lies beyond it: the limit is exclusive, so
  // sector 15 is the last that can be read.
  for (uint32_t lba : {16u, 32u}) {
    EXPECT_EQ(m->RawReadPacket(lba, back.data()), ODFS_E_INVALID_MEDIUM_ADDRESS) << lba;
    EXPECT_TRUE(log_.has(ODFS::FormatText("Invalid Address in CMedium::RawReadPacket(0x%08x, .)!!", lba)));
  }
  // Beyond every track of the table.
  EXPECT_EQ(m->RawReadPacket(0x7FFFFFF0, back.data()), ODFS_E_INVALID_MEDIUM_ADDRESS);
}

TEST_F(MediumBase, AFailedWriteThatLeavesTheNextWritableAddressLogsCorruption) {
  CMedium* m = dynamic_cast<CMedium*>(medium(kDvdR));
  std::vector<unsigned char> packet(16 * 2048, 0x11);
  ASSERT_EQ(m->WritePacket(0, packet.data(), 0, 0), 0u);
  // Every write fails before it is made: the drive's next writable address stays at 16.
  script(kDvdR, R"({"sense":"3/0C/00","opcode":"AA","times":-1})");
  // The low 16 bits of the error carry the additional sense code and its qualifier, here 0C and
  // 00.
  EXPECT_EQ(m->RawWritePacket(16, packet.data(), 0), 0x87E00C00u);
  EXPECT_TRUE(log_.has("Medium corruption was detected in CMedium::RawWritePacket(0x00000010), err=87e00c00, "
                       "err2=00000000, NWA=00000010!!"));
  script(kDvdR, R"({"clear":"sense"})");
  // The access listener may take a write upon itself: nothing reaches the drive, the table moves on.
  struct Swallow : IMediumAccessListener {
    ODFS_ERROR OnMediumRead(unsigned, const unsigned char*, unsigned) override { return 0; }
    // A full 16-sector packet is answered with ODFS_E_DEFECT_SKIPPED, which takes the write away
    // from the drive; other lengths return 0.
    ODFS_ERROR OnMediumWrite(unsigned, const unsigned char*, unsigned sectors) override {
      return sectors == 16 ? ODFS_E_DEFECT_SKIPPED : 0;
    }
  } swallow;
  m->SetMediumAccessListener(&swallow);
  sim(kDvdR).take_received();
  EXPECT_EQ(m->RawWritePacket(16, packet.data(), 0), ODFS_E_DEFECT_SKIPPED);
  EXPECT_TRUE(writes(sim(kDvdR).take_received()).empty());
  ODFS_MEDIUM_TRACK_INFO t{};
  ASSERT_EQ(m->GetTrackInfoFromLBA(16, t), 0u);
  // The table moves from 16 to 16 + 16 = 32 although the call returned an error code and the drive
  // received no write.
  EXPECT_EQ(t.uNextWritableLBA, 32u);
  // The listener lives on this test's stack, while the fixture releases the medium later, so the
  // pointer is taken back first.
  m->SetMediumAccessListener(nullptr);
}

}  // namespace
}  // namespace media_test
