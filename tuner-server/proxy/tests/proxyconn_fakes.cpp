/*
 * Stands in for the back end's adaptors in the connection tests: the extern "C" entry points at
 * the end hand out tables of lambdas that log their arguments, write fixed outputs and usually
 * return a result code picked by the test. The tables share the single state object behind fake(),
 * which holds that code, the share name, the schedule items, the call log and the callbacks handed
 * to the adaptors. A test resets the state, sets what it needs, drives a connection and compares
 * the recorded calls and the reply with the constants here. Changing a constant or the order of
 * logged arguments therefore changes what tests observe.
 */
#include "tuner-server/proxy/tests/proxyconn_fakes.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace conn_fakes {

// Built on first use, so no static initialization order matters. Statics go in reverse order of
// construction: calling reset() before the daemon starts, as the exit test does, keeps this object
// alive longer than function-local statics first built after it. The reference comes back
// unlocked, and callers take the lock themselves.
Fake& fake() {
  static Fake f;
  return f;
}

// Puts back the values a test may have changed, with result 0 meaning that calls succeed. The
// captured event_callback and container_update are left alone, so they still hold what was
// registered last.
void reset() {
  Fake& f = fake();
  std::lock_guard<std::mutex> g(f.lock);
  f.calls.clear();
  f.result = 0;
  f.share_name = "share";
  f.list.clear();
  f.err_list.clear();
  f.otr.fill(0);
  f.virtual_reads = 0;
}

// Swapping under the lock hands over the log and empties it in one step, so a second call returns
// only what was recorded in between.
std::vector<std::string> take_calls() {
  std::lock_guard<std::mutex> g(fake().lock);
  std::vector<std::string> c;
  c.swap(fake().calls);
  return c;
}

// Fields carry differing values, so one that is dropped or swapped on the way shows up in the
// reply. Both the list query and the single-object query of type 7 answer with this record.
VideoBroadcastProperty sample_broadcast() {
  VideoBroadcastProperty p;
  p.f1 = "ch1";
  p.f2 = 2;
  p.res.push_back({"a", "b", "c", 4});
  p.f6d = 0x66;
  p.epg.f4 = "title";
  p.epg.f5 = {"x", "y"};
  p.epg.f7 = {1, 2, 3};
  p.epg.f8 = {{{9, 8}}};
  p.icon = {"logo", 5};
  p.bz.t1 = "bz";
  p.f11 = "end";
  p.f12b = 0x12;
  return p;
}

VideoItemProperty sample_item() {
  VideoItemProperty p;
  p.object_id = 77;
  p.f2 = "rec";
  p.res.push_back({"r1", "r2", "r3", "r4", 5, 6});
  p.thumbnails.push_back({"th", 1, 2});
  // Setting an element in the middle instead of the first one makes a shifted index visible.
  p.f15[3] = 4;
  p.f17c = 9;
  return p;
}

TunerInfoProperty sample_tuner_info() {
  TunerInfoProperty p;
  p.f1 = "t1";
  // The text follows the field numbering: f11 is an array that starts at number 11, so index 6 is
  // number 17.
  p.f11[6] = "t17";
  p.remote.push_back({"rc", 3, "x"});
  p.f20 = "last";
  return p;
}

}  // namespace conn_fakes

using conn_fakes::fake;
using conn_fakes::log;

