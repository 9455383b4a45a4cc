// The move interface and the move core behind it: handle checks, result normalisation, the
// configuration checks of a start, and the move's states, with a scripted move filter and
// receiver behind the real QVMC_ functions; and the product's handle over its present stages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "disc-writer/move/engine/move_core.h"
#include "disc-writer/move/engine/qvmc.h"
#include "disc-writer/move/engine/qvmc_internal.h"

namespace {

constexpr int64_t kMs = 27000;

// What the fake stages did and what they answer.
struct Script {
  std::vector<std::string> calls;
  HRESULT result = S_OK;           // every filter operation not named below
  HRESULT initialize = S_OK;
  HRESULT flush = S_OK;
  HRESULT suspend = S_OK;
  HRESULT resume = S_OK;
  bool throwInQuery = false;
  std::deque<HRESULT> receive;     // results of the receiver's chunks, in order; 0 when empty
  QV_WROTE_INFO wrote{};           // the pause record of a suspension
  int receiversMade = 0;
  QV_STREAM_CONFIG config{};       // as InitializeMove got it
};

class FakeFilter : public IQvMoveFilter {
 public:
  explicit FakeFilter(Script* s) : m_s(s) {}
  HRESULT Call(const char* name, HRESULT r) {
    m_s->calls.push_back(name);
    return r;
  }
  HRESULT SetEventSink(IQvBurningEvent*) override { return S_OK; }
  HRESULT GetAvailableDrives(uint32_t, uint32_t* count) override {
    if (m_s->throwInQuery) throw std::runtime_error("query");
    *count = 2;
    return Call("GetAvailableDrives", m_s->result);
  }
  HRESULT GetDriveName(uint32_t, uint32_t, char*, uint32_t) override { return Call("GetDriveName", m_s->result); }
  HRESULT GetDriveInformation(uint32_t, uint32_t, uint8_t* c) override {
    c[0] = 1;
    c[1] = 1;
    return Call("GetDriveInformation", m_s->result);
  }
  HRESULT LoadEjectDisc(int32_t) override { return Call("LoadEjectDisc", m_s->result); }
  HRESULT GetCurrentDiscInfo(uint32_t* type, uint32_t* status, uint32_t* rev, int32_t* layers, uint8_t* size) override {
    *type = QVMC_DISC_BDRE;
    *status = 1;
    *rev = 0x250;
    *layers = 0;
    *size = 12;
    return Call("GetCurrentDiscInfo", m_s->result);
  }
  HRESULT GetCurrentDiscInfo3(uint32_t* type, uint32_t* status, int32_t*) override {
    *type = QVMC_DISC_BDR;
    *status = 0;
    return Call("GetCurrentDiscInfo3", S_OK);
  }
  HRESULT CheckFormatStatus(uint32_t* needs, uint32_t* can) override {
    *needs = 0;
    *can = 1;
    return Call("CheckFormatStatus", m_s->result);
  }
  HRESULT GetFreeSize(uint64_t* b) override {
    *b = 1000;
    return Call("GetFreeSize", S_OK);
  }
  HRESULT GetTotalSize(uint64_t* b) override {
    *b = 2000;
    return Call("GetTotalSize", S_OK);
  }
  HRESULT GetAvailableWriteSpeeds(uint32_t* s) override {
    *s = 6;
    return Call("GetAvailableWriteSpeeds", S_OK);
  }
  HRESULT GetAVFormatType(uint32_t* t) override {
    *t = 2;
    return Call("GetAVFormatType", m_s->result);
  }
  HRESULT GetExtendedFileEntry(const char*, int32_t* e) override {
    *e = 1;
    return Call("GetExtendedFileEntry", m_s->result);
  }
  HRESULT GetDiscTitle(uint8_t*, uint32_t*, uint32_t*, uint8_t*, uint32_t*) override { return Call("GetDiscTitle", S_OK); }
  HRESULT GetNumPlaylists(int32_t kind, uint32_t* n) override {
    *n = kind ? 3 : 2;
    return S_OK;
  }
  HRESULT GetNumPlayitems(int32_t, uint32_t* n) override {
    *n = 4;
    return S_OK;
  }
  HRESULT GetNumChapters(int32_t, uint32_t*) override { return E_FAIL; }  // left as it was
  HRESULT CheckIsTitleOutOfLimit(int32_t* out) override {
    *out = 0;
    return S_OK;
  }
  HRESULT SelectDrive(uint32_t, uint32_t, uint32_t, int32_t* r) override {
    *r = -1;
    return Call("SelectDrive", m_s->result);
  }
  HRESULT SetSplitPoint(uint32_t ms) override { return Call(ms ? "SetSplitPoint" : "SetSplitPoint(0)", m_s->result); }
  HRESULT SetDVDRTempPath(const char*) override { return Call("SetDVDRTempPath", m_s->result); }
  HRESULT GetDVDRTempPath(char*, uint32_t, uint32_t*) override { return Call("GetDVDRTempPath", m_s->result); }
  HRESULT SetDrivePollingInterval(uint32_t) override { return Call("SetDrivePollingInterval", m_s->result); }
  HRESULT GetDrivePollingInterval(int32_t*) override { return Call("GetDrivePollingInterval", m_s->result); }
  HRESULT SetDiscCloseType(int32_t) override { return Call("SetDiscCloseType", m_s->result); }
  HRESULT CloseDisc() override { return Call("CloseDisc", m_s->result); }
  HRESULT InitializeMove(int32_t, const QV_STREAM_CONFIG& c, uint32_t*) override {
    m_s->config = c;
    return Call("InitializeMove", m_s->initialize);
  }
  HRESULT PrepareRunning() override { return Call("PrepareRunning", S_OK); }
  HRESULT PutStream(const uint8_t*, uint32_t) override { return Call("PutStream", S_OK); }
  HRESULT FlushAllData() override { return Call("FlushAllData", m_s->flush); }
  HRESULT SuspendMove(uint32_t flags, const QV_WROTE_INFO* w) override {
    EXPECT_EQ(w->elapsed, m_s->wrote.elapsed);
    return Call(flags == 4 ? "SuspendMove(4)" : "SuspendMove(0)", m_s->suspend);
  }
  HRESULT ResumeMove(uint32_t, uint32_t*) override { return Call("ResumeMove", m_s->resume); }
  HRESULT FinalizeMove(uint32_t flags) override { return Call(flags == 4 ? "FinalizeMove(4)" : "FinalizeMove(0)", S_OK); }
  HRESULT TerminateMove() override { return Call("TerminateMove", S_OK); }

