// The SD-card and file-system recording clients over fakes of the stream layer's recording
// controls and recording configuration, and the platform adapter's recording operations.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "tv-app/receiver-control/clients/recording_clients.h"
#include "tv-app/receiver-control/clients/sl_client_builder.h"
#include "tv-app/receiver-control/clients/vantor_pd_layer.h"

namespace {

// Reference counting the clients never use; the fakes live on the test's stack.
template <class Base>
class Unreferenced : public Base {
 public:
  StreamResult QueryInterface(const GUID&, void**) override { return 0xC0010003u; }
  int32_t AddRef() override { return 1; }
  // A constant count means no call can delete a fake, which suits objects owned by a test's stack
  // frame.
  int32_t Release() override { return 1; }
};

// Stands in for the recording configuration. Each setter funnels into take() with its own kind, 1
// to 5, so a test can tell which list the client chose. MissingObjects walks its table of
// operations in this same order and expects kind k + 1, so a new or moved kind must change in both
// places.
class FakeConfig : public Unreferenced<IConfigRecTS> {
 public:
  StreamResult SetRecordVideoPids(uint32_t n, const uint16_t* p) override { return take(1, n, p); }
  StreamResult SetRecordAudioPids(uint32_t n, const uint16_t* p) override { return take(2, n, p); }
  StreamResult SetRecordSubtitlePids(uint32_t n, const uint16_t* p) override { return take(3, n, p); }
  StreamResult SetRecordTextSuperPids(uint32_t n, const uint16_t* p) override { return take(4, n, p); }
  StreamResult SetRecordDsmccPids(uint32_t n, const uint16_t* p) override { return take(5, n, p); }
  // Copies the PIDs, so they stay readable after the caller's array is gone, and records the call
  // even when the answer is a failure. It reads p without a null check: a client has to refuse a
  // null list before calling here.
  StreamResult take(int kind, uint32_t n, const uint16_t* p) {
    lastKind = kind;
    lastPids.assign(p, p + n);
    return answer;
  }
  int lastKind = 0;
  std::vector<uint16_t> lastPids;
  // A nonzero success: the tests expect the clients to answer 0 for it, so a client that hands the
  // raw code through is noticed.
  StreamResult answer = 0x40000u;
};

// What a control was last asked, and the answer it gives.
struct Calls {
  // Replaced by every call; a call that has no integer arguments leaves the list empty.
  std::vector<uint32_t> args;  // the last call's integer arguments
  // The pointer as received, not a copy, so it may be read only while the string behind it lives.
  // The tests pass literals.
  const char* path = nullptr;
  // Tells a null end record from one full of zeros; set afresh at each file-system stop.
  bool endGiven = false;
  FSRecEndInfo end{};
  SdRecStartInfo sdStart{};
  FSRecStartInfo fsStart{};
  SdExtInfo title{};
  StreamResult answer = 0x40000u;
  // Common tail of the fake methods: notes the arguments, then gives the preset answer. Because
  // the noting comes first, a test can check what was forwarded even for a call set to fail.
  StreamResult put(std::vector<uint32_t> a) {
    args = std::move(a);
    return answer;
  }
};

// The stream layer's answers, filled in by the fakes.
void fillExt(SdExtInfo* e, uint32_t code, uint8_t mark) {
  e->charCode = code;
  // Every byte gets the mark, so a test may look at any index, such as 0, 100 or 131, to find a
  // copy that stopped early.
  memset(e->data, mark, sizeof(e->data));
}

// The card control as the client sees it from above. Output records are filled before the answer
// is returned, also when that answer is a failure, which lets a test prove that the client does
// not pass on data from a failed query. Storage arguments arrive here already converted by the
// client.
class FakeSd : public Unreferenced<ISdControl> {
 public:
  StreamResult Initialize(const char* path) override {
    c.path = path;
    return c.put({});
  }
  StreamResult UnInitialize() override { return c.put({}); }
  // One field has all 32 bits set: widened to the receiver's 64-bit field it must read 0xFFFFFFFF,
  // and a sign extension would show as ones in the upper half.
  StreamResult GetSDCardLimitedState(SdLimitedState* i, uint32_t d) override {
    *i = {7, 0xFFFFFFFFu, 2};
    return c.put({d});
  }
  StreamResult Refresh(uint32_t d) override { return c.put({d}); }
  // Six 32-bit words that the client joins into three 64-bit values, high word first: {1, 2}
  // becomes 0x100000002 and {0x80000000, 5} becomes 0x8000000000000005.
  StreamResult GetSDCardState(SdCardState* i) override {
    *i = {3, {1, 2, 0, 0xFFFFFFFFu, 0x80000000u, 5}};
    return c.put({});
  }
  StreamResult GetNumOfProgram(uint32_t d, uint32_t* n) override {
    *n = 9;
    return c.put({d});
  }
  // Each of the three records carries its own mark, 0x10, 0x11 and 0x12, so swapped or repeated
  // records are visible. A test changes one entry of codes to spoil a single record.
  StreamResult GetProgramInfo(uint32_t n, SdProgramInfo* i) override {
    for (int k = 0; k < 3; ++k) fillExt(&i->ext[k], codes[k], static_cast<uint8_t>(0x10 + k));
    i->profile = profile;
    return c.put({n});
  }
  StreamResult SetNewTitleName(uint32_t n, const SdExtInfo* e) override {
    c.title = *e;
    return c.put({n});
  }
  StreamResult DeleteProgram(uint32_t n, uint32_t d) override { return c.put({n, d}); }
  StreamResult SetWriteProtect(uint32_t n, uint32_t d, uint32_t t) override { return c.put({n, d, t}); }
  StreamResult SetProgramNo(uint32_t n, uint32_t d, uint32_t to) override { return c.put({n, d, to}); }
  // The start record is copied whole, so a test can inspect what the client built after the
  // client's own record is gone.
  StreamResult StartRecord(const SdRecStartInfo* s, uint32_t id, uint32_t d) override {
    c.sdStart = *s;
    return c.put({id, d});
  }
  StreamResult StopRecord(uint32_t end, uint32_t d) override { return c.put({end, d}); }
  Calls c;
  uint32_t codes[3] = {1, 1, 1};
  int32_t profile = 1;
};

// The file-system counterpart of FakeSd, with different numbers and marks from 0x20, so that an
// answer from the wrong control cannot pass for the right one. Its stop takes a record pointer
// that may be null, where the card's takes a plain word.
class FakeFS : public Unreferenced<IFSRecControl> {
 public:
  StreamResult Initialize(const FSRecInitInfo* i) override {
    c.path = i->path;
    return c.put({});
  }
  StreamResult UnInitialize() override { return c.put({}); }
  StreamResult GetDeviceLimitedState(SdLimitedState* i, uint32_t d) override {
    *i = {8, 4, 0xFFFFFFFEu};
    return c.put({d});
  }
  StreamResult Refresh(uint32_t d) override { return c.put({d}); }
  // High words are all 0 here, so the joined values are 1, 2 and 3.
  StreamResult GetDeviceState(SdCardState* i) override {
    *i = {4, {0, 1, 0, 2, 0, 3}};
    return c.put({});
  }
  StreamResult GetNumOfProgram(uint32_t d, uint32_t* n) override {
    *n = 4;
    return c.put({d});
  }
  StreamResult GetProgramInfo(uint32_t n, FSRecProgramInfo* i) override {
    for (int k = 0; k < 3; ++k) fillExt(&i->ext[k], codes[k], static_cast<uint8_t>(0x20 + k));
    return c.put({n});
  }
  StreamResult SetNewTitleName(uint32_t n, const SdExtInfo* e) override {
    c.title = *e;
    return c.put({n});
  }
  StreamResult DeleteProgram(uint32_t n, uint32_t d) override { return c.put({n, d}); }
  StreamResult SetWriteProtect(uint32_t n, uint32_t d, uint32_t t) override { return c.put({n, d, t}); }
  StreamResult SetProgramNo(uint32_t n, uint32_t d, uint32_t to) override { return c.put({n, d, to}); }
  StreamResult StartRecord(const FSRecStartInfo* s, uint32_t id, uint32_t d) override {
    c.fsStart = *s;
    return c.put({id, d});
  }
  // A null record is legal here and only clears endGiven; end then still holds the record of an
  // earlier stop, so check endGiven before reading it.
  StreamResult StopRecord(const FSRecEndInfo* e) override {
    c.endGiven = e != nullptr;
    if (e) c.end = *e;
    return c.put({});
  }
  Calls c;
  uint32_t codes[3] = {1, 1, 1};
};

RDefs_SdExtInfo ext(uint32_t code, uint8_t mark) {
  RDefs_SdExtInfo e{};
  e.charCode = code;
  memset(e.data, mark, sizeof(e.data));
  return e;
}

// The clients' own refusals: kBad for an unacceptable argument, kNone for an absent control or
// configuration. They keep the 0xC001 prefix, while a failure from below comes back translated:
// 0xC0010020 from a control is answered as 0xC0110020.
constexpr uint32_t kBad = 0xC0010004u, kNone = 0xC0010005u;

// Checks the value conversions that the clients rely on. Storage 1 maps to device 1 but storage 2
// to device 0, so the two numberings must not be mixed.
TEST(RecordingConversions, StorageProfilesAndCharacterCodes) {
  struct {
    StorageType in;
    bool ok;
    uint32_t device;
  } storage[] = {{1, true, 1}, {2, true, 0}, {0, false, 0}, {3, false, 0}, {-1, false, 0}};
  for (const auto& s : storage) {
    uint32_t d = 99;
    EXPECT_EQ(GetSDTargetDevice(s.in, &d), s.ok) << s.in;
    if (s.ok) EXPECT_EQ(d, s.device) << s.in;
  }
  const int32_t kept[] = {1, 2, 3, 4, 5, 6, 7, 10, 17, 19, 20};
  for (int32_t p : kept) EXPECT_EQ(GetRDefs_SdProfile(p), p);
  // The gaps between the kept values and the values outside them, negative ones included, all fall
  // back to profile 3.
  const int32_t replaced[] = {0, 8, 9, 11, 12, 13, 14, 15, 16, 18, 21, -1, 255};
  for (int32_t p : replaced) EXPECT_EQ(GetRDefs_SdProfile(p), 3) << p;

  // The range runs past 255 on purpose of coverage: 257 cut to one byte would read as 1, a known
  // code, and be accepted.
  for (uint32_t code = 0; code <= 260; ++code) {
    const bool known = (code >= 1 && code <= 13) || (code >= 15 && code <= 18) || (code >= 129 && code <= 132) ||
                       code == 145;
    SdExtInfo down{};
    EXPECT_EQ(ToSdExtInfo(ext(code, 0x5A), &down), known ? 0u : kBad) << code;
    if (known) EXPECT_EQ(down.charCode, code);
    SdExtInfo up{};
    up.charCode = code;
    memset(up.data, 0x5A, sizeof(up.data));
    // Starts with a code and a mark that match neither outcome, so the checks below show that a
    // refusal writes a default record (code 1, zeroed data) instead of leaving the target as it
    // was.
    RDefs_SdExtInfo back = ext(77, 0x11);
    EXPECT_EQ(ToRDefsSdExtInfo(up, &back), known ? 0u : kBad) << code;
    EXPECT_EQ(back.charCode, known ? code : 1u) << code;
    EXPECT_EQ(back.data[0], known ? 0x5A : 0) << code;
    EXPECT_EQ(back.data[131], known ? 0x5A : 0) << code;
  }
}

// Without a control object every card operation answers 0xC0010005 (SD UnInitialize 0), while
// the record PIDs go through the configuration; without a configuration those answer 0xC0010005.
TEST(RecordingClients, MissingObjects) {
  FakeConfig config;
  SdControlClient sd(nullptr, &config);
  FSRecControlClient fs(nullptr, &config);
  RDefs_SdLimitedState limited{};
  RDefs_SdCardState state{};
  RDefs_SdProgramInfo sdInfo{};
  RDefs_FSRecProgramInfo fsInfo{};
  RDefs_SdExtInfo title = ext(1, 0);
  RDefs_SdRecStartInfo sdStart{};
  RDefs_FSRecStartInfo fsStart{};
  RDefs_SdRecEndInfo sdEnd{};
  RDefs_FSRecEndInfo fsEnd{};
  RDefs_FSRecInitInfo init{"/x"};
  // The 7 is a value no start answers in these tests, so the later 1 must have been written by the
  // call.
  uint32_t n = 0, detail = 7;
  EXPECT_EQ(sd.Initialize("/x"), kNone);
  EXPECT_EQ(sd.UnInitialize(), 0u);
  EXPECT_EQ(sd.GetSDCardLimitedState(&limited, 1), kNone);
  EXPECT_EQ(sd.Refresh(1), kNone);
  EXPECT_EQ(sd.GetSDCardState(&state), kNone);
  EXPECT_EQ(sd.GetNumOfProgram(1, &n), kNone);
  EXPECT_EQ(sd.GetProgramInfo(0, &sdInfo), kNone);
  EXPECT_EQ(sd.SetNewTitleName(0, &title), kNone);
  EXPECT_EQ(sd.DeleteProgram(0, 1), kNone);
  EXPECT_EQ(sd.SetWriteProtect(0, 1, 0), kNone);
  EXPECT_EQ(sd.SetProgramNo(0, 1, 2), kNone);
  // The zeroed record holds character code 0, which the conversion rejects. Getting kNone and not
  // kBad shows that the missing control is answered before the record is looked at, yet after
  // detail was set.
  EXPECT_EQ(sd.StartRecord(&sdStart, 0, 1, &detail), kNone);
  EXPECT_EQ(detail, 1u);
  EXPECT_EQ(sd.StopRecord(&sdEnd, 1), kNone);
  EXPECT_EQ(fs.Initialize(&init), kNone);
  EXPECT_EQ(fs.UnInitialize(), kNone);
  EXPECT_EQ(fs.GetDeviceLimitedState(&limited, 1), kNone);
  EXPECT_EQ(fs.Refresh(1), kNone);
  EXPECT_EQ(fs.GetDeviceState(&state), kNone);
  EXPECT_EQ(fs.GetNumOfProgram(1, &n), kNone);
  EXPECT_EQ(fs.GetProgramInfo(0, &fsInfo), kNone);
  EXPECT_EQ(fs.SetNewTitleName(0, &title), kNone);
  EXPECT_EQ(fs.DeleteProgram(0, 1), kNone);
  EXPECT_EQ(fs.SetWriteProtect(0, 1, 0), kNone);
  EXPECT_EQ(fs.SetProgramNo(0, 1, 2), kNone);
  detail = 7;
  EXPECT_EQ(fs.StartRecord(&fsStart, 0, 1, &detail), kNone);
  EXPECT_EQ(detail, 1u);
  EXPECT_EQ(fs.StopRecord(&fsEnd), kNone);

  uint16_t pids[2] = {0x100, 0x110};
  using Op = uint32_t (*)(ISdControlClient&, uint16_t*);
  // Lambdas without captures convert to plain function pointers; their order must follow the kinds
  // 1 to 5 of FakeConfig.
  const Op ops[] = {
      [](ISdControlClient& c, uint16_t* p) { return c.SetRecordVideoPIDs(2, p); },
      [](ISdControlClient& c, uint16_t* p) { return c.SetRecordAudioPIDs(2, p); },
      [](ISdControlClient& c, uint16_t* p) { return c.SetRecordSubtitlePIDs(2, p); },
      [](ISdControlClient& c, uint16_t* p) { return c.SetRecordTextSuperPIDs(2, p); },
      [](ISdControlClient& c, uint16_t* p) { return c.SetRecordDsmccPIDs(2, p); }};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(ops[k](sd, pids), 0u);
    EXPECT_EQ(config.lastKind, k + 1);
    EXPECT_EQ(config.lastPids, (std::vector<uint16_t>{0x100, 0x110}));
    // The count is still 2, so a client that forwarded the null list would make the fake read
    // through it.
    EXPECT_EQ(ops[k](sd, nullptr), kBad);
  }
  EXPECT_EQ(fs.SetRecordTextSuperPIDs(1, pids), 0u);
  EXPECT_EQ(config.lastKind, 4);
  // A failure with another prefix, 0xC003, also ends up under 0xC011, here with its low half kept.
  config.answer = 0xC0030004u;
  EXPECT_EQ(fs.SetRecordDsmccPIDs(1, pids), 0xC0110004u);  // translated
  SdControlClient bare(nullptr, nullptr);
  FSRecControlClient bareFs(nullptr, nullptr);
  EXPECT_EQ(bare.SetRecordVideoPIDs(1, pids), kNone);
  EXPECT_EQ(bareFs.SetRecordAudioPIDs(1, pids), kNone);
}

