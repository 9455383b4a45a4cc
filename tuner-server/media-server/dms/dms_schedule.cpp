// quarn-dms's scheduled-recording service X_ScheduledRecording over the scheduled-recording
// connection (type 5): the tuner server's 480-byte items in the record-schedule vocabulary
// (XSRS "item" elements), the create, delete and record-state actions, and StateChange
// evented from the tuner server's change events (type 256 on the callback socket).
#include <upnp/ixml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/media-server/didl.h"
#include "tuner-server/media-server/dms/dms_app.h"
#include "tuner-server/media-server/scheduled_recording_item.h"
#include "tuner-server/proxy/conn_records.h"

namespace quarn::dms_app {

using media_server::ActionArgs;
using media_server::ActionResult;
using media_server::XmlEscape;
using TunerIFProxy::DataSerializer;

namespace {

// Also the fallback for a tuner server code outside the range a UPnP error may carry; see the
// failed lambda in ScheduleAction.
constexpr int kActionFailed = 501;
// The id an item gets when the client's "item" element has no id, an empty one or one that is not
// wholly decimal.
constexpr uint32_t kNewReservation = 0xFFFF;

// Any kind other than one-touch and timer is written "epg". XsrsParseElements is stricter in the
// other direction and refuses a class it doesn't know.
const char* kind_word(uint32_t kind) {
  return kind == kSrsKindOneTouch ? "direct" : kind == kSrsKindTimer ? "manual" : "epg";
}
// A failed schedule is reported as "done"; the failure itself shows in the failRecordCount and
// failRecordState elements. Any state not listed reads as "idle".
const char* state_word(uint32_t state) {
  switch (state) {
    case kSrsScheduleAboutToRecord: return "preparing";
    case kSrsScheduleRecording: return "running";
    case kSrsScheduleRecordingOpenEnd: return "indefinite_end";
    case kSrsScheduleFailed: return "done";
    default: return "idle";
  }
}
// The parser holds the inverse of this table, so a new quality has to be added in both places.
// Unknown values end as KEEP-SETTING both ways.
const char* quality_word(uint32_t q) {
  switch (q) {
    case 0: return "DR";
    case 1: return "AVC-HI-RES";
    case 2: return "AVC-MID-RES";
    case 3: return "AVC-LOW-RES";
    default: return "KEEP-SETTING";
  }
}
// Falls back to "tb" for any source but 2 and 3, whereas the parser refuses a wave word it doesn't
// know.
const char* wave_word(uint32_t source) { return source == 2 ? "bs" : source == 3 ? "cs" : "tb"; }

// Local time text of runtime seconds (the runtime counts local time as seconds since 1970).
std::string local_text(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  tm fields{};
  // gmtime_r, not localtime_r: the seconds already count local time, so a zone conversion would
  // shift the text a second time. For example 0 gives 1970-01-01T00:00:00 whatever the host's zone
  // is.
  gmtime_r(&t, &fields);
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d", fields.tm_year + 1900,
                fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  return b;
}
// The inverse of local_text, with timegm for the same reason. The text needs at least the 19
// characters of "YYYY-MM-DDThh:mm:ss"; whatever follows them, such as a zone suffix, is ignored.
// *out is left untouched on failure.
bool local_seconds(const std::string& text, int64_t* out) {
  tm fields{};
  if (text.size() < 19 || std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &fields.tm_year,
                                      &fields.tm_mon, &fields.tm_mday, &fields.tm_hour,
                                      &fields.tm_min, &fields.tm_sec) != 6)
    return false;
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  *out = static_cast<int64_t>(timegm(&fields));
  return true;
}

// The stored text is counted, not zero-terminated, so the length byte decides where it ends.
// Capping it at the array's size keeps a bad length from reading past the field.
std::string text_of(const uint8_t* bytes, uint8_t length, size_t room) {
  return std::string(reinterpret_cast<const char*>(bytes), std::min<size_t>(length, room));
}

// digits is a minimum width: hex(0x1f, 4) gives "0x001f", but a wider value is printed in full.
// That is why callers mask fields that may hold more bits than they want shown.
std::string hex(uint32_t v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%0*x", digits, v);
  return b;
}

// Only the value is escaped; the name goes in as it stands and must already be a valid tag.
std::string element(const char* name, const std::string& value) {
  return std::string("<") + name + ">" + XmlEscape(value) + "</" + name + ">";
}

// The first descendant element of that name: its text, or empty.
std::string value_of(IXML_Element* item, const char* name) {
  IXML_NodeList* list = ixmlElement_getElementsByTagName(item, name);
  std::string out;
  if (list) {
    IXML_Node* n = ixmlNodeList_item(list, 0);
    IXML_Node* text = n ? ixmlNode_getFirstChild(n) : nullptr;
    if (text && ixmlNode_getNodeType(text) == eTEXT_NODE && ixmlNode_getNodeValue(text))
      out = ixmlNode_getNodeValue(text);
    // Frees the list only; the nodes belong to the document. The text has been copied into out by
    // now, so the result outlives both.
    ixmlNodeList_free(list);
  }
  return out;
}

// Text without a leading number gives 0, so an absent element reads as 0. Base 16 accepts the "0x"
// prefix that hex writes, so "0x0408" gives 1032.
uint32_t number(const std::string& text, int base) {
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, base));
}

}  // namespace

