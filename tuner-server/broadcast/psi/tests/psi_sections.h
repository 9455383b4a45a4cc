// Hand-built sections for the quick PSI analysers' tests.
#pragma once

#include <cstdint>
#include <vector>

namespace psi_test {

using Bytes = std::vector<uint8_t>;

// A long-form section: header fields, body, then 4 CRC bytes (not checked by the analysers).
inline Bytes section(uint8_t table_id, uint16_t ext, uint8_t version, uint8_t number, uint8_t last,
              const Bytes& body, bool current = true) {
    const uint16_t len = uint16_t(5 + body.size() + 4);
    Bytes s = {table_id, uint8_t(0xB0 | (len >> 8)), uint8_t(len), uint8_t(ext >> 8), uint8_t(ext),
               uint8_t(0xC0 | (version << 1) | (current ? 1 : 0)), number, last};
    s.insert(s.end(), body.begin(), body.end());
    s.insert(s.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    return s;
}

// An EIT present/following section of one event with `descriptors`.
inline Bytes eit_pf(uint8_t section_number, const Bytes& descriptors) {
    Bytes body = {0x7F, 0xE1, 0x00, 0x04, 0x01, 0x4E,  // tsid, onid, seg last, last table
                  0x12, 0x34, 0xE4, 0x1A, 0x20, 0x00, 0x00, 0x01, 0x00, 0x00,  // event id, start, duration
                  uint8_t(0x80 | (descriptors.size() >> 8)), uint8_t(descriptors.size())};
    body.insert(body.end(), descriptors.begin(), descriptors.end());
    return section(0x4E, 0x0400, 3, section_number, 1, body);
}

}  // namespace psi_test
