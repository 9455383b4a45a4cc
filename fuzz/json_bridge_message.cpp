// Fuzz target: a page's bytes through the bridge: the client frame parser, then each text
// payload through the JSON dispatcher (its whole request table, with the stand-in model: no
// main window, main-queue work run at once, delayed pushes dropped).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/websocket/frame.h"
#include "tv-app/shell/mirsk_controller.h"

namespace {

// The fuzzer's own home, removed at exit after every other static object is gone (made
// before them, it goes after them): the program's defaults write their pending changes into
// it when destroyed. QUARN_KEEP_HOME=1 keeps it.
struct OwnHome {
  std::string path;
  OwnHome() = default;
  OwnHome(const OwnHome&) = delete;
  OwnHome& operator=(const OwnHome&) = delete;
  ~OwnHome() {
    const char* keep = getenv("QUARN_KEEP_HOME");
    if (path.empty() || (keep && *keep == '1')) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};
__attribute__((init_priority(101))) OwnHome own_home;

void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  // Whatever a request stores goes to a home of the fuzzer's own.
  const char* tmp = getenv("TMPDIR");
  std::string home = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarn-fuzz-bridge-XXXXXX";
  if (!getenv("QUARN_HOME") && mkdtemp(home.data())) {
    own_home.path = home;
    setenv("QUARN_HOME", home.c_str(), 1);
  }
  mirsk::MirskController::Links links;
  links.onMain = [](std::function<void()> work) { work(); };
  links.afterOnGlobal = [](std::chrono::milliseconds, std::function<void()>) {};
  links.sleep = [](std::chrono::milliseconds) {};
  mirsk::MirskController::sharedInstance().setLinks(links);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  auto& bridge = mirsk::MirskController::sharedInstance();
  // The input as one message.
  bridge.makeSendData(std::string(reinterpret_cast<const char*>(data), size));
  // The input as a stream of client frames.
  std::vector<uint8_t> buffer(data, data + size);
  size_t at = 0;
  while (at < buffer.size()) {
    const quarn::ws::FrameResult r = quarn::ws::parse_client_frame(buffer.data() + at, buffer.size() - at);
    if (r.kind != quarn::ws::FrameResult::kFrame) break;
    if (r.opcode == quarn::ws::kOpText) bridge.makeSendData(std::string(r.payload));
    at += r.consumed;
  }
  return 0;
}
