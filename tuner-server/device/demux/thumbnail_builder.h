// Thumbnail builder: collects the video PES packets of one PID while a recording runs,
// decodes them on its own thread, scales the first pictures down to the thumbnail size,
// converts them to RGB, encodes a JPEG and hands it to a callback.
//
// The decoders are outside libraries (an MPEG-2 decoder with its picture parser and buffer
// manager, an H.264 decoder with its NAL-unit separator). They are reached through the
// factory of video_decoder.h; H.264 has its wrapper there by default (video_decoder_h264.h),
// while MPEG-2 answers "not available" until a decoder library installs a factory.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define THUMBNAIL_FORMAT_MPEG2 0
#define THUMBNAIL_FORMAT_H264 1

typedef int (*ThumbnailCallback)(const uint8_t *jpeg, uint32_t length, int32_t flag);

// Every function does nothing and returns 0 (or null) for a null handle.
int32_t CreateThumbnailBuilderHandle(void **handle, int32_t format, uint16_t pid, int32_t width,
                                     int32_t height);
int32_t DestroyThumbnailBuilderHandle(void *handle);
// 0; 1 when already started or the thread cannot be made; -1 for a bad format.
int32_t ThumbnailBuilderStart(void *handle);
int32_t ThumbnailBuilderEnd(void *handle);
// 0; 1 when not started or given no data; -1 for a packet with the error indicator set.
int32_t ThumbnailBuilderAddTsPacket(void *handle, const uint8_t *packet, uint32_t length);
int32_t ThumbnailBuilderCreated(void *handle);
int32_t ThumbnailBuilderSetCallback(void *handle, ThumbnailCallback cb);
int32_t ThumbnailBuilderSetPid(void *handle, uint16_t pid);

#ifdef __cplusplus
}
#endif