TEST(RecordingClients, NullRecordsAndRejectedValues) {
  FakeSd control;
  FakeFS fsControl;
  SdControlClient sd(&control, nullptr);
  FSRecControlClient fs(&fsControl, nullptr);
  RDefs_SdLimitedState limited{};
  RDefs_SdCardState state{};
  RDefs_SdRecStartInfo sdStart{};
  RDefs_FSRecStartInfo fsStart{};
  RDefs_SdRecEndInfo sdEnd{};
  uint32_t n = 0;
  EXPECT_EQ(sd.Initialize(nullptr), kBad);
  EXPECT_EQ(fs.Initialize(nullptr), kBad);
  EXPECT_EQ(sd.GetSDCardLimitedState(nullptr, 1), kBad);
  EXPECT_EQ(fs.GetDeviceLimitedState(nullptr, 1), kBad);
  EXPECT_EQ(sd.GetSDCardState(nullptr), kBad);
  EXPECT_EQ(fs.GetDeviceState(nullptr), kBad);
  EXPECT_EQ(sd.GetNumOfProgram(1, nullptr), kBad);
  EXPECT_EQ(fs.GetNumOfProgram(1, nullptr), kBad);
  EXPECT_EQ(sd.GetProgramInfo(0, nullptr), kBad);
  EXPECT_EQ(fs.GetProgramInfo(0, nullptr), kBad);
  EXPECT_EQ(sd.SetNewTitleName(0, nullptr), kBad);
  EXPECT_EQ(fs.SetNewTitleName(0, nullptr), kBad);
  // Both pointers are null: the missing record is refused without writing through the missing
  // detail.
  EXPECT_EQ(sd.StartRecord(nullptr, 0, 1, nullptr), kBad);
  EXPECT_EQ(fs.StartRecord(nullptr, 0, 1, nullptr), kBad);
  EXPECT_EQ(sd.StopRecord(nullptr, 1), kBad);
  // A null record from the caller is an error, unlike the null that the client itself hands to the
  // control for most stop reasons.
  EXPECT_EQ(fs.StopRecord(nullptr), kBad);
  // Storage types other than 1 and 2, write-protect types other than 0 and 1.
  for (StorageType bad : {0, 3}) {
    EXPECT_EQ(sd.GetSDCardLimitedState(&limited, bad), kBad);
    EXPECT_EQ(fs.GetDeviceLimitedState(&limited, bad), kBad);
    EXPECT_EQ(sd.Refresh(bad), kBad);
    EXPECT_EQ(fs.Refresh(bad), kBad);
    EXPECT_EQ(sd.GetNumOfProgram(bad, &n), kBad);
    EXPECT_EQ(sd.DeleteProgram(0, bad), kBad);
    EXPECT_EQ(fs.DeleteProgram(0, bad), kBad);
    EXPECT_EQ(sd.SetWriteProtect(0, bad, 0), kBad);
    EXPECT_EQ(fs.SetProgramNo(0, bad, 1), kBad);
    EXPECT_EQ(sd.StopRecord(&sdEnd, bad), kBad);
  }
  EXPECT_EQ(sd.SetWriteProtect(0, 1, 2), kBad);
  EXPECT_EQ(fs.SetWriteProtect(0, 1, -1), kBad);
  EXPECT_TRUE(control.c.args.empty() && fsControl.c.args.empty());  // nothing reached a control
  // A start with storage 3 answers 0xC0010004 after the detail was set to 1.
  uint32_t detail = 0;
  EXPECT_EQ(sd.StartRecord(&sdStart, 5, 3, &detail), kBad);
  EXPECT_EQ(detail, 1u);
  detail = 0;
  fsStart.contentType = 2;
  EXPECT_EQ(fs.StartRecord(&fsStart, 5, 1, &detail), kBad);
  EXPECT_EQ(detail, 1u);
  // A rejected character code in any of the three records ends the start; the title is checked.
  for (int k = 0; k < 3; ++k) {
    RDefs_SdRecStartInfo s{};
    for (auto& e : s.ext) e = ext(1, 0);
    // Only record k is spoiled, so each position is proved to be checked. Code 14 is the gap
    // between the accepted 13 and 15.
    s.ext[k] = ext(14, 0);
    EXPECT_EQ(sd.StartRecord(&s, 0, 1, &detail), kBad) << k;
    RDefs_FSRecStartInfo f{};
    for (auto& e : f.ext) e = ext(145, 0);
    // 144 lies just below the lone accepted code 145 that fills the other records.
    f.ext[k] = ext(144, 0);
    EXPECT_EQ(fs.StartRecord(&f, 0, 1, &detail), kBad) << k;
  }
  RDefs_SdExtInfo t14 = ext(14, 0);
  EXPECT_EQ(sd.SetNewTitleName(0, &t14), kBad);
  EXPECT_EQ(fs.SetNewTitleName(0, &t14), kBad);
  EXPECT_TRUE(control.c.args.empty() && fsControl.c.args.empty());
}