// Writes one item as an "item" element with no namespace declaration of its own. The arib prefix
// used inside is declared by the root that XsrsDocument puts around it, so the fragment needs that
// wrapper.
std::string XsrsItemElement(const X_ScheduledRecordingItem& item) {
  std::string s = "<item id=\"" + std::to_string(item.id) + "\">";
  const std::string title = text_of(item.title, item.titleLength, sizeof item.title);
  const std::string label = text_of(item.label, item.labelLength, sizeof item.label);
  if (!title.empty()) s += element("title", title);
  if (!label.empty()) s += element("label", label);
  s += element("class", kind_word(item.kind));
  s += element("desiredRecordQuality", quality_word(item.quality));
  // A timer schedule names a time rather than a programme, so it carries no event id. The parser
  // likewise drops one sent with class "manual".
  if (item.kind != kSrsKindTimer && item.eventId != kSrsItemEventNone)
    s += element("scheduledEventID", hex(item.eventId & 0xFFFF, 4));
  s += element("scheduledNetworkID", hex(item.networkId, 4));
  s += element("scheduledTransportStreamID", hex(item.tsId, 4));
  s += element("scheduledServiceID", hex(item.serviceId, 4));
  s += element("arib:objectType", wave_word(item.inputSource));
  s += element("scheduledStartDateTime", local_text(item.startTime));
  s += element("scheduledDuration", std::to_string(item.duration));
  s += element("totalDesiredRecordCount", std::to_string(item.totalDesiredRecordCount));
  s += element("timeMigration", item.timeMigration ? "1" : "0");
  s += element("scheduleState", state_word(item.scheduleState));
  s += element("currentRecordCount", std::to_string(item.currentRecordCount));
  s += element("failRecordCount", std::to_string(item.failRecordCount));
  s += element("failRecordState", std::to_string(item.failRecordState));
  s += element("repeatDayOfTheWeek", hex(item.repeatDayOfTheWeek & 0xFF, 2));
  // Only a positive value counts as set; zero and negative values are written "0".
  s += element("detachableRec", item.detachableRec > 0 ? "1" : "0");
  s += element("useCloudStorage", "0");
  return s + "</item>";
}

// An empty list still gives a well-formed document, an "srs" root with no items.
std::string XsrsDocument(const std::vector<X_ScheduledRecordingItem>& items) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><srs xmlns=\"urn:schemas-upnp-org:av:srs\" "
      "xmlns:arib=\"urn:schemas-arib-or-jp:elements-1-0/\">";
  for (const X_ScheduledRecordingItem& i : items) s += XsrsItemElement(i);
  return s + "</srs>";
}

