// The four stages a move runs through, each behind an interface of its own: a cutter that keeps
// the play items' time ranges, a decryptor, a translator that converts the stream for the
// disc's AV format, and a seeker that opens the target file on the disc, indexes what is
// written and writes the disc's database; and the disc's video-format object. The stages are
// CUnknown objects answering only IUnknown; results are 0 for success and E_POINTER for a null
// argument unless said otherwise. Stages live for one move (the seeker for one disc); a
// translator suspended in PutStream must be resumed (with 0 when the move ends) before it is
// released.
#pragma once

#include <cstdint>

#include "disc-writer/base/stream/data_buffer.h"
#include "disc-writer/base/stream/file_system.h"
#include "disc-writer/base/stream/stream_config.h"
#include "disc-writer/base/stream/unknown.h"

// A time range to keep, in milliseconds (end may be TIME_NONE).
struct QV_STRMCUT_DURATION {
  int64_t start;
  int64_t end;
};
struct QV_STRMCUT_PROGRESS_PARAMS {
  int64_t totalTime;  // ms
  int64_t keptTime;   // ms
  int64_t keptWeight;
  int64_t skippedWeight;
};

// The translator's pause codes, given to the callback with a new QV_WROTE_INFO (value1, whose
// ownership passes to the callee) and 0.
constexpr int32_t QV_PAUSE_POSITION_REACHED = static_cast<int32_t>(0x80080BBEu);
constexpr int32_t QV_PAUSE_SPLIT_POINT = static_cast<int32_t>(0x80080B90u);
constexpr int32_t QV_PAUSE_ORIGINAL_PLAY_ITEMS = static_cast<int32_t>(0x80080B91u);
constexpr int32_t QV_PAUSE_USER_PLAY_ITEMS = static_cast<int32_t>(0x80080B92u);
constexpr int32_t QV_PAUSE_DISC_PLAY_ITEMS = static_cast<int32_t>(0x80080B93u);

// Called on the thread of PutStream with (user value, pause code, value1, value2).
typedef int32_t (*QV_STREAM_EVENT_CALLBACK)(void* user, int32_t code, int64_t value1, int64_t value2);

// What a translator watches, as SetPausePos gives it: the pause position (bytes handed on),
// the split point (27 MHz ticks; 0 or less: none) and whom to tell.
struct QV_PAUSE_SETTINGS {
  int64_t pauseBytes;
  int64_t splitTicks;
  QV_STREAM_EVENT_CALLBACK callback;
  void* user;
  // ScootOverPausePos: a split point that is set moves earlier by the ticks the cutter dropped.
  void ScootOver(int64_t ticks) {
    if (splitTicks > 0) splitTicks -= ticks;
  }
};

class IVideoFormat;

class IQvStreamCutter : public IUnknown {
 public:
  // The output stays valid until the next call.
  virtual HRESULT CutStream(const uint8_t* input, uint32_t length, uint8_t** output, uint32_t* outputLength) = 0;
  // What the cutter still holds.
  virtual HRESULT FlushAllData(uint8_t** output, uint32_t* outputLength) = 0;
  virtual HRESULT SetTimeList(uint32_t count, const QV_STRMCUT_DURATION* ranges) = 0;
  // The ranges dropped so far.
  virtual HRESULT GetCutResultList(QV_STRMCUT_DURATION** ranges, uint32_t* count) = 0;
  virtual HRESULT SetProgressParams(const QV_STRMCUT_PROGRESS_PARAMS* params) = 0;
  virtual HRESULT GetProgress(uint32_t* percent) = 0;
  virtual ~IQvStreamCutter() {}
};

class IQvStreamDecryptor : public IUnknown {
 public:
  virtual HRESULT DecryptStream(const uint8_t* input, uint32_t length, uint8_t* output, uint32_t capacity,
                                uint32_t* outputLength) = 0;
  virtual ~IQvStreamDecryptor() {}
};

