// The caption manager driven directly: PES from the test-broadcast generator's builders fed as
// the demux delivers them, the PMT through the section manager, and the view answered by hand.
// Update kinds, text (against the generator's text and libaribb24's decoding of the same PES),
// stop and selection sequences, the language mend, malformed PES and the pools.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tuner-server/models/live/tests/aribb24_text.h"
#include "tools/tsgen/aribtext.h"
#include "tools/tsgen/pes.h"
#include "tuner-server/broadcast/section/tests/section_fixture.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/live/model/dtv/caption/caption_manager.h"
#include "tuner-server/runtime/core/pmo.h"

namespace {

using section_test::Bytes;
namespace tsgen = quarn::tsgen;

constexpr uint16_t kSubPid = 0x0113, kSupPid = 0x0114;
caption_current_t g_current;

uint32_t current(caption_current_t* out) {
    *out = g_current;
    return 0;
}

using live_test::aribb24_text;

// Management data with the given language entries (ISO codes), free timing, no data units.
Bytes management(uint8_t group_id, const std::vector<std::string>& languages, uint8_t dmf = 0) {
    Bytes d = {0x3F, uint8_t(languages.size())};
    for (size_t i = 0; i < languages.size(); ++i) {
        d.push_back(uint8_t((i << 5) | 0x10 | (dmf << 2)));
        d.insert(d.end(), languages[i].begin(), languages[i].end());
        d.push_back(0x70);
    }
    d.insert(d.end(), {0, 0, 0});
    return tsgen::caption_data_group(group_id, 0, d);
}

Bytes statement(uint8_t group_id, const std::string& utf8) {
    Bytes text = {0x0C};
    const Bytes t = tsgen::arib(utf8, tsgen::TextStart::kCaption);
    text.insert(text.end(), t.begin(), t.end());
    return tsgen::caption_data_group(group_id, 0, tsgen::caption_statement_data(tsgen::caption_data_unit(0x20, text)));
}

struct Update {
    uint32_t kind;  // record kind (p0)
    uint8_t updateKind;
    std::string text;
};

class CaptionTest : public section_test::SectionTest {
   protected:
    void SetUp() override {
        SectionTest::SetUp();
        g_current = {0, kSubPid, kSupPid, 0x30, 0x38, 1, 2};
        caption_set_live_current_source(current);
        ASSERT_EQ(Caption_Initialize(), 0u);
        // The PMT of the service: video, caption and superimposed text.
        const Bytes dc = {0xFD, 3, 0x00, 0x08, 0x3D};
        std::vector<section_test::Es> es = {{0x02, 0x0111, {0x52, 1, 0x00}},
                                            {0x06, kSubPid, Bytes{0x52, 1, 0x30, 0xFD, 3, 0x00, 0x08, 0x3D}},
                                            {0x06, kSupPid, Bytes{0x52, 1, 0x38, 0xFD, 3, 0x00, 0x08, 0x3E}}};
        (void)dc;
        section_update_t u{};
        ASSERT_TRUE(deliver(kCaptionFilterSection, section_test::pmt(0x0400, 0, 0x01FF, {}, es), &u));
    }
    void TearDown() override {
        caption_set_live_current_source(nullptr);
        SectionTest::TearDown();
    }
    static _event_t ev(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0, uint16_t txn = 9) {
        _event_t e;
        drtpfevent_initialize(&e, type, txn, 55, p0, p1, p2, 0, 0);
        return e;
    }
    std::vector<_event_t> drain() {
        std::vector<_event_t> out;
        _event_t e;
        while (pmo_msgq_read_timed(gDtvQueue.load(), &e, 0) == 1) out.push_back(e);
        return out;
    }
    static const _event_t* find(const std::vector<_event_t>& v, uint32_t type, int nth = 0) {
        for (const auto& e : v)
            if (e.header.type == type && nth-- == 0) return &e;
        return nullptr;
    }
    // Answers every caption update of `v` as the view does; returns what they carried.
    std::vector<Update> answer(const std::vector<_event_t>& v) {
        std::vector<Update> out;
        for (const auto& e : v) {
            if (e.header.type != V_MANAGER_REQUEST_UPDATE_CAPTION) continue;
            const auto* t = reinterpret_cast<const CaptionTransfer*>(static_cast<uintptr_t>(e.params[1]));
            out.push_back({static_cast<uint32_t>(e.params[0]), t->updateKind, caption_transfer_text_utf8(t)});
            _event_t r;
            drtpfevent_make_reply(&r, e, 0);
            r.params[0] = e.params[0];
            r.params[1] = e.params[1];
            caption_handle_event(r);
        }
        return out;
    }
    // Start and both filters running.
    void start() {
        caption_handle_event(ev(CAPTION_REQUEST_START));
        auto v = drain();
        ASSERT_NE(find(v, CAPTION_REPLY_START), nullptr);
        ASSERT_NE(find(v, DEMUX_REQUEST_START_FILTER, 1), nullptr);
        EXPECT_EQ(find(v, DEMUX_REQUEST_START_FILTER, 0)->params[0], kSubPid);
        EXPECT_EQ(find(v, DEMUX_REQUEST_START_FILTER, 1)->params[0], kSupPid);
        caption_handle_event(ev(DEMUX_REPLY_START_FILTER, 0, 0));
        caption_handle_event(ev(DEMUX_REPLY_START_FILTER, 0, 1));
        v = drain();
        ASSERT_NE(find(v, NOTIFY_CAPTION_UPDATE_STATUS, 1), nullptr);
        ASSERT_EQ(caption_record(0).state, 4);
        ASSERT_EQ(caption_record(1).state, 4);
        EXPECT_EQ(caption_record(1).timing, 2);  // the superimposed component's data component byte
    }
    // Hands a PES to the record of `kind` as the demux does and answers the updates.
    std::vector<Update> pes(uint32_t kind, const Bytes& bytes) {
        Bytes copy = bytes;
        demux_data_t d{};
        d.section = copy.data();
        d.length = static_cast<uint32_t>(copy.size());
        caption_handle_event(ev(NOTIFY_DEMUX_UPDATE_PES, reinterpret_cast<uintptr_t>(&d), kind ? kSupPid : kSubPid, kind));
        return answer(drain());
    }
    void expect_pools_full() {
        const caption_pool_view_t p = caption_pools();
        EXPECT_EQ(p.freeTransfers, kCaptionInitialTransfers);
        EXPECT_EQ(p.freeDataUnits, kCaptionInitialDataUnits);
        EXPECT_EQ(p.spareBuffers, 0u);
    }
};

TEST_F(CaptionTest, UpdateKindsAndTextOfTheGeneratedCaptions) {
    start();
    auto u = pes(0, tsgen::caption_management_pes(90000));
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0].updateKind, CAPTION_UPDATE_FIRST);  // the first data group after a start
    EXPECT_EQ(caption_record(0).languageCount, 1);
    EXPECT_EQ(DRTPF_Model_Caption_GetLanguageCode(0, 1), 0x6A706Eu);  // "jpn"

    const std::string text = "字幕テスト1：クアーン総合をご覧の皆さん、こんにちは。";
    const Bytes statementPes = tsgen::caption_text_pes(99000, text);
    u = pes(0, statementPes);
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0].kind, 0u);
    EXPECT_EQ(u[0].updateKind, CAPTION_UPDATE_PRESENT);
    EXPECT_NE(u[0].text.find("クアーン総合をご覧の皆さん"), std::string::npos) << u[0].text;
    EXPECT_EQ(u[0].text, aribb24_text(statementPes));

    // The same data-group set again: nothing to present.
    EXPECT_TRUE(pes(0, tsgen::caption_management_pes(100000)).empty());
    // Management data of the other set (group B): a new management set.
    u = pes(0, tsgen::caption_pes(110000, management(0x20, {"jpn"})));
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0].updateKind, CAPTION_UPDATE_NEW_MANAGEMENT);
    u = pes(0, tsgen::caption_pes(120000, statement(0x21, "新しい")));
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0].text, "新しい");
    // A statement of set A no longer matches set B.
    EXPECT_TRUE(pes(0, tsgen::caption_pes(130000, statement(0x01, "古い"))).empty());
    expect_pools_full();
}

