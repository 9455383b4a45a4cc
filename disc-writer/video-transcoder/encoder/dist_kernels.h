// Block-matching distortion kernels of the motion search: SAD and SSD of 16-wide blocks at
// whole and half-sample positions, their bidirectional forms, the 16x16 variance, the small
// kernels of the reduced images and the two chroma forms. Each has a portable form (_C);
// eight have an SSE2 twin that returns the same sums for heights 8 and 16. setup_dist1 fills
// the process-wide table every caller goes through; it writes the same values on every call
// with the same word, so encoders fixing their configuration at once stay race-free
// (relaxed atomic entries).
//
// Operands: the first is the reference (any address; half-sample forms also read one column
// to the right and one row below), the second the current block (16-wide kernels: 16-byte
// aligned rows, the same line length lx; small kernels: packed rows 4 or 8 bytes apart).
#pragma once

#include <stdint.h>

#include <atomic>

struct TpictureData_tag;

typedef int32_t (*Dist1Fn)(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h, int32_t limit);
typedef int32_t (*DistHalfFn)(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h);
typedef int32_t (*Dist2Fn)(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t hx, int32_t hy, int32_t h);
typedef int32_t (*BDistFn)(const uint8_t* fwd, const uint8_t* bwd, const uint8_t* cur, int32_t lx, int32_t hxf,
                           int32_t hyf, int32_t hxb, int32_t hyb, int32_t h);
typedef int32_t (*VarianceFn)(const uint8_t* block, int32_t lx);
typedef int32_t (*DistSmallFn)(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h);
typedef int32_t (*DistFixedFn)(const uint8_t* ref, const uint8_t* cur, int32_t lx);
typedef int32_t (*DistCCFn)(const TpictureData_tag* ref, const TpictureData_tag* cur, int32_t x, int32_t y,
                            int32_t clx, int32_t hx2, int32_t hy2);

// The sixteen entries, in their order; null until the first setup_dist1.
struct MveDistTable {
  std::atomic<Dist1Fn> dist1_00;
  std::atomic<DistHalfFn> dist1_01;
  std::atomic<DistHalfFn> dist1_10;
  std::atomic<DistHalfFn> dist1_11;
  std::atomic<Dist2Fn> dist2;
  std::atomic<BDistFn> bdist1;
  std::atomic<BDistFn> bdist2;
  std::atomic<VarianceFn> variance;
  std::atomic<DistSmallFn> dist1_4;
  std::atomic<DistFixedFn> dist1_44;
  std::atomic<DistFixedFn> dist1_42;
  std::atomic<DistSmallFn> dist1_8;
  std::atomic<DistSmallFn> dist2_4;
  std::atomic<DistSmallFn> dist2_8;
  std::atomic<DistCCFn> dist1CC;
  std::atomic<DistCCFn> dist2CC;
};
extern MveDistTable mve_dist;

// Fills the table: SSE2 variants when bit 0x20 of the instruction-set word is set.
void setup_dist1(uint32_t instructionSet);

int32_t dist1_00_C(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h, int32_t limit);
int32_t dist1_01_C(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h);
int32_t dist1_10_C(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h);
int32_t dist1_11_C(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h);
int32_t dist2_C(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t hx, int32_t hy, int32_t h);
int32_t bdist1_C(const uint8_t* fwd, const uint8_t* bwd, const uint8_t* cur, int32_t lx, int32_t hxf, int32_t hyf,
                 int32_t hxb, int32_t hyb, int32_t h);
int32_t bdist2_C(const uint8_t* fwd, const uint8_t* bwd, const uint8_t* cur, int32_t lx, int32_t hxf, int32_t hyf,
                 int32_t hxb, int32_t hyb, int32_t h);
int32_t variance_C(const uint8_t* block, int32_t lx);
int32_t dist1_4_C(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h);
int32_t dist1_44_C(const uint8_t* ref, const uint8_t* cur, int32_t lx);
int32_t dist1_42_C(const uint8_t* ref, const uint8_t* cur, int32_t lx);
int32_t dist1_8_C(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h);
int32_t dist2_4_C(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h);
int32_t dist2_8_C(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h);
int32_t dist1CC_C(const TpictureData_tag* ref, const TpictureData_tag* cur, int32_t x, int32_t y, int32_t clx,
                  int32_t hx2, int32_t hy2);
int32_t dist2CC_C(const TpictureData_tag* ref, const TpictureData_tag* cur, int32_t x, int32_t y, int32_t clx,
                  int32_t hx2, int32_t hy2);
int32_t dist1CC_8x8_C(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t hx, int32_t hy);
int32_t dist2CC_8x8_C(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t hx, int32_t hy);

int32_t dist1_00_SSE2(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h, int32_t limit);
int32_t dist1_01_SSE2(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h);
int32_t dist1_10_SSE2(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h);
int32_t dist1_11_SSE2(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h);
int32_t dist2_SSE2(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t hx, int32_t hy, int32_t h);
int32_t bdist2_SSE2(const uint8_t* fwd, const uint8_t* bwd, const uint8_t* cur, int32_t lx, int32_t hxf, int32_t hyf,
                    int32_t hxb, int32_t hyb, int32_t h);
int32_t variance_SSE2(const uint8_t* block, int32_t lx);
int32_t dist2CC_SSE2(const TpictureData_tag* ref, const TpictureData_tag* cur, int32_t x, int32_t y, int32_t clx,
                     int32_t hx2, int32_t hy2);
int32_t dist2CC_8x8_SSE2(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t hx, int32_t hy);
// The nine SADs around whole-sample position `ref` at once, in raster order of the half-sample
// offsets (vertical -1, 0, +1; horizontal -1, 0, +1 within each): the sums dist1_00_SSE2,
// dist1_01_SSE2, dist1_10_SSE2 and dist1_11_SSE2 return there (h of 8 or 16). Reads the rows
// above and below and the columns left and right of the block.
void half_pel_sads_SSE2(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t h, int32_t sads[9]);
