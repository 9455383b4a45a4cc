// The drive object on simulated drives: polls run one at a time by the test (OnTimerEvent) on
// the fake clock, the polling thread where the thread itself is the point, the drive
// information from the drive's answers, write speeds, automatic write reallocation and the
// medium.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "disc-writer/drive/controller/tests/controller_fixture.h"
#include "disc-writer/drive/mmdrive/mm_drive.h"

namespace drive_test {
namespace {

using quarn::scsi::ScsiRequest;
using quarn::scsi::ScsiResult;

// The notifications a listener received, in order ("tray 1", "inserted 11", "ejected",
// "error 3a00", "removed"; "condition 0401" when conditions are kept).
class Recorder : public IMMDriveEventListener {
 public:
  explicit Recorder(bool conditions = false) : conditions_(conditions) {}
  void OnTrayStatusChanged(unsigned char opened) override { add("tray " + std::to_string(opened)); }
  void OnDriveRemoved() override { add("removed"); }
  void OnCheckCondition(ODFS_MMDRIVE_ALL_ERROR_CODE code) override {
    polls.fetch_add(1);
    if (conditions_) add("condition " + hex(code, 4));
    if (on_condition) on_condition();
  }
  void OnMediumInserted(const ODFS_MEDIUM_INFO* info) override { add("inserted " + hex(info->eMediumType, 2)); }
  void OnMediumError(ODFS_MMDRIVE_ALL_ERROR_CODE code) override { add("error " + hex(code, 4)); }
  void OnMediumEjected() override {
    add("ejected");
    if (on_ejected) on_ejected();
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> out;
    out.swap(events_);
    return out;
  }
  static std::string hex(uint32_t v, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", width, v);
    return text;
  }
  std::atomic<int> polls{0};
  std::function<void()> on_condition, on_ejected;

