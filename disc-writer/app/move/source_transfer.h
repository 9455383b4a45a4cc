// The transfer of one recording from the media server into the local cache: an HTTP GET of
// the recording's address through the DLNA download client in move mode, whose received bytes
// go into a cache writer in the temporary folder. Its statuses (value: the last PCR of a piece,
// 90 kHz) reach one callback on the download client's I/O thread: 0 data received, 5 all data
// received (the cache is complete), 3 the HTTP transfer failed, 4 the cache could not be
// written. Open, start and close run on one thread (the main thread); close stops the download
// client, which joins its I/O thread, so no status comes after it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "disc-writer/app/download/dmp_download_ctrl.h"

namespace tolva {

class LocalContentsCreater;

// The part of the download client the transfer uses: the client in move mode in the product,
// a scripted one in tests.
class MoveDownloadClient {
 public:
  virtual ~MoveDownloadClient() = default;
  virtual void setParam(const std::string& url) = 0;
  virtual void setCallback(DmpDownloadCallback callback, void* user) = 0;
  // 0, or -1 when the download could not be started.
  virtual int32_t startDownload() = 0;
  // Stops the transfer and joins its I/O thread.
  virtual int32_t stopDownload() = 0;
  virtual int32_t finalize() = 0;
  // The DLNA download client in move mode.
  static std::unique_ptr<MoveDownloadClient> dlnaMoveClient();
};

enum : int {
  kTransferData = 0,
  kTransferFailed = 3,
  kTransferWriteFailed = 4,
  kTransferComplete = 5,
};

class SourceTransfer {
 public:
  using Status = std::function<void(int status, uint64_t value)>;

  SourceTransfer(std::unique_ptr<MoveDownloadClient> client, Status status);
  ~SourceTransfer();
  SourceTransfer(const SourceTransfer&) = delete;
  SourceTransfer& operator=(const SourceTransfer&) = delete;

  // Stores the address (at most 4096 bytes); 0, or -1 for a longer one.
  int open(const std::string& url);
  // Closes a transfer still running, makes a new cache writer in the folder, gives back its
  // index name ("/rec%05d.xml") and starts the download: 0, or the client's error (-1).
  int start(const std::string& folder, std::string* indexName);
  // Stops the download (its I/O thread joined); an unfinished cache is deleted.
  void close();

 private:
  static int32_t callback(void* user, const uint8_t* data, uint32_t length, bool flag, uint32_t status,
                          int32_t* consumed);
  void onClientStatus(const uint8_t* data, uint32_t length, uint32_t status);
  void dropWriter(bool deleteFiles);

  std::unique_ptr<MoveDownloadClient> client_;
  Status status_;
  std::string url_;
  std::string folder_;
  std::string indexPath_;
  std::mutex writerLock_;  // over writer_ between the I/O thread and the owner's thread
  std::unique_ptr<LocalContentsCreater> writer_;
  bool running_ = false;
};

}  // namespace tolva
