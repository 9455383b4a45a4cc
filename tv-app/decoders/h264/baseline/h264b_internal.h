// Records and module functions of the baseline decoder, shared by its source files only.
// Ownership: the decoder object owns the NAL-unit manager, the picture manager and the slice
// manager; the picture manager owns parameter sets, SEI records, the macroblock manager and
// every picture. Slice headers belong to the slice manager until the next picture starts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tv-app/decoders/h264/baseline/qvh264bdec.h"

struct SliceHeader;
struct Picture;
struct PicMan;
struct MBMan;
struct SliceManager;
struct SPS;
struct PPS;

// ---------------------------------------------------------------------------------------------
// Containers. Neither owns its elements.
// DslQueue: a singly linked FIFO of pointers, one node per element.
struct DslQueueNode {
  void* element;
  DslQueueNode* next;
};
struct DslQueue {
  DslQueueNode* head;
  DslQueueNode* tail;
  int32_t count;
};
int32_t QueueCreateHdl(DslQueue** queue);  // 0, -1 no memory, -3 NULL
int32_t QueueDestroyHdl(DslQueue* queue);
int32_t QueuePush(DslQueue* queue, void* element);  // 0, -1 no memory, -3 NULL
int32_t QueuePop(DslQueue* queue);                  // 0, 1 when empty, -3 NULL
void* QueueFront(const DslQueue* queue);
void* QueueBack(const DslQueue* queue);
int32_t QueueSize(const DslQueue* queue);
int32_t QueueEmpty(const DslQueue* queue);  // 1, 0, -1 for NULL

// DslVector: a growable list of pointers in insertion order, erasable in the middle.
struct DslVector {
  void** items;
  int32_t count;
  int32_t capacity;
};
int32_t VectorCreateHdl(DslVector** vector);
int32_t VectorDestroyHdl(DslVector* vector);
int32_t VectorPush_Back(DslVector* vector, void* element);  // 0, -1 no memory, -3 NULL
int32_t VectorSize(const DslVector* vector);
void* VectorAt(const DslVector* vector, int32_t index);
void VectorEraseAt(DslVector* vector, int32_t index);
int32_t VectorRemove(DslVector* vector, void* element);  // 1 when found
int32_t VectorContains(const DslVector* vector, const void* element);
void VectorClear(DslVector* vector);

// ---------------------------------------------------------------------------------------------
// Stream input and bit reading.

// Bytes kept zero after every payload, so the reader's look-ahead never leaves the buffer.
constexpr uint32_t kPayloadPadding = 32;

struct BufferManager {
  uint8_t* data;
  uint32_t capacity;  // bytes usable for the payload; kPayloadPadding more are allocated
  uint32_t length;
  int32_t addable;
  uint8_t filledByte;
};
BufferManager* BufferManager_Create(void);
void BufferManager_Destroy(BufferManager* buffer);
void BufferManager_Clear(BufferManager* buffer);
int32_t BufferManager_PushBack(BufferManager* buffer, const uint8_t* bytes, uint32_t count);
int32_t BufferManager_CloseStream(BufferManager* buffer);

struct NALUStream {
  const uint8_t* start;
  const uint8_t* current;
  const uint8_t* end;
  int32_t bitCount;
  uint32_t cache;
  int32_t nalRefIdc;
  int32_t nalUnitType;
};

struct NALU {
  BufferManager* buffer;
  NALUStream* stream;
  int32_t nalRefIdc;
  int32_t nalUnitType;
};
NALU* NALU_Create(void);
void NALU_Destroy(NALU* nalu);
void NALU_Clear(NALU* nalu);
int32_t NALU_SetNALUHeader(NALU* nalu, uint8_t byte);
int32_t NALU_PushBack(NALU* nalu, const uint8_t* bytes, uint32_t count);
int32_t NALU_CloseStream(NALU* nalu);
NALUStream* NALU_GetStream(NALU* nalu);

struct NALUManager {
  DslQueue* readyQueue;   // complete NAL units, oldest first
  DslQueue* unusedQueue;  // cleared records kept for reuse
  NALU* currentNALU;
  int32_t carryLength;
  uint8_t carry[4];
  int32_t endsWithInput;
};
NALUManager* NALUManager_Create(int32_t endsWithInput);
void NALUManager_Destroy(NALUManager* manager);
int32_t NALUManager_AddStream(NALUManager* manager, const uint8_t* data, uint32_t length);
int32_t NALUManager_GetNumOfNalu(const NALUManager* manager);
NALU* NALUManager_GetFrontNalu(NALUManager* manager);
int32_t NALUManager_DequeueNalu(NALUManager* manager);
int32_t NALUManager_HasOpenNalu(const NALUManager* manager);