TEST_F(CaptionTest, SuperimposedText) {
    start();
    EXPECT_TRUE(pes(1, tsgen::superimpose_text_pes("先")).empty());  // before any management data
    auto u = pes(1, tsgen::superimpose_management_pes());
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0].updateKind, CAPTION_UPDATE_FIRST);
    const Bytes s = tsgen::superimpose_text_pes("お知らせ：これはテスト放送です。");
    u = pes(1, s);
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0].kind, 1u);
    EXPECT_EQ(u[0].updateKind, CAPTION_UPDATE_PRESENT);
    EXPECT_EQ(u[0].text, aribb24_text(s));
    EXPECT_NE(u[0].text.find("テスト放送"), std::string::npos);
    // A subtitle PES on the superimposed filter (stream_id 0xBD) is dropped.
    EXPECT_TRUE(pes(1, tsgen::caption_text_pes(1, "x")).empty());
    expect_pools_full();
}

TEST_F(CaptionTest, StopIsAnsweredOnceBothRecordsAreIdle) {
    start();
    caption_handle_event(ev(CAPTION_REQUEST_STOP, 0, 0, 0, 21));
    auto v = drain();
    EXPECT_EQ(find(v, CAPTION_REPLY_STOP), nullptr);
    EXPECT_EQ(caption_record(0).state, 5);
    const auto u = answer(v);
    ASSERT_EQ(u.size(), 2u);
    EXPECT_EQ(u[0].updateKind, CAPTION_UPDATE_STOP);
    v = drain();
    ASSERT_NE(find(v, DEMUX_REQUEST_STOP_FILTER, 1), nullptr);
    EXPECT_EQ(find(v, DEMUX_REQUEST_STOP_FILTER)->params[0], 0xFFFFu);
    caption_handle_event(ev(DEMUX_REPLY_STOP_FILTER, 0, 0));
    EXPECT_EQ(find(drain(), CAPTION_REPLY_STOP), nullptr);  // the superimposed record still stops
    caption_handle_event(ev(DEMUX_REPLY_STOP_FILTER, 0, 1));
    v = drain();
    const _event_t* r = find(v, CAPTION_REPLY_STOP);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->header.transactionId, 21);
    uint32_t st = 9;
    Caption_GetStatus(&st);
    EXPECT_EQ(st, 0u);

    // Stop before the filter replies: stored, the filters are stopped, answered once idle.
    caption_handle_event(ev(CAPTION_REQUEST_START));
    drain();
    caption_handle_event(ev(CAPTION_REQUEST_STOP, 0, 0, 0, 22));
    v = drain();
    ASSERT_NE(find(v, DEMUX_REQUEST_STOP_FILTER, 1), nullptr);
    caption_handle_event(ev(DEMUX_REPLY_STOP_FILTER, 0, 0));
    caption_handle_event(ev(DEMUX_REPLY_STOP_FILTER, 0, 1));
    r = find(v = drain(), CAPTION_REPLY_STOP);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->header.transactionId, 22);
    expect_pools_full();
}

