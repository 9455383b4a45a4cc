// Internal records of the high-profile decoder shared by its caller-thread layer, its pools and
// its workers. The handle owns the context; the context owns every pool, list and the thread
// manager, and all of them die with the context. Pictures are reference counted: each holder
// (decoded picture buffer, picture buffers of later pictures, output list, out buffer, a worker
// running a task) takes a reference; the last release gives the picture back to its pool.
#pragma once

#include <stdint.h>

#include <atomic>
#include <cstddef>

#include "tv-app/decoders/h264/hp/param_types.h"
#include "tv-app/decoders/h264/hp/qvx_h264_hp_dec.h"
#include "tv-app/stream/base/qvxdsl_thread.h"

struct DecoderContext;
struct DecodeParam;
struct SliceWeights;
struct PictureBuffer;
struct ThreadManager;
struct OutputList;
struct FrameStore;
struct SliceWork;
struct Macroblock;
struct LevelScale;

// Errors on the caller's thread and inside a worker task leave the routine that met them through
// this exception; it is caught where the error exit is armed (the NAL-unit dispatch, the end of
// stream, each task) and never crosses the library's C interface. Locks are scoped, so no
// unlock and no destructor is skipped on the way.
struct DecodeFault {
  int code;
};
[[noreturn]] void ErrorExit(int code);

// A mutex of the thread runtime held for one scope.
class ScopedMutex {
 public:
  explicit ScopedMutex(QVXDSL_MUTEX m) : m_(m) { QVXDSL_MUTEX_Lock(m_); }
  ~ScopedMutex() { QVXDSL_MUTEX_Unlock(m_); }
  ScopedMutex(const ScopedMutex&) = delete;
  ScopedMutex& operator=(const ScopedMutex&) = delete;

 private:
  QVXDSL_MUTEX m_;
};

enum { STRUCTURE_FRAME = 0, STRUCTURE_TOP = 1, STRUCTURE_BOTTOM = 2 };
enum { POOL_DECODED_FIELD = 0, POOL_FIELD_VIEW = 1, POOL_DECODED_FRAME = 2, POOL_COMBINED_FRAME = 3 };
enum { SLICE_P = 0, SLICE_B = 1, SLICE_I = 2 };

struct ImageView {
  uint8_t* y;
  int32_t yWidth, yHeight, yPitch;
  uint8_t* cb;
  int32_t cbWidth, cbHeight, cbPitch;
  uint8_t* cr;
  int32_t crWidth, crHeight, crPitch;
};

struct StorablePicture;

struct ImageBuffer {
  ImageView frameView{}, topView{}, bottomView{};
  StorablePicture* frameUser = nullptr;
  StorablePicture* topUser = nullptr;
  StorablePicture* bottomUser = nullptr;
  int32_t useCount = 0;
  uint8_t* lumaBlock = nullptr;
  uint8_t* cbBlock = nullptr;
  uint8_t* crBlock = nullptr;
  uint32_t stale = 0;
};

struct ImageBufferManager {
  ImageBuffer** slots = nullptr;
  int32_t width = 0, height = 0;
  int32_t count = 0, capacity = 0;
  QVXDSL_MUTEX mutex = nullptr;
};

// One clock timestamp of a picture timing message.
struct ClockTimestamp {
  uint32_t clock_timestamp_flag, ct_type, nuit_field_based_flag, counting_type, full_timestamp_flag,
      discontinuity_flag, cnt_dropped_flag, n_frames, seconds_flag, seconds_value, minutes_flag, minutes_value,
      hours_flag, hours_value;
  int32_t time_offset;
};

// A picture timing message as a picture keeps it.
struct PicTimingCopy {
  uint32_t CpbDpbDelaysPresentFlag;
  uint32_t cpb_removal_delay;
  uint32_t dpb_output_delay;
  uint32_t pic_struct_present_flag;
  uint32_t pic_struct;
  uint32_t NumClockTS;
  ClockTimestamp clock[3];
};
static_assert(sizeof(PicTimingCopy) == 204, "picture timing record layout");

