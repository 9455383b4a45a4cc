// Thumbnail builder: PES collection, the decoder seam, scaling to the thumbnail size, JPEG.
#include <gtest/gtest.h>
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "tuner-server/device/demux/thumbnail_builder.h"
#include "tuner-server/device/demux/video_decoder.h"

namespace {

struct FakePicture {
    uint32_t width = 1440, height = 540;
    bool wide = true;
};
FakePicture g_pic;
int g_decoded = 0;
std::mutex g_mu;
std::condition_variable g_cv;
std::vector<uint8_t> g_es;  // what the decoder was given

class FakeDecoder : public pd::VideoDecoder {
   public:
    int32_t Initialize() override { return 0; }
    int32_t DecodeStream(const uint8_t *d, uint32_t n, int32_t *got) override {
        std::lock_guard<std::mutex> l(g_mu);
        g_es.assign(d, d + n);
        g_decoded++;
        g_cv.notify_all();
        *got = 1;
        return 0;
    }
    int32_t GetPicture(pd::PictureInfo *info) override {
        buf_.assign((size_t)g_pic.width * g_pic.height * 3 / 2, 0);
        // Mid grey luma, neutral chroma.
        memset(buf_.data(), 126, (size_t)g_pic.width * g_pic.height);
        memset(buf_.data() + (size_t)g_pic.width * g_pic.height, 128, (size_t)g_pic.width * g_pic.height / 2);
        info->width = g_pic.width;
        info->height = g_pic.height;
        info->stride = g_pic.width;
        info->aspectNum = g_pic.wide ? 16 : 4;
        info->aspectDen = g_pic.wide ? 9 : 3;
        info->buffer = buf_.data();
        info->size = (uint32_t)buf_.size();
        return 0;
    }
    int32_t ClearBuffer() override { return 0; }
    int32_t Finalize() override { return 0; }

   private:
    std::vector<uint8_t> buf_;
};

std::unique_ptr<pd::VideoDecoder> make_fake(int32_t) { return std::make_unique<FakeDecoder>(); }

std::vector<std::vector<uint8_t>> g_jpegs;
int on_thumb(const uint8_t *jpeg, uint32_t len, int32_t) {
    std::lock_guard<std::mutex> l(g_mu);
    g_jpegs.emplace_back(jpeg, jpeg + len);
    g_cv.notify_all();
    return 0;
}

void jpeg_size(const std::vector<uint8_t> &j, int &w, int &h) {
    jpeg_decompress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, j.data(), j.size());
    jpeg_read_header(&c, TRUE);
    w = (int)c.image_width;
    h = (int)c.image_height;
    jpeg_destroy_decompress(&c);
}

// A video PES start packet (stream 0xE0, marker bits 10, no header data) and continuations.
std::vector<uint8_t> video_packet(uint16_t pid, uint8_t cc, bool start, uint8_t fill) {
    std::vector<uint8_t> p(188, fill);
    p[0] = 0x47;
    p[1] = (uint8_t)((start ? 0x40 : 0) | (pid >> 8));
    p[2] = (uint8_t)pid;
    p[3] = (uint8_t)(0x10 | (cc & 0x0F));
    if (start) {
        const uint8_t h[] = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x00, 0x00};
        memcpy(p.data() + 4, h, sizeof(h));
    }
    return p;
}

class Thumbnail : public ::testing::Test {
   protected:
    void SetUp() override {
        pd::SetVideoDecoderFactory(make_fake);
        g_jpegs.clear();
        g_decoded = 0;
        ASSERT_EQ(CreateThumbnailBuilderHandle(&h_, THUMBNAIL_FORMAT_MPEG2, 0x111, 320, 180), 0);
        ThumbnailBuilderSetCallback(h_, on_thumb);
    }
    void TearDown() override {
        DestroyThumbnailBuilderHandle(h_);
        pd::SetVideoDecoderFactory(nullptr);
    }
    void feed_two_pes() {
        uint8_t cc = 0;
        for (int pes = 0; pes < 2; pes++)
            for (int i = 0; i < 3; i++) {
                auto p = video_packet(0x111, cc++, i == 0, (uint8_t)(0x10 + pes));
                ThumbnailBuilderAddTsPacket(h_, p.data(), 188);
            }
    }
    bool wait_jpeg() {
        std::unique_lock<std::mutex> l(g_mu);
        return g_cv.wait_for(l, std::chrono::seconds(10), [] { return !g_jpegs.empty(); });
    }
    void *h_ = nullptr;
};