// Reads the first "item" element into a zeroed record. A failed check only clears ok and parsing
// goes on, so that the one exit at the end frees the node list and the document. On false the
// record may be partly filled and must not be used.
bool XsrsParseElements(const std::string& elements, X_ScheduledRecordingItem* item) {
  // Fields that the vocabulary doesn't set, and the unused tail of the text arrays, have to be 0
  // because the record is later sent as raw bytes.
  std::memset(item, 0, sizeof *item);
  IXML_Document* doc = nullptr;
  if (ixmlParseBufferEx(elements.c_str(), &doc) != IXML_SUCCESS || !doc) return false;
  IXML_NodeList* items = ixmlDocument_getElementsByTagName(doc, "item");
  IXML_Element* e = items ? reinterpret_cast<IXML_Element*>(ixmlNodeList_item(items, 0)) : nullptr;
  bool ok = e != nullptr;
  if (ok) {
    const char* id = ixmlElement_getAttribute(e, "id");
    char* end = nullptr;
    const unsigned long v = id && *id ? std::strtoul(id, &end, 10) : kNewReservation;
    // The whole attribute must be a number: "12" gives 12, while "12a" gives kNewReservation.
    item->id = id && *id && end && *end == 0 ? static_cast<uint32_t>(v) : kNewReservation;
    const std::string cls = value_of(e, "class");
    if (cls == "direct") item->kind = kSrsKindOneTouch;
    else if (cls == "manual") item->kind = kSrsKindTimer;
    else if (cls == "epg") item->kind = kSrsKindProgramme;
    else ok = false;
    const std::string title = value_of(e, "title"), label = value_of(e, "label");
    // Longer text is cut, not refused. The limit counts bytes and has to fit both the array and
    // the one-byte length.
    item->titleLength = static_cast<uint8_t>(std::min<size_t>(title.size(), kSrsItemTextMax));
    std::memcpy(item->title, title.data(), item->titleLength);
    item->labelLength = static_cast<uint8_t>(std::min<size_t>(label.size(), kSrsItemTextMax));
    std::memcpy(item->label, label.data(), item->labelLength);
    const std::string q = value_of(e, "desiredRecordQuality");
    item->quality = q == "DR" ? 0 : q == "AVC-HI-RES" ? 1 : q == "AVC-MID-RES" ? 2
                  : q == "AVC-LOW-RES" ? 3 : kSrsQualityKeepSetting;
    const std::string event = value_of(e, "scheduledEventID");
    item->eventId = event.empty() || item->kind == kSrsKindTimer ? kSrsItemEventNone : number(event, 16);
    item->networkId = static_cast<uint16_t>(number(value_of(e, "scheduledNetworkID"), 16));
    item->tsId = static_cast<uint16_t>(number(value_of(e, "scheduledTransportStreamID"), 16));
    item->serviceId = static_cast<uint16_t>(number(value_of(e, "scheduledServiceID"), 16));
    const std::string wave = value_of(e, "arib:objectType");
    // 0 marks an absent or unknown wave, which the next line refuses.
    item->inputSource = wave == "tb" ? 1 : wave == "bs" ? 2 : wave == "cs" ? 3 : 0;
    if (item->inputSource == 0) ok = false;
    const std::string start = value_of(e, "scheduledStartDateTime");
    // An absent start time is accepted and stays 0; only one that is present but unreadable fails
    // the request.
    if (!start.empty() && !local_seconds(start, &item->startTime)) ok = false;
    item->duration = number(value_of(e, "scheduledDuration"), 10);
    item->timeMigration = number(value_of(e, "timeMigration"), 10) ? 1 : 0;
    item->totalDesiredRecordCount = number(value_of(e, "totalDesiredRecordCount"), 10);
    item->repeatDayOfTheWeek = number(value_of(e, "repeatDayOfTheWeek"), 16) & 0xFF;
    const std::string detachable = value_of(e, "detachableRec");
    // Absent and "0" differ here: absent leaves the choice to the stored setting, while "0" turns
    // it off for this item.
    item->detachableRec = detachable.empty() ? kSrsItemDetachableFromSetting
                                             : static_cast<int32_t>(number(detachable, 10) ? 1 : 0);
  }
  if (items) ixmlNodeList_free(items);
  ixmlDocument_free(doc);
  return ok;
}

