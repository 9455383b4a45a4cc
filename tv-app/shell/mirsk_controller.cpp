/*
 * Turns one request text into one reply text, and builds pushes with the same four-key message
 * maker. makeSendData parses the text and takes out name, data and session; dispatch then finds
 * the name in a table of lambdas, which read their arguments through the bridge readers and call
 * the controller's own methods. Several window and playback actions are queued through onMain, so
 * their replies are built without waiting for the outcome. Calls out of the controller use a
 * snapshot of the links, the stored search condition has its own lock, and the delayed list push
 * checks a shared alive flag first.
 */
#include "tv-app/shell/mirsk_controller.h"

#include <cmath>
#include <exception>
#include <cstdio>
#include <thread>
#include <unordered_map>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "tv-app/shell/disc_writer.h"
#include "tv-app/model/control.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/window_controllers.h"

namespace mirsk {

namespace {

// The ratio is kept in the user defaults under this name; with another name the stored ratios
// would no longer be found and the default in reqGetEpgMagnificationRatio would apply again.
constexpr const char* kEpgMagnificationRatioKey = "UDKeyForEpgMagnificationRatio";
constexpr auto kRecordingListPushDelay = std::chrono::seconds(5);

// A function-local static is constructed on first use, and thread-safely, so the lock does not
// depend on the order in which other files' statics are initialised.
std::mutex& instanceLock() {
  static std::mutex lock;
  return lock;
}
// Held by pointer so that resetForTesting can empty it and the next sharedInstance can build a new
// controller. Both take instanceLock before touching it.
std::unique_ptr<MirskController>& instance() {
  // The centre the bridge observes is made first, so that it is destroyed after the bridge.
  [[maybe_unused]] static quarn::NotificationCenter& centre = quarn::NotificationCenter::default_center();
  static std::unique_ptr<MirskController> controller;
  return controller;
}

void bridgeLog(const std::string& text) { fprintf(stderr, "bridge: %s\n", text.c_str()); }

// The result points into `data` and must not outlive it. Null stands for a missing key as well as
// for data that is no object; a key whose value is JSON null gives a real pointer, which the
// number readers then turn into 0.
const Json* jsonMember(const Json& data, const char* key) {
  if (!data.is<JsonObject>()) return nullptr;
  const JsonObject& o = data.get<JsonObject>();
  const auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

// A JSON number as a signed 64-bit integer: reals truncated toward zero, none out of range.
int64_t jsonNumber(const Json& v) {
  // Integers are tested first because picojson with int64 support also answers true to
  // is<double>() for them. Going through double would lose digits above 2^53: 9007199254740993
  // would become 9007199254740992.
  if (v.is<int64_t>()) return v.get<int64_t>();
  if (v.is<double>()) {
    const double d = v.get<double>();
    // The limits lie just inside the range of int64_t, about 9.223e18 either way, because
    // converting a double beyond that range is undefined behaviour. NaN and the infinities read as
    // 0 too.
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return 0;
    return static_cast<int64_t>(d);
  }
  if (v.is<bool>()) return v.get<bool>() ? 1 : 0;
  return 0;
}

// The text "0", not the number. As it is a value, a message that carries it is still sent, whereas
// a reply without data is dropped by makeSendJsonData.
Json jsonZero() { return Json(std::string("0")); }

// The whole text as JSON nested at most kBridgeMaxDepth deep; false for anything else (a
// number out of range makes picojson throw, which is caught here).
bool parseRequest(const std::string& text, Json* out, std::string* error) {
  try {
    // The depth limit travels in the context, so that deeply nested input ends as a parse error
    // and does not drive the recursive parser ever deeper into the stack.
    picojson::default_parse_context context(out, kBridgeMaxDepth);
    picojson::_parse(context, text.begin(), text.end(), error);
  } catch (const std::exception& e) {
    *error = e.what();
  }
  // Success is read from the error text alone, which both _parse and the catch block fill in, so
  // the caller must pass in an empty string.
  return error->empty();
}

}  // namespace

// A negative number wraps modulo 2^64: -1 becomes 18446744073709551615. Callers that narrow the
// result keep its low bits, so 65537 cast to 16 bits is 1.
uint64_t bridgeUnsigned(const Json& data, const char* key) {
  const Json* v = jsonMember(data, key);
  return v ? static_cast<uint64_t>(jsonNumber(*v)) : 0;
}

int64_t bridgeInteger(const Json& data, const char* key) {
  const Json* v = jsonMember(data, key);
  return v ? jsonNumber(*v) : 0;
}

// Keeps the fraction and applies no range limit, unlike the integer readers, which go through
// jsonNumber.
double bridgeReal(const Json& data, const char* key) {
  const Json* v = jsonMember(data, key);
  if (!v) return 0;
  if (v->is<double>() || v->is<int64_t>()) return v->get<double>();
  if (v->is<bool>()) return v->get<bool>() ? 1 : 0;
  return 0;
}

// Numbers are compared with zero as they are, without truncation, so 0.5 is true. A string is
// false whatever its text, even "true".
bool bridgeBool(const Json& data, const char* key) {
  const Json* v = jsonMember(data, key);
  if (!v) return false;
  if (v->is<bool>()) return v->get<bool>();
  if (v->is<int64_t>()) return v->get<int64_t>() != 0;
  if (v->is<double>()) return v->get<double>() != 0;
  return false;
}

uint32_t bridgeIdentifier(const Json& data, const char* key) {
  const Json* v = jsonMember(data, key);
  if (!v) return 0;
  if (v->is<std::string>()) {
    // A decimal number held in a string; anything else reads 0.
    const std::string& s = v->get<std::string>();
    // Twenty digits is the length of the largest uint64_t. A larger twenty-digit number wraps
    // modulo 2^64, which leaves the low 32 bits correct, and only those are returned: "4294967301"
    // gives 5.
    if (s.empty() || s.size() > 20) return 0;
    uint64_t n = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return 0;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return static_cast<uint32_t>(n);
  }
  return static_cast<uint32_t>(jsonNumber(*v));
}

// Numbers are not converted: an "objectId" sent as 12 reads as the empty string, the same as a
// missing one.
std::string bridgeString(const Json& data, const char* key) {
  const Json* v = jsonMember(data, key);
  return v && v->is<std::string>() ? v->get<std::string>() : std::string();
}

MirskController& MirskController::sharedInstance() {
  // The lock is held while the constructor runs and is not recursive, so nothing the constructor
  // calls on this thread may ask for sharedInstance.
  std::lock_guard<std::mutex> lock(instanceLock());
  if (!instance()) instance().reset(new MirskController());
  return *instance();
}

void MirskController::resetForTesting() {
  // Declared outside the locked block so that the destructor runs after the lock is released;
  // cleanup that reached sharedInstance under the lock would deadlock.
  std::unique_ptr<MirskController> old;
  {
    std::lock_guard<std::mutex> lock(instanceLock());
    old = std::move(instance());
  }
}

// links_ starts as an empty set rather than null, so users of links() can test its individual
// functions without first testing the pointer.
MirskController::MirskController()
    : links_(std::make_shared<Links>()),
      discWriter_(std::make_unique<DiscWriterHandOff>(quarn::RunLoop::main(), [this] { watchDiscBurnAppProcess(); })),
      alive_(std::make_shared<std::atomic<bool>>(true)) {
  quarn::NotificationCenter& center = quarn::NotificationCenter::default_center();
  using Handler = void (MirskController::*)(const quarn::Notification&);
  // Pairs each notification name with its handler. Several names may share one, as the three that
  // lead to notificationToHideInsertNotified do.
  const std::pair<const char*, Handler> table[] = {
      {"DirectRecordStarted", &MirskController::directRecordStarted},
      {"DirectRecordStopped", &MirskController::directRecordStopped},
      {"MediaContentListUpdatedNotification", &MirskController::contentListUpdate},
      {"MediaContentAddedNotification", &MirskController::contentAdded},
      {"MediaContentUpdatedNotification", &MirskController::contentUpdated},
      {"MediaContentDeletedNotification", &MirskController::contentDeleted},
      {"ReservationItemDidCreateForUINotification", &MirskController::reservationItemDidCreateForUI},
      {"ReservationItemDidUpdateForUINotification", &MirskController::reservationItemDidUpdateForUI},
      {"ReservationItemDidDeleteForUINotification", &MirskController::reservationItemDidDeleteForUI},
      {"WillSelectChannelNotification", &MirskController::willSelectChannelNotified},
      {"WillSelectMediaContentNotification", &MirskController::willSelectMediaContentNotified},
      {"kFIRST_FRAME_DISPLAYED", &MirskController::notificationToHideInsertNotified},
      {"CaAlternativeNotification", &MirskController::notificationToHideInsertNotified},
      {"ParentalLockNotification", &MirskController::notificationToHideInsertNotified},
      {"DidSelectChannelNotification", &MirskController::didSelectChannelNotified},
      {"DidSelectMediaContentNotification", &MirskController::didSelectMediaContentNotified},
      {"ProgramUpdateWithServiceIdNotification", &MirskController::programUpdateWithServiceId},
      {"EpgNotification", &MirskController::epgNotified},
      {"UpdateProgramThumbnailNotification", &MirskController::updateProgramThumbnailNotified},
  };
  for (const auto& [name, handler] : table) {
    // The init-capture copies the handler, since C++17 does not let a lambda capture a structured
    // binding by name. The returned ids are kept because the destructor needs them to unregister.
    observers_.push_back(center.add_observer(name, nullptr, [this, handler = handler](const quarn::Notification& n) {
      (this->*handler)(n);
    }));
  }
}

MirskController::~MirskController() {
  // Cleared before anything else is torn down, so that a delayed list push starting from here on
  // does nothing. The observers have to be removed as well, because their lambdas hold a bare
  // `this`.
  alive_->store(false);
  if (discBurnWatchTimer_) quarn::RunLoop::main().cancel_timer(discBurnWatchTimer_);
  for (auto id : observers_) quarn::NotificationCenter::default_center().remove_observer(id);
}

void MirskController::setLinks(Links links) {
  // The old set is replaced, never modified, and lives until the last holder of a snapshot lets it
  // go. This relies on links_ being read and written through the atomic functions alone once the
  // object is built.
  std::atomic_store(&links_, std::shared_ptr<const Links>(std::make_shared<Links>(std::move(links))));
}

std::shared_ptr<const MirskController::Links> MirskController::links() const { return std::atomic_load(&links_); }

void MirskController::onMain(std::function<void()> work) {
  // The local copy keeps the Links object, and with it the function being called, alive even if
  // setLinks replaces the set during the call. The other users of links below hold a copy for the
  // same reason.
  const auto l = links();
  if (l->onMain)
    l->onMain(std::move(work));
  else
    quarn::DispatchQueue::main().async(std::move(work));
}

void MirskController::afterOnGlobal(std::chrono::milliseconds delay, std::function<void()> work) {
  const auto l = links();
  if (l->afterOnGlobal)
    l->afterOnGlobal(delay, std::move(work));
  else
    quarn::DispatchQueue::global().after(delay, std::move(work));
}

std::optional<std::string> MirskController::makeSendJsonData(const std::string& apiName, const Json& sessionId,
                                                             const std::optional<Json>& data, bool result) {
  if (!data) return std::nullopt;
  JsonObject message;
  message["ApiName"] = Json(apiName);
  message["SessionId"] = sessionId;
  message["Data"] = *data;
  message["Result"] = Json(std::string(result ? "success" : "failure"));
  // picojson's object is a std::map, so the keys come out sorted as ApiName, Data, Result,
  // SessionId, whatever order they were set in.
  return Json(message).serialize(true);
}

void MirskController::push(const std::string& apiName, const Json& data) {
  const auto bytes = makeSendJsonData(apiName, Json(std::string("0")), data, true);
  const auto l = links();
  if (bytes && l->push) l->push(*bytes);
}

void MirskController::notifyRepUpdateCurrentRecordingProgramList() {
  push("repUpdateCurrentRecordingProgramList", jsonZero());
}

// Each call queues its own push; two starts or stops within the five seconds give two pushes.
void MirskController::scheduleRecordingListPush() {
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  afterOnGlobal(kRecordingListPushDelay, [this, alive] {
    const auto a = alive.lock();
    // The flag is checked before any member is used: an expired pointer means the controller is
    // gone, and false means its destructor has begun.
    if (a && *a) notifyRepUpdateCurrentRecordingProgramList();
  });
}

// Null when the link is unset or has no window to give, so callers test the result before using
// it.
MainWindowController* MirskController::mainWindow() const {
  const auto l = links();
  return l->mainWindow ? l->mainWindow() : nullptr;
}

OsdController* MirskController::osdController() const {
  MainWindowController* main = mainWindow();
  return main ? main->osdController() : nullptr;
}

Json MirskController::programSearchCondition() const {
  // Returns a copy made under the lock, so the caller can go on reading it while another
  // registration replaces the stored one.
  std::lock_guard<std::mutex> lock(conditionLock_);
  return programSearchCondition_;
}

// Any other command is ignored without a log line.
void MirskController::receiverCommand(const std::string& command) {
  if (command == "lastChannel") selectLastChannelCommand();
}

void MirskController::selectLastChannelCommand() {
  if (MainWindowController* main = mainWindow()) main->selectChannel(Control::sharedInstance().lastChannel(), false);
}

std::optional<std::string> MirskController::makeSendData(const std::string& bytes) {
  Json message;
  std::string error;
  // Valid JSON that is not an object, such as [1], is refused as well; the logged error text is
  // then empty.
  if (!parseRequest(bytes, &message, &error) || !message.is<JsonObject>()) {
    bridgeLog("not a JSON object: " + error);
    return std::nullopt;
  }
  const Json* api = jsonMember(message, "ApiName");
  const std::string name = api && api->is<std::string>() ? api->get<std::string>() : std::string();
  const Json* data = jsonMember(message, "Data");
  if (name == "rptLog") return std::nullopt;  // the application's log calls do nothing
  const Json* session = jsonMember(message, "SessionId");
  // The last argument tells a request without "Data" from one whose "Data" is null, since both
  // pass a null value. Without it, a row that answers with the echo still runs, but no reply is
  // sent.
  BridgeReply reply = dispatch(name, data ? *data : Json(), data != nullptr);
  if (!reply.data) return std::nullopt;
  // "reqMute" is answered as "resMute".
  const std::string replyName = name.compare(0, 3, "req") == 0 ? "res" + name.substr(3) : name;
  // A request without a session id is answered with a null one.
  return makeSendJsonData(replyName, session ? *session : Json(), reply.data, reply.result);
}

BridgeReply MirskController::dispatch(const std::string& name, const Json& data, bool hasData) {
  // The echo of the request's "Data", none when it carried none.
  const std::optional<Json> echo = hasData ? std::optional<Json>(data) : std::nullopt;
  using Row = std::function<BridgeReply()>;
  // Rebuilt for every request because the rows capture this call's data and echo by reference.
  // Building it runs none of them; only the row found at the end is called, while those references
  // are still valid.
  const std::unordered_map<std::string, Row> table = {
      {"reqInitialize",
       [&] {
         JsonObject o;
         o["notSupportedItem"] = Json(notSupportedItems());
         return BridgeReply{Json(o), true};
       }},
      {"reqServiceList",
       [&] {
         auto list = getChannelList(bridgeUnsigned(data, "broadcastType"), false);
         // No list becomes a failure that carries the request's own data back, a pattern several
         // lookups below repeat.
         return list ? BridgeReply{list, true} : BridgeReply{echo, false};
       }},
      {"reqServiceListWithPreviewPoint",
       [&] {
         auto list = getChannelList(bridgeUnsigned(data, "broadcastType"), true);
         return list ? BridgeReply{list, true} : BridgeReply{echo, false};
       }},
      {"reqCurrentProgramList",
       [&] { return BridgeReply{getCurrentProgramList(bridgeUnsigned(data, "broadcastType")), true}; }},
      {"reqSelectChannel",
       [&] {
         // The id is cut to 16 bits before the zero check, so 65536 counts as 0 and is not tuned.
         const uint16_t sid = static_cast<uint16_t>(bridgeUnsigned(data, "serviceId"));
         const uint32_t onid = static_cast<uint32_t>(bridgeUnsigned(data, "originalNetworkId"));
         if (sid != 0) {
           // Captures by value, unlike the row around it: this work may run after dispatch has
           // returned, when the references into the request are gone.
           onMain([this, sid, onid] {
             if (MainWindowController* main = mainWindow()) {
               main->orderFront();
               if (PlayerHtmlViewController* html = main->playerHtmlViewController()) html->changeToPreviewHtml();
             }
             selectChannel(sid, onid);
           });
         } else {
           bridgeLog("reqSelectChannel with service id 0");
         }
         // Sent whichever branch was taken and before the queued tuning has reported anything, so
         // "success" here does not mean that the channel changed.
         return BridgeReply{echo, true};
       }},
      {"reqUpDownSelectChannel",
       [&] {
         // Only 1 means up; any other direction, or none, means down.
         const bool up = bridgeInteger(data, "direction") == 1;
         onMain([this, up] {
           const auto l = links();
           if (l->selectChannelUpDown) l->selectChannelUpDown(up);
         });
         return BridgeReply{echo, true};
       }},
      {"reqCurrentState", [&] { return BridgeReply{Json(currentState()), true}; }},
      {"reqGetContentList", [&] { return BridgeReply{getContentList(), true}; }},
      {"reqContentInfo",
       [&] {
         auto info = getContentInfo(bridgeString(data, "objectId"));
         return info ? BridgeReply{info, true} : BridgeReply{echo, false};
       }},
      {"reqThumbnail",
       [&] {
         const std::string id = bridgeString(data, "objectId");
         auto thumbnail = getThumbnail(id);
         if (!thumbnail) return BridgeReply{echo, false};
         JsonObject o;
         o["objectId"] = Json(id);
         o["thumbnail"] = Json(*thumbnail);
         return BridgeReply{Json(o), true};
       }},
      {"reqRemoveContents",
       [&] {
         const Json* ids = jsonMember(data, "objectIds");
         return BridgeReply{echo, removeContents(ids ? *ids : Json())};
       }},
      {"reqContentsProtect",
       [&] {
         const Json* ids = jsonMember(data, "objectIds");
         return BridgeReply{echo, changeContentsProtection(ids ? *ids : Json(), bridgeBool(data, "protection"))};
       }},
      {"reqStartDirectRecording",
       [&] {
         // Mode 1 records with toCloud false and mode 2 with toCloud true. Any other mode is
         // logged and answered as a failure.
         const uint64_t mode = bridgeUnsigned(data, "recordingMode");
         bool ok = false;
         if (mode == 1 || mode == 2)
           ok = startRecording(mode == 2);
         else
           bridgeLog("reqStartDirectRecording with recording mode " + std::to_string(mode));
         // Scheduled whether or not the start succeeded, so the pages are told to refresh their
         // list in either case.
         scheduleRecordingListPush();
         return BridgeReply{echo, ok};
       }},
      {"reqStopRecording",
       [&] {
         const bool ok = stopRecording(static_cast<uint16_t>(bridgeUnsigned(data, "serviceId")),
                                       static_cast<uint16_t>(bridgeUnsigned(data, "originalNetworkId")));
         scheduleRecordingListPush();
         return BridgeReply{echo, ok};
       }},
      {"reqCurrentRecordingProgramList",
       [&] { return BridgeReply{getRecordingProgramList(bridgeUnsigned(data, "broadcastType")), true}; }},
      {"reqPlayMediaContent",
       [&] {
         const std::string id = bridgeString(data, "objectId");
         onMain([this, id] {
           if (MainWindowController* main = mainWindow()) main->orderFront();
           setMediaContent(id);
         });
         return BridgeReply{echo, true};
       }},
      {"reqTrickPlay",
       [&] {
         const int64_t code = bridgeInteger(data, "trickPlay");
         std::optional<double> position;
         int64_t seekType = 0;
         if (code == 5) {
           const Json* p = jsonMember(data, "seekPosition");
           // A missing or non-numeric position stays none instead of becoming 0, so
           // trickPlayRequest can tell it from a seek to position 0. For codes other than 5 the
           // seek members are not read at all.
           if (p && (p->is<double>() || p->is<int64_t>())) position = p->get<double>();
           seekType = bridgeInteger(data, "seekType");
         }
         trickPlayRequest(code, position, seekType);
         return BridgeReply{echo, true};
       }},
      {"reqAudioVolume",
       [&] {
         setAudioVolume(static_cast<float>(bridgeReal(data, "value")));
         return BridgeReply{echo, true};
       }},
      {"reqMute",
       [&] {
         if (bridgeBool(data, "mode"))
           mute();
         else
           unmute();
         return BridgeReply{echo, true};
       }},
      {"reqRemoconSkipType",
       [&] {
         JsonObject o;
         // The explicit int64_t selects one picojson constructor; a plain int would be ambiguous
         // between those for bool, int64_t and double.
         o["skipType"] = Json(int64_t{2});
         return BridgeReply{Json(o), true};
       }},
      {"reqSetSubTitle",
       [&] {
         changeSubtitleSetting();
         // A reply without data makes makeSendData send nothing, although the setting call has
         // been made.
         return BridgeReply{};
       }},
      {"reqToggleDataView",
       [&] {
         bridgeLog("reqToggleDataView is not implemented");
         return BridgeReply{};
       }},
      {"reqGetReservationList",
       [&] {
         auto list = getReservationList();
         return list ? BridgeReply{list, true} : BridgeReply{echo, false};
       }},
      {"reqReservationInfo",
       [&] {
         auto info = getReservationInfo(bridgeIdentifier(data, "objectId"));
         return info ? BridgeReply{info, true} : BridgeReply{echo, false};
       }},
      {"reqSetProgramReservation", [&] { return setProgramReservation(data); }},
      {"reqChangeProgramReservation", [&] { return changeProgramReservation(data); }},
      {"reqSetTimerReservation", [&] { return setTimerReservation(data); }},
      {"reqChangeTimerReservation", [&] { return changeTimerReservation(data); }},
      {"reqRemoveReservations",
       [&] {
         const Json* ids = jsonMember(data, "objectIds");
         return BridgeReply{echo, removeReservations(ids ? *ids : Json())};
       }},
      {"reqAutoRecordConditions", [&] { return BridgeReply{Json(JsonArray{}), true}; }},
      {"reqSetEpgMagnificationRatio",
       [&] {
         quarn::UserDefaults::standard().set(kEpgMagnificationRatioKey,
                                             quarn::Value(bridgeInteger(data, "ratio")));
         return BridgeReply{echo, true};
       }},
      {"reqGetEpgMagnificationRatio",
       [&] {
         const quarn::Value v = quarn::UserDefaults::standard().object(kEpgMagnificationRatioKey);
         JsonObject o;
         // The default of 2 applies only while nothing is stored. A set request without "ratio"
         // stores 0, and 0 is then what this returns.
         o["ratio"] = Json(v.is_null() ? int64_t{2} : v.to_integer());
         return BridgeReply{Json(o), true};
       }},
      {"reqGetProgramList",
       [&] {
         // The list is passed on as an optional marked as success, so if it were none the page
         // would get no reply at all rather than a failure.
         return BridgeReply{
             getProgramList(bridgeUnsigned(data, "broadcastType"), bridgeUnsigned(data, "dateSegment")), true};
       }},
      {"reqProgramInfo",
       [&] {
         auto info = getProgramDetailInfo(bridgeIdentifier(data, "objectId"), false);
         return info ? BridgeReply{info, true} : BridgeReply{echo, false};
       }},
      {"reqEpgPopup",
       [&] {
         JsonObject o;
         o["popup"] = Json(true);
         return BridgeReply{Json(o), true};
       }},
      {"reqRecordSetting", [&] { return BridgeReply{Json(recordSetting()), true}; }},
      {"reqGetPartitionList",
       [&] {
         const Json list = getPartitionList();
         // Being an array is what marks the list as valid; any other value is answered as a
         // failure with "0" as its data.
         return list.is<JsonArray>() ? BridgeReply{list, true} : BridgeReply{jsonZero(), false};
       }},
      {"reqWebSearch",
       [&] {
         webSearch();
         return BridgeReply{jsonZero(), true};
       }},
      {"reqShowWindow",
       [&] {
         const int64_t type = bridgeInteger(data, "windowType");
         onMain([this, type] { showWindow(type); });
         return BridgeReply{echo, true};
       }},
      {"reqChapterEditorState",
       [&] {
         JsonObject o;
         o["state"] = Json(int64_t{1});
         o["objectId"] = Json(int64_t{0});
         return BridgeReply{Json(o), true};
       }},
      {"reqStandbyMode", [&] { return BridgeReply{jsonZero(), true}; }},
      {"reqStartWriter",
       [&] {
         const Json* ids = jsonMember(data, "objectIds");
         return BridgeReply{echo, addDiscBurnSelectedContents(ids ? *ids : Json())};
       }},
      {"reqWriterState",
       [&] {
         JsonObject o;
         // 2 while the disc writer runs, 1 while it does not.
         o["state"] = Json(int64_t{isDiscBurnAppLaunched() ? 2 : 1});
         return BridgeReply{Json(o), true};
       }},
      {"reqContentSearchConditions", [&] { return BridgeReply{Json(JsonArray{}), true}; }},
      {"reqProgramSearchConditions",
       [&] {
         auto conditions = getProgramSearchConditions();
         return conditions ? BridgeReply{conditions, true} : BridgeReply{jsonZero(), false};
       }},
      {"reqRegistProgramSearchCondition",
       [&] {
         {
           std::lock_guard<std::mutex> lock(conditionLock_);
           // Replaces the previous condition with the whole "Data", whose "key" member
           // reqSearchProgramList later compares. A request without data stores null, which no
           // search matches.
           programSearchCondition_ = data;
         }
         JsonObject o;
         o["updateType"] = Json(int64_t{1});
         return BridgeReply{Json(o), true};
       }},
      {"reqSearchProgramList",
       [&] {
         // Works on a copy, so the search runs without holding conditionLock_ and is not affected
         // by a condition registered meanwhile.
         const Json condition = programSearchCondition();
         const Json* key = jsonMember(data, "searchKey");
         const Json* stored = jsonMember(condition, "key");
         // The keys must agree in JSON type as well as value: the text "5" does not match the
         // number 5. Without a match the answer is an empty list marked as success, not a failure.
         if (condition.is<JsonObject>() && key && stored && *key == *stored) {
           auto list = getSearchProgramList(condition);
           return BridgeReply{list, true};
         }
         return BridgeReply{Json(JsonArray{}), true};
       }},
      {"reqGetProgramThumbnail",
       [&] {
         auto info = getProgramDetailInfo(bridgeIdentifier(data, "objectId"), true);
         return info ? BridgeReply{info, true} : BridgeReply{echo, false};
       }},
      {"reqGetLastChannelInfo",
       [&] {
         auto info = lastChannelInfo();
         return info ? BridgeReply{info, true} : BridgeReply{echo, false};
       }},
      {"reqGetCloudStoragePartitionList",
       [&] {
         // Asked first, so that the partition list is not fetched for a product without cloud
         // recording. The page gets the same "0" failure as when the list is not an array.
         if (!ProductNameManager::sharedInstance().isCloudRecSupported()) return BridgeReply{jsonZero(), false};
         const Json list = getCloudPartitionList();
         return list.is<JsonArray>() ? BridgeReply{list, true} : BridgeReply{jsonZero(), false};
       }},
      {"reqGetBaiduStoragePlanStatus", [&] { return BridgeReply{Json(baiduStoragePlanStatus()), true}; }},
  };
  const auto row = table.find(name);
  if (row == table.end()) {
    bridgeLog("not implemented: " + (name.empty() ? std::string("(no name)") : name));
    // An unknown name leaves only the log line; the empty reply has no data, so the page gets no
    // answer.
    return {};
  }
  return row->second();
}

}  // namespace mirsk
