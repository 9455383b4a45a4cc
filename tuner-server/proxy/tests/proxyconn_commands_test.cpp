// Every command of every media-server connection type, through the test client against the
// fake adaptors: the result word, the adaptor call it made (or none) and the reply bytes.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/framing/proxy_link.h"
#include "tuner-server/proxy/cds_records.h"
#include "tuner-server/proxy/conn_records.h"
#include "tuner-server/proxy/tests/proxyconn_test_util.h"

using namespace TunerIFProxy;
using Build = std::function<void(dms::Request&)>;

namespace {

// Besides refusals, some adaptor calls of the content directory answer with this same word and
// still fill the reply, so the rows also compare the calls made and the reply bytes.
constexpr uint32_t kFail = 0xFFFFFFFFu;

// One row of a command table. A row with an empty calls list and the result kFail states that the
// request was turned down before any adaptor was reached.
struct Case {
  const char* name;
  uint32_t command;
  // Fills the request payload; an empty function leaves the payload empty.
  Build request;
  uint32_t result;
  std::vector<std::string> calls;  // the adaptor calls made, in order
  Build reply;                      // the expected reply bytes
};

// Stands for an empty payload, both as a request and as an expected reply.
void none(dms::Request&) {}

// Expected replies are written with the same builder type as requests, so a row can describe
// either side with words, texts and raw bytes. A builder that is not set yields no bytes.
std::vector<uint8_t> bytes_of(const Build& b) {
  dms::Request r;
  if (b) b(r);
  return r.ds.Bytes();
}

// A fixed-width field: the text followed by zeros up to n bytes. The text must not be longer than
// n, since the copy goes by the length of s; a text of exactly n bytes leaves no terminating zero.
std::string text_field(const char* s, size_t n) {
  std::string f(n, '\0');
  std::memcpy(f.data(), s, std::strlen(s));
  return f;
}

class Commands : public ProxyConnections {
 protected:
  // All rows of a table share one connection, so a refused row must leave the link usable for the
  // next one. SCOPED_TRACE puts the row's name into each failure message, as the checks themselves
  // are the same for all rows.
  void run(uint32_t type, const std::vector<Case>& cases) {
    dms::Connection& c = conn(type);
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      dms::Request req;
      if (k.request) k.request(req);
      DataSerializer reply;
      // Throws away whatever was recorded before this row, so that the list taken after the call
      // holds this command's calls alone.
      conn_fakes::take_calls();
      EXPECT_EQ(c.Call(k.command, req, reply), k.result);
      EXPECT_EQ(conn_fakes::take_calls(), k.calls);
      // The reply is compared for failing rows too: a refused request must not leave half a reply
      // behind.
      EXPECT_EQ(reply.Bytes(), bytes_of(k.reply));
    }
  }
};

// Requests with one word too few, six instead of seven or one instead of two, must never reach the
// adaptor. For the live query the adaptor's answer 1 is the result word itself and the reply stays
// empty, while the share name fills a fixed field of 256 bytes.
TEST_F(Commands, SystemManager) {
  run(TUNER_IF_PROXY_TYPE_SYSTEM_MANAGER,
      {
          {"start", kSmStartDtvPlay, [](auto& r) { r.words({1, 2, 3, 4, 5, 6, 7}); }, 0,
           {"StartDtvPlayWithSelectChannel(1,2,3,4,5,6,7)"}, none},
          {"start short", kSmStartDtvPlay, [](auto& r) { r.words({1, 2, 3, 4, 5, 6}); }, kFail,
           {}, none},
          {"stop", kSmStopDtvPlay, none, 0, {"StopDtvPlay()"}, none},
          {"lock", kSmLockThumbnail, none, 0, {"LockThumbnail()"}, none},
          {"unlock", kSmUnlockThumbnail, none, 0, {"UnlockThumbnail()"}, none},
          {"live", kSmIsLiveAvailable, [](auto& r) { r.words({8, 9}); }, 1,
           {"IsLiveAvailable(8,9)"}, none},
          {"live short", kSmIsLiveAvailable, [](auto& r) { r.words({8}); }, kFail, {}, none},
          {"share name", kSmGetShareName, none, 0, {"GetShareName(4096)"},
           [](auto& r) { r.bytes(text_field("share", 256).data(), 256); }},
          {"ping", kPingCommand, none, kFail, {}, none},
          {"unknown", 6, none, kFail, {}, none},
      });
}

