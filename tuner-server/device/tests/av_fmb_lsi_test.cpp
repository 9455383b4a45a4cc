// Transcoder LSI control: on this host every hardware path answers "not available" and comes
// back as a result; the request logic is checked against a recording host.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/paths.h"
#include "tools/testing/testing.h"
#include "tuner-server/device/av/fmb_lsi.h"

using namespace fmb;

namespace {

// Drives the transcoder control functions through the replaceable host that fmb_set_host installs.
// Tests that need to see requests copy the Linux host, swap in record_ioctl and install the copy;
// each ioctl then lands in g_requests in call order, and a question about the logical device type
// is answered from g_type. The fixture drops the host and empties the record around each test, so
// nothing recorded leaks into the next one. The byte-order, option, file-name and formatting
// helpers are called directly and need no host.
struct Recorded { uint32_t request; FmbParam param; };
std::vector<Recorded> g_requests;
// SetUp does not reset this, so a test that depends on the type sets it before the call.
uint16_t g_type = 0;

// The meaning of arg depends on the request, so it is touched only for the two requests whose type
// is known here. The parameter is copied by value, because the caller's struct may be gone when
// the test looks at it; for other requests param stays zero. The answer is FMB_OK throughout, so
// failures seen with this host come from the checks around the ioctl.
int32_t record_ioctl(int32_t, uint32_t req, void* arg) {
    Recorded r{req, {}};
    if (req == FMB_API_SET_PARAM) r.param = *static_cast<FmbParam*>(arg);
    if (req == FMB_API_GET_LOGICAL_DEVICE_TYPE) *static_cast<uint16_t*>(arg) = g_type;
    g_requests.push_back(r);
    return FMB_OK;
}

class FmbLsi : public ::testing::Test {
 protected:
    void SetUp() override { fmb_set_host(nullptr); g_requests.clear(); }
    void TearDown() override { fmb_set_host(nullptr); }
};

}  // namespace

TEST_F(FmbLsi, EveryHardwareCallAnswersNotAvailable) {
    uint16_t v16 = 0;
    uint32_t v32 = 0;
    uint64_t v64 = 0;
    uint8_t v8 = 0;
    uint16_t buf[16];
    FmbVersion version{};
    const uint8_t bytes[2] = {1, 2};
    // Building the table calls nothing: the lambdas capture by reference and run one by one in the
    // loop below. gfact and async share v64, so async sets it to the buffer size, 32 bytes, right
    // before its own call.
    const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
        {"glsi", [&] { return glsi(0x1028, &v16); }},
        {"glsi_multi", [&] { return glsi_multi(4, 0x1028, buf); }},
        {"slsi", [&] { return slsi(0x1028, 1); }},
        {"slsi2", [&] { return slsi2(0x1028, 1); }},
        {"slsi_multi", [&] { return slsi_multi(2, 0x1028, buf); }},
        {"gparam", [&] { return gparam(0x1028, 0, 16, &v32); }},
        {"sparam", [&] { return sparam(0x1028, 0, 16, 1); }},
        {"sparam2", [&] { return sparam2(0x1028, 0, 16, 1); }},
        {"gi2c", [&] { return gi2c(0x20, bytes, 2, 1, &v8); }},
        {"si2c_array", [&] { return si2c_array(0x20, bytes, 2); }},
        {"si2c_va", [&] { return si2c_va(0x20, 2, 1, 2); }},
        {"rfact", [&] { return rfact(1); }},
        {"rfact2", [&] { return rfact2(1); }},
        {"gfact", [&] { return gfact(&v64); }},
        {"async", [&] { v64 = sizeof buf; return async(1, buf, &v64); }},
        {"boot", [&] { return boot("firm/boot.bin"); }},
        {"dlfirm", [&] { return dlfirm("firm/main.bin"); }},
        {"wspi", [&] { return wspi("firm/rom.bin"); }},
        {"set_lsi_mode", [&] { return set_lsi_mode(1); }},
        {"set_lsi_mode2", [&] { return set_lsi_mode2(1); }},
        {"change_state", [&] { return change_state(1); }},
        {"change_state2", [&] { return change_state2(1); }},
        {"scmd", [&] { return scmd(1, 2, 3); }},
        {"strm_start_input", [&] { return strm_start_input(); }},
        {"strm_flush_input", [&] { return strm_flush_input(); }},
        {"strm_stop_input", [&] { return strm_stop_input(); }},
        {"strm_start_output", [&] { return strm_start_output(kFmbOutput1); }},
        {"strm_flush_output", [&] { return strm_flush_output(kFmbOutput2); }},
        {"strm_stop_output", [&] { return strm_stop_output(kFmbOutput1); }},
        {"set_logical_device", [&] { return set_logical_device(kFmbInput, 33); }},
        {"freset", [&] { return freset(); }},
        {"ver", [&] { return ver(&version); }},
        {"cparam", [&] { return cparam(); }},
        {"cparam2", [&] { return cparam2(); }},
        {"pusb", [&] { return pusb(1); }},
        {"plsi", [&] { return plsi(1); }},
        {"set_idle_param", [&] { return set_idle_param(); }},
        {"wait_fact", [&] { return wait_fact(1); }},
        {"start_async", [&] { return start_async(1); }},
        {"start_async2", [&] { return start_async2(1); }},
        {"output_stream", [&] { return output_stream(kFmbOutput1, "/dev/null", false); }},
        {"input_stream", [&] { return input_stream("/dev/null"); }},
        {"wait_for_output_stream_complete", [&] { return wait_for_output_stream_complete("x", 2048); }},
        {"wait_for_output2_stream_complete", [&] { return wait_for_output2_stream_complete("x", 2048); }},
        {"wait_for_dvdvideo_output_complete", [&] { return wait_for_dvdvideo_output_complete("x"); }},
    };
    // EXPECT rather than ASSERT, so one wrong answer does not hide the rest; the name tells which
    // call failed.
    for (const auto& [name, call] : calls) EXPECT_EQ(call(), FMB_NOT_AVAILABLE) << name;
    int key = 0;
    EXPECT_EQ(wait_for_key_input('y', 'n', &key), FMB_NOT_AVAILABLE);
    // After all the refused calls the main descriptor slot still holds 0, so none of them left a
    // descriptor behind.
    EXPECT_EQ(fmb_handles().fd[kFmbMain], 0);
}