void NALUStream_Init(NALUStream* s, const uint8_t* bytes, uint32_t length, int32_t nalRefIdc,
                     int32_t nalUnitType);
// Bit reader. The cache holds 16 - bitCount valid bits at its top; bitCount stays in -16..0.
// Bytes past the payload are read as zero without touching memory. The reads are inline (the
// entropy decoder calls them for every symbol); the refill of two bytes is not.
void BSMan_Refill(NALUStream* s, int32_t* status);
inline void BSMan_flush(NALUStream* s, int32_t n, int32_t* status) {
  *status = 0;
  s->cache = n >= 32 ? 0 : s->cache << n;
  s->bitCount += n;
  if (s->bitCount > 0) BSMan_Refill(s, status);
}
inline uint32_t BSMan_GetBits(NALUStream* s, int32_t n, int32_t* status) {
  *status = 0;
  if (n <= 0) return 0;
  const uint32_t v = s->cache >> (32 - n);
  BSMan_flush(s, n, status);
  return v;
}
inline uint32_t BSMan_ShowBits(NALUStream* s, int32_t n, int32_t* status) {
  *status = 0;
  return n <= 0 ? 0 : s->cache >> (32 - n);
}
inline uint32_t BSMan_Get1Bit(NALUStream* s, int32_t* status) { return BSMan_GetBits(s, 1, status); }
void BSMan_SeekBits(NALUStream* s, int32_t n, int32_t* status);
void BSMan_Seek(NALUStream* s, uint32_t n, int32_t* status);
int32_t BSMan_IsByteAligned(const NALUStream* s);
int32_t BSMan_GetNumOfRemain(const NALUStream* s);
inline int32_t BSMan_LeadingZeros(const NALUStream* s) {
  const uint32_t top = s->cache >> 16;
  return top ? __builtin_clz(top) - 16 : 16;
}
uint32_t NALUStream_GetUEV(NALUStream* s, int32_t* status);
int32_t NALUStream_GetSEV(NALUStream* s, int32_t* status);
uint32_t NALUStream_GetTEV(NALUStream* s, int32_t rangeIsOne, int32_t* status);
uint32_t NALUStream_GetMEVforIntra(NALUStream* s, int32_t* status);
uint32_t NALUStream_GetMEVforInter(NALUStream* s, int32_t* status);
void NALUStream_TrailingBits(NALUStream* s, int32_t* status);
int32_t NALUStream_HaveMoreRbspData(const NALUStream* s);
// 32-bit values read in two parts.
uint32_t NALUStream_GetLongBits(NALUStream* s, int32_t n, int32_t* status);

// ---------------------------------------------------------------------------------------------
// Parameter sets, SEI and slice header.

struct HRD {
  int32_t cpbCnt;
  int32_t bitRateScale;
  int32_t cpbSizeScale;
  uint32_t* bitRateValueMinus1;
  uint32_t* cpbSizeValueMinus1;
  uint8_t* cbrFlag;
  uint8_t initialCpbRemovalDelayLength;
  uint8_t cpbRemovalDelayLength;
  uint8_t dpbOutputDelayLength;
  uint8_t timeOffsetLength;
};

struct TimingInfo {
  uint32_t numUnitsInTick;
  uint32_t timeScale;
  int32_t fixedFrameRateFlag;
};

struct VUI {
  int32_t sarWidth;
  int32_t sarHeight;
  int32_t overscanAppropriateFlag;
  int32_t cpbDpbDelaysPresentFlag;
  int32_t lowDelayHrdFlag;
  int32_t picStructPresentFlag;
  TimingInfo* timingInfo;
  HRD* nalHrd;
  HRD* vclHrd;
};
void VUI_Destroy(VUI* vui);

struct SPS {
  int32_t picWidthInMbs;
  int32_t picHeightInMapUnits;
  int32_t frameHeightInMbs;
  int32_t seqParameterSetId;
  VUI* vui;
  int32_t log2MaxFrameNum;
  int32_t maxFrameNum;
  int32_t frameCropLeftOffset, frameCropRightOffset, frameCropTopOffset, frameCropBottomOffset;
  int32_t picOrderCntType;
  int32_t log2MaxPicOrderCntLsb;
  int32_t maxPicOrderCntLsb;
  int32_t deltaPicOrderAlwaysZeroFlag;
  int32_t offsetForNonRefPic;
  int32_t offsetForTopToBottomField;
  int32_t numRefFramesInPicOrderCntCycle;
  int32_t* offsetForRefFrame;
  int32_t numRefFrames;
  int32_t gapsInFrameNumValueAllowedFlag;
  uint8_t* raw;  // the payload it was parsed from, to recognise a repeated set
  uint32_t rawLength;
};
SPS* SPS_Create(void);
int32_t SPS_Parse(SPS* sps, NALUStream* s);
void SPS_Destroy(SPS* sps);

