/*
 * Drives the flight recorder through its calls and checks what it stores, what it drops and what
 * it prints. Recording begins with flight_record_init, which stores a line of its own, so the
 * texts a test writes start at index 1. Stored lines are read back by index through line(), while
 * warnings go to stdout and are caught by captured().
 */
#include <string>
#include <thread>
#include <vector>

#include "tuner-server/runtime/tests/runtime_fixture.h"

namespace {

using FlightTest = Runtime;

// Gives a marker instead of failing when entry i cannot be read, so a missing line shows up as a
// plain mismatch in the comparison.
std::string line(int32_t i) {
    char buf[PMO_FLIGHT_TEXT + 8] = {0};
    if (!flight_record_line(i, buf, sizeof buf, nullptr)) return "<none>";
    return buf;
}

std::string captured(const std::function<void()> &f) {
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
}

TEST_F(FlightTest, KeepsLinesAcrossFinalize) {
    // 2016-04-01 09:08:07 in Japan; the clock stands still, so a finalize that waited on it
    // would never return.
    pmo_clock_inject(1459468800 + 8 * 60 + 7, 0);
    flight_record_init();
    flight_record_printf("select ch %d\n", 101);
    flight_record_finalize();
    flight_record_printf("after the end\n");
    // Start line, one text and finish line: the text printed after finalize adds nothing.
    ASSERT_EQ(flight_record_count(), 3);
    EXPECT_EQ(line(0), "-------- Start flight recording --------\n");
    EXPECT_EQ(line(1), "select ch 101\n");
    // 1459468800 is midnight UTC; 487 seconds more make 00:08:07, which is 09:08:07 at nine hours
    // ahead.
    EXPECT_EQ(line(2), "-------- Finish flight recording @ 160401 09:08:07 --------\n");
    // A finished recorder is not started again.
    EXPECT_EQ(captured([] { flight_record_init(); }),
              "wng : flight_record_init() already initialized or error occurred\n");
    EXPECT_EQ(flight_record_count(), 3);
    EXPECT_EQ(captured([] { flight_record_fmt(); }), "Please, Power off!\n");
}

TEST_F(FlightTest, LongLineIsStoredCutAndRecordingGoesOn) {
    flight_record_init();
    const std::string l134(134, 'a');
    const std::string l135(135, 'b');
    EXPECT_EQ(captured([&] { flight_record_printf("%s", l134.c_str()); }), "");
    const std::string warn = captured([&] { flight_record_printf("%s", l135.c_str()); });
    EXPECT_EQ(warn, "wng : flight_record_printf() Length of log strings is TOO LONG!!!\n[" +
                        std::string(133, 'b') + "...]\n");
    flight_record_printf("next\n");
    // Both long texts are stored as 133 characters, yet 134 is cut silently and 135 draws the
    // warning; the lost count rises by one for the pair.
    EXPECT_EQ(line(1), std::string(133, 'a'));
    EXPECT_EQ(line(2), std::string(133, 'b'));
    EXPECT_EQ(line(3), "next\n");
    EXPECT_EQ(flight_record_lost(), 1);
}

TEST_F(FlightTest, RingKeepsTheFirstLinesFromManyTasks) {
    flight_record_init();  // the start line takes one entry
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; t++)
        writers.emplace_back([t] {
            for (int i = 0; i < 600; i++) flight_record_printf("t%d line %d\n", t, i);
        });
    for (auto &w : writers) w.join();
    EXPECT_EQ(flight_record_count(), PMO_FLIGHT_ENTRIES);
    // The start line and 2,400 texts compete for the entries, so stored plus lost makes 2,401
    // however the threads interleave.
    EXPECT_EQ(flight_record_lost(), 1 + 4 * 600 - PMO_FLIGHT_ENTRIES);
    flight_record_printf("one more\n");
    EXPECT_EQ(flight_record_lost(), 2 + 4 * 600 - PMO_FLIGHT_ENTRIES);
    flight_record_finalize();
    // On a full ring the finish line finds no entry, so the count stays put.
    EXPECT_EQ(flight_record_count(), PMO_FLIGHT_ENTRIES);
}

TEST_F(FlightTest, ListingCommandsReturnAtOnce) {
    EXPECT_EQ(captured([] { flight_record_ls(); }), "Mouting /tmp/frlog\n");
    EXPECT_EQ(captured([] { flight_record_cat(3); }), "");
    EXPECT_EQ(captured([] { flight_record_cat(60); }), "Please set file number\n");
    // Nothing is recorded before the start.
    flight_record_printf("too early\n");
    EXPECT_EQ(flight_record_count(), 0);
}

}  // namespace
