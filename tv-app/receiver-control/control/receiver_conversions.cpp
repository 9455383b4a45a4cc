#include "tv-app/receiver-control/control/receiver_conversions.h"

#include <string.h>
#include <time.h>

#include <algorithm>
#include <new>

#include "platform/broadcast/psisi_char_decoder.h"
#include "platform/broadcast/special_char.h"
#include "tv-app/receiver/runtime/frequency_tr.h"
#include "tv-app/receiver/vantor/epg_event.h"
#include "tv-app/receiver/vantor/epg_parser.h"

namespace {

bool failed(uint32_t result) { return (result & 0xC0000000u) == 0xC0000000u; }

// One decode through CPsiSiCharDecoder into a scratch buffer, so that `out` stays untouched
// unless the whole text fits.
bool decode(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t& outBytes, int32_t type,
            EightUnitConvertSpecial special, BroadcastStandard standard) {
  if (out == nullptr || (data == nullptr && length != 0)) return false;
  CPsiSiCharDecoder decoder;
  if (failed(decoder.init(type, special, standard == 1 ? 1 : 0))) return false;
  if (failed(decoder.parse(data, length))) return false;
  uint32_t decoded = 0;
  if (failed(decoder.getDecodedLength(&decoded)) || decoded > outBytes) return false;
  uint8_t* scratch = new (std::nothrow) uint8_t[decoded == 0 ? 1 : decoded];
  if (scratch == nullptr) return false;
  const bool ok = !failed(decoder.getDecodedData(scratch, decoded));
  if (ok) {
    memcpy(out, scratch, decoded);
    outBytes = decoded;
  }
  delete[] scratch;
  return ok;
}

struct Remap {
  uint16_t from, to;
};
// Private-use code points of the plain converter and the JIS X 0213:2004 code points of the
// same additional characters.
constexpr Remap kJisX0213Remap[] = {
    {0xE080, 0x3402}, {0xE082, 0x351F}, {0xE083, 0x8A79}, {0xE085, 0xFA11}, {0xE086, 0x37E2}, {0xE08F, 0x3EDA},
    {0xE090, 0x4093}, {0xE094, 0x4264}, {0xE2F0, 0x2049}, {0xE2FF, 0x3251}, {0xE380, 0x3252}, {0xE381, 0x3253},
    {0xE382, 0x3254}, {0xE39D, 0x3255}, {0xE39E, 0x3256}, {0xE39F, 0x3257}, {0xE3A0, 0x3258}, {0xE3A1, 0x3259},
    {0xE3A2, 0x325A}, {0xE3A3, 0x24EB}, {0xE3A4, 0x24EC}, {0xE3A5, 0x325B},
};

// Converts one text into a record field of `capacity` bytes and stores the length there.
template <typename Length>
void convertField(uint8_t* field, uint32_t capacity, Length& fieldLength, const uint8_t* source,
                  uint32_t sourceLength, int32_t charCode, bool jisVariant, BroadcastStandard standard) {
  uint32_t length = capacity;
  ReceiverConversions::convertText(field, field, length, source, sourceLength, charCode, jisVariant, standard);
  if (charCode >= 0 && charCode <= 2) fieldLength = static_cast<Length>(length);
}

}  // namespace

bool ReceiverConversions::psiSiCharDecode(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t& outBytes,
                                          bool useCompatibleConverter, BroadcastStandard standard) {
  return decode(data, length, out, outBytes, kPsiSiDecodeUtf16LE,
                useCompatibleConverter ? Arib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter_convertSpecial
                                       : Arib_Utf16EightUnitCodeConverter_convertSpecial,
                standard);
}

bool ReceiverConversions::toUtf16LE(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t& outBytes,
                                    bool jisVariant, BroadcastStandard standard) {
  if (!psiSiCharDecode(data, length, out, outBytes, !jisVariant, standard)) return false;
  if (jisVariant) convertArib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter(out, outBytes);
  return true;
}

