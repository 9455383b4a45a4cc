#include "tv-app/receiver/vantor/epg_parser.h"

#include <string.h>

#include <new>

namespace {

// Copies at most `cap` bytes of a text; the length kept.
uint8_t copy_text(uint8_t* dst, uint32_t cap, const uint8_t* src, uint32_t size) {
  if (src == nullptr) return 0;
  const uint32_t n = size < cap ? size : cap;
  memcpy(dst, src, n);
  return static_cast<uint8_t>(n);
}

bool all_ff(const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != 0xFF) return false;
  }
  return true;
}

template <typename T>
std::unique_ptr<T[]> make_array(size_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

constexpr uint32_t kJapan = 0x4A504E;  // ISO 3166 "JPN"
constexpr uint32_t kMaxDataEntries = 32;
constexpr uint32_t kMaxItems = 255;
constexpr uint32_t kItemText = 440;
constexpr uint32_t kItemPiece = 255;

}  // namespace

CEPGParser::CEPGParser() { clear(); }

CEPGParser::~CEPGParser() { clear(); }

void CEPGParser::clear() {
  startTime.reset();
  duration.reset();
  serviceId = eventId = 0;
  state = freeCaMode = 0;
  eventNameLength = textLength = 0;
  memset(eventName, 0, sizeof eventName);
  memset(text, 0, sizeof text);
  memset(contentNibbleLevel1, 0xFF, sizeof contentNibbleLevel1);
  memset(contentNibbleLevel2, 0xFF, sizeof contentNibbleLevel2);
  memset(userNibble, 0xFF, sizeof userNibble);
  digitalCopyControlPresent = false;
  digital_recording_control_data = maximum_bit_rate_flag = component_control_flag = copy_control_type = 0;
  APS_control_data = maximum_bit_rate = 0;
  numberOfCopyControlComponents = 0;
  copyControlComponents.reset();
  parentalRating = 0;
  contractPresent = false;
  CA_system_id = 0;
  CA_unit_id = 0;
  numberOfContractComponentTags = 0;
  memset(contractComponentTags, 0, sizeof contractComponentTags);
  contractVerificationInfoLength = 0;
  memset(contractVerificationInfo, 0, sizeof contractVerificationInfo);
  numberOfEventShares = numberOfEventGroups = 0;
  eventShares.reset();
  eventGroups.reset();
  numberOfComponents = numberOfAudioComponents = numberOfCaptions = numberOfData = 0;
  components.reset();
  audioComponents.reset();
  captions.reset();
  data.reset();
  numberOfItems = 0;
  items.reset();
}

uint32_t CEPGParser::setEpgEvent(const CEPGEvent* event) {
  if (event == nullptr) return kEpgParserEmptyArgument;
  clear();
  event_ = event;
  if (!all_ff(event->startTime, 5)) {
    startTime.reset(new (std::nothrow) CUDateTime(event->startTime, kCUDateTypeMJDBCDTime));
  }
  if (!all_ff(event->duration, 3)) duration.reset(new (std::nothrow) CUTime(event->duration, kCUDateTypeBCDTime));
  serviceId = event->serviceId;
  eventId = event->eventId;
  state = event->status;
  freeCaMode = event->freeCaMode;
  const uint32_t r = setComponentInformation();
  if (r != 0) return r;
  setBaseInformation();
  return setExtendedInformation();
}

uint32_t CEPGParser::isSourceOfEventShare(bool* source) const {
  if (source == nullptr) return kEpgParserEmptyArgument;
  if (state != 2) return kEpgParserMissingDescriptor;
  bool own = numberOfEventShares == 0;
  for (uint32_t i = 0; i < numberOfEventShares && !own; ++i) own = eventShares[i].serviceId == serviceId;
  *source = own;
  return 0;
}

uint32_t CEPGParser::isSourceOfEventShare(uint16_t sid, bool* source) const {
  const uint32_t r = isSourceOfEventShare(source);
  if (r != 0 || !*source) return r;
  bool found = sid == serviceId;
  for (uint32_t i = 0; i < numberOfEventShares && !found; ++i) found = eventShares[i].serviceId == sid;
  *source = found;
  return 0;
}

uint32_t CEPGParser::setComponentInformation() {
  uint32_t r = setComponentDescriptors();
  if (r == 0) r = setAudioComponentDescriptors();
  if (r == 0) r = setDataContentDescriptors();
  return r;
}

