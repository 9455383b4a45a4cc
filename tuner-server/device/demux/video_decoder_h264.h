// The thumbnail builder's H.264 decoder: the NAL-unit separator and the high-profile decoder
// behind the builder's VideoDecoder interface. The builder's factory gives it for format 1 when
// no decoder library installed one of its own.
#pragma once

#include <stdint.h>

#include <vector>

#include "tuner-server/device/demux/video_decoder.h"
#include "tv-app/decoders/h264/hp/qvx_h264_hp_dec.h"
#include "tv-app/decoders/h264/hp/qvx_h264_nalu_separator.h"

namespace pd {

class VideoDecoderH264 final : public VideoDecoder {
   public:
    VideoDecoderH264() = default;
    ~VideoDecoderH264() override;
    VideoDecoderH264(const VideoDecoderH264 &) = delete;
    VideoDecoderH264 &operator=(const VideoDecoderH264 &) = delete;

    // 0; -1 when already initialised; -2 when a handle cannot be created.
    int32_t Initialize() override;
    // Splits the data into NAL units and decodes them; got_picture is set while pictures are
    // pending. 0; -2 when memory ran out or a NAL unit could not be taken; -4 when not
    // initialised.
    int32_t DecodeStream(const uint8_t *data, uint32_t length, int32_t *got_picture) override;
    // The next pending picture, copied (luma rows, then each chroma row as Cb then Cr); 0; -4
    // when none is pending; -2 when the decoder's picture cannot be locked or released.
    int32_t GetPicture(PictureInfo *info) override;
    // Drops what the decoder and the separator hold.
    int32_t ClearBuffer() override;
    int32_t Finalize() override;

   private:
    QvxH264NALUSeparatorHandle separator_ = nullptr;
    H264HPDecHandler *decoder_ = nullptr;
    uint32_t pending_ = 0;
    std::vector<uint8_t> picture_;
};

}  // namespace pd
