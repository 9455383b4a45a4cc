/*
 * Records what components ask of the fake devices: the PIDs given to decoders and the decoder
 * types requested become log lines, and the recorder's PID lists are kept by kind. One mutex
 * guards both stores, and readers get copies, so a test can look while components work.
 */
#include "tv-app/receiver/core/tests/device_layer.h"

namespace core_test {

uint32_t FakeAudioDecoder::setPid(uint16_t pid) {
  layer->note("audio pid " + std::to_string(pid));
  return 0;
}

uint32_t FakeVideoDecoder::setPid(uint16_t pid) {
  layer->note("video pid " + std::to_string(pid));
  return 0;
}

uint32_t FakeTextDecoder::setPid(uint16_t pid) {
  layer->note("textsuper pid " + std::to_string(pid));
  return 0;
}

uint32_t FakeRecorder::keep(const char* kind, uint32_t n, uint16_t* p) {
  // A zero count or a null pointer stores an empty list, replacing the earlier one.
  layer->set_recorded(kind, n != 0 && p != nullptr ? std::vector<uint16_t>(p, p + n) : std::vector<uint16_t>());
  return 0;
}

uint32_t DeviceLayer::queryIPDAudioDecoder(VantorMediaType type, IPDAudioDecoder** out) {
  if (refuse_decoders) return 0xC0010002u;
  note("audio decoder " + std::to_string(static_cast<int>(type)));
  // The reference is taken for the caller, who has to release it.
  audio.addRef();
  *out = &audio;
  return 0;
}

uint32_t DeviceLayer::queryIPDVideoDecoder(VantorMediaType type, IPDVideoDecoder** out) {
  if (refuse_decoders) return 0xC0010002u;
  note("video decoder " + std::to_string(static_cast<int>(type)));
  video.addRef();
  *out = &video;
  return 0;
}

void DeviceLayer::note(const std::string& line) {
  std::lock_guard<std::mutex> guard(mutex_);
  log_.push_back(line);
}

std::vector<std::string> DeviceLayer::log() {
  std::lock_guard<std::mutex> guard(mutex_);
  return log_;
}

void DeviceLayer::clear_log() {
  std::lock_guard<std::mutex> guard(mutex_);
  log_.clear();
}

std::vector<uint16_t> DeviceLayer::recorded(const std::string& kind) {
  std::lock_guard<std::mutex> guard(mutex_);
  // A kind never set reads as an empty list, just like one set to nothing.
  return recorded_[kind];
}

void DeviceLayer::set_recorded(const std::string& kind, std::vector<uint16_t> pids) {
  std::lock_guard<std::mutex> guard(mutex_);
  recorded_[kind] = std::move(pids);
}

DeviceRig::DeviceRig(VantorStandard standard, unsigned sectionTimeoutMs) : CoreRig(standard, sectionTimeoutMs) {
  // The base constructor has already attached a plain PartsLayer. It must be detached before
  // main.reset deletes it.
  factory->unsetPDLayer();
  layer = new DeviceLayer(sectionTimeoutMs);
  main.reset(layer);
  factory->setPDLayer(layer);
}

}  // namespace core_test