 private:
  void add(const std::string& e) {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(e);
  }
  const bool conditions_;
  std::mutex lock_;
  std::vector<std::string> events_;
};

using Events = std::vector<std::string>;

class Drive : public ControllerTest {
 protected:
  CMMDrive* make(int drive = kDvd) {
    IMMDrive* d = nullptr;
    EXPECT_EQ(IMMDrive::CreateInstance(id(drive).c_str(), &d), ODFS_SUCCESS);
    sims_[static_cast<size_t>(drive)]->take_received();
    return static_cast<CMMDrive*>(d);
  }
  // Polls until the drive is ready again after a load (becoming ready, then the medium change).
  void poll(CMMDrive* d, int times = 1) {
    for (int i = 0; i < times; ++i) ASSERT_EQ(d->OnTimerEvent(), ODFS_SUCCESS);
  }
};

TEST_F(Drive, PollsReportTheTrayAndTheMediumOnceEach) {
  CMMDrive* d = make();
  EXPECT_EQ(d->GetMediumState(), CMMDrive::kMediumPresent);  // created with a disc in it
  Recorder r;
  ASSERT_EQ(d->RegisterEventListener(&r), ODFS_SUCCESS);
  EXPECT_EQ(d->RegisterEventListener(&r), ODFS_E_ALREADY_REGISTERED);
  poll(d);
  EXPECT_EQ(r.take(), Events{});  // no insertion for the disc that was there
  EXPECT_EQ(r.polls.load(), 1);

  // The tray opens: its change comes before the medium's, in the same poll; then nothing more.
  script(dvd(), R"({"tray":"open"})");
  poll(d, 3);
  EXPECT_EQ(r.take(), (Events{"tray 1", "ejected"}));
  EXPECT_EQ(r.polls.load(), 4);
  // The disc is taken out and the tray closes: 3A02h to 3A01h is no new ejection.
  script(dvd(), R"({"eject":true})");
  script(dvd(), R"({"tray":"close"})");
  poll(d, 2);
  EXPECT_EQ(r.take(), (Events{"tray 0"}));
  EXPECT_EQ(d->GetMediumState(), CMMDrive::kNoMedium);

  // A disc goes in: becoming ready (0401h) and the medium change (2800h) keep the state
  // changing; the first other code brings one insertion.
  script(dvd(), R"({"insert":"dvd-r"})");
  poll(d);
  EXPECT_EQ(d->GetMediumState(), CMMDrive::kMediumChanging);
  poll(d);
  EXPECT_EQ(d->GetMediumState(), CMMDrive::kMediumChanging);
  poll(d, 3);
  EXPECT_EQ(r.take(), (Events{"inserted 11"}));
  EXPECT_EQ(d->GetMediumState(), CMMDrive::kMediumPresent);
  EXPECT_EQ(d->UnregisterEventListener(&r), ODFS_SUCCESS);
  EXPECT_EQ(d->UnregisterEventListener(&r), ODFS_E_INVALID_ARG);
  d->Release();
}

TEST_F(Drive, AMediumThatCannotBeReadIsReportedAsAnError) {
  CMMDrive* d = make();
  Recorder r;
  d->RegisterEventListener(&r);
  script(dvd(), R"({"tray":"open"})");
  poll(d);
  r.take();
  script(dvd(), R"({"tray":"close"})");
  script(dvd(), R"({"sense":"3/02/00","opcode":"46"})");  // the profile cannot be read
  poll(d, 3);
  EXPECT_EQ(r.take(), (Events{"tray 0", "error 0000"}));
  poll(d, 2);  // present now: no insertion follows
  EXPECT_EQ(r.take(), Events{});
  d->UnregisterEventListener(&r);
  d->Release();
}

TEST_F(Drive, AListenerUnregisteringItselfDoesNotStopTheOthers) {
  CMMDrive* d = make();
  Recorder first, second, third;
  for (Recorder* r : {&first, &second, &third}) d->RegisterEventListener(r);
  first.on_ejected = [&] { EXPECT_EQ(d->UnregisterEventListener(&first), ODFS_SUCCESS); };
  // The second takes the third out while the walk stands on it.
  second.on_ejected = [&] {
    EXPECT_EQ(d->UnregisterEventListener(&second), ODFS_SUCCESS);
    EXPECT_EQ(d->RegisterEventListener(&first), ODFS_SUCCESS);  // back at the end
  };
  script(dvd(), R"({"tray":"open"})");
  poll(d);
  EXPECT_EQ(first.take(), (Events{"tray 1", "ejected", "ejected"}));  // once more at the end
  EXPECT_EQ(second.take(), (Events{"tray 1", "ejected"}));
  EXPECT_EQ(third.take(), (Events{"tray 1", "ejected"}));
  first.on_ejected = nullptr;
  d->UnregisterEventListener(&first);
  d->UnregisterEventListener(&third);
  d->Release();
}

TEST_F(Drive, DisabledPollsNestAndAClosedGateOpensWithTheNextMedium) {
  CMMDrive* d = make();
  Recorder r;
  d->RegisterEventListener(&r);
  d->EnableEventPolling(0);
  d->EnableEventPolling(0);
  poll(d);
  d->EnableEventPolling(1);
  poll(d);
  EXPECT_EQ(r.polls.load(), 0);
  EXPECT_TRUE(dvd().take_received().empty());
  d->EnableEventPolling(1);
  d->EnableEventPolling(1);  // below 0 it stays at 0
  poll(d);
  EXPECT_EQ(r.polls.load(), 1);
  d->UnregisterEventListener(&r);
  d->Release();
}

TEST_F(Drive, ARemovedDriveIsInvalidatedForGood) {
  CMMDrive* d = make();
  Recorder r;
  d->RegisterEventListener(&r);
  IMedium* medium = nullptr;
  ASSERT_EQ(d->GetMedium(1, &medium), ODFS_SUCCESS);
  script(dvd(), R"({"detach":true})");
  ASSERT_TRUE(quarn::testing::wait_for([] { return !DevCtrl::GetDeviceGuidData(kDvd); }));
  slept();
  EXPECT_EQ(d->OnTimerEvent(), ODFS_E_DRIVE_INVALIDATED);
  EXPECT_EQ(slept(), 0);  // no retries for a drive that is gone
  EXPECT_EQ(d->OnTimerEvent(), ODFS_SUCCESS);  // nothing to poll any more
  EXPECT_EQ(r.take(), (Events{"removed"}));
  ODFS_MEDIUM_INFO info{};
  EXPECT_EQ(medium->GetMediumInfo(&info), ODFS_E_DRIVE_INVALIDATED);  // the medium heard of it
  medium->Release();
  ODFS_MMDRIVE_INFO drive_info{};
  unsigned char flag = 0;
  unsigned count = 0;
  EXPECT_EQ(d->GetDriveInfo(&drive_info), ODFS_E_DRIVE_INVALIDATED);
  EXPECT_EQ(d->GetAvailableWriteSpeeds(nullptr, 0, &count), ODFS_E_DRIVE_INVALIDATED);
  EXPECT_EQ(d->OpenTray(1), ODFS_E_DRIVE_INVALIDATED);
  EXPECT_EQ(d->IsTrayOpened(&flag), ODFS_E_DRIVE_INVALIDATED);
  EXPECT_EQ(d->LockTray(1), ODFS_E_DRIVE_INVALIDATED);
  EXPECT_EQ(d->IsTrayLocked(&flag), ODFS_E_DRIVE_INVALIDATED);
  EXPECT_EQ(d->AcquireExclusiveAccess(1), ODFS_E_DRIVE_INVALIDATED);
  EXPECT_EQ(d->HasExclusiveAccess(&flag), ODFS_E_DRIVE_INVALIDATED);
  EXPECT_EQ(d->SetAutomaticWriteReallocation(0), ODFS_E_DRIVE_INVALIDATED);
  EXPECT_EQ(d->GetMedium(0, &medium), ODFS_E_DRIVE_INVALIDATED);
  d->UnregisterEventListener(&r);
  d->Release();
}

TEST_F(Drive, TrayLockAndExclusiveAccess) {
  CMMDrive* d = make();
  unsigned char flag = 9;
  EXPECT_EQ(d->OpenTray(1), ODFS_SUCCESS);
  EXPECT_EQ(d->IsTrayOpened(&flag), ODFS_SUCCESS);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(d->OpenTray(0), ODFS_SUCCESS);
  EXPECT_EQ(d->IsTrayOpened(&flag), ODFS_SUCCESS);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(d->LockTray(1), ODFS_SUCCESS);
  EXPECT_EQ(d->IsTrayLocked(&flag), ODFS_SUCCESS);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(d->OpenTray(1), 0x87E05302u);  // removal prevented
  EXPECT_EQ(d->LockTray(0), ODFS_SUCCESS);
  EXPECT_EQ(d->IsTrayLocked(&flag), ODFS_SUCCESS);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(d->HasExclusiveAccess(&flag), ODFS_SUCCESS);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(d->AcquireExclusiveAccess(1), ODFS_SUCCESS);
  EXPECT_EQ(d->HasExclusiveAccess(&flag), ODFS_SUCCESS);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(d->AcquireExclusiveAccess(0), ODFS_SUCCESS);
  EXPECT_EQ(d->IsTrayOpened(nullptr), ODFS_E_INVALID_ARG);
  d->Release();
  // A drive without the eject and lock capabilities.
  dvd().set_answer_filter([](const ScsiRequest& request, ScsiResult*) {
    if (request.cdb[0] == op::kModeSense && (request.cdb[2] & 0x3F) == 0x2A) static_cast<uint8_t*>(request.buffer)[8 + 6] = 0;
  });
  d = make();
  EXPECT_EQ(d->OpenTray(1), ODFS_E_NOT_SUPPORTED);
  EXPECT_EQ(d->IsTrayOpened(&flag), ODFS_E_NOT_SUPPORTED);
  EXPECT_EQ(d->LockTray(1), ODFS_E_NOT_SUPPORTED);
  EXPECT_EQ(d->IsTrayLocked(&flag), ODFS_E_NOT_SUPPORTED);
  d->Release();
  dvd().set_answer_filter(nullptr);
}

TEST_F(Drive, WriteSpeedsAsTheDriveListsThem) {
  CMMDrive* d = make();
  unsigned count = 0, speeds[8] = {};
  EXPECT_EQ(d->GetAvailableWriteSpeeds(nullptr, 0, &count), ODFS_SUCCESS);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(d->GetAvailableWriteSpeeds(speeds, 2, &count), ODFS_SUCCESS);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(speeds[0], 22160u);
  EXPECT_EQ(speeds[1], 11080u);
  EXPECT_EQ(speeds[2], 0u);  // beyond the capacity given
  EXPECT_EQ(d->GetAvailableWriteSpeeds(nullptr, 0, nullptr), ODFS_E_INVALID_ARG);
  const auto got = dvd().take_received();
  ASSERT_FALSE(got.empty());
  const auto& cdb = got.back().cdb;
  EXPECT_EQ(cdb[0], 0xAC);
  EXPECT_EQ(cdb[10], 3);          // write speed descriptors
  EXPECT_EQ(cdb[8] << 8 | cdb[9], 32);
  EXPECT_EQ(got.back().length, 520u);
  d->Release();
}

TEST_F(Drive, AutomaticWriteReallocation) {
  CMMDrive* d = make();
  unsigned char on = 9;
  EXPECT_EQ(d->GetAutomaticWriteReallocation(&on), ODFS_SUCCESS);
  EXPECT_EQ(on, 1);  // read at creation
  EXPECT_EQ(d->SetAutomaticWriteReallocation(1), ODFS_SUCCESS);
  EXPECT_TRUE(dvd().take_received().empty());  // as cached: nothing sent
  EXPECT_EQ(d->SetAutomaticWriteReallocation(0), ODFS_SUCCESS);
  const auto got = dvd().take_received();
  EXPECT_EQ(ops(got), (std::vector<uint8_t>{op::kModeSense, op::kModeSense, op::kModeSelect, op::kModeSense}));
  EXPECT_EQ(got[0].cdb[2], 0x41);  // the changeable values first
  EXPECT_EQ(got[2].data_out[8 + 2] & 0x80, 0);
  EXPECT_EQ(d->GetAutomaticWriteReallocation(&on), ODFS_SUCCESS);
  EXPECT_EQ(on, 0);
  dvd().set_awre_changeable(false);
  EXPECT_EQ(d->SetAutomaticWriteReallocation(1), ODFS_E_NOT_SUPPORTED);
  d->Release();
}

// One field of the drive information from the drive's answers: the feature (or, with feature
// 0xFFFF, the capabilities page) as the drive answers it, and the field it gives.
struct InfoRow {
  const char* field;
  uint16_t feature;
  unsigned at;     // byte of the feature descriptor or of the page
  uint8_t value;   // written there (the page: replacing the byte)
  uint8_t length;  // the descriptor's additional length
  int expected;
  std::function<int(const ODFS_MMDRIVE_INFO&)> get;
};

TEST_F(Drive, EachFieldOfTheDriveInformation) {
  const auto u8 = [](uint8_t ODFS_MMDRIVE_INFO::*m) { return [m](const ODFS_MMDRIVE_INFO& i) { return int(i.*m); }; };
  const auto cls = [](uint16_t(ODFS_MMDRIVE_INFO::*m)[4], int k) {
    return [m, k](const ODFS_MMDRIVE_INFO& i) { return int((i.*m)[k]); };
  };
  const std::vector<InfoRow> rows = {
      {"DVD-R test write", 0x002F, 4, 0x04, 4, 1, u8(&ODFS_MMDRIVE_INFO::bDVDRTestWrite)},
      {"DVD-R dual layer", 0x002F, 4, 0x08, 4, 1, u8(&ODFS_MMDRIVE_INFO::bWriteDVDRDualLayer)},
      {"DVD-RW", 0x002F, 4, 0x02, 4, 1, u8(&ODFS_MMDRIVE_INFO::bWriteDVDRW)},
      {"DVD-RW write or blank by 002Fh", 0x002F, 4, 0x02, 4, 1, u8(&ODFS_MMDRIVE_INFO::bDVDRWWriteOrBlank)},
      {"DVD-RW write or blank by 002Ch", 0x002C, 4, 0x01, 4, 1, u8(&ODFS_MMDRIVE_INFO::bDVDRWWriteOrBlank)},
      {"restricted overwrite, intermediate", 0x002C, 4, 0x02, 4, 1,
       u8(&ODFS_MMDRIVE_INFO::bRestrictedOverwriteIntermediate)},
      {"layer jump", 0x0033, 4, 0x00, 8, 1, u8(&ODFS_MMDRIVE_INFO::bLayerJumpRecording)},
      {"layer jump, too short", 0x0033, 4, 0x00, 4, 0, u8(&ODFS_MMDRIVE_INFO::bLayerJumpRecording)},
      {"stream writing", 0x0107, 4, 0x01, 4, 1, u8(&ODFS_MMDRIVE_INFO::bStreamWriting)},
      {"stream writing absent", 0x0107, 4, 0x01, 0, 0, u8(&ODFS_MMDRIVE_INFO::bStreamWriting)},
      {"BD-R random recording", 0x0023, 8, 0x01, 8, 1, u8(&ODFS_MMDRIVE_INFO::bBDRRandomRecording)},
      {"BD-R pseudo-overwrite", 0x0038, 4, 0x00, 4, 1, u8(&ODFS_MMDRIVE_INFO::bBDRPseudoOverwrite)},
      {"BD-RE read class 0", 0x0040, 9, 0x06, 28, 6, cls(&ODFS_MMDRIVE_INFO::awBDREReadClasses, 0)},
      {"BD-R read class 1", 0x0040, 19, 0x02, 28, 2, cls(&ODFS_MMDRIVE_INFO::awBDRReadClasses, 1)},
      {"BD-ROM read class 3", 0x0040, 30, 0x01, 28, 0x100, cls(&ODFS_MMDRIVE_INFO::awBDROMReadClasses, 3)},
      {"BD-RE write class 2", 0x0041, 13, 0x04, 20, 4, cls(&ODFS_MMDRIVE_INFO::awBDREWriteClasses, 2)},
      {"BD-R write class 0", 0x0041, 17, 0x06, 20, 6, cls(&ODFS_MMDRIVE_INFO::awBDRWriteClasses, 0)},
      {"HD DVD-R read, both", 0x0050, 4, 0x01, 4, 2,
       [](const ODFS_MMDRIVE_INFO& i) { return i.abHDDVDRRead[0] + i.abHDDVDRRead[1]; }},
      {"HD DVD-RAM read", 0x0050, 6, 0x01, 4, 1, u8(&ODFS_MMDRIVE_INFO::bHDDVDRAMRead)},
      {"HD DVD-R write", 0x0051, 4, 0x01, 4, 1, u8(&ODFS_MMDRIVE_INFO::bHDDVDRWrite)},
      {"HD DVD-RAM write", 0x0051, 6, 0x01, 4, 1, u8(&ODFS_MMDRIVE_INFO::bHDDVDRAMWrite)},
      {"incremental streaming writable", 0x0021, 8, 0x02, 8, 0, u8(&ODFS_MMDRIVE_INFO::bIncrementalStreamWritable)},
      {"its second copy", 0x0021, 8, 0x02, 8, 0, u8(&ODFS_MMDRIVE_INFO::bIncrementalStreamWritable2)},
      {"can lock", 0xFFFF, 6, 0x01, 0, 1, u8(&ODFS_MMDRIVE_INFO::bCanLock)},
      {"can eject", 0xFFFF, 6, 0x08, 0, 1, u8(&ODFS_MMDRIVE_INFO::bCanEject)},
      {"can eject not", 0xFFFF, 6, 0x01, 0, 0, u8(&ODFS_MMDRIVE_INFO::bCanEject)},
      {"loading mechanism", 0xFFFF, 6, 0xA0, 0, 5, u8(&ODFS_MMDRIVE_INFO::bLoadingMechanism)},
      {"reads DVD-ROM", 0xFFFF, 2, 0x08, 0, 1, u8(&ODFS_MMDRIVE_INFO::bReadDVDROM)},
      {"reads DVD-R", 0xFFFF, 2, 0x10, 0, 1, u8(&ODFS_MMDRIVE_INFO::bReadDVDR)},
      {"reads DVD-R not", 0xFFFF, 2, 0x08, 0, 0, u8(&ODFS_MMDRIVE_INFO::bReadDVDR)},
      {"reads DVD-RAM", 0xFFFF, 2, 0x20, 0, 1, u8(&ODFS_MMDRIVE_INFO::bReadDVDRAM)},
      {"writes DVD-R", 0xFFFF, 3, 0x10, 0, 1, u8(&ODFS_MMDRIVE_INFO::bWriteDVDR)},
      {"writes DVD-RAM", 0xFFFF, 3, 0x20, 0, 1, u8(&ODFS_MMDRIVE_INFO::bWriteDVDRAM)},
      {"writes DVD-RAM not", 0xFFFF, 3, 0x10, 0, 0, u8(&ODFS_MMDRIVE_INFO::bWriteDVDRAM)},
      {"buffer size", 0xFFFF, 13, 0x40, 0, 0x1040, [](const ODFS_MMDRIVE_INFO& i) { return int(i.wBufferSize); }},
  };
  for (const InfoRow& r : rows) {
    SCOPED_TRACE(r.field);
    dvd().set_answer_filter([&r](const ScsiRequest& request, ScsiResult* result) {
      uint8_t* data = static_cast<uint8_t*>(request.buffer);
      if (r.feature == 0xFFFF) {
        if (request.cdb[0] == op::kModeSense && (request.cdb[2] & 0x3F) == 0x2A && (request.cdb[2] >> 6) == 0)
          data[8 + r.at] = r.value;
        return;
      }
      const uint16_t asked = static_cast<uint16_t>(request.cdb[2] << 8 | request.cdb[3]);
      if (request.cdb[0] != op::kGetConfiguration || asked != r.feature || request.length < 12u + r.length) return;
      // The drive's answer replaced: the header, then the one descriptor.
      std::memset(data, 0, 12u + r.length);
      const uint32_t length = 8u + r.length;
      data[3] = static_cast<uint8_t>(length);
      data[8] = static_cast<uint8_t>(r.feature >> 8);
      data[9] = static_cast<uint8_t>(r.feature);
      data[10] = 0x01;
      data[11] = r.length;
      if (r.at < 4u + r.length) data[8 + r.at] = r.value;
      result->status = 0;
      std::memset(result->sense, 0, sizeof result->sense);
    });
    CMMDrive* d = make();
    ODFS_MMDRIVE_INFO info{};
    ASSERT_EQ(d->GetDriveInfo(&info), ODFS_SUCCESS);
    EXPECT_EQ(r.get(info), r.expected);
    d->Release();
  }
  dvd().set_answer_filter(nullptr);
  // The drive's own answers: its identity, a DVD writer without BD or HD DVD features.
  CMMDrive* d = make();
  ODFS_MMDRIVE_INFO info{};
  ASSERT_EQ(d->GetDriveInfo(&info), ODFS_SUCCESS);
  EXPECT_EQ(std::string(info.szUniqueID), id(kDvd));
  EXPECT_STREQ(info.szVendor, "QUARN   ");
  EXPECT_STREQ(info.szProduct, "SIM BD WRITER   ");
  EXPECT_STREQ(info.szRevision, "1.00");
  EXPECT_EQ(info.bDVDRTestWrite, 1);
  EXPECT_EQ(info.bWriteDVDRW, 1);
  EXPECT_EQ(info.bWriteDVDRDualLayer, 0);
  EXPECT_EQ(info.bStreamWriting, 1);
  EXPECT_EQ(info.bIncrementalStreamWritable, 1);
  EXPECT_EQ(info.bCanLock, 1);
  EXPECT_EQ(info.bCanEject, 1);
  EXPECT_EQ(info.bLoadingMechanism, 1);
  EXPECT_EQ(info.wBufferSize, 4096);
  EXPECT_EQ(info.bDetailConstant, 32);
  EXPECT_EQ(info.bBDRPseudoOverwrite, 1);  // listed, current or not
  EXPECT_EQ(info.bHDDVDRWrite, 0);
  EXPECT_EQ(d->GetDriveInfo(nullptr), ODFS_E_INVALID_ARG);
  d->Release();
}

TEST_F(Drive, TheStaticOperations) {
  EXPECT_EQ(IMMDrive::GetDriveCount(), 2u);
  char text[64] = {};
  EXPECT_EQ(IMMDrive::GetDriveUniqueID(1, text, sizeof text), ODFS_SUCCESS);
  EXPECT_EQ(std::string(text), id(kBd));
  EXPECT_EQ(IMMDrive::GetDriveUniqueID(0, nullptr, 64), ODFS_E_INVALID_ARG);
  IMMDrive* d = nullptr;
  EXPECT_EQ(IMMDrive::CreateInstance(nullptr, &d), ODFS_E_INVALID_ARG);
  EXPECT_EQ(IMMDrive::CreateInstance("00", &d), ODFS_E_INVALID_ARG);  // no such drive
  EXPECT_EQ(d, nullptr);
  script(dvd(), R"({"exclusive":"held"})");
  EXPECT_EQ(IMMDrive::CreateInstance(id(kDvd).c_str(), &d), ODFS_E_ACCESS_DENIED);
  script(dvd(), R"({"exclusive":"busy"})");
  EXPECT_EQ(IMMDrive::CreateInstance(id(kDvd).c_str(), &d), ODFS_E_ABORTED);
  script(dvd(), R"({"exclusive":"free"})");
  // The last command's error, with the address of the last sector that failed for good.
  d = make();
  script(dvd(), R"({"sense":"3/11/00","opcode":"28","times":-1})");
  CDeviceController* c = create(kDvd);
  std::vector<uint8_t> packet(16 * 2048);
  EXPECT_EQ(c->EccRead(48, packet.data()), CDeviceController::SenseResult(0x1100));
  ODFS_MMDRIVE_ERROR_INFO last{};
  EXPECT_EQ(IMMDrive::GetLastCommandError(&last), ODFS_SUCCESS);
  EXPECT_EQ(last.byTaskStatus, 2);
  EXPECT_EQ(last.bySenseKey, 3);
  EXPECT_EQ(last.wAdditionalErrorCode, 0x1100);
  EXPECT_EQ(last.uLBA, 48u);
  EXPECT_EQ(IMMDrive::GetLastCommandError(nullptr), ODFS_E_INVALID_ARG);
  script(dvd(), R"({"clear":"sense"})");
  CDeviceController::DeleteController(c);
  d->Release();
}

// ---- the polling thread

// A clock whose sleeps are also counted by thread.
class ThreadClock : public tolva::FakeClock {
 public:
  void sleep_for(std::chrono::nanoseconds duration) override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      by_thread_[std::this_thread::get_id()] += duration;
    }
    FakeClock::sleep_for(duration);
  }
  std::chrono::nanoseconds slept_here() {
    std::lock_guard<std::mutex> hold(lock_);
    return by_thread_[std::this_thread::get_id()];
  }