struct FramePackingCopy {
  uint32_t frame_packing_arrangement_id, frame_packing_arrangement_cancel_flag, frame_packing_arrangement_type,
      quincunx_sampling_flag, content_interpretation_type, spatial_flipping_flag, frame0_flipped_flag,
      field_views_flag, current_frame_is_frame0_flag, frame0_self_contained_flag, frame1_self_contained_flag,
      frame0_grid_position_x, frame0_grid_position_y, frame1_grid_position_x, frame1_grid_position_y,
      frame_packing_arrangement_reserved_byte, frame_packing_arrangement_repetition_period,
      frame_packing_arrangement_extension_flag;
};
static_assert(sizeof(FramePackingCopy) == 72, "frame packing record layout");

struct PanScanRect {
  uint32_t pan_scan_rect_id, pan_scan_rect_cancel_flag, pan_scan_cnt;
  int32_t pan_scan_rect_left_offset[3], pan_scan_rect_right_offset[3], pan_scan_rect_top_offset[3],
      pan_scan_rect_bottom_offset[3];
  uint32_t pan_scan_rect_repetition_period;
};

struct StorablePicture {
  ImageView* image;
  int32_t codingType;  // 0 only I slices, 1 a P slice seen, 2 a B slice seen
  int32_t structure;
  int32_t mbAffFrameFlag, codedFrame;
  uint32_t poolKind;
  int32_t sizeX, sizeY;
  uint32_t widthInMbs, heightInMbs, picSizeInMbs;
  int32_t chromaFormatIdc;
  StorablePicture* topField;
  StorablePicture* bottomField;
  StorablePicture* frame;
  StorablePicture* motionOwner;
  uint32_t deblock;
  int32_t nalRefIdc;
  uint32_t reconstructed, placeholder;
  int32_t secondField, badReference;
  uint32_t skipped, broken;
  QVXDSL_SEMAPHORE reconstructedSemaphore;
  uint32_t semaphoreReleased;
  uint32_t idrFlag, noOutputOfPriorPicsFlag, longTermReferenceFlag;
  int32_t longTermPicNum, longTermFrameIdx, isLongTerm, usedForReference, isOutput;
  int32_t poc, topPoc, bottomPoc, framePoc, frameNum, picNum;
  uint32_t accessUnitNumber;
  uint32_t outputAtOnce, outputReleased, outputOrderFixed;
  int32_t vuiPresent, aspectRatioIdc, sarWidth, sarHeight, overscanAppropriateFlag;
  uint32_t timeScale, numUnitsInTick, fixedFrameRateFlag;
  int32_t frameCroppingFlag, cropLeft, cropRight, cropTop, cropBottom;
  int32_t taskState;  // 0 queued, 1 decoded, 2 decode-completed, 3 reconstructed
  uint32_t decodeQueued, completeReady, reconstructReady;
  uint64_t taskSequence;  // queueing order, which keeps the task lists in decoding order
  // Its reconstruct task holds its image and counts its final rows (under the task mutex).
  uint32_t reconstructStarted;
  // Luma rows of its own view (from the top) final for prediction: INT32_MAX outside its
  // reconstruct task. Read and written through std::atomic_ref (PublishRowsReconstructed).
  int32_t rowsReconstructed;
  int32_t refCount;
  uint32_t inOutputList;
  uint32_t pooled;
  // Motion arrays (decoded fields and frames only).
  uint64_t* refPicIdL0;
  uint64_t* refPicIdL1;
  uint8_t* mbFieldFlags;
  int8_t* refIdxL0;
  int8_t* refIdxL1;
  int16_t* mvL0;
  int16_t* mvL1;
  // SEI copies and per-picture timing.
  uint32_t picTimingPresent;
  PicTimingCopy picTiming;
  uint32_t panScanPresent;
  uint32_t panScanTop, panScanBottom, panScanLeft;
  int32_t panScanRight;
  uint32_t framePackingPresent;
  FramePackingCopy framePacking;
  uint32_t timingPresent, timingId, removalTime, removalTimeOffset, fixedRate;
  // Multiview.
  uint32_t numViews, mvcPresent, nonBaseView, priorityId, viewId, temporalId, anchorPicFlag, interViewFlag,
      viewOrderIndex;
  PictureBuffer* pictureBuffer;
  DecodeParam* decodeParam;
};

