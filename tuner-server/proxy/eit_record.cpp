#include "tuner-server/proxy/eit_record.h"

#include <cstdlib>
#include <cstring>

using TunerIFProxy::DataSerializer;

namespace {

struct BlockShape {
  uint32_t entry_size;
  int count_index;  // -1: a single block; else index of its count among C1 .. C6
};

// The twelve descriptor blocks of an event, in order.
constexpr BlockShape kBlocks[kEitBlocks] = {
    {292, -1}, {672, 0}, {20, 1}, {56, 2}, {16, -1}, {748, 3},
    {400, -1}, {212, 5}, {320, 4}, {3008, -1}, {64, -1}, {12, -1},
};
constexpr size_t kBlock2 = 1;
constexpr size_t kEventFixedBytes = offsetof(_eit_event_t, descriptors_loop_length) + 2;
constexpr size_t kHeaderBytes = offsetof(_eit_t, events);

uint32_t block_count(const _eit_event_t& ev, int index) {
  const uint8_t counts[6] = {ev.count_c1, ev.count_c2, ev.count_c3,
                             ev.count_c4, ev.count_c5, ev.count_c6};
  return counts[index];
}

uint8_t item_count(const void* entry) {
  return static_cast<const uint8_t*>(entry)[kEitBlock2CountOffset];
}

void** item_refs(void* entry) {
  return reinterpret_cast<void**>(static_cast<uint8_t*>(entry) + kEitBlock2ItemsOffset);
}

bool record_is_writable(const _eit_t& eit) {
  if (eit.event_count > kEitMaxEvents) return false;
  for (uint32_t e = 0; e < eit.event_count; ++e) {
    const _eit_event_t* ev = eit.events[e];
    if (!ev) return false;
    void* const* entries = static_cast<void* const*>(ev->blocks[kBlock2]);
    if (!entries) continue;
    for (uint32_t i = 0; i < ev->count_c1; ++i)
      if (!entries[i] || item_count(entries[i]) > kEitBlock2MaxItems) return false;
  }
  return true;
}

// Block 2 entries travel with their item references zeroed: the receiver stores its own.
void write_block2_entry(const uint8_t* entry, DataSerializer& ds) {
  uint8_t copy[kEitBlock2EntrySize];
  std::memcpy(copy, entry, sizeof(copy));
  std::memset(copy + kEitBlock2ItemsOffset, 0, 8u * item_count(entry));
  ds.Write(copy, sizeof(copy));
  void* const* items = item_refs(const_cast<uint8_t*>(entry));
  for (uint32_t k = 0; k < item_count(entry); ++k) {
    static const uint8_t zeros[kEitBlock2ItemSize] = {};
    ds.Write(items[k] ? items[k] : zeros, kEitBlock2ItemSize);
  }
}

void free_block(_eit_event_t& ev, size_t b) {
  void* block = ev.blocks[b];
  if (!block) return;
  if (kBlocks[b].count_index >= 0) {
    void** entries = static_cast<void**>(block);
    uint32_t n = block_count(ev, kBlocks[b].count_index);
    for (uint32_t i = 0; i < n; ++i) {
      if (!entries[i]) continue;
      if (b == kBlock2) {
        void** items = item_refs(entries[i]);
        for (uint32_t k = 0; k < item_count(entries[i]) && k < kEitBlock2MaxItems; ++k)
          std::free(items[k]);
      }
      std::free(entries[i]);
    }
  }
  std::free(block);
  ev.blocks[b] = nullptr;
}

void* read_new(DataSerializer& in, size_t size) {
  void* p = std::calloc(1, size);
  if (p && !in.Read(p, size)) {
    std::free(p);
    return nullptr;
  }
  return p;
}

bool read_block(DataSerializer& in, _eit_event_t& ev, size_t b) {
  const BlockShape& shape = kBlocks[b];
  if (shape.count_index < 0) {
    ev.blocks[b] = read_new(in, shape.entry_size);
    return ev.blocks[b] != nullptr;
  }
  uint32_t n = block_count(ev, shape.count_index);
  // A present list of no entries still gets an (empty) array, so that it stays present.
  void** entries = static_cast<void**>(std::calloc(n ? n : 1, sizeof(void*)));
  if (!entries) return false;
  ev.blocks[b] = entries;
  for (uint32_t i = 0; i < n; ++i) {
    entries[i] = read_new(in, shape.entry_size);
    if (!entries[i]) return false;
    if (b != kBlock2) continue;
    uint8_t items = item_count(entries[i]);
    void** refs = item_refs(entries[i]);
    // No room for that many references: the entry cannot be a parser's. The clean-up frees
    // at most the references the entry has room for, all cleared here first.
    std::memset(refs, 0, 8u * (items > kEitBlock2MaxItems ? kEitBlock2MaxItems : items));
    if (items > kEitBlock2MaxItems) return false;
    for (uint32_t k = 0; k < items; ++k) {
      refs[k] = read_new(in, kEitBlock2ItemSize);
      if (!refs[k]) return false;
    }
  }
  return true;
}

}  // namespace