 private:
  std::mutex lock_;
  std::map<std::thread::id, std::chrono::nanoseconds> by_thread_;
};

class PollingThread : public Drive {
 protected:
  ThreadClock thread_clock_;
  tolva::ScopedClock use_thread_clock_{thread_clock_};
};

TEST_F(PollingThread, GetMediumWaitsWhileTheDiscIsLoading) {
  // Loading for good: the wait ends after 59 half seconds and the medium is made anyway.
  script(dvd(), R"({"sense":"2/04/01","opcode":"00","times":-1})");
  CMMDrive* d = make();
  EXPECT_EQ(d->GetMediumState(), CMMDrive::kMediumChanging);
  ASSERT_EQ(d->StartEventThread(), ODFS_SUCCESS);
  IMedium* medium = nullptr;
  const auto before = thread_clock_.slept_here();
  EXPECT_EQ(d->GetMedium(1, &medium), ODFS_SUCCESS);
  EXPECT_EQ(thread_clock_.slept_here() - before, std::chrono::milliseconds(500) * 59);
  if (medium) medium->Release();
  // Loaded after a few polls: the wait ends with the change.
  Recorder r;
  d->RegisterEventListener(&r);
  script(dvd(), R"({"clear":"sense"})");
  ASSERT_TRUE(quarn::testing::wait_for([&] { return d->GetMediumState() == CMMDrive::kMediumPresent; }));
  ASSERT_EQ(d->StopEventThread(), ODFS_SUCCESS);
  EXPECT_EQ(r.take(), (Events{"inserted 11"}));
  d->UnregisterEventListener(&r);
  // Polling off: no wait at all. (The stop closed the poll gate; a medium opens it.)
  ASSERT_EQ(d->GetMedium(1, &medium), ODFS_SUCCESS);
  medium->Release();
  script(dvd(), R"({"sense":"2/04/01","opcode":"00","times":1})");
  poll(d);
  EXPECT_EQ(d->GetMediumState(), CMMDrive::kMediumChanging);
  const auto quiet = thread_clock_.slept_here();
  EXPECT_EQ(d->GetMedium(1, &medium), ODFS_SUCCESS);
  EXPECT_EQ(thread_clock_.slept_here(), quiet);
  medium->Release();
  d->Release();
}

