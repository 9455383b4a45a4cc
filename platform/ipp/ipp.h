// Our stand-in for the image and H.264 kernels the decoders take from Intel IPP: the same
// operation names and contracts, written from the H.264 clauses, colour conversions and
// picture resizing they name. Every kernel exists in a portable form; SSE2 and AVX2 forms are picked at run time by
// ippStaticInit and give the same samples (compared by the differential tests).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t Ipp8u;
typedef uint16_t Ipp16u;
typedef int16_t Ipp16s;
typedef int32_t Ipp32s;
typedef uint32_t Ipp32u;
typedef uint64_t Ipp64u;
typedef int IppStatus;

typedef struct {
  int width;
  int height;
} IppiSize;

typedef struct {
  int x;
  int y;
  int width;
  int height;
} IppiRect;

enum {
  ippStsNoErr = 0,
  ippStsSizeErr = -6,
  ippStsNullPtrErr = -8,
  ippStsOutOfRangeErr = -11,
  ippStsInterpolationErr = -22,
  ippStsResizeFactorErr = -23,
};

// Interpolation of the resize: bilinear.
enum { IPPI_INTER_LINEAR = 2 };

// Availability bits of the intra prediction kernels.
enum {
  IPP_UPPER = 1,
  IPP_LEFT = 2,
  IPP_CENTER = 4,
  IPP_RIGHT = 8,
  IPP_LOWER = 16,
  IPP_UPPER_LEFT = 32,
  IPP_UPPER_RIGHT = 64,
};

// Intra_4x4 modes (H.264 Table 8-2), Intra_16x16 modes (Table 8-4), chroma modes (Table 8-5).
enum { IPP_4x4_VERT, IPP_4x4_HOR, IPP_4x4_DC, IPP_4x4_DIAG_DL, IPP_4x4_DIAG_DR, IPP_4x4_VR,
       IPP_4x4_HD, IPP_4x4_VL, IPP_4x4_HU };
enum { IPP_16X16_VERT, IPP_16X16_HOR, IPP_16X16_DC, IPP_16X16_PLANE };
enum { IPP_CHROMA_DC, IPP_CHROMA_HOR, IPP_CHROMA_VERT, IPP_CHROMA_PLANE };

// Chooses the fastest kernel set this processor runs (unless ippSetKernelLevel fixed one);
// never fails (0).
IppStatus ippStaticInit(void);

// Kernel sets for tests and benchmarks: 0 portable, 1 SSE2, 2 AVX2, fixed until the next call;
// -1 returns to the automatic choice. A level the processor cannot run is lowered to the best
// it can; returns the level in use.
int ippSetKernelLevel(int level);
int ippGetKernelLevel(void);

// Fractional-sample interpolation (H.264 8.4.2.2): src points at the integer sample of the
// block's top-left corner; dx, dy are quarter (luma) or eighth (chroma) sample fractions.
// Luma reads 2 samples before and 3 after the block in each direction.
IppStatus ippiInterpolateLuma_H264_8u_C1R(const Ipp8u* src, Ipp32s srcStep, Ipp8u* dst,
                                          Ipp32s dstStep, Ipp32s dx, Ipp32s dy, IppiSize roi);
IppStatus ippiInterpolateChroma_H264_8u_C1R(const Ipp8u* src, Ipp32s srcStep, Ipp8u* dst,
                                            Ipp32s dstStep, Ipp32s dx, Ipp32s dy, IppiSize roi);
// The same block of both chroma planes with one vector (Cb from srcU to dstU, Cr from srcV to
// dstV, the same steps): as ippiInterpolateChroma_H264_8u_C1R on each.
IppStatus ippiInterpolateChroma_H264_8u_P2R(const Ipp8u* srcU, const Ipp8u* srcV, Ipp32s srcStep, Ipp8u* dstU,
                                            Ipp8u* dstV, Ipp32s dstStep, Ipp32s dx, Ipp32s dy, IppiSize roi);

// Edge variants: the same interpolation with the rows outside the plane taken as its first
// (Top) or last (Bottom) row. outPixels is, for Top, how many rows the block's top row lies
// above the plane's first row (minus its top row); for Bottom, how many rows the block's bottom
// (exclusive) lies below the plane's height. Any count is accepted: negative ones (a block just
// inside the plane whose filter reach crosses its edge) and blocks wholly above or below the
// plane; only plane rows are read (plus the left and right border).
IppStatus ippiInterpolateLumaTop_H264_8u_C1R(const Ipp8u* src, Ipp32s srcStep, Ipp8u* dst,
                                             Ipp32s dstStep, Ipp32s dx, Ipp32s dy,
                                             Ipp32s outPixels, IppiSize roi);
