// The encoder tests' handle holder: creation, items, detection and release in one place, the
// items the transcoder's front end sets, and the bits an element writer puts out.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "disc-writer/video-transcoder/encoder/mve_encoder.h"
#include "disc-writer/video-transcoder/encoder/mve_internal.h"

namespace mve_test {

struct Handle {
  stMpegVideoEncoder* h = nullptr;
  Handle() { EXPECT_EQ(MVE_createHandle(&h), 0); }
  ~Handle() {
    if (h && h->state == 1) release();
    MVE_deleteHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  int set(uint64_t item, int32_t a, int32_t b = 0) { return MVE_setConfigure(h, item, &a, &b); }
  int setf(uint64_t item, float v) { return MVE_setConfigure(h, item, &v, nullptr); }
  int get(uint64_t item, int32_t* a, int32_t* b = nullptr) {
    int32_t dummy = 0;
    return MVE_getConfigure(h, item, a, b ? b : &dummy);
  }
  int detect() { return MVE_detectConfigure(h); }
  int release() {
    uint8_t* d;
    uint32_t n;
    return MVE_releaseConfigure(h, &d, &n);
  }
  // The items the transcoder's front end sets, in its order, for a type, size and bit rate.
  void front_end(int32_t type, int32_t w, int32_t ht, int32_t rate = 6000000) {
    set(3, type);
    set(4, w, ht);
    set(18, 0);
    set(8, 5);
    set(30, 1);
    set(23, 1);
    set(15, 7);
    set(22, 2);
    set(33, rate, 9600000);
  }
  // The bits of what `write` puts out, from an empty writer.
  template <typename F>
  std::string bits_of(F write) {
    h->dyn.write_position = h->dyn.unit_bytes = 0;
    initbits(h);
    write();
    const int64_t n = bitcount(h);
    alignbits(h);
    std::string s;
    for (int64_t i = 0; i < n; ++i) s += (h->output[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
    return s;
  }
};

}  // namespace mve_test