// Of 300 characters the field keeps 255, and the last of its 256 bytes stays zero, so a reader
// always finds the end of the text.
TEST_F(Commands, ShareNameIsCutTo255Characters) {
  conn_fakes::fake().share_name = std::string(300, 'n');
  DataSerializer reply;
  ASSERT_EQ(conn(TUNER_IF_PROXY_TYPE_SYSTEM_MANAGER).Call(kSmGetShareName, reply), 0u);
  std::vector<uint8_t> want(255, 'n');
  want.push_back(0);
  EXPECT_EQ(reply.Bytes(), want);
}

// The syslog request carries seven words and then two texts. The texts take the places of words 4
// and 6, which are dropped: 1 to 7 with "one" and "two" becomes (1,2,3,one,5,two,7). A second text
// without its terminating zero is refused. The seek flag is answered in the result word, with no
// reply bytes.
TEST_F(Commands, LogSender) {
  run(TUNER_IF_PROXY_TYPE_LOG_SENDER,
      {
          {"syslog", kLsSendSyslogEvent,
           [](auto& r) { r.words({1, 2, 3, 4, 5, 6, 7}).text("one").text("two"); }, 0,
           {"SendSyslogEvent(1,2,3,one,5,two,7)"}, none},
          {"syslog text 2 unterminated", kLsSendSyslogEvent,
           [](auto& r) { r.words({1, 2, 3, 4, 5, 6, 7}).text("one").bytes("tw", 2); }, kFail, {},
           none},
          {"live flag", kLsSetLiveStartStateFlag, [](auto& r) { r.words({1}); }, 0,
           {"SetLiveStartStateFlag(1)"}, none},
          {"live flag missing", kLsSetLiveStartStateFlag, none, kFail, {}, none},
          {"timer", kLsSetTimer, none, 0, {"SetTimer()"}, none},
          {"cancel timer", kLsCanselTimer, none, 0, {"CanselTimer()"}, none},
          {"seek flag", kLsSetSeekFlag, [](auto& r) { r.words({3}); }, 0, {"SetSeekFlag(3)"},
           none},
          {"seek flag missing", kLsSetSeekFlag, none, kFail, {}, none},
          {"get seek flag", kLsGetSeekFlag, none, 7, {"GetSeekFlag()"}, none},
      });
}

// The fifth word of a title request is narrowed to a byte, so 0x104 arrives as 4. Seek differs
// from the other short requests: a missing second word counts as 0 and the call is still made, so
// 10 alone becomes (10,0) and the fake answers 11 and 1. An unknown title does reach the adaptor,
// whose result 1 comes back without a record.
TEST_F(Commands, Recoder) {
  run(TUNER_IF_PROXY_TYPE_RECODER,
      {
          {"title", kRecGetTitleInfo, [](auto& r) { r.words({5, 1, 2, 3, 0x104, 5, 12}); }, 0,
           {"GetTitleInfo(5,1,2,3,4,5,12,1)"},
           [](auto& r) { r.words({5, 11, 22, 33, 0x12C, 55, 12}); }},
          {"no such title", kRecGetTitleInfo, [](auto& r) { r.words({99, 0, 0, 0, 0, 0, 0}); }, 1,
           {"GetTitleInfo(99,0,0,0,0,0,0,1)"}, none},
          {"title short", kRecGetTitleInfo, [](auto& r) { r.words({5, 1, 2, 3, 4, 5}); }, kFail,
           {}, none},
          {"open", kRecOpenPlayTsOut, [](auto& r) { r.words({1, 2}); }, 0, {"OpenPlayTsOut(1,2)"},
           none},
          {"open short", kRecOpenPlayTsOut, [](auto& r) { r.words({1}); }, kFail, {}, none},
          {"close", kRecClosePlayTsOut, none, 0, {"ClosePlayTsOut()"}, none},
          {"status", kRecGetStatusPlayTsOut, none, 0, {"GetStatusPlayTsOut()"},
           [](auto& r) { r.bytes("\1\2\3\4\5\6\7\10", 8); }},
          {"play time", kRecGetPlaytimePlayTsOut, none, 0, {"GetPlaytimePlayTsOut()"},
           [](auto& r) { r.words({1234}); }},
          {"seek", kRecSeekPlayTsOut, [](auto& r) { r.words({10, 20}); }, 0,
           {"SeekPlayTsOut(10,20)"}, [](auto& r) { r.words({11, 21}); }},
          {"seek short fills zeros", kRecSeekPlayTsOut, [](auto& r) { r.words({10}); }, 0,
           {"SeekPlayTsOut(10,0)"}, [](auto& r) { r.words({11, 1}); }},
          {"start", kRecStartPlayTsOut, none, 0, {"StartPlayTsOut()"}, none},
          {"stop", kRecStopPlayTsOut, none, 0, {"StopPlayTsOut()"}, none},
          {"unknown", 8, none, kFail, {}, none},
      });
}

