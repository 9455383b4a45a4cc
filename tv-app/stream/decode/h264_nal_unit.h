// The H.264 byte-stream splitter of the video decoder wrappers: bytes in, NAL units (start
// code included) out, oldest first.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "tv-app/stream/base/qv_mem_buffer.h"

namespace H264 {

class NalUnit {
 public:
  // Keeps the header byte (and for types 14 and 20 the three extension bytes), the bytes,
  // and payload bounds without trailing zero bytes. -1 for a unit of type 0 or without a
  // start code.
  int Parse(const uint8_t* bytes, uint32_t length, uint8_t type);
  uint8_t ObjectNalUnitType() const { return type_; }
  uint8_t Header() const { return header_; }
  const uint8_t* Extension() const { return extension_; }
  QvMemBuffer& GetByteStream() { return bytes_; }
  uint32_t PayloadStart() const { return payload_start_; }
  uint32_t PayloadEnd() const { return payload_end_; }
  // The payload with every 00 00 03 turned into 00 00.
  const std::vector<uint8_t>& Rbsp();
  // 00 00 00 01, the header (and extension), and the RBSP with emulation prevention put back.
  std::vector<uint8_t> BuildByteStream();

 private:
  uint8_t type_ = 0;
  uint8_t header_ = 0;
  uint8_t extension_[3] = {};
  QvMemBuffer bytes_;
  uint32_t payload_start_ = 0;
  uint32_t payload_end_ = 0;
  std::vector<uint8_t> rbsp_;
  bool rbsp_built_ = false;
};

class NalUnitList {
 public:
  // Appends bytes and cuts every unit that a following start code closes; with `flush` the
  // rest becomes a last unit. -1 when a unit fails to parse (the call ends there).
  int AddStream(const uint8_t* data, uint32_t length, bool flush);
  size_t size() const { return units_.size(); }
  NalUnit* at(size_t i) { return units_[i].get(); }
  // Drops the oldest n units.
  void RemoveHead(size_t n);
  void Reset();
  uint32_t pendingBytes() { return pending_.Length(); }

 private:
  int cut(uint32_t n);

  QvMemBuffer pending_;
  std::vector<std::unique_ptr<NalUnit>> units_;
};

}  // namespace H264
