/*
 * Converts between the tuner's fixed-size records and the application's channels, programmes and
 * media contents. Records coming in become a property dictionary first, and the model object is
 * built from that; channels then receive their tick from a default rule or the saved choice. Going
 * out, a record is zeroed and then filled field by field. Text is bounded by both its stated
 * length and its field size when read, and by whole UTF-8 characters when written. A text that
 * cannot be decoded is left out of the dictionary, so readers must expect missing keys.
 */
#include "tv-app/model/data_converters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/defaults/user_defaults.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/genres.h"
#include "tv-app/model/text_utility.h"

namespace mirsk {

namespace {

// The bytes of a text field: at most min(length, field size), ending before the first zero.
std::string field_bytes(const char* field, size_t field_size, size_t length) {
  // The stated length is not relied on alone: 25 in a 20-byte field reads at most 20 bytes. The
  // field needs no terminating zero, because the search stops at the same limit.
  const size_t limit = std::min(length, field_size);
  const void* zero = std::memchr(field, 0, limit);
  const size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - field) : limit;
  return std::string(field, n);
}

std::optional<std::string> utf8_field(const char* field, size_t field_size, size_t length) {
  std::string bytes = field_bytes(field, field_size, length);
  // Invalid text is refused as a whole, not repaired. That includes a text whose last character is
  // cut off by the field's end.
  if (!isValidUtf8(bytes.data(), bytes.size())) return std::nullopt;
  return bytes;
}

// UTF-16 units (host order, the little-endian machine's) up to a zero unit within the field and
// the byte length, as UTF-8; none for an unpaired surrogate.
std::optional<std::string> utf16_field(const uint16_t* field, size_t field_units, size_t length_bytes) {
  // An odd byte length is rounded up to a whole unit, so 5 bytes give 3 units, and the field size
  // still caps the result.
  const size_t limit = std::min((length_bytes + 1) / 2, field_units);
  std::string out;
  for (size_t i = 0; i < limit; ++i) {
    uint32_t u = field[i];
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate needs its low partner inside the limit, so a pair cut by the stated
      // length fails even if the field holds the other half.
      if (i + 1 >= limit || field[i + 1] < 0xDC00 || field[i + 1] > 0xDFFF) return std::nullopt;
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra increment below steps over
      // the low half, which would otherwise be met alone and rejected.
      u = 0x10000 + ((u - 0xD800) << 10) + (field[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    }
    appendUtf8(out, u);
  }
  return out;
}

// A text of a programme record in the form its character code names.
std::optional<std::string> program_text(int32_t char_code, const char* utf8, size_t utf8_size, const char* sjis,
                                        size_t sjis_size, const uint16_t* utf16, size_t utf16_units, uint32_t length) {
  // Code 3 selects the UTF-8 member and code 2 the UTF-16 member, with the length counted in bytes
  // for both; other codes are read as Shift-JIS.
  if (char_code == 3) return utf8_field(utf8, utf8_size, length);
  if (char_code == 2) return utf16_field(utf16, utf16_units, length);
  return shiftJisToUtf8(field_bytes(sjis, sjis_size, length));
}

// Pastes the three suffixes onto a member name and takes sizeof of each result, so those members
// must be arrays. With a pointer the size would be that of the pointer and the text would be cut.
#define PROGRAM_TEXT(code, prefix, length)                                                         \
  program_text(code, prefix##Utf8, sizeof prefix##Utf8, prefix##Sjis, sizeof prefix##Sjis, \
                     prefix##Utf16, sizeof prefix##Utf16 / sizeof(uint16_t), length)

// Copies text into a zero-terminated field of `size` bytes, at most max_bytes of it, never
// ending inside a UTF-8 character. Returns the bytes stored.
size_t put_text(char* field, size_t size, const std::string& text, size_t max_bytes) {
  // One byte is reserved for the terminating zero. The field size must be at least 1, because 0
  // would wrap to a huge limit.
  const size_t limit = std::min(max_bytes, size - 1);
  // With characters of three bytes and a limit of 20, six characters or 18 bytes are stored, not
  // 20.
  const size_t n = wholeCharacterPrefix(text.data(), text.size(), limit);
  std::memcpy(field, text.data(), n);
  field[n] = 0;
  return n;
}

}  // namespace

std::optional<std::string> utf8TextOfField(const char* field, size_t fieldSize, size_t length) {
  return utf8_field(field, fieldSize, length);
}

std::optional<std::string> utf16TextOfField(const uint16_t* field, size_t fieldUnits, size_t lengthBytes) {
  return utf16_field(field, fieldUnits, lengthBytes);
}

quarn::Dictionary DataConverters::mutableDictionaryFromDmxChannel(const DMXParam::Channel& r,
                                                                   const PhysicalChannelBlock& block) {
  quarn::Dictionary d;
  d["intensity"] = int64_t{r.intensity};
  d["frequency"] = int64_t{r.frequency};
  // The key's spelling is part of the data format: channelsFromDmxChannel overwrites the same key
  // for the one-seg entry, and a different spelling there would add a second key instead.
  d["threeDigitNumbr"] = int64_t{r.threeDigitNumber};
  d["branchNumber"] = int64_t{r.branchNumber};
  d["originalNetworkId"] = int64_t{r.originalNetworkId};
  d["transportStreamId"] = int64_t{r.transportStreamId};
  d["serviceId"] = int64_t{r.serviceId};
  d["serviceType"] = int64_t{r.serviceType};
  d["remoteControlKeyId"] = int64_t{r.remoteControlKeyId};
  d["lastScanNotSynced"] = r.lastScanNotSynced != 0;
  d["remoteProhibit"] = r.remoteProhibit != 0;
  d["originalMpeg2"] = r.isOriginalMpeg2 != 0;
  if (auto name = utf8_field(r.serviceNameUtf8, sizeof r.serviceNameUtf8, r.serviceNameLength)) d["serviceName"] = *name;
  if (auto url = utf8_field(r.url, sizeof r.url, sizeof r.url)) d["url"] = *url;
  quarn::Array ids;
  // The count in the record is capped by the array. sizeof serves as the number of elements, which
  // holds only while an id is one byte.
  const size_t count = std::min<size_t>(r.affiliationIdsLen, sizeof r.affiliationIds);
  for (size_t i = 0; i < count; ++i) ids.emplace_back(int64_t{r.affiliationIds[i]});
  d["affiliationIds"] = std::move(ids);
  // The lookup is optional, and its answer 0xFFFFFFFF means no number; in both cases phyNumber
  // stays absent instead of carrying a false value.
  if (block) {
    const uint32_t phy = block(r.frequency);
    if (phy != 0xFFFFFFFFu) d["phyNumber"] = int64_t{phy};
  }
  return d;
}

ChannelArray DataConverters::channelsFromDmxChannel(const DMXParam::Channel& r, const PhysicalChannelBlock& block) {
  ChannelArray out;
  quarn::Dictionary d = mutableDictionaryFromDmxChannel(r, block);
  ChannelRef first = Channel::channelWithInfo(d);
  // The tick must be settled before the one-seg entry is built, because that entry copies it.
  applyCheck(*first);
  out.push_back(first);
  // A non-zero one-seg service id yields a second channel from the same dictionary, with that
  // service id and 600 added to the number: 11 becomes 611. Both values are kept to 16 bits.
  if (r.oneSegServiceId != 0) {
    d["serviceId"] = int64_t{r.oneSegServiceId & 0xFFFF};
    d["threeDigitNumbr"] = int64_t{(r.threeDigitNumber + 600) & 0xFFFF};
    // The one-seg entry takes over the first channel's tick and does not go through applyCheck, so
    // a choice saved under its own id is not looked up here.
    d["checked"] = first->checked();
    out.push_back(Channel::channelWithInfo(d));
  }
  return out;
}

std::optional<ChannelArray> DataConverters::channelListFromDmxChannelList(const DMXParam::Channel* records,
                                                                          size_t count,
                                                                          const PhysicalChannelBlock& block) {
  // No records answers none, which callers can tell from a list.
  if (!records || count == 0) return std::nullopt;
  ChannelArray out;
  for (size_t i = 0; i < count; ++i) {
    for (auto& c : channelsFromDmxChannel(records[i], block)) {
      // A channel whose channelRefId is already listed is dropped, so the first occurrence wins
      // and record order is kept. The search is linear for each channel, so the cost grows with
      // the square of the list.
      const bool known = std::any_of(out.begin(), out.end(),
                                     [&](const ChannelRef& o) { return o->channelRefId() == c->channelRefId(); });
      if (!known) out.push_back(std::move(c));
    }
  }
  return out;
}

bool DataConverters::getDefaultCheck(const Channel& c) {
  const uint16_t onid = c.originalNetworkId();
  const uint16_t sid = c.serviceId();
  if (onid == 0x200 || onid == 6 || onid == 7) return true;
  if (onid == 4) {
    // On network 4 everything is ticked except these ranges, whose ends are included: 291 is
    // unticked, 101 is ticked. The last range stops at 898, so 899 is ticked.
    return !((sid >= 290 && sid <= 299) || (sid >= 590 && sid <= 599) || (sid >= 890 && sid <= 898));
  }
  // Tests that bits 7 and 8 of the service id are both set: 0x5B8 shifted right by 7 is 11, whose
  // low two bits are 3, so it is ticked. For 0x400 the shift gives 8 and the test fails. Other
  // services need remote key 2 or a number ending in 1, such as 101.
  const bool partial = ((sid >> 7) & 3) == 3;
  return partial || c.remoteControlKeyId() == 2 || c.threeDigitNumbr() % 10 == 1;
}

void DataConverters::applyCheck(Channel& c) {
  bool tick = getDefaultCheck(c);
  if (auto stored = quarn::UserDefaults::standard().dictionary(kChannelCheckedInfoKey)) {
    char key[16];
    // Saved choices are keyed by the channelRefId in decimal. Sixteen characters hold the ten
    // digits of the largest 32-bit value and the zero.
    snprintf(key, sizeof key, "%u", c.channelRefId());
    auto it = stored->find(key);
    // A saved choice overrides the default rule, but only as a boolean or number; an entry of
    // another type is ignored and the default stands.
    if (it != stored->end() && (it->second.is_bool() || it->second.is_number())) tick = it->second.to_bool();
  }
  c.setChecked(tick);
}

DMXParam::Channel DataConverters::dmxChannelFromChannel(const Channel& c) {
  DMXParam::Channel r;
  // Clearing must come first: fields not set below, such as the service name, then go out as
  // zeros, and no leftover memory ends up in the record.
  std::memset(&r, 0, sizeof r);
  r.threeDigitNumber = c.threeDigitNumbr();
  r.branchNumber = c.branchNumber();
  r.frequency = c.frequency();
  r.originalNetworkId = c.originalNetworkId();
  r.remoteControlKeyId = c.remoteControlKeyId();
  r.serviceId = c.serviceId();
  r.serviceType = c.serviceType();
  r.urlServiceId = c.urlServiceId();
  r.isOriginalMpeg2 = c.isOriginalMpeg2() ? 1 : 0;
  r.lastScanNotSynced = c.lastScanNotSynced() ? 1 : 0;
  r.remoteProhibit = c.remoteProhibit() ? 1 : 0;
  // Ids beyond the array's capacity are dropped, and the stored length is the number copied, not
  // the number the channel has.
  const size_t ids = std::min<size_t>(c.affiliationIds().size(), sizeof r.affiliationIds);
  std::copy_n(c.affiliationIds().begin(), ids, r.affiliationIds);
  r.affiliationIdsLen = static_cast<uint8_t>(ids);
  if (auto url = c.url()) put_text(r.url, sizeof r.url, *url, sizeof r.url - 1);
  return r;
}

ChannelInfo DataConverters::channelInfoFromChannel(const Channel& c) {
  ChannelInfo info;
  std::memset(&info, 0, sizeof info);
  info.originalNetworkId = c.originalNetworkId();
  info.serviceId = c.serviceId();
  if (auto url = c.url()) put_text(info.url, sizeof info.url, *url, sizeof info.url - 1);
  info.threeDigitNumber = c.threeDigitNumbr();
  info.physicalChannelNumber = static_cast<int32_t>(c.phyNumber());
  info.frequency = static_cast<int32_t>(c.frequency());
  return info;
}

DMXParam::DmsContent DataConverters::dmsContentFromMediaContent(const MediaContent& m) {
  DMXParam::DmsContent r;
  std::memset(&r, 0, sizeof r);
  const MediaContent::Values& v = m.values();
  put_text(r.object_id, sizeof r.object_id, v.object_id, sizeof r.object_id - 1);
  put_text(r.dc_title, sizeof r.dc_title, v.dc_title, sizeof r.dc_title - 1);
  put_text(r.res, sizeof r.res, v.res, sizeof r.res - 1);
  r.isOriginalMpeg2 = v.originalMpeg2 ? 1 : 0;
  // The fraction of a second is cut towards zero, so 12.9 becomes 12. Without a start date the
  // field keeps the 0 from the clearing.
  if (v.startDate) r.dc_date = static_cast<int64_t>(std::trunc(v.startDate->seconds));
  r.res_duration = static_cast<int32_t>(v.res_duration);
  r.protection = m.isProtected() ? 1 : 0;
  // Types 0, 1 and 2 become the single bits 1, 2 and 4; another type leaves 0.
  // broadcastWaveFromBroadcastType expects a different numbering, so the two are not
  // interchangeable: type 2 gives 4 here and 2 there.
  switch (v.broadcastType) {
    case 0:
      r.broadcastWave = 1;
      break;
    case 1:
      r.broadcastWave = 2;
      break;
    case 2:
      r.broadcastWave = 4;
      break;
    default:
      break;
  }
  if (v.serviceName) {
    // The record counts the bytes of the name with its terminating zero.
    const size_t n = put_text(r.serviceNameUtf8, sizeof r.serviceNameUtf8, *v.serviceName, 20);
    // Six characters of three bytes store 18 bytes and a length of 19. An empty name gives 1,
    // while an absent one leaves 0, so the two remain distinguishable.
    r.serviceNameLength = static_cast<uint8_t>(n + 1);
  }
  r.threeDigitNumber = static_cast<uint16_t>(v.channelNumber);
  r.branchNumber = static_cast<uint8_t>(v.channelBranch);
  r.originalNetworkId = v.originalNetworkId;
  r.serviceId = v.serviceId;
  if (v.labelText) put_text(r.label, sizeof r.label, *v.labelText, sizeof r.label - 1);
  r.thumbnail.interval = static_cast<uint32_t>(v.thumbnailInterval);
  r.thumbnail.count = static_cast<uint32_t>(v.numberOfThumbnails);
  r.recordingState = static_cast<uint8_t>(m.recordingState());
  r.recordedState = v.recordedState;
  r.startOffset = m.startOffset();
  r.resumeOffset = m.resumeOffset();
  const int64_t viewing = m.playbackState();
  // States 0 to 2 pass unchanged and 3 or more are folded into 2.
  r.viewingState = static_cast<int32_t>(viewing >= 3 ? 2 : viewing);
  // Qualities from 6 upwards are sent as 0; lower ones pass unchanged.
  r.recordedQuality = v.recordedQuality >= 6 ? 0 : v.recordedQuality;
  r.isCloudContent = m.isCloudContent() ? 1 : 0;
  r.canPlayContent = v.canPlayContent ? 1 : 0;
  return r;
}

quarn::Dictionary DataConverters::eventDictionaryFromDmxProgram(const DMXParam::Program& p, int32_t next_event_id) {
  quarn::Dictionary d;
  d["CharCode"] = p.charCode == 2 ? "UTF16" : p.charCode == 1 ? "S-JIS" : "UTF8";
  // A length below 2 counts as no text, and the key is then left out just as for text that cannot
  // be decoded.
  if (p.eventNameLength >= 2) {
    if (auto t = PROGRAM_TEXT(p.charCode, p.eventName, p.eventNameLength)) d[kProgramEventName] = *t;
  }
  if (p.eventDescriptionLength >= 2) {
    if (auto t = PROGRAM_TEXT(p.charCode, p.eventDescription, p.eventDescriptionLength)) {
      d[kProgramEventDescription] = *t;
    }
  }
  quarn::Array items;
  if (p.itemCount != 0) {
    // At most 16 items are read whatever the record claims, so a count of 20 does not run on past
    // the sixteenth.
    const size_t count = std::min<size_t>(p.itemCount, 16);
    for (size_t i = 0; i < count; ++i) {
      const DMXParam::Program::Item& it = p.item[i];
      quarn::Dictionary item;
      if (it.nameLength >= 2) {
        if (auto t = PROGRAM_TEXT(p.charCode, it.name, it.nameLength)) item["ProgramExtendItemName"] = *t;
      }
      if (it.textLength >= 2) {
        if (auto t = PROGRAM_TEXT(p.charCode, it.text, it.textLength)) item["ProgramExtendItemText"] = *t;
      }
      // An item is added even if neither text could be read, which keeps the list in step with the
      // record's items.
      items.emplace_back(std::move(item));
    }
    // The list is copied, not moved, because it is walked again below. It must be in the
    // dictionary before ExtendedStringFromEventInfo runs, as that function finds the items by this
    // key.
    d["ProgramExtendItemList"] = items;
  }
  d[kProgramEventId] = int64_t{p.eventId};
  d[kProgramStartDate] = quarn::Date{static_cast<double>(p.startTime)};
  d[kProgramDuration] = static_cast<double>(p.duration);
  d[kProgramParentalRating] = int64_t{p.rating};
  d[kProgramGenre] = quarn::Array{int64_t{p.genre[0]}, int64_t{p.genre[1]}, int64_t{p.genre[2]}};
  d[kProgramEventExtendedDescription] = ExtendedStringFromEventInfo(d);
  // Zero or a negative id means no following event, and the key is left out.
  if (next_event_id > 0) d[kProgramNextEventId] = int64_t{next_event_id};
  if (!items.empty()) {
    quarn::Array pairs;
    for (const auto& v : items) {
      // Every element was put in as a dictionary above, so the pointer is used without a test.
      // This pass repeats the same texts under the shorter keys name and text.
      const quarn::Dictionary& item = *v.dictionary();
      quarn::Dictionary pair;
      if (auto n = plist::string(item, "ProgramExtendItemName")) pair["name"] = *n;
      if (auto t = plist::string(item, "ProgramExtendItemText")) pair["text"] = *t;
      pairs.emplace_back(std::move(pair));
    }
    d[kProgramItems] = std::move(pairs);
  }
  return d;
}

Event DataConverters::eventFromDmxProgram(const DMXParam::Program& p, int32_t next_event_id) {
  return Event::initWithDictionary(eventDictionaryFromDmxProgram(p, next_event_id));
}

int32_t DataConverters::broadcastWaveFromBroadcastType(int64_t type) {
  // Only 4 and 2 are carried over; 0, 1, 3 and the rest become 1.
  if (type == 4) return 4;
  if (type == 2) return 2;
  return 1;
}

std::string ExtendedStringFromEventInfo(const quarn::Dictionary& info) {
  auto it = info.find("ProgramExtendItemList");
  // A missing list answers an empty string, but a list without a complete item still answers a
  // single line break from the final return.
  if (it == info.end() || !it->second.is_array()) return "";
  std::string out;
  for (const auto& v : *it->second.array()) {
    const quarn::Dictionary* item = v.dictionary();
    if (!item) continue;
    auto name = plist::string(*item, "ProgramExtendItemName");
    auto text = plist::string(*item, "ProgramExtendItemText");
    // Only items with both parts are shown. Name "Cast" with text "A" adds two line breaks,
    // ***Cast***, a line break and A; an item lacking either part is passed over.
    if (name && text) out += "\n\n***" + *name + "***\n" + *text;
  }
  return out + "\n";
}

}  // namespace mirsk
