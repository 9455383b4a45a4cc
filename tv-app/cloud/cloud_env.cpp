#include "tv-app/cloud/cloud_env.h"

#include <chrono>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/test_clock.h"
#include "tv-app/remote/http_transfer.h"

namespace mirsk {

CloudEnv CloudEnv::standard() {
  CloudEnv env;
  env.onMain = [](Work w) { quarn::DispatchQueue::main().async(std::move(w)); };
  env.onBackground = [](Work w) { quarn::DispatchQueue::global().async(std::move(w)); };
  env.after = [](double seconds, Work w) {
    // The main loop's timers run on the host's monotonic clock: a fast test clock shortens them.
    const double ms = seconds < 0 ? 0 : seconds * 1000 / quarn::test_clock::rate();
    return quarn::RunLoop::main().add_timer(std::chrono::milliseconds(int64_t(ms)), std::chrono::milliseconds(0),
                                            std::move(w));
  };
  env.cancel = [](TimerId id) { quarn::RunLoop::main().cancel_timer(id); };
  env.now = [] { return quarn::test_clock::utc_now(); };
  env.fetch = [](QisRequest request, QisDownloader::Completion done, QisDownloader::Failure failed) {
    QisDownloader d(std::move(request));
    d.setCompletion(std::move(done));
    d.setFailure(std::move(failed));
    d.startDownload();
  };
  env.fetchNow = [](const QisRequest& request) -> std::optional<std::vector<uint8_t>> {
    std::vector<uint8_t> body;
    HttpTransferError error;
    const bool ok = HttpTransfer::run(
        request.url, httpTransferOptionsOf(request), [&body](int64_t) { body.clear(); },
        [&body](const uint8_t* data, size_t size) { body.insert(body.end(), data, data + size); }, &error);
    if (!ok) return std::nullopt;
    return body;
  };
  return env;
}

}  // namespace mirsk