TEST(RecordingClients, ForwardingAndCopies) {
  FakeSd control;
  FakeFS fsControl;
  SdControlClient sd(&control, nullptr);
  FSRecControlClient fs(&fsControl, nullptr);
  EXPECT_EQ(sd.Initialize("/card"), 0u);
  EXPECT_STREQ(control.c.path, "/card");
  RDefs_FSRecInitInfo init{"/disk"};
  EXPECT_EQ(fs.Initialize(&init), 0u);
  EXPECT_STREQ(fsControl.c.path, "/disk");

  RDefs_SdLimitedState limited{};
  EXPECT_EQ(sd.GetSDCardLimitedState(&limited, 2), 0u);
  // Storage 2 reached the control as device 0.
  EXPECT_EQ(control.c.args, (std::vector<uint32_t>{0}));
  EXPECT_EQ(limited.state, 7u);
  EXPECT_EQ(limited.value1, 0xFFFFFFFFull);
  EXPECT_EQ(limited.value2, 2u);
  EXPECT_EQ(fs.GetDeviceLimitedState(&limited, 1), 0u);
  EXPECT_EQ(fsControl.c.args, (std::vector<uint32_t>{1}));
  EXPECT_EQ(limited.value2, 0xFFFFFFFEull);

  RDefs_SdCardState state{};
  EXPECT_EQ(sd.GetSDCardState(&state), 0u);
  EXPECT_EQ(state.state, 3u);
  EXPECT_EQ(state.values[0], 0x100000002ull);
  EXPECT_EQ(state.values[1], 0xFFFFFFFFull);
  EXPECT_EQ(state.values[2], 0x8000000000000005ull);
  EXPECT_EQ(fs.GetDeviceState(&state), 0u);
  EXPECT_EQ(state.values[2], 3u);
  // A failing query leaves the caller's record alone.
  control.c.answer = 0xC0010020u;
  RDefs_SdCardState untouched{};
  untouched.state = 42;
  // The fake had filled in state 3 before failing, so the 42 that remains shows that the client
  // writes to the caller's record only after a success.
  EXPECT_EQ(sd.GetSDCardState(&untouched), 0xC0110020u);
  EXPECT_EQ(untouched.state, 42u);
  // The answer stays in force for every later call of this control, so it has to be put back.
  control.c.answer = 0x40000u;

  uint32_t n = 0;
  EXPECT_EQ(sd.GetNumOfProgram(1, &n), 0u);
  EXPECT_EQ(n, 9u);
  EXPECT_EQ(sd.Refresh(2), 0u);
  EXPECT_EQ(control.c.args, (std::vector<uint32_t>{0}));
  EXPECT_EQ(sd.DeleteProgram(4, 1), 0u);
  EXPECT_EQ(control.c.args, (std::vector<uint32_t>{4, 1}));
  EXPECT_EQ(sd.SetWriteProtect(4, 2, 1), 0u);
  // Only the storage is converted, 2 to 0; the programme number and protect type pass unchanged.
  EXPECT_EQ(control.c.args, (std::vector<uint32_t>{4, 0, 1}));
  EXPECT_EQ(fs.SetProgramNo(4, 2, 6), 0u);
  EXPECT_EQ(fsControl.c.args, (std::vector<uint32_t>{4, 0, 6}));
  RDefs_SdExtInfo title = ext(145, 0x33);
  EXPECT_EQ(fs.SetNewTitleName(2, &title), 0u);
  EXPECT_EQ(fsControl.c.title.charCode, 145u);
  EXPECT_EQ(fsControl.c.title.data[100], 0x33);

  // Programme records: profiles converted, extended information checked towards the receiver.
  RDefs_SdProgramInfo info{};
  control.profile = 8;
  EXPECT_EQ(sd.GetProgramInfo(3, &info), 0u);
  EXPECT_EQ(info.profile, 3);
  EXPECT_EQ(info.ext[2].data[0], 0x12);
  control.profile = 19;
  control.codes[1] = 14;
  // Unlike the state query above, this failure leaves a partly written record: profile 19 and the
  // first extension are delivered, and the spoiled second one holds the default of code 1 and
  // zeroed data. A caller cannot take kBad to mean that nothing changed.
  EXPECT_EQ(sd.GetProgramInfo(3, &info), kBad);
  EXPECT_EQ(info.profile, 19);
  EXPECT_EQ(info.ext[1].charCode, 1u);
  EXPECT_EQ(info.ext[1].data[0], 0);
  EXPECT_EQ(info.ext[0].data[0], 0x10);
  RDefs_FSRecProgramInfo fsInfo{};
  fsControl.codes[0] = 132;
  EXPECT_EQ(fs.GetProgramInfo(1, &fsInfo), 0u);
  EXPECT_EQ(fsInfo.ext[0].charCode, 132u);
  EXPECT_EQ(fsInfo.ext[1].data[5], 0x21);

  // Starts: records converted and copied, storage converted.
  RDefs_SdRecStartInfo s{};
  for (int k = 0; k < 3; ++k) s.ext[k] = ext(static_cast<uint32_t>(k + 1), static_cast<uint8_t>(k + 1));
  s.words[0] = 11;
  s.words[3] = 44;
  uint32_t detail = 9;
  EXPECT_EQ(sd.StartRecord(&s, 77, 2, &detail), 0u);
  // Success overwrites the 9 with 0; a refusal gives 1 or more.
  EXPECT_EQ(detail, 0u);
  EXPECT_EQ(control.c.args, (std::vector<uint32_t>{77, 0}));
  EXPECT_EQ(control.c.sdStart.ext[2].charCode, 3u);
  EXPECT_EQ(control.c.sdStart.ext[1].data[131], 2);
  EXPECT_EQ(control.c.sdStart.words[3], 44u);
  RDefs_FSRecStartInfo f{};
  f.contentType = 1;
  for (auto& e : f.ext) e = ext(18, 1);
  f.words[1] = 5;
  // The detail pointer is optional.
  EXPECT_EQ(fs.StartRecord(&f, 78, 1, nullptr), 0u);
  EXPECT_EQ(fsControl.c.fsStart.contentType, 1u);
  EXPECT_EQ(fsControl.c.fsStart.words[1], 5u);
  EXPECT_EQ(fsControl.c.args, (std::vector<uint32_t>{78, 1}));

  // Stops: SD passes the end record's word; the file system keeps the time only for three reasons.
  RDefs_SdRecEndInfo end{12};
  EXPECT_EQ(sd.StopRecord(&end, 1), 0u);
  EXPECT_EQ(control.c.args, (std::vector<uint32_t>{12, 1}));
  for (uint32_t reason : {0x7F2A4000u, 0x7F3A8000u, 0x7F4A2000u}) {
    RDefs_FSRecEndInfo e{123456789, reason};
    EXPECT_EQ(fs.StopRecord(&e), 0u);
    EXPECT_TRUE(fsControl.c.endGiven);
    EXPECT_EQ(fsControl.c.end.time, 123456789);
    EXPECT_EQ(fsControl.c.end.reason, reason);
  }
  // 0x7F2A4001 is one off a kept reason, so the match has to be exact. The stop still reaches the
  // control and succeeds; only the record, with its time, is replaced by null.
  for (uint32_t reason : {0u, 0x7F2A4001u, 0xFFFFFFFFu}) {
    RDefs_FSRecEndInfo e{5, reason};
    EXPECT_EQ(fs.StopRecord(&e), 0u);
    EXPECT_FALSE(fsControl.c.endGiven) << reason;
  }
  EXPECT_EQ(sd.UnInitialize(), 0u);
  fsControl.c.answer = 0xC0010003u;
  EXPECT_EQ(fs.UnInitialize(), 0xC0110003u);
}