TEST_F(Commands, AdaptorFailureIsPassedBackWithEmptyReply) {
  // The fake is shared by the connection types, so this one setting makes the calls on all three
  // connections below fail. Each must hand back exactly this code, with no reply bytes, after
  // making its adaptor call.
  conn_fakes::fake().result = 0x80000002u;
  run(TUNER_IF_PROXY_TYPE_RECODER,
      {{"play time", kRecGetPlaytimePlayTsOut, none, 0x80000002u, {"GetPlaytimePlayTsOut()"},
        none}});
  run(TUNER_IF_PROXY_TYPE_X_BRISCA_CONTROL,
      {{"udn", kBcGetUDN, none, 0x80000002u, {"X_GetUDN()"}, none}});
  run(TUNER_IF_PROXY_TYPE_CONTENT_DIRECTORY_INFORMATION,
      {{"playing state", kCdsGetPlayingBroadcastStateInfo, none, 0x80000002u,
        {"GetPlayingBroadcastStateInfo()"}, none}});
}

// The strings are copied into the returned function because the array behind an initializer_list
// is gone by the time the row runs. Each text is written in the order given.
Build texts(std::initializer_list<const char*> ts) {
  std::vector<std::string> v(ts.begin(), ts.end());
  return [v](dms::Request& r) {
    for (const auto& t : v) r.text(t);
  };
}