TEST_F(PollingThread, AnIntervalOfZeroStopsThePollsNotTheThread) {
  CMMDrive* d = make();
  Recorder r;
  d->RegisterEventListener(&r);
  EXPECT_EQ(d->SetEventPollingInterval(0), 500u);
  ASSERT_EQ(d->StartEventThread(), ODFS_SUCCESS);
  ASSERT_EQ(d->StartEventThread(), ODFS_SUCCESS);  // one thread
  const auto start = thread_clock_.slept();
  ASSERT_TRUE(quarn::testing::wait_for([&] { return thread_clock_.slept() - start >= std::chrono::seconds(5); }));
  EXPECT_EQ(r.polls.load(), 0);
  unsigned char active = 0;
  EXPECT_EQ(d->IsEventThreadActive(&active), ODFS_SUCCESS);
  EXPECT_EQ(active, 1);
  EXPECT_EQ(d->SetEventPollingInterval(100), 0u);
  ASSERT_TRUE(quarn::testing::wait_for([&] { return r.polls.load() > 3; }));
  EXPECT_EQ(d->StopEventThread(), ODFS_SUCCESS);
  EXPECT_EQ(d->IsEventThreadActive(&active), ODFS_SUCCESS);
  EXPECT_EQ(active, 0);
  d->UnregisterEventListener(&r);
  d->Release();
}

