// CEPGParser: one CEPGEvent flattened into fixed-size fields and small arrays, texts kept as
// their 8-unit bytes cut to fixed lengths. A value object: constructed empty, filled by
// setEpgEvent, read, destroyed. It keeps a pointer to the event it read, which must outlive
// the reads of isSourceOfEventShare; everything else is copied.
#pragma once

#include <stdint.h>

#include <memory>

#include "tv-app/receiver/runtime/udate.h"
#include "tv-app/receiver/vantor/epg_event.h"

constexpr uint32_t kEpgParserEmptyArgument = 0xC0FF0004u;
constexpr uint32_t kEpgParserMissingDescriptor = 0xC0FF0007u;
constexpr uint32_t kEpgParserNoMemory = 0xC0FF000Au;

struct epgItemInfo_t {
  uint16_t itemDescriptionLength;
  uint16_t itemLength;
  uint8_t itemDescription[16];
  uint8_t item[440];
};

struct epgCopyControlComponent_t {
  uint8_t component_tag, digital_recording_control_data, maximum_bit_rate_flag, copy_control_type,
      APS_control_data, maximum_bit_rate;
};

struct epgEventShare_t {
  uint16_t serviceId, eventId;
};

struct epgEventGroup_t {
  uint8_t groupType;
  uint16_t originalNetworkId, transportStreamId, serviceId, eventId;  // ids 0 within the network
};

struct epgComponentInfo_t {
  uint8_t component_type, component_tag, textLength;
  uint8_t text[16];
};

struct epgAudioComponentInfo_t {
  uint32_t ISO_639_language_code, ISO_639_language_code_2;
  uint8_t component_type, component_tag, ES_multi_lingual_flag, main_component_flag, quality_indicator,
      sampling_rate, textLength;
  uint8_t text[33];
};

struct epgCaptionInfo_t {
  uint32_t ISO_639_language_code[2];
  uint8_t languageTag[2];
  uint8_t numberOfLanguages, textLength;
  uint8_t text[16];
};

struct epgDataInfo_t {
  uint32_t contentId;
  uint16_t contentVersion;
  uint8_t entryComponent, documentResolution, associatedContentsFlag, contentIdFlag, textLength;
  uint8_t text[80];
};

class CEPGParser {
 public:
  CEPGParser();
  ~CEPGParser();
  CEPGParser(const CEPGParser&) = delete;
  CEPGParser& operator=(const CEPGParser&) = delete;

  void clear();
  uint32_t setEpgEvent(const CEPGEvent* event);
  uint32_t isSourceOfEventShare(bool* source) const;
  uint32_t isSourceOfEventShare(uint16_t serviceId, bool* source) const;
  uint32_t setCompontGroupDescriptor() { return 0; }
  uint32_t setSeriesDescriptor() { return 0; }

  // Empty when the event's bytes are all 0xFF.
  std::unique_ptr<CUDateTime> startTime;
  std::unique_ptr<CUTime> duration;
  uint16_t serviceId;
  uint16_t eventId;
  uint8_t state;
  uint8_t freeCaMode;

  uint8_t eventNameLength;
  uint8_t textLength;
  uint8_t eventName[96];
  uint8_t text[192];

  uint8_t contentNibbleLevel1[3];
  uint8_t contentNibbleLevel2[3];
  uint8_t userNibble[4];

  bool digitalCopyControlPresent;
  uint8_t digital_recording_control_data, maximum_bit_rate_flag, component_control_flag, copy_control_type,
      APS_control_data, maximum_bit_rate;
  uint8_t numberOfCopyControlComponents;
  std::unique_ptr<epgCopyControlComponent_t[]> copyControlComponents;

  uint8_t parentalRating;

  bool contractPresent;
  uint16_t CA_system_id;
  uint8_t CA_unit_id;
  uint8_t numberOfContractComponentTags;
  uint8_t contractComponentTags[12];
  uint8_t contractVerificationInfoLength;
  uint8_t contractVerificationInfo[172];

  uint8_t numberOfEventShares;
  uint8_t numberOfEventGroups;
  std::unique_ptr<epgEventShare_t[]> eventShares;
  std::unique_ptr<epgEventGroup_t[]> eventGroups;

  uint8_t numberOfComponents, numberOfAudioComponents, numberOfCaptions, numberOfData;
  std::unique_ptr<epgComponentInfo_t[]> components;
  std::unique_ptr<epgAudioComponentInfo_t[]> audioComponents;
  std::unique_ptr<epgCaptionInfo_t[]> captions;
  std::unique_ptr<epgDataInfo_t[]> data;

  uint8_t numberOfItems;
  std::unique_ptr<epgItemInfo_t[]> items;

 private:
  uint32_t setComponentInformation();
  uint32_t setComponentDescriptors();
  uint32_t setAudioComponentDescriptors();
  uint32_t setDataContentDescriptors();
  void setBaseInformation();
  uint32_t setShortEventDescriptor();
  void setContentDescriptor();
  uint32_t setDigitalCopyControlDescriptor();
  void setCAContractInfoDescriptor();
  uint32_t setEventGroupDescriptors();
  void setParentalRateDescriptor();
  uint32_t setExtendedInformation();

  const CEPGEvent* event_ = nullptr;
};