uint32_t CEPGParser::setComponentDescriptors() {
  const uint32_t n = event_->getCount(CEPGEvent::kComponent);
  if (n == 0) return 0;
  components = make_array<epgComponentInfo_t>(n);
  if (!components) return kEpgParserNoMemory;
  for (uint32_t i = 0; i < n; ++i) {
    const CComponentDescriptor* d = event_->getComponentDescriptor(i);
    if (d == nullptr) return kEpgParserMissingDescriptor;
    epgComponentInfo_t& c = components[i];
    c.component_type = d->getComponentType();
    c.component_tag = d->getComponentTag();
    uint32_t size = 0;
    const uint8_t* t = d->getText(&size);
    c.textLength = copy_text(c.text, sizeof c.text, t, size);
    numberOfComponents = static_cast<uint8_t>(i + 1);
  }
  return 0;
}

uint32_t CEPGParser::setAudioComponentDescriptors() {
  const uint32_t n = event_->getCount(CEPGEvent::kAudioComponent);
  if (n == 0) return 0;
  audioComponents = make_array<epgAudioComponentInfo_t>(n);
  if (!audioComponents) return kEpgParserNoMemory;
  for (uint32_t i = 0; i < n; ++i) {
    const CAudioComponentDescriptor* d = event_->getAudioComponentDescriptor(i);
    if (d == nullptr) return kEpgParserMissingDescriptor;
    epgAudioComponentInfo_t& a = audioComponents[i];
    a.ISO_639_language_code = d->getISO639LanguageCode();
    a.ISO_639_language_code_2 = d->getISO639LanguageCode2();
    a.component_type = d->getComponentType();
    a.component_tag = d->getComponentTag();
    a.ES_multi_lingual_flag = d->getEsMultiLingualFlag() ? 1 : 0;
    a.main_component_flag = d->getMainComponentFlag() ? 1 : 0;
    a.quality_indicator = d->getQualityIndicator();
    a.sampling_rate = d->getSamplingERate();
    uint32_t size = 0;
    const uint8_t* t = d->getText(&size);
    a.textLength = copy_text(a.text, sizeof a.text, t, size);
    numberOfAudioComponents = static_cast<uint8_t>(i + 1);
  }
  return 0;
}

uint32_t CEPGParser::setDataContentDescriptors() {
  const uint32_t n = event_->getCount(CEPGEvent::kDataContent);
  if (n == 0) return 0;
  uint32_t n_captions = 0, n_data = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const CDataContentDescriptor* d = event_->getDataContentDescriptor(i);
    if (d == nullptr) return kEpgParserMissingDescriptor;
    const uint16_t id = d->getDataComponentID();
    if (id == 0x0008) ++n_captions;
    else if (id == 0x0007 || id == 0x000B || id == 0x000C) ++n_data;
  }
  if (n_captions > kMaxDataEntries) n_captions = kMaxDataEntries;
  if (n_data > kMaxDataEntries) n_data = kMaxDataEntries;
  if (n_captions != 0) {
    captions = make_array<epgCaptionInfo_t>(n_captions);
    if (!captions) return kEpgParserNoMemory;
  }
  if (n_data != 0) {
    data = make_array<epgDataInfo_t>(n_data);
    if (!data) return kEpgParserNoMemory;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const CDataContentDescriptor* d = event_->getDataContentDescriptor(i);
    const uint16_t id = d->getDataComponentID();
    uint32_t selector = 0;
    d->getSelectorByte(&selector);
    uint32_t size = 0;
    const uint8_t* t = d->getText(&size);
    if (id == 0x0008 && numberOfCaptions < n_captions) {
      epgCaptionInfo_t& c = captions[numberOfCaptions++];
      c.textLength = copy_text(c.text, sizeof c.text, t, size);
      if (selector != 0) {
        c.numberOfLanguages = d->getNumOfLanguages();
        for (int k = 0; k < 2 && k < c.numberOfLanguages; ++k) {
          c.languageTag[k] = d->getLanguageTag(k);
          c.ISO_639_language_code[k] = d->getISO639LanguageCodeOfCaption(k);
        }
      }
    } else if ((id == 0x0007 || id == 0x000B || id == 0x000C) && numberOfData < n_data) {
      epgDataInfo_t& e = data[numberOfData++];
      if (size != 0) e.textLength = copy_text(e.text, sizeof e.text, t, size);
      e.entryComponent = d->getEntryComponent();
      if (selector != 0) {
        e.documentResolution = d->getDocumentResolution();
        e.associatedContentsFlag = d->getAssociatedContentsFlag();
        e.contentIdFlag = d->getContentIdFlag();
        if (e.contentIdFlag != 0) {
          e.contentId = d->getContentId();
          e.contentVersion = d->getContentVersion();
        }
      }
    }
  }
  return 0;
}

