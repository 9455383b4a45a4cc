// Fuzz target: the BDAV source packetizer over arbitrary transport packets. Each 188-byte
// piece of the input is parsed alone in a block of exactly its size (the parser must read
// within its packet), then the pieces, with their sync bytes set, go through the packetizer
// (the parser, the arrival-time counter and the decoder buffer models) in two chunks and the
// final call. Outside bytes must never lead a read outside a packet or a store, nor an output
// that is no whole number of aligned units.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "disc-writer/bdav/source_packetizer.h"
#include "disc-writer/bdav/ts_packet_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t packets = size / 188;
  BDAV_SP::CEasyTSPacketParser parser;
  for (size_t i = 0; i < packets; ++i) {
    std::unique_ptr<uint8_t[]> alone(new uint8_t[188]);
    std::memcpy(alone.get(), data + i * 188, 188);
    alone[0] = 0x47;
    parser.GetTSInfo(alone.get(), 188, i % 2 ? BDAV_SP::CEasyTSPacketParser::kScanMode
                                             : BDAV_SP::CEasyTSPacketParser::kStampingMode, 0);
  }
  std::vector<uint8_t> stream(data, data + packets * 188);
  for (size_t i = 0; i < packets; ++i) stream[i * 188] = 0x47;

  BDAV_SP::CBDAVSourcePacketizer packetizer;
  uint8_t* out = nullptr;
  uint32_t length = 0;
  int64_t progress = 0;
  uint64_t total = 0;
  const size_t half = packets / 2 * 188;
  packetizer.PacketizeData(stream.data(), static_cast<uint32_t>(half), &out, &length, &progress, 0);
  total += length;
  packetizer.PacketizeData(stream.data() + half, static_cast<uint32_t>(stream.size() - half), &out, &length, &progress, 0);
  total += length;
  if (packetizer.PacketizeData(nullptr, 0, &out, &length, &progress, 1) == 0) {
    total += length;
    if (total % BDAV_SP::kAlignedUnitSize != 0) std::abort();
  }
  return 0;
}
