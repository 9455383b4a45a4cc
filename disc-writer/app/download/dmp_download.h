// The DLNA download client: QvDmpDownload downloads one recording from the media server in
// move mode (a whole recording from its beginning, what the disc writer uses) or play mode (a
// download that may start at a byte offset or a time position), handing its bytes and statuses
// (dmp_download_ctrl.h) to one callback on the HTTP client's I/O thread. Below it a client
// layer per mode owns the receive buffer and the callback registration, process-wide: at most
// one download per mode at a time. Construction, start, stop and destruction stay on one
// thread.
#pragma once

#include <cstdint>
#include <memory>

#include "disc-writer/app/download/dmp_download_ctrl.h"

struct _tagDMP_DOWNLOAD_PARAMS {
  const char* url;
  int32_t seekType;  // play mode: 1 byte offset, 2 or 3 time in milliseconds
  uint32_t bufferSize;  // 0: 1 MiB
  uint64_t startPosition;
};

class QvDmpDownloadImpl;

class QvDmpDownload {
 public:
  explicit QvDmpDownload(bool move);
  ~QvDmpDownload();
  QvDmpDownload(const QvDmpDownload&) = delete;
  QvDmpDownload& operator=(const QvDmpDownload&) = delete;

  void setParam(const _tagDMP_DOWNLOAD_PARAMS* params);
  void setCallback(DmpDownloadCallback callback, void* user);
  // 0, or -1 when the download could not be started (nothing of it is left then).
  int32_t startDownload();
  int32_t stopDownload();
  int32_t finalize();
  int32_t seekDownload(uint64_t start, uint64_t end, bool bytes);
  // Seconds.
  int32_t getReturnedTimeSeekValue();
  bool canSeek();

 private:
  std::unique_ptr<QvDmpDownloadImpl> impl_;
};

// The client layer, one set per mode: 0, or -1.
int32_t DmpDownloadMoveClient_Init();
int32_t DmpDownloadMoveClient_CreateBuffer(uint8_t* buffer, uint32_t size);
int32_t DmpDownloadMoveClient_SetCallback(DmpDownloadCallback callback, void* user);
int32_t DmpDownloadMoveClient_Connect(const char* url, int32_t seekType, uint64_t startPosition);
int32_t DmpDownloadMoveClient_Uninit();
int32_t DmpDownloadMoveClient_StopDownloadContent();
int32_t DmpDownloadMoveClient_PrepareSeekDownload();
int32_t DmpDownloadMoveClient_SeekDownload(uint64_t start, uint64_t end, bool bytes);
int32_t DmpDownloadMoveClient_GetReturnedTimeSeekValue();
int32_t DmpDownloadMoveClient_FinalizeDownload();
int32_t DmpDownloadPlayClient_Init();
int32_t DmpDownloadPlayClient_CreateBuffer(uint8_t* buffer, uint32_t size);
int32_t DmpDownloadPlayClient_SetCallback(DmpDownloadCallback callback, void* user);
int32_t DmpDownloadPlayClient_Connect(const char* url, int32_t seekType, uint64_t startPosition);
int32_t DmpDownloadPlayClient_Uninit();
int32_t DmpDownloadPlayClient_StopDownloadContent();
int32_t DmpDownloadPlayClient_PrepareSeekDownload();
int32_t DmpDownloadPlayClient_SeekDownload(uint64_t start, uint64_t end, bool bytes);
int32_t DmpDownloadPlayClient_GetReturnedTimeSeekValue();

// The mode's registration, for the notifications: false without a client state or callback.
bool DmpDownloadClient_Registration(bool play, DmpDownloadCallback& callback, void*& user);
// The mode's receive buffer and whether it is the caller's (tests).
bool DmpDownloadClient_Buffer(bool play, uint8_t*& buffer, uint32_t& size, bool& borrowed);
