// What the device library needs from a tuner: devices and their arrival and removal, tuning,
// signal levels and the received transport stream. The simulated tuner (sim_tuner.h) is one
// backend; streams, recording and the title database are the library's own and work the same
// over any backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/records/driver_records.h"

namespace quarn::tuner_device {

struct DeviceInfo {
  std::string serial;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
};

// Told about devices by the backend, from the backend's own thread.
class DeviceListener {
 public:
  virtual void device_arrived(uint32_t idx, const DeviceInfo& info) = 0;
  virtual void device_removed(uint32_t idx, const std::string& serial) = 0;

 protected:
  ~DeviceListener() = default;
};

// One received transport stream as 192-byte timestamped packets.
class TsSource {
 public:
  virtual ~TsSource() = default;
  // Copies the whole packets that are ready, at most max_bytes; 0 when none is.
  virtual size_t read(uint8_t* dst, size_t max_bytes) = 0;
  // For a source that replays a file: how many times it has started over.
  virtual uint64_t passes() const { return 0; }
  // False once the device it came from has gone; it then never delivers again.
  virtual bool alive() const { return true; }
};

class TunerBackend {
 public:
  virtual ~TunerBackend() = default;
  // Starts reporting devices to the listener (from the backend's own thread).
  virtual void start(DeviceListener* listener) = 0;
  // Stops and joins the backend's threads; no listener call follows its return.
  virtual void stop() = 0;
  virtual uint32_t device_count() = 0;
  virtual bool device_info(uint32_t idx, DeviceInfo* out) = 0;
  // Tunes one system of a device; a channel that cannot be received is accepted and never
  // locks. Answers 0, or a library result code.
  virtual int32_t tune(uint32_t idx, int32_t sys, int32_t wave, uint64_t frequency, uint16_t ts_id) = 0;
  virtual void sleep(uint32_t idx) = 0;
  virtual bool signal_level(uint32_t idx, int32_t sys, SignalLevel_t* out) = 0;
  // The stream of the system's tuned channel; nullptr while it is not locked.
  virtual std::unique_ptr<TsSource> open_stream(uint32_t idx, int32_t sys) = 0;
  // Name of a service of the tuned channel, "" when unknown.
  virtual std::string service_name(uint32_t idx, int32_t sys, uint16_t service_id) {
    (void)idx, (void)sys, (void)service_id;
    return {};
  }
  virtual bool supports_lna(uint32_t idx) { return (void)idx, false; }
  virtual int32_t set_lna(uint32_t idx, int32_t sys, int32_t wave, bool on) {
    (void)idx, (void)sys, (void)wave, (void)on;
    return 0;
  }
  // True when streams should be handed out as fast as they are read instead of in real time
  // (tests); playback of titles follows it too.
  virtual bool fast_mode() { return false; }
  // Bytes a playback read hands out at the most, cut anywhere, even inside a packet, as a
  // device that reads its title file by bytes may (tests); 0: whole packets up to the request.
  virtual uint32_t play_read_bytes() { return 0; }
  // True when a title plays at its recorded pace rather than as fast as it is taken.
  virtual bool play_paced() { return false; }
};

}  // namespace quarn::tuner_device
