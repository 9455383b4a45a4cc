// The motion searches of the MPEG-2 encoder: the exhaustive spiral, the half-sample
// refinement and the coarse-to-fine searches over the reduced images (quad: half resolution,
// rez16: quarter resolution, and the nine-zone mixed search), their image builders; and the
// fast pattern searches (four-point diamond, hexagon, 3x3 ring) with their predictor gathering
// from neighbouring macroblocks. Costs come from the distortion-kernel table. Every search only
// reads pictures and records, except the per-band working storage (MveBandScratch) that the
// coarse searches fill; each band worker owns one.
#pragma once

#include <stdint.h>

#include <atomic>

#include "disc-writer/video-transcoder/encoder/mve_internal.h"

constexpr int32_t kMvUnset = 32767;
constexpr int32_t kCostNone = 2147483647;

// The packed current block of the coarse searches: quad luma (8x8), quad chroma (4 rows of 8
// interleaved bytes), rez16 luma (4x4), rez16 chroma (2 rows of 4 interleaved bytes).
struct TmbImage_tag {
  uint8_t quadY[64];
  uint8_t quadC[32];
  uint8_t rezY[16];
  uint8_t rezC[8];
};
static_assert(sizeof(TmbImage_tag) == 120);

// One band worker's working storage: its macroblock image and the chroma-cost cache of the quad
// searches (one entry per chroma column of a candidate row: at most range / 2 + 2).
constexpr int32_t kChromaCacheEntries = 40;
struct alignas(16) MveBandScratch {
  TmbImage_tag image;
  int32_t chroma_cost[kChromaCacheEntries];
};
static_assert(sizeof(MveBandScratch) <= kMveScratchPerWorker);

// ---- Exhaustive, half-sample and reduced-resolution searches ----
void InitMV(Tmv_tag* mv, int32_t n);
void ConvertToRezImageMB(stMpegVideoEncoder* h, TmbImage_tag* mb, const TpictureData_tag* p, int32_t x, int32_t y);
void ConvertToRez16ImageMB(stMpegVideoEncoder* h, TmbImage_tag* mb, const TpictureData_tag* p, int32_t x, int32_t y);
void CopyToRezImageMB(TmbImage_tag* mb, const TpictureData_tag* p, int32_t x, int32_t y);
void CopyToRez16ImageMB(TmbImage_tag* mb, const TpictureData_tag* p, int32_t x, int32_t y);
// Spiral search around (area.x, area.y) within the area's window; lines lx apart, positions at
// ref + x + y * lx. Out: offset from the centre and cost.
int32_t DoFullSearch(const uint8_t* ref, const uint8_t* cur, const TsearchArea_tag& area, int32_t lx, int32_t h,
                     Tmv_tag* out);
// Half-sample refinement around (area.x + dx, area.y + dy); hx2, hy2 absolute half samples.
int32_t DoHalfPelSearch(const uint8_t* ref, const uint8_t* cur, int32_t lx, int32_t dx, int32_t dy, int32_t h,
                        const TsearchArea_tag& area, int32_t* hx2, int32_t* hy2);
typedef int32_t (*FullSearchQuadFn)(stMpegVideoEncoder* h, TmbImage_tag* mb, const TpictureData_tag* ref, int32_t x,
                                    int32_t y, int32_t rx, int32_t ry, int32_t xmin, int32_t ymin, int32_t xmax,
                                    int32_t ymax, int32_t* dx, int32_t* dy);
typedef int32_t (*FullSearchRez4Fn)(stMpegVideoEncoder* h, TmbImage_tag* mb, const TpictureData_tag* ref, int32_t x,
                                    int32_t y, int32_t xmin, int32_t ymin, int32_t xmax, int32_t ymax, int32_t* dx,
                                    int32_t* dy);
extern std::atomic<FullSearchQuadFn> FullSearchQuad;
extern std::atomic<FullSearchRez4Fn> FullSearchRez4ByBlock;
int32_t FullSearchQuad_C(stMpegVideoEncoder* h, TmbImage_tag* mb, const TpictureData_tag* ref, int32_t x, int32_t y,
                         int32_t rx, int32_t ry, int32_t xmin, int32_t ymin, int32_t xmax, int32_t ymax, int32_t* dx,
                         int32_t* dy);
