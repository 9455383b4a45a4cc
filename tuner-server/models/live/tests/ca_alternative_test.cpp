// The alternative-service model over the section manager fed with SDT sections: linkage
// cache, messages (cut at their 160-byte slot), the unavailable-service notification and the
// SDT that answers it later.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tuner-server/broadcast/section/tests/section_fixture.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/live/model/dtv/caAlternative/ca_alternative.h"
#include "tuner-server/runtime/core/pmo.h"

namespace {

using section_test::Bytes;

constexpr uint16_t kOnid = 0x0004, kTsid = 0x4010;
// The service the model takes as being watched. Only a linkage found under this id in the SDT can
// supply the replacement.
uint16_t g_current_sid = 0x0401;

uint32_t current_service(uint16_t* onid, uint16_t* tsid, uint16_t* sid) {
    *onid = kOnid;
    *tsid = kTsid;
    *sid = g_current_sid;
    return 0;
}

// Builds a linkage descriptor with its ids high byte first, so 0x4010 becomes 0x40, 0x10. The
// length counts three ids of two bytes, the type byte and the private bytes: 7 + size. It must fit
// one byte, which limits priv to 248 bytes; the longest used here is 201.
Bytes linkage(uint16_t tsid, uint16_t onid, uint16_t sid, const Bytes& priv) {
    Bytes d = {0x4A, uint8_t(7 + priv.size()), uint8_t(tsid >> 8), uint8_t(tsid), uint8_t(onid >> 8), uint8_t(onid),
               uint8_t(sid >> 8), uint8_t(sid), 0x04};
    d.insert(d.end(), priv.begin(), priv.end());
    return d;
}

// Private part of the linkage: one byte for the message number, then the text with no terminator.
// An empty private part means that there is no message at all.
Bytes message(uint8_t number, const std::string& text) {
    Bytes b = {number};
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

class CaAlternativeTest : public section_test::SectionTest {
   protected:
    void SetUp() override {
        // The base fixture comes up first and goes down last, since the model works on the section
        // manager it provides. The service source is removed before that, so no callback outlives
        // its test.
        SectionTest::SetUp();
        ASSERT_EQ(CaAlternative_Initialize(), 0u);
        CaAlternative_SetCurrentServiceSource(current_service);
        g_current_sid = 0x0401;
    }
    void TearDown() override {
        CaAlternative_SetCurrentServiceSource(nullptr);
        SectionTest::TearDown();
    }
    // Stores an SDT actual and lets the model take its notification.
    void sdt_arrives(uint8_t version, const std::vector<section_test::Service>& services, uint16_t onid = kOnid) {
        // drain() empties held_ into the vector it returns, so appending to held_ inside this loop
        // does not disturb the iteration. Events from several deliveries stay in order.
        for (const _event_t& e : drain()) held_.push_back(e);
        section_update_t u{};
        ASSERT_TRUE(deliver(kCaAltSdtActualFilter, section_test::sdt(kTsid, version, 0, 0, onid, services), &u, 0,
                            kCaAltSdtPid));
        _event_t n;
        // The notification is built by hand and given straight to the handler, so the model has
        // dealt with the SDT when this helper returns and the tests need no waiting.
        drtpfevent_initialize(&n, NOTIFY_SECTION_UPDATE_SECTION, 0, 0, 0, kCaAltSdtActualFilter, kCaAltSdtPid, 0, 0);
        caalt_handle_event(n);
    }
    static _event_t ev(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0) {
        _event_t e;
        drtpfevent_initialize(&e, type, 3, 77, p0, p1, p2, 0, 0);
        return e;
    }
    std::vector<_event_t> held_;  // the model's events taken off the queue before a delivery
    std::vector<_event_t> drain() {
        std::vector<_event_t> out;
        // Held events are older than those on the queue, so they go out first. The reads below use
        // a timeout of 0 and end as soon as the queue is empty.
        out.swap(held_);
        _event_t e;
        while (pmo_msgq_read_timed(gDtvQueue.load(), &e, 0) == 1) out.push_back(e);
        return out;
    }
};

TEST_F(CaAlternativeTest, UnavailableServiceSelectsTheAnnouncedReplacement) {
    caalt_handle_event(ev(CAALTERNATIVE_REQUEST_START));
    auto v = drain();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].header.type, CAALTERNATIVE_REPLY_START);
    EXPECT_EQ(v[0].params[0], 0u);
    uint16_t o = 0, t = 0, s = 0;
    EXPECT_EQ(CaAlternative_GetAlternativeService(&o, &t, &s), DRTPF_ERR_DEPENDENCY);

