#include "tv-app/network-tuner/item_parser.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/broadcast/civil_date.h"

namespace {

constexpr int64_t kJapanOffsetSeconds = 9 * 3600;
constexpr uint32_t kBadArgument = 0x80000001u;
constexpr uint32_t kGeneralFailure = 0x80000000u;

const char* first_child_value(IXML_Node* node) {
  IXML_Node* child = node ? ixmlNode_getFirstChild(node) : nullptr;
  return child ? ixmlNode_getNodeValue(child) : nullptr;
}

std::string text_or_empty(const char* text) { return text ? text : ""; }

unsigned long number(const char* text, int base) {
  return text ? strtoul(text, nullptr, base) : 0;
}


template <size_t N>
void copy_text(char (&field)[N], const char* text) {
  if (text) snprintf(field, N, "%s", text);
}

}  // namespace

// ---- ItemParser ------------------------------------------------------------------------------

const char* ItemParser::getElementValueByTag(IXML_Element* element, const char* tag) {
  if (!element || !tag) return nullptr;
  IXML_NodeList* list = ixmlElement_getElementsByTagName(element, tag);
  const char* value = list ? first_child_value(ixmlNodeList_item(list, 0)) : nullptr;
  if (list) ixmlNodeList_free(list);
  return value;
}

int ItemParser::getNumberOfElementsByTag(IXML_Element* element, const char* tag,
                                         IXML_NodeList** list) {
  if (list) *list = nullptr;
  if (!element || !tag) return 0;
  IXML_NodeList* found = ixmlElement_getElementsByTagName(element, tag);
  const int n = found ? static_cast<int>(ixmlNodeList_length(found)) : 0;
  if (list)
    *list = found;
  else if (found)
    ixmlNodeList_free(found);
  return n;
}

const char* ItemParser::getElementValueByIndex(IXML_NodeList* list, int i) {
  if (!list || i < 0 || static_cast<unsigned long>(i) >= ixmlNodeList_length(list)) return nullptr;
  return first_child_value(ixmlNodeList_item(list, static_cast<unsigned long>(i)));
}

const char* ItemParser::getAttributeValueByIndex(IXML_NodeList* list, int i, const char* name) {
  if (!list || !name || i < 0 || static_cast<unsigned long>(i) >= ixmlNodeList_length(list))
    return nullptr;
  IXML_Node* node = ixmlNodeList_item(list, static_cast<unsigned long>(i));
  if (!node || ixmlNode_getNodeType(node) != eELEMENT_NODE) return nullptr;
  return ixmlElement_getAttribute(reinterpret_cast<IXML_Element*>(node), name);
}

bool ItemParser::toBool(const char* text) {
  return text && (strcmp(text, "1") == 0 || strcmp(text, "true") == 0 || strcmp(text, "yes") == 0);
}

time_t ItemParser::toTime(const char* text) {
  if (!text || strlen(text) < 19) return 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  sscanf(text, "%04d-%02d-%02dT%02d:%02d:%02d", &y, &mo, &d, &h, &mi, &s);
  // Months and days out of range roll over as the C library's normalisation does.
  int64_t months = static_cast<int64_t>(y) * 12 + (mo - 1);
  const int64_t year = months >= 0 ? months / 12 : (months - 11) / 12;
  const int64_t month = months - year * 12 + 1;
  const int64_t days = quarn::broadcast::days_from_civil(year, month, 1) + (d - 1);
  const int64_t local = days * 86400 + static_cast<int64_t>(h) * 3600 + mi * 60 + s;
  return static_cast<time_t>(local - kJapanOffsetSeconds);
}

std::string ItemParser::toTimeText(int64_t seconds) {
  const int64_t local = seconds + kJapanOffsetSeconds;
  const quarn::broadcast::CivilDateTime c = quarn::broadcast::split_seconds(local);
  char b[40];
  snprintf(b, sizeof b, "%04d-%02u-%02uT%02u:%02u:%02u", static_cast<int>(c.date.year), c.date.month, c.date.day,
           c.hour, c.minute, c.second);
  return b;
}

int ItemParser::toSeconds(const char* text) {
  if (!text || strlen(text) < 8) return 0;
  int h = 0, m = 0, s = 0;
  sscanf(text, "%02d:%02d:%02d", &h, &m, &s);
  return h * 3600 + m * 60 + s;
}

