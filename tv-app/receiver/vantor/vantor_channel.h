// CVantorChannel: the record of one receivable service as the receiver library knows it
// (identifiers from the NIT, SDT and BIT, numbers, names as ARIB 8-unit bytes, the physical
// channel, copy-control and contract bytes, CA-alternative ids). A container content, so lists
// of channels are plain library lists. Names hold at most 20 bytes and affiliation ids at most
// 12: longer lengths are cut whenever a record is copied.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/runtime/ucontainer.h"

typedef int32_t VantorServiceType;  // 0..13 from the ARIB service_type, 14 none / other

class CVantorChannel : public IUContainerContent {
 public:
  static constexpr unsigned kNameBytes = 20;
  static constexpr unsigned kAffiliationBytes = 12;
  static constexpr unsigned kCopyControlBytes = 4;
  static constexpr unsigned kContractBytes = 174;

  CVantorChannel();
  CVantorChannel(const CVantorChannel& other);
  CVantorChannel& operator=(const CVantorChannel& other);
  ~CVantorChannel() override = default;

  // Every compared field equal (reception level and the selection byte are not compared;
  // affiliation and name bytes only up to their counts).
  bool operator==(const IUContainerContent& other) const override;
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }

  virtual uint16_t getNetworkID() const { return network_id; }
  virtual uint16_t getTransportStreamID() const { return transport_stream_id; }
  virtual uint16_t getServiceID() const { return service_id; }
  virtual VantorServiceType getServiceType() const { return service_type; }
  virtual uint8_t getBroadcasterID() const { return broadcaster_id; }
  virtual uint16_t getTerrestrialBroadcasterID() const { return terrestrial_broadcaster_id; }
  virtual uint8_t getAffiliationIdNum() const { return affiliation_count; }
  virtual const uint8_t* getAffiliationId() const { return affiliation_ids; }
  virtual uint16_t getSiPrimeTsID() const { return si_prime_ts_id; }
  virtual int32_t get3DigitalNumber() const { return three_digit_number; }
  virtual int32_t getBranchNumber() const { return branch_number; }
  virtual int32_t getRemoteControlNumber() const { return remote_control_number; }
  virtual int32_t getPhysicalFrequency() const { return physical_frequency; }
  virtual uint8_t getTsNameLength() const { return ts_name_length; }
  virtual const uint8_t* getTSName() const { return ts_name; }
  virtual uint8_t getServiceNameLength() const { return service_name_length; }
  virtual const uint8_t* getServiceName() const { return service_name; }
  virtual const uint8_t* getCopyControl() const { return copy_control; }
  virtual const uint8_t* getCAContract() const { return ca_contract; }
  // The three ids packed low to high (16 bits each).
  virtual uint64_t getCaAlternativeServiceIds() const;
  virtual uint8_t getCaAlternativeMessageNumber() const { return ca_alternative_message; }
  virtual bool isOneSegmentBroadcast(int32_t standard) const { return getTerrestrialServiceType(standard) == 2; }
  // 1 television, 2 partial reception (one-segment), 3 other; 0 when the standard or network
  // does not tell.
  virtual int32_t getTerrestrialServiceType(int32_t standard) const;
  virtual void clear();

  // Sets a name, cut to 20 bytes.
  void setServiceName(const uint8_t* bytes, unsigned length);
  void setTsName(const uint8_t* bytes, unsigned length);

  int32_t reception_level = -1;
  uint8_t selection_byte = 255;
  uint16_t network_id = 0;
  uint16_t transport_stream_id = 0;
  uint16_t service_id = 0;
  VantorServiceType service_type = 14;
  uint8_t broadcaster_id = 0;
  uint16_t terrestrial_broadcaster_id = 0;
  uint8_t affiliation_count = 0;
  uint8_t affiliation_ids[kAffiliationBytes];
  uint16_t si_prime_ts_id = 0xFFFF;
  int32_t three_digit_number = 0;
  int32_t branch_number = 0;
  int32_t remote_control_number = 0;
  int32_t physical_frequency = 0;
  uint8_t ts_name_length = 0;
  uint8_t ts_name[kNameBytes];
  uint8_t service_name_length = 0;
  uint8_t service_name[kNameBytes];
  uint8_t copy_control[kCopyControlBytes] = {};
  uint8_t ca_contract[kContractBytes] = {};  // a flag byte, a length byte, data
  uint16_t ca_alternative_ids[3] = {};
  uint8_t ca_alternative_message = 0;
};