TEST_F(PollingThread, StoppingFromAListenerOnThePollingThread) {
  CMMDrive* d = make();
  Recorder r;
  std::atomic<int> stops{0};
  r.on_condition = [&] {
    if (stops.fetch_add(1) == 0) {
      EXPECT_EQ(d->StopEventThread(), ODFS_SUCCESS);
    }
  };
  d->RegisterEventListener(&r);
  ASSERT_EQ(d->StartEventThread(), ODFS_SUCCESS);
  ASSERT_TRUE(quarn::testing::wait_for([&] { return stops.load() > 0; }));
  // The thread ends by itself after that poll; its object stays until a stop from another thread.
  ASSERT_TRUE(quarn::testing::wait_for([&] { return !d->IsPollingActivated(); }));
  const int polls = r.polls.load();
  EXPECT_EQ(polls, 1);
  unsigned char active = 0;
  d->IsEventThreadActive(&active);
  EXPECT_EQ(active, 1);
  EXPECT_EQ(d->StopEventThread(), ODFS_SUCCESS);
  d->IsEventThreadActive(&active);
  EXPECT_EQ(active, 0);
  // A new thread polls again once a medium was asked for (the stop closed the gate).
  ASSERT_EQ(d->StartEventThread(), ODFS_SUCCESS);
  IMedium* medium = nullptr;
  ASSERT_EQ(d->GetMedium(1, &medium), ODFS_SUCCESS);
  medium->Release();
  ASSERT_TRUE(quarn::testing::wait_for([&] { return r.polls.load() > polls + 2; }));
  d->UnregisterEventListener(&r);
  d->Release();  // its thread running: stopped and joined
}

