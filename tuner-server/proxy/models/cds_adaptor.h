// The content-directory information adaptor of the media-server back end, as the
// content-directory information connection (type 7) calls it, and its property classes. The
// members are named by their position in the record as it travels to the media server
// (cds_records.h writes them in member order); their meaning is the adaptor's. Until the back
// end is written, its stand-in (tuner-server/standins) returns a null interface.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct VideoBroadcastResProperty {
  std::string t1, t2, t3;
  uint32_t w4 = 0;
};
struct VideoItemResProperty {
  std::string t1, t2, t3, t4;
  uint32_t w5 = 0;
  uint64_t q6 = 0;
};
struct VideoEPGAudioComponent {
  uint8_t b[2];
};
static_assert(sizeof(VideoEPGAudioComponent) == 2);

struct VideoEPGBaseProperty {
  uint8_t f1 = 0;
  uint8_t f2a[28] = {};
  uint8_t f2b[28] = {};
  uint32_t f3 = 0;
  std::string f4;
  std::vector<std::string> f5;
  uint8_t f6 = 0;
  std::vector<uint8_t> f7;
  std::vector<VideoEPGAudioComponent> f8;
  std::string f9;
  uint8_t f10[5] = {};
  uint32_t f11 = 0;
  uint8_t f12[2] = {};
};
struct VideoIconProperty {
  std::string t1;
  uint32_t w2 = 0;
};
struct VideoBZStreamProperty {
  std::string t1;
  uint16_t h2 = 0, h3 = 0;
  std::string t4;
  uint32_t w5 = 0;
  uint16_t h6 = 0;
  uint32_t w7 = 0;
  uint16_t h8 = 0, h9 = 0;
};

struct VideoBroadcastProperty {
  std::string f1;
  uint8_t f2 = 0;
  std::vector<VideoBroadcastResProperty> res;
  uint32_t f4 = 0;
  std::string f5;
  uint32_t f6a = 0, f6b = 0, f6c = 0;
  uint16_t f6d = 0;
  uint32_t f6e = 0;
  VideoEPGBaseProperty epg;
  VideoIconProperty icon;
  uint32_t f9a = 0;
  uint8_t f9b = 0, f9c = 0;
  VideoBZStreamProperty bz;
  std::string f11;
  uint32_t f12a = 0, f12b = 0;
  // What the TV application's control point reads of a channel beyond the fields above: the
  // original network id of the channel entry, whether the service is the one being played and
  // the tuner's level for it (0 otherwise).
  uint16_t network_id = 0;
  uint8_t tuned = 0;
  uint32_t level = 0;
};

struct VideoItemBzThumbnail {
  std::string t1;
  uint8_t b2 = 0;
  uint32_t w3 = 0;
};

// The fields an update of a recorded title (UpdateObjectVideoItem) carries, each present only
// when its bit of the update's field mask is set; never part of the record on the wire.
struct VideoItemUpdate {
  uint8_t b1 = 0;
  std::string t2;
  uint32_t w3 = 0, w4 = 0;
  std::string t5, t6;
};

struct VideoItemProperty {
  uint32_t object_id = 0;
  std::string f2;
  std::vector<VideoItemResProperty> res;
  uint32_t f4 = 0;
  std::string f5;
  uint16_t f6a = 0;
  uint8_t f6b = 0;
  uint32_t f6c = 0;
  uint64_t f6d = 0;
  VideoEPGBaseProperty epg;
  VideoIconProperty icon;
  VideoBZStreamProperty bz;
  std::string f10a, f10b, f10c;
  uint8_t f11a = 0, f11b = 0;
  std::string f12;
  std::vector<VideoItemBzThumbnail> thumbnails;
  uint8_t f14 = 0;
  uint32_t f15[4] = {};
  std::string f16a, f16b;
  uint8_t f17a = 0;
  uint32_t f17b = 0;
  uint8_t f17c = 0;
  VideoItemUpdate update;
};

struct ProgressInfoProperty {
  uint8_t bytes[16];
};
static_assert(sizeof(ProgressInfoProperty) == 16);

// An update of a mail or message carries f1 and f5.
struct EmmMailProperty {
  uint32_t f1 = 0;
  std::string f2;
  uint8_t f3[28] = {};
  std::string f4;
  uint8_t f5 = 0, f6 = 0, f7 = 0;
};
struct ReceiverMessageProperty {
  uint32_t f1 = 0;
  std::string f2;
  uint8_t f3[28] = {};
  std::string f4;
  uint8_t f5 = 0;
  uint32_t f6 = 0;
};
struct AutoMessageProperty {
  std::string f1, f2;
  uint32_t f3 = 0, f4 = 0, f5 = 0;
};
struct TunerRemoteControlInfo {
  std::string t1;
  uint32_t w2 = 0;
  std::string t3;
};
struct TunerInfoProperty {
  std::string f1, f2, f3;
  uint8_t f4 = 0, f5 = 0, f6 = 0;
  std::string f7;
  uint8_t f8 = 0, f9 = 0;
  uint32_t f10 = 0;
  std::array<std::string, 7> f11;
  uint32_t f18 = 0;
  std::vector<TunerRemoteControlInfo> remote;
  std::string f20;
  // The 24 bytes an update (UpdateObjectTunerInfo) carries; never part of the record.
  uint8_t update[24] = {};
};
struct LowLayerServiceInfoProperty {
  uint8_t bytes[4];
};
static_assert(sizeof(LowLayerServiceInfoProperty) == 4);
struct NetworkInfoProperty {
  uint8_t f1[6] = {};
  uint8_t f2 = 0;
  uint32_t f3 = 0, f4 = 0;
  uint8_t f5 = 0, f6 = 0;
  uint32_t f7 = 0, f8 = 0, f9 = 0, f10 = 0;
  uint8_t f11[52] = {};
  uint32_t f12 = 0;
};
struct TunerStateProperty {
  std::string f1;
  std::vector<uint32_t> f2;
  uint8_t f3 = 0;
  uint32_t f4 = 0;
};
struct RecErrorListProperty {
  std::string f1;
  uint32_t f2 = 0;
};
struct PlayingBroadcastStateInfo {
  uint8_t bytes[20];
};
static_assert(sizeof(PlayingBroadcastStateInfo) == 20);

