// The null stages of the move chain: for a disc whose AV format is neither DVD-VR nor BDAV the
// move filter passes the stream unchanged into a plain file through them, and CNullDecryptor
// is every move's decryptor. Each is constructed with (outer unknown, ignored; out result).
#pragma once

#include <cstdint>
#include <vector>

#include "disc-writer/base/stream/event.h"
#include "disc-writer/base/stream/stage_buffers.h"
#include "disc-writer/base/stream/stages.h"
#include "disc-writer/base/stream/sync_queue.h"

// Hands its input on as it is, in a buffer of its own.
class CNullCutter : public IQvStreamCutter, public CUnknown {
 public:
  CNullCutter(IUnknown* outer, HRESULT* result);
  DECLARE_IUNKNOWN
  HRESULT CutStream(const uint8_t* input, uint32_t length, uint8_t** output, uint32_t* outputLength) override;
  HRESULT FlushAllData(uint8_t** output, uint32_t* outputLength) override;
  HRESULT SetTimeList(uint32_t count, const QV_STRMCUT_DURATION* ranges) override;
  HRESULT GetCutResultList(QV_STRMCUT_DURATION** ranges, uint32_t* count) override;
  HRESULT SetProgressParams(const QV_STRMCUT_PROGRESS_PARAMS* params) override;
  HRESULT GetProgress(uint32_t* percent) override;

 private:
  std::vector<uint8_t> m_output;
};

class CNullDecryptor : public IQvStreamDecryptor, public CUnknown {
 public:
  CNullDecryptor(IUnknown* outer, HRESULT* result);
  DECLARE_IUNKNOWN
  // Copies the input; E_INVALIDARG (nothing copied) when the capacity is below its length.
  HRESULT DecryptStream(const uint8_t* input, uint32_t length, uint8_t* output, uint32_t capacity,
                        uint32_t* outputLength) override;
};

// Appends the stream to "\testYYYYMMDDhhmmss.dat" in the disc's root folder, named after the
// local time it opens the file at.
class CNullSeeker : public IQvStreamSeeker, public CUnknown {
 public:
  CNullSeeker(IUnknown* outer, HRESULT* result);
  DECLARE_IUNKNOWN
  HRESULT OpenTargetFile(IQvFileSystem* fileSystem, IQvFileObject** file) override;
  HRESULT SeekStream(uint8_t* data, uint32_t length, const QVST_DATA_BUFFER::Ext* ext) override;
  HRESULT FlushInformation(IQvFileSystem* fileSystem, QV_STREAM_CONFIG* config, QV_WROTE_INFO* wrote) override;
  HRESULT CancelTargetFile(IQvFileSystem* fileSystem) override;
};

// Passes each input buffer to its output queue unchanged; 16 buffers of 65,536 bytes circulate
// between its reserve queue and its output queue. When the bytes handed on would pass the pause
// position it waits for the output to drain, tells the callback (QV_PAUSE_POSITION_REACHED with
// a new {0, 0} pause record) and waits for Resume.
class CNullTranslator : public IQvStreamTranslator, public CUnknown {
 public:
  static constexpr uint32_t kBufferCount = 16;
  static constexpr uint32_t kBufferSize = 65536;

  CNullTranslator(IUnknown* outer, HRESULT* result);
  DECLARE_IUNKNOWN
  HRESULT SetPausePos(int64_t pauseBytes, int64_t splitTicks, QV_STREAM_EVENT_CALLBACK callback,
                      void* user) override;
  HRESULT ScootOverPausePos(int64_t ticks) override;
  HRESULT SetVideoFormatInfo(IVideoFormat* format) override;
  HRESULT Resume(int32_t flag) override;
  HRESULT PutStream(QVST_DATA_BUFFER* buffer) override;
  HRESULT GetStream(QVST_DATA_BUFFER** buffer) override;
  HRESULT RequireBufferForInput(QVST_DATA_BUFFER** buffer, uint32_t size) override;
  HRESULT ReleaseBuffer(QVST_DATA_BUFFER* buffer) override;
  HRESULT FlushAllData() override;

 private:
  CStageBuffers m_buffers{"CNullTranslator Reserve Queue", "CNullTranslator Output Queue"};
  CAMEvent m_resumeEvent;
  CCritSec m_lock;  // the pause settings
  QV_PAUSE_SETTINGS m_pause{INT64_MAX, 0, nullptr, nullptr};
  int64_t m_handedOn = 0;
  std::atomic<int32_t> m_resumeFlag{0};
};
