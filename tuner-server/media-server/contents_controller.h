// The contents controller: the tuner server's side of the media server's live and recorded
// streams (connection type 6). It parses the content name of a resource URL
// ("live.SRC.FREQ.TSID.SID.TOKEN", "livenotrace.…", "rec.UID.TOKEN", then "&name=value"
// options), decides by priority who holds the tuner, the transcoder and the one stream slot,
// tunes the channel or opens the recorded title, sets up the transcoder, hands out stream
// blocks, seeks, pauses and resumes the input, and ends the opened content.
//
// One manager for the process. The proxy calls it from a thread per connection: every
// operation takes the manager's mutex, except the wait for the next block inside a read, so a
// close from another connection is never kept behind a waiting read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>

#include "tuner-server/device/live/tessim.h"
#include "tuner-server/device/live/transcode_quality.h"
#include "tuner-server/models/recorder/recScheduler/rec_timer.h"
#include "tuner-server/proxy/models/media_server_adaptors.h"
#include "tuner-server/proxy/proxy_records.h"

inline constexpr uint32_t CONTENTS_CONTROLLER_INTERFACE_RESULT_OK = 0;
inline constexpr uint32_t CONTENTS_CONTROLLER_INTERFACE_RESULT_BAD_ARGUMENT = 2;
inline constexpr uint32_t CONTENTS_CONTROLLER_INTERFACE_RESULT_NO_MEMORY = 3;
inline constexpr uint32_t CONTENTS_CONTROLLER_INTERFACE_RESULT_FAILED = 4;
inline constexpr uint32_t CONTENTS_CONTROLLER_INTERFACE_RESULT_NO_ADAPTOR = 5;
inline constexpr uint32_t CONTENTS_CONTROLLER_INTERFACE_RESULT_NOT_STREAMING = 8;

using CONTENTS_CONTROLLER_INTERFACE_PRIORITY = int32_t;
inline constexpr CONTENTS_CONTROLLER_INTERFACE_PRIORITY kContentsPriorityRecorder = 0x7FFFFFFF;
inline constexpr size_t kContentsCopyBufferSize = 0x130000;
inline constexpr size_t kContentsClientIdLength = 128;

// The parsed content name. Numbers are 32-bit.
struct _CONTENTS_CONTROLLER_INTERFACE_URL_INFO_DETAIL {
  uint32_t kind;  // 0 live, 1 recorded, 2 not parsed
  uint32_t inputSource;
  uint32_t serviceId;
  uint32_t frequency;
  uint32_t tsId;
  uint32_t noTrace;
  uint32_t uid;
  uint32_t quality;  // 1 to 3, 5 none
  uint32_t rating;   // 0 none
  uint32_t dualMono;  // 0 LR, 1 LL, 2 RR, 9 none
  uint32_t optionFlags;  // bit 0 resolution, bit 1 bit rates, bit 3 dual mono
  uint32_t width;
  uint32_t height;
  uint32_t videoBitrate[4];
  uint32_t lowLayer;
  char clientId[kContentsClientIdLength + 1];
  transcode_url_setting_t_ transcode;
};

// The answer of ParseURL as the proxy sends it to the media server (little-endian).
#pragma pack(push, 1)
struct _CONTENTS_CONTROLLER_INTERFACE_URL_INFO {
  uint32_t kind;
  uint32_t uid;
  uint32_t reserved;
  uint32_t videoBitrate[4];
  uint32_t width;
  uint32_t height;
  uint32_t dualMono;
  uint32_t optionFlags;
  char clientId[kContentsClientIdLength + 1];
  uint8_t pad173[3];
  uint32_t serviceId;
};
#pragma pack(pop)
static_assert(sizeof(_CONTENTS_CONTROLLER_INTERFACE_URL_INFO) == kUrlInformationSize);
static_assert(offsetof(_CONTENTS_CONTROLLER_INTERFACE_URL_INFO, videoBitrate) == 12);
static_assert(offsetof(_CONTENTS_CONTROLLER_INTERFACE_URL_INFO, clientId) == 44);
static_assert(offsetof(_CONTENTS_CONTROLLER_INTERFACE_URL_INFO, serviceId) == 176);

// The holder of one resource.
class ResourceStatus {
 public:
  ResourceStatus() = default;
  explicit ResourceStatus(CONTENTS_CONTROLLER_INTERFACE_PRIORITY priority)
      : priority_(priority), time_stamp_(static_cast<int64_t>(std::time(nullptr))), empty_(false) {}
  CONTENTS_CONTROLLER_INTERFACE_PRIORITY GetPriority() const { return priority_; }
  int64_t GetTimeStamp() const { return time_stamp_; }
  bool IsEmpty() const { return empty_; }

 private:
  CONTENTS_CONTROLLER_INTERFACE_PRIORITY priority_ = 0;
  int64_t time_stamp_ = 0;
  bool empty_ = true;
};