// Text arguments are read in order and one that is missing refuses the request, as the channel
// scan with five texts instead of six shows. Replies come in two shapes: texts that end with a
// zero and fields of fixed width. A failing adaptor, as in the upgrade row, passes its code back
// with an empty reply.
TEST_F(Commands, BriscaControl) {
  // Five fields of 128 bytes make 640. The row that sends 639 of them is one byte short and is
  // refused as a whole.
  std::string five = text_field("m", 128) + text_field("r", 128) + text_field("b", 128) +
                     text_field("d", 128) + text_field("o", 128);
  // Captures a copy of the block, so the same bytes serve both the set and the get request.
  auto settings = [five](dms::Request& r) { r.bytes(five.data(), five.size()); };
  run(TUNER_IF_PROXY_TYPE_X_BRISCA_CONTROL,
      {
          {"firmware", kBcUpdateFirmware, texts({"now", "http://h/fw"}), 0,
           {"X_UpdateFirmware(now,http://h/fw)"}, none},
          {"firmware remote", kBcUpdateFirmwareRemote, texts({"now", "u"}), 0,
           {"X_UpdateFirmwareRemote(now,u)"}, texts({"remote"})},
          {"trigger", kBcTriggerUpdate, texts({"id"}), 0, {"X_TriggerUpdate(id)"}, none},
          {"channel scan", kBcStartChannelScan, texts({"w", "r", "f", "t", "s", "a"}), 0,
           {"X_StartChannelScan(w,r,f,t,s,a)"}, texts({"rc", "scan"})},
          {"channel scan five texts", kBcStartChannelScan, texts({"w", "r", "f", "t", "s"}),
           kFail, {}, none},
          {"cancel scan", kBcCancelChannelScan, texts({"s1"}), 0, {"X_CancelChannelScan(s1)"},
           none},
          {"stop scan", kBcStopChannelScan, texts({"s1"}), 0, {"X_StopChannelScan(s1)"}, none},
          {"epg scan", kBcStartEpgScan, texts({"w", "r", "t"}), 0, {"X_StartEpgScan(w,r,t)"},
           texts({"erc", "escan"})},
          {"stop epg", kBcStopEpgScan, texts({"e"}), 0, {"X_StopEpgScan(e)"}, none},
          {"board scan", kBcStartBoardScan, none, 0, {"X_StartBoardScan()"},
           texts({"brc", "bscan"})},
          {"stop board", kBcStopBoardScan, texts({"b"}), 0, {"X_StopBoardScan(b)"},
           texts({"ok", "12"})},
          {"stop board, the longest board text", kBcStopBoardScan, texts({"long"}), 0,
           {"X_StopBoardScan(long)"},
           [](dms::Request& r) { r.text(std::string(kBriscaBoardTextBytes, 'x')).text("12"); }},
          {"last channel", kBcGetLastChannel, texts({"x"}), 0, {"X_GetLastChannel(x)"},
           [](auto& r) {
             // Twelve bytes in all: four zeros, one byte 11, one byte of padding that puts the
             // following 16-bit values on an even offset, then 1, 2 and 0xFFFF. The word template
             // is needed because r has a deduced type inside a generic lambda.
             r.zeros(4).template put<uint8_t>(11).zeros(1).template put<uint16_t>(1);
             r.template put<uint16_t>(2).template put<uint16_t>(0xFFFF);
           }},
          {"last content", kBcGetLastContent, none, 0, {"X_GetLastContent(0)"},
           [](auto& r) { r.words({77}); }},
          {"device info", kBcGetDeviceInfo, none, 0, {"GetDeviceInfo()"},
           [](auto& r) {
             r.bytes(text_field("prod", 16).data(), 16).bytes(text_field("1.2.3", 16).data(), 16);
             // The third field is filled to its last byte with no terminating zero, so the reply
             // of 48 bytes must be read by field width and not by searching for an end.
             r.bytes(std::string(16, 'u').data(), 16);
           }},
          {"network", kBcSetNetworkSetting,
           [](auto& r) {
             // Four texts, four words and four more texts, in exactly this order. The short row
             // below sends just the first four texts and is refused at the missing words.
             r.text("a").text("b").text("c").text("d").words({1, 2, 3, 4});
             r.text("e").text("f").text("g").text("h");
           },
           0, {"X_SetNetworkSetting(a,b,c,d,1,2,3,4,e,f,g,h)"}, none},
          {"network short", kBcSetNetworkSetting, texts({"a", "b", "c", "d"}), kFail, {}, none},
          {"set transcode", kBcSetTranscodeSetting, settings, 0,
           {"X_SetTranscodeSetting(m,r,b,d,o)"}, none},
          {"get transcode", kBcGetTranscodeSetting, settings, 0,
           {"X_GetTranscodeSetting(m,r,b,d,o)"},
           [](auto& r) {
             // The request's settings go to the adaptor, and the answer holds all five again: the
             // fake changes the first and the last, while r, b and d come back as they were sent.
             std::string f = text_field("mode", 128) + text_field("r", 128) +
                             text_field("b", 128) + text_field("d", 128) +
                             text_field("other", 128);
             r.bytes(f.data(), f.size());
           }},
          {"get transcode 639", kBcGetTranscodeSetting,
           [five](auto& r) { r.bytes(five.data(), 639); }, kFail, {}, none},
          {"user setting", kBcSetUserSetting, texts({"u"}), 0, {"X_SetUserSetting(u)"}, none},
          {"format", kBcFormatDrive, none, 0, {"X_FormatDrive()"}, none},
          {"reset", kBcResetAll, texts({"all"}), 0, {"X_ResetAll(all)"}, none},
          {"tuner setting", kBcSetTunerSetting, texts({"on", "off"}), 0,
           {"X_SetTunerSetting(on,off)"}, none},
          {"test full field", kBcTest, texts({"t"}), 0, {"X_Test(t)"},
           [](auto& r) { r.text(std::string(127, 'r')); }},
          {"ofdm", kBcGetOfdmTunerInfo, none, 0, {"X_GetOfdmTunerInfo()"},
           [](auto& r) {
             // The 384 zero bytes are the three middle fields of 128 bytes, left empty. Fields 1
             // and 5 keep their places, so a reply that skipped empty fields would fail.
             std::string f = text_field("o1", 128) + std::string(384, '\0') +
                             text_field("o5", 128);
             r.bytes(f.data(), f.size());
           }},
          {"tuning", kBcSetTuning, texts({"bs", "11"}), 0, {"X_SetTuning(bs,11)"}, none},
          {"set level", kBcSetLoggingLevel, texts({"2"}), 0, {"X_SetLoggingLevel(2)"}, none},
          {"get level", kBcGetLoggingLevel, none, 0, {"X_GetLoggingLevel()"}, texts({"3"})},
          {"upgrade fails", kBcUpgradeDevice, texts({"x"}), 0x80000001u, {"X_UpgradeDevice(x)"},
           none},
          {"versatile", kBcGetStateVersatile, none, 0, {"X_GetStateVersatile()"},
           [](auto& r) {
             // Eight bytes come before the five text fields: the byte 5, one byte of padding and
             // the 16-bit values 7, 8 and 9. With 640 bytes of text the reply is 648 bytes long.
             r.template put<uint8_t>(5).zeros(1).template put<uint16_t>(7);
             r.template put<uint16_t>(8).template put<uint16_t>(9);
             std::string f = text_field("s1", 128) + std::string(384, '\0') +
                             text_field("s5", 128);
             r.bytes(f.data(), f.size());
           }},
          {"time", kBcGetSystemTime, none, 0, {"X_GetSystemTime()"},
           texts({"2026-01-02T03:04:05"})},
          {"streaming channel", kBcSetStreamingChannel, texts({"w", "f", "t", "s"}), 0,
           {"X_SetStreamingChannel(w,f,t,s)"}, none},
          {"version", kBcGetSimpleVersion, none, 0, {"X_GetSimpleVersion()"}, texts({"1.0"})},
          {"udn", kBcGetUDN, none, 0, {"X_GetUDN()"}, texts({"uuid:x"})},
          {"data dir", kBcGetDataDirPath, none, 0, {"X_GetDataDirPath()"}, texts({"/data"})},
          {"set rec param", kBcSetRecordingParameter, [](auto& r) { r.template put<uint8_t>(1); },
           0, {"X_SetRecordingParameter(1)"}, none},
          {"set rec param empty", kBcSetRecordingParameter, none, kFail, {}, none},
          {"get rec param", kBcGetRecordingParameter, none, 0, {"X_GetRecordingParameter(0)"},
           [](auto& r) { r.template put<uint8_t>(1); }},
          {"unknown 27", 27, none, kFail, {}, none},
      });
}