TEST_F(Thumbnail, WideAndNarrowPicturesGiveTheirSizes) {
    struct Case {
        bool wide;
        int w;
    } cases[] = {{true, 320}, {false, 240}};
    for (auto c : cases) {
        g_pic = {1440, 540, c.wide};
        g_jpegs.clear();
        ASSERT_EQ(ThumbnailBuilderStart(h_), 0);
        EXPECT_EQ(ThumbnailBuilderStart(h_), 1);
        feed_two_pes();
        ASSERT_TRUE(wait_jpeg());
        EXPECT_EQ(ThumbnailBuilderCreated(h_), 1);
        int w = 0, h = 0;
        jpeg_size(g_jpegs[0], w, h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, 180);
        // The decoder got the first PES packet's payload after its 9-byte header.
        EXPECT_EQ(g_es.size(), 3u * 184 - 9);
        EXPECT_EQ(g_es[0], 0x10);
        ThumbnailBuilderEnd(h_);
    }
}

TEST_F(Thumbnail, SmallPictureOtherPidsAndErrorsGiveNothing) {
    g_pic = {300, 170, true};
    ASSERT_EQ(ThumbnailBuilderStart(h_), 0);
    auto other = video_packet(0x222, 0, true, 1);
    EXPECT_EQ(ThumbnailBuilderAddTsPacket(h_, other.data(), 188), 0);
    auto bad = video_packet(0x111, 0, true, 1);
    bad[1] |= 0x80;
    EXPECT_EQ(ThumbnailBuilderAddTsPacket(h_, bad.data(), 188), -1);
    feed_two_pes();
    {
        std::unique_lock<std::mutex> l(g_mu);
        ASSERT_TRUE(g_cv.wait_for(l, std::chrono::seconds(10), [] { return g_decoded == 1; }));
    }
    ThumbnailBuilderEnd(h_);  // joins the decode thread, which converted before deciding
    EXPECT_TRUE(g_jpegs.empty());
    EXPECT_EQ(ThumbnailBuilderCreated(h_), 0);
    EXPECT_EQ(ThumbnailBuilderAddTsPacket(h_, other.data(), 188), 1);  // not started
}

TEST(ThumbnailDefaults, NoDecoderLibraryMeansNoThumbnail) {
    // MPEG-2 has no default decoder; H.264 has its wrapper (demux_thumbnail_h264_test.cpp).
    auto d = pd::MakeVideoDecoder(THUMBNAIL_FORMAT_MPEG2);
    EXPECT_EQ(d->Initialize(), -3);
    void *h = nullptr;
    EXPECT_EQ(CreateThumbnailBuilderHandle(&h, 2, 0x100, 320, 180), -1);
    EXPECT_EQ(ThumbnailBuilderStart(nullptr), 0);
    // The colour conversion: limited-range white and black.
    std::vector<uint8_t> pic(4 * 2 * 3 / 2, 128);
    pic[0] = pic[1] = pic[4] = pic[5] = 235;
    pic[2] = pic[3] = pic[6] = pic[7] = 16;
    pd::PictureInfo info;
    info.width = 4, info.height = 2, info.stride = 4, info.buffer = pic.data();
    uint8_t rgb[4 * 2 * 3];
    pd::ConvertYuv420ToReducedBitmap(info, 4, 2, rgb);
    EXPECT_EQ(rgb[0], 254);  // (149 x 235 - 2384) >> 7
    EXPECT_EQ(rgb[1], 254);
    EXPECT_EQ(rgb[2], 254);
    EXPECT_EQ(rgb[6], 0);
    EXPECT_EQ(rgb[3 * 3 + 2], 0);
}

}  // namespace
