#include "tuner-server/device/live/tests/driver_fixture.h"

#include "platform/foundation/json_read.h"
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

#include "platform/foundation/paths.h"
#include "platform/foundation/run_loop.h"
#include "platform/tuner-device/sim_tuner.h"
#include "tools/testing/testing.h"
#include "tuner-server/runtime/driverlink/usb_ostra_driver_ipc.h"
#include "tuner-server/runtime/macpd/macpd_wrapper.h"
#include "usb-driver-proxy/driver/app.h"

namespace live_test {

namespace {

struct Proxy {
    std::thread thread;
    quarn::RunLoop* loop = nullptr;
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;
    bool launched = false;
    std::string error;
};

Proxy* g_proxy = nullptr;

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Making the default broadcast takes tsgen many seconds, and every test process has a home of
// its own: keep one copy beside the build's programs and share it. The copy is named after
// tsgen's build time, so a rebuilt generator makes a fresh one rather than reusing a stale one.
std::string shared_map(std::string* error) {
    const std::string tsgen = quarn::testing::bin_dir() + "/tsgen";
    struct stat st {};
    const long built = stat(tsgen.c_str(), &st) == 0 ? static_cast<long>(st.st_mtime) : 0;
    const std::string dir = quarn::testing::bin_dir() + "/../test-broadcasts/device-live-" + std::to_string(built);
    const std::string map = dir + "/channels.json";
    if (exists(map)) return map;
    quarn::paths::make_dirs(quarn::testing::bin_dir() + "/../test-broadcasts");
    const std::string tmp = dir + ".tmp." + std::to_string(getpid());
    std::vector<std::string> args = {tsgen, "--preset", "default", "--out", tmp};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, tsgen.c_str(), nullptr, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (error) *error = "tsgen failed";
        quarn::testing::remove_tree(tmp);
        return "";
    }
    if (rename(tmp.c_str(), dir.c_str()) != 0) quarn::testing::remove_tree(tmp);  // another won
    return exists(map) ? map : "";
}

}  // namespace

bool start_driver(std::string* error) {
    const std::string map = shared_map(error);
    if (map.empty()) return false;
    return start_driver_with_map(map, error);
}

bool start_driver_with_map(const std::string& map_path, std::string* error) {
    setenv("QUARN_TSGEN", (quarn::testing::bin_dir() + "/tsgen").c_str(), 1);
    auto s = quarn::tuner_sim::settings();
    s.map_path = map_path;
    s.fast = true;
    s.lock_delay_ms = 0;
    quarn::tuner_sim::set_settings(s);
    if (quarn::tuner_sim::channel_map_path(error).empty()) return false;

    g_proxy = new Proxy;
    Proxy* p = g_proxy;
    p->thread = std::thread([p] {
        quarn::RunLoop loop;
        usb_driver::DriverApp app(loop);
        std::string err;
        const bool ok = app.Launch(&err);
        {
            std::lock_guard<std::mutex> lk(p->mu);
            p->loop = &loop;
            p->launched = ok;
            p->error = err;
            p->ready = true;
            p->cv.notify_all();
        }
        if (ok) loop.run();
        {
            // stop_driver() calls stop() under the mutex: the loop must outlive that call.
            std::lock_guard<std::mutex> lk(p->mu);
            p->loop = nullptr;
        }
        app.Shutdown();
        // The loop may have ended by itself (the terminate notification): stop_driver must
        // not reach it once it goes.
        std::lock_guard<std::mutex> lk(p->mu);
        p->loop = nullptr;
    });
    {
        std::unique_lock<std::mutex> lk(p->mu);
        p->cv.wait(lk, [p] { return p->ready; });
        if (!p->launched) {
            if (error) *error = "driver proxy launch: " + p->error;
            return false;
        }
    }
    MacPD_InitTuner(true);
    return wait_tuner(error);
}

bool wait_tuner(std::string* error) {
    // The link looks the service up and the device object reports the tuner; wait for both.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (MacPD_getTunerConnectionState() != 0 || !UsbOstraDriverInterProcComm::isConnectedToServer() ||
           !UsbOstraDriverInterProcComm::isSocketLinkOpen()) {
        if (std::chrono::steady_clock::now() > deadline) {
            if (error) *error = "tuner not selected within 20 s";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void stop_driver() {
    MacPD_shutdownTuner();
    if (!g_proxy) return;
    {
        std::lock_guard<std::mutex> lk(g_proxy->mu);
        if (g_proxy->loop) g_proxy->loop->stop();
    }
    if (g_proxy->thread.joinable()) g_proxy->thread.join();
    delete g_proxy;
    g_proxy = nullptr;
    quarn::tuner_sim::reset();
}

bool first_terrestrial(MapChannel* out, std::string* error) {
    const std::string path = quarn::tuner_sim::channel_map_path(error);
    if (path.empty()) return false;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    picojson::value root;
    const std::string perr = picojson::parse(root, text.str());
    if (!perr.empty()) {
        if (error) *error = perr;
        return false;
    }
    for (const picojson::value& ts : root.get("transport_streams").get<picojson::array>()) {
        if (ts.get("wave").get<std::string>() == "bs") continue;
        out->source = 1;
        out->mhz = uint32_t(ts.get("frequency_khz").get<double>() / 1000);
        out->tsid = uint16_t(ts.get("transport_stream_id").get<double>());
        out->service_id =
            uint16_t(ts.get("services").get<picojson::array>().front().get("service_id").get<double>());
        const std::string file = ts.get("file").get<std::string>();
        out->file = file.empty() || file[0] == '/' ? file : path.substr(0, path.rfind('/') + 1) + file;
        return true;
    }
    if (error) *error = "no terrestrial stream in the map";
    return false;
}

}  // namespace live_test