struct PPS {
  int32_t picInitQp;
  int32_t chromaQpIndexOffset;
  int32_t picParameterSetId;
  int32_t seqParameterSetId;
  int32_t numRefIdxL0DefaultActive;
  int32_t constrainedIntraPredFlag;
  int32_t deblockingFilterControlPresentFlag;
  int32_t picOrderPresentFlag;
  int32_t numSliceGroupsMinus1;
  int32_t sliceGroupMapType;
  int32_t sliceGroupChangeRateMinus1;
  uint32_t* sliceGroupParams;  // the map type's values as read
  int32_t redundantPicCntPresentFlag;
  uint8_t* raw;
  uint32_t rawLength;
};
PPS* PPS_Create(void);
int32_t PPS_Parse(PPS* pps, NALUStream* s);
void PPS_Destroy(PPS* pps);

struct BufferingPeriod {
  int32_t seqParameterSetId;
};
struct PictureTiming {
  uint32_t cpbRemovalDelay;
  uint32_t dpbOutputDelay;
};
struct PanScanRectangle {
  int32_t panScanLeftOffset, panScanRightOffset, panScanTopOffset, panScanBottomOffset;
  uint32_t panScanRectId;
  uint32_t panScanRectCancelFlag;
  uint32_t panScanRectRepetitionPeriod;
};
struct SEIMessages {
  BufferingPeriod* bufferingPeriod;
  PictureTiming* pictureTiming;
  PanScanRectangle* panScan;
};
struct SEIManager {
  SEIMessages held;
  PicMan* picMan;
};
SEIManager* SEIManager_Create(PicMan* picMan);
void SEIManager_Destroy(SEIManager* manager);
int32_t SEIManager_Parse(SEIManager* manager, NALUStream* s);
int32_t SEIManager_GetSEIMessages(SEIManager* manager, SEIMessages* out);
void SEIMessages_Destroy(SEIMessages* messages);

struct SliceHeader {
  SPS* sps;
  PPS* pps;
  PicMan* picMan;
  Picture** l0List;
  int32_t picSizeInMbs;
  int32_t picHeightInMbs;
  int32_t sliceIndex;
  int32_t lastQP;
  int32_t filterOffsetA;
  int32_t filterOffsetB;
  int32_t mmcoSeen[7];
  int32_t l0Count;
  int32_t firstMbInSlice;
  int32_t sliceType;  // 0 P, 2 I
  int32_t picParameterSetId;
  int32_t frameNum;
  int32_t idrPicId;
  int32_t picOrderCntLsb;
  int32_t deltaPicOrderCntBottom;
  int32_t deltaPicOrderCnt0;
  int32_t deltaPicOrderCnt1;
  int32_t redundantPicCnt;
  int32_t numRefIdxL0Active;
  int32_t sliceQpDelta;
  uint8_t disableDeblockingFilterIdc;
  int32_t nalUnitType;
  int32_t nalRefIdc;
};
SliceHeader* SliceHeader_Create(PicMan* picMan, int32_t sliceIndex);
int32_t SliceHeader_Parse(SliceHeader* header, NALUStream* s);
void SliceHeader_Destroy(SliceHeader* header);
int32_t SliceHeader_SetL0List(SliceHeader* header, PicMan* picMan);
void SliceHeader_ReleaseL0List(SliceHeader* header);

// ---------------------------------------------------------------------------------------------
// Macroblocks.

struct MotionEntry {
  int16_t mvx;
  int16_t mvy;
  int8_t refIdx;
  uint8_t available;
};
static_assert(sizeof(MotionEntry) == 6, "motion entry is 6 bytes");

enum { kMbModePcmOrConcealed = 0, kMbModeIntra = 1, kMbModeInter = 2, kMbModeNone = 3 };
enum { kPredSubMb = 0, kPredIntra4x4 = 1, kPredIntra16x16 = 2, kPredL0 = 3 };