    // The linkage sits under the watched service 0x0401 and points to 0x0400. Caching it gives no
    // result yet: the getter keeps failing until the service is reported as unavailable.
    sdt_arrives(0, {{0x0400, 0x03, {}}, {0x0401, 0x03, linkage(kTsid, kOnid, 0x0400, message(5, "HD service"))}});
    EXPECT_TRUE(drain().empty());  // cached, nothing notified
    EXPECT_EQ(CaAlternative_GetAlternativeService(&o, &t, &s), DRTPF_ERR_DEPENDENCY);

    // A first parameter of 0 means that no error is raised. The other two values are passed on in
    // the alternative-service event, which is queued ahead of the error event.
    caalt_handle_event(ev(NOTIFY_CA_SERVICE_UNAVAILABLE, 0, 0xE1, 0x55));
    v = drain();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].header.type, M_NOTIFY_CA_ALTERNATIVE_SERVICE);
    EXPECT_EQ(v[0].params[0], 0xE1u);
    EXPECT_EQ(v[0].params[1], 0x55u);
    EXPECT_EQ(v[1].header.type, M_NOTIFY_ERROR_EVENT);
    EXPECT_EQ(v[1].params[0], 0u);
    ASSERT_EQ(CaAlternative_GetAlternativeService(&o, &t, &s), 0u);
    EXPECT_EQ(o, kOnid);
    EXPECT_EQ(t, kTsid);
    EXPECT_EQ(s, 0x0400);
    EXPECT_EQ(CaAlternative_GetAlternativeService(nullptr, &t, &s), DRTPF_ERR_BAD_ARGUMENT);
    const uint8_t* text = nullptr;
    uint32_t len = 0;
    // A successful get is paired with a release, and the text is copied into a string before the
    // release because the pointer belongs to the model.
    ASSERT_EQ(DRTPF_Model_CaAlternative_GetMessage(&text, &len), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), len), "HD service");
    DRTPF_Model_CaAlternative_ReleaseMessage();

    // A raised error is passed on alone.
    caalt_handle_event(ev(NOTIFY_CA_SERVICE_UNAVAILABLE, 1, 0xE1, 0x55));
    v = drain();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].header.type, M_NOTIFY_ERROR_EVENT);
    EXPECT_EQ(v[0].params[0], 1u);

    // A start clears the result (and a start while running still restarts).
    caalt_handle_event(ev(CAALTERNATIVE_REQUEST_START));
    // State 1 is running. The tests also see 2, waiting for an SDT after an unavailable service
    // without an entry, and 0 after a stop.
    EXPECT_EQ(caalt_state(), 1u);
    EXPECT_EQ(CaAlternative_GetAlternativeService(&o, &t, &s), DRTPF_ERR_DEPENDENCY);
    drain();
}

TEST_F(CaAlternativeTest, WithoutAnEntryTheNextSdtAnswers) {
    caalt_handle_event(ev(CAALTERNATIVE_REQUEST_START));
    drain();
    // Nothing is cached yet, so only the error event goes out. The model keeps 0xE2 and uses it in
    // the event that the later SDT sets off.
    caalt_handle_event(ev(NOTIFY_CA_SERVICE_UNAVAILABLE, 0, 0xE2, 0x66));
    auto v = drain();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].header.type, M_NOTIFY_ERROR_EVENT);
    EXPECT_EQ(caalt_state(), 2u);
    // An SDT of another network is not cached and answers nothing.
    sdt_arrives(0, {{0x0401, 0x03, linkage(kTsid, kOnid, 0x0400, {})}}, 0x0007);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(caalt_state(), 2u);
    // The same linkage as before, now under the expected network id: the descriptor was identical,
    // so it was the id of the SDT itself that kept the first one out.
    sdt_arrives(1, {{0x0401, 0x03, linkage(kTsid, kOnid, 0x0400, {})}});
    v = drain();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].header.type, M_NOTIFY_CA_ALTERNATIVE_SERVICE);
    EXPECT_EQ(v[0].params[0], 0xE2u);
    EXPECT_EQ(caalt_state(), 1u);
    const uint8_t* text = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(DRTPF_Model_CaAlternative_GetMessage(&text, &len), DRTPF_ERR_DEPENDENCY);  // no message number
    caalt_handle_event(ev(CAALTERNATIVE_REQUEST_STOP));
    EXPECT_EQ(caalt_state(), 0u);
}

