// The decoder's pipeline: NAL-unit dispatch and picture collection on the caller's thread, and
// the worker pool that runs three tasks per picture (decode, decode-complete, reconstruct). A
// decode-complete task runs only after that of every picture it refers to has finished; a
// reconstruct task once the reconstruct task of every picture it refers to has begun (it then
// waits in motion compensation for the reference rows each block reads, which those tasks
// publish band by band), preferring tasks whose references are done. At most n + 4 pictures
// are in flight; their slots are freed in decoding order.
//
// Lock order: manager mutex before task mutex; pictureStateMutex before bufferMutex,
// reconstructedMutex, pictureMutex and the image pool's mutex; bufferMutex before pictureMutex;
// pictureMutex before the image pool's mutex. No lock is held while a stage runs.
//
// The thread manager must be stopped (StopThreads or FreeThreadManager) before the pools and the
// context it works on are freed. StartDecode hands over one reference on the picture, which the
// picture's reconstruct task drops when the picture (or, for a field, its frame) is complete.
#pragma once

#include <atomic>

#include "tv-app/decoders/h264/hp/hp_types.h"

struct NALUnit {
  uint32_t len;
  int32_t nalUnitType, nalRefIdc;
  const uint8_t* payload;
  uint32_t maxLen;
  uint32_t mvcExtension;
  uint32_t nonIdrFlag, priorityId, viewId, temporalId, anchorPicFlag, interViewFlag, reservedOneBit;
};

struct DecodeWorker {
  QVXDSL_THREAD thread = nullptr;
  int32_t index = 0;
  ThreadManager* manager = nullptr;
  H264HPDecHandler* handle = nullptr;
  int32_t started = 0;
  std::atomic<int32_t> stop{0};
};

struct ThreadTask {
  void (*function)(H264HPDecHandler* handle, DecoderContext* context, StorablePicture* picture);
  StorablePicture* picture;
  int32_t kind;  // 0 decode, 1 decode-complete, 2 reconstruct
};

struct PictureList {
  StorablePicture** items = nullptr;
  uint32_t count = 0;
};

struct ThreadTaskManager {
  PictureList inFlight;
  PictureList decode;
  uint32_t queuedDecode = 0;
  PictureList complete;
  uint32_t completeReadyCount = 0;
  PictureList reconstruct;
  uint32_t reconstructReadyCount = 0;
  uint32_t capacity = 0;  // shared by the four lists
  uint64_t nextSequence = 0;
  QVXDSL_MUTEX mutex = nullptr;
};

struct LimitEntry {
  StorablePicture* picture;
  int32_t done;
};

struct DecodeLimiter {
  QVXDSL_SEMAPHORE semaphore = nullptr;
  LimitEntry* table = nullptr;
  uint32_t used = 0, capacity = 0;
  QVXDSL_MUTEX mutex = nullptr;
};

struct ThreadManager {
  DecodeWorker** workers = nullptr;
  int32_t* busy = nullptr;
  uint32_t workerCount = 0;
  uint32_t busyCount = 0;
  uint32_t inFlightLimit = 0;
  ThreadTaskManager* taskManager = nullptr;
  DecodeLimiter* limiter = nullptr;
  QVXDSL_MUTEX mutex = nullptr;
  H264HPDecHandler* handle = nullptr;
  DecoderContext* context = nullptr;
};

// Caller's thread.
int32_t ProcessNALU(H264HPDecHandler* handle, const uint8_t* bytes, int length, int* innerStatus);
int DecodeNalu(H264HPDecHandler* handle, NALUnit* nalu);
int ProcessSlice(H264HPDecHandler* handle, DecoderContext* context, NALUnit* nalu);
// Long-term marks of the slice's list entries and co-located picture, taken when the slice arrives.
void CopyIsLongTerm(DecoderContext* context, const StorablePicture* current, Slice* slice);
void ProcessEOS(H264HPDecHandler* handle, int* innerStatus);
int EndOfStream(H264HPDecHandler* handle);
void CancelDecode(DecoderContext* context, StorablePicture* picture);
// Hands the picture being collected (if any) to the workers; a failure is an error exit.
void FinishCurrentPicture(H264HPDecHandler* handle, DecoderContext* context);
int ConvertRBSPtoNALU(const uint8_t* bytes, int length, NALUnit* nalu);
void ProcessPrevPrefix(DecoderContext* context, NALUnit* nalu);
// Folds the handle's pictureError into an inner status (and clears it).
int FoldPictureError(H264HPDecHandler* handle, int status);

// Zero bytes kept after every stored slice payload.
constexpr uint32_t kSlicePayloadMargin = 8;

SliceNALUManager* AllocateSliceNALUManager();
void FreeSliceNALUManager(SliceNALUManager* manager);
int GetSliceNALU(SliceNALUManager* manager, const uint8_t* payload, uint32_t length, SliceNALU** recordOut);
int ReturnSliceNALU(SliceNALUManager* manager, SliceNALU** slot);

int StartDecode(ThreadManager* manager, StorablePicture* picture);
int WaitProcessEnd(ThreadManager* manager);
ThreadManager* AllocateThreadManager(uint32_t workerCount, H264HPDecHandler* handle, DecoderContext* context);
int32_t FreeThreadManager(ThreadManager* manager);
int32_t StartThreads(ThreadManager* manager);
int32_t StopThreads(ThreadManager* manager);
uint32_t GetNumOfDecodeParam(const ThreadManager* manager);
uint32_t GetNumOfPictureBuffer(const ThreadManager* manager);

// Worker side.
int GetThreadTask(ThreadTaskManager* manager, ThreadTask* task);
void EndThreadTask(ThreadTaskManager* manager, const ThreadTask* task);
int AddDecodePicture(ThreadTaskManager* manager, StorablePicture* picture);
uint32_t GetProcessPictureNum(ThreadTaskManager* manager);
int isAllRefPictureCompleted(const StorablePicture* picture, int32_t state);
void ProcessDecode(H264HPDecHandler* handle, DecoderContext* context, StorablePicture* picture);
void ProcessDecodeComplete(H264HPDecHandler* handle, DecoderContext* context, StorablePicture* picture);
void ProcessReconstruct(H264HPDecHandler* handle, DecoderContext* context, StorablePicture* picture);
int StartDecodeLimit(StorablePicture* picture, DecodeLimiter* limiter);
void EndDecodeLimit(StorablePicture* picture, DecodeLimiter* limiter);
// Gives back the slot of a picture that could not be queued, wherever it stands in the table.
void CancelDecodeLimit(StorablePicture* picture, DecodeLimiter* limiter);
int WaitLimitCleared(DecodeLimiter* limiter);
