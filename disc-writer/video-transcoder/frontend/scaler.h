// Between the decoder and the encoder, qvx_mpegvt::Scaler resamples YCbCr 4:2:0 pictures plane
// by plane with the platform's bilinear square-pixel resize, split over worker threads by
// horizontal bands of the destination. Each task writes only its own band and reads shared
// inputs only; a call returns once every task is done. The planes (and fields) of one call go
// to the workers at once: each worker's task makes its band of every one of them.
#pragma once

#include <stdint.h>

#include "disc-writer/video-transcoder/threads/qvx_job_manager.h"
#include "platform/ipp/ipp.h"

namespace qvx_mpegvt {

struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  Rect() = default;
  Rect(int32_t x_, int32_t y_, int32_t width_, int32_t height_) : x(x_), y(y_), width(width_), height(height_) {}
};

struct Size {
  int32_t width = 0;
  int32_t height = 0;
  Size() = default;
  Size(int32_t width_, int32_t height_) : width(width_), height(height_) {}
};

class Scaler {
 public:
  Scaler();
  ~Scaler() { dispose(); }
  Scaler(const Scaler&) = delete;
  Scaler& operator=(const Scaler&) = delete;

  // One worker per logical processor; false when the job or the task records cannot be made.
  bool Initialize();
  // One plane, one pass: destination sample (x, y) from source position (x / xFactor,
  // y / yFactor) inside the source rectangle. False only when the work area cannot be had.
  bool Scale(const uint8_t* src, Size srcSize, int32_t srcStep, Rect srcRect, uint8_t* dst, double xFactor,
             double yFactor, int32_t dstStep, Rect dstRect);
  // With the field options: byFields alone scales the top field (even source rows) to the
  // whole destination with the vertical factor doubled; with separateFields each field is
  // scaled into the destination field of its parity.
  bool Scale(const uint8_t* src, Size srcSize, int32_t srcStep, Rect srcRect, uint8_t* dst, double xFactor,
             double yFactor, int32_t dstStep, Rect dstRect, bool byFields, bool separateFields);
  // The three planes: chroma with the sizes, row lengths and rectangles halved (one hand-off
  // to the workers for all of them).
  // `meanwhile` (with `arg`), when given, runs once on the calling thread while the workers
  // scale (also when the scale fails).
  bool ScaleYCbCr420(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, Size srcSize, int32_t srcStep,
                     Rect srcRect, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t dstStep, Rect dstRect,
                     double xFactor, double yFactor, bool byFields, bool separateFields,
                     void (*meanwhile)(void*) = nullptr, void* arg = nullptr);
  void dispose();

  uint32_t WorkerCount() const { return workers_; }
  static void* TaskProc(void* task);
  // The bands of a destination of `height` rows on `workers` workers: each `band` rows, the
  // last one what remains, `count` of them.
  static void BandLayout(int32_t height, uint32_t workers, int32_t* band, int32_t* count);

 private:
  struct Task {
    const uint8_t* src;
    IppiSize srcSize;
    int32_t srcStep;
    IppiRect srcRect;
    uint8_t* dst;
    int32_t dstStep;
    IppiRect dstRect;
    double xFactor;
    double yFactor;
    int32_t interpolation;
    uint8_t* work;  // the worker's area (of the first task of its chain)
    Task* next;  // the worker's next resize in the same call
  };
  // One resize of a call: a plane, or a field of one.
  struct Op {
    const uint8_t* src;
    Size srcSize;
    int32_t srcStep;
    Rect srcRect;
    uint8_t* dst;
    int32_t dstStep;
    Rect dstRect;
    double xFactor, yFactor;
  };
  static constexpr int kMaxOps = 6;  // three planes of two fields
  // The resizes of `op` as the field options ask: one or two into `ops`, their count.
  static int fieldOps(const Op& op, bool byFields, bool separateFields, Op* ops);
  // Every band of every resize in one hand-off to the workers (on the calling thread with one).
  bool run(const Op* ops, int count, void (*meanwhile)(void*) = nullptr, void* arg = nullptr);
  bool updateWork(const IppiRect& srcRect, const IppiRect& dstRect);

  int32_t interpolation_ = IPPI_INTER_LINEAR;
  uint8_t* work_ = nullptr;
  int workSize_ = 0;  // per task
  QvxThreadLib::QvxJobManager* job_ = nullptr;
  uint32_t workers_ = 0;
  Task* tasks_ = nullptr;
};

}  // namespace qvx_mpegvt