class IQvStreamTranslator : public IUnknown {
 public:
  // Where to stop (bytes handed on, and the split point in ticks) and whom to tell.
  virtual HRESULT SetPausePos(int64_t pauseBytes, int64_t splitTicks, QV_STREAM_EVENT_CALLBACK callback,
                              void* user) = 0;
  // Moves the split point earlier by time the cutter dropped.
  virtual HRESULT ScootOverPausePos(int64_t ticks) = 0;
  virtual HRESULT SetVideoFormatInfo(IVideoFormat* format) = 0;
  // Wakes a suspended PutStream: 1 go on, 0 give up.
  virtual HRESULT Resume(int32_t flag) = 0;
  // Takes the buffer: 0 done, 1 given up after a suspension, negative failure.
  virtual HRESULT PutStream(QVST_DATA_BUFFER* buffer) = 0;
  // The next output buffer, waiting up to 1,000 ms.
  virtual HRESULT GetStream(QVST_DATA_BUFFER** buffer) = 0;
  // A free input buffer of at least `size` bytes, waiting up to 1,000 ms.
  virtual HRESULT RequireBufferForInput(QVST_DATA_BUFFER** buffer, uint32_t size) = 0;
  // Takes back a buffer GetStream gave (or an unused input buffer).
  virtual HRESULT ReleaseBuffer(QVST_DATA_BUFFER* buffer) = 0;
  // Hands on everything held.
  virtual HRESULT FlushAllData() = 0;
  virtual ~IQvStreamTranslator() {}
};

class IQvStreamSeeker : public IUnknown {
 public:
  // Once when the move on a disc starts: creates or opens the target file, handing out a
  // referenced file object that receives every block.
  virtual HRESULT OpenTargetFile(IQvFileSystem* fileSystem, IQvFileObject** file) = 0;
  // On the writer thread for every block in stream order, before it is written; the seeker may
  // complete fields of the block in place. A block of length 0 is accepted.
  virtual HRESULT SeekStream(uint8_t* data, uint32_t length, const QVST_DATA_BUFFER::Ext* ext) = 0;
  // Once when the move ends or stops on this disc: writes the disc's database.
  virtual HRESULT FlushInformation(IQvFileSystem* fileSystem, QV_STREAM_CONFIG* config, QV_WROTE_INFO* wrote) = 0;
  // Removes the target file when the move is given up before the information was written.
  virtual HRESULT CancelTargetFile(IQvFileSystem* fileSystem) = 0;
  virtual ~IQvStreamSeeker() {}
};

// The limits a format object answers, for a recording that would not fit the disc's database.
constexpr HRESULT QV_E_TOO_MANY_PLAYLISTS = static_cast<HRESULT>(0x80043A9Au);
constexpr HRESULT QV_E_TOO_MANY_PLAY_ITEMS = static_cast<HRESULT>(0x80043A9Bu);
constexpr HRESULT QV_E_TOO_MANY_CHAPTERS = static_cast<HRESULT>(0x80043A9Cu);

// The disc's video-format object: what the recordings already on the disc hold, and whether
// another fits. One per disc, made before a move.
class IVideoFormat {
 public:
  virtual ~IVideoFormat() {}
  virtual HRESULT GetDiscTitle(QV_REPR_TEXT_INFO* title) = 0;
  virtual HRESULT GetOriginalPlayListCount(uint16_t* count) = 0;
  virtual HRESULT GetOriginalPlayItemCount(uint16_t* count) = 0;
  virtual HRESULT GetOriginalPlayListChaptorCount(uint16_t* count) = 0;
  virtual HRESULT GetUserDefinedPlayListCount(uint16_t* count) = 0;
  virtual HRESULT GetUserDefinedPlayItemCount(uint16_t* count) = 0;
  virtual HRESULT GetUserDefinedPlayListChaptorCount(uint16_t* count) = 0;
  // 1 when one more recording's playlist fits.
  virtual HRESULT CanAppendOneOriginalPlayList(int32_t* fits) = 0;
  // 0 when it fits, else 0x80043A9A (playlists), 0x80043A9B (play items), 0x80043A9C (chapters).
  virtual HRESULT CanAppendStream(QV_STREAM_CONFIG* config) = 0;
};
