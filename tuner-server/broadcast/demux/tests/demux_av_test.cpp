// AV demux and audio clips on the scripted AV controller, through the demux manager's tasks.
#include <atomic>

#include "tuner-server/broadcast/demux/tests/demux_fixture.h"
#include "tuner-server/events/model_peers.h"
#include "tools/testing/testing.h"

namespace demux_test {
namespace {

// Drives the demux manager from both ends: requests go in as events through Demux_SendEvent, and
// av().notify() plays the decoder's answers. The tests then check replies, notifications and the
// calls recorded by the controller. Most requests are answered only after the matching decoder
// notification, so the order of post, notify and reply is the thing under test. Fields of av() are
// shared with the manager's tasks and are accessed under av().mu.
constexpr uint32_t kStartPlay = 0x80220303u, kStopPlay = 0x80220304u;
constexpr uint32_t kRomSound = 0x80120300u, kStartRam = 0x80220306u, kStopRam = 0x80220307u;
constexpr uint32_t kVideoInfo = 0x20220016u, kRamStopped = 0x20220012u;

// Atomic because the hook may run on one of the manager's tasks while the test reads it; -1 means
// no call so far.
std::atomic<int> g_video_mute{-1};
uint32_t record_video_mute(uint32_t m) {
    g_video_mute = int(m);
    return 0;
}
uint32_t dtv_state_3(uint32_t *s) {
    *s = 3;
    return 0;
}
// Stands in for the AIFF parser: it accepts any data and returns the input itself as PCM, without
// a copy.
int parse_as_pcm(const uint8_t *data, uint32_t length, const uint8_t **pcm, uint32_t *pcm_length) {
    *pcm = data;
    *pcm_length = length;
    return 0;
}

class DemuxAv : public DemuxTest {
   protected:
    void SetUp() override {
        DemuxTest::SetUp();
        model_peers_t p{};
        // The hooks are installed before start_demux(), so the manager's tasks find them from
        // their first call.
        p.io_set_video_mute = record_video_mute;
        p.dtv_dispatcher_get_state = dtv_state_3;
        DRTPF_Model_SetPeers(p);
        // The variable is global, so a value from an earlier test has to be removed.
        g_video_mute = -1;
        start_demux(true);
    }
    // Sends one request under a fresh transaction number and returns that number, by which reply()
    // tells several open requests of the same type apart.
    uint16_t post(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0, uint64_t p3 = 0, uint64_t p4 = 0) {
        _event_t e;
        const uint16_t tr = transaction_++;
        drtpfevent_initialize(&e, type, tr, 0, p0, p1, p2, p3, p4);
        EXPECT_EQ(Demux_SendEvent(&e), 0u);
        return tr;
    }
    // The reply to transaction tr within ms: its result, or 0xDEADBEEF.
    uint32_t reply(uint32_t type, uint16_t tr, int ms = 2000) {
        const auto rt = drtpfevent_reply_type(type);
        // An earlier call may have read this reply while waiting for another, so the set-aside
        // events are searched before the queue.
        for (auto it = seen_.begin(); it != seen_.end(); ++it)
            if (it->header.type == rt && it->header.transactionId == tr) {
                const uint32_t r = uint32_t(it->params[0]);
                seen_.erase(it);
                return r;
            }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            _event_t e;
            // Waits in slices of 20 ms, so the deadline is checked even when no event comes.
            if (!next_main(&e, 20)) continue;
            if (e.header.type == rt && e.header.transactionId == tr) return uint32_t(e.params[0]);
            // Events for someone else are kept, not dropped, which lets a test ask for replies in
            // another order than they arrive.
            seen_.push_back(e);
        }
        // Tests also expect this value, with a short ms, to show that a request is still
        // unanswered.
        return 0xDEADBEEF;
    }
    bool notified(uint32_t type, int ms = 1000) {
        _event_t e;
        return wait_main(type, &e, ms);
    }
    uint8_t audio_status() {
        // Starts at 0xFF so that a call that writes nothing does not look like a real status.
        uint8_t s = 0xFF;
        Demux_GetAudioStatus(&s);
        return s;
    }
    size_t buffers() {
        std::lock_guard<std::mutex> lk(av().mu);
        return av().buffers.size();
    }
    // The events carry just the address and size of this data, so it is a member and lives as long
    // as the test.
    std::vector<uint8_t> clip_ = std::vector<uint8_t>(512, 0x42);
    // Parameter 0 selects the format: 0 here for AAC, 1 below for AIFF.
    uint16_t aac() { return post(kStartRam, 0, reinterpret_cast<uintptr_t>(clip_.data()), clip_.size()); }
    uint16_t aiff() { return post(kStartRam, 1, reinterpret_cast<uintptr_t>(clip_.data()), clip_.size()); }
    uint16_t rom(uint32_t n) { return post(kRomSound, n); }
    // Plays a clip decoder through its start notification.
    void started(uint32_t ctrl) { av().notify(ctrl, 9); }
};

TEST_F(DemuxAv, StartReplyWaitsForTheAudioDecoder) {
    const uint16_t tr = post(kStartPlay, 0x102, 255, 0, 0x101, 0x1FF);
    EXPECT_EQ(reply(kStartPlay, tr, 300), 0xDEADBEEFu);
    // The first start is still open here, so a second valid one is busy. The next line shows that
    // a bad PID is reported even then: 0x2000 is one above the 13-bit maximum 0x1FFF.
    EXPECT_EQ(reply(kStartPlay, post(kStartPlay, 0x102, 255, 0, 0xFFFF, 0xFFFF)), DRTPF_ERR_BUSY);
    EXPECT_EQ(reply(kStartPlay, post(kStartPlay, 0x2000, 255, 0, 0xFFFF, 0xFFFF)), DRTPF_ERR_BAD_ARGUMENT);
    av().notify(DEMUX_AV_MAIN_AUDIO, 9);
    EXPECT_EQ(reply(kStartPlay, tr), 0u);
    EXPECT_EQ(audio_status(), DEMUX_AUDIO_RUNNING);
    uint8_t a = 0, v = 0, p = 0;
    Demux_GetPlayStatus(&a, &v, &p);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(p, 1);
    // Stopping the video sends the picture information as zeros; the audio stop waits for 10.
    const uint16_t stop = post(kStopPlay, 7);
    _event_t info;
    ASSERT_TRUE(wait_main(kVideoInfo, &info));
    // All parameters are compared, so no value of the stopped picture may remain.
    for (auto x : info.params) EXPECT_EQ(x, 0u);
    EXPECT_EQ(reply(kStopPlay, stop, 200), 0xDEADBEEFu);
    av().notify(DEMUX_AV_MAIN_AUDIO, 10);
    EXPECT_EQ(reply(kStopPlay, stop), 0u);
    EXPECT_EQ(audio_status(), DEMUX_AUDIO_IDLE);
}

TEST_F(DemuxAv, StopWhileStartingIsDeferredToTheStartNotification) {
    const uint16_t start = post(kStartPlay, 0x102, 255, 0, 0xFFFF, 0xFFFF);
    // Without this wait the stop could be sent before the decoder start is under way, and the test
    // would no longer cover a stop during starting.
    EXPECT_TRUE(quarn::testing::wait_for([&] { return audio_status() == DEMUX_AUDIO_STARTING; }, 5));
    const uint16_t stop = post(kStopPlay, 1);
    EXPECT_EQ(reply(kStartPlay, start), 0u);  // replaced by the stop
    EXPECT_EQ(audio_status(), DEMUX_AUDIO_STOPPING);
    // No stop has reached the decoder yet; it is held back until the start notification 9 arrives.
    EXPECT_EQ(av().count(DEMUX_AV_MAIN_AUDIO, false), 0u);
    av().notify(DEMUX_AV_MAIN_AUDIO, 9);
    EXPECT_TRUE(quarn::testing::wait_for([&] { return av().count(DEMUX_AV_MAIN_AUDIO, false) == 1; }, 5));
    // The decoder has been told to stop but has not confirmed it, so the request stays open until
    // notification 10.
    EXPECT_EQ(reply(kStopPlay, stop, 200), 0xDEADBEEFu);
    av().notify(DEMUX_AV_MAIN_AUDIO, 10);
    EXPECT_EQ(reply(kStopPlay, stop), 0u);
    EXPECT_EQ(audio_status(), DEMUX_AUDIO_IDLE);
}

TEST_F(DemuxAv, AvSyncGiveUpAsksForARestartOfTheSamePid) {
    const uint16_t start = post(kStartPlay, 0x102, 255, 0, 0xFFFF, 0xFFFF);
    av().notify(DEMUX_AV_MAIN_AUDIO, 9);
    ASSERT_EQ(reply(kStartPlay, start), 0u);
    // Code 3 from the running audio decoder makes the manager send a request event. It carries the
    // values of the original start: 0x102 as the audio PID and 0xFFFF for no video.
    av().notify(DEMUX_AV_MAIN_AUDIO, 3);
    _event_t e;
    ASSERT_TRUE(wait_main(0x80220305u, &e));
    EXPECT_EQ(e.params[0], 0x102u);
    EXPECT_EQ(e.params[3], 0xFFFFu);
}

TEST_F(DemuxAv, ErrorMuteAndDisplayDetection) {
    // With audio PID 0xFFFF there is no audio decoder to wait for, so the reply comes without a
    // notification.
    ASSERT_EQ(reply(kStartPlay, post(kStartPlay, 0xFFFF, 255, 0, 0x101, 0xFFFF)), 0u);
    {
        // The display state is scripted before the notification that makes the manager look at it.
        std::lock_guard<std::mutex> lk(av().mu);
        av().displayed = 1;
        av().pts = 1000;
        av().pts_step = 100;
    }
    av().notify(DEMUX_AV_VIDEO, 3, 0);  // synchronised: the first displayed picture is awaited
    _event_t info;
    ASSERT_TRUE(wait_main(kVideoInfo, &info));
    EXPECT_EQ(info.params[4], 1u);
    EXPECT_EQ(Demux_GetVideoMute(), 0u);
    // An error mute hides the picture; lifting it restarts the decoder, and the picture comes
    // back only with the display detection.
    Demux_SetVideoMuteByError(1);
    EXPECT_EQ(Demux_GetVideoMute(), 1u);
    EXPECT_EQ(g_video_mute.load(), 1);
    // Counted beforehand, so the check after lifting the mute proves exactly one additional start.
    const size_t starts = av().count(DEMUX_AV_VIDEO, true);
    Demux_SetVideoMuteByError(0);
    EXPECT_EQ(av().count(DEMUX_AV_VIDEO, true), starts + 1);
    // The error mute is lifted, yet the picture stays hidden until the restarted decoder reports 3
    // and a picture is detected.
    EXPECT_EQ(Demux_GetVideoMute(), 1u);
    av().notify(DEMUX_AV_VIDEO, 3, 0);
    ASSERT_TRUE(wait_main(kVideoInfo, &info));
    EXPECT_EQ(Demux_GetVideoMute(), 0u);
    // A forced mute holds whatever the reception check says.
    Demux_SetVideoForceMuteByError(1);
    Demux_SetVideoMuteByError(0);
    EXPECT_EQ(Demux_GetVideoMute(), 1u);
    Demux_SetVideoForceMuteByError(0);
}

TEST_F(DemuxAv, ClipWithoutAiffReaderIsRefusedAsBadArgument) {
    DRTPF_Model_ResetPeers();
    EXPECT_EQ(reply(kStartRam, aiff()), DRTPF_ERR_BAD_ARGUMENT);
    // A refused clip must leave no buffer behind.
    EXPECT_EQ(buffers(), 0u);
}

TEST_F(DemuxAv, StopRequests) {
    // Idle: answered and notified at once.
    EXPECT_EQ(reply(kStopRam, post(kStopRam)), 0u);
    EXPECT_TRUE(notified(kRamStopped));
    // A built-in sound: the stop is answered now, the notification follows its end.
    const uint16_t sound = rom(7);
    // Lets the sound begin, so the stop below meets a clip that is playing.
    started(DEMUX_AV_PCM_CLIP);
    EXPECT_EQ(reply(kStopRam, post(kStopRam)), 0u);
    // The sound's own request is answered by the stop, before the decoder has reported any end.
    EXPECT_EQ(reply(kRomSound, sound), 0u);
    // The stopped notification is held back until the decoder reports its end with 6.
    EXPECT_FALSE(notified(kRamStopped, 200));
    av().notify(DEMUX_AV_PCM_CLIP, 6);
    EXPECT_TRUE(notified(kRamStopped));
}

// Clip priorities: what a second clip does to the one playing.
TEST_F(DemuxAv, ClipPriorities) {
    model_peers_t p{};
    p.aiffc_decoder_parse = parse_as_pcm;
    DRTPF_Model_SetPeers(p);
    enum Kind { AAC, AIFF, ROM, NEWS };
    enum Outcome { kReplaces, kWaits, kRefused };
    struct Case {
        const char *name;
        Kind first, second;
        Outcome outcome;
    };
    const Case cases[] = {
        {"ROM over AIFF stops it", AIFF, ROM, kReplaces},
        {"AIFF over NEWS is refused", NEWS, AIFF, kRefused},
        {"NEWS after ROM waits for its end", ROM, NEWS, kWaits},
        {"AAC over AIFF stops it", AIFF, AAC, kReplaces},
        {"ROM over AAC is refused", AAC, ROM, kRefused},
        {"AAC over NEWS is refused", NEWS, AAC, kRefused},
    };
    // ROM and NEWS are both built-in sounds and differ only in number, 9 and 2; the table shows
    // that the number decides the priority.
    auto send = [&](Kind k) { return k == AAC ? aac() : k == AIFF ? aiff() : k == ROM ? rom(9) : rom(2); };
    auto type_of = [](Kind k) { return k == AAC || k == AIFF ? kStartRam : kRomSound; };
    // AIFF, ROM and NEWS share the PCM decoder, and AAC has its own.
    auto ctrl_of = [](Kind k) { return k == AAC ? DEMUX_AV_AAC_CLIP : DEMUX_AV_PCM_CLIP; };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t first = send(c.first);
        // The start notification makes sense only after the decoder was started, so the start call
        // is awaited first.
        ASSERT_TRUE(quarn::testing::wait_for([&] { return av().count(ctrl_of(c.first), true) > 0; }, 5));
        started(ctrl_of(c.first));
        // Taken before the second clip is sent, so that a stop caused by it shows as an increase.
        const size_t stops = av().count(ctrl_of(c.first), false);
        const uint16_t second = send(c.second);
        if (c.outcome == kRefused) {
            // The refusal comes while the first clip is still playing, without any decoder
            // notification.
            EXPECT_EQ(reply(type_of(c.second), second), DRTPF_ERR_WRONG_STATE);
            av().notify(ctrl_of(c.first), 6);  // the first plays to its end
            EXPECT_EQ(reply(type_of(c.first), first), 0u);
        } else {
            if (c.outcome == kReplaces) {
                EXPECT_TRUE(quarn::testing::wait_for([&] { return av().count(ctrl_of(c.first), false) > stops; }, 5));
                // A replaced clip ends with the stop confirmation 10, whereas one that plays out
                // ends with 6. Its request is answered with 0 in both cases.
                av().notify(ctrl_of(c.first), 10);
            } else {
                EXPECT_EQ(reply(type_of(c.first), first, 200), 0xDEADBEEFu);  // not cut short
                av().notify(ctrl_of(c.first), 6);
            }
            EXPECT_EQ(reply(type_of(c.first), first), 0u);
            ASSERT_TRUE(quarn::testing::wait_for([&] { return av().count(ctrl_of(c.second), true) > 0; }, 5));
            started(ctrl_of(c.second));
            av().notify(ctrl_of(c.second), 6);
            EXPECT_EQ(reply(type_of(c.second), second), 0u);
        }
        // Each case must give back its buffers before the next one starts.
        EXPECT_TRUE(quarn::testing::wait_for([&] { return buffers() == 0; }, 5));
        std::lock_guard<std::mutex> lk(av().mu);
        // Old start calls would satisfy the next case's waits at once, so the record is emptied.
        av().calls.clear();
    }
}