struct PictureArray {
  StorablePicture** pictures = nullptr;
  int32_t* inUse = nullptr;
  int32_t count = 0, capacity = 0;
};

struct PictureManager {
  PictureArray arrays[4];
  uint32_t widthInMbs = 0, frameHeightInMbs = 0;
};

struct SliceNALU {
  uint32_t len = 0;
  uint8_t* data = nullptr;
  uint32_t capacity = 0;
};

struct SliceNALUManager {
  SliceNALU** records = nullptr;
  int32_t* inUse = nullptr;
  int32_t count = 0, capacity = 0;
  QVXDSL_MUTEX mutex = nullptr;
};

// The slice record a picture carries to its workers. The slice layer adds its header values;
// what the pipeline itself reads is the payload, the type, the macroblock range and the six
// reference lists (list 0, list 1 and the four field lists of macroblock-adaptive frames).
enum { MAX_REF_LIST = 33, REF_LIST_COUNT = 6 };
struct Slice {
  SliceNALU* nalu;
  int32_t sliceType;
  int32_t firstMb, lastMb;
  int32_t listSize[REF_LIST_COUNT];
  StorablePicture* refList[REF_LIST_COUNT][MAX_REF_LIST];
  // Long-term marks of the entries and of the co-located picture (frame, top, bottom) as they
  // were when the slice arrived: the caller's thread may re-mark the pictures later.
  uint8_t listIsLongTerm[REF_LIST_COUNT][MAX_REF_LIST];
  uint8_t colocatedIsLongTerm[3];
};

struct PictureBuffer {
  int32_t field_pic_flag, bottom_field_flag, thisPoc, idrFlag, nalRefIdc, mb_adaptive_frame_field_flag;
  int32_t mvcSlice;
  void* spsCopy;  // owned copies of the active parameter sets (their layer frees them)
  void* ppsCopy;
  Slice* slices;
  int32_t sliceCount, sliceCapacity;
  StorablePicture** dpbRefs;
  int32_t dpbRefCount, dpbRefCapacity;
};

struct PictureBufferManager {
  PictureBuffer** buffers = nullptr;
  int32_t* inUse = nullptr;
  int32_t count = 0, used = 0;
};

struct DecodeParam {
  uint32_t macroblockCount;
  uint8_t* bsVertical;    // 16 per macroblock
  uint8_t* bsHorizontal;  // 16 per macroblock
  uint32_t* edgeWords;    // 2 per macroblock
  int16_t* coeffStore;    // 408 per macroblock
  uint8_t* nzCountLuma;   // 16 per macroblock
  uint8_t* nzCountChroma; // 8 per macroblock
  SliceWork* work;        // the header and weight tables of the slice being decoded
  // Per-picture state reset by GetDecodeParam.
  int16_t* coeffWrite;
  Slice* currentSlice;
  int32_t sliceType, sliceIndex, currentMb, decodedMbs, skipRun, mbFlags;
  int32_t errorCode;
  // Set by InitDecPicture from the picture and its buffer.
  const SeqParameterSet* sps;
  const PicParameterSet* pps;
  StorablePicture* picture;
  int32_t structure, mbAffFrameFlag, widthInMbs, heightInMbs, picSizeInMbs;
  int32_t field_pic_flag, bottom_field_flag, thisPoc, idrFlag, nalRefIdc, mb_adaptive_frame_field_flag;
  int32_t chroma_qp_index_offset, second_chroma_qp_index_offset, constrained_intra_pred_flag,
      direct_8x8_inference_flag, mvcSlice;
  int32_t nextMb;  // the next macroblock address a slice is expected to start at
  Macroblock* mbs;          // one per macroblock of the picture, allocated with the record
  LevelScale* levelScale;   // dequantisation tables of the picture's last slice
  int32_t qp;               // the running QP of the slice being parsed
  SliceWeights* sliceWeights;  // single-list weights of each slice, by slice index
  int32_t sliceWeightsCapacity;
};