IppStatus ippiInterpolateLumaBottom_H264_8u_C1R(const Ipp8u* src, Ipp32s srcStep, Ipp8u* dst,
                                                Ipp32s dstStep, Ipp32s dx, Ipp32s dy,
                                                Ipp32s outPixels, IppiSize roi);
IppStatus ippiInterpolateChromaTop_H264_8u_C1R(const Ipp8u* src, Ipp32s srcStep, Ipp8u* dst,
                                               Ipp32s dstStep, Ipp32s dx, Ipp32s dy,
                                               Ipp32s outPixels, IppiSize roi);
IppStatus ippiInterpolateChromaBottom_H264_8u_C1R(const Ipp8u* src, Ipp32s srcStep, Ipp8u* dst,
                                                  Ipp32s dstStep, Ipp32s dx, Ipp32s dy,
                                                  Ipp32s outPixels, IppiSize roi);

// Default bi-prediction (H.264 8.4.2.3.1): dst = (a + b + 1) >> 1, blocks up to 16x16.
IppStatus ippiInterpolateBlock_H264_8u_P3P1R(const Ipp8u* src1, const Ipp8u* src2, Ipp8u* dst,
                                             Ipp32u width, Ipp32u height, Ipp32s src1Step,
                                             Ipp32s src2Step, Ipp32s dstStep);
// Explicit weighting (H.264 8.4.2.3.2) of one prediction in place, and of two predictions into
// dst with the offsets combined as (o1 + o2 + 1) >> 1. log2Denom 0..7, weights -128..128,
// offsets -128..127, blocks up to 16x16.
IppStatus ippiUniDirWeightBlock_H264_8u_C1R(Ipp8u* srcDst, Ipp32s step, Ipp32u log2Denom,
                                            Ipp32s weight, Ipp32s offset, IppiSize roi);
IppStatus ippiBiDirWeightBlock_H264_8u_P2P1R(const Ipp8u* src1, const Ipp8u* src2, Ipp8u* dst,
                                             Ipp32s srcStep, Ipp32s dstStep, Ipp32u log2Denom,
                                             Ipp32s w1, Ipp32s o1, Ipp32s w2, Ipp32s o2,
                                             IppiSize roi);

// Intra prediction in place (H.264 8.3.1.2, 8.3.3, 8.3.4): the neighbours are read from the
// samples around the block; availability is a mask of the IPP_ bits above. A mode outside
// the table gives ippStsOutOfRangeErr and writes nothing.
IppStatus ippiPredictIntra_4x4_H264_8u_C1IR(Ipp8u* srcDst, Ipp32s step, int mode,
                                            Ipp32s availability);
IppStatus ippiPredictIntra_16x16_H264_8u_C1IR(Ipp8u* srcDst, Ipp32s step, int mode,
                                              Ipp32s availability);
IppStatus ippiPredictIntraChroma8x8_H264_8u_C1IR(Ipp8u* srcDst, Ipp32s step, int mode,
                                                 Ipp32s availability);

// Scaling of the 4x4 levels (H.264 8.5.12.1, flat matrices) with QP 0..51, the inverse
// transform (8.5.12.2) and the addition to the prediction with clipping (8.5.14). coeffs are
// 16 levels in raster order and are overwritten. When dc is given it replaces coefficient 0,
// already scaled; ac = 0 means only coefficient 0 (or dc) is non-zero.
IppStatus ippiDequantTransformResidualAndAdd_H264_16s_C1I(const Ipp8u* pred, Ipp16s* coeffs,
                                                          const Ipp16s* dc, Ipp8u* dst,
                                                          Ipp32s predStep, Ipp32s dstStep,
                                                          Ipp32s qp, Ipp32s ac);

