// The download model's frame: the start/stop protocol of the live player's companions on a
// scripted tuner lock, the SDTT filter requests of WORKING, and the status while saving.
#include "tuner-server/models/epg/tests/download_fixture.h"

namespace dltest {
namespace {

// Plays the main task for the model: starts and ticks go straight to download_model_handle_event,
// and the answers are read back from gDtvQueue. A stop counts from the moment Download_SendEvent
// queues it, so stops are sent through the model's own queue and taken out again before they are
// handled.
class Frame : public DownloadTest {
protected:
    // The replies sent, as (reply type, transaction, result).
    std::vector<std::tuple<uint32_t, uint16_t, uint64_t>> replies() {
        std::vector<std::tuple<uint32_t, uint16_t, uint64_t>> out;
        for (const _event_t& e : drain())
            if (drtpfevent_kind(e.header.type) == kEventKindReply)
                out.emplace_back(e.header.type, e.header.transactionId, e.params[0]);
        return out;
    }
    static _event_t start(uint16_t txn) { return event(DOWNLOAD_REQUEST_START, 0, 0, 0, 0, 0, txn); }
    static _event_t stop(uint16_t txn) { return event(DOWNLOAD_REQUEST_STOP, 0, 0, 0, 0, 0, txn); }
    static _event_t tick() { return event(0x20ABCDEF); }  // an unlisted type acts as a tick
};

// One action on the model with the replies and the state expected right after it. Stop is
// StopQueued and StopTaken in one step; the split pair leaves room for a start in between.
struct Step {
    enum What { Start, StopQueued, StopTaken, Stop, Tick, Lock, NoLock, SaveBegin, SaveEnd, State } what;
    // Transaction id of the request; a State step carries the state to set here instead.
    uint16_t txn;
    std::vector<std::pair<uint32_t, uint64_t>> replies;  // (reply type word, result) by txn order
    // Compared only after steps that can move the model; the 0 in Lock, NoLock, SaveBegin and
    // StopQueued rows is a filler.
    uint32_t state;
};

constexpr uint32_t kStartReply = DOWNLOAD_REPLY_START;
constexpr uint32_t kStopReply = DOWNLOAD_REPLY_STOP;

struct Case {
    const char* name;
    std::vector<Step> steps;
};

// In the expected replies, 0 is success, 1 is a start in the wrong state, and 2 is a request
// overtaken by a later stop.
TEST_F(Frame, StartStopProtocolOnScriptedLock) {
    // Traced for the second stop during a save: start 1 is answered 0 and the state is WORKING;
    // stop 2 gets no reply while the save runs; stop 3 makes the model answer the earlier stop
    // with 2; the save's end answers the remaining one with 0 and the state becomes idle.
    const std::vector<Case> cases = {
        {"a start meeting its queued stop is refused; the stop is answered",
         {{Step::StopQueued, 2, {}, 0},
          {Step::Start, 1, {{kStartReply, 2}}, kDownloadIdle},
          {Step::StopTaken, 2, {{kStopReply, 0}}, kDownloadIdle}}},
        {"a start without lock is answered at the tick that finds lock",
         {{Step::NoLock, 0, {}, 0},
          {Step::Start, 1, {}, kDownloadIdle},
          {Step::Tick, 0, {}, kDownloadIdle},
          {Step::Lock, 0, {}, 0},
          {Step::Tick, 0, {{kStartReply, 0}}, kDownloadWorking},
          {Step::Stop, 2, {{kStopReply, 0}}, kDownloadIdle}}},
        {"a stop before lock refuses the waiting start",
         {{Step::NoLock, 0, {}, 0},
          {Step::Start, 1, {}, kDownloadIdle},
          {Step::Stop, 2, {{kStartReply, 2}, {kStopReply, 0}}, kDownloadIdle}}},
        {"a stop during a save is answered at its end",
         {{Step::Start, 1, {{kStartReply, 0}}, kDownloadWorking},
          {Step::SaveBegin, 0, {}, 0},
          {Step::Stop, 2, {}, kDownloadWorking},
          {Step::SaveEnd, 0, {{kStopReply, 0}}, kDownloadIdle}}},
        {"a second stop during a save refuses the first",
         {{Step::Start, 1, {{kStartReply, 0}}, kDownloadWorking},
          {Step::SaveBegin, 0, {}, 0},
          {Step::Stop, 2, {}, kDownloadWorking},
          {Step::Stop, 3, {{kStopReply, 2}}, kDownloadWorking},
          {Step::SaveEnd, 0, {{kStopReply, 0}}, kDownloadIdle}}},
        {"a stop while downloading is answered and the download goes on",
         {{Step::State, kDownloadDownloading, {}, kDownloadDownloading},
          {Step::Stop, 2, {{kStopReply, 0}}, kDownloadDownloading},
          {Step::Start, 3, {{kStartReply, 1}}, kDownloadDownloading},
          {Step::State, kDownloadIdle, {}, kDownloadIdle}}},
        {"a start in WORKING is in the wrong state",
         {{Step::Start, 1, {{kStartReply, 0}}, kDownloadWorking},
          {Step::Start, 2, {{kStartReply, 1}}, kDownloadWorking},
          {Step::Stop, 3, {{kStopReply, 0}}, kDownloadIdle}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the lock is put back between cases. The model is not restarted, so a case depends
        // on the one before it having ended idle.
        g_script.lock = 2;
        for (const Step& s : c.steps) {
            switch (s.what) {
                case Step::Start: download_model_handle_event(start(s.txn)); break;
                // The stop stays in the queue, so the next start is handled while a stop is
                // already counted and is refused with 2.
                case Step::StopQueued: {
                    const _event_t e = stop(s.txn);
                    Download_SendEvent(&e);
                    break;
                }
                case Step::StopTaken:
                case Step::Stop: {
                    if (s.what == Step::Stop) {
                        const _event_t e = stop(s.txn);
                        Download_SendEvent(&e);  // counted when queued
                    }
                    _event_t taken{};
                    // With a wait of 0 the stop must already be queued. In the first case this
                    // takes the one that StopQueued put there two steps earlier.
                    ASSERT_TRUE(pmo_msgq_read_timed(download_queue_for_test(), &taken, 0) == 1);
                    download_model_handle_event(taken);
                    break;
                }
                case Step::Tick: download_model_handle_event(tick()); break;
                case Step::Lock: g_script.lock = 2; break;
                case Step::NoLock: g_script.lock = 0; break;
                // Beginning and end are separate steps so that a stop can arrive while the save is
                // open.
                case Step::SaveBegin: download_begin_save_for_test(); break;
                case Step::SaveEnd: download_end_save_for_test(); break;
                case Step::State: download_set_state_for_test(s.txn); break;
            }
            std::vector<std::pair<uint32_t, uint64_t>> got;
            // The ids are left out of the comparison; the next test checks that a reply keeps
            // them.
            for (auto& [type, txn, result] : replies()) got.emplace_back(type, result);
            EXPECT_EQ(got, s.replies) << "step " << int(s.what) << " txn " << s.txn;
            // SaveEnd is checked although it sends no event, because it settles a held stop and so
            // can move WORKING to idle.
            if (s.what != Step::Lock && s.what != Step::NoLock && s.what != Step::SaveBegin &&
                s.what != Step::StopQueued) {
                EXPECT_EQ(download_state(), s.state) << "step " << int(s.what);
            }
        }
        // Guards the next case. The downloading case needs its closing State step for this, since
        // its stop is answered without ending the download.
        EXPECT_EQ(download_state(), kDownloadIdle);
    }
}

TEST_F(Frame, RepliesKeepTheRequestsIdsAndRequestsCountTheirIds) {
    download_model_handle_event(event(DOWNLOAD_REQUEST_START, 0, 0, 0, 0, 0, 0x1234, 77));
    auto sent = drain();
    // Exactly one event: with lock present the start is answered at once, and the filter requests
    // wait for a tick.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header.type, uint32_t(DOWNLOAD_REPLY_START));
    EXPECT_EQ(sent[0].header.transactionId, 0x1234);
    EXPECT_EQ(sent[0].header.responseMsq, 77);
    // The first WORKING tick asks for both SDTT filters, the next ones do not until the hour.
    download_model_handle_event(event(0));
    download_model_handle_event(event(0));
    sent = of_type(drain(), DEMUX_REQUEST_START_FILTER);
    ASSERT_EQ(sent.size(), 2u);
    // PID 0x23 goes with filter 19 and PID 0x28 with filter 20; the frequency tests meet the
    // second pair again when the model stops that filter.
    EXPECT_EQ(sent[0].params[0], 0x23u);
    EXPECT_EQ(sent[0].params[1], 19u);
    EXPECT_EQ(sent[0].params[2], 300000u);
    EXPECT_EQ(sent[1].params[0], 0x28u);
    EXPECT_EQ(sent[1].params[1], 20u);
    EXPECT_NE(sent[0].header.transactionId, 0);
    EXPECT_EQ(sent[1].header.transactionId, sent[0].header.transactionId + 1);
    download_model_handle_event(event(0));
    EXPECT_TRUE(of_type(drain(), DEMUX_REQUEST_START_FILTER).empty());
    // One millisecond more than the 3600000 of an hour.
    pmo_clock_advance_ms(3600001);
    download_model_handle_event(event(0));
    download_model_handle_event(event(0));
    EXPECT_EQ(of_type(drain(), DEMUX_REQUEST_START_FILTER).size(), 2u) << "again after the hour";
}

// The saving status lies over the state and does not replace it: in the protocol cases above
// download_state() stays WORKING during a save, and here idle shows again once the save ends.
TEST_F(Frame, StatusReadsFourWhileASaveIsPendingOrRuns) {
    // Starts at a value none of the checks expects, so a call that wrote nothing would fail.
    uint32_t status = 9;
    Download_GetStatus(&status);
    EXPECT_EQ(status, kDownloadIdle);
    download_begin_save_for_test();
    Download_GetStatus(&status);
    EXPECT_EQ(status, kDownloadSaving);
    download_end_save_for_test();
    Download_GetStatus(&status);
    EXPECT_EQ(status, kDownloadIdle);
}

}  // namespace
}  // namespace dltest