TEST_F(CaptionTest, StartWithoutCaptionComponents) {
    g_current.subtitle_pid = g_current.superimpose_pid = kCaptionNoPid;
    caption_handle_event(ev(CAPTION_REQUEST_START));
    const auto v = drain();
    ASSERT_NE(find(v, CAPTION_REPLY_START), nullptr);
    EXPECT_EQ(find(v, DEMUX_REQUEST_START_FILTER), nullptr);
    EXPECT_EQ(caption_record(0).state, 1);
    EXPECT_EQ(caption_record(1).state, 1);
    // A restricted programme has no captions at all.
    Caption_Clear();
    g_current = {1, kSubPid, kSupPid, 0x30, 0x38, 1, 2};
    caption_handle_event(ev(CAPTION_REQUEST_START));
    EXPECT_EQ(find(drain(), DEMUX_REQUEST_START_FILTER), nullptr);
}

TEST_F(CaptionTest, LanguageCyclingIsSavedAndOutOfRangeIndexesRefused) {
    // Outside state 4 the subtitle refuses; the superimposed record takes it in state 0.
    caption_handle_event(ev(M_CAPTION_REQUEST_SELECT_CAPTION, 0, 1));
    auto v = drain();
    ASSERT_NE(find(v, M_CAPTION_REPLY_SELECT_CAPTION), nullptr);
    EXPECT_EQ(find(v, M_CAPTION_REPLY_SELECT_CAPTION)->params[0], DRTPF_ERR_WRONG_STATE);
    caption_handle_event(ev(M_CAPTION_REQUEST_SELECT_CAPTION, 1, 0xFFFFFFFFu));
    v = drain();
    EXPECT_EQ(find(v, M_CAPTION_REPLY_SELECT_CAPTION)->params[0], 0u);
    EXPECT_EQ(find(v, M_CAPTION_REPLY_SELECT_CAPTION)->params[2], 0u);
    EXPECT_EQ(find(v, M_CAPTION_REPLY_SELECT_CAPTION)->params[3], kCaptionLanguageOff);

    start();
    ASSERT_EQ(pes(0, tsgen::caption_pes(1, management(0x00, {"jpn", "eng"}))).size(), 1u);
    const auto select = [&](uint64_t p1) {
        caption_handle_event(ev(M_CAPTION_REQUEST_SELECT_CAPTION, 0, p1, 0, 31));
        auto u = answer(drain());  // the view prepares (update kind 3) and acknowledges
        EXPECT_EQ(u.size(), 1u);
        if (!u.empty()) EXPECT_EQ(u[0].updateKind, CAPTION_UPDATE_NEW_MANAGEMENT);
        const auto w = drain();
        const _event_t* r = find(w, M_CAPTION_REPLY_SELECT_CAPTION);
        EXPECT_NE(r, nullptr);
        return r != nullptr ? *r : _event_t{};
    };
    const uint32_t codes[] = {0x6A706E, 0x656E67, kCaptionLanguageOff};
    for (uint32_t want : {1u, 2u, 0u}) {
        const _event_t r = select(0xFFFFFFFFu);
        EXPECT_EQ(r.params[0], 0u);
        EXPECT_EQ(r.params[2], want);
        EXPECT_EQ(r.params[3], codes[(want + 2) % 3]);
        uint8_t saved = 0xEE;
        DRTPF_Model_Pref_GetData(kPrefCaptionLanguage, &saved, 1);
        EXPECT_EQ(saved, want);
        EXPECT_EQ(caption_record(0).state, 4);
    }
    // An index past the announced languages is refused and nothing is stored.
    for (uint64_t bad : {3u, 200u, 0xFFFFFFFEu}) {
        const _event_t r = select(bad);
        EXPECT_EQ(r.params[0], DRTPF_ERR_WRONG_STATE) << bad;
        EXPECT_EQ(caption_record(0).language, 0) << bad;
    }
    EXPECT_EQ(DRTPF_Model_Caption_GetLanguageNum(0), 2u);
    expect_pools_full();
}