// Intra macroblock reconstruction of the high-profile decoder: prediction (8.3) and the scaled,
// inverse-transformed residual (8.5), clipped to 0..255, into pSrcDst. *ppSrcCoeff points at the
// macroblock's stored coefficient blocks (16 values per 4x4 block, 64 per 8x8 block, 4 per chroma
// DC block, raster order inside each block) and is advanced past the blocks the coded-block
// bits name, which are consumed in bit order: bit 0 the Intra_16x16 DC block, bits 1-16 the
// luma 4x4 blocks in decoding order, bits 17-18 the Cb and Cr DC blocks, bits 19-26 the Cb and
// Cr AC blocks; the 8x8 primitive takes four bits, one per 8x8 block. levelScale is the
// LevelScale table (normAdjust x weightScale, raster) of the list in use for qp % 6; the
// primitive applies the qp / 6 shift. edgeFlags: 0x01 left, 0x04 upper, 0x10 upper-left, 0x20
// upper-right neighbour macroblock unusable. bypass must be 0. Modes outside their tables,
// or a QP outside 0..51, give ippStsOutOfRangeErr.
enum { IPP_EDGE_LEFT = 0x01, IPP_EDGE_UPPER = 0x04, IPP_EDGE_UPPER_LEFT = 0x10, IPP_EDGE_UPPER_RIGHT = 0x20 };
IppStatus ippiReconstructLumaIntra_16x16MB_H264_16s8u_C1R(Ipp16s** ppSrcCoeff, Ipp8u* pSrcDst, Ipp32s step,
                                                          int predMode, Ipp32u cbp4x4, Ipp32s qp,
                                                          Ipp8u edgeFlags, const Ipp16s* levelScale,
                                                          Ipp8u bypass);
// modes: the 16 Intra_4x4 modes in decoding order.
IppStatus ippiReconstructLumaIntra4x4MB_H264_16s8u_C1R(Ipp16s** ppSrcCoeff, Ipp8u* pSrcDst, Ipp32s step,
                                                       const Ipp32s* modes, Ipp32u cbp4x4, Ipp32s qp,
                                                       Ipp8u edgeFlags, const Ipp16s* levelScale, Ipp8u bypass);
// modes: the four Intra_8x8 modes; cbp8x8: one bit per 8x8 block; levelScale: 64 values.
IppStatus ippiReconstructLumaIntra8x8MB_H264_16s8u_C1R(Ipp16s** ppSrcCoeff, Ipp8u* pSrcDst, Ipp32s step,
                                                       const Ipp32s* modes, Ipp32u cbp8x8, Ipp32s qp,
                                                       Ipp8u edgeFlags, const Ipp16s* levelScale, Ipp8u bypass);
IppStatus ippiReconstructChromaIntra4x4MB_H264_16s8u_P2R(Ipp16s** ppSrcCoeff, Ipp8u* pSrcDstU, Ipp8u* pSrcDstV,
                                                         Ipp32s step, int predMode, Ipp32u cbp4x4, Ipp32s qpU,
                                                         Ipp32s qpV, Ipp8u edgeFlags,
                                                         const Ipp16s* levelScaleU, const Ipp16s* levelScaleV,
                                                         Ipp8u bypass);
// Half forms for the field macroblocks of MBAFF frames whose halves see different left
// neighbours: eight 4x4 blocks (modes and cbp bits of the half's blocks in decoding order) or
// two 8x8 blocks of one half, with the half's edge flags; chroma with the upper half's flags
// for its upper rows and the lower half's left neighbour for its lower rows.
IppStatus ippiReconstructLumaIntraHalf4x4MB_H264_16s8u_C1R(Ipp16s** ppSrcCoeff, Ipp8u* pSrcDst, Ipp32s step,
                                                           const Ipp32s* modes, Ipp32u cbp4x4, Ipp32s qp,
                                                           Ipp8u edgeFlags, const Ipp16s* levelScale, Ipp8u bypass);
IppStatus ippiReconstructLumaIntraHalf8x8MB_H264_16s8u_C1R(Ipp16s** ppSrcCoeff, Ipp8u* pSrcDst, Ipp32s step,
                                                           const Ipp32s* modes, Ipp32u cbp8x8, Ipp32s qp,
                                                           Ipp8u edgeFlags, const Ipp16s* levelScale, Ipp8u bypass);
IppStatus ippiReconstructChromaIntraHalfs4x4MB_H264_16s8u_P2R(Ipp16s** ppSrcCoeff, Ipp8u* pSrcDstU, Ipp8u* pSrcDstV,
                                                              Ipp32s step, int predMode, Ipp32u cbp4x4, Ipp32s qpU,
                                                              Ipp32s qpV, Ipp8u edgeUpper, Ipp8u edgeLower,
                                                              const Ipp16s* levelScaleU, const Ipp16s* levelScaleV,
                                                              Ipp8u bypass);
// Inter residual added to the prediction already in the destination (coded-block bits and
// levelScale as above; the 8x8 form takes one bit per 8x8 block).
IppStatus ippiReconstructLumaInter4x4MB_H264_16s8u_C1R(Ipp16s** ppSrcCoeff, Ipp8u* pSrcDst, Ipp32s step,
                                                       Ipp32u cbp4x4, Ipp32s qp, const Ipp16s* levelScale,
                                                       Ipp8u bypass);