// Called by the adaptor with a container object id; answers 0.
typedef uint32_t (*ContainerUpdateMethod)(const char* container_object_id);

// The operations the connection calls, in table order; context first, always null. Results
// are 0 or the adaptor's error code unless said.
struct ContentDirectoryServiceInformationAdaptorInterface {
  uint32_t (*GetVideoBroadcastProperty)(void* ctx, const char* t1, uint16_t a, uint16_t b,
                                        uint8_t c, bool d,
                                        std::vector<VideoBroadcastProperty>* out,
                                        const char* t2, uint16_t e,
                                        PlayingBroadcastStateInfo* state);
  uint32_t (*GetVideoItemProperty)(void* ctx, const char* t1, uint16_t a, uint16_t b,
                                   std::vector<VideoItemProperty>* out, const char* t2,
                                   uint16_t c);
  uint32_t (*GetProgressInfoProperty)(void* ctx, std::vector<ProgressInfoProperty>* out);
  uint32_t (*GetEmmMailProperty)(void* ctx, std::vector<EmmMailProperty>* out);
  uint32_t (*GetReceiverMessageProperty)(void* ctx, std::vector<ReceiverMessageProperty>* out);
  uint32_t (*GetAutomessageProperty)(void* ctx, AutoMessageProperty* out);
  uint32_t (*GetTunerInfoProperty)(void* ctx, TunerInfoProperty* out);
  uint32_t (*GetLowLayerServiceInfoProperty)(void* ctx, LowLayerServiceInfoProperty* out);
  uint32_t (*GetNetworkInfoProperty)(void* ctx, std::vector<NetworkInfoProperty>* out);
  uint32_t (*GetTunerStateProperty)(void* ctx, TunerStateProperty* out);
  uint32_t (*GetRecErrorListProperty)(void* ctx, uint32_t value, RecErrorListProperty* out);
  uint32_t (*Initialize)(void* ctx);
  uint32_t (*SetNotifyContainerUpdateMethod)(void* ctx, ContainerUpdateMethod method);
  uint32_t (*SetItemValue)(void* ctx, uint32_t item_type, uint32_t value);
  uint32_t (*NotifyTunerState)(void* ctx, uint32_t tuner, uint32_t error_state);
  uint32_t (*UpdateObjectVideoItem)(void* ctx, uint32_t mask, const VideoItemProperty& item);
  uint32_t (*UpdateObjectTunerInfo)(void* ctx, uint32_t mask, const TunerInfoProperty& info);
  uint32_t (*UpdateObjectEmmMail)(void* ctx, uint32_t mask, const EmmMailProperty& mail);
  uint32_t (*UpdateObjectReceiverMessage)(void* ctx, uint32_t mask,
                                          const ReceiverMessageProperty& message);
  uint32_t (*DestroyObjectVideoItem)(void* ctx, uint32_t object_id);
  void (*GetProtocolInfoStringList)(void* ctx, std::string* out, const char* text,
                                    uint16_t value);
  const char* (*GetOutsideHomeDeliveryIPAddress)(void* ctx);  // may be null
  uint32_t (*GetTitleInfoByUid)(void* ctx, uint32_t uid, uint8_t* b1, uint8_t* b2,
                                uint32_t* w1, uint32_t* w2);
  uint32_t (*ParentalControlMethod)(void* ctx);  // the method number
  uint32_t (*GetSpecifiedVideoBroadcastProperty)(void* ctx, const char* t1, uint16_t a,
                                                 uint16_t b, uint8_t c, uint16_t d, bool e,
                                                 VideoBroadcastProperty* out, const char* t2,
                                                 uint16_t f);
  uint32_t (*GetSpecifiedVideoItemProperty)(void* ctx, const char* t1, uint16_t a, uint16_t b,
                                            uint32_t c, VideoItemProperty* out, const char* t2,
                                            uint16_t d);
  uint32_t (*GetPlayingBroadcastStateInfo)(void* ctx, PlayingBroadcastStateInfo* out);
};

extern "C" const ContentDirectoryServiceInformationAdaptorInterface*
ContentDirectoryServiceInformationAdaptor_GetInterface(void);