TEST_F(PollingThread, UnregisteringWaitsForTheCallInProgress) {
  CMMDrive* d = make();
  d->SetEventPollingInterval(1);
  ASSERT_EQ(d->StartEventThread(), ODFS_SUCCESS);
  // Listeners hold no reference: each is destroyed right after it is unregistered, while the
  // polling thread keeps calling.
  struct Busy : IMMDriveEventListener {
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
    uint64_t work[64] = {};
    void OnTrayStatusChanged(unsigned char) override {}
    void OnDriveRemoved() override {}
    void OnCheckCondition(ODFS_MMDRIVE_ALL_ERROR_CODE code) override {
      inside.store(true);
      for (int i = 0; i < 200; ++i) work[i % 64] += code + static_cast<uint64_t>(i);
      calls.fetch_add(1);
      inside.store(false);
    }
    void OnMediumInserted(const ODFS_MEDIUM_INFO*) override {}
    void OnMediumError(ODFS_MMDRIVE_ALL_ERROR_CODE) override {}
    void OnMediumEjected() override {}
  };
  for (int round = 0; round < 1000; ++round) {
    auto* busy = new Busy;
    ASSERT_EQ(d->RegisterEventListener(busy), ODFS_SUCCESS);
    // The polling thread calls it within moments (a yielding wait: a round is short).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (busy->calls.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_GT(busy->calls.load(), 0) << round;
    ASSERT_EQ(d->UnregisterEventListener(busy), ODFS_SUCCESS);
    ASSERT_FALSE(busy->inside.load()) << round;
    delete busy;
  }
  EXPECT_EQ(d->StopEventThread(), ODFS_SUCCESS);
  d->Release();
}

