#include "tv-app/receiver-control/clients/recording_clients.h"

#include "tv-app/receiver-control/clients/sl_client_builder.h"

namespace {

constexpr uint32_t kBadArgument = 0xC0010004u;
constexpr uint32_t kNoObject = 0xC0010005u;

using Setter = StreamResult (StreamPlayer::*)(uint32_t, const uint16_t*);

uint32_t setPids(StreamPlayer* config, Setter setter, uint32_t count, const uint16_t* pids) {
  if (!config) return kNoObject;
  if (!pids) return kBadArgument;
  return SLClientBuilder::GetVantorErrorCode(static_cast<int>((config->*setter)(count, pids)));
}

}  // namespace

uint32_t SdControlClient::GetVantorErrorCode(int r) { return SLClientBuilder::GetVantorErrorCode(r); }
uint32_t SdControlClient::SetRecordVideoPIDs(uint32_t n, uint16_t* p) {
  return setPids(config_, &StreamPlayer::SetRecordVideoPids, n, p);
}
uint32_t SdControlClient::SetRecordAudioPIDs(uint32_t n, uint16_t* p) {
  return setPids(config_, &StreamPlayer::SetRecordAudioPids, n, p);
}
uint32_t SdControlClient::SetRecordSubtitlePIDs(uint32_t n, uint16_t* p) {
  return setPids(config_, &StreamPlayer::SetRecordSubtitlePids, n, p);
}
uint32_t SdControlClient::SetRecordTextSuperPIDs(uint32_t n, uint16_t* p) {
  return setPids(config_, &StreamPlayer::SetRecordTextSuperPids, n, p);
}
uint32_t SdControlClient::SetRecordDsmccPIDs(uint32_t n, uint16_t* p) {
  return setPids(config_, &StreamPlayer::SetRecordDsmccPids, n, p);
}

uint32_t FSRecControlClient::GetVantorErrorCode(int r) { return SLClientBuilder::GetVantorErrorCode(r); }
uint32_t FSRecControlClient::SetRecordVideoPIDs(uint32_t n, uint16_t* p) {
  return setPids(config_, &StreamPlayer::SetRecordVideoPids, n, p);
}
uint32_t FSRecControlClient::SetRecordAudioPIDs(uint32_t n, uint16_t* p) {
  return setPids(config_, &StreamPlayer::SetRecordAudioPids, n, p);
}
uint32_t FSRecControlClient::SetRecordSubtitlePIDs(uint32_t n, uint16_t* p) {
  return setPids(config_, &StreamPlayer::SetRecordSubtitlePids, n, p);
}
uint32_t FSRecControlClient::SetRecordTextSuperPIDs(uint32_t n, uint16_t* p) {
  return setPids(config_, &StreamPlayer::SetRecordTextSuperPids, n, p);
}
uint32_t FSRecControlClient::SetRecordDsmccPIDs(uint32_t n, uint16_t* p) {
  return setPids(config_, &StreamPlayer::SetRecordDsmccPids, n, p);
}