// The list commands fetch the browser, acquire the list, write the items and release it. The calls
// are compared in order, so a release that is missing or comes too early fails the row.
TEST_F(Commands, ScheduledRecording) {
  conn_fakes::Item a{}, b{}, e{};
  a[0] = 1;
  b[0] = 2;
  // The mark sits far back in the item, at index 479, so a copy that stops earlier differs from
  // what is expected.
  e[479] = 3;
  conn_fakes::fake().list = {a, b};
  conn_fakes::fake().err_list = {e};
  // Has to be set before the table is built, because the one-touch row takes its copy of this item
  // at that moment.
  conn_fakes::fake().otr[1] = 9;
  // Items follow one another with no count in front, so a reader gets their number from the
  // reply's length and an empty list is an empty reply. The items are captured by value, as the
  // row runs later.
  auto items = [](std::vector<conn_fakes::Item> v) {
    return [v](dms::Request& r) {
      for (const auto& i : v) r.bytes(i.data(), i.size());
    };
  };
  std::vector<uint8_t> create(kCreateRecordScheduleSize, 0);
  // The 7 is the byte that the short request of 487 bytes leaves out. The adaptor call shows it as
  // its second argument, which proves that the record arrived up to index 487.
  create[487] = 7;
  run(TUNER_IF_PROXY_TYPE_X_SCHEDULED_RECORDING,
      {
          {"state update id", kSrGetStateUpdateID, none, 0, {"GetStateUpdateID(0)"},
           [](auto& r) { r.words({42}); }},
          {"one-touch", kSrGetOtrInfo, none, 0,
           {"GetBrowser()", "AcquireOtrInfo()", "ReleaseOtrInfo()"},
           items({conn_fakes::fake().otr})},
          {"list", kSrGetList, none, 0, {"GetBrowser()", "List_Acquire()", "List_Release()"},
           items({a, b})},
          {"error list", kSrGetErrList, none, 0,
           {"GetBrowser()", "ErrList_Acquire()", "ErrList_Release()"}, items({e})},
          {"create", kSrCreateRecordSchedule,
           [create](auto& r) { r.bytes(create.data(), create.size()); }, 0,
           {"CreateRecordSchedule(0,7)"},
           [create](auto& r) {
             // The reply is the whole record as the adaptor left it: the fake writes 0xAB into the
             // first byte, and the rest must equal the request.
             auto c = create;
             c[0] = 0xAB;
             r.bytes(c.data(), c.size());
           }},
          {"create short", kSrCreateRecordSchedule,
           [create](auto& r) { r.bytes(create.data(), 487); }, kFail, {}, none},
          {"delete", kSrDeleteRecordSchedule, [](auto& r) { r.words({5}); }, 0,
           {"DeleteRecordSchedule(5)"}, none},
          {"delete missing id", kSrDeleteRecordSchedule, none, kFail, {}, none},
          {"record state", kSrGetRecordState, none, 0, {"GetRecordState(0,0,0,0)"},
           [](auto& r) { r.words({1, 2, 3, 4}); }},
          {"register missing text", kSrRegisterCallback, none, kFail, {}, none},
          {"unregister", kSrUnregisterCallback, none, 0, {}, none},
          {"unknown", 9, none, kFail, {}, none},
      });
  // An empty list is a success with no bytes, and it is still acquired and released.
  conn_fakes::fake().list.clear();
  run(TUNER_IF_PROXY_TYPE_X_SCHEDULED_RECORDING,
      {{"empty list", kSrGetList, none, 0, {"GetBrowser()", "List_Acquire()", "List_Release()"},
        none}});
  // The error list still holds one item here, yet the failed acquire must answer with the code
  // alone. The release is made all the same.
  conn_fakes::fake().result = 0x80000002u;
  run(TUNER_IF_PROXY_TYPE_X_SCHEDULED_RECORDING,
      {{"failed acquire still releases", kSrGetErrList, none, 0x80000002u,
        {"GetBrowser()", "ErrList_Acquire()", "ErrList_Release()"}, none}});
}

