// The content-directory information manager: answers the media server's content directory
// (channels with their present programme, recorded titles, information objects), carries its
// edits back into the models, keeps the values only the media server needs (scan states and
// progress, errors in force, the auto-display state) and announces changed containers through
// the callback the proxy registers.
//
// Every public operation holds the manager lock for writing for its whole duration. The
// container-update callback runs with the lock held and must not call back into the manager.
// One instance exists for the process (Instance()); ResetForTest gives tests a fresh state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tuner-server/media-server/auto_message_task.h"
#include "tuner-server/media-server/delivery_token.h"
#include "tuner-server/proxy/models/cds_adaptor.h"
#include "tuner-server/runtime/core/pmo_sync.h"

struct _event_t;

// Result codes of the back end (the media server returns them as UPnP action errors).
enum DMS_CDS_RESULT_CODE : uint32_t {
  DMS_CDS_OK = 0,
  DMS_CDS_BAD_ARGUMENT = 402,
  DMS_CDS_MODEL_FAILED = 501,
  DMS_CDS_OUT_OF_RANGE = 600,
  DMS_CDS_NO_MEMORY = 603,
  DMS_CDS_VALUE_OUT_OF_RANGE = 703,
};

// Directory containers, sent to the media server as decimal text.
enum CDS_CONTAINER_TYPE : int32_t {
  CDS_CONTAINER_TYPE_BROADCAST_TB = 10,
  CDS_CONTAINER_TYPE_BROADCAST_BS = 11,
  CDS_CONTAINER_TYPE_BROADCAST_CS = 12,
  CDS_CONTAINER_REC = 20,
  CDS_CONTAINER_TYPE_INFO_EMM = 30,
  CDS_CONTAINER_TYPE_INFO_MESSAGE = 31,
  CDS_CONTAINER_TYPE_INFO_INFO = 32,
  CDS_CONTAINER_TYPE_INFO_STATE = 33,
  CDS_CONTAINER_TYPE_INFO_NONE_TS = 34,
};

// Item types of SetItemValue.
enum CDS_INFOMATION_MANAGER_ITEM_TYPE : uint32_t {
  CDS_ITEM_CHANNEL_SCAN_STATE = 0,
  CDS_ITEM_CHANNEL_SCAN_PROGRESS = 1,
  CDS_ITEM_EPG_SCAN_STATE = 2,
  CDS_ITEM_EPG_SCAN_PROGRESS = 3,
  CDS_ITEM_BOARD_SCAN_STATE = 4,
  CDS_ITEM_BOARD_SCAN_PROGRESS = 5,
};

// The playing snapshot as the proxy carries it (20 bytes).
struct CdsPlayingSnapshot {
  uint8_t valid = 0;
  uint16_t service_id = 0xFFFF;
  int32_t frequency = -1;
  uint8_t level_present = 0;
  uint8_t info_valid = 0;
  uint8_t reserved = 0;
};
void CdsSnapshotFromWire(const PlayingBroadcastStateInfo& wire, CdsPlayingSnapshot* out);
void CdsSnapshotToWire(const CdsPlayingSnapshot& s, PlayingBroadcastStateInfo* out);

class ContentDirectoryService_InfomationManager {
 public:
  static ContentDirectoryService_InfomationManager& Instance();
  // Stops the auto-message task and puts every value back to its initial state (tests).
  static void ResetForTest();

  ContentDirectoryService_InfomationManager();
  ~ContentDirectoryService_InfomationManager();
  ContentDirectoryService_InfomationManager(const ContentDirectoryService_InfomationManager&) =
      delete;
  ContentDirectoryService_InfomationManager& operator=(
      const ContentDirectoryService_InfomationManager&) = delete;

  uint32_t Initialize();
  uint32_t SetNotifyContainerUpdateMethod(ContainerUpdateMethod method);

