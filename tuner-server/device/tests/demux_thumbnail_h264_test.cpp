// The thumbnail builder with its default H.264 wrapper: a transport stream made by ffmpeg and
// libx264 at test time, fed packet by packet, gives a JPEG that libjpeg reads at the thumbnail
// size (wide for a 1440x1080i MBAFF picture with 4:3 samples, 240 wide for a 4:3 picture); the
// wrapper alone hands out the decoder's pictures in the builder's layout.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tools/testing/testing.h"
#include "tuner-server/device/demux/thumbnail_builder.h"
#include "tuner-server/device/demux/video_decoder.h"
#include "tuner-server/device/demux/video_decoder_h264.h"

namespace {

std::mutex g_mu;
std::condition_variable g_cv;
std::vector<std::vector<uint8_t>> g_jpegs;

int on_thumb(const uint8_t *jpeg, uint32_t len, int32_t) {
    std::lock_guard<std::mutex> l(g_mu);
    g_jpegs.emplace_back(jpeg, jpeg + len);
    g_cv.notify_all();
    return 0;
}

bool jpeg_size(const std::vector<uint8_t> &j, int &w, int &h) {
    jpeg_decompress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, j.data(), j.size());
    const bool ok = jpeg_read_header(&c, TRUE) == JPEG_HEADER_OK;
    w = (int)c.image_width;
    h = (int)c.image_height;
    jpeg_destroy_decompress(&c);
    return ok;
}

// A High-profile transport stream of `frames` frames (video on PID 0x100): CAVLC progressive, or
// CABAC MBAFF (the broadcast form) when interlaced.
std::vector<uint8_t> make_ts(const std::string &size, const std::string &aspect, bool interlaced, int frames) {
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + size +
                            (interlaced ? ":rate=60000/1001,tinterlace=4" : ":rate=25") + " -frames:v " +
                            std::to_string(frames) + " -pix_fmt yuv420p -c:v libx264 -profile:v high -aspect " +
                            aspect + " -x264-params bframes=2:keyint=30" + (interlaced ? ":cabac=1:tff=1" : ":cabac=0") +
                            " -f mpegts @OUT@";
    const std::string path = quarn::testing::tool_fixture_path("thumbnail-h264", cmd, ".ts");
    if (!quarn::testing::make_fixture(path, cmd))
        return {};
    return quarn::testing::read_bytes(path);
}

TEST(ThumbnailH264, TransportStreamGivesJpegAtThumbnailSize) {
    struct Case {
        const char *size, *aspect;
        bool interlaced;
        int width;
    };
    for (const Case c : {Case{"1440x1080", "16:9", true, 320}, Case{"720x480", "4:3", false, 240}}) {
        SCOPED_TRACE(c.size);
        const std::vector<uint8_t> ts = make_ts(c.size, c.aspect, c.interlaced, 40);
        ASSERT_FALSE(ts.empty());
        ASSERT_EQ(ts.size() % 188, 0u);
        {
            std::lock_guard<std::mutex> l(g_mu);
            g_jpegs.clear();
        }
        void *h = nullptr;
        ASSERT_EQ(CreateThumbnailBuilderHandle(&h, THUMBNAIL_FORMAT_H264, 0x100, 320, 180), 0);
        ThumbnailBuilderSetCallback(h, on_thumb);
        ASSERT_EQ(ThumbnailBuilderStart(h), 0);
        uint8_t cc = 0;
        for (size_t at = 0; at < ts.size(); at += 188) {
            ThumbnailBuilderAddTsPacket(h, ts.data() + at, 188);
            if ((((ts[at + 1] & 0x1F) << 8) | ts[at + 2]) == 0x100)
                cc = ts[at + 3] & 0x0F;
        }
        // The last PES packet is handed on when the next one starts: one more start packet.
        std::vector<uint8_t> tail(188, 0xFF);
        const uint8_t head[] = {0x47, 0x41, 0x00, (uint8_t)(0x10 | ((cc + 1) & 0x0F)), 0, 0, 1, 0xE0, 0, 0, 0x80, 0, 0};
        memcpy(tail.data(), head, sizeof head);
        ThumbnailBuilderAddTsPacket(h, tail.data(), 188);
        {
            std::unique_lock<std::mutex> l(g_mu);
            g_cv.wait_for(l, std::chrono::seconds(30), [] { return !g_jpegs.empty(); });
        }
        ThumbnailBuilderEnd(h);
        EXPECT_EQ(ThumbnailBuilderCreated(h), 1);
        DestroyThumbnailBuilderHandle(h);
        std::lock_guard<std::mutex> l(g_mu);
        ASSERT_FALSE(g_jpegs.empty());
        int w = 0, hh = 0;
        ASSERT_TRUE(jpeg_size(g_jpegs[0], w, hh));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(hh, 180);
    }
}

TEST(ThumbnailH264, WrapperStates) {
    pd::VideoDecoderH264 d;
    int32_t got = 0;
    pd::PictureInfo info;
    EXPECT_EQ(d.DecodeStream((const uint8_t *)"\0\0\1", 3, &got), -4);  // not initialised
    ASSERT_EQ(d.Initialize(), 0);
    EXPECT_EQ(d.Initialize(), -1);
    EXPECT_EQ(d.GetPicture(&info), -4);  // nothing pending
    const uint8_t filled = 0;
    info.buffer = &filled;
    EXPECT_EQ(d.GetPicture(&info), -1);
    EXPECT_EQ(d.ClearBuffer(), 0);
    EXPECT_EQ(d.Finalize(), 0);
}

}  // namespace
