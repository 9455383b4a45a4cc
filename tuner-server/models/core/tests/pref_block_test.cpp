/*
 * Tests the preference block, a byte array addressed by offset, and when its changes reach the
 * saved copy. Changes at late offsets arm a two-second deadline and are saved by the preference
 * task, while the others wait for a flush. Most tests move a held clock by hand and use settle()
 * or sync_pref() to let the task catch up between steps. Byte 1 of the block counts successful
 * saves, and saved_counter() gives -1 as long as nothing has been saved.
 */
#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "tuner-server/events/console_pause.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/models/core/tests/settings_fixture.h"

namespace {

using PrefBlock = Settings;

TEST_F(PrefBlock, EmptyHomeLoadsTheGeneratedDefaults) {
    EXPECT_EQ(pref_word(3355), 1u);  // set on every load of the defaults
    EXPECT_EQ(pref_byte(3516), 0);
    // Items of the table the build turned into the default block.
    EXPECT_EQ(pref_byte(0), 1);      // version
    EXPECT_EQ(pref_byte(257), 20);   // last volume
    EXPECT_EQ(pref_byte(521), 100);  // hotel max volume
    EXPECT_EQ(pref_byte(522), 255);
    EXPECT_EQ(pref_byte(1798), 3);   // displayMode_HD[6]
    EXPECT_EQ(pref_byte(2883), 1);   // DHCP on
    // Neutral: no credentials or accounts.
    for (uint32_t offset : {2579u, 2612u, 2781u, 2814u, 2903u, 3103u}) EXPECT_EQ(pref_byte(offset), 0) << offset;
    // Loading is not a change: nothing was saved.
    EXPECT_TRUE(saved_block().empty());
}

TEST_F(PrefBlock, AChangeSavedByOneProcessIsLoadedByTheNext) {
    set_byte(2574, 7);
    ASSERT_EQ(DRTPF_Model_Pref_Flush(), 0u);
    EXPECT_EQ(saved_block().size(), size_t(kPrefSavedSize));
    restart_pref();
    EXPECT_EQ(pref_byte(2574), 7);
    // The counter is 0 in the defaults and goes up with the save, so a 1 here proves that the
    // saved block was loaded.
    EXPECT_EQ(pref_byte(1), 1);  // the saved counter, not the default's
}

TEST_F(PrefBlock, SavedDataOfAnotherLengthLoadsTheDefaults) {
    // One byte too short, so the block is refused as a whole. Had it been used, the volume at 257
    // would read 0x33, which is 51, and not 20.
    std::vector<uint8_t> bytes(kPrefSavedSize - 1, 0x33);
    ASSERT_TRUE(MacPD_SaveData(kPrefSavedName, bytes.data(), uint32_t(bytes.size())));
    restart_pref();
    EXPECT_EQ(pref_byte(257), 20);
    EXPECT_EQ(pref_byte(1), 0);  // the counter comes from the defaults
}

TEST_F(PrefBlock, LoadedDetachableParameterAboveOneBecomesZero) {
    std::vector<uint8_t> bytes(kPrefSavedSize, 0);
    bytes[3516] = 5;
    bytes[3355] = 3;
    ASSERT_TRUE(MacPD_SaveData(kPrefSavedName, bytes.data(), uint32_t(bytes.size())));
    restart_pref();
    EXPECT_EQ(pref_byte(3516), 0);
    EXPECT_EQ(pref_word(3355), 3u);  // saved data keeps its own recording quality
}

// A range is accepted when offset plus length is at most 8186: 8180 + 6 just fits, 8180 + 7 does
// not, and an empty range at the very end is fine. 0xFFFFFF00 + 0x200 would come out as 0x100 in
// 32 bits and look valid, so the check must not rely on that sum.
TEST_F(PrefBlock, Bounds) {
    struct Case {
        uint32_t offset, len;
        bool accepted;
    } cases[] = {
        {8180, 6, true},  {8180, 7, false}, {8186, 0, true},       {8186, 1, false},
        {0, 8186, true},  {0, 8187, false}, {0xFFFFFF00u, 0x200, false},  // the sum wraps
        {0xFFFFFFFFu, 1, false},
    };
    for (const Case& c : cases) {
        // The extra byte keeps data() from being null for a length of 0, so the null check does
        // not get in the way of those rows.
        std::vector<uint8_t> buf(std::min<uint32_t>(c.len, 9000) + 1, 0);
        const uint32_t want = c.accepted ? 0u : DRTPF_ERR_BAD_ARGUMENT;
        EXPECT_EQ(DRTPF_Model_Pref_GetData(c.offset, buf.data(), c.len), want) << c.offset << "," << c.len;
        // Writes back the bytes just read, so an accepted row leaves the block as it was.
        EXPECT_EQ(DRTPF_Model_Pref_SetData(c.offset, buf.data(), c.len), want) << c.offset << "," << c.len;
    }
    EXPECT_EQ(DRTPF_Model_Pref_GetData(0, nullptr, 1), DRTPF_ERR_BAD_ARGUMENT);
    EXPECT_EQ(DRTPF_Model_Pref_SetData(0, nullptr, 1), DRTPF_ERR_BAD_ARGUMENT);
}

TEST_F(PrefBlock, LateWritesHalfASecondApartSaveOnceTwoSecondsAfterTheLast) {
    for (uint8_t volume : {21, 22, 23}) {
        set_byte(257, volume);
        // Lets the task take in the write before time moves on, so that its deadline counts from
        // the moment of the write.
        settle();
        pmo_clock_advance_ms(500);
    }
    // 1,500 ms after the first write the deadline of the third has 1,500 ms to go.
    settle();
    // The writes come at 0, 500 and 1,000 ms, so the last deadline is at 3,000 ms. The clock
    // stands at 1,500 here, reaches 2,999 without a save, and the next millisecond triggers it.
    pmo_clock_advance_ms(1499);
    settle();
    EXPECT_EQ(saved_counter(), -1);
    pmo_clock_advance_ms(1);
    ASSERT_TRUE(eventually([] { return saved_counter() == 1; }));
    EXPECT_EQ(saved_block()[257], 23);
    pmo_clock_advance_ms(10000);
    sync_pref();
    EXPECT_EQ(saved_counter(), 1);  // one save only
}

TEST_F(PrefBlock, LateWriteRequestedThroughTheQueueIsSavedLate) {
    uint8_t volume = 31;
    // The request carries the offset, a pointer to the caller's bytes and the length. Since only
    // the address travels, volume has to stay alive until the reply is in.
    _event_t set = event(M_PREF_REQUEST_SETDATA, 3, 44, 257, uintptr_t(&volume), 1);
    ASSERT_EQ(drtpfevent_post(g_pref_queue.load(), set), 0u);
    _event_t reply{};
    ASSERT_TRUE(take(gModelQueue.load(), &reply));
    EXPECT_EQ(reply.params[0], 0u);
    settle();
    pmo_clock_advance_ms(1999);
    settle();
    EXPECT_EQ(saved_counter(), -1);
    pmo_clock_advance_ms(1);
    ASSERT_TRUE(eventually([] { return saved_counter() == 1; }));
    EXPECT_EQ(saved_block()[257], 31);
}

TEST_F(PrefBlock, EqualBytesArmNoDeadline) {
    set_byte(257, 20);  // the default's value
    pmo_clock_advance_ms(5000);
    // The flush behind this call finds nothing to save either, so an equal write does not mark the
    // block dirty at all.
    sync_pref();
    EXPECT_EQ(saved_counter(), -1);
}

// Writing the same late offset again pushes the deadline back, but a different one joins the
// deadline already running. The volume is set at 0 ms and the two bytes at 1,000 ms, and one save
// at 2,000 ms contains both.
TEST_F(PrefBlock, ASecondLateOffsetRidesOnTheFirstOnesDeadline) {
    set_byte(257, 30);
    settle();
    pmo_clock_advance_ms(1000);
    settle();
    const uint8_t sid[2] = {0x08, 0x04};
    ASSERT_EQ(DRTPF_Model_Pref_SetData(261, sid, 2), 0u);
    sync_pref();
    settle();
    pmo_clock_advance_ms(1000);  // 2,000 ms after the volume change
    ASSERT_TRUE(eventually([] { return saved_counter() == 1; }));
    const std::vector<uint8_t> saved = saved_block();
    EXPECT_EQ(saved[257], 30);
    EXPECT_EQ(saved[261], 0x08);
    EXPECT_EQ(saved[262], 0x04);
}

TEST_F(PrefBlock, DisplayModeByteZeroWaitsForFlushWhileByteOneIsLate) {
    set_byte(1792, 9);
    pmo_clock_advance_ms(5000);
    sync_pref();  // a flush request: it saves the immediate change
    EXPECT_EQ(saved_counter(), 1);
    EXPECT_EQ(saved_block()[1792], 9);

    set_byte(1793, 9);
    sync_pref();  // nothing immediate is dirty: the late save stays pending
    EXPECT_EQ(saved_counter(), 1);
    settle();
    pmo_clock_advance_ms(2000);
    ASSERT_TRUE(eventually([] { return saved_counter() == 2; }));
    EXPECT_EQ(saved_block()[1793], 9);
}

// Offset 1792 arms no deadline, so even a minute on the clock saves nothing until the flush.
TEST_F(PrefBlock, ImmediateChangeWaitsForExplicitFlush) {
    set_byte(1792, 4);
    pmo_clock_advance_ms(60000);
    EXPECT_EQ(saved_counter(), -1);
    EXPECT_EQ(DRTPF_Model_Pref_Flush(), 0u);
    EXPECT_EQ(saved_counter(), 1);
    EXPECT_EQ(DRTPF_Model_Pref_Flush(), 0u);  // nothing dirty: no second save
    EXPECT_EQ(saved_counter(), 1);
}

// The counter is a single byte: the first save takes 254 to 255 and the second to 0, which is
// still distinct from the -1 for no save.
TEST_F(PrefBlock, SaveCounterWraps) {
    set_byte(1, 254);
    ASSERT_EQ(DRTPF_Model_Pref_Flush(), 0u);
    EXPECT_EQ(saved_counter(), 255);
    set_byte(1792, 1);
    ASSERT_EQ(DRTPF_Model_Pref_Flush(), 0u);
    EXPECT_EQ(saved_counter(), 0);
}

TEST_F(PrefBlock, FailedSaveStaysDirtyAndLandsAtTheNextFlush) {
    set_byte(2574, 9);
    block_saves();
    EXPECT_EQ(DRTPF_Model_Pref_Flush(), DRTPF_ERR_DEPENDENCY);
    EXPECT_EQ(pref_byte(1), 0);  // the counter is not spent on a save that failed
    unblock_saves();
    EXPECT_EQ(DRTPF_Model_Pref_Flush(), 0u);
    EXPECT_EQ(saved_counter(), 1);
    EXPECT_EQ(saved_block()[2574], 9);
}

TEST_F(PrefBlock, FailedLateSaveIsTriedAgainByTheNextLateWrite) {
    block_saves();
    set_byte(257, 40);
    settle();
    pmo_clock_advance_ms(2000);
    // The task runs a due expiry before it takes the next message, so by the second answer
    // the failed late save has happened, whichever came first.
    sync_pref();
    sync_pref();
    unblock_saves();
    set_byte(260, 2);  // another late item: arms a new deadline
    settle();
    pmo_clock_advance_ms(2000);
    // The failed attempts are still pending in the defaults store: wait for the new value.
    ASSERT_TRUE(eventually([] { return saved_block().size() > 260 && saved_block()[260] == 2; }));
    EXPECT_EQ(saved_block()[257], 40);
    // Only the save that succeeded is counted. It also carries the volume of 40 from the failed
    // attempt, which had stayed dirty.
    EXPECT_EQ(saved_counter(), 1);
}

// Clear loads the defaults, copies chosen items of the initial setting over them and saves. The
// items sit at other offsets and often in other widths there: the word at 2052 + 4 * 2 becomes the
// byte at 1792 + 2, and the one at 2180 + 4 * 15 the byte at 853 + 20 * 15, in record 15.
TEST_F(PrefBlock, ClearLoadsTheDefaultsWithTheInitialSettingOverlay) {
    uint8_t init[kInitSetSize];
    DRTPF_PD_InitSet_GetInitialSetting(init);
    auto put = [&](uint32_t off, uint32_t v) { std::memcpy(init + off, &v, 4); };
    put(2416, 0x112);  // parental_level: only the low byte is copied
    put(2876, 3);      // defaultRecQuality, four bytes
    put(2052 + 4 * 2, 5);  // displayMode_HD[2]
    put(2180 + 4 * 15, 6);  // video_film_mode of record 15
    put(2756, 2);      // epgFontSize
    DRTPF_PD_InitSet_SetInitialSetting(init);
    // Has to be gone after the clear, which brings back the default volume of 20.
    set_byte(257, 77);
    const uint8_t mute = 1;
    ASSERT_EQ(DRTPF_Model_Pref_SetData(8184, &mute, 1), 0u);

    ASSERT_EQ(DRTPF_Model_Pref_Clear(), 0u);
    struct Case {
        uint32_t offset, size, value;
    } cases[] = {
        {2574, 1, 0x12}, {3355, 4, 3},  {1794, 1, 5},  {853 + 20 * 15, 1, 6}, {3585, 1, 2},
        {1792, 1, 7},    {2308, 4, 0x00FFFFFF},          // quick start on by default
        {2578, 1, 1},    {851 + 20 * 6, 1, 0},           // video_dynamic_gamma[6]
        {257, 1, 20},    {8184, 1, 1},                   // the unsaved tail stays
    };
    for (const Case& c : cases) {
        // Starts at 0 because a one-byte item fills only one byte of v, and the comparison takes
        // in all four.
        uint32_t v = 0;
        ASSERT_EQ(DRTPF_Model_Pref_GetData(c.offset, &v, c.size), 0u);
        EXPECT_EQ(v, c.value) << c.offset;
    }
    EXPECT_EQ(saved_counter(), 1);

    put(2384, 0);  // enableQuickStart off
    DRTPF_PD_InitSet_SetInitialSetting(init);
    ASSERT_EQ(DRTPF_Model_Pref_Clear(), 0u);
    EXPECT_EQ(pref_word(2308), 0u);
    EXPECT_EQ(saved_block()[2308] | saved_block()[2309] | saved_block()[2310], 0);
    EXPECT_EQ(saved_counter(), 1);  // the counter too comes from the defaults

    block_saves();
    EXPECT_EQ(DRTPF_Model_Pref_Clear(), DRTPF_ERR_DEPENDENCY);
}

// Replies go to gModelQueue with the requester's queue id, 44, still in the header, so passing
// them on is the dispatcher's job. The pointer and length are cleared in the reply, while the last
// two parameters return as sent.
TEST_F(PrefBlock, RequestsAreAnsweredOnTheDispatcherQueue) {
    uint8_t value = 0x5A, got = 0;
    _event_t set = event(M_PREF_REQUEST_SETDATA, 3, 44, 2305, uintptr_t(&value), 1, 0xAB, 0xCD);
    ASSERT_EQ(drtpfevent_post(g_pref_queue.load(), set), 0u);
    _event_t reply{};
    ASSERT_TRUE(take(gModelQueue.load(), &reply));
    EXPECT_EQ(reply.header.type, M_PREF_REPLY_SETDATA);
    EXPECT_EQ(reply.header.transactionId, 3);
    EXPECT_EQ(reply.header.responseMsq, 44);
    EXPECT_EQ(reply.params[0], 0u);
    EXPECT_EQ(reply.params[1] | reply.params[2], 0u);
    EXPECT_EQ(reply.params[3], 0xABu);
    EXPECT_EQ(reply.params[4], 0xCDu);
    _event_t get = event(M_PREF_REQUEST_GETDATA, 4, 44, 2305, uintptr_t(&got), 1);
    ASSERT_EQ(drtpfevent_post(g_pref_queue.load(), get), 0u);
    ASSERT_TRUE(take(gModelQueue.load(), &reply));
    EXPECT_EQ(reply.header.type, M_PREF_REPLY_GETDATA);
    EXPECT_EQ(got, 0x5A);
    _event_t bad = event(M_PREF_REQUEST_GETDATA, 5, 44, 8186, uintptr_t(&got), 1);
    ASSERT_EQ(drtpfevent_post(g_pref_queue.load(), bad), 0u);
    ASSERT_TRUE(take(gModelQueue.load(), &reply));
    EXPECT_EQ(reply.params[0], DRTPF_ERR_BAD_ARGUMENT);
    // Unknown requests get no reply.
    ASSERT_EQ(drtpfevent_post(g_pref_queue.load(), event(0x80228477, 6, 44)), 0u);
    // Its answer comes after the unknown request has been dealt with, so the empty queue below is
    // not just a matter of timing.
    sync_pref();
    EXPECT_EQ(pmo_msgq_count(gModelQueue.load()), 0);
    // A flush whose save fails says so.
    block_saves();
    set_byte(1792, 2);
    ASSERT_EQ(drtpfevent_post(g_pref_queue.load(), event(M_PREF_REQUEST_FLUSH, 7, 44)), 0u);
    ASSERT_TRUE(take(gModelQueue.load(), &reply));
    EXPECT_EQ(reply.header.type, M_PREF_REPLY_FLUSH);
    EXPECT_EQ(reply.params[0], DRTPF_ERR_DEPENDENCY);
    unblock_saves();
}

// Six writers, three of them on the same offset, run against a flusher while deadlines expire. The
// waits have a limit of 60 seconds, so a deadlock shows as a failure and not as a hanging test.
TEST_F(PrefBlock, ConcurrentLateWritesAgainstAFullQueueEndWithoutDeadlock) {
    pmo_clock_release();
    pmo_clock_inject(1700000000, 50);  // deadlines pass while the writers run
    std::atomic<bool> done{false};
    auto writer = [](uint32_t offset, int rounds) {
        for (int i = 0; i < rounds; ++i) {
            // Differs from the value of the round before, since an equal write would change
            // nothing and arm no deadline.
            const uint8_t v = uint8_t(i);
            DRTPF_Model_Pref_SetData(offset, &v, 1);
        }
    };
    std::vector<std::future<void>> writers;
    for (uint32_t offset : {257u, 257u, 260u, 2051u, 1793u, 257u})
        writers.push_back(std::async(std::launch::async, writer, offset, 3000));
    auto flusher = std::async(std::launch::async, [&] {
        while (!done.load()) DRTPF_Model_Pref_Flush();
    });
    for (auto& w : writers)
        ASSERT_EQ(w.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "writers stuck";
    // Set only after the writers are done, so that flushes compete with them the whole time.
    done = true;
    ASSERT_EQ(flusher.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // Saves what is still pending, which is why the saved byte can be compared with the one in
    // memory.
    ASSERT_EQ(DRTPF_Model_Pref_Finalize(), 0u);
    uint8_t v = 0;
    ASSERT_EQ(DRTPF_Model_Pref_GetData(257, &v, 1), 0u);
    EXPECT_EQ(saved_block()[257], v);  // the last state is saved
}

// Text secrets share a marker and binary ones the bytes 9A BC, so two searches of the output cover
// them all. The network name must still be printed, so masking everything would fail as well.
TEST_F(PrefBlock, ShowprefPrintsNoSecret) {
    auto put_text = [](uint32_t offset, const char* text) {
        ASSERT_EQ(DRTPF_Model_Pref_SetData(offset, text, uint32_t(std::strlen(text))), 0u);
    };
    put_text(2612, "s3cret-2g");
    put_text(2713, "s3cret-5g");
    put_text(2814, "s3cret-st");
    put_text(3103, "s3cret-account");
    put_text(2781, "HomeNet");
    const uint8_t pw[2] = {0x9A, 0xBC};
    for (uint32_t offset : {512u, 2575u, 6656u, 6658u}) ASSERT_EQ(DRTPF_Model_Pref_SetData(offset, pw, 2), 0u);
    // Static because the lambda below has no captures and could not reach a local variable.
    static int pauses;
    pauses = 0;
    model_console_set_key_wait([] { ++pauses; });
    ::testing::internal::CaptureStdout();
    showpref();
    const std::string out = ::testing::internal::GetCapturedStdout();
    model_console_set_key_wait(nullptr);
    EXPECT_EQ(out.find("s3cret"), std::string::npos);
    EXPECT_EQ(out.find("9a bc"), std::string::npos);
    EXPECT_NE(out.find("wifi.st_mode.pass_phrase = ********\n"), std::string::npos);
    EXPECT_NE(out.find("ombrel.user_passward = ********\n"), std::string::npos);
    EXPECT_NE(out.find("hotelMode_setting.password = ** **\n"), std::string::npos);
    EXPECT_NE(out.find("factory_manufacture_password = ** **\n"), std::string::npos);
    EXPECT_NE(out.find("wifi.st_mode.ssid = HomeNet\n"), std::string::npos);
    // Values are printed in hexadecimal: 14 is the default volume of 20.
    EXPECT_NE(out.find("lastUsed_info.last_volume = 14\n"), std::string::npos);
    EXPECT_NE(out.find("dispModeData[15].input_manual_skip = "), std::string::npos);
    EXPECT_NE(out.find("view_book_info[19].event_name = "), std::string::npos);
    EXPECT_NE(out.find("reserved_block9 = "), std::string::npos);
    EXPECT_EQ(pauses, 6);
}

TEST_F(PrefBlock, SetprefAppliesAndSavesOneLine) {
    ::testing::internal::CaptureStdout();
    // Blanks around the name, the dot and the equals sign are ignored. The volume is a late item,
    // yet setpref saves it at once, with no flush or clock step here.
    setpref("  lastUsed_info . last_volume = 33 ");
    setpref("no_such_item = 1");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(pref_byte(257), 33);
    // One save for two calls: the line with the unknown name prints a failure and saves nothing.
    EXPECT_EQ(saved_counter(), 1);
    EXPECT_EQ(saved_block()[257], 33);
    EXPECT_NE(out.find("failed\n"), std::string::npos);
}

}  // namespace