bool ReceiverConversions::toSjis(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t& outBytes,
                                 BroadcastStandard standard) {
  return decode(data, length, out, outBytes, kPsiSiDecodeSjis, RariVazad_SjisEightUnitCodeConverter_convertSpecial,
                standard);
}

void ReceiverConversions::convertArib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter(uint8_t* units,
                                                                                          uint32_t byteCount) {
  if (units == nullptr) return;
  for (uint32_t i = 0; i + 1 < byteCount; i += 2) {
    const uint16_t unit = static_cast<uint16_t>(units[i] | units[i + 1] << 8);
    if (unit < 0xE080 || unit > 0xE3A5) continue;
    for (const Remap& r : kJisX0213Remap) {
      if (r.from != unit) continue;
      units[i] = static_cast<uint8_t>(r.to & 0xFF);
      units[i + 1] = static_cast<uint8_t>(r.to >> 8);
      break;
    }
  }
}

void ReceiverConversions::convertText(uint8_t* out8, uint8_t* out16, uint32_t& length, const uint8_t* source,
                                      uint32_t sourceLength, int32_t charCode, bool jisVariant,
                                      BroadcastStandard standard) {
  switch (charCode) {
    case IReceiverParam::kCharUtf16Le:
      if (!toUtf16LE(source, sourceLength, out16, length, jisVariant, standard)) length = 0;
      return;
    case IReceiverParam::kCharShiftJis:
      if (!toSjis(source, sourceLength, out8, length, standard)) length = 0;
      return;
    case IReceiverParam::kCharAribEightUnit:
      if (source != nullptr && out8 != nullptr && sourceLength >= 1 && sourceLength <= length) {
        memcpy(out8, source, sourceLength);
        length = sourceLength;
      } else {
        length = 0;
      }
      return;
    default:
      return;
  }
}

void ReceiverConversions::convertChannel(IReceiverParam::Channel& record, const CVantorChannel& channel,
                                         int32_t charCode, bool jisVariant, BroadcastStandard standard) {
  record.recordWord = channel.reception_level;
  record.frequency = static_cast<uint32_t>(channel.getPhysicalFrequency());
  record.channelNumber = static_cast<int32_t>(getChannelNumber(record.frequency));
  record.threeDigitNumber = static_cast<uint16_t>(channel.get3DigitalNumber());
  record.branchNumber = static_cast<uint8_t>(channel.getBranchNumber());
  record.networkId = channel.getNetworkID();
  record.transportStreamId = channel.getTransportStreamID();
  record.serviceId = channel.getServiceID();
  const uint8_t affiliations = std::min<uint8_t>(channel.getAffiliationIdNum(), sizeof record.affiliationIds);
  record.affiliationIdCount = affiliations;
  memcpy(record.affiliationIds, channel.getAffiliationId(), affiliations);
  record.remoteControlNumber = static_cast<uint8_t>(channel.getRemoteControlNumber());
  record.serviceType = convertServiceType(channel.getServiceType());

  const uint8_t tsLength = std::min<uint8_t>(channel.getTsNameLength(), CVantorChannel::kNameBytes);
  const uint8_t serviceLength = std::min<uint8_t>(channel.getServiceNameLength(), CVantorChannel::kNameBytes);
  switch (charCode) {
    case IReceiverParam::kCharAribEightUnit: {
      uint32_t ts = sizeof record.tsName;
      if (!toUtf16LE(channel.getTSName(), tsLength, record.tsName, ts, jisVariant, standard)) ts = 0;
      uint32_t service = sizeof record.serviceName;
      if (!toUtf16LE(channel.getServiceName(), serviceLength, record.serviceName, service, jisVariant, standard))
        service = 0;
      record.tsNameLength = static_cast<uint8_t>(ts);
      record.serviceNameLength = static_cast<uint8_t>(service);
      record.charCode = IReceiverParam::kCharUtf16Le;
      break;
    }
    case IReceiverParam::kCharShiftJis:
    case IReceiverParam::kCharUtf16Le:
    case IReceiverParam::kCharRaw:
      memcpy(record.tsName, channel.getTSName(), tsLength);
      record.tsNameLength = tsLength;
      memcpy(record.serviceName, channel.getServiceName(), serviceLength);
      record.serviceNameLength = serviceLength;
      record.charCode = charCode;
      break;
    default:
      record.tsNameLength = 0;
      record.serviceNameLength = 0;
      break;
  }
}

