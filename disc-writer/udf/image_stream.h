// Image streams of a sector-block tree: CImageStream flattens the tree into its leaf blocks in
// address order and hands their sectors out from a position, with the track list that tells
// the burner which parts of the image hold data; CNullStream is an image of zero sectors.
#pragma once

#include <cstdint>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/drive/media/image_stream.h"
#include "disc-writer/drive/media/medium_types.h"
#include "disc-writer/udf/sector_block.h"

// Stream flags: the volume has a VAT (0x40) or a metadata partition (0x10).
constexpr unsigned char IMAGE_STREAM_METADATA = 0x10;
constexpr unsigned char IMAGE_STREAM_VAT = 0x40;
// Fix-up flag: the whole image is one complete track.
constexpr unsigned IMAGE_FIXUP_SINGLE_TRACK = 0x20000;

class CImageStream : public CRefCountImpl, public IImageStream {
 public:
  // Flattens the tree (the blocks' addresses become absolute) and builds the track list;
  // capacity: the medium's sectors (the open last track of a write-once volume).
  CImageStream(unsigned char streamFlags, CSectorBlockContainer* root, const ODFS_MEDIUM_INFO& medium,
               unsigned capacity, unsigned fixupFlags, ODFS_ERROR& error);
  ~CImageStream() override;
  ODFS_REFCOUNT_FORWARDS

  unsigned GetImageSize() override;
  unsigned GetTrackCount() override { return m_tracks.GetSize(); }
  ODFS_ERROR GetTrackInfo(unsigned number, ODFS_MEDIUM_TRACK_INFO* out) override;
  unsigned GetBufferSize() override { return 32; }
  ODFS_ERROR GetImageData(unsigned char* buffer, unsigned count, unsigned* delivered) override;
  ODFS_ERROR SetCurrentLBA(unsigned lba) override;
  // Held until the stream goes: the owner of the tree whose files the stream reads.
  void SetOwner(IRefCount* owner) { m_pOwner = owner; }

 private:
  ODFS_ERROR Flatten(CSectorBlockContainer* container, unsigned base);
  ODFS_ERROR CreateTrackInfo(unsigned char streamFlags, CSectorBlockContainer* root, const ODFS_MEDIUM_INFO& medium,
                             unsigned capacity, unsigned fixupFlags);
  ODFS_ERROR AddTrack(unsigned start, unsigned size, unsigned data);
  ODFS_ERROR AddCompleteTrack(unsigned start, unsigned size);

  CAutoRefPtr<IRefCount> m_pOwner;  // released last
  CAutoRefPtr<CSectorBlockContainer> m_pFlat;
  ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO> m_tracks;
  unsigned m_uPosition = 0;
  ODFS::POSITION m_current = nullptr;
};

class CNullStream : public CRefCountImpl, public IImageStream {
 public:
  // bufferSize must not be 0.
  CNullStream(unsigned imageSize, unsigned bufferSize)
      : m_uImageSize(imageSize), m_uBufferSize(bufferSize ? bufferSize : 1) {}
  ODFS_REFCOUNT_FORWARDS

  unsigned GetImageSize() override { return m_uImageSize; }
  unsigned GetTrackCount() override { return m_uImageSize ? 1 : 0; }
  ODFS_ERROR GetTrackInfo(unsigned number, ODFS_MEDIUM_TRACK_INFO* out) override;
  unsigned GetBufferSize() override { return m_uBufferSize; }
  // Zeros up to the end; the position does not move.
  ODFS_ERROR GetImageData(unsigned char* buffer, unsigned count, unsigned* delivered) override;
  // The lba rounded down to the buffer size.
  ODFS_ERROR SetCurrentLBA(unsigned lba) override;

 private:
  unsigned m_uImageSize;
  unsigned m_uBufferSize;
  unsigned m_uPosition = 0;
};