TEST_F(FmbLsi, BuildMp4RunsNothingAndKeepsTheFile) {
    const std::string mdat = quarn::testing::home() + "/clip.mdat";
    // The unnamed stream is destroyed at the end of the statement, which writes and closes the
    // file before the call below sees it.
    std::ofstream(mdat) << "x";
    EXPECT_EQ(build_mp4_file(mdat.c_str(), "1", true), FMB_NOT_AVAILABLE);
    struct stat st {};
    EXPECT_EQ(stat(mdat.c_str(), &st), 0);
    // This call gets a different answer from the one above: a bad argument is reported as such and
    // not covered by "not available".
    EXPECT_EQ(build_mp4_file("clip.mp4", "1", false), FMB_BAD_ARGUMENT);
}

TEST_F(FmbLsi, RequestLogicOnARecordingHost) {
    // Only ioctl is replaced; the other members keep their Linux values.
    FmbHost host = fmb_linux_host();
    host.ioctl = record_ioctl;
    fmb_set_host(&host);
    ASSERT_EQ(set_idle_param(), FMB_OK);
    // Address, bit position, bit width, value, in the order the writes must arrive. {0x80076, 12,
    // 4, 1} puts 1 into bits 12 to 15; the last two rows fill the high and then the low byte of
    // 0x80078, with 0 and 136.
    const FmbParam want[] = {{0x80074, 8, 2, 1}, {0x80074, 0, 7, 0}, {0x80076, 12, 4, 1}, {0x80076, 8, 4, 1},
                             {0x80076, 4, 4, 1}, {0x80078, 8, 8, 0}, {0x80078, 0, 8, 136}};
    // Must stop the test on a mismatch, since the loop indexes seven entries. It also proves that
    // set_idle_param sends nothing besides these writes.
    ASSERT_EQ(g_requests.size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(g_requests[i].request, FMB_API_SET_PARAM);
        EXPECT_EQ(g_requests[i].param.address, want[i].address);
        EXPECT_EQ(g_requests[i].param.bit_position, want[i].bit_position);
        EXPECT_EQ(g_requests[i].param.bit_width, want[i].bit_width);
        EXPECT_EQ(g_requests[i].param.value, want[i].value);
    }
    // Stream requests check the logical type first and refuse a wrong one.
    g_requests.clear();
    // Input wants type 33. With 32 the type question is the single request recorded, so the start
    // request never reached the device.
    g_type = 32;
    EXPECT_EQ(strm_start_input(), FMB_FAILED);
    ASSERT_EQ(g_requests.size(), 1u);
    g_type = 33;
    EXPECT_EQ(strm_start_input(), FMB_OK);
    // The record is not cleared between these calls, so the last entry is the one to look at: the
    // start request comes after the type question.
    EXPECT_EQ(g_requests.back().request, FMB_API_START_INPUT_STEAM);
    // The second output goes with its own type, 290, where the input wanted 33.
    g_type = 290;
    EXPECT_EQ(strm_stop_output(kFmbOutput2), FMB_OK);
    EXPECT_EQ(g_requests.back().request, FMB_API_STOP_OUTPUT_STEAM);
}