TEST_F(CaptionTest, StatementOfALanguageBeyondTheStoredEntriesIsNotShown) {
    start();
    // Three languages announced; only two entries are kept.
    ASSERT_EQ(pes(0, tsgen::caption_pes(1, management(0x00, {"jpn", "eng", "kor"}))).size(), 1u);
    EXPECT_EQ(caption_record(0).languageCount, 3);
    EXPECT_EQ(pes(0, tsgen::caption_pes(2, statement(0x01, "一"))).size(), 1u);
    EXPECT_TRUE(pes(0, tsgen::caption_pes(3, statement(0x03, "三"))).empty());
    EXPECT_EQ(DRTPF_Model_Caption_GetLanguageCode(0, 3), 0u);
    expect_pools_full();
}

TEST_F(CaptionTest, MalformedPesIsDropped) {
    start();
    ASSERT_EQ(pes(0, tsgen::caption_management_pes(1)).size(), 1u);
    const Bytes good = tsgen::caption_text_pes(2, "正しい");
    struct Case {
        const char* name;
        Bytes bytes;
    };
    std::vector<Case> cases;
    {
        Bytes b = good;
        b[2] = 0x02;
        cases.push_back({"start code", b});
    }
    {
        Bytes b = good;
        b[3] = 0xBF;
        cases.push_back({"stream_id", b});
    }
    {
        Bytes b = good;
        b[5] = static_cast<uint8_t>(b[5] + 1);
        cases.push_back({"PES_packet_length past the data", b});
    }
    {
        Bytes b = good;
        for (size_t i = 0; i + 1 < b.size(); ++i)
            if (b[i] == 0x1F && b[i + 1] == 0x20) {
                b[i] = 0x1E;
                break;
            }
        cases.push_back({"unit separator", b});
    }
    cases.push_back({"short", Bytes(good.begin(), good.begin() + 5)});
    {
        Bytes big = tsgen::caption_text_pes(3, std::string(11000, 'a'));
        cases.push_back({"longer than 32768", Bytes()});
        cases.back().bytes.assign(33000, 0);
        std::copy(big.begin(), big.end(), cases.back().bytes.begin());
    }
    for (const Case& c : cases) {
        EXPECT_TRUE(pes(0, c.bytes).empty()) << c.name;
        expect_pools_full();
    }
    // Still receiving afterwards.
    EXPECT_EQ(pes(0, good).size(), 1u);
}

