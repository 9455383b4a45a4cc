// stop() from another thread while the loop's owner destroys it as soon as run() returns.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/foundation/run_loop.h"

namespace {

TEST(RunLoopStop, StopRacesWithTheLoopsDestruction) {
  // Under AddressSanitizer or ThreadSanitizer a stop() that touched the loop after run() had
  // seen its flag shows as a use after free.
  for (int i = 0; i < 2000; ++i) {
    auto loop = std::make_unique<quarn::RunLoop>();
    quarn::RunLoop* raw = loop.get();
    std::thread stopper([raw] { raw->stop(); });
    loop->run();
    loop.reset();
    stopper.join();
  }
}

}  // namespace
