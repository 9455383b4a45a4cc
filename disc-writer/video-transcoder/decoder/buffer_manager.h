// The decoder's input buffer: chunks of the elementary stream of any size are appended beside
// the bytes still held and cut into start-code elements. An element runs from its start code
// (00 00 01 xx) up to and including the first four bytes of the next one, so every element
// ends with the start code that follows it. The bytes of every element taken stay in place
// until Unlock, so one call on the decoder can hold several elements of a picture at once.
// Results: 0; -1 locked state wrong; -2 bad argument or no room; -3 not that many bytes held;
// -4 null outputs.
#pragma once

#include <stdint.h>

namespace Pelkin {

class BufferManager {
 public:
  // An area of 2 x capacity bytes, 16-byte aligned; *ok tells whether it could be had.
  BufferManager(uint32_t capacity, bool* ok);
  virtual ~BufferManager();
  BufferManager(const BufferManager&) = delete;
  BufferManager& operator=(const BufferManager&) = delete;

  // Appends length bytes (none for null data) after those held and locks the buffer.
  virtual int Lock(const uint8_t* data, uint32_t length);
  // Moves the held bytes to the start of the area and unlocks.
  virtual int Unlock();
  // The held bytes from offset: `length` of them when that many are held and length is
  // non-zero, else all from offset.
  virtual int Peek(uint32_t offset, uint32_t length, const uint8_t** out, uint32_t* outLength);
  // Consumes offset + length bytes (all after offset when length is 0 or more than held).
  virtual int PutForward(uint32_t offset, uint32_t length);
  virtual int Flush();

  uint32_t Held() const { return held_; }
  uint32_t Capacity() const { return capacity_; }
  bool Locked() const { return locked_; }

 protected:
  uint8_t* base_ = nullptr;
  uint32_t capacity_ = 0;
  uint8_t* read_ = nullptr;
  uint32_t held_ = 0;
  bool locked_ = false;
};

class MpegBufferManager : public BufferManager {
 public:
  MpegBufferManager(uint32_t capacity, bool* ok) : BufferManager(capacity, ok) {}

  // 0 with one complete element (bytes before its start code are consumed with it); 1 when
  // none is held (null, 0); -4 for null outputs.
  int GetElement(const uint8_t** element, uint32_t* length);
  int Flush() override;
  // The first 00 00 01 with at least one byte after it.
  static bool searchStartCode(const uint8_t* data, uint32_t length, uint32_t* offset);
  // 0 when the held bytes hold a picture start code followed later by another picture,
  // sequence header, sequence end or GOP start code; 1 otherwise.
  int HasPictures();
  // Whether the held bytes hold one complete element (without consuming it).
  bool HasElement() const;
  // Drops the held bytes but their last three (which may begin a start code) and clears the
  // search: the resynchronisation when held bytes with no complete element leave no room.
  void DropAllButTail();

 private:
  void clearSearch();

  bool elementStartFound_ = false;
  uint32_t elementStart_ = 0;
  uint32_t scanOffset_ = 0;
};

}  // namespace Pelkin