// PES records as the demux's ring hands them out: numbered in delivery order (the handle is the
// number), and a give-back stands for that of every record before it, which the device may then
// write over. A record read after the ring took it back is one whose bytes may be gone.
struct FakeRing {
    std::mutex mu;
    uint64_t back = 0;                // number of the latest record given back
    std::vector<uint64_t> givenBack;  // in the order they came
    std::vector<uint64_t> readStale;  // records read after the ring took them back
    void reset() {
        std::lock_guard<std::mutex> hold(mu);
        back = 0;
        givenBack.clear();
        readStale.clear();
    }
    size_t count() {
        std::lock_guard<std::mutex> hold(mu);
        return givenBack.size();
    }
};
FakeRing g_ring;
// A PES the parser refuses at once: only the reading of its record matters here.
uint8_t g_ringPes[] = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x03, 0x80, 0x00, 0x00};
uint32_t ring_get(void* h, uint8_t** out, uint32_t* n) {
    std::lock_guard<std::mutex> hold(g_ring.mu);
    const auto number = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
    if (number <= g_ring.back) g_ring.readStale.push_back(number);
    *out = g_ringPes;
    *n = sizeof g_ringPes;
    return 0;
}
uint32_t ring_release(void* h) {
    std::lock_guard<std::mutex> hold(g_ring.mu);
    const auto number = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
    g_ring.givenBack.push_back(number);
    if (number > g_ring.back) g_ring.back = number;
    return 0;
}