// Walks the low halves of the control's error codes and the detail that each client derives from
// them. The same error can mean different details: 88 gives 5 for the card and 3 for the file
// system, and codes without an entry of their own give 1. The last row, 0x155, shares its low byte
// with 85 but yields 1, so comparing the low byte alone would fail.
TEST(RecordingClients, StartRefusalDetails) {
  FakeSd control;
  FakeFS fsControl;
  SdControlClient sd(&control, nullptr);
  FSRecControlClient fs(&fsControl, nullptr);
  RDefs_SdRecStartInfo s{};
  for (auto& e : s.ext) e = ext(1, 0);
  RDefs_FSRecStartInfo f{};
  for (auto& e : f.ext) e = ext(1, 0);
  struct {
    uint32_t low, sdDetail, fsDetail;
  } table[] = {{85, 2, 1}, {86, 3, 1}, {87, 4, 1}, {88, 5, 3}, {131, 1, 4}, {132, 1, 2}, {4, 1, 1}, {0x55 + 0x100, 1, 1}};
  for (const auto& t : table) {
    control.c.answer = fsControl.c.answer = 0xC0010000u | t.low;
    // 0 appears in neither detail column, so a detail that was never written cannot match by
    // chance.
    uint32_t detail = 0;
    EXPECT_EQ(sd.StartRecord(&s, 0, 1, &detail), SLClientBuilder::GetVantorErrorCode(static_cast<int>(0xC0010000u | t.low)));
    EXPECT_EQ(detail, t.sdDetail) << t.low;
    detail = 0;
    fs.StartRecord(&f, 0, 1, &detail);
    EXPECT_EQ(detail, t.fsDetail) << t.low;
  }
  // The details become the receiver's refusal codes.
  EXPECT_EQ(receiverRecordStartRefused(false, 5), 0x8000000Cu);
  // These two checks use the largest detail of each column, 5 for the card and 4 for the file
  // system.
  EXPECT_EQ(receiverRecordStartRefused(true, 4), 0x8000000Du);
}

