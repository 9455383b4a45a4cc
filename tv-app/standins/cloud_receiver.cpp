// stands in for: tv-app/stream/source/cloud_receiver.cpp
// The cloud-recording receiver: refuses every open, so a cloud content is never played.
#include "tv-app/stream/source/cloud_receiver.h"

CloudReceiver::CloudReceiver(TsQueue* queue) : queue_(queue) {}
CloudReceiver::~CloudReceiver() = default;
int CloudReceiver::openHttpStream(const char*, uint32_t, bool, uint64_t) { return -1; }
int CloudReceiver::startStream() { return -1; }
int CloudReceiver::closeStream() {
  if (queue_) queue_->reset();
  return 0;
}
void CloudReceiver::setIsPause(bool) {}
uint32_t CloudReceiver::getBitrate() { return 0; }
void CloudReceiver::addDownloadSizeDeltaCallback(void*, int64_t) {}
