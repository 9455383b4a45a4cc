/*
 * Copies, compares and resets the channel record and derives values from its identifiers.
 * Variable-length fields are stored through copy_counted, which keeps the count within the array
 * whether the bytes come from a setter or from another record. The fields are public, so a count
 * written directly may be too large until the record is copied; comparison therefore limits the
 * counts again.
 */
#include "tv-app/receiver/vantor/vantor_channel.h"

#include <string.h>

#include <algorithm>

namespace {

// Copies `length` bytes (cut to `room`); a length of 0 fills the destination with 0xFF.
uint8_t copy_counted(uint8_t* to, const uint8_t* from, unsigned length, unsigned room) {
  // A length of 25 with room for 20 stores 20. The rooms used here are 12 and 20, so the result
  // fits the returned uint8_t.
  const unsigned n = std::min(length, room);
  if (n == 0) {
    // The source is not read on this path, so it may be null.
    memset(to, 0xFF, room);
    return 0;
  }
  // memmove allows the source to overlap the destination. Bytes past n are not written, so readers
  // must go by the returned count.
  memmove(to, from, n);
  return static_cast<uint8_t>(n);
}

}  // namespace

CVantorChannel::CVantorChannel() {
  // The three arrays have no initialiser in the class; they get the same 0xFF fill that
  // copy_counted gives an empty field.
  memset(affiliation_ids, 0xFF, sizeof affiliation_ids);
  memset(ts_name, 0xFF, sizeof ts_name);
  memset(service_name, 0xFF, sizeof service_name);
}

CVantorChannel::CVantorChannel(const CVantorChannel& other) : IUContainerContent() { *this = other; }

CVantorChannel& CVantorChannel::operator=(const CVantorChannel& other) {
  // Also keeps the memcpy calls below from copying an array onto itself.
  if (this == &other) return *this;
  reception_level = other.reception_level;
  selection_byte = other.selection_byte;
  network_id = other.network_id;
  transport_stream_id = other.transport_stream_id;
  service_id = other.service_id;
  service_type = other.service_type;
  broadcaster_id = other.broadcaster_id;
  terrestrial_broadcaster_id = other.terrestrial_broadcaster_id;
  // Stores the count that was really copied, not the source's: 15 becomes 12.
  affiliation_count = copy_counted(affiliation_ids, other.affiliation_ids, other.affiliation_count, kAffiliationBytes);
  si_prime_ts_id = other.si_prime_ts_id;
  three_digit_number = other.three_digit_number;
  branch_number = other.branch_number;
  remote_control_number = other.remote_control_number;
  physical_frequency = other.physical_frequency;
  ts_name_length = copy_counted(ts_name, other.ts_name, other.ts_name_length, kNameBytes);
  service_name_length = copy_counted(service_name, other.service_name, other.service_name_length, kNameBytes);
  memcpy(copy_control, other.copy_control, sizeof copy_control);
  memcpy(ca_contract, other.ca_contract, sizeof ca_contract);
  memcpy(ca_alternative_ids, other.ca_alternative_ids, sizeof ca_alternative_ids);
  ca_alternative_message = other.ca_alternative_message;
  return *this;
}

bool CVantorChannel::operator==(const IUContainerContent& base) const {
  // A content of another class compares unequal instead of being misread.
  const auto* other = dynamic_cast<const CVantorChannel*>(&base);
  if (other == nullptr) return false;
  const CVantorChannel& o = *other;
  if (network_id != o.network_id || transport_stream_id != o.transport_stream_id || service_id != o.service_id ||
      service_type != o.service_type || broadcaster_id != o.broadcaster_id ||
      terrestrial_broadcaster_id != o.terrestrial_broadcaster_id || affiliation_count != o.affiliation_count ||
      si_prime_ts_id != o.si_prime_ts_id || three_digit_number != o.three_digit_number ||
      branch_number != o.branch_number || remote_control_number != o.remote_control_number ||
      physical_frequency != o.physical_frequency || ts_name_length != o.ts_name_length ||
      service_name_length != o.service_name_length || ca_alternative_message != o.ca_alternative_message ||
      memcmp(ca_alternative_ids, o.ca_alternative_ids, sizeof ca_alternative_ids) != 0)
    return false;
  // The counts are known to be equal here. Copy-control and contract bytes take no part, so
  // records that differ only there are equal.
  return memcmp(affiliation_ids, o.affiliation_ids, std::min<unsigned>(affiliation_count, kAffiliationBytes)) == 0 &&
         memcmp(ts_name, o.ts_name, std::min<unsigned>(ts_name_length, kNameBytes)) == 0 &&
         memcmp(service_name, o.service_name, std::min<unsigned>(service_name_length, kNameBytes)) == 0;
}

uint64_t CVantorChannel::getCaAlternativeServiceIds() const {
  // Each id is widened before the shift, since a shift by 32 would not fit an int. Ids 1, 2 and 3
  // give 0x000300020001.
  return uint64_t(ca_alternative_ids[0]) | uint64_t(ca_alternative_ids[1]) << 16 |
         uint64_t(ca_alternative_ids[2]) << 32;
}

// Reads a two-bit field of the service id whose position depends on the standard. With standard 0
// and a network id of 0x7xxx, service id 0x0400 has bits 0 and gives 1, while 0x0580 has bits 3
// and gives 2. With standard 1 the network id is not examined, and service id 0x0018 gives 2.
int32_t CVantorChannel::getTerrestrialServiceType(int32_t standard) const {
  unsigned bits;
  if (standard == 1) {
    bits = (service_id >> 3) & 3u;
  } else if (standard == 0) {
    if ((network_id & 0xF000u) != 0x7000u) return 0;
    bits = (service_id >> 7) & 3u;
  } else {
    return 0;
  }
  static const int32_t kinds[4] = {1, 3, 3, 2};
  return kinds[bits];
}

// A cleared record is not equal to a newly constructed one: network id, for instance, becomes
// 0xFFFF here but starts at 0, and the channel numbers become -1 instead of 0.
void CVantorChannel::clear() {
  reception_level = -1;
  selection_byte = 255;
  network_id = 0xFFFF;
  transport_stream_id = 0xFFFF;
  service_id = 0;
  service_type = 14;
  broadcaster_id = 255;
  terrestrial_broadcaster_id = 0xFFFF;
  affiliation_count = 0;
  memset(affiliation_ids, 0xFF, sizeof affiliation_ids);
  si_prime_ts_id = 0xFFFF;
  three_digit_number = branch_number = remote_control_number = physical_frequency = -1;
  ts_name_length = service_name_length = 0;
  memset(ts_name, 0, sizeof ts_name);
  memset(service_name, 0, sizeof service_name);
  memset(copy_control, 0, sizeof copy_control);
  memset(ca_contract, 0, sizeof ca_contract);
  memset(ca_alternative_ids, 0, sizeof ca_alternative_ids);
  ca_alternative_message = 0;
}

void CVantorChannel::setServiceName(const uint8_t* bytes, unsigned length) {
  // A null pointer counts as length 0, so it empties the name whatever length was passed.
  service_name_length = copy_counted(service_name, bytes, bytes ? length : 0, kNameBytes);
}

void CVantorChannel::setTsName(const uint8_t* bytes, unsigned length) {
  ts_name_length = copy_counted(ts_name, bytes, bytes ? length : 0, kNameBytes);
}
