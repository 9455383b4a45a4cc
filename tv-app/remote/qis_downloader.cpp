/*
 * Runs the stored request as a background job that gathers the body in a local buffer and ends in
 * at most one handler call. startDownload copies the request and both handlers into the job, so
 * later setter calls do not affect a running transfer.
 */
#include "tv-app/remote/qis_downloader.h"

#include "platform/foundation/dispatch.h"
#include "tv-app/remote/http_transfer.h"

namespace mirsk {

QisDownloader::QisDownloader(std::optional<QisRequest> request) : request_(std::move(request)) {}

HttpTransferOptions httpTransferOptionsOf(const QisRequest& request) {
  HttpTransferOptions options;
  options.method = request.method;
  options.headers = request.headers;
  options.body = request.body;
  options.maxBodyBytes = request.maxBodyBytes;
  options.httpsOnly = request.httpsOnly;
  options.caFile = request.caFile;
  return options;
}

void QisDownloader::setCompletion(Completion completion) { completion_ = std::move(completion); }
void QisDownloader::setFailure(Failure failure) { failure_ = std::move(failure); }
QisDownloader::Completion QisDownloader::completion() const { return completion_; }
QisDownloader::Failure QisDownloader::failure() const { return failure_; }

// Reads the members without a lock, so the setters must not run on another thread at the same
// time.
void QisDownloader::startDownload() {
  Completion completion = completion_;
  Failure failure = failure_;
  if (!request_) {
    // Queued even though the error is already known, so the handler does not run inside the
    // caller's startDownload.
    if (failure)
      quarn::DispatchQueue::global().async([failure] {
        failure({"NSURLErrorDomain", -1, "NSURLRequestがnil"});
      });
    return;
  }
  quarn::DispatchQueue::global().async([request = *request_, completion, failure] {
    std::vector<uint8_t> body;
    HttpTransferError error;
    // The callbacks hold references to body, a local of this job, so they must not be used after
    // run returns.
    const bool ok = HttpTransfer::run(
        request.url, httpTransferOptionsOf(request), [&body](int64_t) { body.clear(); },
        [&body](const uint8_t* data, size_t size) { body.insert(body.end(), data, data + size); },
        &error);
    if (ok) {
      if (completion) completion(body);
    } else if (failure) {
      failure({"NSURLErrorDomain", error.code, error.description});
    }
  });
}

}  // namespace mirsk
