#include "tv-app/ui/reservations/downloader.h"

#include <chrono>

#include "tv-app/remote/http_transfer.h"

namespace mirsk {

Downloader::Downloader() : Downloader(std::nullopt) {}

Downloader::Downloader(std::optional<std::string> url) : url_(std::move(url)) {}

Downloader::~Downloader() {
  ++generation_;
  dropTransfer();
}

void Downloader::dropTransfer() {
  if (!transfer_) return;
  transfer_->cancelled = true;
  if (transfer_->thread.joinable()) transfer_->thread.join();
  transfer_.reset();
}

void Downloader::start(quarn::RunLoop& loop) {
  if (!url_) return;
  ++generation_;
  dropTransfer();
  state_ = kLoading;
  transfer_ = std::make_unique<Transfer>();
  const uint64_t generation = generation_;
  std::weak_ptr<int> alive = alive_;
  // Runs fn on the loop while this downloader and this transfer are current.
  auto post = [this, &loop, alive, generation](std::function<void()> fn) {
    loop.post([this, alive, generation, fn = std::move(fn)] {
      if (alive.lock() && generation == generation_) fn();
    });
  };
  const std::string url = *url_;
  const std::atomic<bool>* cancelled = &transfer_->cancelled;
  transfer_->thread = std::thread([this, post, url, cancelled] {
    HttpTransferOptions options;
    options.connectTimeout = std::chrono::seconds(60);
    options.totalTimeout = std::chrono::milliseconds(0);
    options.idleTimeout = std::chrono::seconds(60);
    options.reloadIgnoringCache = true;
    HttpTransferError error;
    const bool ok = HttpTransfer::run(
        url, options,
        [&](int64_t length) {
          post([this, length] {
            expectedContentLength_ = length;
            downloadedData_ = std::vector<uint8_t>();
            if (delegate_) delegate_->downloaderDidReceiveResponse(*this, DownloaderResponse{length});
          });
        },
        [&](const uint8_t* data, size_t size) {
          post([this, chunk = std::vector<uint8_t>(data, data + size)] {
            if (!downloadedData_) downloadedData_ = std::vector<uint8_t>();
            downloadedData_->insert(downloadedData_->end(), chunk.begin(), chunk.end());
            if (delegate_) delegate_->downloaderDidReceiveData(*this, chunk);
          });
        },
        &error, cancelled);
    if (cancelled->load()) return;
    post([this, ok, error] {
      if (ok) {
        state_ = kFinished;
        if (delegate_) delegate_->downloaderDidFinishLoading(*this);
      } else {
        error_ = DownloaderError{"NSURLErrorDomain", error.code, error.description};
        state_ = kFailed;
        if (delegate_) delegate_->downloaderDidFailWithError(*this, *error_);
      }
      cleanUp();
    });
  });
}

void Downloader::cancel() {
  ++generation_;
  dropTransfer();
  state_ = kCancelled;
  if (delegate_) delegate_->downloaderDidCancelLoading(*this);
  cleanUp();
}

void Downloader::cleanUp() {
  ++generation_;
  // The transfer's thread has posted its last word (or was cancelled): it ends at once.
  dropTransfer();
  expectedContentLength_ = -1;
  downloadedData_.reset();
  delegate_ = nullptr;
}

float Downloader::progress() const {
  if (expectedContentLength_ == -1 || expectedContentLength_ == 0) return 0.0f;
  const size_t received = downloadedData_ ? downloadedData_->size() : 0;
  return float(double(received) / double(expectedContentLength_));
}

}  // namespace mirsk