void ReceiverConversions::convertChannel(CVantorChannel& channel, int32_t& charCode,
                                         const IReceiverParam::Channel& record) {
  channel.reception_level = record.recordWord;
  channel.physical_frequency = static_cast<int32_t>(record.frequency);
  channel.three_digit_number = record.threeDigitNumber;
  channel.branch_number = record.branchNumber;
  channel.network_id = record.networkId;
  channel.transport_stream_id = record.transportStreamId;
  channel.service_id = record.serviceId;
  const uint8_t affiliations = std::min<uint8_t>(record.affiliationIdCount, CVantorChannel::kAffiliationBytes);
  channel.affiliation_count = affiliations;
  memcpy(channel.affiliation_ids, record.affiliationIds, affiliations);
  channel.remote_control_number = record.remoteControlNumber;
  channel.service_type = convertServiceType(record.serviceType);
  channel.ts_name_length = 0;
  channel.service_name_length = 0;
  if (record.charCode >= IReceiverParam::kCharAribEightUnit && record.charCode <= IReceiverParam::kCharRaw)
    charCode = record.charCode;
}

VantorServiceType ReceiverConversions::convertServiceType(uint8_t aribServiceType) {
  if (aribServiceType == 0x01) return 0;
  if (aribServiceType == 0x02) return 1;
  if (aribServiceType == 0xC0) return 2;
  if (aribServiceType >= 0xA1 && aribServiceType <= 0xAA) return 3 + (aribServiceType - 0xA1);
  if (aribServiceType == 0xC2) return 13;
  return 14;
}

uint8_t ReceiverConversions::convertServiceType(VantorServiceType serviceType) {
  static constexpr uint8_t kArib[] = {0x01, 0x02, 0xC0, 0xA1, 0xA2, 0xA3, 0xA4,
                                      0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xC2};
  if (serviceType < 0 || serviceType >= static_cast<VantorServiceType>(sizeof kArib)) return 0x01;
  return kArib[serviceType];
}

