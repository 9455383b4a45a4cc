/*
 * Keeps the VOBU list as a singly linked chain with a tail pointer, so that appending needs no
 * walk while a lookup by number starts at the head. The count, the sums and the refusal marks are
 * updated in the one append method, and entries are freed only with the list. The memory functions
 * report exhaustion by throwing an integer, whereas the list records it in a mark and does not
 * throw.
 */
#include "disc-writer/dvd/vrlib/vr_records.h"

#include <cstdlib>
#include <cstring>
#include <new>

void* CreateMemory(void* pointer, size_t size) {
  if (pointer) return pointer;
  if (size == 0) return nullptr;
  void* block = std::calloc(1, size);
  if (!block) throw -25001;
  return block;
}

void* RecreateMemory(void* pointer, size_t old_size, size_t new_size) {
  if (new_size == 0) return pointer;
  void* block = std::realloc(pointer, new_size);
  // When realloc fails the old block stays allocated, so `pointer` still belongs to the caller
  // after the throw.
  if (!block) throw -25002;
  if (new_size > old_size) std::memset(static_cast<uint8_t*>(block) + old_size, 0, new_size - old_size);
  return block;
}

void DeleteMemory(void* pointer) {
  if (pointer) std::free(pointer);
}

const uint8_t* CopyBytes(const uint8_t* source, uint8_t* destination, size_t length) {
  if (!destination || destination == source) return nullptr;
  if (length == 0) return source;
  std::memcpy(destination, source, length);
  return source + length;
}

void ShowBytes(const uint8_t* source, uint8_t* destination, size_t length) {
  if (source && destination && length) std::memcpy(destination, source, length);
}

uint8_t Show1Byte(const uint8_t* buffer, size_t position) { return buffer[position]; }
uint16_t Show2Bytes(const uint8_t* buffer, size_t position) {
  return static_cast<uint16_t>(buffer[position] << 8 | buffer[position + 1]);
}
uint32_t Show4Bytes(const uint8_t* buffer, size_t position) {
  return uint32_t{buffer[position]} << 24 | uint32_t{buffer[position + 1]} << 16 | uint32_t{buffer[position + 2]} << 8 |
         buffer[position + 3];
}

void BlockZero(void* pointer, size_t length) {
  if (pointer && length) std::memset(pointer, 0, length);
}

_PTM_ operator+(const _PTM_& a, const _PTM_& b) {
  // Two extensions of 299 sum to 598, which gives one base tick and 298 left over; the base itself
  // wraps at 32 bits.
  const uint32_t extension = uint32_t{a.extension} + b.extension;
  return {a.base + b.base + extension / 300, static_cast<uint16_t>(extension % 300)};
}

VOBU_ENT_mg::~VOBU_ENT_mg() {
  while (head_) {
    Node* next = head_->next;
    delete head_;
    head_ = next;
  }
}

void VOBU_ENT_mg::Set(uint32_t number, uint8_t first_ref_size, uint32_t playback_time, uint32_t size) {
  if (count_ != 0 && number != uint32_t{count_} + 1) return;
  if (count_ == UINT16_MAX) {
    overfull_ = true;  // the 65,536th entry: the file's count cannot hold it
    return;
  }
  // An entry over the limits is still linked in: 300 fields are stored as 44 in the 8-bit member
  // while pb_sum_ gains the full 300, so readers have to check the mark. Number 0 is marked as 1
  // because 0 means that no entry was too large.
  if ((playback_time > 63 || size > 1023) && too_large_ == 0) too_large_ = number ? number : 1;
  Node* node = new (std::nothrow) Node{nullptr, static_cast<uint16_t>(number), first_ref_size,
                                       static_cast<uint8_t>(playback_time), static_cast<uint16_t>(size)};
  if (!node) {
    overfull_ = true;  // an entry that could not be kept: the VOB is refused, never described short
    return;
  }
  if (tail_) tail_->next = node;
  else head_ = node;
  tail_ = node;
  ++count_;
  pb_sum_ += playback_time;
  size_sum_ += size;
}

const VOBU_ENT_mg::Node* VOBU_ENT_mg::GetVOBU_ENT_Ptr_specEntn(uint32_t number) const {
  if (number > count_) return nullptr;
  for (const Node* n = head_; n; n = n->next)
    if (n->number == number) return n;
  return nullptr;
}

uint8_t VOBU_ENT_mg::Get1STREF_SZ_specEntn(uint32_t number) const {
  const Node* n = GetVOBU_ENT_Ptr_specEntn(number);
  // 0 also answers for an entry that is not in the list, as in the two lookups below.
  return n ? n->first_ref_size : 0;
}
uint8_t VOBU_ENT_mg::GetVOBU_PB_TM_specEntn(uint32_t number) const {
  const Node* n = GetVOBU_ENT_Ptr_specEntn(number);
  return n ? n->playback_time : 0;
}
uint16_t VOBU_ENT_mg::GetVOBU_SZ_specEntn(uint32_t number) const {
  const Node* n = GetVOBU_ENT_Ptr_specEntn(number);
  return n ? n->size : 0;
}