TEST_F(PollingThread, TheLastReferenceDroppedDuringAPoll) {
  CMMDrive* d = make();
  Recorder r;
  std::atomic<bool> armed{false}, dropped{false};
  r.on_condition = [&] {
    // The test's reference, handed to the listener once the test is done with the drive.
    if (armed.load() && !dropped.exchange(true)) d->Release();
  };
  d->RegisterEventListener(&r);
  ASSERT_EQ(d->StartEventThread(), ODFS_SUCCESS);
  armed.store(true);
  ASSERT_TRUE(quarn::testing::wait_for([&] { return dropped.load(); }));
  // The drive went at the end of that poll; its thread ended and is joined by the next drive.
  const int polls = r.polls.load();
  CMMDrive* next = make(kBd);
  ASSERT_NE(next, nullptr);
  next->Release();
  EXPECT_EQ(r.polls.load(), polls);
}

}  // namespace
}  // namespace drive_test

namespace drive_test {
namespace {

// On the host's clock: the wait between polls is a wait on a condition, which a stop or a new
// interval ends at once (an hour's interval would otherwise hold the test).
class HostClockDrive : public DriveModule {};

TEST_F(HostClockDrive, AStopOrANewIntervalEndsTheWaitBetweenPolls) {
  IMMDrive* made = nullptr;
  ASSERT_EQ(IMMDrive::CreateInstance(DevCtrl::GuidString(*DevCtrl::GetDeviceGuidData(kDvd)).c_str(), &made),
            ODFS_SUCCESS);
  CMMDrive* d = static_cast<CMMDrive*>(made);
  Recorder r;
  d->RegisterEventListener(&r);
  d->SetEventPollingInterval(3600 * 1000);
  ASSERT_EQ(d->StartEventThread(), ODFS_SUCCESS);
  ASSERT_TRUE(quarn::testing::wait_for([&] { return r.polls.load() == 1; }));  // the first poll at once
  d->SetEventPollingInterval(3600 * 1000 + 1);
  ASSERT_TRUE(quarn::testing::wait_for([&] { return r.polls.load() == 2; }));
  EXPECT_EQ(d->StopEventThread(), ODFS_SUCCESS);
  // And a drive released with its thread waiting: stopped and joined on the way.
  ASSERT_EQ(d->StartEventThread(), ODFS_SUCCESS);
  d->UnregisterEventListener(&r);
  d->Release();
}

}  // namespace
}  // namespace drive_test