// Serves the service's four actions over one connection to the tuner server, which is opened at
// the first action that needs it. A refused create or delete is answered before the lock is taken
// or the connection touched; browsing and the record state are open to any peer.
ActionResult MediaServerApp::ScheduleAction(const std::string& action, const ActionArgs& in,
                                            const media_server::ControlPeer& peer) {
  if ((action == "X_CreateRecordSchedule" || action == "X_DeleteRecordSchedule") &&
      !MayChange(peer, settings_.allow_remote_edits)) {
    ActionResult refused;
    refused.error = 606;
    refused.error_text = "Not authorized";
    return refused;
  }
  ActionResult res;
  auto failed = [&](uint32_t code) {
    res.out.clear();
    // Codes from 400 to 999 pass through to the control point, anything else becomes 501: 704
    // stays 704, 5 turns into 501.
    res.error = code >= 400 && code < 1000 ? static_cast<int>(code) : kActionFailed;
    res.error_text = "Action Failed";
    return res;
  };
  // Held until the action is answered, so requests and replies of concurrent actions can't mix on
  // the shared connection, and the update id and lists of a browse are read without another action
  // in between.
  std::lock_guard<std::mutex> lock(schedule_lock_);
  if (!schedule_.is_open() && schedule_.Open(TUNER_IF_PROXY_TYPE_X_SCHEDULED_RECORDING) != 0)
    return failed(kActionFailed);
  // Returns 0 with the id as text, or an error code for failed. A reply too short to hold the id
  // counts as a failure even when the call itself succeeded.
  auto update_id = [&](std::string* out) {
    DataSerializer reply;
    uint32_t id = 0;
    const uint32_t r = schedule_.Call(TunerIFProxy::kSrGetStateUpdateID, reply);
    if (r != 0 || !reply.Read(&id, sizeof id)) return r != 0 ? r : kActionFailed;
    *out = std::to_string(id);
    return 0u;
  };
  if (action == "X_BrowseRecordSchedules") {
    std::vector<X_ScheduledRecordingItem> items;
    // Appends the items of one reply until no further whole record can be read. With optional set,
    // a failed call just adds nothing.
    auto take = [&](uint32_t command, bool optional) {
      DataSerializer reply;
      const uint32_t r = schedule_.Call(command, reply);
      if (r != 0) return optional ? 0u : r;
      X_ScheduledRecordingItem item;
      while (reply.Read(&item, sizeof item)) items.push_back(item);
      return 0u;
    };
    // The update id first, as Browse does: a change landing while the list is read then
    // answers with an older id, never the old list under the change's id.
    std::string id;
    if (uint32_t r = update_id(&id); r != 0) return failed(r);
    // These entries come first in the list, so StartingIndex and TotalMatches count them too.
    // Their call may fail without failing the browse.
    if (uint32_t r = take(TunerIFProxy::kSrGetOtrInfo, true); r != 0) return failed(r);
    if (uint32_t r = take(TunerIFProxy::kSrGetList, false); r != 0) return failed(r);
    const size_t start = std::strtoul(in.count("StartingIndex") ? in.at("StartingIndex").c_str() : "0", nullptr, 10);
    // A RequestedCount of 0, or none, means no limit. With 5 items, StartingIndex 3 and
    // RequestedCount 10 the page holds 2 and TotalMatches is still 5; a start past the end gives
    // an empty page.
    const size_t wanted = std::strtoul(in.count("RequestedCount") ? in.at("RequestedCount").c_str() : "0", nullptr, 10);
    std::vector<X_ScheduledRecordingItem> page;
    for (size_t i = start; i < items.size() && (wanted == 0 || page.size() < wanted); i++)
      page.push_back(items[i]);
    res.out = {{"Result", XsrsDocument(page)},
               {"NumberReturned", std::to_string(page.size())},
               {"TotalMatches", std::to_string(items.size())},
               {"UpdateID", id}};
    return res;
  }
  if (action == "X_CreateRecordSchedule") {
    X_ScheduledRecordingItem item;
    if (!XsrsParseElements(in.count("Elements") ? in.at("Elements") : "", &item)) return failed(402);
    // The record on the wire is the item followed by further bytes, sent as zeros. The reply has
    // the same layout, with a 32-bit update id right after the item, so the size constant must
    // cover both.
    uint8_t request[TunerIFProxy::kCreateRecordScheduleSize] = {};
    std::memcpy(request, &item, sizeof item);
    dms::Request r;
    r.bytes(request, sizeof request);
    DataSerializer reply;
    const uint32_t code = schedule_.Call(TunerIFProxy::kSrCreateRecordSchedule, r, reply);
    if (code != 0) return failed(code);
    uint8_t stored[TunerIFProxy::kCreateRecordScheduleSize] = {};
    if (!reply.Read(stored, sizeof stored)) return failed(kActionFailed);
    // The answer is built from the item the tuner server returned, not from the client's, so the
    // id and any adjusted field are the stored ones.
    std::memcpy(&item, stored, sizeof item);
    uint32_t value = 0;
    std::memcpy(&value, stored + sizeof item, sizeof value);
    res.out = {{"RecordScheduleID", std::to_string(item.id)},
               {"Result", XsrsDocument({item})},
               {"UpdateID", std::to_string(value)}};
    return res;
  }
  if (action == "X_DeleteRecordSchedule") {
    const std::string text = in.count("RecordScheduleID") ? in.at("RecordScheduleID") : "";
    char* end = nullptr;
    const unsigned long id = std::strtoul(text.c_str(), &end, 10);
    // Text with trailing characters is refused, and so is an id over 32 bits, which the cast below
    // would otherwise cut down to the id of another schedule.
    if (text.empty() || !end || *end || id > 0xFFFFFFFFul) return failed(402);
    dms::Request r;
    r.put(static_cast<uint32_t>(id));
    DataSerializer reply;
    if (const uint32_t code = schedule_.Call(TunerIFProxy::kSrDeleteRecordSchedule, r, reply); code != 0)
      return failed(code);
    return res;
  }
  if (action == "X_GetRecordState") {
    DataSerializer reply;
    if (const uint32_t code = schedule_.Call(TunerIFProxy::kSrGetRecordState, reply); code != 0)
      return failed(code);
    TunerIFProxy::ScheduledRecordingState s{};
    if (!reply.Read(&s, sizeof s)) return failed(kActionFailed);
    const bool recording = static_cast<int32_t>(s.s[0]) == 1;
    const int32_t wave = static_cast<int32_t>(s.s[2]);
    // The service id is given only while recording, but the wave is reported in either state and
    // is empty for a value other than 1 to 3.
    res.out = {{"RecordState", recording ? "RECORDING" : "READY"},
               {"BroadcastWave", wave == 1 ? "TB" : wave == 2 ? "BS" : wave == 3 ? "CS" : ""},
               {"ServiceId", recording ? hex(s.s[3] & 0xFFFF, 4) : ""}};
    return res;
  }
  res.error = 401;
  res.error_text = "Invalid Action";
  return res;
}