// The platform adapter's recording operations: no client → 0x80000004, answers translated, and
// the file-system delete and renumbering pass the caller's storage.
TEST(AdapterRecording, ForwardsWithTheCallersStorage) {
  VantorPdLayer none;
  RDefs_SdCardState state{};
  RDefs_FSRecEndInfo end{};
  EXPECT_EQ(none.SdInitialize("/x"), 0x80000004u);
  EXPECT_EQ(none.SdUnInitialize(), 0x80000004u);
  EXPECT_EQ(none.GetSdCardState(&state), 0x80000004u);
  EXPECT_EQ(none.DeleteSdProgram(1, 1), 0x80000004u);
  // With no client the null argument is not judged: the answer is 0x80000004, not the 0x80000001
  // that a refused argument gets further down.
  EXPECT_EQ(none.FSInitialize(nullptr), 0x80000004u);
  EXPECT_EQ(none.DeleteFSProgram(1, 2), 0x80000004u);
  EXPECT_EQ(none.StopFSRecord(&end), 0x80000004u);

  FakeSd control;
  FakeFS fsControl;
  SdControlClient sd(&control, nullptr);
  FSRecControlClient fs(&fsControl, nullptr);
  VantorPdLayer adapter;
  adapter.useRecordingClients(&sd, &fs);
  EXPECT_EQ(adapter.DeleteFSProgram(3, 2), 0u);
  EXPECT_EQ(fsControl.c.args, (std::vector<uint32_t>{3, 0}));
  // Both storages are tried, because an adapter that always passed one fixed storage would satisfy
  // either check alone.
  EXPECT_EQ(adapter.DeleteFSProgram(3, 1), 0u);
  EXPECT_EQ(fsControl.c.args, (std::vector<uint32_t>{3, 1}));
  EXPECT_EQ(adapter.SetFSProgramNo(3, 2, 8), 0u);
  EXPECT_EQ(fsControl.c.args, (std::vector<uint32_t>{3, 0, 8}));
  EXPECT_EQ(adapter.SetFSWriteProtect(3, 2, 1), 0u);
  EXPECT_EQ(fsControl.c.args, (std::vector<uint32_t>{3, 0, 1}));
  EXPECT_EQ(adapter.DeleteSdProgram(6, 2), 0u);
  EXPECT_EQ(control.c.args, (std::vector<uint32_t>{6, 0}));
  EXPECT_EQ(adapter.SetSdProgramNo(6, 1, 2), 0u);
  EXPECT_EQ(control.c.args, (std::vector<uint32_t>{6, 1, 2}));
  uint32_t n = 0;
  EXPECT_EQ(adapter.GetFSNumOfProgram(2, &n), 0u);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(adapter.GetSdCardState(&state), 0u);
  EXPECT_EQ(state.state, 3u);
  // Client and stream-layer refusals become receiver codes.
  EXPECT_EQ(adapter.DeleteFSProgram(3, 3), 0x80000001u);
  EXPECT_EQ(adapter.GetFSDeviceState(nullptr), 0x80000001u);
  RDefs_SdRecStartInfo s{};
  for (auto& e : s.ext) e = ext(1, 0);
  uint32_t detail = 0;
  // 0x55 is 85, the first row of the refusal table, hence detail 2.
  control.c.answer = 0xC0010055u;
  EXPECT_EQ(adapter.StartSdRecord(&s, 1, 1, &detail), receiverErrorFromVantorError(0xC0110002u));
  EXPECT_EQ(detail, 2u);
  fsControl.c.answer = 0xC0010008u;
  RDefs_FSRecEndInfo stop{1, 0x7F3A8000u};
  EXPECT_EQ(adapter.StopFSRecord(&stop), 0x80000003u);
  // The reason is one of the three kept ones, so the record was handed over even though the stop
  // itself failed.
  EXPECT_TRUE(fsControl.c.endGiven);
  // Detaches the adapter from clients that live in this stack frame.
  adapter.useRecordingClients(nullptr, nullptr);
}

}  // namespace