int32_t FullSearchRez4ByBlock_C(stMpegVideoEncoder* h, TmbImage_tag* mb, const TpictureData_tag* ref, int32_t x,
                                int32_t y, int32_t xmin, int32_t ymin, int32_t xmax, int32_t ymax, int32_t* dx,
                                int32_t* dy);
int32_t DoStepRez16Search(stMpegVideoEncoder* h, TmbImage_tag* mb, const TpictureData_tag* ref, int32_t x, int32_t y,
                          int32_t sx, int32_t sy, const uint8_t* cur, Tmv_tag* out);
int32_t DoStepRezSearch(stMpegVideoEncoder* h, TmbImage_tag* mb, const TpictureData_tag* ref, int32_t x, int32_t y,
                        int32_t sx, int32_t sy, const uint8_t* cur, Tmv_tag* out);
int32_t DoStepRezMixedSearch(stMpegVideoEncoder* h, TmbImage_tag* mb, const TpictureData_tag* ref,
                             const TsearchArea_tag& area, const uint8_t* cur, Tmv_tag* out);

// ---- Pattern searches (positions at ref + x + W * y, lines lx apart) ----
// The geometry every pattern search shares: reference plane, current block, line length,
// block height, picture width and height, the macroblock position and the ranges.
struct MveSearchBlock {
  const uint8_t* ref;
  const uint8_t* cur;
  int32_t lx, h, W, H;
  int32_t i, j, rx, ry;
};
void GetSurroundVectorOld(int32_t i, int32_t j, const mbinfo* mbi, int32_t vec, int32_t dir, int32_t mbw,
                          int32_t flag, Tmv_tag out[4], int32_t band_height);
void GetSurroundVector(int32_t i, int32_t j, const TpreMBInfo_tag* pre, int32_t kind, int32_t dir, int32_t mbw,
                       int32_t flag, Tmv_tag out[4], int32_t band_height);
int32_t DetermineMotionActivity(const Tmv_tag p[4]);
// The start point by class; cost (when given) receives its SAD where one was taken.
void DecideSearchCenter(const MveSearchBlock& b, int32_t cls, const Tmv_tag p[4], int32_t* x, int32_t* y,
                        int32_t* cost = nullptr);
int32_t SmallDiamondSearchOpti(const MveSearchBlock& b, int32_t x, int32_t y, uint32_t steps, Tmv_tag* result,
                               int32_t* cost);
int32_t LargeDiamondSearchOpti(const MveSearchBlock& b, int32_t x, int32_t y, Tmv_tag* result, int32_t* cost);
int32_t GridSearch5x5(const MveSearchBlock& b, int32_t x, int32_t y, Tmv_tag* result, int32_t* cost);
int32_t diamondsearchOld(const MveSearchBlock& b, int32_t vec, int32_t dir, int32_t flag, const mbinfo* mbi,
                         Tmv_tag* result, int32_t band_height);
// The centre's cost, when below 2147483647, is its SAD (the caller's pre-screen took it).
int32_t diamondsearchOldWithSearchCenter(const MveSearchBlock& b, int32_t vec, int32_t dir, int32_t flag,
                                         const mbinfo* mbi, const Tmv_tag& centre, Tmv_tag* result,
                                         int32_t band_height);
int32_t diamondsearch(const MveSearchBlock& b, int32_t kind, int32_t dir, int32_t flag, const TpreMBInfo_tag* pre,
                      Tmv_tag* result, int32_t band_height);
int32_t adaptivesearch_eachsearch(const MveSearchBlock& b, Tmv_tag* mv);
// Two-resolution diamond: the reference's quad luma and the macroblock image's quad luma.
int32_t DiamondSearchByStep(const MveSearchBlock& b, const TpictureData_tag* ref, const TmbImage_tag* mb, int32_t kind,
                            int32_t dir, int32_t flag, const TpreMBInfo_tag* pre, Tmv_tag* result,
                            int32_t band_height);

// ---- The band driver's split: lines per band for a picture of `lines` lines on `workers`
// workers (one band of the whole picture, rounded up to whole rows, below two).
int32_t mve_motion_band_height(int32_t lines, uint32_t workers);