IppStatus ippiReconstructLumaInter8x8MB_H264_16s8u_C1R(Ipp16s** ppSrcCoeff, Ipp8u* pSrcDst, Ipp32s step,
                                                       Ipp32u cbp8x8, Ipp32s qp, const Ipp16s* levelScale,
                                                       Ipp8u bypass);
IppStatus ippiReconstructChromaInter4x4MB_H264_16s8u_P2R(Ipp16s** ppSrcCoeff, Ipp8u* pSrcDstU, Ipp8u* pSrcDstV,
                                                         Ipp32s step, Ipp32u cbp4x4, Ipp32s qpU, Ipp32s qpV,
                                                         const Ipp16s* levelScaleU, const Ipp16s* levelScaleV,
                                                         Ipp8u bypass);
// Intra_8x8 prediction with reference-sample filtering (8.3.2.2) of one 8x8 block in place;
// availability as for the 4x4 prediction (IPP_UPPER_RIGHT: the eight samples above-right).
IppStatus ippiPredictIntra_8x8_H264_8u_C1IR(Ipp8u* srcDst, Ipp32s step, int mode, Ipp32s availability);

// Edge filters of one macroblock (H.264 8.7.2): srcDst is its top-left sample. alpha and beta
// hold {macroblock edge, internal edges}; bS holds 16 strengths, edge by edge, four segments
// each; thresholds holds tC0 per bS entry for luma (16) and per chroma edge segment for
// chroma (8: edge 0 with bS[0..3], edge 1 with bS[8..11]).
IppStatus ippiFilterDeblockingLuma_VerEdge_H264_8u_C1IR(Ipp8u* srcDst, Ipp32s step,
                                                        const Ipp8u* alpha, const Ipp8u* beta,
                                                        const Ipp8u* thresholds, const Ipp8u* bS);
IppStatus ippiFilterDeblockingLuma_HorEdge_H264_8u_C1IR(Ipp8u* srcDst, Ipp32s step,
                                                        const Ipp8u* alpha, const Ipp8u* beta,
                                                        const Ipp8u* thresholds, const Ipp8u* bS);
IppStatus ippiFilterDeblockingChroma_VerEdge_H264_8u_C1IR(Ipp8u* srcDst, Ipp32s step,
                                                          const Ipp8u* alpha, const Ipp8u* beta,
                                                          const Ipp8u* thresholds,
                                                          const Ipp8u* bS);
IppStatus ippiFilterDeblockingChroma_HorEdge_H264_8u_C1IR(Ipp8u* srcDst, Ipp32s step,
                                                          const Ipp8u* alpha, const Ipp8u* beta,
                                                          const Ipp8u* thresholds,
                                                          const Ipp8u* bS);
// The same edges of both chroma blocks of a macroblock at once (Cb at srcDstU, Cr at srcDstV,
// the same step), where the two blocks have the same thresholds and strengths: as the
// one-block filters on each.
IppStatus ippiFilterDeblockingChroma_VerEdge_H264_8u_P2IR(Ipp8u* srcDstU, Ipp8u* srcDstV, Ipp32s step,
                                                          const Ipp8u* alpha, const Ipp8u* beta,
                                                          const Ipp8u* thresholds, const Ipp8u* bS);
IppStatus ippiFilterDeblockingChroma_HorEdge_H264_8u_P2IR(Ipp8u* srcDstU, Ipp8u* srcDstV, Ipp32s step,
                                                          const Ipp8u* alpha, const Ipp8u* beta,
                                                          const Ipp8u* thresholds, const Ipp8u* bS);

// The vertical macroblock edge of an MBAFF frame between pairs of different field-ness: 8 luma
// lines (bS and tC0 for each two) or 4 chroma lines (one each), step apart, with single
// thresholds.
IppStatus ippiFilterDeblockingLuma_VerEdge_MBAFF_H264_8u_C1IR(Ipp8u* srcDst, Ipp32s step, Ipp32u alpha,
                                                              Ipp32u beta, const Ipp8u* thresholds,
                                                              const Ipp8u* bS);
IppStatus ippiFilterDeblockingChroma_VerEdge_MBAFF_H264_8u_C1IR(Ipp8u* srcDst, Ipp32s step, Ipp32u alpha,
                                                                Ipp32u beta, const Ipp8u* thresholds,
                                                                const Ipp8u* bS);