// Builds the service description from a table of actions. The names and arguments must match what
// ScheduleAction reads and answers, so a change to one needs the same change in the other.
std::string ScheduledRecordingScpd() {
  struct A {
    const char* name;
    std::vector<const char*> ins, outs;
  };
  const A actions[] = {
      {"X_BrowseRecordSchedules", {"Filter", "StartingIndex", "RequestedCount", "SortCriteria"},
       {"Result", "NumberReturned", "TotalMatches", "UpdateID"}},
      {"X_CreateRecordSchedule", {"Elements"}, {"RecordScheduleID", "Result", "UpdateID"}},
      {"X_DeleteRecordSchedule", {"RecordScheduleID"}, {}},
      {"X_GetRecordState", {}, {"RecordState", "BroadcastWave", "ServiceId"}},
  };
  std::string s =
      "<?xml version=\"1.0\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
      "<specVersion><major>1</major><minor>0</minor></specVersion><actionList>";
  for (const A& a : actions) {
    s += "<action><name>" + std::string(a.name) + "</name><argumentList>";
    for (const char* n : a.ins)
      s += "<argument><name>" + std::string(n) + "</name><direction>in</direction>"
           "<relatedStateVariable>A_ARG_TYPE_String</relatedStateVariable></argument>";
    for (const char* n : a.outs)
      s += "<argument><name>" + std::string(n) + "</name><direction>out</direction>"
           "<relatedStateVariable>A_ARG_TYPE_String</relatedStateVariable></argument>";
    s += "</argumentList></action>";
  }
  // Every argument refers to the one string variable, numbers included; StateChange is the only
  // variable that sends events.
  return s +
         "</actionList><serviceStateTable>"
         "<stateVariable sendEvents=\"yes\"><name>StateChange</name><dataType>string</dataType></stateVariable>"
         "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_String</name><dataType>string</dataType></stateVariable>"
         "</serviceStateTable></scpd>";
}

}  // namespace quarn::dms_app