struct DecodeParamManager {
  DecodeParam** records = nullptr;
  int32_t* inUse = nullptr;
  uint32_t widthInMbs = 0, heightInMbs = 0;
  int32_t count = 0, used = 0;
};

struct OutputList {
  StorablePicture** entries = nullptr;
  uint64_t count = 0, capacity = 0;
};

// A frame store of the decoded picture buffer: isUsed, isReference, isLongTerm and
// isOrigReference have bit 1 for the top field and bit 2 for the bottom field (3: both or a frame).
struct FrameStore {
  uint32_t isUsed;
  uint32_t isOutput;
  StorablePicture* frame;
  StorablePicture* topField;
  StorablePicture* bottomField;
  uint32_t isReference, isLongTerm, isOrigReference;
  int32_t frameNum, frameNumWrap, longTermFrameIdx, poc;
  int32_t viewId;
  uint32_t interViewFlag[2], anchorPicFlag[2];
};

struct OutBuffer {
  FrameStore* store = nullptr;
  uint32_t flag = 0;
};

// The stages that do the per-picture work of the three tasks. Until the syntax layers are in
// place the slots are empty and the tasks only move pictures through the pipeline; tests fill
// them to watch and steer the pipeline.
struct PictureStages {
  void (*decodePicture)(void* user, H264HPDecHandler* handle, DecoderContext* context, StorablePicture* picture,
                        DecodeParam* param);
  void (*completePicture)(void* user, H264HPDecHandler* handle, DecoderContext* context, StorablePicture* picture);
  void (*reconstructPicture)(void* user, H264HPDecHandler* handle, DecoderContext* context, StorablePicture* picture);
  void* user;
};

struct MvcHeader {
  uint32_t nonIdrFlag, priorityId, viewId, temporalId, anchorPicFlag, interViewFlag, reservedOneBit;
};

// One memory management control operation; the list keeps stream order, operation 0 included.
struct DecRefPicMarking {
  int32_t memory_management_control_operation;
  int32_t difference_of_pic_nums_minus1;
  int32_t long_term_pic_num;
  int32_t long_term_frame_idx;
  int32_t max_long_term_frame_idx_plus1;
  DecRefPicMarking* next;
};

// The identity of the previous slice, for picture-boundary detection.
struct OldSlice {
  uint32_t field_pic_flag, bottom_field_flag, frame_num, nal_ref_idc, pic_order_cnt_lsb;
  int32_t delta_pic_order_cnt_bottom, delta_pic_order_cnt[2];
  uint32_t idr_flag, idr_pic_id, pps_id;
  uint32_t mvcSlice, view_id, anchor_pic_flag, inter_view_flag;
};

// Header of the slice being read on the caller's thread, with the picture order count state.
enum { MAX_LIST_COMMANDS = 33 };
struct SliceHeaderState {
  uint32_t pic_parameter_set_id, frame_num, field_pic_flag, bottom_field_flag;
  int32_t structure, mbAffFrameFlag;
  uint32_t idr_pic_id, pic_order_cnt_lsb;
  int32_t delta_pic_order_cnt_bottom, delta_pic_order_cnt[2];
  uint32_t direct_spatial_mv_pred_flag;
  int32_t numRefIdxActive[2];
  uint32_t ref_pic_list_modification_flag[2];
  int32_t modificationCount[2];
  int32_t modification_of_pic_nums_idc[2][MAX_LIST_COMMANDS];
  int32_t abs_diff_pic_num_minus1[2][MAX_LIST_COMMANDS];
  int32_t long_term_pic_num[2][MAX_LIST_COMMANDS];
  int32_t abs_diff_view_idx_minus1[2][MAX_LIST_COMMANDS];
  uint32_t cabac_init_idc;
  int32_t slice_qp_delta;
  uint32_t no_output_of_prior_pics_flag, long_term_reference_flag;
  uint32_t adaptiveRefPicBufferingFlag;
  DecRefPicMarking* decRefPicMarking;
  int32_t marking_operations;  // nodes in decRefPicMarking
  int32_t picHeightInMbs, picSizeInMbs;
  // Picture order count.
  int32_t prevPicOrderCntMsb, prevPicOrderCntLsb, picOrderCntMsb;
  int32_t absFrameNum, expectedPoc, picOrderCntCycleCnt, frameNumInPicOrderCntCycle,
      expectedDeltaPerPicOrderCntCycle;
  int32_t previousFrameNum, frameNumOffset, previousFrameNumOffset;
  int32_t topPoc, bottomPoc, framePoc, thisPoc;
  int32_t preFrameNum, lastRefPicPoc, lastHasMmco5, lastPicBottomField;
  OldSlice oldSlice;
};