// Captures the record by value, so a row may be built from a temporary. The expected bytes come
// from WriteRecord, so a row lists no bytes of its own.
template <typename T>
Build record(const T& r) {
  return [r](dms::Request& q) { WriteRecord(q.ds, r); };
}
// The same for a list of records. Unlike the schedule lists, an empty list is not an empty reply
// here: the row for receiver messages expects a single zero word.
template <typename T>
Build record_list(const std::vector<T>& v) {
  return [v](dms::Request& q) { WriteRecordList(q.ds, v); };
}

// A fixed block of n bytes with little-endian values at offsets.
Build block(size_t n, std::vector<std::pair<size_t, uint32_t>> values, size_t width = 2) {
  return [=](dms::Request& r) {
    // The bytes start as zeros, so the offsets that a row does not name are sent as 0. Nothing
    // checks an offset against n, so the caller must keep each value inside the block.
    std::vector<uint8_t> b(n);
    // Offsets 8 and 12 are written four bytes wide and the others with the given width: {4, 0x104}
    // puts 04 01 at offset 4. Copying the low bytes this way needs a little-endian host. Values
    // are written in list order and a later one wins where they overlap, so an entry for offset 10
    // must come after the one for offset 8, which covers 8 to 11.
    for (auto [off, v] : values) std::memcpy(&b[off], &v, off == 8 || off == 12 ? 4 : width);
    r.bytes(b.data(), b.size());
  };
}

