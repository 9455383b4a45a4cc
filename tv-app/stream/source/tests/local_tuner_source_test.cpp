// The local tuner source over a test transport: tuning, reception figures, packet types, the
// reception text and the stream reads, and LocalTuner's forwarding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tv-app/stream/source/local_tuner_source.h"
#include "tv-app/stream/source/tests/file_transport.h"

namespace {

struct SourceRef {
  LocalTunerSource* p = LocalTunerSource::CreateInstance();
  ~SourceRef() { LocalTunerSource::DestroyInstance(p); }
  ILocalTunerSource* tuner() { return p; }
  IStreamSource* stream() { return p; }
};

TEST(LocalTunerSource, StreamReadsNeedStartingAndDeliverWholeUnitsThenEnd) {
  std::vector<uint8_t> bytes(3008 * 3 + 500);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  FileTransport transport(bytes);
  SourceRef source;
  source.tuner()->SetTunerOptionalObject(&transport);
  uint8_t unit[3008];
  size_t got = 99;
  EXPECT_EQ(source.stream()->GetStream(unit, sizeof unit, &got, nullptr), 0xC0020008u);
  EXPECT_EQ(source.stream()->PrepareToDecode(0), 0xC0020008u);
  ASSERT_EQ(source.stream()->StartStreaming(), 0x20000u);
  EXPECT_EQ(source.stream()->GetStream(nullptr, sizeof unit, &got, nullptr), 0xC0020004u);
  std::vector<uint8_t> read;
  StreamResult r = 0;
  for (int i = 0; i < 1000; ++i) {
    r = source.stream()->GetStream(unit, sizeof unit, &got, nullptr);
    if (r != 0x20000u) break;
    if (got) {
      EXPECT_TRUE(got == 3008 || read.size() == 3008 * 3) << got;
    }
    read.insert(read.end(), unit, unit + got);
  }
  EXPECT_EQ(r, 0x20053u);  // the end: no data now
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(read, bytes);
  EXPECT_EQ(source.stream()->StopStreaming(), 0x20000u);
  EXPECT_EQ(source.stream()->StopStreaming(), 0x20000u);
}

// A player reading the source; the level reports are counted, not acted on.
struct Reader : IStreamSourceUser {
  void NotifyNearToDropSourceTs() override {}
  void NotifyNotNearToDropSourceTs() override {}
  // Reads until a unit comes (its length; 0 when a read failed).
  size_t readUnit(IStreamSource* source, uint8_t* unit) {
    for (;;) {
      size_t got = 0;
      if (source->GetStream(unit, 3008, &got, this) != 0x20000u) return 0;
      if (got != 0) return got;
    }
  }
  // Reads until the end of the stream; false when a read failed.
  bool readAll(IStreamSource* source, std::vector<uint8_t>* out) {
    uint8_t unit[3008];
    for (;;) {
      size_t got = 0;
      const StreamResult r = source->GetStream(unit, sizeof unit, &got, this);
      if (r == 0x20053u) return true;
      if (r != 0x20000u) return false;
      out->insert(out->end(), unit, unit + got);
    }
  }
};

std::vector<uint8_t> numberedUnits(size_t units) {
  std::vector<uint8_t> bytes(3008 * units);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 3008);
  return bytes;
}

// The transport has one player queue; the two players of a pair both read the source, and
// each of them gets, in order, every unit from its first read on.
TEST(LocalTunerSource, TwoPlayersEachReadEveryUnitInOrder) {
  const std::vector<uint8_t> bytes = numberedUnits(600);
  FileTransport transport(bytes);
  SourceRef source;
  source.tuner()->SetTunerOptionalObject(&transport);
  ASSERT_EQ(source.stream()->StartStreaming(), 0x20000u);
  Reader first, second;
  std::vector<uint8_t> firstBytes(3008), secondBytes(3008);
  ASSERT_EQ(first.readUnit(source.stream(), firstBytes.data()), 3008u);
  ASSERT_EQ(second.readUnit(source.stream(), secondBytes.data()), 3008u);
  bool firstOk = false, secondOk = false;
  std::thread other([&] { firstOk = first.readAll(source.stream(), &firstBytes); });
  secondOk = second.readAll(source.stream(), &secondBytes);
  other.join();
  EXPECT_TRUE(firstOk);
  EXPECT_TRUE(secondOk);
  EXPECT_TRUE(firstBytes == bytes) << firstBytes.size() << " of " << bytes.size();
  const std::vector<uint8_t> afterFirstUnit(bytes.begin() + 3008, bytes.end());
  EXPECT_TRUE(secondBytes == afterFirstUnit) << secondBytes.size() << " of " << afterFirstUnit.size();
}