uint32_t WriteDataSerializeByEitUpdate(const _eit_t* eit, uint8_t wave, DataSerializer* ds) {
  if (!eit || !ds || !record_is_writable(*eit)) return 2;
  ds->Write(&wave, 1);
  ds->Write(eit, kHeaderBytes);
  for (uint32_t e = 0; e < eit->event_count; ++e) {
    const _eit_event_t& ev = *eit->events[e];
    ds->Write(&ev, kEventFixedBytes);
    for (size_t b = 0; b < kEitBlocks; ++b) {
      const void* block = ev.blocks[b];
      uint32_t present = block ? 1 : 0;
      ds->Write(&present, sizeof(present));
      if (!block) continue;
      const BlockShape& shape = kBlocks[b];
      if (shape.count_index < 0) {
        ds->Write(block, shape.entry_size);
        continue;
      }
      void* const* entries = static_cast<void* const*>(block);
      uint32_t n = block_count(ev, shape.count_index);
      for (uint32_t i = 0; i < n; ++i) {
        if (b == kBlock2) {
          write_block2_entry(static_cast<const uint8_t*>(entries[i]), *ds);
        } else {
          ds->Write(entries[i], shape.entry_size);
        }
      }
    }
  }
  return 0;
}

_eit_t* TunerIFProxy_ReadEitRecord(DataSerializer& in, uint8_t* wave) {
  if (!in.Read(wave, 1)) return nullptr;
  auto* eit = static_cast<_eit_t*>(std::calloc(1, sizeof(_eit_t)));
  if (!eit) return nullptr;
  if (!in.Read(eit, kHeaderBytes) || eit->event_count > kEitMaxEvents) {
    std::free(eit);
    return nullptr;
  }
  uint32_t events = eit->event_count;
  eit->event_count = 0;  // counts only the events built so far, for the clean-up
  bool ok = true;
  for (uint32_t e = 0; e < events && ok; ++e) {
    auto* ev = static_cast<_eit_event_t*>(std::calloc(1, sizeof(_eit_event_t)));
    if (!ev) {
      ok = false;
      break;
    }
    eit->events[e] = ev;
    eit->event_count = static_cast<uint8_t>(e + 1);
    ok = in.Read(ev, kEventFixedBytes);
    for (size_t b = 0; b < kEitBlocks && ok; ++b) {
      uint32_t present = 0;
      ok = in.Read(&present, sizeof(present)) && (present == 0 || read_block(in, *ev, b));
    }
  }
  if (!ok) {
    TunerIFProxy_FreeEitRecord(eit);
    return nullptr;
  }
  return eit;
}

extern "C" void TunerIFProxy_FreeEitRecord(_eit_t* eit) {
  if (!eit) return;
  for (uint32_t e = 0; e < eit->event_count && e < kEitMaxEvents; ++e) {
    _eit_event_t* ev = eit->events[e];
    if (!ev) continue;
    for (size_t b = 0; b < kEitBlocks; ++b) free_block(*ev, b);
    std::free(ev);
  }
  std::free(eit);
}