// Most replies here are whole records or lists of them. Three rows expect kFail together with
// reply bytes: the protocol info, the outside address and the playing state. There the word is
// what the adaptor call answers and not a refusal, so the reply must be kept.
TEST_F(Commands, ContentDirectory) {
  Build broadcast_req = [](dms::Request& r) {
    // The values stand in the expected call in decimal: 0x104 is 260, 0x106 is 262 and 0x128 is
    // 296. All three are larger than a byte, so a field read too narrowly would show.
    block(kCdsBroadcastBlockSize, {{4, 0x104}, {6, 0x106}, {8, 8}, {12, 1}, {28, 0x128}})(r);
    // The 20 state bytes follow the two texts, and the first of them, 0x55, is the 85 at the end
    // of the expected call.
    uint8_t state[20] = {0x55};
    r.text("t1").text("t2").bytes(state, sizeof(state));
  };
  Build item_req = [](dms::Request& r) {
    block(kCdsItemBlockSize, {{4, 4}, {6, 6}, {20, 20}})(r);
    r.text("a").text("b");
  };
  NetworkInfoProperty net;
  // The records from here on repeat what the fake adaptor answers, mostly by one or two marked
  // fields. Whoever changes a value in the fake must change it here too.
  net.f12 = 0x0C;
  ProgressInfoProperty progress{};
  progress.bytes[15] = 0x5A;
  EmmMailProperty mail;
  mail.f1 = 1;
  mail.f2 = "mail";
  AutoMessageProperty automsg;
  automsg.f1 = "auto";
  automsg.f5 = 5;
  TunerStateProperty state;
  state.f1 = "st";
  state.f2 = {1, 2};
  RecErrorListProperty err;
  err.f1 = "err";
  err.f2 = 6;
  PlayingBroadcastStateInfo playing;
  // Twenty different bytes, 0 to 19, so that a shifted or shortened copy cannot match.
  for (int i = 0; i < 20; ++i) playing.bytes[i] = static_cast<uint8_t>(i);
  run(TUNER_IF_PROXY_TYPE_CONTENT_DIRECTORY_INFORMATION,
      {
          {"broadcast", kCdsGetVideoBroadcastProperty, broadcast_req, 0,
           {"GetVideoBroadcastProperty(t1,260,262,8,1,t2,296,85)"},
           record_list(std::vector{conn_fakes::sample_broadcast(),
                                   conn_fakes::sample_broadcast()})},
          {"broadcast 35-byte block", kCdsGetVideoBroadcastProperty,
           [](auto& r) { r.zeros(35); }, kFail, {}, none},
          {"item", kCdsGetVideoItemProperty, item_req, 0, {"GetVideoItemProperty(a,4,6,b,20)"},
           record_list(std::vector{conn_fakes::sample_item()})},
          {"progress", kCdsGetProgressInfoProperty, none, 0, {"GetProgressInfoProperty()"},
           record_list(std::vector{progress})},
          {"mail", kCdsGetEmmMailProperty, none, 0, {"GetEmmMailProperty()"},
           record_list(std::vector{mail})},
          {"messages", kCdsGetReceiverMessageProperty, none, 0, {"GetReceiverMessageProperty()"},
           [](auto& r) { r.words({0}); }},
          {"auto message", kCdsGetAutomessageProperty, none, 0, {"GetAutomessageProperty()"},
           record(automsg)},
          {"tuner info", kCdsGetTunerInfoProperty, none, 0, {"GetTunerInfoProperty()"},
           record(conn_fakes::sample_tuner_info())},
          {"low layer", kCdsGetLowLayerServiceInfoProperty, none, 0,
           {"GetLowLayerServiceInfoProperty()"}, [](auto& r) { r.bytes("\1\2\3\4", 4); }},
          {"unknown 8", 8, none, kFail, {}, none},
          {"network", kCdsGetNetworkInfoProperty, none, 0, {"GetNetworkInfoProperty()"},
           record_list(std::vector{net})},
          {"tuner state", kCdsGetTunerStateProperty, none, 0, {"GetTunerStateProperty()"},
           record(state)},
          {"rec errors", kCdsGetRecErrorListProperty, [](auto& r) { r.words({6}); }, 0,
           {"GetRecErrorListProperty(6)"}, record(err)},
          {"rec errors missing", kCdsGetRecErrorListProperty, none, kFail, {}, none},
          {"initialize", kCdsInitialize, none, 0, {"Initialize()"}, none},
          {"unregister when not registered", kCdsSetCallback, texts({""}), 0, {}, none},
          {"callback text missing", kCdsSetCallback, none, kFail, {}, none},
          {"item value", kCdsSetItemValue, [](auto& r) { r.words({1, 2}); }, 0,
           {"SetItemValue(1,2)"}, none},
          {"tuner state notify", kCdsNotifyTunerState, [](auto& r) { r.words({3, 4}); }, 0,
           {"NotifyTunerState(3,4)"}, none},
          {"update item mask 0", kCdsUpdateObjectVideoItem, [](auto& r) { r.words({0, 77}); }, 0,
           {"UpdateObjectVideoItem(0,77,0,,0,0,,)"}, none},
          {"update item all fields", kCdsUpdateObjectVideoItem,
           [](auto& r) {
             // The first word is a mask of the fields that follow, in rising bit order. 0x7E sets
             // bits 1 to 6, so all six are present. In the next row 0x14 sets bits 2 and 4: one
             // text and one word are sent, and the other arguments arrive as 0 or empty. A bit
             // that is set without its field refuses the request, as the mask 0x04 shows.
             r.words({0x7E, 77}).template put<uint8_t>(1).text("t2").words({3, 4});
             r.text("t5").text("t6");
           },
           0, {"UpdateObjectVideoItem(126,77,1,t2,3,4,t5,t6)"}, none},
          {"update item bits 2 and 4", kCdsUpdateObjectVideoItem,
           [](auto& r) { r.words({0x14, 77}).text("t2").words({4}); }, 0,
           {"UpdateObjectVideoItem(20,77,0,t2,0,4,,)"}, none},
          {"update item field missing", kCdsUpdateObjectVideoItem,
           [](auto& r) { r.words({0x04, 77}); }, kFail, {}, none},
          {"update tuner info", kCdsUpdateObjectTunerInfo,
           [](auto& r) {
             // The first and last of the 24 bytes are marked, and the call shows them as 9 and 8.
             // With 23 bytes the block is incomplete and the adaptor is not called.
             uint8_t b[24] = {9};
             b[23] = 8;
             r.words({2}).bytes(b, 24);
           },
           0, {"UpdateObjectTunerInfo(2,9,8)"}, none},
          {"update tuner info short", kCdsUpdateObjectTunerInfo,
           [](auto& r) { r.words({2}).zeros(23); }, kFail, {}, none},
          {"update mail", kCdsUpdateObjectEmmMail,
           [](auto& r) { r.words({2, 5}).template put<uint8_t>(1); }, 0,
           {"UpdateObjectEmmMail(2,5,1)"}, none},
          {"update message mask 0", kCdsUpdateObjectReceiverMessage,
           [](auto& r) { r.words({0}); }, 0, {"UpdateObjectReceiverMessage(0,0,0)"}, none},
          {"destroy", kCdsDestroyObjectVideoItem, [](auto& r) { r.words({12}); }, 0,
           {"DestroyObjectVideoItem(12)"}, none},
          {"protocol info", kCdsGetProtocolInfoStringList,
           [](auto& r) { r.text("p").template put<uint16_t>(3); }, kFail,
           {"GetProtocolInfoStringList(p,3)"}, texts({"http-get:*:video/mpeg:*"})},
          {"outside address", kCdsGetOutsideHomeDeliveryIPAddress, none, kFail,
           {"GetOutsideHomeDeliveryIPAddress()"}, texts({""})},
          {"title info", kCdsGetTitleInfoByUid, [](auto& r) { r.words({5}); }, 0,
           {"GetTitleInfoByUid(5)"},
           [](auto& r) { r.template put<uint8_t>(1).template put<uint8_t>(2).words({3, 4}); }},
          {"parental", kCdsParentalControlMethod, none, 2, {"ParentalControlMethod()"}, none},
          {"specified broadcast", kCdsGetSpecifiedVideoBroadcastProperty,
           [](auto& r) {
             // The entry for offset 8 is written four bytes wide, and the one for offset 10 then
             // replaces its upper half, which leaves 8 and 10 as two 16-bit values. Swapping the
             // two entries would turn the 10 into 0.
             block(kCdsSpecifiedBroadcastBlockSize,
                   {{4, 4}, {6, 6}, {8, 8}, {10, 10}, {12, 0}, {268, 268}})(r);
             r.text("x").text("y");
           },
           0, {"GetSpecifiedVideoBroadcastProperty(x,4,6,8,10,0,y,268)"},
           record(conn_fakes::sample_broadcast())},
          {"specified item", kCdsGetSpecifiedVideoItemProperty,
           [](auto& r) {
             // Here offset 8 holds one 32-bit value: 0x10008 is 65544, which would arrive as 8 if
             // just 16 bits of it were read.
             block(kCdsSpecifiedItemBlockSize, {{4, 4}, {6, 6}, {8, 0x10008}, {308, 308}})(r);
             r.text("x").text("y");
           },
           0, {"GetSpecifiedVideoItemProperty(x,4,6,65544,y,308)"},
           record(conn_fakes::sample_item())},
          {"specified item text missing", kCdsGetSpecifiedVideoItemProperty,
           [](auto& r) { r.zeros(kCdsSpecifiedItemBlockSize).text("x"); }, kFail, {}, none},
          {"playing state", kCdsGetPlayingBroadcastStateInfo, none, kFail,
           {"GetPlayingBroadcastStateInfo()"}, record(playing)},
      });
}