struct MacroBlock {
  SliceHeader* belongSliceHeader;
  int32_t* totalCoeffs;
  int32_t* totalCoeffsChromas;
  uint8_t mbType;
  int32_t mbMode;
  uint8_t numMbPart;
  int32_t mbPartPredMode;
  int32_t belongSliceIndex;
  uint8_t* lumaTop;
  uint8_t* chromabTop;
  uint8_t* chromarTop;
  int32_t lineWidth;
  int32_t coordXInPixels;
  int32_t coordYInPixels;
  uint8_t qpy;
  uint8_t qpc;
  MacroBlock* neighbourMBA;
  MacroBlock* neighbourMBB;
  MacroBlock* neighbourMBC;
  MacroBlock* neighbourMBD;
  int32_t availableA, availableB, availableC, availableD;
  MotionEntry* blockMVs;
  uint8_t* intra4x4PredModes;
  Picture* picture;
  int32_t isAvailable;
  uint8_t deblockingFilterIdc;
  // For the deblocking strengths of the macroblock and of its right and lower neighbours: the
  // luma blocks with coefficients (bit 4y + x for block (x, y); written while an inter
  // macroblock's levels are read, by the deblocking pass for the others), the same transposed,
  // and whether all 16 blocks share one motion (both by the deblocking pass). motionEdges holds
  // the inner edges on which the motion can change, bit e - 1 for vertical edge e (1..3) and
  // bit e + 3 for horizontal edge e: those between the partitions an inter macroblock was
  // parsed with, every inner edge for other macroblocks.
  uint16_t codedBlocks;
  uint16_t codedBlocksT;
  uint8_t oneMotion;
  uint8_t motionEdges;
};
// MacroBlock::motionEdges with every inner edge.
constexpr uint8_t kAllMotionEdges = 0x77;

void MacroBlock_Initialize(MacroBlock* mb);
void MacroBlock_Clear(MacroBlock* mb);
void MacroBlock_PreprocessDecode(MacroBlock* mb, Picture* picture, SliceHeader* slice, int32_t qp);
int32_t MacroBlock_Decode(MacroBlock* mb, NALUStream* s, int32_t* runningQP);
int32_t MacroBlock_DecodeForInterSkip(MacroBlock* mb);
void MacroBlock_DecodeForIntraSkip(MacroBlock* mb, Picture* lastPicture);

struct MBMan {
  uint32_t mbSize;
  int32_t widthInMBs;
  int32_t heightInMBs;
  MacroBlock* macroBlocks;
  MotionEntry* mvPool;
  int32_t* totalCoeffPool;
  int32_t* totalCoeffChromaPool;
  uint8_t* intra4x4PredModePool;
};
MBMan* MBMan_Create(void);
void MBMan_Destroy(MBMan* man);
int32_t MBMan_ResetSize(MBMan* man, int32_t widthInMBs, int32_t heightInMBs, int32_t lineWidth);
void MBMan_ClearAllOfMB(MBMan* man);

// ---------------------------------------------------------------------------------------------
// CAVLC residual blocks.
int32_t Cavlc_GetMatrix4x4(NALUStream* s, int32_t nC, int16_t* coeffs, int32_t maxNumCoeff,
                           int32_t* totalCoeff);
// Cavlc_GetMatrix4x4 for callers that read the coefficients only when the count is not 0: a
// block without coefficients (about half of them) is taken inline from its coeff_token, and its
// coefficients are then left as they were.
inline int32_t Cavlc_GetCodedMatrix4x4(NALUStream* s, int32_t nC, int16_t* coeffs, int32_t maxNumCoeff,
                                       int32_t* totalCoeff) {
  // coeff_token of TotalCoeff 0 for 0 <= nC < 2, 2 <= nC < 4, 4 <= nC < 8 and 8 <= nC.
  static constexpr uint8_t kLength[4] = {1, 2, 4, 6}, kCode[4] = {1, 3, 15, 3};
  const int32_t k = nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3;
  if (s->cache >> (32 - kLength[k]) != kCode[k]) return Cavlc_GetMatrix4x4(s, nC, coeffs, maxNumCoeff, totalCoeff);
  *totalCoeff = 0;
  int32_t st;
  BSMan_flush(s, kLength[k], &st);
  return st;
}
int32_t Cavlc_GetMatrixChromaDC(NALUStream* s, int16_t* dc, int32_t* totalCoeff);

// ---------------------------------------------------------------------------------------------
// Pictures and the picture manager.

// Border kept around the luma plane (chroma: half); replication fills 28 and 14 of it.
constexpr int32_t kLumaBorder = 32;
constexpr int32_t kLumaPad = 28;
constexpr int32_t kChromaPad = 14;