  uint32_t GetVideoBroadcastProperty(const char* host, uint16_t port, uint16_t reserved,
                                     uint8_t source, bool all_services,
                                     std::vector<VideoBroadcastProperty>* out,
                                     const char* file_host, uint16_t file_port,
                                     const CdsPlayingSnapshot& snapshot);
  uint32_t GetSpecifiedVideoBroadcastProperty(const char* host, uint16_t port, uint16_t reserved,
                                              uint8_t source, uint16_t service_id, bool all,
                                              VideoBroadcastProperty* out,
                                              const char* file_host, uint16_t file_port);
  uint32_t GetVideoItemProperty(const char* host, uint16_t port, uint16_t reserved,
                                std::vector<VideoItemProperty>* out, const char* file_host,
                                uint16_t file_port);
  uint32_t GetSpecifiedVideoItemProperty(const char* host, uint16_t port, uint16_t reserved,
                                         uint32_t uid, VideoItemProperty* out,
                                         const char* file_host, uint16_t file_port);
  uint32_t GetProgressInfoProperty(std::vector<ProgressInfoProperty>* out);
  uint32_t GetEmmMailProperty(std::vector<EmmMailProperty>* out);
  uint32_t GetReceiverMessageProperty(std::vector<ReceiverMessageProperty>* out);
  uint32_t GetAutomessageProperty(AutoMessageProperty* out);
  uint32_t GetTunerInfoProperty(TunerInfoProperty* out);
  uint32_t GetLowLayerServiceInfoProperty(LowLayerServiceInfoProperty* out);
  uint32_t GetNetworkInfoProperty(std::vector<NetworkInfoProperty>* out);
  uint32_t GetTunerStateProperty(TunerStateProperty* out);
  uint32_t GetRecErrorListProperty(uint32_t uid, RecErrorListProperty* out);
  uint32_t GetPlayingBroadcastStateInfo(CdsPlayingSnapshot* out);

  uint32_t SetItemValue(uint32_t item_type, uint32_t value);
  uint32_t NotifyTunerState(uint32_t code, uint32_t state);
  uint32_t UpdateObjectVideoItem(uint32_t mask, const VideoItemProperty& item);
  uint32_t UpdateObjectTunerInfo(uint32_t mask, const TunerInfoProperty& info);
  uint32_t UpdateObjectEmmMail(uint32_t mask, const EmmMailProperty& mail);
  uint32_t UpdateObjectReceiverMessage(uint32_t mask, const ReceiverMessageProperty& message);
  uint32_t DestroyObjectVideoItem(uint32_t uid);
  uint32_t GetTitleInfoByUid(uint32_t uid, uint8_t* b1, uint8_t* b2, uint32_t* service_id,
                             uint32_t* dr);
  uint32_t ParentalControlMethod();
  const char* GetOutsideHomeDeliveryIPAddress();

  // The media-server task's events: the nine container tests, then one callback per changed
  // container; the result of the last callback, 0 when nothing changed.
  uint32_t NotifyEvent(const _event_t* event);

  // Resource strings.
  static const char* GetContentTypeString();
  static const char* GetContentFeatureString(bool live);
  static void GetProtocolInfoString(std::string* text, bool live);
  static void GetProtocolInfoStringList(std::string* text);
  // UTF-8 of a non-empty 8-unit text: 600 for an empty text or an empty result.
  static uint32_t EightUnitCodeToUTF8String(const uint8_t* src, size_t length, std::string* out);

  // The property-update callback of the auto-message task.
  uint32_t UpdatePropertyCallback(const ContentDirectoryService_UpdateProperty& update);

  uint32_t auto_display_state();

 private:
  uint32_t InvokeNotifyUpdateContainerMethod_locked(int32_t container);
  // The present programme's fields of a channel.
  static void FillProgramme(const struct dms_epg_event_t& event, VideoBroadcastProperty* v);
  uint32_t BuildChannels_locked(const char* host, uint16_t port, uint8_t source, bool all,
                                std::vector<VideoBroadcastProperty>* out,
                                const char* file_host, uint16_t file_port,
                                const CdsPlayingSnapshot& snapshot);
  uint32_t BuildTitles_locked(const char* host, uint16_t port, std::vector<VideoItemProperty>* out,
                              const char* file_host, uint16_t file_port);

  _pmo_rwl_t lock_;
  // The title buffer: the recorder's records of the last title-list query (at most 15,000).
  std::vector<struct pd_rec_title_t> titles_;
  bool initialized_ = false;
  uint32_t items_[6];
  std::vector<uint32_t> errors_;
  ContainerUpdateMethod callback_ = nullptr;
  uint32_t auto_display_state_ = 0;
  uint32_t last_playout_error_ = 0;
  // The guide's schedule changes are announced at most once in kScheduleAnnounceMs (the
  // collection changes it section by section); one that came within it waits for the next event.
  static constexpr uint32_t kScheduleAnnounceMs = 10000;
  uint32_t schedule_announced_ms_ = 0;  // the runtime clock's milliseconds (pmo_time_get_msec)
  bool schedule_announced_ = false, schedule_pending_ = false;
  ContentDirectoryService_Task_AutoMessage auto_message_;
};