// The validity check answers in the result word, 1 or 0, so a name that is not valid must stay
// distinct from kFail, which means that the name was missing. For a file kFail means that it does
// not exist, while an empty file is a success with no bytes.
TEST_F(Commands, VirtualDirectory) {
  // Byte i holds i modulo 256, so a size of 10 expects the bytes 0 to 9. The pattern goes on
  // across the border between two reads, where a lost or repeated byte would shift everything
  // behind it.
  auto pattern = [](size_t n) {
    return [n](dms::Request& r) {
      std::vector<uint8_t> b(n);
      for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
      r.bytes(b.data(), n);
    };
  };
  run(TUNER_IF_PROXY_TYPE_VIRTUAL_DIRECTORY,
      {
          {"valid", kVdIsValid, texts({"valid.epg"}), 1, {}, none},
          {"not valid answers 0", kVdIsValid, texts({"other"}), 0, {}, none},
          {"name missing", kVdIsValid, none, kFail, {}, none},
          {"no such file", kVdGetFile, texts({"missing"}), kFail, {}, none},
          {"empty file", kVdGetFile, texts({"size:0"}), 0, {}, none},
          {"small file", kVdGetFile, texts({"size:10"}), 0, {}, pattern(10)},
          {"unknown", 2, none, kFail, {}, none},
      });
  // 256 KiB exactly takes a second read that returns 0; one byte more takes two reads.
  for (auto [size, reads] : {std::pair<size_t, uint32_t>{262144, 2}, {262145, 2}}) {
    SCOPED_TRACE(size);
    // The table above has already read files through the same fake, so the counter starts again
    // for each size.
    conn_fakes::fake().virtual_reads = 0;
    dms::Request r;
    // The name itself tells the fake how large a file to serve.
    r.text("size:" + std::to_string(size));
    DataSerializer reply;
    ASSERT_EQ(conn(TUNER_IF_PROXY_TYPE_VIRTUAL_DIRECTORY).Call(kVdGetFile, r, reply), 0u);
    EXPECT_EQ(reply.Bytes(), bytes_of(pattern(size)));
    // At 262144 bytes the first read is full, so a second is needed to find the end. At 262145 the
    // second read brings one byte, and being short it ends the file without a third.
    EXPECT_EQ(conn_fakes::fake().virtual_reads, reads);
  }
}

}  // namespace
