// The cloud-recording receiver: fetches a recording kept in the cloud (HLS) into a TsQueue in
// 18,048-byte blocks on its own thread. Answers 0 on success, else non-zero. The queue
// outlives the receiver.
#pragma once

#include <stdint.h>

#include "tv-app/stream/source/ts_queue.h"

class CloudReceiver {
 public:
  explicit CloudReceiver(TsQueue* queue);
  ~CloudReceiver();
  CloudReceiver(const CloudReceiver&) = delete;
  CloudReceiver& operator=(const CloudReceiver&) = delete;

  // Keeps the URL (length including the zero) and the offset (90 kHz units).
  int openHttpStream(const char* url, uint32_t length, bool isContent, uint64_t offset);
  int startStream();
  // Stops the thread and resets the queue.
  int closeStream();
  void setIsPause(bool pause);
  uint32_t getBitrate();
  // Adds bytes to the receiver's downloaded-size count; a null receiver is ignored.
  static void addDownloadSizeDeltaCallback(void* receiver, int64_t bytes);

 private:
  TsQueue* queue_;
};