namespace {

// Evaluated at call time, not when a table is built, so a test can switch from success to failure
// between two calls on the same connection. It reads the field without taking the lock.
uint32_t result() { return fake().result; }

// Copies the terminator too, so the destination needs room for the text plus one byte. Bytes after
// the terminator stay as the caller left them.
void fill(char* out, const char* text) { std::strcpy(out, text); }

// ---- type 0 ----
const SystemManagerAdaptorInterface kSystemManager = {
    [](void*, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint32_t g) {
      // Seven arguments of one type would compile in any order, so the log is what proves they
      // arrive in the right one.
      log("StartDtvPlayWithSelectChannel", a, b, c, d, e, f, g);
      return result();
    },
    [](void*) {
      log("StopDtvPlay");
      return result();
    },
    [](void*) {
      log("LockThumbnail");
      return result();
    },
    [](void*) {
      log("UnlockThumbnail");
      return result();
    },
    [](void*, uint32_t a, uint32_t b) {
      log("IsLiveAvailable", a, b);
      // Success here is 1, not 0: with the default result 0 the answer is 1, while a chosen code
      // such as 5 passes through unchanged.
      return result() ? result() : 1u;
    },
    [](void*, char* buffer, uint32_t size) {
      log("GetShareName", size);
      // strncpy zero-fills up to size - 1 and leaves the last byte of the buffer to the caller.
      // With size 6, "share" takes bytes 0 to 4 and byte 5 keeps its old value.
      std::strncpy(buffer, fake().share_name.c_str(), size - 1);
      return result();
    },
};

// ---- type 1 ----
const LogSenderAdaptorInterface kLogSender = {
    [](void*, uint32_t a, uint32_t b, uint32_t c, const char* t1, uint32_t d, const char* t2,
       uint32_t e) {
      log("SendSyslogEvent", a, b, c, t1, d, t2, e);
      return result();
    },
    [](void*, uint32_t flag) {
      log("SetLiveStartStateFlag", flag);
      // Fixed, whatever fake().result holds, so a test can tell this answer from the common result
      // code.
      return 5u;
    },
    [](void*) {
      log("SetTimer");
      return 5u;
    },
    [](void*) {
      log("CanselTimer");
      return result();
    },
    [](void*, uint32_t flag) {
      log("SetSeekFlag", flag);
      return 5u;
    },
    [](void*) {
      log("GetSeekFlag");
      // Differs from the 5 of the setters, so a command routed to the wrong entry is noticed.
      return 7u;
    },
};

// ---- type 3 ----
const RecoderAdaptorInterface kRecoder = {
    [](uint32_t uid, uint32_t* o1, uint32_t* o2, uint32_t* o3, uint8_t* o4, uint32_t* o5,
       uint32_t age, uint8_t* o6) {
      // The outputs are logged before they are written, which shows the values the caller preset.
      // For o6 only whether it is null is recorded.
      log("GetTitleInfo", uid, *o1, *o2, *o3, *o4, *o5, age, o6 == nullptr);
      // This failure leaves the outputs untouched. A nonzero fake().result fails only after they
      // have been written, so the two cases exercise different replies.
      if (uid == 99) return 1u;
      *o1 = 11;
      *o2 = 22;
      *o3 = 33;
      *o4 = 44;
      *o5 = 55;
      return result();
    },
    [](uint32_t a, uint32_t b) {
      log("OpenPlayTsOut", a, b);
      return result();
    },
    []() {
      log("ClosePlayTsOut");
      return result();
    },
    [](uint8_t status[8]) {
      log("GetStatusPlayTsOut");
      // Writes 1 to 8, so no byte is zero and a reversed or shortened copy is visible.
      for (int i = 0; i < 8; ++i) status[i] = static_cast<uint8_t>(i + 1);
      return result();
    },
    [](uint32_t* t) {
      log("GetPlaytimePlayTsOut");
      *t = 1234;
      return result();
    },
    [](uint32_t w[2]) {
      log("SeekPlayTsOut", w[0], w[1]);
      // The two words travel both ways: {10, 20} is logged as it came and goes back as {11, 21},
      // which proves the reply carries the updated words and not an echo of the request.
      w[0] += 1;
      w[1] += 1;
      return result();
    },
    []() {
      log("StartPlayTsOut");
      return result();
    },
    []() {
      log("StopPlayTsOut");
      return result();
    },
};

// ---- type 4 ----
X_BriscaControlAdaptorTable brisca_table() {
  // The braces null all entries first, so a method without an assignment below stays a null
  // pointer.
  X_BriscaControlAdaptorTable t{};
  t.X_UpdateFirmware = [](void*, const char* m, const char* u) {
    log("X_UpdateFirmware", m, u);
    return result();
  };
  t.X_UpdateFirmwareRemote = [](void*, const char* m, const char* u, char* out) {
    log("X_UpdateFirmwareRemote", m, u);
    fill(out, "remote");
    return result();
  };
  t.X_TriggerUpdate = [](void*, const char* id) {
    log("X_TriggerUpdate", id);
    return result();
  };
  t.X_StartChannelScan = [](void*, const char* a, const char* b, const char* c, const char* d,
                            const char* e, const char* f, char* rc, char* scan) {
    log("X_StartChannelScan", a, b, c, d, e, f);
    fill(rc, "rc");
    fill(scan, "scan");
    return result();
  };
  t.X_CancelChannelScan = [](void*, const char* s) {
    log("X_CancelChannelScan", s);
    return result();
  };
  t.X_StopChannelScan = [](void*, const char* s) {
    log("X_StopChannelScan", s);
    return result();
  };
  t.X_StartEpgScan = [](void*, const char* a, const char* b, const char* c, char* rc, char* scan) {
    log("X_StartEpgScan", a, b, c);
    // The prefix differs per kind of scan ("rc", "erc", "brc"), so an answer can be traced to the
    // method that gave it.
    fill(rc, "erc");
    fill(scan, "escan");
    return result();
  };
  t.X_StopEpgScan = [](void*, const char* s) {
    log("X_StopEpgScan", s);
    return result();
  };
  t.X_StartBoardScan = [](void*, char* rc, char* scan) {
    log("X_StartBoardScan");
    fill(rc, "brc");
    fill(scan, "bscan");
    return result();
  };
  t.X_StopBoardScan = [](void*, const char* s, char* res, char* count) {
    log("X_StopBoardScan", s);
    // Scan id "long": the longest board text the adaptor answers.
    if (std::strcmp(s, "long") == 0) {
      // Writes kBriscaBoardTextBytes characters and then a terminator, so the result buffer must
      // hold one byte more than that constant.
      std::memset(res, 'x', kBriscaBoardTextBytes);
      res[kBriscaBoardTextBytes] = 0;
    } else {
      fill(res, "ok");
    }
    fill(count, "12");
    return result();
  };
  t.X_GetLastChannel = [](void*, const char* s, uint8_t* wave, uint16_t* a, uint16_t* b,
                          uint16_t* c) {
    log("X_GetLastChannel", s);
    *wave = 11;
    *a = 1;
    *b = 2;
    *c = 0xFFFF;
    return result();
  };
  t.X_GetLastContent = [](void*, uint32_t* uid) {
    // Logged before it is overwritten with 77, so the value the caller passed in can be checked
    // too.
    log("X_GetLastContent", *uid);
    *uid = 77;
    return result();
  };
  t.GetDeviceInfo = [](void*, char* p, char* v, char* u) {
    log("GetDeviceInfo");
    fill(p, "prod");
    fill(v, "1.2.3");
    std::memset(u, 'u', 16);  // fills the whole field
    return result();
  };
  t.X_SetNetworkSetting = [](void*, const char* t1, const char* t2, const char* t3,
                             const char* t4, uint32_t* w1, uint32_t* w2, uint32_t* w3,
                             uint32_t* w4, const char* t5, const char* t6, const char* t7,
                             const char* t8) {
    // The four words arrive by pointer but are only read here, and the log takes their values
    // rather than the addresses.
    log("X_SetNetworkSetting", t1, t2, t3, t4, *w1, *w2, *w3, *w4, t5, t6, t7, t8);
    return result();
  };
  t.X_SetTranscodeSetting = [](void*, const char* a, const char* b, const char* c, const char* d,
                               const char* e) {
    log("X_SetTranscodeSetting", a, b, c, d, e);
    return result();
  };
  t.X_GetTranscodeSetting = [](void*, char* a, char* b, char* c, char* d, char* e) {
    // All five buffers go to the log before any is written. Only the first and the last are then
    // filled, so b, c and d return as they came and the test sees that positions are kept.
    log("X_GetTranscodeSetting", a, b, c, d, e);
    fill(a, "mode");
    fill(e, "other");
    return result();
  };
  t.X_SetUserSetting = [](void*, const char* s) {
    log("X_SetUserSetting", s);
    return result();
  };
  t.X_FormatDrive = [](void*) {
    log("X_FormatDrive");
    return result();
  };
  t.X_ResetAll = [](void*, const char* s) {
    log("X_ResetAll", s);
    return result();
  };
  t.X_SetTunerSetting = [](void*, const char* a, const char* p) {
    log("X_SetTunerSetting", a, p);
    return result();
  };
  t.X_Test = [](void*, const char* s, char* out) {
    log("X_Test", s);
    std::memset(out, 'r', 128);  // a full field still goes out terminated
    return result();
  };
  t.X_GetOfdmTunerInfo = [](void*, char* a, char*, char*, char*, char* e) {
    // Only the first and fifth outputs are filled; the three between them keep the caller's
    // content.
    log("X_GetOfdmTunerInfo");
    fill(a, "o1");
    fill(e, "o5");
    return result();
  };
  t.X_SetTuning = [](void*, const char* w, const char* f) {
    log("X_SetTuning", w, f);
    return result();
  };
  t.X_SetLoggingLevel = [](void*, const char* l) {
    log("X_SetLoggingLevel", l);
    return result();
  };
  t.X_GetLoggingLevel = [](void*, char* out) {
    log("X_GetLoggingLevel");
    fill(out, "3");
    return result();
  };
  t.X_UpgradeDevice = [](void*, const char* s) {
    log("X_UpgradeDevice", s);
    // A result of 0 turns into a value with the top bit set, which a signed or narrowed result
    // field would distort. A nonzero result is passed through.
    return result() ? result() : 0x80000001u;
  };
  t.X_GetStateVersatile = [](void*, uint8_t* b, uint16_t* v1, uint16_t* v2, uint16_t* v3,
                             char* f1, char*, char*, char*, char* f5) {
    log("X_GetStateVersatile");
    *b = 5;
    *v1 = 7;
    *v2 = 8;
    *v3 = 9;
    fill(f1, "s1");
    fill(f5, "s5");
    return result();
  };
  t.X_GetSystemTime = [](void*, char* out) {
    log("X_GetSystemTime");
    // A constant instead of the clock, so the reply can be compared exactly.
    fill(out, "2026-01-02T03:04:05");
    return result();
  };
  t.X_SetStreamingChannel = [](void*, const char* a, const char* b, const char* c,
                               const char* d) {
    log("X_SetStreamingChannel", a, b, c, d);
    return result();
  };
  t.X_GetSimpleVersion = [](void*, char* out) {
    log("X_GetSimpleVersion");
    fill(out, "1.0");
    return result();
  };
  t.X_GetUDN = [](void*, char* out) {
    log("X_GetUDN");
    fill(out, "uuid:x");
    return result();
  };
  t.X_GetDataDirPath = [](void*, char* out) {
    log("X_GetDataDirPath");
    fill(out, "/data");
    return result();
  };
  t.X_SetRecordingParameter = [](void*, uint8_t b) {
    log("X_SetRecordingParameter", b);
    return result();
  };
  t.X_GetRecordingParameter = [](void*, uint8_t* b) {
    log("X_GetRecordingParameter", *b);
    *b = 1;
    return result();
  };
  return t;
}

// ---- type 5 ----
struct Iter {
  const std::vector<conn_fakes::Item>* list;
};
// Views the raw bytes of a test item as the adaptor's record without copying. The pointer aims
// into the fake's own storage, so it holds only while that item is neither moved nor removed.
const X_ScheduledRecordingItem* as_item(const conn_fakes::Item& i) {
  return reinterpret_cast<const X_ScheduledRecordingItem*>(i.data());
}
// Iterators are indexes into the list, offset by one so that none is null.
const X_ScheduledRecordingBrowserInterface kBrowser = {
    [](const X_ScheduledRecordingItem** item) {
      log("AcquireOtrInfo");
      *item = as_item(fake().otr);
      return result();
    },
    []() { log("ReleaseOtrInfo"); },
    []() {
      // With two items the walk visits 1 and 2 and stops at end 3, reading list[it - 1] at each
      // stop. An empty list has begin and end both at 1, so nothing is read.
      log("List_Acquire");
      return result();
    },
    []() { log("List_Release"); },
    []() { return reinterpret_cast<void*>(1); },
    []() { return reinterpret_cast<void*>(fake().list.size() + 1); },
    [](void* it) { return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(it) + 1); },
    [](void* it) { return as_item(fake().list[reinterpret_cast<uintptr_t>(it) - 1]); },
    []() {
      // Iterators of this list have the same values as those of the other one. Only the table
      // entry they are passed to decides which list is read, so the two sets of entries must not
      // be mixed.
      log("ErrList_Acquire");
      return result();
    },
    []() { log("ErrList_Release"); },
    []() { return reinterpret_cast<void*>(1); },
    []() { return reinterpret_cast<void*>(fake().err_list.size() + 1); },
    [](void* it) { return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(it) + 1); },
    [](void* it) { return as_item(fake().err_list[reinterpret_cast<uintptr_t>(it) - 1]); },
};

