// Receive thread: hand-over to one reader, null fill, demux feed, start and stop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "tuner-server/device/live/pd_live_log.h"
#include "tuner-server/device/live/tests/fake_preview.h"
#include "tuner-server/device/live/tests/ts_units.h"

namespace {

using namespace live_test;

class StreamThread : public ::testing::Test {
 protected:
    void SetUp() override {
        g_fake = &fake_;
        DRTPF_PD_Live_SetTraceLines(0);
        StreamThreadResetForTests();
        SetStreamThreadPreviewSource(fake_source);
    }
    void TearDown() override {
        fake_.set_hold(false);
        StreamThreadResetForTests();
        DRTPF_PD_Live_SetTraceLines(1);
        g_fake = nullptr;
    }
    static Bytes block_of(uint16_t pid, size_t units, uint32_t ts) {
        Bytes b;
        for (size_t i = 0; i < units; ++i) append(b, filler_unit(pid, ts + uint32_t(i)));
        return b;
    }
    FakePreview fake_;
};

TEST_F(StreamThread, HandsEachBlockToTheReaderInAlternatingBuffers) {
    StartHttpTransfer(0);
    ASSERT_EQ(StartStreamThread(eIndex_ReceiveTSOut1, 193536, 0, 0), 0);
    uint8_t *a = nullptr, *b = nullptr, *second = reinterpret_cast<uint8_t*>(1);
    int64_t len = 0;
    // Blocks read before a reader has asked are not kept for it: ask first (a null block).
    ReadStreamThreadData(eIndex_ReceiveTSOut1, &a, &second, &len);
    fake_.push(block_of(0x100, 1024, 1000));
    fake_.push(block_of(0x101, 1024, 5000));
    // Reads run until data comes; empty reads in between give null blocks, which are skipped.
    do ReadStreamThreadData(eIndex_ReceiveTSOut1, &a, &second, &len);
    while (len > 0 && unit_pid(a) == 0x1FFF);
    ASSERT_EQ(len, int64_t(STREAM_THREAD_READ_LENGTH));
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(unit_timestamp(a), 1000u);
    do ReadStreamThreadData(eIndex_ReceiveTSOut1, &b, &second, &len);
    while (len > 0 && unit_pid(b) == 0x1FFF);
    EXPECT_NE(a, b);
    EXPECT_EQ(unit_pid(a), 0x100);  // the first block is intact during the next read
    EXPECT_EQ(unit_pid(b), 0x101);
    StopStreamThread(eIndex_ReceiveTSOut1);
    EXPECT_EQ(ReadStreamThreadData(eIndex_ReceiveTSOut1, &a, &second, &len), 0);
    EXPECT_EQ(a, nullptr);
}

TEST_F(StreamThread, FiveEmptyReadsGiveTimestampedNullUnits) {
    StartHttpTransfer(0);
    ASSERT_EQ(StartStreamThread(eIndex_ReceiveTSOut1, 193536, 0, 0), 0);
    fake_.push(block_of(0x100, 2, 0x01020304));
    uint8_t* d = nullptr;
    int64_t len = 0;
    ReadStreamThreadData(eIndex_ReceiveTSOut1, &d, nullptr, &len);
    if (len == 2 * int64_t(kUnit)) ReadStreamThreadData(eIndex_ReceiveTSOut1, &d, nullptr, &len);
    // 1,024 units of 192 bytes: the stream's framing holds.
    ASSERT_EQ(len, int64_t(STREAM_THREAD_READ_LENGTH));
    for (int64_t at = 0; at < len; at += kUnit) {
        const uint8_t* u = d + at;
        ASSERT_EQ(u[4], 0x47) << at;
        ASSERT_EQ(unit_pid(u), 0x1FFF) << at;
        ASSERT_EQ(u[7], 0x10);
        ASSERT_EQ(0, memcmp(u + 8, "QVX ZERO READ PACKET", 20));
        ASSERT_EQ(u[191], 0xFF);
    }
    // The last timestamp read carries on into the null units.
    EXPECT_EQ(unit_timestamp(d), 0x01020305u);
}

TEST_F(StreamThread, FeedsTheDemuxAndNeverBlocksBeforeTheFirstReader) {
    struct Feed {
        std::mutex mu;
        std::vector<std::pair<int32_t, uint32_t>> calls;
    } feed;
    SetStreamThreadDemuxSink(
        [](int32_t demux, const uint8_t*, uint32_t units, void* user) {
            auto* f = static_cast<Feed*>(user);
            std::lock_guard<std::mutex> lk(f->mu);
            f->calls.emplace_back(demux, units);
        },
        &feed);
    StartHttpTransfer(0);
    ASSERT_EQ(StartStreamThread(eIndex_ReceiveTSOut1, 193536, 0, 0), 0);
    for (int i = 0; i < 5; ++i) fake_.push(block_of(0x100, 10, 0));
    // No reader has asked: all five blocks go through without waiting for one.
    fake_.wait([&] { return fake_.blocks.empty() && fake_.reads > 5; });
    StopStreamThread(eIndex_ReceiveTSOut1);
    std::lock_guard<std::mutex> lk(feed.mu);
    ASSERT_EQ(feed.calls.size(), 10u);
    EXPECT_EQ(feed.calls[0], std::make_pair(0, 10u));
    EXPECT_EQ(feed.calls[1], std::make_pair(1, 10u));
}

TEST_F(StreamThread, StartRulesAndCopyPath) {
    EXPECT_EQ(StartStreamThread(eIndex_SendTSIn, 0, 0, 0), 1);
    EXPECT_EQ(StreamThreadIsRunning(eIndex_SendTSIn), 0);
    EXPECT_EQ(StartStreamThread(eIndex_ReceiveTSOut1, -5, 0, 0), 1);
    ASSERT_EQ(StartStreamThread(eIndex_ReceiveTSOut1, 1, 0, 0), 0);
    ASSERT_EQ(StartStreamThread(eIndex_ReceiveTSOut1, 1, 0, 0), 0);  // replaces the first thread
    EXPECT_EQ(StreamThreadIsRunning(eIndex_ReceiveTSOut1), 1);
    EXPECT_EQ(StopStreamThread(eIndex_ReceiveTSOut1), 0);
    EXPECT_EQ(StreamThreadIsRunning(eIndex_ReceiveTSOut1), 0);
    EXPECT_EQ(StopStreamThread(eIndex_ReceiveThumbnail), 0);  // not running: at once

    uint8_t *bs = nullptr, *bs2 = reinterpret_cast<uint8_t*>(1);
    uint32_t size = 0;
    GetBlkScrTsDataBuffer(&bs, &bs2, &size);
    EXPECT_NE(bs, nullptr);
    EXPECT_EQ(bs2, nullptr);
    EXPECT_EQ(size, uint32_t(BLKSCR_TS_BUFFER_SIZE));

    uint8_t data[384];
    int tts, idx;
    RecordStreamBuffer b{data, nullptr, 384, 0, &tts, nullptr, 1, &idx, nullptr};
    RecordStreamBuffer bad = b;
    bad.flags = 0x09;  // bit 0x08 refused
    SetCopyStreamThreadDataBuffer(eIndex_ReceiveTSOut1, &bad, 192);
    StartCopyStreamThreadData();
    EXPECT_EQ(GetRecordStreamCopyState(eIndex_ReceiveTSOut1), 0);
    bad = b;
    bad.total_size = 300;  // not whole units
    SetCopyStreamThreadDataBuffer(eIndex_ReceiveTSOut1, &bad, 192);
    StartCopyStreamThreadData();
    EXPECT_EQ(GetRecordStreamCopyState(eIndex_ReceiveTSOut1), 0);
    SetCopyStreamThreadDataBuffer(eIndex_ReceiveTSOut1, &b, 192);
    StartCopyStreamThreadData();
    EXPECT_EQ(GetRecordStreamCopyState(eIndex_ReceiveTSOut1), 1);
}

// Two threads stopping (or restarting) the loop at once, as a device thread and a reset may:
// the loop is joined once and stays stopped.
TEST_F(StreamThread, StopsFromTwoThreadsAtOnceJoinTheLoopOnce) {
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(StartStreamThread(eIndex_ReceiveTSOut1, 1, 0, 0), 0);
        std::atomic<bool> go{false};
        std::thread other([&] {
            while (!go.load()) {
            }
            if (round % 2) StartStreamThread(eIndex_ReceiveTSOut1, 1, 0, 0);
            StopStreamThread(eIndex_ReceiveTSOut1);
        });
        go = true;
        StopStreamThread(eIndex_ReceiveTSOut1);
        other.join();
        EXPECT_EQ(StreamThreadIsRunning(eIndex_ReceiveTSOut1), 0);
    }
}

}  // namespace