void ReceiverConversions::convertProgram(IReceiverParam::Program& record, const CEPGEvent& event, bool jisVariant,
                                         BroadcastStandard standard) {
  CEPGParser* parser = new (std::nothrow) CEPGParser();
  if (parser == nullptr) return;
  if (failed(parser->setEpgEvent(&event))) {
    delete parser;
    return;
  }
  const CEPGParser& p = *parser;
  const int32_t code = record.charCode;

  record.statusFlag = p.state == 2 ? 1 : 0;
  record.eventId = p.eventId;

  // Japan wall-clock time: the broadcast's calendar fields taken as UTC, so the host's zone
  // never enters.
  record.startTime = 0;
  if (p.startTime && p.startTime->date.isValid()) {
    struct tm fields = {};
    fields.tm_year = p.startTime->date.year - 1900;
    fields.tm_mon = p.startTime->date.month - 1;
    fields.tm_mday = p.startTime->date.day;
    fields.tm_hour = p.startTime->time.hour;
    fields.tm_min = p.startTime->time.minute;
    fields.tm_sec = p.startTime->time.second;
    record.startTime = static_cast<int64_t>(timegm(&fields));
  }
  record.duration = p.duration ? p.duration->hour * 3600 + p.duration->minute * 60 + p.duration->second : 0;

  convertField(record.title, sizeof record.title, record.titleLength, p.eventName, p.eventNameLength, code,
               jisVariant, standard);

  bool source = true;
  record.notShareSource = 0;
  if (!failed(p.isSourceOfEventShare(&source)) && !source && p.numberOfEventShares > 0) {
    record.notShareSource = 1;
    record.shareServiceId = p.eventShares[0].serviceId;
    record.shareEventId = p.eventShares[0].eventId;
  }

  convertField(record.description, sizeof record.description, record.descriptionLength, p.text, p.textLength, code,
               jisVariant, standard);

  // The first three genres' nibbles, level 1 high and level 2 low (0xFF where absent).
  for (int i = 0; i < 3; ++i)
    record.videoInfo[i] = static_cast<uint8_t>((p.contentNibbleLevel1[i] & 0x0F) << 4 | (p.contentNibbleLevel2[i] & 0x0F));
  record.extraByte = p.digitalCopyControlPresent ? p.digital_recording_control_data : 0xFF;

  record.componentFlag = p.numberOfComponents > 0 ? 1 : 0;
  record.componentType = p.numberOfComponents > 0 ? p.components[0].component_type : 0;
  record.componentTag = p.numberOfComponents > 0 ? p.components[0].component_tag : 0xFF;

  // Genres: every content entry of the event (user entries 0xE as well), at most 8.
  uint8_t genres = 0;
  if (const CContentDescriptor* content = event.getContentDescriptor()) {
    const uint32_t n = content->getLoopCount();
    for (uint32_t i = 0; i < n && genres < 8; ++i) {
      const int32_t k = static_cast<int32_t>(i);
      record.genres[genres].contentNibbles = content->getNibble(k);
      record.genres[genres].userNibbles = static_cast<uint8_t>(content->getUserNibble(k));
      ++genres;
    }
  }
  record.genreCount = genres;

  record.audioFlag = p.numberOfAudioComponents > 0 ? 1 : 0;
  record.audioCount = std::min<uint8_t>(p.numberOfAudioComponents, 2);
  for (int i = 0; i < 2; ++i)
    record.audio[i] = i < record.audioCount ? static_cast<int32_t>(p.audioComponents[i].component_type) : -1;

  record.freeFlag = p.freeCaMode;
  record.reserved = 0;

  record.extendedItemCount = std::min<uint8_t>(p.numberOfItems, 16);
  for (uint8_t i = 0; i < record.extendedItemCount; ++i) {
    const epgItemInfo_t& item = p.items[i];
    IReceiverParam::ExtendedItem& out = record.extendedItems[i];
    convertField(out.name, sizeof out.name, out.nameLength, item.itemDescription,
                 std::min<uint32_t>(item.itemDescriptionLength, sizeof item.itemDescription), code, jisVariant,
                 standard);
    convertField(out.text, sizeof out.text, out.textLength, item.item,
                 std::min<uint32_t>(item.itemLength, sizeof item.item), code, jisVariant, standard);
  }
  delete parser;
}

int32_t ReceiverConversions::getBroadcastType(uint16_t networkId) {
  switch (networkId) {
    case 6:
    case 7: return 3;
    case 4: return 2;
    case 0x200: return 1;
    default: return 0;
  }
}

int32_t ReceiverConversions::getBroadcastType(IReceiverParam::BroadcastWave wave) {
  return receiverWaveToBroadcastType(wave);
}

IReceiverParam::BroadcastWave ReceiverConversions::getBroadcastWave(const CVantorChannel& channel) {
  switch (getBroadcastType(channel.getNetworkID())) {
    case 3: return IReceiverParam::kWaveCs;
    case 2: return IReceiverParam::kWaveBs;
    case 1: return IReceiverParam::kWaveMobile;
    default: return IReceiverParam::kWaveTerrestrial;
  }
}

int convertToUtf16LE(const uint8_t* bytes, uint32_t length, uint8_t* output, uint32_t* outputLength) {
  if (outputLength == nullptr) return -1;
  return ReceiverConversions::toUtf16LE(bytes, length, output, *outputLength, true, 0) ? 0 : -1;
}
