// Video decoders behind the thumbnail builder. The decoding itself belongs to outside decoder
// libraries (MPEG-2, H.264); the builder reaches them through this interface, and a factory
// that a decoder library installs. Without one, H.264 is decoded by VideoDecoderH264 and every
// other decoder answers "not available" (Initialize returns -3): the builder makes no thumbnail.
#pragma once

#include <stdint.h>

#include <memory>

namespace pd {

// A decoded 4:2:0 picture: `height` luma rows `stride` apart, then height / 2 chroma rows,
// each the Cb row (width / 2 bytes) followed by the Cr row, also `stride` apart.
struct PictureInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    uint32_t aspectNum = 16;  // 16:9 or 4:3
    uint32_t aspectDen = 9;
    const uint8_t *buffer = nullptr;
    uint32_t size = 0;
};

class VideoDecoder {
   public:
    virtual ~VideoDecoder() = default;
    // 0; -1 when already initialised; -3 when the decoder cannot be had.
    virtual int32_t Initialize() = 0;
    // 0 (got_picture set when a picture is ready); negative on failure.
    virtual int32_t DecodeStream(const uint8_t *data, uint32_t length, int32_t *got_picture) = 0;
    // 0 with the next picture; -4 when none exists. The buffer stays valid until the next call.
    virtual int32_t GetPicture(PictureInfo *info) = 0;
    // Resets after a decoding error or a discontinuity.
    virtual int32_t ClearBuffer() = 0;
    virtual int32_t Finalize() = 0;
};

// format: 0 MPEG-2, 1 H.264. Returns null for a format it does not decode.
using VideoDecoderFactory = std::unique_ptr<VideoDecoder> (*)(int32_t format);

// Installs the decoder library's factory (null: the defaults above).
void SetVideoDecoderFactory(VideoDecoderFactory factory);
std::unique_ptr<VideoDecoder> MakeVideoDecoder(int32_t format);

// RGB conversion and JPEG encoding of the builder, exposed for its tests.
// Scales a picture to w x h RGB (R, G, B, top row first).
void ConvertYuv420ToReducedBitmap(const PictureInfo &pic, int32_t w, int32_t h, uint8_t *rgb);
// JPEG of w x h RGB into out (at most cap bytes); its length, or 0 when it cannot be made.
uint32_t EncodeJpeg(const uint8_t *rgb, int32_t w, int32_t h, uint8_t *out, uint32_t cap);

}  // namespace pd