// A player that stops reading is not kept a growing backlog: once it is a full player queue
// behind it is forgotten, and its next read starts at the transport's present position.
TEST(LocalTunerSource, APlayerThatStoppedReadingStartsAgainAtThePresent) {
  const size_t units = LocalTunerSourceUsb::kMaxPendingUnits + 50;
  const std::vector<uint8_t> bytes = numberedUnits(units);
  FileTransport transport(bytes);
  SourceRef source;
  source.tuner()->SetTunerOptionalObject(&transport);
  ASSERT_EQ(source.stream()->StartStreaming(), 0x20000u);
  Reader main, stopped;
  uint8_t unit[3008];
  ASSERT_EQ(stopped.readUnit(source.stream(), unit), 3008u);
  std::vector<uint8_t> mainBytes;
  ASSERT_TRUE(main.readAll(source.stream(), &mainBytes));
  EXPECT_EQ(mainBytes.size(), bytes.size() - 3008);
  size_t got = 0;
  EXPECT_EQ(source.stream()->GetStream(unit, sizeof unit, &got, &stopped), 0x20053u);
  EXPECT_EQ(got, 0u);
}

TEST(LocalTunerSource, WithoutTransportTuningOnlyStoresAndReadsFail) {
  SourceRef source;
  EXPECT_EQ(source.tuner()->SetChannel(0, 27, false, 557143000), 0x20000u);
  EXPECT_EQ(source.p->channelNumber(), 27);
  int32_t sync = 0;
  EXPECT_EQ(source.tuner()->GetSyncState(&sync), 0xC0020004u);
  EXPECT_EQ(source.stream()->StartStreaming(), 0xC0020004u);
  TsPacketType type = kTsPacket204;
  EXPECT_EQ(source.stream()->GetPacketType(&type), 0x20000u);
  EXPECT_EQ(type, kTsPacket188);
  void* handle = &sync;
  EXPECT_EQ(source.tuner()->GetTunerDriverHandle(&handle), 0x20000u);
  EXPECT_EQ(handle, nullptr);
  bool external = true;
  EXPECT_EQ(source.tuner()->GetExternalAntennaExisting(&external), 0xC0020000u);
  EXPECT_FALSE(external);
  EXPECT_EQ(source.tuner()->SetRS(true), 0xC0020001u);
}

TEST(LocalTunerSource, PacketTypesFollowTheTransport) {
  const struct {
    int size;
    StreamResult answer;
    TsPacketType type;
  } cases[] = {{188, 0x20000u, kTsPacket188}, {192, 0x20000u, kTsPacket192Before}, {204, 0xC002F001u, kTsPacket188}};
  for (const auto& c : cases) {
    FileTransport transport({}, c.size);
    SourceRef source;
    source.tuner()->SetTunerOptionalObject(&transport);
    TsPacketType type = kTsPacket188;
    EXPECT_EQ(source.stream()->GetPacketType(&type), c.answer) << c.size;
    EXPECT_EQ(type, c.type) << c.size;
  }
}

TEST(LocalTunerSource, SyncStateAndSignalLevelFromCn) {
  const struct {
    int8_t cn;
    uint32_t state_answer;
    StreamResult sync, info;
    int32_t level;
  } cases[] = {
      {4, 0, 0x20000u, 0x20000u, 2},          {20, 0, 0x20000u, 0x20000u, 50},
      {37, 0, 0x20000u, 0x20000u, 100},       {0, 0, 0x20000u, 0x20000u, 0},
      {127, 0, 0xC0020004u, 0x20000u, 0},     // no measurement although the read worked
      {127, 0xE001, 0xC0020004u, 0xC0020004u, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.cn});
    FileTransport transport({});
    transport.cn = c.cn;
    transport.state_answer = c.state_answer;
    transport.error1 = 3.9;
    SourceRef source;
    source.tuner()->SetTunerOptionalObject(&transport);
    int32_t sync = -1;
    EXPECT_EQ(source.tuner()->GetSyncState(&sync), c.sync);
    if (c.sync == 0x20000u) {
      EXPECT_EQ(sync, 1);
    }
    ILocalTunerInfo info{};
    EXPECT_EQ(source.tuner()->GetTunerInfo(&info), c.info);
    EXPECT_EQ(info.cn, c.cn);
    EXPECT_EQ(info.signalLevel, c.level);
    EXPECT_EQ(info.errorRate1, 3);
  }
}

