#include "tv-app/network-tuner/cds_item_parser.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "tv-app/network-tuner/item_parser.h"

namespace {

// A text property: the first descendant element's text, or an attribute of that element.
template <class R>
struct Prop {
  const char* field;
  const char* tag;
  const char* attr;  // null: the element's text
  std::string R::*text;
};
template <class R>
struct ListProp {
  const char* field;
  const char* tag;
  TextList R::*list;
};

#define TEXT(R, f, tag) Prop<R>{#f, tag, nullptr, &R::f}
#define ATTR(R, f, tag, attr) Prop<R>{#f, tag, attr, &R::f}
#define LIST(R, f, tag) ListProp<R>{#f, tag, &R::f}

const Prop<BzVideoInfo> kVideoText[] = {
    TEXT(BzVideoInfo, dc_title, "dc:title"),
    TEXT(BzVideoInfo, arib_objectType, "arib:objectType"),
    TEXT(BzVideoInfo, upnp_channelName, "upnp:channelName"),
    TEXT(BzVideoInfo, upnp_channelNr, "upnp:channelNr"),
    TEXT(BzVideoInfo, upnp_scheduledStartTime, "upnp:scheduledStartTime"),
    TEXT(BzVideoInfo, upnp_scheduledEndTime, "upnp:scheduledEndTime"),
    TEXT(BzVideoInfo, dc_description, "dc:description"),
    TEXT(BzVideoInfo, upnp_rating, "upnp:rating"),
    TEXT(BzVideoInfo, upnp_icon, "upnp:icon"),
    ATTR(BzVideoInfo, upnp_icon_arib_resolution, "upnp:icon", "arib:resolution"),
    TEXT(BzVideoInfo, arib_dataProgramInfo, "arib:dataProgramInfo"),
    ATTR(BzVideoInfo, arib_dataProgramInfo_sync, "arib:dataProgramInfo", "sync"),
    TEXT(BzVideoInfo, arib_captionInfo, "arib:captionInfo"),
    TEXT(BzVideoInfo, arib_multiESInfo, "arib:multiESInfo"),
    TEXT(BzVideoInfo, bz_networkID, "bz:networkID"),
    TEXT(BzVideoInfo, bz_transportStreamID, "bz:transportStreamID"),
    TEXT(BzVideoInfo, bz_serviceID, "bz:serviceID"),
    TEXT(BzVideoInfo, bz_genreCode, "bz:genreCode"),
};
const ListProp<BzVideoInfo> kVideoLists[] = {
    LIST(BzVideoInfo, upnp_genre, "upnp:genre"),
    LIST(BzVideoInfo, arib_longDescription, "arib:longDescription"),
    LIST(BzVideoInfo, arib_videoComponentType, "arib:videoComponentType"),
    LIST(BzVideoInfo, arib_audioComponentType, "arib:audioComponentType"),
};
const Prop<BzVideoBroadcast> kBroadcastText[] = {
    TEXT(BzVideoBroadcast, upnp_class, "upnp:class"),
    TEXT(BzVideoBroadcast, bz_serviceType, "bz:serviceType"),
    TEXT(BzVideoBroadcast, upnp_signalStrength, "upnp:signalStrength"),
    TEXT(BzVideoBroadcast, upnp_signalLocked, "upnp:signalLocked"),
    TEXT(BzVideoBroadcast, upnp_tuned, "upnp:tuned"),
    TEXT(BzVideoBroadcast, bz_epg, "bz:epg"),
    TEXT(BzVideoBroadcast, bz_presentEventID, "bz:presentEventID"),
    TEXT(BzVideoBroadcast, bz_followingEventID, "bz:followingEventID"),
    TEXT(BzVideoBroadcast, bz_onesegServiceID, "bz:onesegServiceID"),
    TEXT(BzVideoBroadcast, bz_frequency, "bz:frequency"),
    TEXT(BzVideoBroadcast, bz_transportStreamName, "bz:transportStreamName"),
    TEXT(BzVideoBroadcast, bz_lastScanNotSynced, "bz:lastScanNotSynced"),
    TEXT(BzVideoBroadcast, bz_channelOriginalMpeg2, "bz:originalMpeg2"),
};
const ListProp<BzVideoBroadcast> kBroadcastLists[] = {
    LIST(BzVideoBroadcast, bz_affiliationID, "bz:affiliationID"),
};
const Prop<BzVideoItem> kRecordedText[] = {
    TEXT(BzVideoItem, dc_date, "dc:date"),
    TEXT(BzVideoItem, bz_protection, "bz:protection"),
    TEXT(BzVideoItem, bz_label, "bz:label"),
    TEXT(BzVideoItem, bz_thumbnail, "bz:thumbnail"),
    ATTR(BzVideoItem, bz_thumbnail_count, "bz:thumbnail", "count"),
    ATTR(BzVideoItem, bz_thumbnail_interval, "bz:thumbnail", "interval"),
    TEXT(BzVideoItem, bz_recordingState, "bz:recordingState"),
    TEXT(BzVideoItem, bz_recordedState, "bz:recordedState"),
    TEXT(BzVideoItem, bz_startOffset, "bz:startOffset"),
    TEXT(BzVideoItem, bz_resumeOffset, "bz:resumeOffset"),
    TEXT(BzVideoItem, bz_viewingState, "bz:viewingState"),
    TEXT(BzVideoItem, bz_relationTag, "bz:relationTag"),
    TEXT(BzVideoItem, bz_relationSiteURI, "bz:relationSiteURI"),
    TEXT(BzVideoItem, bz_recordedSize, "bz:recordedSize"),
    TEXT(BzVideoItem, bz_recordedTotalSize, "bz:recordedTotalSize"),
    TEXT(BzVideoItem, bz_recordedFileSize, "bz:recordedFileSize"),
    TEXT(BzVideoItem, bz_originalMpeg2, "bz:originalMpeg2"),
    TEXT(BzVideoItem, bz_recordedQuality, "bz:recordedQuality"),
    TEXT(BzVideoItem, bz_detachable, "bz:detachable"),
    TEXT(BzVideoItem, bz_canPlayContent, "bz:canPlayContent"),
};
const Prop<BzObject> kObjectText[] = {
    TEXT(BzObject, dc_title, "dc:title"),
    TEXT(BzObject, upnp_class, "upnp:class"),
};
const Prop<BzEmmMail> kMailText[] = {
    TEXT(BzEmmMail, dc_date, "dc:date"),
    TEXT(BzEmmMail, dc_description, "dc:description"),
    TEXT(BzEmmMail, bz_reading, "bz:reading"),
    TEXT(BzEmmMail, bz_caBroadcasterGroupID, "bz:caBroadcasterGroupID"),
    TEXT(BzEmmMail, bz_messageID, "bz:messageID"),
};
const Prop<BzReciverMessage> kMessageText[] = {
    TEXT(BzReciverMessage, dc_date, "dc:date"),
    TEXT(BzReciverMessage, dc_description, "dc:description"),
    TEXT(BzReciverMessage, bz_reading, "bz:reading"),
    TEXT(BzReciverMessage, bz_receiverMessageType, "bz:receiverMessageType"),
};
const Prop<BzNetworkInfo> kNetworkText[] = {
    TEXT(BzNetworkInfo, bz_signalQuality, "bz:signalQuality"),
    TEXT(BzNetworkInfo, bz_signalLevel, "bz:signalLevel"),
    TEXT(BzNetworkInfo, bz_signalNoise, "bz:signalNoise"),
    TEXT(BzNetworkInfo, bz_connectonMode, "bz:connectionMode"),
    TEXT(BzNetworkInfo, bz_macAddress, "bz:macAddress"),
    TEXT(BzNetworkInfo, bz_lanType, "bz:lanType"),
    TEXT(BzNetworkInfo, bz_wlanChannel, "bz:wlanChannel"),
    TEXT(BzNetworkInfo, bz_dhcp, "bz:dhcp"),
    TEXT(BzNetworkInfo, bz_ipAddress, "bz:ipAddress"),
    TEXT(BzNetworkInfo, bz_subnetMask, "bz:subnetMask"),
    TEXT(BzNetworkInfo, bz_gateWay, "bz:gateWay"),
    TEXT(BzNetworkInfo, bz_dns, "bz:dns"),
    TEXT(BzNetworkInfo, bz_stationSSID, "bz:stationSSID"),
    TEXT(BzNetworkInfo, bz_stationBand, "bz:stationBand"),
};
const Prop<BzTunerInfo> kTunerText[] = {
    TEXT(BzTunerInfo, bz_deviceName, "bz:deviceName"),
    TEXT(BzTunerInfo, bz_serialNumber, "bz:serialNumber"),
    TEXT(BzTunerInfo, bz_fwVersion, "bz:fwVersion"),
    TEXT(BzTunerInfo, bz_attenuator, "bz:attenuator"),
    TEXT(BzTunerInfo, bz_powerSupply, "bz:powerSupply"),
    TEXT(BzTunerInfo, bz_storageState, "bz:storageState"),
    TEXT(BzTunerInfo, bz_storageTotal, "bz:storageTotal"),
    TEXT(BzTunerInfo, bz_storageUsed, "bz:storageUsed"),
    TEXT(BzTunerInfo, bz_storageFree, "bz:storageFree"),
    TEXT(BzTunerInfo, bz_storageAssumedBitrate, "bz:storageAssumedBitrate"),
    TEXT(BzTunerInfo, bz_areaCode, "bz:areaCode"),
};
const Prop<BzProgressInfo> kProgressText[] = {
    TEXT(BzProgressInfo, bz_progressType, "bz:progressType"),
    TEXT(BzProgressInfo, bz_progressState, "bz:progressState"),
    TEXT(BzProgressInfo, bz_progressCurrent, "bz:progressCurrent"),
    TEXT(BzProgressInfo, bz_progressTotal, "bz:progressTotal"),
};
const Prop<BzAutoMessage> kAutoText[] = {
    TEXT(BzAutoMessage, dc_description, "dc:description"),
    TEXT(BzAutoMessage, bz_display, "bz:display"),
    TEXT(BzAutoMessage, bz_horizontalPosition, "bz:horizontalPosition"),
    TEXT(BzAutoMessage, bz_verticalPosition, "bz:verticalPosition"),
};

#undef TEXT
#undef ATTR
#undef LIST

std::string text_of(const char* text) { return text ? text : ""; }

// The named attribute of the first element of that name inside the item.
std::string first_attribute(IXML_Element* item, const char* tag, const char* attr) {
  IXML_NodeList* list = nullptr;
  ItemParser::getNumberOfElementsByTag(item, tag, &list);
  std::string value = text_of(ItemParser::getAttributeValueByIndex(list, 0, attr));
  if (list) ixmlNodeList_free(list);
  return value;
}

TextList all_texts(IXML_Element* item, const char* tag) {
  IXML_NodeList* list = nullptr;
  const int n = ItemParser::getNumberOfElementsByTag(item, tag, &list);
  TextList out;
  for (int i = 0; i < n; ++i) out.push_back(text_of(ItemParser::getElementValueByIndex(list, i)));
  if (list) ixmlNodeList_free(list);
  return out;
}

template <class R, size_t N>
void fill_texts(IXML_Element* item, R& r, const Prop<R> (&props)[N]) {
  for (const Prop<R>& p : props)
    r.*p.text = p.attr ? first_attribute(item, p.tag, p.attr)
                       : text_of(ItemParser::getElementValueByTag(item, p.tag));
}

// Lists grow: a record filled from several items keeps every item's elements.
template <class R, size_t N>
void fill_lists(IXML_Element* item, R& r, const ListProp<R> (&props)[N]) {
  for (const ListProp<R>& p : props) {
    TextList more = all_texts(item, p.tag);
    (r.*p.list).insert((r.*p.list).end(), more.begin(), more.end());
  }
}

template <class R, size_t N>
void add_fields(CdsItemParser::FieldList& out, const R& r, const Prop<R> (&props)[N]) {
  for (const Prop<R>& p : props) {
    auto at = std::find_if(out.begin(), out.end(), [&](const auto& f) { return f.first == p.field; });
    if (at == out.end()) out.push_back({p.field, {r.*p.text}});
  }
}
template <class R, size_t N>
void add_lists(CdsItemParser::FieldList& out, const R& r, const ListProp<R> (&props)[N]) {
  for (const ListProp<R>& p : props) out.push_back({p.field, r.*p.list});
}

void fill_object_attributes(IXML_Element* item, BzObject& r) {
  r.object_id = getAttribute_safe(item, "id");
  r.parentID = getAttribute_safe(item, "parentID");
  r.restricted = getAttribute_safe(item, "restricted");
}

// The text of the first res with the control point's protocolInfo, and that element.
IXML_Element* chosen_resource(IXML_Element* item, std::string& url) {
  IXML_NodeList* list = nullptr;
  const int n = ItemParser::getNumberOfElementsByTag(item, "res", &list);
  IXML_Element* found = nullptr;
  for (int i = 0; i < n && !found; ++i) {
    const char* protocol = ItemParser::getAttributeValueByIndex(list, i, "protocolInfo");
    if (protocol && strcmp(protocol, CdsItemParser::kResourceProtocol) == 0) {
      found = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(list, static_cast<unsigned long>(i)));
      url = text_of(ItemParser::getElementValueByIndex(list, i));
    }
  }
  if (list) ixmlNodeList_free(list);
  return found;
}

