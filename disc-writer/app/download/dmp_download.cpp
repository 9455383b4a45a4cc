#include "disc-writer/app/download/dmp_download.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {

constexpr uint32_t kDefaultBufferSize = 1048576;

// The client layer's state of one mode. Set before a transfer starts and removed only after
// its stop has joined the I/O thread, so the notifications read it there without a lock.
struct ClientState {
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  bool borrowed = false;
  DmpDownloadCallback callback = nullptr;
  void* user = nullptr;
};

std::atomic<ClientState*>& state(bool play) {
  static std::atomic<ClientState*> move{nullptr}, playing{nullptr};
  return play ? playing : move;
}

int32_t client_init(bool play) {
  if (state(play).load()) return -1;
  auto* s = new (std::nothrow) ClientState();
  if (!s) return -1;
  state(play) = s;
  return 0;
}

int32_t client_create_buffer(bool play, uint8_t* buffer, uint32_t size) {
  ClientState* s = state(play).load();
  if (!s || s->buffer) return -1;
  if (buffer && size != 0) {
    s->buffer = buffer;
    s->borrowed = true;
  } else {
    if (size == 0) size = kDefaultBufferSize;
    s->buffer = static_cast<uint8_t*>(std::calloc(size, 1));
    if (!s->buffer) return -1;
    s->borrowed = false;
  }
  s->size = size;
  return play ? DmpDownloadPlayCtrl_Initialize(nullptr, s->buffer, size)
              : DmpDownloadMoveCtrl_Initialize(nullptr, s->buffer, size);
}

int32_t client_set_callback(bool play, DmpDownloadCallback callback, void* user) {
  ClientState* s = state(play).load();
  if (!s) return -1;
  s->callback = callback;
  s->user = user;
  return 0;
}

int32_t client_connect(bool play, const char* url, int32_t seekType, uint64_t startPosition) {
  ClientState* s = state(play).load();
  if (!s || !s->buffer) return -1;
  // The controller's answer: a start the HTTP client refuses is a failed start, since no
  // status will ever follow it.
  return play ? DmpDownloadPlayCtrl_StartDownloadContent(url, seekType, startPosition)
              : DmpDownloadMoveCtrl_StartDownloadContent(url, seekType, startPosition);
}

int32_t client_uninit(bool play) {
  ClientState* s = state(play).load();
  if (!s) return -1;
  if (play)
    DmpDownloadPlayCtrl_Initialize(nullptr, nullptr, 0);
  else
    DmpDownloadMoveCtrl_Initialize(nullptr, nullptr, 0);
  if (!s->borrowed) std::free(s->buffer);
  state(play) = nullptr;
  delete s;
  return 0;
}

}  // namespace

bool DmpDownloadClient_Registration(bool play, DmpDownloadCallback& callback, void*& user) {
  ClientState* s = state(play).load();
  if (!s || !s->callback) return false;
  callback = s->callback;
  user = s->user;
  return true;
}

bool DmpDownloadClient_Buffer(bool play, uint8_t*& buffer, uint32_t& size, bool& borrowed) {
  ClientState* s = state(play).load();
  if (!s) return false;
  buffer = s->buffer;
  size = s->size;
  borrowed = s->borrowed;
  return true;
}

int32_t DmpDownloadMoveClient_Init() { return client_init(false); }
int32_t DmpDownloadMoveClient_CreateBuffer(uint8_t* buffer, uint32_t size) {
  return client_create_buffer(false, buffer, size);
}
int32_t DmpDownloadMoveClient_SetCallback(DmpDownloadCallback callback, void* user) {
  return client_set_callback(false, callback, user);
}
int32_t DmpDownloadMoveClient_Connect(const char* url, int32_t seekType, uint64_t startPosition) {
  return client_connect(false, url, seekType, startPosition);
}
int32_t DmpDownloadMoveClient_Uninit() { return client_uninit(false); }
int32_t DmpDownloadMoveClient_StopDownloadContent() { return DmpDownloadMoveCtrl_StopDownloadContent(); }
int32_t DmpDownloadMoveClient_PrepareSeekDownload() { return DmpDownloadMoveCtrl_PrepareSeekDownload(); }
int32_t DmpDownloadMoveClient_SeekDownload(uint64_t, uint64_t, bool) { return DmpDownloadMoveCtrl_SeekDownload(); }
int32_t DmpDownloadMoveClient_GetReturnedTimeSeekValue() { return DmpDownloadMoveCtrl_GetReturnedTimeSeekValue(); }
int32_t DmpDownloadMoveClient_FinalizeDownload() { return DmpDownloadMoveCtrl_FinalizeDownloadContent(); }
int32_t DmpDownloadPlayClient_Init() { return client_init(true); }
int32_t DmpDownloadPlayClient_CreateBuffer(uint8_t* buffer, uint32_t size) {
  return client_create_buffer(true, buffer, size);
}
int32_t DmpDownloadPlayClient_SetCallback(DmpDownloadCallback callback, void* user) {
  return client_set_callback(true, callback, user);
}
int32_t DmpDownloadPlayClient_Connect(const char* url, int32_t seekType, uint64_t startPosition) {
  return client_connect(true, url, seekType, startPosition);
}
int32_t DmpDownloadPlayClient_Uninit() { return client_uninit(true); }
int32_t DmpDownloadPlayClient_StopDownloadContent() { return DmpDownloadPlayCtrl_StopDownloadContent(); }
int32_t DmpDownloadPlayClient_PrepareSeekDownload() { return DmpDownloadPlayCtrl_PrepareSeekDownload(); }
int32_t DmpDownloadPlayClient_SeekDownload(uint64_t start, uint64_t end, bool bytes) {
  return DmpDownloadPlayCtrl_SeekDownload(start, end, bytes);
}
int32_t DmpDownloadPlayClient_GetReturnedTimeSeekValue() { return DmpDownloadPlayCtrl_GetReturnedTimeSeekValue(); }