TEST_F(CaAlternativeTest, MessagesAreCutAtTheirSlotAndNumbersAboveSixtyDropped) {
    caalt_handle_event(ev(CAALTERNATIVE_REQUEST_START));
    const std::string long_text(200, 'x');
    // With 200 characters the descriptor length is 7 + 1 + 200 = 208, which still fits its byte,
    // so the cut to 160 is made by the model and not by the test data.
    sdt_arrives(0, {{0x0401, 0x03, linkage(kTsid, kOnid, 0x0400, message(60, long_text))},
                    {0x0402, 0x03, linkage(kTsid, kOnid, 0x0400, message(61, "too high"))}});
    caalt_handle_event(ev(NOTIFY_CA_SERVICE_UNAVAILABLE, 0, 1, 2));
    const uint8_t* text = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(DRTPF_Model_CaAlternative_GetMessage(&text, &len), 0u);
    EXPECT_EQ(len, kCaAltMessageMax);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), len), long_text.substr(0, kCaAltMessageMax));
    DRTPF_Model_CaAlternative_ReleaseMessage();
    caalt_linkage_view_t l[4];
    // The array has room for 4, and the return value tells how many entries were filled. The
    // linkage with message number 61 is still cached; only its text is dropped, which shows as
    // message 0.
    ASSERT_EQ(caalt_linkages(l, 4), 2u);
    EXPECT_EQ(l[0].src_sid, 0x0402);  // most recent first
    EXPECT_EQ(l[0].message, 0);       // 61 is beyond the 60 slots
    EXPECT_EQ(l[1].message, 60);
    drain();
}

TEST_F(CaAlternativeTest, AThirtyThirdLinkageReplacesTheOldest) {
    caalt_handle_event(ev(CAALTERNATIVE_REQUEST_START));
    std::vector<section_test::Service> services;
    // Sources 0x0500 to 0x051F fill all 32 entries from a single section, leaving 0x0500 as the
    // oldest.
    for (uint16_t i = 0; i < 32; ++i) services.push_back({uint16_t(0x0500 + i), 0x03, linkage(kTsid, kOnid, 0x0400, {})});
    sdt_arrives(0, services);
    caalt_linkage_view_t l[kCaAltLinkages];
    ASSERT_EQ(caalt_linkages(l, kCaAltLinkages), 32u);
    EXPECT_EQ(l[31].src_sid, 0x0500);  // the least recently used
    sdt_arrives(1, {{0x0600, 0x03, linkage(kTsid, kOnid, 0x0401, {})}});
    // The second SDT lists only 0x0600, yet the count stays at 32: entries from an earlier version
    // are kept until they are pushed out. 0x0500 goes, and 0x0501 moves to the last place.
    ASSERT_EQ(caalt_linkages(l, kCaAltLinkages), 32u);
    EXPECT_EQ(l[0].src_sid, 0x0600);
    EXPECT_EQ(l[0].dst_sid, 0x0401);
    for (const auto& e : l) EXPECT_NE(e.src_sid, 0x0500);
    EXPECT_EQ(l[31].src_sid, 0x0501);
    // The same source again reuses its entry.
    sdt_arrives(2, {{0x0510, 0x03, linkage(kTsid, kOnid, 0x0402, {})}});
    // 0x0510 was already cached, so its entry moves to the front with the new target 0x0402 and
    // the count does not change.
    ASSERT_EQ(caalt_linkages(l, kCaAltLinkages), 32u);
    EXPECT_EQ(l[0].src_sid, 0x0510);
    EXPECT_EQ(l[0].dst_sid, 0x0402);
    drain();
}

}  // namespace
