// Fuzz target: a page's bytes through the bridge: the client frame parser, then each text
// payload through the JSON dispatcher (its whole request table, with the stand-in model: no
// main window, main-queue work run at once, delayed pushes dropped).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/websocket/frame.h"
#include "tv-app/shell/mirsk_controller.h"

namespace {

void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  // Whatever a request stores goes to a home of the fuzzer's own.
  char home[] = "/tmp/quarn-fuzz-bridge-XXXXXX";
  if (!getenv("QUARN_HOME") && mkdtemp(home)) setenv("QUARN_HOME", home, 1);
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