class CaptionRingTest : public CaptionTest {
   protected:
    void SetUp() override {
        CaptionTest::SetUp();
        g_ring.reset();
        static const caption_sources_t ring{[](caption_current_t*) -> uint32_t { return DRTPF_ERR_DEPENDENCY; },
                                            ring_get, ring_release,
                                            [](uint16_t, uint8_t, void** out) -> uint32_t { return *out = nullptr, 1; },
                                            [](uint16_t, uint8_t) {}};
        caption_set_playback_sources(&ring);
        caption_handle_event(ev(CAPTION_REQUEST_START, 1));  // playback mode: the fake ring's records
        drain();
    }
    void TearDown() override {
        Caption_Stop();
        caption_set_playback_sources(nullptr);
        CaptionTest::TearDown();
    }
    void send_pes(uint64_t number) {
        const _event_t e = ev(NOTIFY_DEMUX_UPDATE_PES, number, kSubPid, 0);
        ASSERT_EQ(Caption_SendEvent(&e), 0u);
    }
    bool wait_given_back(size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (g_ring.count() < n) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    static std::vector<uint64_t> one_to(uint64_t n) {
        std::vector<uint64_t> v;
        for (uint64_t i = 1; i <= n; ++i) v.push_back(i);
        return v;
    }
};

// PES notifications never fill the caption queue: from half of it on, the sender (the DTV
// dispatcher, which the caption task itself posts to) does not wait for room; the packet is
// given back unread. It is the newest record, so while older ones are still queued it is held:
// given back at once, it would give the queued ones back to the ring before the caption task
// copied them. Requests still queue. The stop gives back what is queued, then what was held; a
// PES sent after the stop is left alone (the demux, stopped after the caption model, may have
// taken its records back already).
TEST_F(CaptionRingTest, PesBeyondHalfTheQueueComesBackAfterTheQueuedOnesInsteadOfBlockingTheSender) {
    const uint64_t half = kCaptionQueueSlots / 2;
    for (uint64_t i = 1; i <= half; ++i) send_pes(i);
    send_pes(half + 1);  // returns at once
    send_pes(half + 2);
    const _event_t stop = ev(CAPTION_REQUEST_STOP);
    EXPECT_EQ(Caption_SendEvent(&stop), 0u);  // queued, not dropped
    EXPECT_EQ(g_ring.givenBack, std::vector<uint64_t>{}) << "the dropped ones came back before the queued ones";
    Caption_Stop();
    EXPECT_EQ(g_ring.givenBack, one_to(half + 2));
    send_pes(half + 3);
    EXPECT_EQ(g_ring.givenBack, one_to(half + 2));
    EXPECT_EQ(g_ring.readStale, std::vector<uint64_t>{});
}

// The caption task reads every queued record before the ring takes it back, when the sender
// outruns it (the queue half full at first, then packets sent as fast as they come while the
// task works); every record comes back, in order.
TEST_F(CaptionRingTest, CaptionTaskReadsEveryQueuedRecordBeforeTheRingTakesItBack) {
    const uint64_t half = kCaptionQueueSlots / 2;
    for (uint64_t i = 1; i <= half + 1; ++i) send_pes(i);
    ASSERT_EQ(Caption_Spawn(), 0u);
    pmo_taskset_setstat(0, 1);  // the held caption task starts
    ASSERT_TRUE(wait_given_back(half + 1));
    constexpr uint64_t kMore = 3000;
    for (uint64_t i = half + 2; i <= half + 1 + kMore; ++i) send_pes(i);
    ASSERT_TRUE(wait_given_back(half + 1 + kMore));
    std::lock_guard<std::mutex> hold(g_ring.mu);
    EXPECT_EQ(g_ring.givenBack, one_to(half + 1 + kMore));
    EXPECT_EQ(g_ring.readStale.size(), 0u) << "first read after its give-back: record " << g_ring.readStale.front();
}

// A PES notice the DTV dispatcher drops (its state takes no captions) comes back through the
// caption model after the records still queued, which the task then reads before the ring has
// them back.
TEST_F(CaptionRingTest, ADroppedPesComesBackAfterTheQueuedOnes) {
    for (uint64_t i = 1; i <= 3; ++i) send_pes(i);
    const _event_t dropped = ev(NOTIFY_DEMUX_UPDATE_PES, 4, kSubPid, 0);
    EXPECT_EQ(Caption_GiveBack(&dropped), 0u);
    EXPECT_EQ(g_ring.count(), 0u) << "given back before the queued ones";
    ASSERT_EQ(Caption_Spawn(), 0u);
    pmo_taskset_setstat(0, 1);
    ASSERT_TRUE(wait_given_back(4));
    std::lock_guard<std::mutex> hold(g_ring.mu);
    EXPECT_EQ(g_ring.givenBack, one_to(4));
    EXPECT_EQ(g_ring.readStale, std::vector<uint64_t>{});
}

TEST_F(CaptionTest, LargeStatementBodyParksItsBufferOnTheSpareStack) {
    start();
    ASSERT_EQ(pes(0, tsgen::caption_management_pes(1)).size(), 1u);
    // 3000 bytes of statement body need 93,000 bytes of output.
    Bytes body(3000, 0x41);
    const Bytes group = tsgen::caption_data_group(
        0x01, 0, tsgen::caption_statement_data(tsgen::caption_data_unit(0x20, body)));
    Bytes copy = tsgen::caption_pes(2, group);
    demux_data_t d{};
    d.section = copy.data();
    d.length = static_cast<uint32_t>(copy.size());
    caption_handle_event(ev(NOTIFY_DEMUX_UPDATE_PES, reinterpret_cast<uintptr_t>(&d), kSubPid, 0));
    const auto v = drain();
    const _event_t* up = find(v, V_MANAGER_REQUEST_UPDATE_CAPTION);
    ASSERT_NE(up, nullptr);
    const auto* t = reinterpret_cast<const CaptionTransfer*>(static_cast<uintptr_t>(up->params[1]));
    ASSERT_NE(t->chain, nullptr);
    EXPECT_EQ(t->chain->bufferLength, 93000u);
    EXPECT_EQ(caption_pools().spareBuffers, 1u);
    answer(v);
    expect_pools_full();
}

TEST_F(CaptionTest, ManagementTimeoutClearsAndComponentChangeRestarts) {
    start();
    ASSERT_EQ(pes(0, tsgen::caption_management_pes(1)).size(), 1u);
    caption_handle_timeout(true, false);
    auto u = answer(drain());
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0].updateKind, CAPTION_UPDATE_CLEAR);
    EXPECT_EQ(caption_record(0).languageCount, 0);
    // The subtitle component goes away: clear, then the record waits without a filter.
    g_current.subtitle_pid = kCaptionNoPid;
    caption_handle_event(ev(NOTIFY_UPDATE_CURRENT_COMPONENT, 1));
    EXPECT_EQ(caption_record(0).state, 6);
    u = answer(drain());
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0].updateKind, CAPTION_UPDATE_CLEAR);
    EXPECT_EQ(caption_record(0).state, 1);
    EXPECT_EQ(caption_record(1).state, 4);
    drain();
    expect_pools_full();
}

}  // namespace
