// The DVD-VR stream translator: it owns the whole conversion graph (splitter, transcoder, AAC
// decoder, frequency converter, defect remover, audio encoder, VOB divider, multiplexer and
// output) and runs it inside PutStream on the caller's thread, handing each VOBU to the seeker
// through a queue of pooled stream buffers. The output filter watches the disc-space pause
// position, the split point and the DVD-VR play-item limits and suspends PutStream there until
// Resume. The configuration must outlive the translator; a suspended PutStream must be resumed
// (or the queues closed) before the translator is released.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "disc-writer/base/stream/event.h"
#include "disc-writer/base/stream/stages.h"
#include "disc-writer/base/stream/sync_queue.h"
#include "disc-writer/move/dvd-graph/filter.h"

namespace TCD {

class FilterOutput : public IFilter {
 public:
  FilterOutput(CSyncQueue<QVST_DATA_BUFFER>* reserve, CSyncQueue<QVST_DATA_BUFFER>* output, QV_STREAM_CONFIG* config);
  bool receive(const StreamData& vobu) override;
  void flush(FlushType type) override;

  void setPausePos(int64_t pauseBytes, int64_t splitTicks90k, QV_STREAM_EVENT_CALLBACK callback, void* user);
  void scootOver(int64_t ticks90k);
  // Loads the disc's play-item counts; a failing format throws FilterErr(result, result).
  void setVideoFormatInfo(IVideoFormat* format);
  void resume(bool flag);
  // Copies the bytes into a free buffer (waiting without limit) and queues it for the seeker;
  // throws FilterErr(0x80000008) when the reserve queue is closed.
  void putNext(const uint8_t* bytes, uint64_t length, uint32_t newVob);

 private:
  struct VOBUbuf {
    int64_t time;
    std::vector<uint8_t> bytes;
  };
  void suspend(int32_t code, int64_t elapsed, int64_t overlap);
  void handOnKept();
  std::deque<VOBUbuf> m_kept;
  CSyncQueue<QVST_DATA_BUFFER>* m_reserve;
  CSyncQueue<QVST_DATA_BUFFER>* m_output;
  QV_STREAM_CONFIG* m_config;
  int64_t m_pausePos = TIME_NONE;
  int64_t m_splitTime = TIME_NONE;
  QV_STREAM_EVENT_CALLBACK m_callback = nullptr;
  void* m_user = nullptr;
  int64_t m_handed = 0;
  int64_t m_lastTime = 0;
  int64_t m_startTime = 0;
  bool m_resume = true;
  CAMEvent m_event;
  bool m_newVob = false;
  uint16_t m_originalItems = 0;
  uint16_t m_userItems = 0;
};

}  // namespace TCD

class CSDPSTranslator : public IQvStreamTranslator, public CUnknown {
 public:
  // Builds the queues, the buffer pool and the graph; *result 0, or the failure's result word
  // (the exception then leaves the constructor).
  CSDPSTranslator(IUnknown* outer, QV_STREAM_CONFIG* config, HRESULT* result);
  ~CSDPSTranslator() override;
  DECLARE_IUNKNOWN

  HRESULT SetPausePos(int64_t pauseBytes, int64_t splitTicks, QV_STREAM_EVENT_CALLBACK callback, void* user) override;
  HRESULT ScootOverPausePos(int64_t ticks) override;
  HRESULT SetVideoFormatInfo(IVideoFormat* format) override;
  HRESULT Resume(int32_t flag) override;
  HRESULT PutStream(QVST_DATA_BUFFER* buffer) override;
  HRESULT GetStream(QVST_DATA_BUFFER** buffer) override;
  HRESULT RequireBufferForInput(QVST_DATA_BUFFER** buffer, uint32_t size) override;
  HRESULT ReleaseBuffer(QVST_DATA_BUFFER* buffer) override;
  HRESULT FlushAllData() override;
  // Closes both queues: a PutStream waiting for a free buffer ends with 0x80000008, and the
  // queues take no buffer back. For a move whose writer has gone.
  void CloseQueues();
  // Reports the chunks entering the VOB divider's and the multiplexer's pins (null: none).
  void SetChunkTrace(TCD::ChunkTrace trace);

  static constexpr uint32_t kPoolBuffers = 16;
  static constexpr uint32_t kBufferBytes = 65536;

 private:
  CSyncQueue<QVST_DATA_BUFFER> m_reserve;
  CSyncQueue<QVST_DATA_BUFFER> m_output;
  std::vector<std::unique_ptr<TCD::IFilter>> m_filters;  // output first, splitter last
  std::mutex m_mutex;
  TCD::FilterOutput* m_out = nullptr;
  TCD::IMultiInputFilter* m_divider = nullptr;
  TCD::IMultiInputFilter* m_muxer = nullptr;
};
