// The decoder's four picture buffers and their bookkeeping. SurfaceControl chooses the surface
// for each new picture, tracks the two reference pictures, marks pictures whose references are
// missing as skip and gives the display order (ages); PictureManager holds the one allocation
// of the four surfaces (Y, then Cb, then Cr of the coded, macroblock-aligned size each) and
// the addresses the slice decoders write and predict from.
#pragma once

#include <stdint.h>

namespace Pelkin {

struct SurfaceInfo {
  int32_t type;  // 0 I, 1 P, 2 B
  uint32_t age;
  int32_t forward;   // reference indices, -1 when none
  int32_t backward;
  uint32_t temporal_reference;
  uint8_t displayed;
  uint8_t skip;           // the picture cannot be decoded correctly
  uint8_t current_taken;  // already handed out by GetCurrentInfo
  uint8_t held;           // kept as a reference
};

class SurfaceControl {
 public:
  SurfaceControl() = default;
  ~SurfaceControl();
  SurfaceControl(const SurfaceControl&) = delete;
  SurfaceControl& operator=(const SurfaceControl&) = delete;

  // Counts of 3 or less are refused (-1); a new count replaces the records.
  int Init(uint32_t count);
  void Flush();
  // Registers a new picture: 0 when a surface was given to it; 1 when it could not be (both
  // I and B, which also sets the error state; a P or B picture before any decoded picture; no
  // free surface); -1 without records or in the error state.
  int SetPicInfo(bool isI, bool isB, uint32_t temporalReference, bool closedGop);
  int SetSkipPicInfo(bool isI, bool isB, uint32_t temporalReference, bool closedGop);
  // The current surface; -1 in the error state, before any picture or when it is marked skip.
  int GetCurIndex() const;
  int GetForwardIndex() const;
  int GetBackwardIndex() const;
  // The next surface in display order (marked displayed), -1 when none is due or it is skip.
  int GetDisplayInfo(uint32_t* temporalReference, bool* skipped);
  int GetLowDelayDisplayInfo(uint32_t* temporalReference, bool* skipped);
  // The current surface once (marked taken), -1 when none, already taken or skip.
  int GetCurrentInfo(uint32_t* temporalReference, bool* skipped);

  uint32_t DecodedCount() const { return decoded_; }
  const SurfaceInfo* Surface(int index) const { return isOutOfRange(index, 0, int(count_) - 1) ? nullptr : &surfaces_[index]; }

 private:
  int getOldestDisplayedIndex() const;
  int getDisplayIndex() const;
  bool isRefPicture(int index) const;
  bool isReferable(int index) const;
  static bool isOutOfRange(int value, int low, int high) { return value < low || value > high; }

  SurfaceInfo* surfaces_ = nullptr;
  uint32_t count_ = 0;
  uint32_t decoded_ = 0;
  uint32_t error_ = 0;
  int32_t newer_ = -1;
  int32_t older_ = -1;
  int32_t current_ = -1;
};

// The plane addresses of one surface (or of the picture being decoded).
struct PicturePlanes {
  uint8_t* y;
  uint8_t* cb;
  uint8_t* cr;
};

class PictureManager {
 public:
  PictureManager() = default;
  ~PictureManager() { freePictureBuffer(); }
  PictureManager(const PictureManager&) = delete;
  PictureManager& operator=(const PictureManager&) = delete;

  bool Init(uint32_t surfaceCount);
  // Sizes the four surfaces (the block is replaced only when it is too small); false when
  // the memory cannot be had, bits per pixel are below 8 or a dimension is odd or zero.
  bool SetPictureSize(uint32_t width, uint32_t height, uint32_t bitsPerPixel);
  // Registers the picture (unless it is a second field) and sets the decode addresses; true
  // when it can be decoded.
  bool SetPictureType(bool isI, bool isB, uint32_t temporalReference, uint32_t pictureStructure, bool secondField,
                      bool closedGop);

  // Null planes without a valid current surface.
  PicturePlanes GetDecodeBuffer() const { return decode_; }
  PicturePlanes GetCurrentBuffer() const { return planes(control_.GetCurIndex()); }
  PicturePlanes GetForwardPredictionBuffer() const { return planes(control_.GetForwardIndex()); }
  PicturePlanes GetBackwardPredictionBuffer() const { return planes(control_.GetBackwardIndex()); }
  PicturePlanes GetDisplayBuffer(uint32_t* temporalReference, bool* skipped);
  PicturePlanes GetLowDelayDisplayBuffer(uint32_t* temporalReference, bool* skipped);
  // The current surface, handed out once.
  PicturePlanes GetCurrentBuffer(uint32_t* temporalReference, bool* skipped);
  int GetForwardRefIndex() const { return control_.GetForwardIndex(); }
  int GetBackwardRefIndex() const { return control_.GetBackwardIndex(); }
  void freePictureBuffer();

  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  uint32_t BitsPerPixel() const { return bpp_; }
  SurfaceControl& Control() { return control_; }
  const SurfaceControl& Control() const { return control_; }

 private:
  PicturePlanes planes(int index) const;

  SurfaceControl control_;
  uint8_t* memory_ = nullptr;
  uint64_t memorySize_ = 0;
  PicturePlanes surfaces_[4] = {};
  PicturePlanes decode_ = {};
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t bpp_ = 12;
};

}  // namespace Pelkin
