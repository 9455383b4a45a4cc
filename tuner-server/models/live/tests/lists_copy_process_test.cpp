// The channel lists follow a scan from instance 0 to a running instance 1: UsbOstraDriver,
// quarn-server -p 0 (its debug console on a pseudo-terminal) and quarn-server -p 1 on a small
// tsgen broadcast with no saved lists. Instance 1 starts with empty lists; a UHF scan typed
// into instance 0's console ends with instance 1 answering, over its own instance-to-instance
// interface, the very lists instance 0 saved, without a restart. This process calls both as a
// third instance.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/json_read.h"
#include "tools/testing/testing.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/proxy/proxy_records.h"
#include "tuner-server/runtime/core/pmo.h"
#include "tuner-server/runtime/macpd/macpd_host.h"

namespace {

// A list image as an instance answers it (API 2 channels, API 1 services): count, then the
// records in use. Empty when the call fails.
std::vector<uint8_t> list_image(int32_t api, int32_t instance, uint8_t wave) {
    std::vector<uint8_t> buffer(sizeof(ServiceInfoList));
    TunerIFProxyListOut out{buffer.data(), static_cast<uint32_t>(buffer.size()), 0};
    if (TunerIFProxyClient_InvokeAPI(api, instance, reinterpret_cast<const void*>(uintptr_t(wave)), &out) != 0)
        return {};
    buffer.resize(out.length);
    return buffer;
}
uint32_t count_of(const std::vector<uint8_t>& image) {
    uint32_t n = 0;
    if (image.size() >= 4) std::memcpy(&n, image.data(), 4);
    return n;
}

// The service ids of the full-segment terrestrial services of channels.json.
std::set<uint16_t> full_segment_terrestrial(const std::string& map_path) {
    picojson::value map;
    std::set<uint16_t> out;
    if (!quarn::json_parse(quarn::testing::read_text(map_path), &map)) return out;
    for (const auto& ts : map.get("transport_streams").get<picojson::array>()) {
        if (ts.get("wave").get<std::string>() != "terrestrial") continue;
        for (const auto& s : ts.get("services").get<picojson::array>())
            if (!s.get("one_segment").get<bool>()) out.insert(uint16_t(s.get("service_id").get<double>()));
    }
    return out;
}

// Keeps reading a terminal's output so the process behind it never blocks on a full buffer.
class TerminalReader {
   public:
    explicit TerminalReader(int master) : master_(master), thread_([this] { run(); }) {}
    ~TerminalReader() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::string text() {
        std::lock_guard<std::mutex> l(mu_);
        return text_;
    }

   private:
    void run() {
        char buf[4096];
        while (!stop_) {
            struct pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) return;  // the server closed its terminal
            std::lock_guard<std::mutex> l(mu_);
            text_.append(buf, size_t(n));
        }
    }
    int master_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::string text_;
    std::thread thread_;
};

