// The store of programme-guide notices held back while their queue is nearly full: one kept
// notice per filter id, service and segment (per section for present/following), the latest;
// given back oldest first; a full store refuses a new record but still replaces a kept one.
#include <gtest/gtest.h>

#include <vector>

#include "tuner-server/broadcast/section/shed_notices.h"

namespace {

// An update notice: result, filter id, service id, user data, section number.
_event_t notice(uint64_t filter, uint64_t service, uint64_t section, uint64_t user = 0) {
    _event_t e{};
    e.header.type = 0x1000;
    e.params[1] = filter;
    e.params[2] = service;
    e.params[3] = user;
    e.params[4] = section;
    return e;
}

std::vector<_event_t> take_all(section::ShedNotices &s) {
    std::vector<_event_t> out(section::ShedNotices::kCapacity + 1);
    out.resize(s.take(out.data(), out.size()));
    return out;
}

TEST(ShedNotices, OneNoticePerRecordTheLatestGivenBackOldestFirst) {
    section::ShedNotices s;
    EXPECT_TRUE(s.empty());
    struct Kept {
        const char *what;
        _event_t e;
    };
    const Kept kept[] = {
        {"schedule segment 0", notice(30, 0x400, 0, 1)},
        {"schedule segment 1", notice(30, 0x400, 8)},
        {"same segment 0, later section: replaces", notice(30, 0x400, 7, 2)},
        {"another service", notice(30, 0x401, 0)},
        {"another filter id", notice(31, 0x400, 0)},
        {"present/following section 0", notice(28, 0x400, 0)},
        {"present/following section 1: its own record", notice(28, 0x400, 1)},
        {"present/following section 0 again: replaces", notice(28, 0x400, 0, 3)},
    };
    for (const Kept &k : kept) EXPECT_TRUE(s.keep(k.e)) << k.what;
    const std::vector<_event_t> got = take_all(s);
    ASSERT_EQ(got.size(), 6u);
    // (filter, service, section, user data) of each, in the order first kept.
    const uint64_t want[6][4] = {{30, 0x400, 7, 2}, {30, 0x400, 8, 0}, {30, 0x401, 0, 0},
                                 {31, 0x400, 0, 0}, {28, 0x400, 0, 3}, {28, 0x400, 1, 0}};
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].params[1], want[i][0]);
        EXPECT_EQ(got[i].params[2], want[i][1]);
        EXPECT_EQ(got[i].params[4], want[i][2]);
        EXPECT_EQ(got[i].params[3], want[i][3]);
    }
    EXPECT_TRUE(s.empty());
}

TEST(ShedNotices, TakeMovesAtMostItsCountAndClearEmpties) {
    section::ShedNotices s;
    for (uint64_t sid = 1; sid <= 5; sid++) ASSERT_TRUE(s.keep(notice(30, sid, 0)));
    _event_t out[2];
    ASSERT_EQ(s.take(out, 2), 2u);
    EXPECT_EQ(out[0].params[2], 1u);
    EXPECT_EQ(out[1].params[2], 2u);
    ASSERT_EQ(s.take(out, 1), 1u);
    EXPECT_EQ(out[0].params[2], 3u);
    s.clear();
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.take(out, 2), 0u);
}

TEST(ShedNotices, AFullStoreRefusesANewRecordButReplacesAKeptOne) {
    section::ShedNotices s;
    for (uint64_t i = 0; i < section::ShedNotices::kCapacity; i++) ASSERT_TRUE(s.keep(notice(30, i, 0)));
    EXPECT_FALSE(s.keep(notice(30, section::ShedNotices::kCapacity, 0)));
    EXPECT_TRUE(s.keep(notice(30, 7, 3, 9)));  // segment 0 of service 7 again
    const std::vector<_event_t> got = take_all(s);
    ASSERT_EQ(got.size(), section::ShedNotices::kCapacity);
    EXPECT_EQ(got[7].params[4], 3u);
    EXPECT_EQ(got[7].params[3], 9u);
    EXPECT_EQ(got.back().params[2], section::ShedNotices::kCapacity - 1);
}

}  // namespace
