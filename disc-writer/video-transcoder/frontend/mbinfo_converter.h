// Between the decoder and the encoder, qvx_mpegvt::MBInfoConverter maps the decoder's
// per-macroblock records onto the target macroblock grid as motion-search candidates, split
// over worker threads by target macroblock rows. Each task writes only its own rows and reads
// the source records only; a call returns once every task is done.
#pragma once

#include <stdint.h>

#include "disc-writer/video-transcoder/decoder/picture_records.h"
#include "disc-writer/video-transcoder/frontend/scaler.h"
#include "disc-writer/video-transcoder/threads/qvx_job_manager.h"

namespace qvx_mpegvt {

class MBInfoConverter {
 public:
  MBInfoConverter() = default;
  ~MBInfoConverter() { dispose(); }
  MBInfoConverter(const MBInfoConverter&) = delete;
  MBInfoConverter& operator=(const MBInfoConverter&) = delete;

  bool Initialize();
  // One target record per target macroblock (words 8 to 82; 0 to 7 are left alone) from the
  // source macroblocks lying wholly inside its footprint: their intra and motion flags, up to
  // 8 candidate vectors per direction scaled to the target size (half samples, truncated
  // toward zero), and the size, coefficient count, skipped flag and field selects of the
  // first one. 0, or the job's failure code.
  // `onThisThread`: every row on the calling thread (the same records: each target macroblock
  // is made on its own), for a caller with the workers busy elsewhere.
  int Convert(const stMBInfo* src, int32_t srcWidth, int32_t srcHeight, Rect srcRect, stMBInfo* dst,
              int32_t dstWidth, int32_t dstHeight, bool onThisThread = false);
  void dispose();

  uint32_t WorkerCount() const { return workers_; }
  static void* TaskProc(void* task);

 private:
  struct Task {
    const stMBInfo* src;
    int32_t srcMbPerRow;
    int32_t srcMbRows;
    stMBInfo* dst;
    int32_t dstMbPerRow;
    int32_t dstMbRows;
    double hRatio;  // source per target
    double vRatio;
    double hScale;  // target per source (vector scale)
    double vScale;
    int32_t rectX;
    int32_t rectY;
    int32_t firstRow;
    int32_t endRow;
  };

  QvxThreadLib::QvxJobManager* job_ = nullptr;
  uint32_t workers_ = 1;
  Task* tasks_ = nullptr;
};

}  // namespace qvx_mpegvt