TEST_F(FmbLsi, FirmwareNamesStayInsideTheStore) {
    FmbHost host = fmb_linux_host();
    host.ioctl = record_ioctl;
    fmb_set_host(&host);
    // Absolute names, an empty name and names with a ".." component are refused. "firm/../../x"
    // starts inside the store but climbs one level above it.
    for (const char* bad : {"/etc/passwd", "../x.bin", "firm/../../x", "", ".."}) {
        EXPECT_EQ(boot(bad), FMB_BAD_ARGUMENT) << bad;
    }
    // The refusal comes before the device is asked anything: not even a type question was
    // recorded.
    EXPECT_TRUE(g_requests.empty());
    // Two dots at the start of a longer file name are no parent step, so a plain search for ".."
    // would be too strict. The test creates no such file; FMB_OK shows that the name was accepted
    // and the recording host answered.
    EXPECT_EQ(dlfirm("firm/..main.bin"), FMB_OK);
}

TEST_F(FmbLsi, ByteOrderCopiesAndToolHelpers) {
    const uint8_t be[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    uint16_t w16[4];
    uint32_t w32[2];
    uint8_t back[8];
    // The length counts bytes in every one of these copies, whatever the element type: 8 bytes
    // make four 16-bit or two 32-bit values. The byte side is big-endian, so 0x12, 0x34 becomes
    // 0x1234.
    ASSERT_EQ(copy_u8_to_u16(be, 8, w16), FMB_OK);
    EXPECT_EQ(w16[0], 0x1234);
    EXPECT_EQ(w16[3], 0xDEF0);
    ASSERT_EQ(copy_u8_to_u32(be, 8, w32), FMB_OK);
    EXPECT_EQ(w32[1], 0x9ABCDEF0u);
    ASSERT_EQ(copy_u32_to_u8(w32, 8, back), FMB_OK);
    EXPECT_EQ(0, memcmp(back, be, 8));
    uint32_t joined[2];
    // The first 16-bit word becomes the high half: 0x1234 and 0x5678 join to 0x12345678. Splitting
    // reverses this, so split[2] is the high half of the second value.
    ASSERT_EQ(copy_u16_to_u32(w16, 8, joined), FMB_OK);
    EXPECT_EQ(joined[0], 0x12345678u);
    uint16_t split[4];
    ASSERT_EQ(copy_u32_to_u16(joined, 8, split), FMB_OK);
    EXPECT_EQ(split[2], 0x9ABC);
    // A length must be a multiple of the wider element: 3 does not divide by 2, and 6 divides by 2
    // but not by 4.
    EXPECT_EQ(copy_u8_to_u16(be, 3, w16), FMB_BAD_ARGUMENT);
    EXPECT_EQ(copy_u8_to_u32(be, 6, w32), FMB_BAD_ARGUMENT);

    const char* argv[] = {"tool", "-s", "-t", "30"};
    EXPECT_TRUE(is_exist_slave_option(4, argv));
    EXPECT_EQ(get_duration_time(4, argv), 30);
    // A negative duration comes back as 0, not as -5.
    const char* neg[] = {"tool", "-t", "-5"};
    EXPECT_FALSE(is_exist_slave_option(3, neg));
    EXPECT_EQ(get_duration_time(3, neg), 0);

    // 2026-01-01 00:00:00 UTC is 09:00 in Japan.
    EXPECT_EQ(make_output_stream_file_name(1767225600, ".mdat"), "20260101090000.mdat");

    const std::string f = quarn::testing::home() + "/out.bin";
    // 5000 bytes hold two whole units of 2048, so the file is cut to 4096 and the last 904 bytes
    // go.
    std::ofstream(f) << std::string(5000, 'a');
    ASSERT_EQ(strm_truncate_by_unit(f.c_str(), 2048), FMB_OK);
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4096);
}

TEST_F(FmbLsi, AsyncInfoFormatting) {
    const uint16_t words[9] = {0x1000, 1, 2, 3, 4, 5, 6, 7, 8};
    // The factor is given as a bit number and printed as a mask: 1 << 19 is 0x00080000.
    const std::string s = format_async_info(19, words, 9);
    EXPECT_NE(s.find(" async factor : 0x00080000\n"), std::string::npos);
    EXPECT_NE(s.find("| Video frame error detected. |"), std::string::npos);
    // The last two of the nine words appear as four hex digits each, so the dump reaches the end
    // of the array.
    EXPECT_NE(s.find("0007\n0008\n"), std::string::npos);
    // Starts at the second word, so factor 6 sees the values 1 and 2, which must not be reported
    // as an overflow.
    EXPECT_EQ(format_async_info(6, words + 1, 2).find("overflow"), std::string::npos);
}