struct DecoderContext {
  int32_t sliceType;
  int32_t idrFlag, nalUnitType, nalRefIdc;
  StorablePicture* currentPicture;
  PictureManager* pictureManager;
  ImageBufferManager* imageBufferManager;
  DecodeParamManager* decodeParamManager;
  PictureBufferManager* pictureBufferManager;
  SliceNALUManager* sliceNaluManager;
  void* dpb;  // the decoded picture buffer's record, owned by its layer
  uint32_t mvcExtension;
  MvcHeader mvcHeader;
  uint32_t prefixPending;
  MvcHeader prefixHeader;
  int32_t errorCode;
  uint32_t accessUnitCount;
  uint32_t ignoreDisplaySei;
  ThreadManager* threadManager;
  QVXDSL_MUTEX pictureMutex;
  QVXDSL_MUTEX reconstructedMutex;
  QVXDSL_MUTEX pictureStateMutex;
  QVXDSL_MUTEX bufferMutex;
  uint32_t draining;
  uint32_t outputConfig[3];
  PictureStages stages;
  // Parameter sets by their own ids and the active ones (pointers into the tables).
  SeqParameterSet seqParSet[32];
  SubsetSeqParameterSet* subsetSeqParSet[32];
  PicParameterSet picParSet[256];
  SeqParameterSet* activeSps;
  PicParameterSet* activePps;
  SubsetSeqParameterSet* activeSubsetSps;
  // Geometry of the active SPS.
  int32_t maxFrameNum, picWidthInMbs, frameHeightInMbs, width, height, frameMbsOnlyFlag;
  uint32_t framePackingPresent;
  SliceHeaderState header;
  // SEI state, taken over by the next picture.
  uint32_t newTimingPeriod, picTimingSeen;
  PicTimingCopy picTiming;
  uint32_t timingId, removalTime, removalTimeBase;
  uint32_t recoveryPoint, recoveryFrameCnt;
  // Entry at a recovery point: pictures before it (in frame_num, then in POC) are not output.
  uint32_t recoveryPending, cleanStartSeen, recoveryFrameNum, recoveryPocKnown;
  int32_t recoveryPoc;
  // The marking of the current picture, taken over from the header when the picture starts.
  uint32_t currentAdaptiveMarking;
  DecRefPicMarking* currentMarking;
  uint32_t panScanPending, panScanActive;
  PanScanRect panScanRect;
  FramePackingCopy framePacking;
};

struct H264HPDecHandler {
  DecoderContext* decoderContext = nullptr;
  uint32_t outputConfig[3] = {0, 0, 0};
  OutputList* outputList = nullptr;
  OutBuffer* outBuffer = nullptr;
  // Written by workers and read by the caller's thread.
  std::atomic<int32_t> threadError{0};
  std::atomic<int32_t> pictureError{0};
  std::atomic<uint32_t> fatalError{0};
  uint32_t pictureLocked = 0;
  int32_t lastTimingId = 0, lastRemovalTime = 0, removalTimeStarted = 0, lastFieldCount = 0, fieldCountStarted = 0;
  std::atomic<uint32_t> skipLevel{0};
  std::atomic<uint32_t> appliedSkipLevel{0};
  std::atomic<uint32_t> deblockingMode{0};
  uint32_t extraMode = 0;
  uint32_t decoderType = 1;
  // The number of workers each reset starts; 0 takes the processor count.
  uint32_t workerCount = 0;
};
