// The thumbnail builder's H.264 decoder over the NAL-unit separator and the high-profile decoder.
#include "tuner-server/device/demux/video_decoder_h264.h"

#include <stdio.h>
#include <string.h>

namespace pd {

// Turns H.264 stream data into 4:2:0 pictures by splitting it into NAL units and decoding them one
// by one. Initialize creates both library handles, DecodeStream counts the pictures that become
// ready in pending_, and GetPicture takes one per call and copies it into picture_. Finalize may
// run repeatedly, so the destructor can call it after an explicit one.
VideoDecoderH264::~VideoDecoderH264() { Finalize(); }

// Either both handles exist afterwards or neither does: if the decoder cannot be created, the
// separator is destroyed again.
int32_t VideoDecoderH264::Initialize() {
    if (decoder_ != nullptr)
        return -1;
    if (QvxH264NALUSeparator_CreateHandle(&separator_) != QVX_NALU_SEP_OK || separator_ == nullptr) {
        fprintf(stderr, " error creating the NAL-unit separator\n");
        separator_ = nullptr;
        return -2;
    }
    if (QvxH264HPDec_CreateHandle(&decoder_) != QVX_H264HP_OK || decoder_ == nullptr) {
        fprintf(stderr, " error creating the H.264 decoder\n");
        decoder_ = nullptr;
        QvxH264NALUSeparator_DestroyHandle(separator_);
        separator_ = nullptr;
        return -2;
    }
    pending_ = 0;
    return 0;
}

// A unit that fails to decode is logged and skipped with the result still 0; only lack of memory
// or a failed lock ends the loop with -2.
int32_t VideoDecoderH264::DecodeStream(const uint8_t *data, uint32_t length, int32_t *got_picture) {
    if (decoder_ == nullptr || separator_ == nullptr)
        return -4;
    if (data == nullptr || got_picture == nullptr)
        return -2;
    int count = 0;
    if (QvxH264NALUSeparator_Parse(separator_, data, (int)length, &count) == QVX_NALU_SEP_NO_MEMORY) {
        fprintf(stderr, " error allocating : separator\n");
        return -2;
    }
    int32_t result = 0;
    for (int i = 0; i < count; i++) {
        uint8_t *unit = nullptr;
        int unit_length = 0, type = 0;
        if (QvxH264NALUSeparator_Lock(separator_, &unit, &unit_length, &type) != QVX_NALU_SEP_OK) {
            result = -2;
            break;
        }
        int ready = 0;
        const QvxH264HPDecStat st = QvxH264HPDec_Decode(decoder_, unit, unit_length, &ready, 0);
        // Released before the status is examined, so leaving the loop cannot keep a unit locked.
        QvxH264NALUSeparator_Unlock(separator_);
        // Pictures not yet fetched carry over from earlier calls, so got_picture can be set even
        // if this data completed none.
        if (ready > 0)
            pending_ += (uint32_t)ready;
        if (st == QVX_H264HP_UNUSABLE_SEI_OR_PARAMETER_SET) {
            fprintf(stderr, " SPS or PPS is unavailable\n");
        } else if (st == QVX_H264HP_NO_MEMORY) {
            fprintf(stderr, " error allocating : decoder\n");
            result = -2;
            break;
        } else if (st != QVX_H264HP_OK) {
            fprintf(stderr, " error decoding: 0x%08x\n", (unsigned)st);
        }
    }
    *got_picture = pending_ != 0 ? 1 : 0;
    return result;
}

int32_t VideoDecoderH264::GetPicture(PictureInfo *info) {
    if (info == nullptr)
        return -2;
    // The caller must pass a PictureInfo with a null buffer; one filled by an earlier call is
    // refused.
    if (info->buffer != nullptr)
        return -1;
    if (decoder_ == nullptr || pending_ == 0)
        return -4;
    QvxH264HPDecPictureInfo p;
    memset(&p, 0, sizeof p);
    if (QvxH264HPDec_Lock(decoder_, &p) != QVX_H264HP_OK)
        return -2;
    // Counted down once the lock succeeds, so an entry without a picture is used up too.
    pending_--;
    if (p.y == nullptr || p.width <= 0 || p.height <= 0) {
        // An entry without a picture is taken and let go at once.
        QvxH264HPDec_Unlock(decoder_, 0);
        return -4;
    }
    const uint32_t w = (uint32_t)p.width, h = (uint32_t)p.height, chroma_rows = h / 2;
    const uint32_t stride = w;
    // 128 is neutral chroma, so missing or short chroma planes show as grey. A 1920x1080 picture
    // takes 1920 * (1080 + 540) = 3110400 bytes.
    picture_.assign((size_t)stride * (h + chroma_rows), 128);
    // Row by row, because the decoder's yPitch may exceed the width while the copy has no padding.
    for (uint32_t r = 0; r < h; r++)
        memcpy(picture_.data() + (size_t)r * stride, p.y + (size_t)r * p.yPitch, w);
    if (p.cb != nullptr && p.cr != nullptr && p.cbWidth > 0) {
        uint8_t *c = picture_.data() + (size_t)stride * h;
        // Limits the copy to both the source plane and half a row, so Cb cannot run into Cr.
        const uint32_t cw = p.cbWidth < w / 2 ? p.cbWidth : w / 2;
        const uint32_t rows = p.cbHeight < chroma_rows ? p.cbHeight : chroma_rows;
        for (uint32_t r = 0; r < rows; r++) {
            memcpy(c + (size_t)r * stride, p.cb + (size_t)r * p.cbPitch, cw);
            memcpy(c + (size_t)r * stride + w / 2, p.cr + (size_t)r * p.crPitch, cw);
        }
    }
    // 4:3 when the display aspect is exactly that, else wide.
    const bool narrow = p.aspectX * 3 == p.aspectY * 4;
    if (QvxH264HPDec_Unlock(decoder_, 0) != QVX_H264HP_OK)
        return -2;
    info->width = w;
    info->height = h;
    info->stride = stride;
    info->aspectNum = narrow ? 4 : 16;
    info->aspectDen = narrow ? 3 : 9;
    // Points into picture_, which the next GetPicture refills and Finalize clears.
    info->buffer = picture_.data();
    info->size = (uint32_t)picture_.size();
    return 0;
}

// Resets the count along with the decoder, since pictures counted earlier are no longer to be
// fetched.
int32_t VideoDecoderH264::ClearBuffer() {
    if (decoder_ != nullptr)
        QvxH264HPDec_Clear(decoder_);
    if (separator_ != nullptr)
        QvxH264NALUSeparator_Reset(separator_);
    pending_ = 0;
    return 0;
}

int32_t VideoDecoderH264::Finalize() {
    if (decoder_ != nullptr)
        QvxH264HPDec_DestroyHandle(decoder_);
    if (separator_ != nullptr)
        QvxH264NALUSeparator_DestroyHandle(separator_);
    decoder_ = nullptr;
    separator_ = nullptr;
    pending_ = 0;
    picture_.clear();
    return 0;
}

}  // namespace pd