// Entries are matched by position, so their order must follow the struct. The nullptr fills a slot
// that has no fake and keeps GetRecordState in its place.
const X_ScheduledRecordingAdaptorTable kSchedule = {
    [](uint32_t* id) {
      log("GetStateUpdateID", *id);
      *id = 42;
      return result();
    },
    [](const X_ScheduledRecordingBrowserInterface** b) {
      log("GetBrowser");
      *b = &kBrowser;
      // Succeeds whatever fake().result says, so a chosen failure shows up later, in the browser's
      // acquire calls.
      return 0u;
    },
    [](void* request, uint32_t* id) {
      auto* r = static_cast<uint8_t*>(request);
      // Samples the first byte and the one at offset 487, so the request must be at least 488
      // bytes long.
      log("CreateRecordSchedule", r[0], r[487]);
      // Changes the request in place after logging it, so a test can see whether the modified
      // request is what goes back.
      r[0] = 0xAB;
      *id = 9;
      return result();
    },
    [](uint32_t id) {
      log("DeleteRecordSchedule", id);
      return result();
    },
    nullptr,
    [](uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d) {
      log("GetRecordState", *a, *b, *c, *d);
      *a = 1;
      *b = 2;
      *c = 3;
      *d = 4;
      return result();
    },
};

// ---- type 7 ----
ContentDirectoryServiceInformationAdaptorInterface cds_interface() {
  ContentDirectoryServiceInformationAdaptorInterface t{};
  t.GetVideoBroadcastProperty = [](void*, const char* t1, uint16_t a, uint16_t b, uint8_t c,
                                   bool d, std::vector<VideoBroadcastProperty>* out,
                                   const char* t2, uint16_t e, PlayingBroadcastStateInfo* s) {
    log("GetVideoBroadcastProperty", t1, a, b, c, d, t2, e, s->bytes[0]);
    // Two equal records make the reply carry a list with more than one element, which checks that
    // the second starts where the first ends.
    out->push_back(conn_fakes::sample_broadcast());
    out->push_back(conn_fakes::sample_broadcast());
    return result();
  };
  t.GetVideoItemProperty = [](void*, const char* t1, uint16_t a, uint16_t b,
                              std::vector<VideoItemProperty>* out, const char* t2, uint16_t c) {
    log("GetVideoItemProperty", t1, a, b, t2, c);
    out->push_back(conn_fakes::sample_item());
    return result();
  };
  t.GetProgressInfoProperty = [](void*, std::vector<ProgressInfoProperty>* out) {
    log("GetProgressInfoProperty");
    ProgressInfoProperty p{};
    p.bytes[15] = 0x5A;
    out->push_back(p);
    return result();
  };
  t.GetEmmMailProperty = [](void*, std::vector<EmmMailProperty>* out) {
    log("GetEmmMailProperty");
    EmmMailProperty m;
    m.f1 = 1;
    m.f2 = "mail";
    out->push_back(m);
    return result();
  };
  t.GetReceiverMessageProperty = [](void*, std::vector<ReceiverMessageProperty>* out) {
    log("GetReceiverMessageProperty");
    // Covers the empty list: a count of zero together with the usual result code.
    out->clear();
    return result();
  };
  t.GetAutomessageProperty = [](void*, AutoMessageProperty* out) {
    log("GetAutomessageProperty");
    out->f1 = "auto";
    out->f5 = 5;
    return result();
  };
  t.GetTunerInfoProperty = [](void*, TunerInfoProperty* out) {
    log("GetTunerInfoProperty");
    *out = conn_fakes::sample_tuner_info();
    return result();
  };
  t.GetLowLayerServiceInfoProperty = [](void*, LowLayerServiceInfoProperty* out) {
    log("GetLowLayerServiceInfoProperty");
    *out = {{1, 2, 3, 4}};
    return result();
  };
  t.GetNetworkInfoProperty = [](void*, std::vector<NetworkInfoProperty>* out) {
    log("GetNetworkInfoProperty");
    // One default-built entry with a single field set, so the remaining fields go out with their
    // defaults.
    out->resize(1);
    out->front().f12 = 0x0C;
    return result();
  };
  t.GetTunerStateProperty = [](void*, TunerStateProperty* out) {
    log("GetTunerStateProperty");
    out->f1 = "st";
    out->f2 = {1, 2};
    return result();
  };
  t.GetRecErrorListProperty = [](void*, uint32_t v, RecErrorListProperty* out) {
    log("GetRecErrorListProperty", v);
    out->f1 = "err";
    // Echoes the argument, tying the reply to the value that was sent in the request.
    out->f2 = v;
    return result();
  };
  t.Initialize = [](void*) {
    log("Initialize");
    return result();
  };
  t.SetNotifyContainerUpdateMethod = [](void*, ContainerUpdateMethod m) {
    // The callback is kept for the test to fire later, possibly from another thread, hence the
    // lock. A new registration replaces the old one, and this call is not logged.
    std::lock_guard<std::mutex> g(fake().lock);
    fake().container_update = m;
    return 0u;
  };
  t.SetItemValue = [](void*, uint32_t a, uint32_t b) {
    log("SetItemValue", a, b);
    return result();
  };
  t.NotifyTunerState = [](void*, uint32_t a, uint32_t b) {
    log("NotifyTunerState", a, b);
    return result();
  };
  t.UpdateObjectVideoItem = [](void*, uint32_t mask, const VideoItemProperty& p) {
    const VideoItemUpdate& u = p.update;
    // The mask is logged as received and not applied: the listed fields are recorded whichever
    // bits are set.
    log("UpdateObjectVideoItem", mask, p.object_id, u.b1, u.t2, u.w3, u.w4, u.t5, u.t6);
    return result();
  };
  t.UpdateObjectTunerInfo = [](void*, uint32_t mask, const TunerInfoProperty& p) {
    // Sampling elements 0 and 23 shows whether the array kept its alignment from one end to the
    // other.
    log("UpdateObjectTunerInfo", mask, p.update[0], p.update[23]);
    return result();
  };
  t.UpdateObjectEmmMail = [](void*, uint32_t mask, const EmmMailProperty& p) {
    log("UpdateObjectEmmMail", mask, p.f1, p.f5);
    return result();
  };
  t.UpdateObjectReceiverMessage = [](void*, uint32_t mask, const ReceiverMessageProperty& p) {
    log("UpdateObjectReceiverMessage", mask, p.f1, p.f5);
    return result();
  };
  t.DestroyObjectVideoItem = [](void*, uint32_t id) {
    log("DestroyObjectVideoItem", id);
    return result();
  };
  t.GetProtocolInfoStringList = [](void*, std::string* out, const char* s, uint16_t v) {
    // This method returns nothing, so fake().result has no influence on it.
    log("GetProtocolInfoStringList", s, v);
    *out = "http-get:*:video/mpeg:*";
  };
  // The return type has to be spelled out: deduced from nullptr it would be nullptr_t, and the
  // lambda would not convert to the table's function pointer.
  t.GetOutsideHomeDeliveryIPAddress = [](void*) -> const char* {
    log("GetOutsideHomeDeliveryIPAddress");
    return nullptr;
  };
  t.GetTitleInfoByUid = [](void*, uint32_t uid, uint8_t* b1, uint8_t* b2, uint32_t* w1,
                           uint32_t* w2) {
    log("GetTitleInfoByUid", uid);
    *b1 = 1;
    *b2 = 2;
    *w1 = 3;
    *w2 = 4;
    return result();
  };
  t.ParentalControlMethod = [](void*) {
    log("ParentalControlMethod");
    // Fixed, so it is recognisable whatever fake().result holds.
    return 2u;
  };
  t.GetSpecifiedVideoBroadcastProperty = [](void*, const char* t1, uint16_t a, uint16_t b,
                                            uint8_t c, uint16_t d, bool e,
                                            VideoBroadcastProperty* out, const char* t2,
                                            uint16_t f) {
    log("GetSpecifiedVideoBroadcastProperty", t1, a, b, c, d, e, t2, f);
    *out = conn_fakes::sample_broadcast();
    return result();
  };
  t.GetSpecifiedVideoItemProperty = [](void*, const char* t1, uint16_t a, uint16_t b, uint32_t c,
                                       VideoItemProperty* out, const char* t2, uint16_t d) {
    log("GetSpecifiedVideoItemProperty", t1, a, b, c, t2, d);
    *out = conn_fakes::sample_item();
    return result();
  };
  t.GetPlayingBroadcastStateInfo = [](void*, PlayingBroadcastStateInfo* out) {
    log("GetPlayingBroadcastStateInfo");
    // Stores its own index in each of the 20 bytes, so a shifted or truncated copy is easy to
    // spot.
    for (int i = 0; i < 20; ++i) out->bytes[i] = static_cast<uint8_t>(i);
    return result();
  };
  return t;
}