class QvDmpDownloadImpl {
 public:
  explicit QvDmpDownloadImpl(bool move) : move_(move) {}
  ~QvDmpDownloadImpl() { resetClass(); }

  void setParam(const _tagDMP_DOWNLOAD_PARAMS* params) {
    if (!params) return;
    url_ = params->url ? params->url : "";
    params_ = *params;
    params_.url = nullptr;
  }
  void setCallback(DmpDownloadCallback callback, void* user) {
    callback_ = callback;
    user_ = user;
  }
  int32_t resetClass() {
    stopDownload();
    url_.clear();
    params_ = {};
    return 0;
  }

  int32_t startDownload() {
    const bool play = !move_;
    if (int32_t r = play ? DmpDownloadPlayClient_Init() : DmpDownloadMoveClient_Init(); r != 0) return r;
    // A failure past Init undoes it, so that the mode's next download can start.
    if ((play ? DmpDownloadPlayClient_CreateBuffer(nullptr, params_.bufferSize)
              : DmpDownloadMoveClient_CreateBuffer(nullptr, params_.bufferSize)) != 0 ||
        (play ? DmpDownloadPlayClient_SetCallback(&QvDmpDownloadImpl::relay, this)
              : DmpDownloadMoveClient_SetCallback(&QvDmpDownloadImpl::relay, this)) != 0 ||
        (play ? DmpDownloadPlayClient_Connect(url_.c_str(), params_.seekType, params_.startPosition)
              : DmpDownloadMoveClient_Connect(url_.c_str(), params_.seekType, params_.startPosition)) != 0) {
      if (play) {
        DmpDownloadPlayClient_StopDownloadContent();
        DmpDownloadPlayClient_Uninit();
      } else {
        DmpDownloadMoveClient_StopDownloadContent();
        DmpDownloadMoveClient_FinalizeDownload();
        DmpDownloadMoveClient_Uninit();
      }
      return -1;
    }
    started_ = true;
    return 0;
  }

  int32_t stopDownload() {
    int32_t result = 0;
    if (started_) {
      const int32_t stopped = move_ ? DmpDownloadMoveClient_StopDownloadContent() : DmpDownloadPlayClient_StopDownloadContent();
      const int32_t uninit = move_ ? DmpDownloadMoveClient_Uninit() : DmpDownloadPlayClient_Uninit();
      result = stopped != 0 ? stopped : uninit;
      started_ = false;
    }
    seekable_ = false;
    return result;
  }
  int32_t finalize() { return move_ ? DmpDownloadMoveClient_FinalizeDownload() : 0; }
  int32_t seekDownload(uint64_t start, uint64_t end, bool bytes) {
    if (!seekable_) return -1;
    if (int32_t r = move_ ? DmpDownloadMoveClient_PrepareSeekDownload() : DmpDownloadPlayClient_PrepareSeekDownload();
        r != 0)
      return r;
    return move_ ? DmpDownloadMoveClient_SeekDownload(start, end, bytes)
                 : DmpDownloadPlayClient_SeekDownload(start, end, bytes);
  }
  int32_t getReturnedTimeSeekValue() {
    return move_ ? DmpDownloadMoveClient_GetReturnedTimeSeekValue() : DmpDownloadPlayClient_GetReturnedTimeSeekValue();
  }
  bool canSeek() const { return seekable_; }

  int32_t receive(const uint8_t* data, uint32_t length, bool flag, uint32_t status, int32_t* consumed) {
    if (!callback_) return 0;
    return callback_(user_, data, length, flag, status, consumed);
  }

 private:
  static int32_t relay(void* impl, const uint8_t* data, uint32_t length, bool flag, uint32_t status, int32_t* consumed) {
    if (!impl) return 0;
    return static_cast<QvDmpDownloadImpl*>(impl)->receive(data, length, flag, status, consumed);
  }

  std::string url_;
  _tagDMP_DOWNLOAD_PARAMS params_{};
  DmpDownloadCallback callback_ = nullptr;
  void* user_ = nullptr;
  bool started_ = false;
  bool seekable_ = false;
  bool move_;
};

QvDmpDownload::QvDmpDownload(bool move) : impl_(new (std::nothrow) QvDmpDownloadImpl(move)) {}
QvDmpDownload::~QvDmpDownload() = default;
void QvDmpDownload::setParam(const _tagDMP_DOWNLOAD_PARAMS* params) {
  if (impl_) impl_->setParam(params);
}
void QvDmpDownload::setCallback(DmpDownloadCallback callback, void* user) {
  if (impl_) impl_->setCallback(callback, user);
}
int32_t QvDmpDownload::startDownload() { return impl_ ? impl_->startDownload() : -1; }
int32_t QvDmpDownload::stopDownload() { return impl_ ? impl_->stopDownload() : -1; }
int32_t QvDmpDownload::finalize() { return impl_ ? impl_->finalize() : -1; }
int32_t QvDmpDownload::seekDownload(uint64_t start, uint64_t end, bool bytes) {
  return impl_ ? impl_->seekDownload(start, end, bytes) : -1;
}
int32_t QvDmpDownload::getReturnedTimeSeekValue() { return impl_ ? impl_->getReturnedTimeSeekValue() : 0; }
bool QvDmpDownload::canSeek() { return impl_ && impl_->canSeek(); }