bool ItemParser::isDayString(const char* text) {
  if (!text || strlen(text) != 8) return false;
  for (int i = 0; i < 8; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  if (strcmp(text, "20000001") == 0) return true;
  const int month = (text[4] - '0') * 10 + (text[5] - '0');
  const int day = (text[6] - '0') * 10 + (text[7] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool ItemParser::isEqual(const char* a, const char* b, size_t n) {
  if (!a || !b) return false;
  const size_t la = strlen(a), lb = strlen(b);
  if (n == 0) return la == lb && memcmp(a, b, la) == 0;
  return la >= n && lb >= n && memcmp(a, b, n) == 0;
}

namespace {

bool startsWith(const char* p, const char* prefix) { return strncmp(p, prefix, strlen(prefix)) == 0; }

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of a tag starting at p ('<'): the '>' outside quoted attribute values, or null.
const char* tagEnd(const char* p) {
  char quote = 0;
  for (++p; *p; ++p) {
    if (quote) {
      if (*p == quote) quote = 0;
    } else if (*p == '"' || *p == '\'') {
      quote = *p;
    } else if (*p == '>') {
      return p;
    }
  }
  return nullptr;
}

// The end of a document type declaration starting at p: its '>' outside its internal subset
// and quoted texts, or null.
const char* doctypeEnd(const char* p) {
  char quote = 0;
  int brackets = 0;
  for (p += 2; *p; ++p) {
    if (quote) {
      if (*p == quote) quote = 0;
    } else if (*p == '"' || *p == '\'') {
      quote = *p;
    } else if (*p == '[') {
      ++brackets;
    } else if (*p == ']') {
      --brackets;
    } else if (*p == '>' && brackets <= 0) {
      return p;
    }
  }
  return nullptr;
}

// The tag's name: from after '<' (or "</") to white space, '/' or '>'.
std::string tagName(const char* from, const char* end) {
  const char* q = from;
  while (q < end && !isXmlSpace(*q) && *q != '/' && *q != '>') ++q;
  return std::string(from, q);
}

}  // namespace

bool ItemParser::isFramedDocument(const char* text) {
  if (!text) return false;
  std::vector<std::string> open;
  bool rootClosed = false;
  for (const char* p = text; *p;) {
    if (*p != '<') {
      // Character data belongs inside the root element only.
      if (open.empty() && !isXmlSpace(*p)) return false;
      ++p;
      continue;
    }
    const char* end = nullptr;
    if (startsWith(p, "<?")) {
      end = strstr(p + 2, "?>");
      if (!end) return false;
      p = end + 2;
    } else if (startsWith(p, "<!--")) {
      end = strstr(p + 4, "-->");
      if (!end) return false;
      p = end + 3;
    } else if (startsWith(p, "<![CDATA[")) {
      if (open.empty()) return false;
      end = strstr(p + 9, "]]>");
      if (!end) return false;
      p = end + 3;
    } else if (startsWith(p, "<!")) {
      if (rootClosed || !open.empty()) return false;  // a document type only before the root
      end = doctypeEnd(p);
      if (!end) return false;
      p = end + 1;
    } else if (p[1] == '/') {
      end = tagEnd(p);
      if (!end || open.empty() || tagName(p + 2, end) != open.back()) return false;
      open.pop_back();
      if (open.empty()) rootClosed = true;
      p = end + 1;
    } else {
      end = tagEnd(p);
      if (!end || rootClosed) return false;  // unclosed, or a second root
      const std::string name = tagName(p + 1, end);
      if (name.empty()) return false;
      if (end[-1] == '/') {
        if (open.empty()) rootClosed = true;
      } else {
        open.push_back(name);
      }
      p = end + 1;
    }
  }
  return rootClosed && open.empty();
}

IXML_Document* ItemParser::parseDocument(const char* text) {
  if (!isFramedDocument(text)) return nullptr;
  return ixmlParseBuffer(text);
}

// ---- XsrsItemParser --------------------------------------------------------------------------

int XsrsItemParser::getRecordSchedules(const char* document, std::vector<BzRecordSchedule>& out) {
  IXML_Document* doc = ItemParser::parseDocument(document);
  if (!doc) return 0;
  IXML_NodeList* items = ixmlDocument_getElementsByTagName(doc, "item");
  const unsigned long n = items ? ixmlNodeList_length(items) : 0;
  for (unsigned long i = 0; i < n; ++i) {
    auto* item = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(items, i));
    const char* id = ixmlElement_getAttribute(item, "id");
    if (!id) continue;
    BzRecordSchedule r;
    r.id = id;
    const std::pair<const char*, std::string*> fields[] = {
        {"class", &r.upnp_class},
        {"title", &r.title},
        {"label", &r.label},
        {"desiredPriority", &r.desiredPriority},
        {"desiredRecordQuality", &r.desiredRecordQuality},
        {"scheduledEventID", &r.scheduledEventID},
        {"scheduledNetworkID", &r.scheduledNetworkID},
        {"scheduledTransportStreamID", &r.scheduledTransportStreamID},
        {"scheduledServiceID", &r.scheduledServiceID},
        {"arib:objectType", &r.arib_objectType},
        {"scheduledStartDateTime", &r.scheduledStartDateTime},
        {"scheduledDuration", &r.scheduledDuration},
        {"totalDesiredRecordCount", &r.totalDesiredRecordCount},
        {"timeMigration", &r.timeMigration},
        {"scheduleState", &r.scheduleState},
        {"currentRecordCount", &r.currentRecordCount},
        {"failRecordCount", &r.failRecordCount},
        {"failRecordState", &r.failRecordState},
        {"repeatDayOfTheWeek", &r.repeatDayOfTheWeek},
        {"keyword", &r.keyword},
        {"genreCode", &r.genreCode},
        {"detachableRec", &r.detachableRec},
        {"useCloudStorage", &r.useCloudStorage}};
    for (const auto& [tag, field] : fields)
      *field = text_or_empty(ItemParser::getElementValueByTag(item, tag));
    if (r.useCloudStorage.empty()) r.useCloudStorage = "0";
    out.push_back(std::move(r));
  }
  if (items) ixmlNodeList_free(items);
  ixmlDocument_free(doc);
  return 0;
}

uint32_t XsrsItemParser::getReservation(const char* document, DMXParam::DmsReservation* records,
                                        uint32_t expectedCount) {
  IXML_Document* doc = ItemParser::parseDocument(document);
  if (!doc) return 0;
  IXML_NodeList* items = ixmlDocument_getElementsByTagName(doc, "item");
  const unsigned long n = items ? ixmlNodeList_length(items) : 0;
  uint32_t valid = 0;
  for (unsigned long i = 0; i < n; ++i) {
    auto* item = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(items, i));
    const char* id = ixmlElement_getAttribute(item, "id");
    const char* cls = ItemParser::getElementValueByTag(item, "class");
    int type = -1;
    if (cls) type = !strcmp(cls, "direct") ? 0 : !strcmp(cls, "manual") ? 1 : !strcmp(cls, "epg") ? 2 : -1;
    if (!id || type < 0) continue;
    if (!records || valid >= expectedCount) {
      ++valid;  // counted, not stored
      continue;
    }
    DMXParam::DmsReservation& r = records[valid++];
    memset(&r, 0, sizeof r);
    auto value = [&](const char* tag) { return ItemParser::getElementValueByTag(item, tag); };
    copy_text(r.object_id, id);
    r.type = type;
    copy_text(r.title, value("title"));
    copy_text(r.label, value("label"));
    const char* priority = value("desiredPriority");
    r.desiredPriority = priority && !strcmp(priority, "high") ? 1 : 0;
    const char* q = value("desiredRecordQuality");
    if (!q)
      r.desiredRecordQuality = 90;
    else
      r.desiredRecordQuality = !strcmp(q, "DR") ? 0 : !strcmp(q, "AVC-HI-RES") ? 1
                             : !strcmp(q, "AVC-MID-RES") ? 2 : !strcmp(q, "AVC-LOW-RES") ? 3 : 99;
    r.eventId = static_cast<uint16_t>(number(value("scheduledEventID"), 16));
    r.startTime = ItemParser::toTime(value("scheduledStartDateTime"));
    r.duration = static_cast<int32_t>(number(value("scheduledDuration"), 10));
    r.originalNetworkId = static_cast<uint16_t>(number(value("scheduledNetworkID"), 16));
    r.transportStreamId = static_cast<uint16_t>(number(value("scheduledTransportStreamID"), 16));
    r.serviceId = static_cast<uint16_t>(number(value("scheduledServiceID"), 16));
    const char* wave = value("arib:objectType");
    r.broadcastWave = !wave ? 0 : !strcmp(wave, "tb") ? 1 : !strcmp(wave, "bs") ? 2 : !strcmp(wave, "cs") ? 4 : 0;
    r.timeMigration = static_cast<uint8_t>(number(value("timeMigration"), 10));
    r.repeatCount = static_cast<int32_t>(number(value("totalDesiredRecordCount"), 10));
    r.repeatWeekDay = static_cast<uint8_t>(number(value("repeatDayOfTheWeek"), 16));
    if (const char* s = value("scheduleState")) {
      const char* states[] = {"idle", "preparing", "running", "indefinite_end", "done"};
      for (int k = 0; k < 5; ++k)
        if (!strcmp(s, states[k])) r.scheduleState = k;
    }
    r.currentRecordCount = static_cast<int32_t>(number(value("currentRecordCount"), 10));
    r.failRecordCount = static_cast<int32_t>(number(value("failRecordCount"), 10));
    r.useCloudStorage = static_cast<uint8_t>(number(value("useCloudStorage"), 10));
  }
  if (items) ixmlNodeList_free(items);
  ixmlDocument_free(doc);
  return valid == expectedCount ? 0 : kBadArgument;
}

int XsrsItemParser::appendElement(IXML_Document* doc, IXML_Element* parent, const char* name,
                                  const char* text) {
  IXML_Element* element = ixmlDocument_createElement(doc, name);
  if (!element) return -1;
  IXML_Node* value = ixmlDocument_createTextNode(doc, text);
  if (!value) {
    ixmlElement_free(element);
    return -2;
  }
  int rc = ixmlNode_appendChild(reinterpret_cast<IXML_Node*>(element), value);
  if (rc != IXML_SUCCESS) {
    ixmlNode_free(value);
    ixmlElement_free(element);
    return rc;
  }
  rc = ixmlNode_appendChild(reinterpret_cast<IXML_Node*>(parent), reinterpret_cast<IXML_Node*>(element));
  if (rc != IXML_SUCCESS) ixmlElement_free(element);
  return rc;
}

uint32_t XsrsItemParser::makeElements(const DMXParam::DmsReservation* record, std::string& out) {
  if (!record) return kGeneralFailure;
  const DMXParam::DmsReservation& r = *record;
  static const char* const kClasses[] = {"direct", "manual", "epg"};
  if (r.type < 0 || r.type > 2) return kGeneralFailure;
  const char* wave = r.broadcastWave == 1 ? "tb" : r.broadcastWave == 2 ? "bs"
                   : r.broadcastWave == 4 ? "cs" : nullptr;
  if (!wave) return kGeneralFailure;

  IXML_Document* doc = ixmlDocument_createDocument();
  if (!doc) return kGeneralFailure;
  IXML_Element* item = ixmlDocument_createElement(doc, "item");
  bool ok = item && ixmlNode_appendChild(reinterpret_cast<IXML_Node*>(doc),
                                         reinterpret_cast<IXML_Node*>(item)) == IXML_SUCCESS;
  char id[sizeof r.object_id];
  snprintf(id, sizeof id, "%.*s", static_cast<int>(sizeof r.object_id - 1), r.object_id);
  ok = ok && ixmlElement_setAttribute(item, "id", id) == IXML_SUCCESS;
  auto add = [&](const char* name, const std::string& text) {
    ok = ok && appendElement(doc, item, name, text.c_str()) == IXML_SUCCESS;
  };
  auto fmt = [](const char* f, unsigned v) {
    char b[24];
    snprintf(b, sizeof b, f, v);
    return std::string(b);
  };
  char title[sizeof r.title], label[sizeof r.label];
  snprintf(title, sizeof title, "%.*s", static_cast<int>(sizeof r.title - 1), r.title);
  snprintf(label, sizeof label, "%.*s", static_cast<int>(sizeof r.label - 1), r.label);
  if (title[0]) add("title", title);
  if (label[0]) add("label", label);
  add("class", kClasses[r.type]);
  if (r.desiredPriority) add("desiredPriority", "high");
  if (r.type != 1) add("scheduledEventID", fmt("0x%04x", r.eventId));
  static const char* const kQualities[] = {"DR", "AVC-HI-RES", "AVC-MID-RES", "AVC-LOW-RES"};
  if (r.desiredRecordQuality >= 0 && r.desiredRecordQuality <= 3)
    add("desiredRecordQuality", kQualities[r.desiredRecordQuality]);
  else if (r.desiredRecordQuality == 90)
    add("desiredRecordQuality", "KEEP-SETTING");
  if (r.type != 0) {
    add("scheduledStartDateTime", ItemParser::toTimeText(r.startTime));
    add("scheduledDuration", std::to_string(r.duration));
  }
  add("scheduledNetworkID", fmt("0x%04x", r.originalNetworkId));
  add("scheduledTransportStreamID", fmt("0x%04x", r.transportStreamId));
  add("scheduledServiceID", fmt("0x%04x", r.serviceId));
  add("arib:objectType", wave);
  add("timeMigration", r.timeMigration ? "1" : "0");
  add("totalDesiredRecordCount", std::to_string(r.repeatCount));
  add("repeatDayOfTheWeek", fmt("0x%02x", r.repeatWeekDay));
  {
    char one[2];  // "%d", one character
    snprintf(one, sizeof one, "%d", r.detachableRec);
    add("detachableRec", one);
  }
  add("useCloudStorage", r.useCloudStorage ? "1" : "0");
  if (ok) {
    DOMString printed = ixmlNodetoString(reinterpret_cast<IXML_Node*>(item));
    ok = printed != nullptr;
    if (ok) out = printed;
    ixmlFreeDOMString(printed);
  }
  ixmlDocument_free(doc);
  return ok ? 0 : kGeneralFailure;
}