void fill_video(IXML_Element* item, BzVideoInfo& r) {
  fill_object_attributes(item, r);
  r.res.clear();
  chosen_resource(item, r.res);
  fill_texts(item, r, kVideoText);
  fill_lists(item, r, kVideoLists);
}

void fill_broadcast(IXML_Element* item, BzVideoBroadcast& r) {
  fill_video(item, r);
  fill_texts(item, r, kBroadcastText);
  fill_lists(item, r, kBroadcastLists);
}

void fill_recorded(IXML_Element* item, BzVideoItem& r, bool cloudMode) {
  fill_video(item, r);
  r.upnp_class = "object.item.videoItem";
  std::string url;
  IXML_Element* res = chosen_resource(item, url);
  r.res_duration = getAttribute_safe(res, "duration");
  fill_texts(item, r, kRecordedText);
  if (cloudMode) {
    char* end = nullptr;
    unsigned long long id = strtoull(r.object_id.c_str(), &end, 10);
    if (r.object_id.empty() || (end && *end)) id = 0;
    r.object_id = std::to_string(id + CdsItemParser::kCloudIdOffset);
  }
}

// Runs fn on every element named tag of a parsed text with an id attribute; false when the
// text does not parse.
template <class Fn>
bool each_with_id(const char* didl, const char* tag, Fn fn) {
  IXML_Document* doc = ItemParser::parseDocument(didl);
  if (!doc) return false;
  IXML_NodeList* list = ixmlDocument_getElementsByTagName(doc, tag);
  const unsigned long n = list ? ixmlNodeList_length(list) : 0;
  for (unsigned long i = 0; i < n; ++i) {
    auto* e = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(list, i));
    if (ixmlElement_getAttribute(e, "id")) fn(e);
  }
  if (list) ixmlNodeList_free(list);
  ixmlDocument_free(doc);
  return true;
}