TEST(ListsCopyProcess, AScanInInstanceZeroReachesTheRunningInstanceOne) {
    const std::string bin = quarn::testing::bin_dir();
    const std::string home = quarn::testing::home();
    ASSERT_TRUE(quarn::testing::use_test_broadcast(home + "/broadcast"));
    const std::set<uint16_t> expected = full_segment_terrestrial(home + "/broadcast/channels.json");
    ASSERT_FALSE(expected.empty());

    ASSERT_EQ(pmo_libinit(), 0);
    TunerIFProxy_SetStartOptions(2, 1);
    const pid_t driver = quarn::testing::spawn_program(bin + "/UsbOstraDriver");
    ASSERT_GT(driver, 0);

    // Instance 0 with its console, then instance 1, which takes its lists from instance 0.
    setenv("QUARN_DEBUG_SHELL", "1", 1);
    int master = -1;
    const std::string exe = bin + "/quarn-server";
    const pid_t server0 = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(server0, 0);
    if (server0 == 0) {
        execl(exe.c_str(), exe.c_str(), "-p 0", static_cast<char*>(nullptr));
        _exit(127);
    }
    unsetenv("QUARN_DEBUG_SHELL");
    TerminalReader console(master);
    const bool started0 = quarn::testing::wait_for(
        [&] { return console.text().find("### Pemmo start 'brisca_r' ###") != std::string::npos; }, 30);
    const pid_t server1 = started0 ? quarn::testing::spawn_program(exe, "-p 1", home + "/server1.out") : -1;

    // Instance 1 is up and registered, its terrestrial lists empty.
    std::vector<uint8_t> channels1, services1, channels0, services0;
    const bool ready = server1 > 0 && quarn::testing::wait_for([&] {
        if (TunerIFProxyClient_GetBriscaNum() != 2) return false;
        channels1 = list_image(TUNER_IF_PROXY_P2P_BRISCA_GET_CHANNEL_LIST, 1, kWaveTr);
        return channels1.size() >= 4;
    }, 30);
    const uint32_t before = count_of(channels1);

    // The scan, typed into instance 0's console; it saves the lists and copies them on.
    bool copied = false;
    if (ready) {
        EXPECT_EQ(write(master, "scanu\n", 6), 6);
        copied = quarn::testing::wait_for([&] {
            return count_of(list_image(TUNER_IF_PROXY_P2P_BRISCA_GET_SERVICE_LIST, 1, kWaveTr)) != 0;
        }, 90);
        // The channel image goes out before the service image: both are there now.
        channels1 = list_image(TUNER_IF_PROXY_P2P_BRISCA_GET_CHANNEL_LIST, 1, kWaveTr);
        services1 = list_image(TUNER_IF_PROXY_P2P_BRISCA_GET_SERVICE_LIST, 1, kWaveTr);
        channels0 = list_image(TUNER_IF_PROXY_P2P_BRISCA_GET_CHANNEL_LIST, 0, kWaveTr);
        services0 = list_image(TUNER_IF_PROXY_P2P_BRISCA_GET_SERVICE_LIST, 0, kWaveTr);
    }
    int alive1 = 0;
    if (server1 > 0) alive1 = waitpid(server1, nullptr, WNOHANG) == 0;

    TunerIFProxyClient_Reset();
    TunerIFProxy_SetStartOptions(0, 1);
    pmo_runtime_reset();
    const int status1 = server1 > 0 ? quarn::testing::stop_program(server1, 30) : 0;
    kill(server0, SIGTERM);
    const int status0 = quarn::testing::wait_program(server0, 30);
    console.stop();
    close(master);
    quarn::testing::stop_program(driver);
    const std::string log0 = console.text();
    const std::string log1 = quarn::testing::read_text(home + "/server1.out");

    ASSERT_TRUE(started0) << log0;
    ASSERT_TRUE(ready) << log1;
    EXPECT_EQ(before, 0u);
    ASSERT_TRUE(copied) << log0 << log1;
    EXPECT_TRUE(alive1) << "instance 1 was not running throughout\n" << log1;
    // Instance 1 holds instance 0's lists byte for byte.
    EXPECT_EQ(channels1, channels0);
    EXPECT_EQ(services1, services0);
    ASSERT_GE(services1.size(), 4u);
    const ServiceInfoList* s = as_service_list(services1.data());
    std::set<uint16_t> found;
    for (uint32_t i = 0; i < s->count && 4 + (i + 1) * sizeof(DtvServiceInfo) <= services1.size(); ++i)
        found.insert(s->services[i].service_id);
    EXPECT_EQ(found, expected);
    EXPECT_EQ(count_of(channels1), 2u);
    EXPECT_TRUE(WIFEXITED(status0) && WEXITSTATUS(status0) == 0) << log0;
    EXPECT_TRUE(WIFEXITED(status1) && WEXITSTATUS(status1) == 0) << log1;

    // Instance 0 saved what it answers; instance 1 kept its copy in memory only.
    quarn::Bundle::set_main(quarn::Bundle("tavrel.Quarn-Server", quarn::install::resources_dir()));
    quarn::UserDefaults::reset_standard();
    MacPD_resetHostState();
    MacPD_setSavedDataInstance(0);
    uint32_t length = 0;
    std::vector<uint8_t> saved;
    if (MacPD_isExistSavedData("/data/TRServiceInfoList.dat", &length)) {
        saved.resize(length);
        uint32_t got = 0;
        MacPD_LoadData("/data/TRServiceInfoList.dat", saved.data(), length, &got);
        saved.resize(got);
    }
    EXPECT_EQ(saved, std::vector<uint8_t>(services0.begin() + 4, services0.end()));
    MacPD_resetHostState();
    MacPD_setSavedDataInstance(1);
    EXPECT_FALSE(MacPD_isExistSavedData("/data/TRServiceInfoList.dat", &length));
    EXPECT_FALSE(MacPD_isExistSavedData("/data/TRChannelInfoList.dat", &length));
    MacPD_resetHostState();
    quarn::UserDefaults::reset_standard();
    quarn::Bundle::reset_main();
}

}  // namespace
