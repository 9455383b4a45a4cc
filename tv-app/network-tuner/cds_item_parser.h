// The content-directory vocabulary of the network tuners: DIDL-Lite "Result" texts of Browse
// into the item records and into the channel and programme records, and the tag values of
// UpdateObject. Elements are found by their literal qualified names ("dc:", "upnp:", "arib:",
// "bz:"); an item without an id is skipped. All operations are static and reentrant.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include <upnp/ixml.h>

#include "tv-app/network-tuner/cds_records.h"
#include "tv-app/network-tuner/dmx_param.h"

class CdsItemParser {
 public:
  static constexpr uint32_t kBadArgument = 0x80000001u;
  static constexpr uint32_t kWrongItem = 0x80000000u;
  // The resource the control point plays: the first res of this protocolInfo.
  static constexpr const char* kResourceProtocol = "http-get:*:video/X-bzd1:*";
  // Cloud-recording play mode moves recorded ids past this offset.
  static constexpr uint64_t kCloudIdOffset = 200000000000ull;

  static uint32_t getVideoBroadcasts(const char* didl, std::vector<BzVideoBroadcast>& out);
  static uint32_t getVideoBroadcast(const char* didl, BzVideoBroadcast& out);
  static uint32_t getVideoItems(const char* didl, std::vector<BzVideoItem>& out, bool cloudMode);
  static uint32_t getContainerItems(const char* didl, std::vector<BzObject>& out);
  static uint32_t getEmmMails(const char* didl, std::vector<BzEmmMail>& out);
  static uint32_t getReceiverMessages(const char* didl, std::vector<BzReciverMessage>& out);

  static uint32_t getNetworkInfo(IXML_Element* item, BzNetworkInfo& out);
  static uint32_t getTunerInfo(IXML_Element* item, BzTunerInfo& out);
  static uint32_t getProgressInfo(IXML_Element* item, BzProgressInfo& out);
  static uint32_t getAutoMessage(IXML_Element* item, BzAutoMessage& out);
  static uint32_t getTunerState(IXML_Element* item, BzTunerState& out);

  static uint32_t getChannel(const char* didl, DMXParam::Channel* channels, uint32_t count);
  static uint32_t getProgram(const char* didl, DMXParam::Program* program, uint32_t count,
                             uint16_t* followingEventId);
  static uint32_t getProgram(IXML_Element* item, DMXParam::Program* program);

  static uint32_t makeTagValues(const DMXParam::DmsContentEditable* record, std::string& out);
  static uint32_t appendTagValue(std::string& out, const char* tag, const char* value);

  // The record's fields by name, each with its texts (one for a text field): what the
  // command-line probe prints.
  using FieldList = std::vector<std::pair<std::string, TextList>>;
  static FieldList fieldsOf(const BzObject& record);
  static FieldList fieldsOf(const BzVideoBroadcast& record);
  static FieldList fieldsOf(const BzVideoItem& record);
};

// The attribute's value, empty when the element, the name or the attribute is missing.
std::string getAttribute_safe(IXML_Element* element, const char* name);

// Replaces, in place, the private-use code points that ARIB additional symbols decode to by
// their JIS X 0213:2004-compatible code points; length counts the terminating zero.
void convertArib_JisX0213_2004_Compatible_Utf8(unsigned char* buffer, size_t length);
