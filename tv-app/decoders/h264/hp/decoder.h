// The decoder handle's life: creation with a given number of workers, reset and destruction,
// and the rebuild of the picture pools when the picture size changes. Caller's thread only.
#pragma once

#include "tv-app/decoders/h264/hp/hp_types.h"

// Creates a handle whose resets start the given number of workers (0: one per logical processor
// this process may run on). Results as QvxH264HPDec_CreateHandle.
QvxH264HPDecStat CreateDecoderWithWorkers(H264HPDecHandler** handleOut, uint32_t workerCount);

// Replaces the context (waiting for every picture in flight and stopping the workers first);
// 1 on success, 0 when the reset failed.
int ResetDecoder(H264HPDecHandler* handle);

// Makes the picture, image and work-record pools fit a picture size in macroblocks: waits for
// every picture in flight, stops the workers, rebuilds the picture pool, resizes the image pool
// and starts the workers again. 1 on success, 0 when memory ran out.
int SetPictureSize(H264HPDecHandler* handle, uint32_t widthInMbs, uint32_t frameHeightInMbs);

// Number of workers a reset starts for this handle.
uint32_t WorkerCountOf(const H264HPDecHandler* handle);
