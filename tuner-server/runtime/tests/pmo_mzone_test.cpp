/*
 * Checks the memory zones: which configurations are accepted, how blocks are rounded, split and
 * merged, and how a zone grows and shrinks back. A zone is created from a size, a growth step and
 * a maximum and is then addressed by its id. Most tests allocate or free and then compare the
 * numbers from pmo_mzone_stat, so a fault in the bookkeeping shows even when the returned pointers
 * look right. Calls that refuse their arguments return 1, or null for an allocation.
 */
#include <cstring>
#include <vector>

#include "tuner-server/runtime/tests/runtime_fixture.h"

namespace {

using MzoneTest = Runtime;

// Type 2 is the default because type 1 is refused; a step of 0 with max equal to size makes a zone
// that cannot grow.
_pmo_mzone_config_t cfg(int32_t size, int32_t step, int32_t max, uint32_t type = 2) {
    return _pmo_mzone_config_t{nullptr, type, size, step, max};
}

// The result is zeroed first, so after a failed call the caller compares zeros, not stray memory.
_pmo_mzone_stat_t stat_of(int32_t id) {
    _pmo_mzone_stat_t s{};
    EXPECT_EQ(pmo_mzone_stat(id, &s), 0);
    return s;
}

TEST_F(MzoneTest, ConfigurationChecks) {
    struct Case {
        _pmo_mzone_config_t c;
        int32_t want;
    };
    // A growing zone must reach its maximum in whole steps: 65,536 - 16,384 is three steps of
    // 16,384, while 16,384 - 4,096 = 12,288 is one and a half steps of 8,192.
    const Case cases[] = {
        {cfg(4096, 0, 4096), 0},
        {cfg(16384, 16384, 65536), 0},
        {cfg(4000, 0, 4096), 1},         // not a multiple of 4,096
        {cfg(0, 0, 4096), 1},
        {cfg(4096, -4096, 8192), 1},
        {cfg(8192, 0, 4096), 1},          // max below size
        {cfg(4096, 8192, 8192), 1},       // max - size below step
        {cfg(4096, 8192, 16384), 1},      // step does not divide max - size
        {cfg(4096, 4096, 8192, 1), 1},    // fixed-memory zones are refused
    };
    for (const Case &c : cases) {
        int32_t id = 0;
        EXPECT_EQ(pmo_mzone_create("cfg", &c.c, &id), c.want)
            << c.c.size << " " << c.c.step << " " << c.c.max << " " << c.c.type;
    }
    int32_t id;
    EXPECT_EQ(pmo_mzone_create("cfg", nullptr, &id), 1);
    const _pmo_mzone_config_t ok = cfg(4096, 0, 4096);
    EXPECT_EQ(pmo_mzone_create("cfg", &ok, nullptr), 1);
}

TEST_F(MzoneTest, BlocksAreRoundedAlignedAndMergedOnFree) {
    const _pmo_mzone_config_t c = cfg(16384, 0, 16384);
    int32_t id = 0;
    ASSERT_EQ(pmo_mzone_create("merge", &c, &id), 0);
    EXPECT_EQ(pmo_mzone_alloc(id, 0), nullptr);
    EXPECT_EQ(pmo_mzone_alloc(id, -1), nullptr);
    void *one = pmo_mzone_alloc(id, 1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(one) % 32, 0u);
    // One byte costs a full 32-byte unit, leaving 16,352.
    EXPECT_EQ(stat_of(id).freeBytes, 16384 - 32);
    EXPECT_EQ(pmo_mzone_free(id, one), 0);

    auto *a = static_cast<uint8_t *>(pmo_mzone_alloc(id, 4096));
    auto *b = static_cast<uint8_t *>(pmo_mzone_alloc(id, 4096));
    auto *c3 = static_cast<uint8_t *>(pmo_mzone_alloc(id, 4096));
    ASSERT_TRUE(a && b && c3);
    // Neighbouring blocks touch, with no header between them, so filling all 12,288 bytes below
    // must not disturb the zone's own records.
    EXPECT_EQ(b, a + 4096);
    EXPECT_EQ(c3, b + 4096);
    memset(a, 0xAA, 4096 * 3);
    _pmo_mzone_stat_t s = stat_of(id);
    EXPECT_EQ(s.freeBlocks, 1);
    EXPECT_EQ(s.maxFree, 4096);
    EXPECT_EQ(s.usedBlocks, 3);

    // Freeing b and then a joins two neighbours into 8,192 bytes. The last 4,096 stay a separate
    // free block, because c3 still lies between them.
    EXPECT_EQ(pmo_mzone_free(id, b), 0);
    EXPECT_EQ(pmo_mzone_free(id, a), 0);
    s = stat_of(id);
    EXPECT_EQ(s.freeBlocks, 2);
    EXPECT_EQ(s.maxFree, 8192);
    EXPECT_EQ(s.usedBlocks, 1);
    // The merged block starts at the first address: a request of 8,192 gets it back.
    EXPECT_EQ(pmo_mzone_alloc(id, 8192), a);

    EXPECT_EQ(pmo_mzone_free(id, c3), 0);
    // A pointer is accepted only if it is the start of a block in use in that very zone; the
    // refused calls return 1.
    EXPECT_EQ(pmo_mzone_free(id, c3), 1);        // twice
    EXPECT_EQ(pmo_mzone_free(id, a + 32), 1);    // inside a block
    int32_t other = 0;
    ASSERT_EQ(pmo_mzone_create("other", &c, &other), 0);
    EXPECT_EQ(pmo_mzone_free(other, a), 1);      // of another zone
    EXPECT_EQ(pmo_mzone_free(99, a), 1);
}

TEST_F(MzoneTest, AllocationToExhaustionAndRelease) {
    const _pmo_mzone_config_t c = cfg(65536, 0, 65536);
    int32_t id = 0;
    ASSERT_EQ(pmo_mzone_create("exhaust", &c, &id), 0);
    std::vector<void *> blocks;
    // Mixed sizes across the small classes until nothing fits.
    const int32_t sizes[] = {100, 3000, 32, 9000, 500};
    for (int i = 0;; i++) {
        void *p = pmo_mzone_alloc(id, sizes[i % 5]);
        if (!p) break;
        blocks.push_back(p);
    }
    _pmo_mzone_stat_t s = stat_of(id);
    // 9,000 rounds up to 282 units of 32, or 9,024, the largest request of the cycle. Whichever
    // size failed, no free block can be as large as that.
    EXPECT_LT(s.maxFree, 9024);
    EXPECT_EQ(s.usedBlocks, static_cast<int32_t>(blocks.size()));
    // Free every other block, then the rest: the zone ends as one free block again.
    for (size_t i = 0; i < blocks.size(); i += 2) EXPECT_EQ(pmo_mzone_free(id, blocks[i]), 0);
    // The blocks freed here lie among those freed by the first pass, so merging has to work on
    // both sides to end with one block.
    for (size_t i = 1; i < blocks.size(); i += 2) EXPECT_EQ(pmo_mzone_free(id, blocks[i]), 0);
    s = stat_of(id);
    EXPECT_EQ(s.freeBytes, 65536);
    EXPECT_EQ(s.maxFree, 65536);
    EXPECT_EQ(s.freeBlocks, 1);
    EXPECT_EQ(s.usedBlocks, 0);
    // The merged block must be usable in full, after which not even one byte is left.
    EXPECT_NE(pmo_mzone_alloc(id, 65536), nullptr);
    EXPECT_EQ(pmo_mzone_alloc(id, 1), nullptr);
}

TEST_F(MzoneTest, GrowthResetAndDroppingGrownRegions) {
    const _pmo_mzone_config_t c = cfg(16384, 16384, 65536);
    int32_t id = 0;
    ASSERT_EQ(pmo_mzone_create("grow", &c, &id), 0);
    void *first = pmo_mzone_alloc(id, 16384);
    ASSERT_NE(first, nullptr);
    // Larger than any free block: grows by the rounded-up number of steps.
    void *big = pmo_mzone_alloc(id, 20000);
    ASSERT_NE(big, nullptr);
    _pmo_mzone_stat_t s = stat_of(id);
    // 20,000 bytes need two steps of 16,384, that is 32,768, and leave 12,768. Being a multiple of
    // 32, 20,000 is not rounded.
    EXPECT_EQ(s.freeBytes, 32768 - 20000);
    EXPECT_EQ(s.maxFree, 32768 - 20000);
    // The 12,768 free bytes are too small, so the zone grows by its last step. The next request
    // fails although those bytes are still free.
    EXPECT_NE(pmo_mzone_alloc(id, 16384), nullptr);  // the third region: 65,536 in all
    EXPECT_EQ(pmo_mzone_alloc(id, 16384), nullptr);  // would pass the maximum

    ASSERT_EQ(pmo_mzone_reset(id), 0);
    s = stat_of(id);
    // The reset gives up the grown regions as well as the blocks, so only the initial 16,384 bytes
    // count.
    EXPECT_EQ(s.freeBytes, 16384);
    EXPECT_EQ(s.maxFree, 16384);
    EXPECT_EQ(s.freeBlocks, 1);
    EXPECT_EQ(s.usedBlocks, 0);
    EXPECT_EQ(pmo_mzone_free(id, big), 1);  // earlier blocks are gone

    EXPECT_NE(pmo_mzone_alloc(id, 4096), nullptr);
    EXPECT_NE(pmo_mzone_alloc(id, 16384), nullptr);  // grows again
    // Unlike the reset, this keeps blocks in the first region: the 4,096 stay in use and 12,288
    // are free, while the 16,384 block goes with its grown region.
    ASSERT_EQ(pmo_mzone_delataflush(id), 0);
    s = stat_of(id);
    EXPECT_EQ(s.freeBytes, 12288);
    EXPECT_EQ(s.usedBlocks, 1);
    EXPECT_EQ(pmo_mzone_reset(0), 1);
    EXPECT_EQ(pmo_mzone_delataflush(7), 1);
}

TEST_F(MzoneTest, DeletedIdsAreGivenAgain) {
    const _pmo_mzone_config_t c = cfg(4096, 0, 4096);
    int32_t ids[5] = {0};
    for (int i = 0; i < 3; i++) ASSERT_EQ(pmo_mzone_create("z", &c, &ids[i]), 0);
    EXPECT_EQ(ids[2], 3);
    ASSERT_EQ(pmo_mzone_delete(2), 0);
    // The lowest free id is given first, so the gap left by zone 2 is filled before id 4 is used.
    ASSERT_EQ(pmo_mzone_create("z", &c, &ids[3]), 0);
    EXPECT_EQ(ids[3], 2);
    ASSERT_EQ(pmo_mzone_delete(3), 0);
    ASSERT_EQ(pmo_mzone_create("z", &c, &ids[4]), 0);
    EXPECT_EQ(ids[4], 3);
    EXPECT_EQ(pmo_mzone_delete(3), 0);
    EXPECT_EQ(pmo_mzone_delete(3), 1);
    _pmo_mzone_stat_t s;
    // A deleted id is refused like one never given, until a new zone takes it over.
    EXPECT_EQ(pmo_mzone_stat(3, &s), 1);
    EXPECT_EQ(pmo_mzone_stat(1, nullptr), 1);
    EXPECT_EQ(pmo_mzone_alloc(3, 32), nullptr);
    // Past the first four entries the table grows.
    for (int i = 0; i < 6; i++) ASSERT_EQ(pmo_mzone_create("more", &c, &ids[0]), 0);
    // Zones 1 and 2 are still there, so the six new ones get 3 to 8.
    EXPECT_EQ(ids[0], 8);
}

TEST_F(MzoneTest, ListingShowsEveryZone) {
    const _pmo_mzone_config_t c = cfg(8192, 0, 8192);
    int32_t id = 0;
    ASSERT_EQ(pmo_mzone_create("listed zone", &c, &id), 0);
    pmo_mzone_alloc(id, 100);
    ::testing::internal::CaptureStdout();
    pmo_mzone_print();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("id name"), std::string::npos);
    char want[160];
    // The 100 bytes take 128 after rounding, which leaves 8,192 - 128 = 8,064.
    snprintf(want, sizeof want, "%2d %-32s %4d %8d %8d %8d %10d ", 1, "listed zone", 2, 8192, 128,
             8064, 8064);
    EXPECT_NE(out.find(want), std::string::npos) << out;
}

}  // namespace
