// The demultiplexer's time-stamp hook: the place for time-stamp correction, which copies.
#pragma once

#include <stdint.h>

#include "tv-app/stream/base/stream_result.h"

namespace isdb_demuxer {

class TimeStampManager {
 public:
  static constexpr int64_t kNone = INT64_MIN;

  StreamResult Initialize() {
    last_ = kNone;
    counter_ = 0;
    return MakeStreamSuccess(kModuleDemux, 0);
  }
  StreamResult CalcPts(int64_t in, int64_t* out) { return copy(in, out); }
  StreamResult CalcPcr(int64_t in, int64_t* out) { return copy(in, out); }

 private:
  static StreamResult copy(int64_t in, int64_t* out) {
    if (!out) return MakeStreamError(kModuleDemux, kCodeInvalidArgument);
    *out = in;
    return MakeStreamSuccess(kModuleDemux, 0);
  }
  int64_t last_ = kNone;
  int32_t counter_ = 0;
};

}  // namespace isdb_demuxer