// ---- type 9: "size:N" names a file of N bytes, "valid.epg" is valid ----
struct VirtualFile {
  // Read keeps pos at or below size, so size - pos cannot wrap around.
  size_t size, pos;
};

}  // namespace

extern "C" {

// C linkage makes the plain name the link symbol, so these definitions must keep the names the
// proxy refers to. The returned table is static and stays owned here.
const SystemManagerAdaptorInterface* SystemManagerAdaptor_GetInterface(void) {
  return &kSystemManager;
}
const LogSenderAdaptorInterface* LogSenderAdaptor_GetInterface(void) { return &kLogSender; }
const RecoderAdaptorInterface* RecoderAdaptor_GetInterface(void) { return &kRecoder; }

// Fills the caller's struct by value. The copied pointers stay valid because the lambdas capture
// nothing and behave as plain functions.
uint32_t X_BriscaControlAdaptor_Initialize(X_BriscaControlAdaptorTable* table) {
  *table = brisca_table();
  return 0;
}

uint32_t X_ScheduledRecordingAdaptor_Initialize(X_ScheduledRecordingAdaptorTable* table,
                                                X_ScheduledRecordingEventCallback event,
                                                X_ScheduledRecordingEventCallback) {
  *table = kSchedule;
  // Only the first of the two callbacks is kept, under the lock because a test may read it from
  // another thread. The second is accepted and ignored.
  std::lock_guard<std::mutex> g(fake().lock);
  fake().event_callback = event;
  return 0;
}

uint32_t VirtualDirectoryAdaptor_Initialize(VirtualDirectoryAdaptorTable* table) {
  table->IsValid = [](const char* name) { return std::strcmp(name, "valid.epg") == 0 ? 1 : 0; };
  // The explicit void* is needed because the two returns have different types. The handle belongs
  // to the caller until Close.
  table->Open = [](const char* name) -> void* {
    if (std::strncmp(name, "size:", 5) != 0) return nullptr;
    // The text after the prefix must start with a number, since std::stoul throws when it finds no
    // digits. "size:300" gives a 300-byte file positioned at 0, and "size:0" an empty one.
    return new VirtualFile{std::stoul(name + 5), 0};
  };
  table->Read = [](void* h, void* buffer, uint32_t size) {
    auto* f = static_cast<VirtualFile*>(h);
    // Clamps to what is left. A 300-byte file read in blocks of 256 gives 256, then 44, then 0,
    // which marks the end.
    size_t n = std::min<size_t>(size, f->size - f->pos);
    // Byte values are the low 8 bits of the file offset: offset 255 holds 255 and offset 256 holds
    // 0 again. Content can thus be checked across block borders, provided pos advances only after
    // this loop.
    for (size_t i = 0; i < n; ++i) static_cast<uint8_t*>(buffer)[i] = static_cast<uint8_t>(f->pos + i);
    f->pos += n;
    std::lock_guard<std::mutex> g(fake().lock);
    // Zero-length reads count too, so a reader that continues until it gets 0 needs three calls
    // for the 300-byte example.
    fake().virtual_reads++;
    return static_cast<uint32_t>(n);
  };
  // Frees what Open allocated, so a handle is closed once and not used afterwards.
  table->Close = [](void* h) { delete static_cast<VirtualFile*>(h); };
  return 0;
}

const ContentDirectoryServiceInformationAdaptorInterface*
ContentDirectoryServiceInformationAdaptor_GetInterface(void) {
  // Built once, on the first call, and static because the caller gets a pointer rather than a
  // copy.
  static const ContentDirectoryServiceInformationAdaptorInterface t = cds_interface();
  return &t;
}

}  // extern "C"