void CEPGParser::setBaseInformation() {
  setShortEventDescriptor();
  setContentDescriptor();
  setDigitalCopyControlDescriptor();
  setCAContractInfoDescriptor();
  setEventGroupDescriptors();
  setParentalRateDescriptor();
}

uint32_t CEPGParser::setShortEventDescriptor() {
  const CShortEventDescriptor* d = event_->getShortEventDescriptor();
  if (d == nullptr) return kEpgParserMissingDescriptor;
  uint32_t size = 0;
  const uint8_t* t = d->getEventName(&size);
  eventNameLength = copy_text(eventName, sizeof eventName, t, size);
  t = d->getText(&size);
  textLength = copy_text(text, sizeof text, t, size);
  return 0;
}

void CEPGParser::setContentDescriptor() {
  const CContentDescriptor* d = event_->getContentDescriptor();
  if (d == nullptr) return;
  uint32_t genres = 0, users = 0;
  const uint32_t n = d->getLoopCount();
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t k = static_cast<int32_t>(i);
    if (d->getNibble(k) == 0xE0) {
      if (users < 4) userNibble[users++] = d->getUserNibble(k);
    } else if (genres < 3) {
      contentNibbleLevel1[genres] = d->getNibbleLevel1(k);
      contentNibbleLevel2[genres] = d->getNibbleLevel2(k);
      ++genres;
    }
  }
}

uint32_t CEPGParser::setDigitalCopyControlDescriptor() {
  const CDigitalCopyControlDescriptor* d = event_->getDigitalCopyControlDescriptor();
  if (d == nullptr) return kEpgParserMissingDescriptor;
  digitalCopyControlPresent = true;
  digital_recording_control_data = d->getDigitalRecordingControlData();
  maximum_bit_rate_flag = d->getMaximumBitRateFlag();
  component_control_flag = d->getComponentControlFlag();
  copy_control_type = d->getCopyControlType();
  APS_control_data = d->getAPSControlData();
  if (maximum_bit_rate_flag) maximum_bit_rate = d->getMaximumBitRate();
  if (!component_control_flag) return 0;
  uint32_t n = d->getNumberOfComponentControlLoops();
  if (n > 255) n = 255;
  if (n == 0) return 0;
  copyControlComponents = make_array<epgCopyControlComponent_t>(n);
  if (!copyControlComponents) return kEpgParserNoMemory;
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t k = static_cast<int32_t>(i);
    epgCopyControlComponent_t& c = copyControlComponents[i];
    c.component_tag = d->getComponentTag(k);
    c.digital_recording_control_data = d->getComponentDigitalRecordingControlData(k);
    c.maximum_bit_rate_flag = d->getComponentMaximumBitRateFlag(k);
    c.copy_control_type = d->getComponentCopyControlType(k);
    c.APS_control_data = d->getComponentAPSControlData(k);
    if (c.maximum_bit_rate_flag) c.maximum_bit_rate = d->getComponentMaximumBitRate(k);
  }
  numberOfCopyControlComponents = static_cast<uint8_t>(n);
  return 0;
}

void CEPGParser::setCAContractInfoDescriptor() {
  const CCAContractInfoDescriptor* d = event_->getCAContractInfoDescriptor();
  if (d == nullptr) return;
  contractPresent = true;
  CA_system_id = d->getCASystemId();
  CA_unit_id = d->getCAUnitId();
  uint32_t tags = 0, info = 0;
  const uint8_t* t = d->getComponentTag(&tags);
  const uint8_t* v = d->getContractVerificationInfo(&info);
  if (t == nullptr || tags < 1 || tags > sizeof contractComponentTags || info > sizeof contractVerificationInfo) {
    contractPresent = false;
    return;
  }
  numberOfContractComponentTags = copy_text(contractComponentTags, sizeof contractComponentTags, t, tags);
  contractVerificationInfoLength = copy_text(contractVerificationInfo, sizeof contractVerificationInfo, v, info);
}