TEST(LocalTunerSource, TuningPassesTheLowBandFlagAndRefusals) {
  FileTransport transport({});
  SourceRef source;
  source.tuner()->SetTunerOptionalObject(&transport);
  EXPECT_EQ(source.tuner()->SetChannel(1, 5, false, 300000000), 0x20000u);
  EXPECT_EQ(source.tuner()->SetChannel(0, 6, true, 300000001), 0x20000u);
  ASSERT_EQ(transport.tuned.size(), 2u);
  EXPECT_TRUE(transport.tuned[0].lowBand);
  EXPECT_TRUE(transport.tuned[0].a);   // mode 1
  EXPECT_TRUE(transport.tuned[0].b);   // !flag
  EXPECT_FALSE(transport.tuned[1].lowBand);
  EXPECT_FALSE(transport.tuned[1].a);
  EXPECT_FALSE(transport.tuned[1].b);
  transport.select_answer = 1;
  EXPECT_EQ(source.tuner()->SetChannel(0, 7, false, 557143000), 0xC0020004u);
  EXPECT_EQ(source.p->channelNumber(), 6);  // a refused tuning keeps the stored channel
}

TEST(LocalTunerSource, ReceptionTextCountsDagcAndNeverPassesMax) {
  LocalTunerSourceUsb::ResetSensitivityCounter();
  SourceRef source;
  auto dagc = [](const uint8_t* text) {
    const char* at = std::strstr(reinterpret_cast<const char*>(text), "DAGC:");
    return at ? std::atoi(at + 5) : -1;
  };
  uint8_t text[1024];
  uint32_t length = 0;
  std::vector<int> seen;
  for (int i = 0; i < 78; ++i) {
    std::memset(text, 0, sizeof text);
    ASSERT_EQ(source.tuner()->GetReceivingSensitivityInfo(sizeof text, text, &length), 0x20000u);
    ASSERT_EQ(length, std::strlen(reinterpret_cast<char*>(text)) + 1);
    seen.push_back(dagc(text));
  }
  EXPECT_EQ(seen[0], 23);
  EXPECT_EQ(seen[1], 24);
  EXPECT_EQ(seen[76], 99);
  EXPECT_EQ(seen[77], 23);
  // A buffer that already holds a text is left alone.
  EXPECT_EQ(source.tuner()->GetReceivingSensitivityInfo(sizeof text, text, &length), 0x20000u);
  EXPECT_EQ(length, 0u);
  // Too small for the text and its zero: nothing written.
  uint8_t small[40];
  std::memset(small, 0, sizeof small);
  length = 5;
  EXPECT_EQ(source.tuner()->GetReceivingSensitivityInfo(32, small, &length), 0xC0020009u);
  EXPECT_EQ(length, 0u);
  for (uint8_t b : small) EXPECT_EQ(b, 0);
  EXPECT_EQ(source.tuner()->GetReceivingSensitivityInfo(0, text, &length), 0xC0020004u);
}

TEST(LocalTuner, ForwardsToItsSourceAndAnswersItsOwnInterface) {
  FileTransport transport({});
  SourceRef source;
  auto* tuner = new LocalTuner(source.p);
  EXPECT_EQ(tuner->SetTunerOptionalObject(&transport), 0u);
  EXPECT_EQ(tuner->Init(), 0x20000u);
  ILocalTunerChannelInfo channel{0, 21, 515143000, 0, 0};
  EXPECT_EQ(tuner->SetChannel(channel), 0x20000u);
  EXPECT_EQ(source.p->channelNumber(), 21);
  uint32_t level = 0;
  EXPECT_EQ(tuner->GetSignalLevel(&level), 0x20000u);
  EXPECT_EQ(level, 50u);
  void* out = nullptr;
  EXPECT_EQ(tuner->QueryInterface(IID_IStreamSource, &out), 0xC0020003u);
  EXPECT_EQ(tuner->QueryInterface(IID_ILocalTuner, nullptr), 0xC0020004u);
  // The identifier the receiver's client builder asks for: {3F1EE475-9D07-7347-BCEC-E483F0D2E634}.
  EXPECT_EQ(IID_ILocalTuner.Data1, 0x3F1EE475u);
  EXPECT_EQ(IID_ILocalTuner.Data2, 0x9D07u);
  EXPECT_EQ(IID_ILocalTuner.Data3, 0x7347u);
  EXPECT_EQ(IID_ILocalTuner.Data4[0], 0xBC);
  EXPECT_EQ(IID_ILocalTuner.Data4[7], 0x34);
  ASSERT_EQ(tuner->QueryInterface(IID_ILocalTuner, &out), 0x20000u);
  static_cast<ILocalTuner*>(out)->Release();
  EXPECT_EQ(tuner->Terminate(), 0x20000u);
  tuner->Release();
  EXPECT_FALSE(ILocalTuner::IsTunerRestricted());
  LocalTuner empty(nullptr);
  EXPECT_EQ(empty.Init(), 0xC0020008u);
  EXPECT_EQ(empty.GetSyncState(nullptr), 0xC0020008u);
}

}  // namespace