// The motion of the 4x4 luma blocks on both sides of a macroblock's edges, for its boundary
// strengths (H.264 8.7.2.1): entry 5 (y + 1) + x + 1 holds block (x, y) of the macroblock (x, y
// in 0..3), entry 5 (y + 1) the block left of (0, y) and entry x + 1 the block above (x, 0);
// entry 0 is not read. ref[l] names a block's picture of list l, mv[l] its vector of list l
// (x in the low 16 bits, y in the high, each two's complement).
typedef struct {
  Ipp64u ref[2][25];
  Ipp32u mv[2][25];
} IppiEdgeMotion_H264;
// Bit 4y + x of *vertical* is set where block (x, y) and the block left of it differ in motion,
// of *horizontal* where it and the block above differ. Two blocks p and q have the same motion
// when their pictures pair up in order (p.ref[0] == q.ref[0] and p.ref[1] == q.ref[1]) or
// crossed (p.ref[0] == q.ref[1] and p.ref[1] == q.ref[0]) with the two vectors of each pair
// less than 4 apart horizontally and less than mvLimit (1..32767) vertically.
IppStatus ippiEdgeMotionDiffers_H264(const IppiEdgeMotion_H264* motion, Ipp32s mvLimit, Ipp32u* vertical,
                                     Ipp32u* horizontal);

// Packed RGB or BGR (3 bytes a pixel; AC4: 4, the fourth ignored) to planar YCbCr 4:2:0, BT.601
// video range (Y 16..235, Cb and Cr 16..240), each chroma sample from the mean of its 2x2
// block. dst holds the Y, Cb and Cr planes and dstStep their row lengths; an odd last
// column or row of the region is not converted.
IppStatus ippiRGBToYCbCr420_8u_C3P3R(const Ipp8u* src, int srcStep, Ipp8u* dst[3], const Ipp32s dstStep[3],
                                     IppiSize roi);
IppStatus ippiBGRToYCbCr420_8u_C3P3R(const Ipp8u* src, int srcStep, Ipp8u* dst[3], const Ipp32s dstStep[3],
                                     IppiSize roi);
IppStatus ippiBGRToYCbCr420_8u_AC4P3R(const Ipp8u* src, int srcStep, Ipp8u* dst[3], const Ipp32s dstStep[3],
                                      IppiSize roi);

// YCbCr 4:2:0 conversions (BT.601 video range, chroma taken unfiltered for each 2x2 block).
// src holds the three planes in the order the name gives, srcStep the luma step and the two
// chroma steps. Width and height must be even.
IppStatus ippiYCbCr420ToBGR565_8u16u_P3C3R(const Ipp8u* const src[3], const Ipp32s srcStep[3],
                                           Ipp16u* dst, Ipp32s dstStep, IppiSize roi);
IppStatus ippiYCbCr420ToBGR555_8u16u_P3C3R(const Ipp8u* const src[3], const Ipp32s srcStep[3],
                                           Ipp16u* dst, Ipp32s dstStep, IppiSize roi);
// 4:2:2 packing from planes Y, Cr, Cb: Y0 Cb Y1 Cr (YUY2) and Cb Y0 Cr Y1 (UYVY).
IppStatus ippiYCrCb420ToYCbCr422_8u_P3C2R(const Ipp8u* const src[3], const Ipp32s srcStep[3],
                                          Ipp8u* dst, Ipp32s dstStep, IppiSize roi);
IppStatus ippiYCrCb420ToCbYCr422_8u_P3C2R(const Ipp8u* const src[3], const Ipp32s srcStep[3],
                                          Ipp8u* dst, Ipp32s dstStep, IppiSize roi);

// Square-pixel resize of one 8-bit plane with bilinear interpolation (IPPI_INTER_LINEAR, one
// channel). pSrc and pDst point at the images' origins, srcSize is the source image, srcRoi the
// part of it that is read and dstRoi the destination samples written, both in image
// coordinates (dstRoi inside the destination, non-negative). Destination sample (x, y) is
// taken from source position ((x - xShift) / xFactor, (y - yShift) / yFactor) inside the
// source rectangle, its last row and column repeating beyond it: nothing outside the
// rectangle is read. Weights are 128ths of a sample, sums rounded once, so every
// sample depends only on its own position: destination bands of one picture resized by
// separate calls give the samples of one call. pBuffer holds ippiResizeGetBufSize bytes.
IppStatus ippiResizeGetBufSize(IppiRect srcRoi, IppiRect dstRoi, int nChannel, int interpolation, int* pSize);
IppStatus ippiResizeSqrPixel_8u_C1R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* pDst,
                                    int dstStep, IppiRect dstRoi, double xFactor, double yFactor, double xShift,
                                    double yShift, int interpolation, Ipp8u* pBuffer);

#ifdef __cplusplus
}
#endif
