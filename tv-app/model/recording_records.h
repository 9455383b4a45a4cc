// The receiver model's information dictionaries of recordings, guide items, reservations,
// broadcaster mail and receiver messages, built from the control point's fixed-layout records,
// and the reservation record built back from a reservation item. Stateless.
//
// Japan time: the records' times are seconds since 1970 as the media server wrote them (the
// control point reads the server's date texts as UTC+9). A record time t becomes the date
// t + (the system zone's offset) - (Japan's offset) with the system offset taken as Japan's own
// +9 h, so t stays as it is in every host zone; programme-guide times only subtract the 9 h.
// Nothing here reads the host's zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/value.h"
#include "tv-app/model/reservation_item.h"
#include "tv-app/network-tuner/dmx_param.h"

namespace mirsk {

inline constexpr int64_t kJapanOffsetSeconds = 9 * 3600;

// A record time as a date, and back (inverse in every host zone).
quarn::Date dateFromRecordTime(int64_t seconds);
int64_t recordTimeFromDate(const quarn::Date& date);
// A programme-guide time as a date.
quarn::Date dateFromGuideTime(int64_t seconds);

// Wave 1, 2, 4 to the index 0, 1, 2 (anything else gives none), and back.
std::optional<int64_t> waveIndexFromWave(int32_t wave);
int32_t waveFromWaveIndex(int64_t index);
// From an original network id: 2 (BS) for 4, 4 (CS) for 6 and 7, 1 for any other.
int32_t waveFromOriginalNetworkId(uint16_t originalNetworkId);

// One recording's dictionary: a text that is not UTF-8 is left out, "thumbnail" only for an
// "http://" URL, "broadcastWave" as the index (0 for any other wave).
quarn::Dictionary mediaContentInfoFromDmsContent(const DMXParam::DmsContent& content);
// One guide item's dictionary, with the service's ids.
quarn::Dictionary epgItemInfoFromProgram(const DMXParam::Program& program, uint16_t originalNetworkId,
                                         uint16_t serviceId);
quarn::Dictionary reservationInfoFromRecord(const DMXParam::DmsReservation& record);
// The record of an item for an action (0 create, 1 update, 2 delete): 0, or 0x80000001 when the
// object id (over 511 bytes, or none for a delete) or the label (over 120 bytes) does not fit;
// the title is cut at 240 bytes on a character boundary.
uint32_t reservationRecordFromItem(const ReservationItem& item, int32_t action, DMXParam::DmsReservation* out);
// The mail and message dictionaries. Besides the model's "reading" they carry the flag as
// "read", the key the mail and message objects read.
quarn::Dictionary emmMailInfoFromRecord(const DMXParam::EmmContent& mail);
quarn::Dictionary receiverMessageInfoFromRecord(const DMXParam::ReceiverMessageContent& message);

}  // namespace mirsk