uint32_t CEPGParser::setEventGroupDescriptors() {
  const uint32_t n = event_->getCount(CEPGEvent::kEventGroup);
  uint32_t shares = 0, same = 0, other = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const CEventGroupDescriptor* d = event_->getEventGroupDescriptor(i);
    if (d == nullptr) continue;
    switch (d->getGroupType()) {
      case 1: shares += d->getEventCount(); break;
      case 2: case 3: same += d->getEventCount(); break;
      case 4: case 5: other += d->getOtherNetworkEventCount(); break;
      default: break;
    }
  }
  // The counts are 8-bit: entries beyond 255 of a kind are not taken.
  if (shares > 255) shares = 255;
  if (same + other > 255) {
    if (same > 255) same = 255;
    other = 255 - same;
  }
  if (shares != 0) {
    eventShares = make_array<epgEventShare_t>(shares);
    if (!eventShares) return kEpgParserNoMemory;
  }
  if (same + other != 0) {
    eventGroups = make_array<epgEventGroup_t>(same + other);
    if (!eventGroups) return kEpgParserNoMemory;
  }
  uint32_t s = 0, g = 0, o = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const CEventGroupDescriptor* d = event_->getEventGroupDescriptor(i);
    if (d == nullptr) continue;
    const uint8_t type = d->getGroupType();
    if (type == 1) {
      for (int32_t k = 0; k < d->getEventCount() && s < shares; ++k, ++s) {
        eventShares[s] = {d->getServiceId(k), d->getEventId(k)};
      }
    } else if (type == 2 || type == 3) {
      for (int32_t k = 0; k < d->getEventCount() && g < same; ++k, ++g) {
        eventGroups[g] = {type, 0, 0, d->getServiceId(k), d->getEventId(k)};
      }
    } else if (type == 4 || type == 5) {
      for (int32_t k = 0; k < static_cast<int32_t>(d->getOtherNetworkEventCount()) && o < other; ++k, ++o) {
        eventGroups[same + o] = {type, d->getOtherNetworkEvent_OriginalNetworkId(k),
                                 d->getOtherNetworkEvent_TransportStreamId(k), d->getOtherNetworkEvent_ServiceId(k),
                                 d->getOtherNetworkEvent_EventId(k)};
      }
    }
  }
  numberOfEventShares = static_cast<uint8_t>(s);
  numberOfEventGroups = static_cast<uint8_t>(g + o);
  // Same-network entries that were fewer than counted leave no gap before the others.
  if (g < same && o != 0) memmove(&eventGroups[g], &eventGroups[same], o * sizeof(epgEventGroup_t));
  return 0;
}

void CEPGParser::setParentalRateDescriptor() {
  const CParentalRateDescriptor* d = event_->getParentalRateDescriptor();
  if (d == nullptr) return;
  const uint32_t n = d->getLoopCount();
  for (uint32_t i = 0; i < n; ++i) {
    if (d->getCountryCode(static_cast<int32_t>(i)) == kJapan) {
      parentalRating = d->getRating(static_cast<int32_t>(i));
      return;
    }
  }
}

uint32_t CEPGParser::setExtendedInformation() {
  const uint32_t n = event_->getCount(CEPGEvent::kExtendedEvent);
  uint32_t total = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const CExtendedEventDescriptor* d = event_->getExtendedEventDescriptor(i);
    if (d == nullptr) return kEpgParserMissingDescriptor;
    total += d->getNumberOfItems();
  }
  if (total > kMaxItems) total = kMaxItems;
  if (total == 0) return 0;
  items = make_array<epgItemInfo_t>(total);
  if (!items) return kEpgParserNoMemory;
  uint32_t formed = 0;
  epgItemInfo_t* current = nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    const CExtendedEventDescriptor* d = event_->getExtendedEventDescriptor(i);
    const uint32_t entries = d->getNumberOfItems();
    for (uint32_t k = 0; k < entries; ++k) {
      uint32_t dsize = 0, isize = 0;
      const uint8_t* desc = d->getItemDescription(static_cast<int32_t>(k), &dsize);
      const uint8_t* item = d->getItem(static_cast<int32_t>(k), &isize);
      if (desc == nullptr) dsize = 0;
      if (item == nullptr) isize = 0;
      if (current == nullptr || dsize != 0) {
        // The array holds as many items as the descriptors count, at most 255: a walk that
        // would form more stops here rather than write past it.
        if (formed == total) goto done;
        current = &items[formed++];
        current->itemDescriptionLength = copy_text(current->itemDescription, sizeof current->itemDescription, desc, dsize);
        current->itemLength = copy_text(current->item, kItemPiece < kItemText ? kItemPiece : kItemText, item, isize);
        continue;
      }
      uint32_t room = kItemText - current->itemLength;
      if (room > kItemPiece) room = kItemPiece;
      current->itemLength = static_cast<uint16_t>(current->itemLength +
                                                  copy_text(current->item + current->itemLength, room, item, isize));
    }
  }
done:
  numberOfItems = static_cast<uint8_t>(formed);
  return 0;
}