struct Picture {
  int32_t width, height;
  int32_t lineWidth;
  int32_t reusing;
  uint8_t* rawBuffer;
  uint8_t* lumaPlane;
  uint8_t* cbPlane;
  uint8_t* crPlane;
  MBMan* mbMan;
  PPS* pps;
  SPS* sps;
  int32_t widthInMbs, heightInMbs;
  uint32_t frameNum;
  int32_t wasFinished;
  int32_t hasOutput;
  int32_t isReferenced;
  int32_t cropLeft, cropRight, cropTop, cropBottom;
  int32_t frameNumWrap;
  int32_t topFieldOrderCnt, bottomFieldOrderCnt, frameNumOffset;
  int32_t allocatedMbs;
  int32_t hasBrokenData;
  QvH264BDecPictureInfo* pictureInfo;
};
int32_t Picture_GetPOC(const Picture* picture);

struct PicMan {
  DslVector* spsList;
  DslVector* ppsList;
  SEIManager* seiManager;
  MBMan* mbMan;
  int32_t pictureCount;
  uint32_t colorSpace;
  DslVector* refPictures;
  DslVector* outputPictures;
  DslVector* allPictures;
  DslQueue* freePictures;
  int32_t outputAtClose;
  uint8_t bgColorY, bgColorCb, bgColorCr;
  Picture* lastPicture;
  int32_t deblockingMode;
};
PicMan* PicMan_Create(int32_t outputAtClose);
void PicMan_Destroy(PicMan* picMan);
int32_t PicMan_AddSPS(PicMan* picMan, SPS* sps);
int32_t PicMan_AddPPS(PicMan* picMan, PPS* pps);
SPS* PicMan_GetSPS(PicMan* picMan, int32_t id);
PPS* PicMan_GetPPS(PicMan* picMan, int32_t id);
SPS* PicMan_GetLatestSPS(PicMan* picMan);
void PicMan_ClearParameterSet(PicMan* picMan, PPS* kept);
int32_t PicMan_MakePicture(PicMan* picMan, SliceHeader* header, Picture** out);
void PicMan_ClosePicture(PicMan* picMan, Picture* picture);
void PicMan_ClearDPB(PicMan* picMan);
Picture** PicMan_GetRefL0(PicMan* picMan, int32_t* count);
int32_t PicMan_GetOutputInfo(PicMan* picMan, QvH264BDecPictureInfo* out);
int32_t PicMan_GetOutputBufferWithStride(PicMan* picMan, void* buffer, int32_t stride,
                                         int32_t* pictureNumber, int64_t capacity);
int32_t PicMan_GetNumOfOutputablePicture(PicMan* picMan);
int32_t PicMan_IsOutputPictureBroken(PicMan* picMan);
// Bytes the first picture waiting for output needs in the colour space, 0 when none waits.
int64_t PicMan_FirstOutputSize(PicMan* picMan);

int32_t CommonResourceColorSpaceStride(uint32_t colorSpace, int32_t width);
int64_t CommonResourceColorSpaceSize(uint32_t colorSpace, int32_t width, int32_t height);
inline int32_t Clip1(int32_t x) { return x < 0 ? 0 : (x > 255 ? 255 : x); }
inline int32_t Clip3(int32_t lo, int32_t hi, int32_t x) { return x < lo ? lo : (x > hi ? hi : x); }
inline int32_t ClipQP(int32_t x) { return Clip3(0, 51, x); }

// The BGRA converter of colour space 1 (the other packed spaces go through the kernels).
void CColorConvertYCbCr420ToBGRA_C(const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                   int32_t lumaStep, int32_t chromaStep, uint8_t* dst,
                                   int32_t dstStep, int32_t width, int32_t height);

// ---------------------------------------------------------------------------------------------
// Deblocking.
void Deblocking(MBMan* mbMan, int32_t lumaLineWidth, int32_t chromaLineWidth);

// ---------------------------------------------------------------------------------------------
// Slices.
struct SliceManager {
  SliceHeader* currentSlice;
  PicMan* picMan;
  Picture* currentPicture;
  SliceHeader* firstSlice;
  SPS* activeSPS;
  PPS* activePPS;
  DslVector* sliceHeaders;
  int32_t sliceCount;
  int32_t pictureClosed;
  int32_t prevPicOrderCntLsb, prevPicOrderCntMsb, prevTopFieldOrderCnt, prevBottomFieldOrderCnt;
  int32_t prevFrameNumOffset, prevFrameNum;
};
SliceManager* SliceManager_Create(PicMan* picMan);
void SliceManager_Destroy(SliceManager* sm);
int32_t SliceManager_Clear(SliceManager* sm, PicMan* picMan);
int32_t SliceManager_DecodeSlice(SliceManager* sm, NALUStream* s);
void SliceManager_FinishPicture(SliceManager* sm);
