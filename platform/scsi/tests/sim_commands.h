// Commands sent to a transport as a drive layer sends them, for the tests of the simulated drive
// and the catalog: a CDB, the data out or the length of the data in, the answer.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/scsi/scsi_transport.h"
#include "platform/scsi/sim_disc.h"

namespace quarn::scsi::testing {

// Builds CDBs and parameter lists, sends them through the transport interface and gathers
// completion, sense and data into one value a test can compare. The command helpers start from a
// zeroed CDB of the right length, fill in big-endian fields and end in one common send function.
// The data they write is computed from a seed, so a test can work out again what a read or the
// image file should hold.
struct Answer {
  bool completed = false;
  Sense sense;
  uint8_t raw_sense[kSenseLength] = {};
  std::vector<uint8_t> data;
  uint16_t progress() const { return static_cast<uint16_t>(raw_sense[16] << 8 | raw_sense[17]); }
  bool sksv() const { return (raw_sense[15] & 0x80) != 0; }
};

inline Answer send(IScsiTransport& drive, std::vector<uint8_t> cdb, uint32_t in_length = 0,
                   std::vector<uint8_t> out = {}) {
  // Pads a short CDB with zeros or cuts a long one to the length its operation code calls for; the
  // vector must not be empty.
  cdb.resize(cdb_length_of(cdb[0]), 0);
  Answer a;
  // Keeps this size whatever the drive delivers, so bytes it does not fill read as zero.
  a.data.assign(in_length, 0);
  ScsiRequest r;
  r.cdb = cdb.data();
  r.cdb_length = static_cast<uint8_t>(cdb.size());
  // Data out wins when both are given; with neither, the request keeps its default direction and
  // buffer.
  if (!out.empty()) {
    r.direction = DataDirection::kToDevice;
    r.buffer = out.data();
    r.length = static_cast<uint32_t>(out.size());
  } else if (in_length) {
    r.direction = DataDirection::kFromDevice;
    r.buffer = a.data.data();
    r.length = in_length;
  }
  ScsiResult result;
  a.completed = drive.execute(r, &result);
  std::memcpy(a.raw_sense, result.sense, kSenseLength);
  a.sense = {sense_key(result.sense), sense_asc(result.sense), sense_ascq(result.sense)};
  return a;
}

// Writes over bytes that must already exist: value 0x1234 in 2 bytes at 7 puts 12 at index 7 and
// 34 at index 8.
inline void be(std::vector<uint8_t>& v, size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) v[at + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}
inline uint32_t be_at(const std::vector<uint8_t>& v, size_t at, int bytes) {
  uint32_t x = 0;
  for (int i = 0; i < bytes; ++i) x = x << 8 | v[at + i];
  return x;
}

inline std::vector<uint8_t> cdb(uint8_t op) {
  std::vector<uint8_t> c(cdb_length_of(op), 0);
  c[0] = op;
  return c;
}
inline Answer tur(IScsiTransport& d) { return send(d, cdb(0x00)); }
inline Answer read10(IScsiTransport& d, uint32_t lba, uint16_t count) {
  auto c = cdb(0x28);
  be(c, 2, lba, 4);
  be(c, 7, count, 2);
  return send(d, c, count * 2048u);
}
inline std::vector<uint8_t> pattern(uint16_t count, uint8_t seed) {
  std::vector<uint8_t> v(count * 2048u);
  // The i * 7 term repeats every 256 bytes, so i / 2048 is what tells sectors apart: with seed 1,
  // sector 0 starts with 1 and sector 1 with 2.
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + i / 2048);
  return v;
}
inline Answer write10(IScsiTransport& d, uint32_t lba, uint16_t count, uint8_t seed = 1) {
  auto c = cdb(0x2A);
  be(c, 2, lba, 4);
  be(c, 7, count, 2);
  return send(d, c, 0, pattern(count, seed));
}
// FORMAT UNIT of one descriptor (type, blocks), immediate or not.
inline Answer format(IScsiTransport& d, uint8_t type, uint32_t blocks, bool immediate) {
  std::vector<uint8_t> list(12, 0);
  list[1] = static_cast<uint8_t>(0x80 | (immediate ? 2 : 0));
  list[3] = 8;
  be(list, 4, blocks, 4);
  // The type sits in the upper six bits: 0x31 is stored as 0xC4.
  list[8] = static_cast<uint8_t>(type << 2);
  auto c = cdb(0x04);
  c[1] = 0x11;
  return send(d, c, 0, list);
}
// Polls TEST UNIT READY until it answers GOOD (at most `polls` times); the polls made.
inline int poll_until_ready(IScsiTransport& d, int polls = 200) {
  // The poll that succeeds is counted, so three refusals and then GOOD return 4.
  for (int i = 1; i <= polls; ++i)
    if (tur(d).sense.ok()) return i;
  return -1;
}
inline std::vector<uint8_t> file_bytes(const std::string& path, uint64_t offset, size_t length) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  // Bytes past the end of the file, or of a file that cannot be opened, stay zero.
  std::vector<uint8_t> v(length, 0);
  in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(length));
  return v;
}

}  // namespace quarn::scsi::testing