// The element form's check: an item with an id and the record's class.
uint32_t check_item(IXML_Element* item, const char* cls) {
  if (!item) return CdsItemParser::kBadArgument;
  const char* c = ItemParser::getElementValueByTag(item, "upnp:class");
  if (!ixmlElement_getAttribute(item, "id") || !c || strcmp(c, cls) != 0)
    return CdsItemParser::kWrongItem;
  return 0;
}

template <class R, size_t N>
uint32_t fill_text_item(IXML_Element* item, R& r, const char* cls, const Prop<R> (&props)[N]) {
  if (uint32_t rc = check_item(item, cls)) return rc;
  fill_object_attributes(item, r);
  fill_texts(item, static_cast<BzObject&>(r), kObjectText);
  fill_texts(item, r, props);
  return 0;
}

unsigned long number(const char* text, int base) { return text ? strtoul(text, nullptr, base) : 0; }

// The longest prefix of at most max bytes that ends on a whole UTF-8 character.
size_t whole_characters(const char* text, size_t length, size_t max) {
  if (length <= max) return length;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

std::string getAttribute_safe(IXML_Element* element, const char* name) {
  if (!element || !name) return {};
  return text_of(ixmlElement_getAttribute(element, name));
}

uint32_t CdsItemParser::getVideoBroadcasts(const char* didl, std::vector<BzVideoBroadcast>& out) {
  each_with_id(didl, "item", [&](IXML_Element* e) {
    BzVideoBroadcast r;
    fill_broadcast(e, r);
    out.push_back(std::move(r));
  });
  return 0;
}

uint32_t CdsItemParser::getVideoBroadcast(const char* didl, BzVideoBroadcast& out) {
  each_with_id(didl, "item", [&](IXML_Element* e) { fill_broadcast(e, out); });
  return 0;
}

uint32_t CdsItemParser::getVideoItems(const char* didl, std::vector<BzVideoItem>& out,
                                      bool cloudMode) {
  each_with_id(didl, "item", [&](IXML_Element* e) {
    BzVideoItem r;
    fill_recorded(e, r, cloudMode);
    out.push_back(std::move(r));
  });
  return 0;
}

uint32_t CdsItemParser::getContainerItems(const char* didl, std::vector<BzObject>& out) {
  const bool parsed = each_with_id(didl, "container", [&](IXML_Element* e) {
    BzObject r;
    fill_object_attributes(e, r);
    out.push_back(std::move(r));
  });
  return parsed ? 0 : kBadArgument;
}

uint32_t CdsItemParser::getEmmMails(const char* didl, std::vector<BzEmmMail>& out) {
  each_with_id(didl, "item", [&](IXML_Element* e) {
    BzEmmMail r;
    fill_object_attributes(e, r);
    fill_texts(e, static_cast<BzObject&>(r), kObjectText);
    fill_texts(e, r, kMailText);
    out.push_back(std::move(r));
  });
  return 0;
}

uint32_t CdsItemParser::getReceiverMessages(const char* didl, std::vector<BzReciverMessage>& out) {
  each_with_id(didl, "item", [&](IXML_Element* e) {
    BzReciverMessage r;
    fill_object_attributes(e, r);
    fill_texts(e, static_cast<BzObject&>(r), kObjectText);
    fill_texts(e, r, kMessageText);
    out.push_back(std::move(r));
  });
  return 0;
}

uint32_t CdsItemParser::getNetworkInfo(IXML_Element* item, BzNetworkInfo& out) {
  return fill_text_item(item, out, "object.item.textItem.networkInfo", kNetworkText);
}

uint32_t CdsItemParser::getTunerInfo(IXML_Element* item, BzTunerInfo& out) {
  if (uint32_t rc = fill_text_item(item, out, "object.item.textItem.tunerInfo", kTunerText))
    return rc;
  IXML_NodeList* list = nullptr;
  if (ItemParser::getNumberOfElementsByTag(item, "bz:remoteControl", &list) > 0) {
    out.bz_remoteControl = text_of(ItemParser::getElementValueByIndex(list, 0));
    out.bz_remoteControl_type = text_of(ItemParser::getAttributeValueByIndex(list, 0, "type"));
    out.bz_remoteControl_Account = text_of(ItemParser::getAttributeValueByIndex(list, 0, "Account"));
  }
  if (list) ixmlNodeList_free(list);
  return 0;
}

uint32_t CdsItemParser::getProgressInfo(IXML_Element* item, BzProgressInfo& out) {
  return fill_text_item(item, out, "object.item.textItem.progressInfo", kProgressText);
}

uint32_t CdsItemParser::getAutoMessage(IXML_Element* item, BzAutoMessage& out) {
  return fill_text_item(item, out, "object.item.textItem.autoMessage", kAutoText);
}

uint32_t CdsItemParser::getTunerState(IXML_Element* item, BzTunerState& out) {
  if (uint32_t rc = check_item(item, "object.item.textItem.tunerState")) return rc;
  fill_object_attributes(item, out);
  fill_texts(item, static_cast<BzObject&>(out), kObjectText);
  TextList codes = all_texts(item, "bz:stateCode");
  out.bz_stateCodes.insert(out.bz_stateCodes.end(), codes.begin(), codes.end());
  out.bz_recplayStateCode = text_of(ItemParser::getElementValueByTag(item, "bz:recplayStateCode"));
  return 0;
}

uint32_t CdsItemParser::getChannel(const char* didl, DMXParam::Channel* channels, uint32_t count) {
  uint32_t items = 0;
  const bool parsed = each_with_id(didl, "item", [&](IXML_Element* e) {
    const uint32_t index = items++;
    if (!channels || index >= count) return;
    DMXParam::Channel& c = channels[index];
    auto value = [&](const char* tag) { return ItemParser::getElementValueByTag(e, tag); };
    c.charCode = 3;
    c.mediaType = 1;
    c.remoteControlKeyId = 0;
    IXML_NodeList* res = nullptr;
    if (ItemParser::getNumberOfElementsByTag(e, "res", &res) == 1)
      snprintf(c.url, sizeof c.url, "%s", text_of(ItemParser::getElementValueByIndex(res, 0)).c_str());
    if (res) ixmlNodeList_free(res);
    c.intensity = static_cast<uint32_t>(number(value("upnp:signalStrength"), 10));
    c.frequency = static_cast<uint32_t>(number(value("bz:frequency"), 10));
    const unsigned long nr = number(value("upnp:channelNr"), 10);
    c.threeDigitNumber = static_cast<uint16_t>((nr % 10000) / 10);
    c.branchNumber = static_cast<uint8_t>(nr % 10);
    c.originalNetworkId = static_cast<uint16_t>(number(value("bz:networkID"), 16));
    c.transportStreamId = static_cast<uint16_t>(number(value("bz:transportStreamID"), 16));
    c.serviceId = static_cast<uint16_t>(number(value("bz:serviceID"), 16));
    c.oneSegServiceId = static_cast<uint32_t>(number(value("bz:onesegServiceID"), 16));
    c.serviceType = static_cast<uint8_t>(number(value("bz:serviceType"), 16));
    c.isOriginalMpeg2 = ItemParser::toBool(value("bz:originalMpeg2")) ? 1 : 0;
    // At most 30 bytes of the name, never ending inside a character.
    const char* name = value("upnp:channelName");
    memset(c.serviceNameUtf8, 0, sizeof c.serviceNameUtf8);
    const size_t n = name ? whole_characters(name, strlen(name), sizeof c.serviceNameUtf8 - 1) : 0;
    if (n) memcpy(c.serviceNameUtf8, name, n);
    c.serviceNameLength = static_cast<uint8_t>(n);
  });
  if (!parsed) return kBadArgument;
  return items == count ? 0 : kBadArgument;
}

uint32_t CdsItemParser::getProgram(IXML_Element* item, DMXParam::Program* p) {
  if (!item || !p) return kBadArgument;
  auto value = [&](const char* tag) { return ItemParser::getElementValueByTag(item, tag); };
  p->charCode = 3;
  const char* event = value("bz:presentEventID");
  p->exist = event ? 1 : 0;
  p->eventId = static_cast<uint16_t>(number(event, 16));
  // The lengths are those of the bytes stored, so that a reader never goes past the field.
  if (const char* title = value("dc:title")) {
    const size_t n = std::min(strlen(title), sizeof p->eventNameUtf8 - 1);
    memset(p->eventNameUtf8, 0, sizeof p->eventNameUtf8);
    memcpy(p->eventNameUtf8, title, n);
    p->eventNameLength = static_cast<uint32_t>(n);
  }
  if (const char* d = value("dc:description")) {
    const size_t n = std::min(strlen(d), sizeof p->eventDescriptionUtf8 - 1);
    memset(p->eventDescriptionUtf8, 0, sizeof p->eventDescriptionUtf8);
    memcpy(p->eventDescriptionUtf8, d, n);
    p->eventDescriptionLength = static_cast<uint32_t>(n);
  }
  p->startTime = ItemParser::toTime(value("upnp:scheduledStartTime"));
  p->duration = static_cast<int32_t>(ItemParser::toTime(value("upnp:scheduledEndTime")) - p->startTime);

  IXML_NodeList* list = nullptr;
  if (ItemParser::getNumberOfElementsByTag(item, "arib:videoComponentType", &list) > 0) {
    p->component.videoCount = 1;
    p->component.video.type = static_cast<int32_t>(number(ItemParser::getElementValueByIndex(list, 0), 10));
    p->component.video.tag = 0;
  }
  if (list) ixmlNodeList_free(list);
  const int audio = ItemParser::getNumberOfElementsByTag(item, "arib:audioComponentType", &list);
  p->component.audioCount = static_cast<uint8_t>(std::min(audio, 8));
  for (int i = 0; i < p->component.audioCount; ++i) {
    p->component.audio[i].type = static_cast<int32_t>(number(ItemParser::getElementValueByIndex(list, i), 10));
    p->component.audio[i].tag = 0;
  }
  if (list) ixmlNodeList_free(list);
  p->component.subtitleCount = static_cast<uint8_t>(number(value("arib:captionInfo"), 10));
  p->component.subtitle.languageCount = 1;

  const int items = ItemParser::getNumberOfElementsByTag(item, "arib:longDescription", &list);
  p->itemCount = static_cast<uint8_t>(std::min(items, 16));
  for (int i = 0; i < p->itemCount; ++i) {
    const char* v = ItemParser::getElementValueByIndex(list, i);
    const size_t length = v ? strlen(v) : 0;
    DMXParam::Program::Item& it = p->item[i];
    memset(it.nameUtf8, 0, sizeof it.nameUtf8);
    memset(it.textUtf8, 0, sizeof it.textUtf8);
    const size_t nameRoom = std::min<size_t>(length, 24);
    const char* space = v ? static_cast<const char*>(memchr(v, ' ', nameRoom)) : nullptr;
    const size_t name = space ? static_cast<size_t>(space - v) : nameRoom;
    if (name) memcpy(it.nameUtf8, v, name);
    it.nameLength = static_cast<uint32_t>(name);
    const size_t text = length > 24 ? std::min(length - 24, sizeof it.textUtf8 - 1) : 0;
    if (text) memcpy(it.textUtf8, v + 24, text);
    it.textLength = static_cast<uint32_t>(text);
  }
  if (list) ixmlNodeList_free(list);

  const unsigned long genre = number(value("bz:genreCode"), 16);
  p->genre[0] = genre & 0xFF;
  p->genre[1] = (genre >> 8) & 0xFF;
  p->genre[2] = (genre >> 16) & 0xFF;
  p->rating = static_cast<uint8_t>(number(value("upnp:rating"), 10));
  return 0;
}

uint32_t CdsItemParser::getProgram(const char* didl, DMXParam::Program* program, uint32_t count,
                                   uint16_t* followingEventId) {
  uint32_t items = 0;
  each_with_id(didl, "item", [&](IXML_Element* e) {
    ++items;
    getProgram(e, program);
    if (followingEventId)
      *followingEventId = static_cast<uint16_t>(
          number(ItemParser::getElementValueByTag(e, "bz:followingEventID"), 16));
  });
  return items == count ? 0 : kBadArgument;
}

uint32_t CdsItemParser::appendTagValue(std::string& out, const char* tag, const char* value) {
  if (!tag || !value) return kBadArgument;
  out += std::string("<") + tag + ">" + value + "</" + tag + ">";
  return 0;
}

uint32_t CdsItemParser::makeTagValues(const DMXParam::DmsContentEditable* r, std::string& out) {
  out.clear();
  if (!r) return kBadArgument;
  char label[sizeof r->label + 1];
  snprintf(label, sizeof label, "%.*s", static_cast<int>(sizeof r->label), r->label);
  appendTagValue(out, "bz:protection", r->protection ? "1" : "0");
  out += ",";
  appendTagValue(out, "bz:label", label);
  out += ",";
  appendTagValue(out, "bz:resumeOffset", std::to_string(r->resumeOffset).c_str());
  out += ",";
  static const char* const kStates[] = {"UNPLAYED", "PLAYING", "PLAYED"};
  if (r->viewingState >= 0 && r->viewingState <= 2)
    appendTagValue(out, "bz:viewingState", kStates[r->viewingState]);
  return 0;
}

CdsItemParser::FieldList CdsItemParser::fieldsOf(const BzObject& r) {
  return {{"object_id", {r.object_id}}, {"parentID", {r.parentID}},
          {"restricted", {r.restricted}}, {"dc_title", {r.dc_title}},
          {"upnp_class", {r.upnp_class}}};
}

CdsItemParser::FieldList CdsItemParser::fieldsOf(const BzVideoBroadcast& r) {
  FieldList out = fieldsOf(static_cast<const BzObject&>(r));
  out.push_back({"res", {r.res}});
  add_fields(out, static_cast<const BzVideoInfo&>(r), kVideoText);
  add_lists(out, static_cast<const BzVideoInfo&>(r), kVideoLists);
  add_fields(out, r, kBroadcastText);
  add_lists(out, r, kBroadcastLists);
  return out;
}

CdsItemParser::FieldList CdsItemParser::fieldsOf(const BzVideoItem& r) {
  FieldList out = fieldsOf(static_cast<const BzObject&>(r));
  out.push_back({"res", {r.res}});
  out.push_back({"res_duration", {r.res_duration}});
  add_fields(out, static_cast<const BzVideoInfo&>(r), kVideoText);
  add_lists(out, static_cast<const BzVideoInfo&>(r), kVideoLists);
  add_fields(out, r, kRecordedText);
  return out;
}

namespace {

struct Replacement {
  uint16_t from, to;
};
constexpr Replacement kGaiji[] = {
    {0xE080, 0x3402}, {0xE082, 0x351F}, {0xE083, 0x8A79}, {0xE085, 0xFA11}, {0xE086, 0x37E2},
    {0xE08F, 0x3EDA}, {0xE090, 0x4093}, {0xE094, 0x4264}, {0xE2F0, 0x2049}, {0xE2FF, 0x3251},
    {0xE380, 0x3252}, {0xE381, 0x3253}, {0xE382, 0x3254}, {0xE39D, 0x3255}, {0xE39E, 0x3256},
    {0xE39F, 0x3257}, {0xE3A0, 0x3258}, {0xE3A1, 0x3259}, {0xE3A2, 0x325A}, {0xE3A3, 0x24EB},
    {0xE3A4, 0x24EC}, {0xE3A5, 0x325B},
};

}  // namespace

void convertArib_JisX0213_2004_Compatible_Utf8(unsigned char* buffer, size_t length) {
  if (!buffer) return;
  size_t i = 0;
  while (i < length) {
    const unsigned char b = buffer[i];
    if (b < 0x80) {
      i += 1;
    } else if ((b & 0xE0) == 0xC0) {
      i += 2;
    } else if ((b & 0xF0) == 0xE0) {
      if (length - i < 3) return;
      uint16_t cp = static_cast<uint16_t>(((b & 0x0F) << 12) | ((buffer[i + 1] & 0x3F) << 6) |
                                          (buffer[i + 2] & 0x3F));
      for (const Replacement& r : kGaiji)
        if (r.from == cp) cp = r.to;
      buffer[i] = static_cast<unsigned char>(0xE0 | (cp >> 12));
      buffer[i + 1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      buffer[i + 2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      i += 3;
    } else if ((b & 0xF8) == 0xF0) {
      i += 4;
    } else if ((b & 0xFC) == 0xF8) {
      i += 5;
    } else if ((b & 0xFE) == 0xFC) {
      i += 6;
    } else {
      return;
    }
  }
}
