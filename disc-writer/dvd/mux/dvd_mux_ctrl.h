// DMW_LIB::CDVDMuxCtrl: the handle behind the DMW_ functions. It keeps the configuration, the
// chunks given before the streams can be analysed, the input pins and descriptors, the
// multiplexer core and the output pin, and runs the passes that produce packs.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "disc-writer/dvd/mux/dmw_es_info.h"
#include "disc-writer/dvd/mux/input_pin.h"
#include "disc-writer/dvd/mux/multiplexer.h"
#include "disc-writer/dvd/mux/output_pin.h"

namespace DMW_LIB {

enum : int64_t {
  kDmwNoMemory = -30000,
  kDmwBadConfiguration = -30001,
  kDmwRefused = -30002,
  kDmwNotLocked = -30003,
  kDmwPassFailed = -31000,
};

struct _stESUnit {
  uint32_t es_type = 0, reserved = 0, param = 0;
  std::unique_ptr<CPSMuxVideoInputPin> video_pin;
  std::unique_ptr<CPSMuxAudioInputPin> audio_pin;
  struct Chunk {
    std::vector<uint8_t> data;
    int64_t time_stamp;
  };
  std::vector<Chunk> buffered;
  uint64_t buffered_bytes = 0;
  uint64_t received = 0;
  bool ended = false;
  uint32_t number = 0;  // within its kind

  CPSMuxInputPin* pin() const {
    return video_pin ? static_cast<CPSMuxInputPin*>(video_pin.get()) : audio_pin.get();
  }
};

struct _stAllSetInfo {
  uint32_t format = 0;
  std::vector<std::unique_ptr<_stESUnit>> streams;
  uint64_t video_count = 0, audio_count = 0;
  bool locked = false, started = false, finished = false;
  int64_t time_offset = 0;  // 100 ns
  std::vector<uint8_t> initial_video_block;
  bool initial_found = false;
};

class CDVDMuxCtrl {
 public:
  CDVDMuxCtrl() = default;
  ~CDVDMuxCtrl() { Release(); }
  CDVDMuxCtrl(const CDVDMuxCtrl&) = delete;
  CDVDMuxCtrl& operator=(const CDVDMuxCtrl&) = delete;

  int64_t SetConfigure(uint32_t item, uintptr_t value, void* out);
  int64_t DetectConfigure();
  int64_t InputData(uint8_t pin, const uint8_t* data, uint32_t length, int64_t time_stamp, bool end);
  int64_t DoMultiplex(const uint8_t** data, uint32_t* length);
  void Release();

  const _stAllSetInfo& Info() const { return info_; }
  CMultiPlexerCore* Core() const { return core_.get(); }

  static int32_t MultiPlexerCallBack(CMultiPlexerCore* core, int64_t bytes, void* user);

 private:
  // The start condition; an ended stream passes with what it holds.
  bool IsValidForInit();
  void ComputeOffset();
  int64_t Start();

  _stAllSetInfo info_;
  std::unique_ptr<CPSMuxOutputPin> output_;
  std::vector<std::unique_ptr<stMultiPlexInputFile>> descriptors_;
  std::unique_ptr<CMultiPlexerCore> core_;
  bool logged_no_sequence_ = false;
  int64_t start_failure_ = 0;  // a failed start is the answer of every later call
};

}  // namespace DMW_LIB