TEST_F(DemuxAv, EveryClipBufferComesBack) {
    model_peers_t p{};
    p.aiffc_decoder_parse = parse_as_pcm;
    DRTPF_Model_SetPeers(p);
    // A third clip while one plays and one waits: the waiting one is answered and dropped.
    const uint16_t sound = rom(6);
    started(DEMUX_AV_PCM_CLIP);
    // With the sound playing, second takes the waiting place and third then pushes it out.
    const uint16_t second = aiff(), third = aiff();
    EXPECT_EQ(reply(kStartRam, second), 0u);
    // The one buffer left is third's: second's went back when it was dropped, and the built-in
    // sound holds none that is counted here.
    EXPECT_EQ(buffers(), 1u);
    av().notify(DEMUX_AV_PCM_CLIP, 6);
    EXPECT_EQ(reply(kRomSound, sound), 0u);
    started(DEMUX_AV_PCM_CLIP);
    av().notify(DEMUX_AV_PCM_CLIP, 6);
    EXPECT_EQ(reply(kStartRam, third), 0u);
    EXPECT_TRUE(quarn::testing::wait_for([&] { return buffers() == 0; }, 5));
    // Refused with the broadcast audio running, and a decoder that fails to start.
    const uint16_t play = post(kStartPlay, 0x102, 255, 0, 0xFFFF, 0xFFFF);
    av().notify(DEMUX_AV_MAIN_AUDIO, 9);
    ASSERT_EQ(reply(kStartPlay, play), 0u);
    // A running broadcast audio blocks an AAC clip outright, without a decoder start.
    EXPECT_EQ(reply(kStartRam, aac()), DRTPF_ERR_WRONG_STATE);
    EXPECT_EQ(buffers(), 0u);
    {
        std::lock_guard<std::mutex> lk(av().mu);
        av().start_result = int32_t(0x8000000Au);
    }
    // The broadcast audio is still running, but an AIFF clip gets as far as the decoder start. The
    // scripted failure there becomes a dependency error, and the buffer must come back on this
    // path too.
    EXPECT_EQ(reply(kStartRam, aiff()), DRTPF_ERR_DEPENDENCY);
    EXPECT_EQ(buffers(), 0u);
}

}  // namespace
}  // namespace demux_test