// 0 and *out filled, or 2 for a null argument or a rejected name.
uint32_t ContentsController_ParseName(const char* name, _CONTENTS_CONTROLLER_INTERFACE_URL_INFO_DETAIL* out);

class CBriscaContentsControllerManager {
 public:
  static CBriscaContentsControllerManager& Instance();
  CBriscaContentsControllerManager();
  ~CBriscaContentsControllerManager();

  uint32_t TryLock(bool release, uint32_t* lock_id);
  uint32_t CanOpenContents(const char* name, CONTENTS_CONTROLLER_INTERFACE_PRIORITY priority,
                           uint8_t* can_open, uint8_t* can_yield, int64_t* time_stamp);
  uint32_t OpenContents(const char* name, uint32_t contents_type,
                        CONTENTS_CONTROLLER_INTERFACE_PRIORITY priority, uint32_t* duration_ms,
                        int32_t reserved, int32_t prepare_only, uint32_t log_number);
  uint32_t SeekContents(uint32_t* position_ms);
  uint32_t ReadContents(TunerIFProxyChunk* chunk, uint32_t* capacity, uint32_t* seconds,
                        CONTENTS_CONTROLLER_INTERFACE_PRIORITY priority);
  uint32_t CloseContents(uint32_t reserved, CONTENTS_CONTROLLER_INTERFACE_PRIORITY priority);
  uint32_t StallTSIn();
  uint32_t ResumeTSIn();
  uint32_t ParseURL(const char* name, _CONTENTS_CONTROLLER_INTERFACE_URL_INFO_DETAIL* out);

  // Ends the opened content and forgets every holder and flag (tests).
  void ResetForTest();
  // The holders (tests).
  ResourceStatus TunerHolder();
  ResourceStatus TranscoderHolder();
  ResourceStatus StreamHolder();

 private:
  // Callers hold mutex_.
  bool IsLiveStreaming();
  bool IsRecStreaming();
  bool IsRecorderBusy(bool* not_through_transcoder = nullptr);
  bool IsTunerAvailable();
  bool IsTunerAvailable(uint32_t source, uint32_t service_id);
  bool IsTranscoderAvailable();
  bool NeedsTranscoder(const _CONTENTS_CONTROLLER_INTERFACE_URL_INFO_DETAIL& d,
                       CONTENTS_CONTROLLER_INTERFACE_PRIORITY priority);
  bool RecTitleNeedsTranscodeToDeliver(const _CONTENTS_CONTROLLER_INTERFACE_URL_INFO_DETAIL& d);
  void UpdateResourceStatus();
  void SetResourceStatus(const _CONTENTS_CONTROLLER_INTERFACE_URL_INFO_DETAIL& d,
                         CONTENTS_CONTROLLER_INTERFACE_PRIORITY priority);
  uint32_t CanOpenLocked(const char* name, CONTENTS_CONTROLLER_INTERFACE_PRIORITY priority,
                         uint8_t* can_open, uint8_t* can_yield, int64_t* time_stamp);
  uint32_t SetTranscodeSetting(const _CONTENTS_CONTROLLER_INTERFACE_URL_INFO_DETAIL& d,
                               bool compute_only, pd_tessim_ctrl_transcode_setting_t* out);
  uint32_t SetTranscodeSettingForMac(const _CONTENTS_CONTROLLER_INTERFACE_URL_INFO_DETAIL& d);
  uint32_t StartTSOut();
  uint32_t Finalize(int stop_kind);
  // The stop step of a recorded title: armed by the open, run once when the title's end is
  // reached (it ends the play-out) or when the content is closed (nothing more to end). It
  // runs on the caller's thread under the manager's mutex, so it never races a new open.
  uint32_t StartTessimStopThread();
  void StopTessimStopThread();

  static void StallCallback(void* self);
  static void ResumeCallback(void* self);

  std::mutex mutex_;  // every field below, except where said
  bool streaming_ = false;
  const RecoderAdaptorInterface* recorder_;
  const SystemManagerAdaptorInterface* system_;
  bool live_ = false;
  std::atomic<bool> direct_read_{false};
  std::atomic<bool> end_of_stream_{false};
  std::atomic<bool> stop_thread_finished_{false};
  _CONTENTS_CONTROLLER_INTERFACE_URL_INFO_DETAIL opened_{};
  uint32_t last_rec_uid_ = 0;
  uint32_t opened_length_ = 0;

  bool stop_running_ = false;

  ResourceStatus tuner_, transcoder_, stream_;
  TimedLock access_lock_{3};
  std::unique_ptr<uint8_t[]> copy_buffer_;
};

extern "C" const ContentsControllerAdaptorInterface* ContentsControllerAdaptor_GetInterface(void);
