#include "disc-writer/app/move/source_transfer.h"

#include "disc-writer/app/download/dmp_download.h"
#include "disc-writer/app/move/local_contents.h"

namespace tolva {

namespace {

class DlnaMoveClient : public MoveDownloadClient {
 public:
  DlnaMoveClient() : client_(true) {}
  void setParam(const std::string& url) override {
    url_ = url;
    _tagDMP_DOWNLOAD_PARAMS params{url_.c_str(), 0, 0, 0};
    client_.setParam(&params);
  }
  void setCallback(DmpDownloadCallback callback, void* user) override { client_.setCallback(callback, user); }
  int32_t startDownload() override { return client_.startDownload(); }
  int32_t stopDownload() override { return client_.stopDownload(); }
  int32_t finalize() override { return client_.finalize(); }

 private:
  QvDmpDownload client_;
  std::string url_;
};

}  // namespace

std::unique_ptr<MoveDownloadClient> MoveDownloadClient::dlnaMoveClient() { return std::make_unique<DlnaMoveClient>(); }

SourceTransfer::SourceTransfer(std::unique_ptr<MoveDownloadClient> client, Status status)
    : client_(std::move(client)), status_(std::move(status)) {}

SourceTransfer::~SourceTransfer() { close(); }

int SourceTransfer::open(const std::string& url) {
  if (url.size() > kCachePathLimit) return -1;
  url_ = url;
  return 0;
}

int SourceTransfer::start(const std::string& folder, std::string* indexName) {
  // A transfer left running (one that failed or was given up) is stopped first: its I/O
  // thread must not write into the writer this start replaces.
  if (running_) close();
  if (folder.size() > kCachePathLimit) return -1;
  folder_ = folder;
  dropWriter(false);
  auto writer = std::make_unique<LocalContentsCreater>(folder_.c_str(), folder_.size());
  if (!writer->usable()) return -1;
  char name[64] = {0};
  size_t length = 0;
  writer->getUrl(name, sizeof name, &length);
  if (indexName) *indexName = name;
  LocalContentsCommon::makeLocalContentXmlFullFileName(folder_, name, indexPath_);
  {
    std::lock_guard<std::mutex> lock(writerLock_);
    writer_ = std::move(writer);
  }
  client_->setParam(url_);
  client_->setCallback(&SourceTransfer::callback, this);
  running_ = true;
  const int32_t r = client_->startDownload();
  if (r != 0) {
    running_ = false;
    client_->finalize();
    dropWriter(true);
  }
  return r;
}

void SourceTransfer::close() {
  if (running_) {
    client_->stopDownload();
    client_->finalize();
    running_ = false;
  }
  dropWriter(true);
}

void SourceTransfer::dropWriter(bool deleteFiles) {
  std::unique_ptr<LocalContentsCreater> writer;
  {
    std::lock_guard<std::mutex> lock(writerLock_);
    writer = std::move(writer_);
  }
  if (!writer) return;
  writer.reset();  // writes the index
  if (deleteFiles && !indexPath_.empty()) {
    LocalContentsParser parser(indexPath_.c_str(), indexPath_.size());
    parser.deleteFiles();
  }
}

int32_t SourceTransfer::callback(void* user, const uint8_t* data, uint32_t length, bool, uint32_t status,
                                 int32_t* consumed) {
  if (consumed) *consumed = static_cast<int32_t>(length);
  static_cast<SourceTransfer*>(user)->onClientStatus(data, length, status);
  return 0;
}

void SourceTransfer::onClientStatus(const uint8_t* data, uint32_t length, uint32_t status) {
  switch (status) {
    case DMP_STATUS_DATA: {
      uint64_t pcr = 0;
      int r = -1;
      {
        std::lock_guard<std::mutex> lock(writerLock_);
        if (writer_) r = writer_->setRawStream(data, length, &pcr);
      }
      if (status_) status_(r == 0 ? kTransferData : kTransferWriteFailed, r == 0 ? pcr : 0);
      break;
    }
    case DMP_STATUS_END_OF_SRC_DATA: {
      std::unique_ptr<LocalContentsCreater> writer;
      {
        std::lock_guard<std::mutex> lock(writerLock_);
        writer = std::move(writer_);
      }
      if (writer) {
        writer->finishStream();
        writer.reset();  // writes the index: the cache is complete
      }
      if (status_) status_(kTransferComplete, 0);
      break;
    }
    case DMP_STATUS_SERVICE_UNAVAILABLE:
    case DMP_STATUS_FAILED:
    case DMP_STATUS_NOT_FOUND:
      if (status_) status_(kTransferFailed, 0);
      break;
    default:
      break;
  }
}

}  // namespace tolva