 private:
  Script* m_s;
};

class FakeReceiver : public IMoveReceiver {
 public:
  explicit FakeReceiver(Script* s) : m_s(s) {}
  HRESULT Receive(const void*, uint32_t, bool, uint32_t* event, int64_t* p1, int64_t* p2) override {
    HRESULT r = S_OK;
    if (!m_s->receive.empty()) {
      r = m_s->receive.front();
      m_s->receive.pop_front();
    }
    *event = r == 1 ? QVMC_EVT_DISC_FULL : r < 0 ? QVMC_EVT_TASK_ABNORMAL_CLOSE : QVMC_EVT_PROGRESS_SOURCE_POS;
    *p1 = r == 1 ? m_s->wrote.elapsed : 40;
    *p2 = 0;
    return r;
  }
  void FilterNotifyEvent(int32_t, int64_t, int64_t) override {}
  QV_WROTE_INFO WroteInfo() const override { return m_s->wrote; }
  void Stop() override { m_s->calls.push_back("receiver stop"); }
  void Join() override {}

 private:
  Script* m_s;
};

struct Events {
  std::vector<uint32_t> numbers;
  std::vector<int64_t> param1;
  static void Record(uint32_t event, int64_t p1, int64_t, void* user) {
    auto* e = static_cast<Events*>(user);
    e->numbers.push_back(event);
    e->param1.push_back(p1);
  }
};

MoveCore::Parts FakeParts(Script* s) {
  MoveCore::Parts parts;
  parts.filter = [s](IMoveFilterImplMgr*, CCritSec*, HRESULT* r) -> std::unique_ptr<IQvMoveFilter> {
    *r = S_OK;
    return std::make_unique<FakeFilter>(s);
  };
  parts.receiver = [s](IQvMoveFilter*, uint16_t) -> std::unique_ptr<IMoveReceiver> {
    ++s->receiversMade;
    return std::make_unique<FakeReceiver>(s);
  };
  return parts;
}

// A handle over the fake stages with the events recorded.
struct Fixture {
  Script script;
  Events events;
  QVMC_HANDLE handle = nullptr;
  Fixture() {
    EXPECT_EQ(QvmcCreateHandleWith(FakeParts(&script), &handle), 0);
    QVMC_SetEventSink(handle, Events::Record, &events);
  }
  ~Fixture() { QVMC_DestroyHandle(handle); }
  _QVMC_MoveHandle_tag* move() { return reinterpret_cast<_QVMC_MoveHandle_tag*>(handle); }
};

QVMC_STREAM_CONFIG BdavConfig() {
  QVMC_STREAM_CONFIG c{};
  c.recordStartTime = 1'700'000'000;
  c.recordEndTime = c.recordStartTime + 60;  // one minute
  c.serviceId = 1024;
  return c;
}

QVMC_Err Chunk(Fixture& f, int64_t* param1 = nullptr) {
  uint8_t data[188] = {0x47};
  QVMC_EVENT event = 0;
  int64_t p1 = 0, p2 = 0;
  QVMC_Err r = QVMC_MoveStream(f.move(), data, sizeof data, &event, &p1, &p2);
  if (param1) *param1 = p1;
  return r;
}

TEST(MoveInterface, VersionAndNullPointers) {
  uint32_t version = 0;
  EXPECT_EQ(QVMC_GetVersion(nullptr), QVMC_E_POINTER);
  EXPECT_EQ(QVMC_GetVersion(&version), 0);
  EXPECT_EQ(version, 0x0200091Cu);
  EXPECT_EQ(QVMC_CreateHandle(nullptr, nullptr), QVMC_E_POINTER);
}

// Every handle function refuses a null handle and one whose tag word is foreign.
TEST(MoveInterface, ForeignAndNullHandlesAreRefused) {
  alignas(16) uint32_t foreign[1024] = {0x12345678};
  uint32_t u32 = 0;
  int32_t s32 = 0;
  char text[16];
  QVMC_DRIVE_INFO drive{};
  QVMC_MEDIA_INFO media{};
  QVMC_AVFORMAT_INFO av{};
  QVMC_STREAM_CONFIG config = BdavConfig();
  _QVMC_MoveHandle_tag* moveOut = nullptr;
  QVMC_EVENT event = 0;
  int64_t p1 = 0, p2 = 0;
  for (void* raw : {static_cast<void*>(foreign), static_cast<void*>(nullptr)}) {
    auto h = static_cast<QVMC_HANDLE>(raw);
    auto m = static_cast<_QVMC_MoveHandle_tag*>(raw);
    const QVMC_Err results[] = {
        QVMC_DestroyHandle(h),
        QVMC_GetAvailableDrives(h, 4, &u32),
        QVMC_GetDriveName(h, 4, 0, text, sizeof text),
        QVMC_GetDriveInformation(h, 4, 0, &drive),
        QVMC_SetEventSink(h, Events::Record, nullptr),
        QVMC_SetDVDRTempPath(h, "/tmp"),
        QVMC_GetDVDRTempPath(h, text, sizeof text, &u32),
        QVMC_SetDrivePollingInterval(h, 500),
        QVMC_GetDrivePollingInterval(h, &s32),
        QVMC_SetDiscCloseType(h, 2),
        QVMC_LoadEjectDisc(h, 1),
        QVMC_CloseDisc(h),
        QVMC_GetAVFormatInformation(h, &av),
        QVMC_GetExtendedFileEntry(h, "\\BDAV\\info.bdav", &s32),
        QVMC_GetMediaInformation(h, &media),
        QVMC_SelectDrive(h, 4, 0, 0, &s32),
        QVMC_SetSplitPoint(h, 1000),
        QVMC_StartMove(h, 0, &config, 4, &moveOut),
        QVMC_MoveStream(m, text, sizeof text, &event, &p1, &p2),
        QVMC_PauseMove(m, 1),
        QVMC_ResumeMove(m, 0),
        QVMC_EndMove(m, 1),
        QVMC_PullMoveStream(h, L"/tmp/x.ts"),
        QVMC_AbortMove(h),
    };
    for (size_t i = 0; i < std::size(results); ++i)
      EXPECT_EQ(results[i], QVMC_E_HANDLE) << "function " << i << (raw ? " (foreign)" : " (null)");
  }
  EXPECT_EQ(foreign[0], 0x12345678u);
  EXPECT_EQ(moveOut, nullptr);
}

TEST(MoveInterface, DiscCloseTypeTakesTwoOrThree) {
  Fixture f;
  for (int32_t type : {1, 4, 0, -1}) EXPECT_EQ(QVMC_SetDiscCloseType(f.handle, type), QVMC_E_INVALIDARG) << type;
  for (int32_t type : {2, 3}) EXPECT_EQ(QVMC_SetDiscCloseType(f.handle, type), 0) << type;
  EXPECT_EQ(f.script.calls, (std::vector<std::string>{"SetDiscCloseType", "SetDiscCloseType"}));
}

TEST(MoveInterface, ResultNormalisation) {
  struct Case {
    uint32_t in, out, fromBelow;
  } cases[] = {
      {0, 0, 0},
      {1, 1, 1},
      {0x80000003u, 0x80004005u, 0x80004005u},  // invalid argument of a layer below
      {0x80000008u, 0x80004005u, 0x80004005u},  // the wrong disc family on a resume
      {0x80004001u, 0x80004001u, 0x80004005u},
      {0x80004003u, 0x80004003u, 0x80004005u},
      {0x8000FFFFu, 0x8000FFFFu, 0x80004005u},
      {0x80070006u, 0x80070006u, 0x80004005u},
      {0x8007000Eu, 0x8007000Eu, 0x80004005u},
      {0x80070057u, 0x80070057u, 0x80004005u},
      {0x80043A99u, 0x80004005u, 0x80004005u},
      {0x80043A9Fu, 0x80004005u, 0x80004005u},
      {0x80043AA0u, 0x80004005u, 0x80004005u},
      {0x80043AA8u, 0x80004005u, 0x80004005u},
      {0x80043AAAu, 0x80004005u, 0x80004005u},
      {2, 0x80004005u, 0x80004005u},
      {0x87E00001u, 0x80004005u, 0x80004005u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(QvmcNormalize(static_cast<int32_t>(c.in))), c.out) << std::hex << c.in;
    EXPECT_EQ(static_cast<uint32_t>(QvmcNormalizeFromBelow(static_cast<int32_t>(c.in))), c.fromBelow)
        << std::hex << c.in;
  }
  for (uint32_t code = 0x80043A9Au; code <= 0x80043AA9u; ++code) {
    bool move = code <= 0x80043A9Eu || (code >= 0x80043AA1u && code <= 0x80043AA7u) || code == 0x80043AA9u;
    if (!move) continue;
    EXPECT_EQ(static_cast<uint32_t>(QvmcNormalizeFromBelow(static_cast<int32_t>(code))), code) << std::hex << code;
  }
  EXPECT_EQ(QvmcNormalize(int64_t{1} << 40), QVMC_E_FAIL);

  // Through the interface: a filter's results and exceptions.
  Fixture f;
  uint32_t count = 0;
  f.script.result = E_INVALIDARG;  // 0x80000003
  EXPECT_EQ(QVMC_GetAvailableDrives(f.handle, 4, &count), QVMC_E_FAIL);
  f.script.result = QVMC_E_DISC_FULL;
  EXPECT_EQ(QVMC_GetAvailableDrives(f.handle, 4, &count), QVMC_E_DISC_FULL);
  f.script.result = QVMC_E_NOTIMPL;  // from below, so not the interface's own
  EXPECT_EQ(QVMC_LoadEjectDisc(f.handle, 1), QVMC_E_FAIL);
  f.script.throwInQuery = true;
  EXPECT_EQ(QVMC_GetAvailableDrives(f.handle, 4, &count), QVMC_E_UNEXPECTED);
}

TEST(MoveInterface, HandleCreationFailures) {
  struct Case {
    const char* what;
    std::function<std::unique_ptr<IQvMoveFilter>(IMoveFilterImplMgr*, CCritSec*, HRESULT*)> filter;
    QVMC_Err expected;
  } cases[] = {
      {"filter refuses with a move code",
       [](IMoveFilterImplMgr*, CCritSec*, HRESULT* r) {
         *r = QVMC_E_DISC_FULL;
         return std::unique_ptr<IQvMoveFilter>();
       },
       QVMC_E_DISC_FULL},
      {"filter refuses with 0x80000002",
       [](IMoveFilterImplMgr*, CCritSec*, HRESULT* r) {
         *r = E_OUTOFMEMORY;
         return std::unique_ptr<IQvMoveFilter>();
       },
       QVMC_E_FAIL},
      {"memory exhausted",
       [](IMoveFilterImplMgr*, CCritSec*, HRESULT*) -> std::unique_ptr<IQvMoveFilter> { throw std::bad_alloc(); },
       QVMC_E_OUTOFMEMORY},
      {"any other exception",
       [](IMoveFilterImplMgr*, CCritSec*, HRESULT*) -> std::unique_ptr<IQvMoveFilter> { throw std::logic_error("x"); },
       QVMC_E_UNEXPECTED},
  };
  for (const Case& c : cases) {
    MoveCore::Parts parts;
    parts.filter = c.filter;
    QVMC_HANDLE handle = nullptr;
    EXPECT_EQ(QvmcCreateHandleWith(parts, &handle), c.expected) << c.what;
    EXPECT_EQ(handle, nullptr) << c.what;
  }
}

TEST(MoveInterface, QueriesFillTheirRecords) {
  Fixture f;
  QVMC_MEDIA_INFO media{};
  EXPECT_EQ(QVMC_GetMediaInformation(f.handle, &media), 0);
  EXPECT_EQ(media.discType, QVMC_DISC_BDRE);
  EXPECT_EQ(media.udfRevision, 0x250u);
  EXPECT_EQ(media.canFormat, 1u);
  EXPECT_EQ(media.layerCount, 1);
  EXPECT_EQ(media.physicalSize, 12);
  EXPECT_EQ(media.freeBytes, 1000u);
  EXPECT_EQ(media.totalBytes, 2000u);
  EXPECT_EQ(media.writeSpeeds, 6u);

  // When the format question fails, only disc type and status, and the result 1.
  f.script.result = E_FAIL;
  QVMC_MEDIA_INFO partial{};
  EXPECT_EQ(QVMC_GetMediaInformation(f.handle, &partial), 1);
  EXPECT_EQ(partial.discType, QVMC_DISC_BDR);
  EXPECT_EQ(partial.freeBytes, 0u);

  f.script.result = S_OK;
  QVMC_AVFORMAT_INFO av{};
  av.originalChapterCount = 77;  // the failing chapter read leaves it
  EXPECT_EQ(QVMC_GetAVFormatInformation(f.handle, &av), 0);
  EXPECT_EQ(av.avFormatType, 2u);
  EXPECT_EQ(av.originalPlaylistCount, 2u);
  EXPECT_EQ(av.userPlaylistCount, 3u);
  EXPECT_EQ(av.originalChapterCount, 77u);
  EXPECT_EQ(av.canAppendTitle, 1u);

  f.script.result = E_FAIL;  // the format type's failure is returned
  EXPECT_EQ(QVMC_GetAVFormatInformation(f.handle, &av), QVMC_E_FAIL);
  EXPECT_EQ(QVMC_GetAVFormatInformation(f.handle, nullptr), QVMC_E_POINTER);
}

// The configuration checks of a start, in ticks (as the engine holds them).
TEST(MoveCoreConfig, PlayItemAndChapterChecks) {
  using Item = QV_STREAM_CONFIG::PLAY_ITEM;
  struct Case {
    const char* what;
    std::vector<Item> items;
    std::vector<int64_t> chapters;
    QVMC_Err expected;
  } cases[] = {
      {"no items, no chapters", {}, {}, 0},
      {"one item 0 to 1,999 ms", {{0, 0, 1999 * kMs}}, {}, QVMC_E_PLAYITEM_TOO_SHORT},
      {"one item of exactly 2 s", {{0, 0, 2000 * kMs}}, {}, 0},
      {"second starts 1 s after the first ends", {{0, 0, 10000 * kMs}, {0, 11000 * kMs, 20000 * kMs}}, {},
       QVMC_E_PLAYITEMS_TOO_CLOSE},
      {"second starts 2 s after the first ends", {{0, 0, 10000 * kMs}, {0, 12000 * kMs, 20000 * kMs}}, {}, 0},
      {"starts decrease", {{0, 20000 * kMs, 30000 * kMs}, {0, 0, 10000 * kMs}}, {}, QVMC_E_PLAYITEM_ORDER},
      {"chapter before the first item", {{0, 5000 * kMs, 20000 * kMs}}, {1000 * kMs}, QVMC_E_CHAPTER_OUTSIDE},
      {"chapter without items", {}, {1000 * kMs}, QVMC_E_CHAPTER_OUTSIDE},
      {"chapter inside", {{0, 5000 * kMs, 20000 * kMs}}, {5000 * kMs, 20000 * kMs}, 0},
      {"item past the span + 2 s", {{0, 0, 62001 * kMs}}, {}, QVMC_E_PLAYITEM_OUTSIDE},
      {"item up to the span + 2 s", {{0, 0, 62000 * kMs}}, {}, 0},
      {"item to TIME_NONE", {{0, 10000 * kMs, TIME_NONE}}, {}, 0},
      {"negative start", {{0, -1, 10000 * kMs}}, {}, QVMC_E_PLAYITEM_OUTSIDE},
      {"chapter in an item, past the span", {{0, 0, TIME_NONE}}, {70000 * kMs}, QVMC_E_CHAPTER_OUTSIDE},
  };
  for (const Case& c : cases) {
    QV_STREAM_CONFIG config{};
    config.recordStartTime = 1000;
    config.recordEndTime = 1060;
    config.playItems = c.items;
    config.chapters = c.chapters;
    EXPECT_EQ(MoveCore::CheckConfig(config), c.expected) << c.what;
  }
  // Without play items nothing is checked against the times, however odd they are.
  QV_STREAM_CONFIG odd{};
  odd.recordStartTime = 5000;
  odd.recordEndTime = 10;
  EXPECT_EQ(MoveCore::CheckConfig(odd), 0);
}

TEST(MoveCoreConfig, UserPlaylistChecks) {
  using Item = QV_STREAM_CONFIG::PLAY_ITEM;
  struct Case {
    const char* what;
    std::vector<Item> items;
    std::vector<int64_t> chapters;
    QVMC_Err expected;
  } cases[] = {
      {"start not before end", {{0, 5000 * kMs, 5000 * kMs}}, {}, QVMC_E_PLAYITEM_ORDER},
      {"chapter outside its items", {{0, 0, 5000 * kMs}}, {6000 * kMs}, QVMC_E_CHAPTER_OUTSIDE},
      {"item past the recording", {{0, 0, 70000 * kMs}}, {}, QVMC_E_PLAYITEM_OUTSIDE},
      {"short item inside", {{0, 0, 100 * kMs}}, {50 * kMs}, 0},
  };
  for (const Case& c : cases) {
    QV_STREAM_CONFIG config{};
    config.recordStartTime = 1000;
    config.recordEndTime = 1060;
    QV_STREAM_CONFIG::UD_PLST playlist{};
    playlist.playItems = c.items;
    playlist.chapters = c.chapters;
    config.userPlaylists.push_back(playlist);
    EXPECT_EQ(MoveCore::CheckConfig(config), c.expected) << c.what;
  }
}

TEST(MoveCoreConfig, StartConvertsAndValidatesTheConfiguration) {
  Fixture f;
  QVMC_STREAM_CONFIG c = BdavConfig();
  std::memcpy(c.programTitle.bAsciiBuf, "ABCDEFGH", 8);
  c.programTitle.asciiLength = 8;
  c.programTitle.localizedLength = 300;
  c.programTitle.charSet = 1;
  uint32_t chapters[] = {30000, 10000};
  QVMC_PLAY_ITEM items[] = {{1, 5000, 40000}};
  c.chapters = chapters;
  c.chapterCount = 2;
  c.playItems = items;
  c.playItemCount = 1;
  c.format.bdav.bdavMode = 1;
  _QVMC_MoveHandle_tag* move = nullptr;

  // Argument checks come before the state and the disc.
  EXPECT_EQ(QVMC_StartMove(f.handle, 0, nullptr, 4, &move), QVMC_E_POINTER);
  EXPECT_EQ(QVMC_StartMove(f.handle, 0, &c, 4, nullptr), QVMC_E_POINTER);
  for (uint32_t type : {0u, 3u, 5u}) EXPECT_EQ(QVMC_StartMove(f.handle, 0, &c, type, &move), QVMC_E_INVALIDARG);
  c.format.bdav.bdavMode = 2;
  EXPECT_EQ(QVMC_StartMove(f.handle, 0, &c, 4, &move), QVMC_E_INVALIDARG);
  c.format.bdav.bdavMode = 1;
  c.userPlaylistCount = 1;  // and no records
  EXPECT_EQ(QVMC_StartMove(f.handle, 0, &c, 4, &move), QVMC_E_POINTER);
  c.userPlaylistCount = 0;
  EXPECT_TRUE(f.script.calls.empty());

  ASSERT_EQ(QVMC_StartMove(f.handle, 0, &c, 4, &move), 0);
  EXPECT_EQ(move, f.move());
  const QV_STREAM_CONFIG& got = f.script.config;
  EXPECT_EQ(got.programTitle.asciiLength, 4u);
  EXPECT_EQ(std::memcmp(got.programTitle.bAsciiBuf, "ABCD\0", 5), 0);
  EXPECT_EQ(got.programTitle.localizedLength, 256u);
  EXPECT_EQ(got.hasDiscTitle, 0u);
  EXPECT_EQ(got.chapters, (std::vector<int64_t>{10000 * kMs, 30000 * kMs}));
  ASSERT_EQ(got.playItems.size(), 1u);
  EXPECT_EQ(got.playItems[0].start, 5000 * kMs);
  EXPECT_EQ(got.playItems[0].end, 40000 * kMs);
  EXPECT_EQ(got.bdavMode, 1u);
}

TEST(MoveCoreConfig, DvdVrFormatSettings) {
  struct Case {
    QVMC_DVDVR_SETTINGS s;
    QVMC_Err expected;
  } cases[] = {
      {{5000, 0, 1, 1, 255}, 0},    {{0, 0, 1, 0, 255}, QVMC_E_INVALIDARG},
      {{9601, 0, 1, 0, 255}, QVMC_E_INVALIDARG}, {{9600, 5, 1, 0, 255}, QVMC_E_INVALIDARG},
      {{9600, 4, 0, 2, 255}, QVMC_E_INVALIDARG}, {{9600, 4, 0, 1, 255}, QVMC_E_INVALIDARG},
      {{1, 4, 0, 0, 3}, 0},
  };
  for (const Case& c : cases) {
    QVMC_STREAM_CONFIG config = BdavConfig();
    config.format.dvdvr = c.s;
    QV_STREAM_CONFIG out{};
    EXPECT_EQ(MoveCore::ConvertConfig(config, QVMC_FORMAT_DVDVR, &out), c.expected) << c.s.videoBitRateKbps;
    if (c.expected == 0) {
      EXPECT_EQ(out.videoBitRate, static_cast<int32_t>(c.s.videoBitRateKbps * 1000));
      EXPECT_EQ(out.audioDownmix, c.s.audioDownmix ? 1 : 0);
      EXPECT_EQ(out.audioComponentTag, c.s.audioComponentTag);
    }
  }
}

// The states, transition by transition, with the calls and events of each.
TEST(MoveCoreStates, TransitionTable) {
  Fixture f;
  QVMC_STREAM_CONFIG c = BdavConfig();
  _QVMC_MoveHandle_tag* move = nullptr;

  // idle: only a start helps.
  EXPECT_EQ(Chunk(f), QVMC_E_FAIL);
  EXPECT_EQ(QVMC_PauseMove(f.move(), 0), QVMC_E_FAIL);
  EXPECT_EQ(QVMC_ResumeMove(f.move(), 0), QVMC_E_FAIL);
  EXPECT_EQ(QVMC_EndMove(f.move(), 0), QVMC_E_FAIL);

  // idle -> moving, with event 6.
  ASSERT_EQ(QVMC_StartMove(f.handle, 0, &c, 4, &move), 0);
  EXPECT_EQ(f.events.numbers, (std::vector<uint32_t>{6}));
  EXPECT_EQ(QVMC_StartMove(f.handle, 0, &c, 4, &move), QVMC_E_FAIL);  // one move at a time
  EXPECT_EQ(QVMC_ResumeMove(move, 0), QVMC_E_FAIL);
  EXPECT_EQ(QVMC_PauseMove(move, 0), QVMC_E_FAIL);

  // moving: chunks give progress; a suspension -> suspended.
  int64_t p1 = 0;
  EXPECT_EQ(Chunk(f, &p1), 0);
  EXPECT_EQ(p1, 40);
  f.script.wrote = {600 * 27000000LL, 0};
  f.script.receive = {1};
  EXPECT_EQ(Chunk(f, &p1), 1);
  EXPECT_EQ(p1, 600 * 27000000LL);
  EXPECT_EQ(Chunk(f), QVMC_E_FAIL);  // no chunks while suspended
  EXPECT_EQ(QVMC_ResumeMove(move, 0), QVMC_E_FAIL);

  // suspended -> paused: split point cleared, 20, the disc's database, 15 (100), 12, 3.
  f.events = {};
  f.script.calls.clear();
  EXPECT_EQ(QVMC_PauseMove(move, 1), 0);
  EXPECT_EQ(f.script.calls, (std::vector<std::string>{"SetSplitPoint(0)", "SuspendMove(4)"}));
  EXPECT_EQ(f.events.numbers, (std::vector<uint32_t>{20, 15, 12, 3}));
  EXPECT_EQ(f.events.param1[1], 100);
  EXPECT_EQ(QVMC_PauseMove(move, 1), QVMC_E_FAIL);
  EXPECT_EQ(Chunk(f), QVMC_E_FAIL);

  // paused: a refused resume keeps the state, with the wrong-family code as 0x80004005.
  f.script.resume = static_cast<HRESULT>(0x87E00005u);
  EXPECT_EQ(QVMC_ResumeMove(move, 0), QVMC_E_FAIL);
  f.script.resume = QVMC_E_DISC_FULL;
  EXPECT_EQ(QVMC_ResumeMove(move, 0), QVMC_E_DISC_FULL);
  // paused -> moving, with event 6.
  f.script.resume = S_OK;
  f.events = {};
  EXPECT_EQ(QVMC_ResumeMove(move, 0), 0);
  EXPECT_EQ(f.events.numbers, (std::vector<uint32_t>{6}));
  EXPECT_EQ(Chunk(f), 0);

  // moving -> error by a failing chunk; only the end helps, without the database again.
  f.script.receive = {static_cast<HRESULT>(0x80004005u)};
  EXPECT_EQ(Chunk(f), QVMC_E_FAIL);
  EXPECT_EQ(Chunk(f), QVMC_E_FAIL);
  EXPECT_EQ(QVMC_PauseMove(move, 0), QVMC_E_FAIL);
  f.script.calls.clear();
  f.events = {};
  EXPECT_EQ(QVMC_EndMove(move, 1), 0);
  EXPECT_EQ(f.script.calls, (std::vector<std::string>{"TerminateMove", "receiver stop"}));
  EXPECT_TRUE(f.events.numbers.empty());
  EXPECT_EQ(QVMC_EndMove(move, 1), QVMC_E_FAIL);  // idle again
  EXPECT_EQ(f.script.receiversMade, 1);
}

TEST(MoveCoreStates, EndRightAfterStartFlushesAndFinalises) {
  Fixture f;
  QVMC_STREAM_CONFIG c = BdavConfig();
  _QVMC_MoveHandle_tag* move = nullptr;
  ASSERT_EQ(QVMC_StartMove(f.handle, 0, &c, 4, &move), 0);
  f.script.calls.clear();
  f.events = {};

  // A failed flush leaves the move as it was; a second end succeeds.
  f.script.flush = E_FAIL;
  EXPECT_EQ(QVMC_EndMove(move, 0), QVMC_E_FAIL);
  EXPECT_TRUE(f.events.numbers.empty());
  f.script.flush = S_OK;
  f.script.calls.clear();
  EXPECT_EQ(QVMC_EndMove(move, 0), 0);
  EXPECT_EQ(f.script.calls, (std::vector<std::string>{"FlushAllData", "FinalizeMove(0)", "TerminateMove"}));
  EXPECT_EQ(f.events.numbers, (std::vector<uint32_t>{20, 15, 12, 3}));
  EXPECT_EQ(f.events.param1[1], 100);

  // A suspended move ends without a flush, with its database written.
  ASSERT_EQ(QVMC_StartMove(f.handle, 0, &c, 4, &move), 0);
  f.script.receive = {1};
  EXPECT_EQ(Chunk(f), 1);
  f.script.calls.clear();
  EXPECT_EQ(QVMC_EndMove(move, 1), 0);
  EXPECT_EQ(f.script.calls, (std::vector<std::string>{"FinalizeMove(4)", "TerminateMove", "receiver stop"}));

  // A failing pause -> error.
  ASSERT_EQ(QVMC_StartMove(f.handle, 0, &c, 4, &move), 0);
  f.script.receive = {1};
  EXPECT_EQ(Chunk(f), 1);
  f.script.suspend = E_FAIL;
  EXPECT_EQ(QVMC_PauseMove(move, 0), QVMC_E_FAIL);
  EXPECT_EQ(QVMC_ResumeMove(move, 0), QVMC_E_FAIL);
  EXPECT_EQ(QVMC_EndMove(move, 0), 0);
}

// A chunk without a running move leaves no receiver behind, so the next start succeeds.
TEST(MoveCoreStates, StrayChunkDoesNotBlockTheNextStart) {
  Fixture f;
  EXPECT_EQ(Chunk(f), QVMC_E_FAIL);
  EXPECT_EQ(f.script.receiversMade, 0);
  QVMC_STREAM_CONFIG c = BdavConfig();
  _QVMC_MoveHandle_tag* move = nullptr;
  EXPECT_EQ(QVMC_StartMove(f.handle, 0, &c, 4, &move), 0);
}

TEST(MoveCoreStates, DiscFailuresAtStartLeaveTheStateIdle) {
  Fixture f;
  QVMC_STREAM_CONFIG c = BdavConfig();
  _QVMC_MoveHandle_tag* move = nullptr;
  for (HRESULT r : {QVMC_E_DISC_FULL, E_FAIL, static_cast<HRESULT>(0x87E00001u)}) {
    f.script.initialize = r;
    EXPECT_EQ(QVMC_StartMove(f.handle, 0, &c, 4, &move), QvmcNormalizeFromBelow(r));
    EXPECT_EQ(move, nullptr);
  }
  EXPECT_TRUE(f.events.numbers.empty());
  f.script.initialize = S_OK;
  EXPECT_EQ(QVMC_StartMove(f.handle, 0, &c, 4, &move), 0);
}

TEST(MoveInterface, EventParametersAreNormalised) {
  Fixture f;
  EventSink sink;
  sink.AddRef();
  sink.SetCallback(Events::Record, &f.events);
  sink.OnMoveEvent(QVMC_EVT_MEDIUM_INSERTED, static_cast<int32_t>(0x80000003u), 7, nullptr);
  sink.OnMoveEvent(QVMC_EVT_CLOSE_DISC_RESULT, QVMC_E_DISC_FULL, 0, nullptr);
  sink.OnMoveEvent(QVMC_EVT_MEDIUM_MOUNT_ERROR, static_cast<int32_t>(0x80000003u), 0, nullptr);
  EXPECT_EQ(f.events.param1, (std::vector<int64_t>{QVMC_E_FAIL, QVMC_E_DISC_FULL, static_cast<int32_t>(0x80000003u)}));
  sink.SetCallback(nullptr, nullptr);  // a null callback stops the callbacks
  sink.OnMoveEvent(QVMC_EVT_START_BURN, 0, 0, nullptr);
  EXPECT_EQ(f.events.numbers.size(), 3u);
}

// The product's handle over the real file system with no drive: the queries answer, a start
// without a selected drive fails before any disc is touched.
TEST(MoveInterface, ProductHandleOverItsPresentStages) {
  setenv("QUARN_SIM_DRIVES_ONLY", "1", 1);
  unsetenv("QUARN_SIM_DRIVES");
  QVMC_HANDLE handle = nullptr;
  ASSERT_EQ(QVMC_CreateHandle(&handle, nullptr), 0);
  uint32_t count = 7;
  EXPECT_EQ(QVMC_GetAvailableDrives(handle, 4, &count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(QVMC_GetAvailableDrives(handle, 4, nullptr), QVMC_E_POINTER);
  QVMC_STREAM_CONFIG c = BdavConfig();
  _QVMC_MoveHandle_tag* move = nullptr;
  EXPECT_EQ(QVMC_StartMove(handle, 0, &c, 4, &move), QVMC_E_FAIL);
  EXPECT_EQ(QVMC_EndMove(reinterpret_cast<_QVMC_MoveHandle_tag*>(handle), 0), QVMC_E_FAIL);  // still idle
  EXPECT_EQ(QVMC_PullMoveStream(handle, nullptr), QVMC_E_POINTER);
  EXPECT_EQ(QVMC_PullMoveStream(handle, L"/nonexistent/\u00e9.ts"), QVMC_E_FAIL);
  EXPECT_EQ(QVMC_AbortMove(handle), 0);
  EXPECT_EQ(QVMC_DestroyHandle(handle), 0);
}

}  // namespace
