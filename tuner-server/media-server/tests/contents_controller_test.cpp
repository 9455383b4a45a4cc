// The contents controller: the content-name grammar, the resource holders and what yields to
// whom, a live open, and a recorded title that opens, seeks and ends, over doubles of the
// recorder's play-out and of the system state.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tuner-server/device/live/tessim.h"
#include "tuner-server/entry/start_options.h"
#include "tuner-server/media-server/adaptor_gates.h"
#include "tuner-server/media-server/contents_controller.h"
#include "tuner-server/media-server/delivery_token.h"
#include "tuner-server/media-server/tests/dms_fixture.h"
#include "tuner-server/runtime/driverlink/usb_ostra_driver_ipc.h"

namespace {

using Detail = _CONTENTS_CONTROLLER_INTERFACE_URL_INFO_DETAIL;

std::string tok() { return kDmsDeliveryToken; }

struct World {
  uint8_t system_state = 0;
  uint32_t rec_status = 0;
  uint8_t rec_source = 0;
  uint16_t rec_service = 0;
  uint32_t playout[2] = {1, 0};
  bool title = true;
  uint32_t opens = 0, closes = 0, stops = 0, starts = 0;
  uint32_t seek_in = 0, seek_out = 0;
  std::vector<uint32_t> gate_answers;  // the vendor gate's answers to an EPG-scan start, when asked
  bool ask_gate = false;
};
World w;

class ContentsControllerTest : public DmsTest {
 protected:
  void SetUp() override {
    DmsTest::SetUp();
    w = World{};
    start_options_reset();
    dms_peers_t p{};
    p.system_get_state = [](uint8_t* s) -> uint32_t { *s = w.system_state; return 0; };
    p.recorder_status_with_service = [](uint8_t* s, uint16_t* id) {
      if (w.ask_gate) w.gate_answers.push_back(DmsQueryState_For_X_BriscaControl(4));
      *s = w.rec_source;
      *id = w.rec_service;
      return w.rec_status;
    };
    p.recorder_title_info = [](uint32_t, dms_title_info_t* t) -> uint32_t {
      if (!w.title) return 0x80000002;
      *t = dms_title_info_t{};
      t->length_seconds = 1800;
      t->input_source = 1;
      t->service_id = 0x400;
      t->quality = 1;
      return 0;
    };
    p.playout_open = [](uint32_t, uint32_t, void (*)()) -> uint32_t {
      w.opens++;
      w.playout[0] = 2;
      return 0;
    };
    p.playout_close = []() -> uint32_t {
      w.closes++;
      w.playout[0] = 1;
      return 0;
    };
    p.playout_status = [](uint32_t s[2]) -> uint32_t {
      s[0] = w.playout[0];
      s[1] = w.playout[1];
      return 0;
    };
    p.playout_seek = [](uint32_t* pos) -> uint32_t {
      w.seek_in = *pos;
      *pos = w.seek_out;
      return 0;
    };
    p.playout_start = []() -> uint32_t { w.starts++; return 0; };
    p.playout_stop = []() -> uint32_t { w.stops++; return 0; };
    DRTPF_Model_Dms_SetPeers(p);
    m().ResetForTest();
  }
  void TearDown() override {
    m().ResetForTest();
    DRTPF_PD_Tessim_ResetForTests();
    UsbOstraDriverInterProcComm::shutdown();  // the device layer's link to the tuner's driver
    start_options_reset();
    DmsTest::TearDown();
  }
  static CBriscaContentsControllerManager& m() { return CBriscaContentsControllerManager::Instance(); }
  static std::string rec(uint32_t uid) { return "rec." + std::to_string(uid) + "." + tok(); }
  static uint32_t open(const std::string& name, int32_t priority, uint32_t* duration = nullptr) {
    uint32_t d = 0;
    return m().OpenContents(name.c_str(), 0, priority, duration ? duration : &d, 0, 0, 0);
  }
};

TEST_F(ContentsControllerTest, GrammarEdges) {
  struct Case {
    std::string name;
    uint32_t result;
    uint32_t kind;
  };
  const Case cases[] = {
      {"live.TB.473.7fe0.0400." + tok(), 0, 0},
      {"livenotrace.BS.1049.4010.0065." + tok(), 0, 0},
      {"rec.12." + tok(), 0, 1},
      {"rec.12." + tok() + ".extra.fields", 0, 1},
      {"live.TB.473", 2, 0},
      {"live.UHF.473.7fe0.0400." + tok(), 2, 0},
      {"live.TB.473.7fe0.0400.other", 2, 0},
      {"rec.12", 2, 1},
      {"vod.12." + tok(), 2, 2},
      {"", 2, 2},
  };
  for (const Case& c : cases) {
    Detail d;
    EXPECT_EQ(ContentsController_ParseName(c.name.c_str(), &d), c.result) << c.name;
    EXPECT_EQ(d.kind, c.kind) << c.name;
  }
  Detail d;
  ASSERT_EQ(ContentsController_ParseName(("livenotrace.CS.12.7fe0.0400." + tok()).c_str(), &d), 0u);
  EXPECT_EQ(d.inputSource, 3u);
  EXPECT_EQ(d.frequency, 12u);
  EXPECT_EQ(d.tsId, 0x7FE0u);
  EXPECT_EQ(d.serviceId, 0x400u);
  EXPECT_EQ(d.noTrace, 1u);
  EXPECT_EQ(d.uid, 0u);
  EXPECT_EQ(d.quality, 5u);
  EXPECT_EQ(d.dualMono, 9u);
  EXPECT_EQ(ContentsController_ParseName(nullptr, &d), 2u);

  // Options.
  struct Opt {
    std::string options;
    uint32_t rating, flags, dual, quality, rates0, width;
    bool client;
  };
  const std::string clid(128, 'c');
  const Opt opts[] = {
      {"&rating=0", 0, 0, 9, 5, 0, 0, false},
      {"&rating=100", 0, 0, 9, 5, 0, 0, false},
      {"&rating=FF", 255, 0, 9, 5, 0, 0, false},
      {"&rating=14", 0x14, 0, 9, 5, 0, 0, false},
      {"&videoBitrate=8000,8000,7000", 0, 0, 9, 5, 0, 0, false},
      {"&videoBitrate=THRU", 0, 2, 9, 5, 1, 0, false},
      {"&videoBitrate=8000,9000,7000,6000", 0, 2, 9, 5, 8000, 0, false},
      {"&resolution=1280x720&dualMono=RR", 0, 9, 2, 5, 0, 1280, false},
      {"&dualMono=XX&quality=AVC-MID-RES", 0, 0, 9, 2, 0, 0, false},
      {"&quality=&=7&rating", 0, 0, 9, 5, 0, 0, false},
      {"&CLID=" + clid, 0, 0, 9, 5, 0, 0, true},
      {"&CLID=" + clid.substr(1), 0, 0, 9, 5, 0, 0, false},
  };
  for (const Opt& o : opts) {
    const std::string name = rec(12) + o.options;
    ASSERT_EQ(ContentsController_ParseName(name.c_str(), &d), 0u) << o.options;
    EXPECT_EQ(d.rating, o.rating) << o.options;
    EXPECT_EQ(d.optionFlags, o.flags) << o.options;
    EXPECT_EQ(d.dualMono, o.dual) << o.options;
    EXPECT_EQ(d.quality, o.quality) << o.options;
    EXPECT_EQ(d.videoBitrate[0], o.rates0) << o.options;
    EXPECT_EQ(d.width, o.width) << o.options;
    EXPECT_EQ(std::strlen(d.clientId), o.client ? 128u : 0u) << o.options;
  }
  // The URL's transcode sub-record repeats the options, with its own dual-mono codes.
  ASSERT_EQ(ContentsController_ParseName((rec(1) + "&transcode=no&dualMono=LR").c_str(), &d), 0u);
  EXPECT_EQ(d.transcode.transcodeGiven, 1);
  EXPECT_EQ(d.transcode.isTranscode, 0);
  EXPECT_EQ(d.transcode.dualMono, 2);

  // The adaptor's 180-byte answer.
  const ContentsControllerAdaptorInterface* cc = ContentsControllerAdaptor_GetInterface();
  ASSERT_NE(cc, nullptr);
  _CONTENTS_CONTROLLER_INTERFACE_URL_INFO info{};
  ASSERT_EQ(cc->ParseURL(nullptr, ("live.TB.473.7fe0.0400." + tok() + "&resolution=720x480").c_str(), &info), 0u);
  EXPECT_EQ(info.kind, 0u);
  EXPECT_EQ(info.serviceId, 0x400u);
  EXPECT_EQ(info.width, 720u);
  EXPECT_EQ(info.optionFlags, 1u);
  EXPECT_EQ(cc->ParseURL(nullptr, "live.TB.473", &info), 2u);
}

TEST_F(ContentsControllerTest, RecordedTitleOpensSeeksAndEndsWithCapacityZero) {
  uint32_t duration = 0;
  ASSERT_EQ(open(rec(12), 1, &duration), 0u);
  EXPECT_EQ(duration, 1800u * 1000);
  EXPECT_EQ(w.opens, 1u);
  // The open first ended whatever play-out there was.
  EXPECT_EQ(w.closes, 1u);
  w.closes = 0;
  EXPECT_FALSE(m().StreamHolder().IsEmpty());
  EXPECT_EQ(m().StreamHolder().GetPriority(), 1);
  EXPECT_TRUE(m().TunerHolder().IsEmpty());

  // Seeks count in 45 kHz units at the recorder, milliseconds here; the play-out restarts.
  w.seek_out = 45 * 60000 + 44;
  uint32_t position = 60000;
  ASSERT_EQ(m().SeekContents(&position), 0u);
  EXPECT_EQ(w.seek_in, 60000u * 45);
  EXPECT_EQ(position, 60000u);
  EXPECT_EQ(w.starts, 1u);

  // While the title plays, a read hands out a chunk record (its block may be empty).
  TunerIFProxyChunk chunk{};
  uint32_t capacity = sizeof chunk, seconds = 9;
  ASSERT_EQ(m().ReadContents(&chunk, &capacity, &seconds, 1), 0u);
  EXPECT_EQ(capacity, sizeof chunk);
  EXPECT_EQ(seconds, 0u);
  // Another priority is refused; a close by a lower one too, and the stream goes on.
  capacity = sizeof chunk;
  EXPECT_EQ(m().ReadContents(&chunk, &capacity, &seconds, 2), 8u);
  EXPECT_EQ(m().CloseContents(0, 0), 8u);
  EXPECT_FALSE(m().StreamHolder().IsEmpty());

  // The end of the title: the play-out is ended, then every read reports capacity 0.
  w.playout[0] = 10;
  capacity = sizeof chunk;
  ASSERT_EQ(m().ReadContents(&chunk, &capacity, &seconds, 1), 0u);
  EXPECT_EQ(capacity, 0u);
  EXPECT_EQ(w.closes, 1u);
  capacity = sizeof chunk;
  ASSERT_EQ(m().ReadContents(&chunk, &capacity, &seconds, 1), 0u);
  EXPECT_EQ(capacity, 0u);
  EXPECT_EQ(w.closes, 1u) << "the play-out is ended once";

  ASSERT_EQ(m().CloseContents(0, 1), 0u);
  EXPECT_TRUE(m().StreamHolder().IsEmpty());
  capacity = sizeof chunk;
  EXPECT_EQ(m().ReadContents(&chunk, &capacity, &seconds, 1), 8u);
}

TEST_F(ContentsControllerTest, HoldersAndYields) {
  ASSERT_EQ(open(rec(12), 1), 0u);
  w.closes = 0;
  uint8_t can_open = 9, can_yield = 9;
  int64_t stamp = 77;
  ASSERT_EQ(m().CanOpenContents(rec(13).c_str(), 2, &can_open, &can_yield, &stamp), 0u);
  EXPECT_EQ(can_open, 0);
  EXPECT_EQ(can_yield, 1);
  EXPECT_EQ(stamp, 77) << "the time stamp is left as the caller set it";
  ASSERT_EQ(m().CanOpenContents(rec(13).c_str(), 1, &can_open, &can_yield, &stamp), 0u);
  EXPECT_EQ(can_open, 0);
  EXPECT_EQ(can_yield, 0);
  EXPECT_EQ(m().CanOpenContents("live.TB.473", 1, &can_open, &can_yield, &stamp), 2u);
  EXPECT_EQ(m().CanOpenContents(rec(13).c_str(), 1, nullptr, &can_open, &stamp), 2u);

  // A refused open has still ended the content that was open.
  w.rec_status = 3;
  w.rec_source = 1;
  w.rec_service = 0x500;
  const std::string other = "live.TB.473.7fe0.0400." + tok();
  EXPECT_EQ(open(other, 1), 3u);
  EXPECT_EQ(w.closes, 1u);
  // The recorder holds the tuner at the strongest priority: nothing yields it.
  EXPECT_EQ(m().TunerHolder().GetPriority(), kContentsPriorityRecorder);
  ASSERT_EQ(m().CanOpenContents(other.c_str(), 0x7FFFFFFE, &can_open, &can_yield, &stamp), 0u);
  EXPECT_EQ(can_open, 0);
  EXPECT_EQ(can_yield, 0);
  // The channel being recorded stays usable.
  ASSERT_EQ(m().CanOpenContents(("live.TB.473.7fe0.0500." + tok()).c_str(), 1, &can_open,
                                &can_yield, &stamp),
            0u);
  EXPECT_EQ(can_open, 1);

  // A title that does not exist fails the open (4) and leaves no holder.
  w.rec_status = 0;
  w.title = false;
  EXPECT_EQ(open(rec(14), 1), 4u);
  EXPECT_TRUE(m().StreamHolder().IsEmpty());
}

TEST_F(ContentsControllerTest, WithoutATunerLiveIsRefusedAndSeeksOnLiveAreIgnored) {
  g_options.hastuner = 0;
  uint8_t can_open = 9, can_yield = 9;
  int64_t stamp = 0;
  const std::string live = "live.TB.473.7fe0.0400." + tok();
  ASSERT_EQ(m().CanOpenContents(live.c_str(), 1, &can_open, &can_yield, &stamp), 0u);
  EXPECT_EQ(can_open, 0);
  EXPECT_EQ(can_yield, 0);
  EXPECT_EQ(open(live, 1), 3u);
  uint32_t position = 1234;
  EXPECT_EQ(m().SeekContents(&position), 0u);
  EXPECT_EQ(position, 1234u);
  uint32_t id = 0;
  ASSERT_EQ(m().TryLock(false, &id), 0u);
  EXPECT_EQ(id, 1u);
  uint32_t second = 0;
  ASSERT_EQ(m().TryLock(false, &second), 0u);
  EXPECT_EQ(second, 0xFFFFFFFFu) << "held by another for less than 3 s";
  ASSERT_EQ(m().TryLock(true, &id), 0u);
  ASSERT_EQ(m().TryLock(false, &second), 0u);
  EXPECT_EQ(second, 2u);
}

}  // namespace

namespace {

// Without the tuner's driver the device layer cannot take the service: the open fails (4)
// after ending what was open, and holds nothing.
// While it runs, the live open holds back a guide update asked for meanwhile (the vendor gate
// answers 818); once it has ended, here failed, the gate lets it through again.
TEST_F(ContentsControllerTest, LiveOpenWithoutTheTunerDriverFailsAndHoldsNothing) {
  const std::string live = "live.TB.473.7fe0.0400." + tok();
  w.ask_gate = true;
  EXPECT_EQ(open(live, 1), 4u);
  w.ask_gate = false;
  EXPECT_NE(std::find(w.gate_answers.begin(), w.gate_answers.end(), kDmsBusySystemChanging),
            w.gate_answers.end())
      << "the gate was not asked during the open, or let an update through";
  EXPECT_EQ(DmsQueryState_For_X_BriscaControl(4), 0u);
  EXPECT_TRUE(m().StreamHolder().IsEmpty());
  EXPECT_TRUE(m().TunerHolder().IsEmpty());
  DRTPF_PD_Tessim_ResetForTests();
  UsbOstraDriverInterProcComm::shutdown();
}

}  // namespace
