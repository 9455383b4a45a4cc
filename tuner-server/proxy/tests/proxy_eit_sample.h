// A small EIT section record with every kind of block, built the way the section parser hands
// records out (malloc'd, freed with TunerIFProxy_FreeEitRecord).
#pragma once

#include <cstdlib>
#include <cstring>

#include "tuner-server/proxy/proxy_records.h"

namespace proxy_test {

inline void* pattern_block(size_t size, uint8_t seed) {
  auto* p = static_cast<uint8_t*>(std::malloc(size));
  for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(seed + i * 13);
  return p;
}

inline void** list_block(size_t n, size_t size, uint8_t seed) {
  auto** a = static_cast<void**>(std::calloc(n ? n : 1, sizeof(void*)));
  for (size_t i = 0; i < n; ++i) a[i] = pattern_block(size, static_cast<uint8_t>(seed + i));
  return a;
}

// Event 0 carries all twelve blocks (block 2 with two entries of 1 and 2 items, block 3
// present with no entries); event 1 carries none.
inline _eit_t* make_sample_eit() {
  auto* eit = static_cast<_eit_t*>(std::calloc(1, sizeof(_eit_t)));
  eit->table_id = 0x4E;
  eit->version_number = 7;
  eit->section_number = 1;
  eit->last_section_number = 9;
  eit->service_id = 0x0401;
  eit->transport_stream_id = 0x7FE0;
  eit->original_network_id = 0x0004;
  eit->segment_last_section_number = 8;
  eit->last_table_id = 0x4F;
  eit->event_count = 2;
  eit->reserved2 = 0x5A;
  for (int e = 0; e < 2; ++e) {
    auto* ev = static_cast<_eit_event_t*>(std::calloc(1, sizeof(_eit_event_t)));
    ev->event_id = static_cast<uint16_t>(0x1000 + e);
    const uint8_t start[5] = {0xE4, 0x5C, 0x21, 0x30, 0x00};
    std::memcpy(ev->start_time, start, 5);
    ev->duration[0] = 0x01;
    ev->running_status = 4;
    ev->free_CA_mode = 1;
    ev->descriptors_loop_length = 0x123;
    eit->events[e] = ev;
  }
  _eit_event_t* ev = eit->events[0];
  ev->count_c1 = 2;
  ev->count_c2 = 0;
  ev->count_c3 = 3;
  ev->count_c4 = 1;
  ev->count_c5 = 2;
  ev->count_c6 = 1;
  const size_t fixed[kEitBlocks] = {292, 0, 0, 0, 16, 0, 400, 0, 0, 3008, 64, 12};
  for (size_t b = 0; b < kEitBlocks; ++b)
    if (fixed[b]) ev->blocks[b] = pattern_block(fixed[b], static_cast<uint8_t>(b));
  auto** b2 = list_block(2, kEitBlock2EntrySize, 0x20);
  for (int i = 0; i < 2; ++i) {
    auto* entry = static_cast<uint8_t*>(b2[i]);
    entry[kEitBlock2CountOffset] = static_cast<uint8_t>(i + 1);
    void** refs = reinterpret_cast<void**>(entry + kEitBlock2ItemsOffset);
    for (int k = 0; k <= i; ++k)
      refs[k] = pattern_block(kEitBlock2ItemSize, static_cast<uint8_t>(0x40 + i * 4 + k));
  }
  ev->blocks[1] = b2;
  ev->blocks[2] = list_block(0, 20, 0);
  ev->blocks[3] = list_block(3, 56, 0x30);
  ev->blocks[5] = list_block(1, 748, 0x50);
  ev->blocks[7] = list_block(1, 212, 0x60);
  ev->blocks[8] = list_block(2, 320, 0x70);
  return eit;
}

}  // namespace proxy_test
