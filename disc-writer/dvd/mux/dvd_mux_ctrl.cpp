/*
 * Runs a multiplexing session behind the C handle: streams are configured, locked, buffered, and
 * then passed through a CMultiPlexerCore whose output is handed back as bytes. Before the start
 * InputData only collects chunks; DoMultiplex checks whether enough has arrived, and Start then
 * builds the core and replays the buffers into the pins. From then on InputData feeds the pins
 * directly and each DoMultiplex runs a pass and delivers its output. The flags in info_ (locked,
 * started, finished) decide which of these stages a call meets.
 */
#include "disc-writer/dvd/mux/dvd_mux_ctrl.h"

#include <algorithm>
#include <new>

#include "disc-writer/dvd/mux/dmw.h"
#include "logging/scrivel.h"

namespace DMW_LIB {

namespace {

constexpr uint32_t kInitialBlock = 2048;
// Upper bound for the distance between the first time stamps that ComputeOffset accepts, and its
// substitute when the distance does not fit.
constexpr int64_t kMaxSpread = 5000000;  // 0.5 s in 100 ns

MPB_MPINPUT_TYPE input_kind(uint32_t es_type) {
  switch (es_type) {
    case 1: return MPB_MPINPUT_MPEG2VIDEO;
    case 10: return MPB_MPINPUT_AC3;
    case 11: return MPB_MPINPUT_MPEGAUDIO;
    case 12: return MPB_MPINPUT_LPCM_BE;
    default: return MPB_MPINPUT_UNKNOWN;
  }
}

// Where the sequence header start code first occurs in the buffered chunks (as one run of
// bytes), or -1.
int64_t find_sequence_header(const std::vector<_stESUnit::Chunk>& chunks) {
  // Starting with all ones keeps a match from using bytes that do not exist: with zeros, data
  // beginning 01 B3 would match after two bytes and give offset -2.
  uint32_t window = 0xFFFFFFFFu;
  int64_t at = 0;
  for (const auto& c : chunks)
    for (uint8_t b : c.data) {
      window = window << 8 | b;
      ++at;
      // The window carries over from chunk to chunk, so 00 00 at the end of one and 01 B3 at the
      // start of the next are found; at already counts all four bytes, hence the 4 taken off.
      if (window == 0x000001B3u) return at - 4;
    }
  return -1;
}

// Copies up to n bytes from offset of the buffered chunks.
void copy_from(const std::vector<_stESUnit::Chunk>& chunks, int64_t offset, uint8_t* to, size_t n) {
  for (const auto& c : chunks) {
    if (n == 0) return;
    const int64_t size = static_cast<int64_t>(c.data.size());
    if (offset >= size) {
      offset -= size;
      continue;
    }
    // Only the first chunk used is entered in its middle; offset is 0 from then on and the later
    // chunks are copied from their beginning.
    const size_t take = std::min<size_t>(n, static_cast<size_t>(size - offset));
    std::copy_n(c.data.begin() + offset, take, to);
    to += take, n -= take, offset = 0;
  }
}

}  // namespace

int32_t CDVDMuxCtrl::MultiPlexerCallBack(CMultiPlexerCore*, int64_t, void* user) { return user ? 0 : 0xFFFF; }

// Adds streams and sets the format until DetectConfigure locks the handle; after that each call
// answers 0 and changes nothing.
int64_t CDVDMuxCtrl::SetConfigure(uint32_t item, uintptr_t value, void* out) {
  if (info_.locked) return 0;
  if (item == DMW_ITEM_FORMAT) {
    if (value != DMW_FORMAT_DVDVR) return kDmwRefused;
    info_.format = static_cast<uint32_t>(value);
    return 0;
  }
  if (item != DMW_ITEM_ADD_STREAM) return 0;
  const auto* es = reinterpret_cast<const _DMW_ES_INFO*>(value);
  if (!es || input_kind(es->es_type) == MPB_MPINPUT_UNKNOWN) return kDmwRefused;
  // The pin id is the stream's index in info_.streams. It is written before the pin exists, so it
  // is valid only when the call answers 0.
  if (out) *static_cast<uint32_t*>(out) = static_cast<uint32_t>(info_.streams.size());
  std::unique_ptr<_stESUnit> unit(new (std::nothrow) _stESUnit());
  if (!unit) return kDmwNoMemory;
  unit->es_type = es->es_type, unit->reserved = es->reserved, unit->param = es->param;
  int32_t status = kMuxOk;
  if (es->es_type == 1) {
    // Video and audio are numbered separately: one video and two audio streams have the pin ids 0,
    // 1, 2 in order of adding, but the numbers 0, 0, 1.
    unit->number = static_cast<uint32_t>(info_.video_count);
    unit->video_pin.reset(new (std::nothrow) CPSMuxVideoInputPin(unit->number, &status));
    if (!unit->video_pin || status != kMuxOk) return kDmwNoMemory;
    ++info_.video_count;
  } else {
    const auto framing = es->es_type == 10   ? CPSMuxAudioInputPin::kAc3
                         : es->es_type == 11 ? CPSMuxAudioInputPin::kMpegAudio
                                             : CPSMuxAudioInputPin::kLinearPcm;
    unit->number = static_cast<uint32_t>(info_.audio_count);
    unit->audio_pin.reset(new (std::nothrow) CPSMuxAudioInputPin(unit->number, framing, &status));
    if (!unit->audio_pin || status != kMuxOk) return kDmwNoMemory;
    ++info_.audio_count;
  }
  try {
    info_.streams.push_back(std::move(unit));
  } catch (const std::bad_alloc&) {
    return kDmwNoMemory;
  }
  return 0;
}

// Needs the format and at least one stream, with at most one video and two audio. Sound without
// video is accepted. A refused configuration stays unlocked and can still be extended.
int64_t CDVDMuxCtrl::DetectConfigure() {
  if (info_.locked) return 0;
  if (info_.format != DMW_FORMAT_DVDVR || info_.streams.empty() || info_.video_count > 1 || info_.audio_count > 2)
    return kDmwBadConfiguration;
  info_.locked = true;
  return 0;
}

int64_t CDVDMuxCtrl::InputData(uint8_t pin, const uint8_t* data, uint32_t length, int64_t time_stamp, bool end) {
  if (!info_.locked) return kDmwNotLocked;
  if (pin >= info_.streams.size()) return kDmwRefused;  // no configure call returned this pin
  _stESUnit& s = *info_.streams[pin];
  s.received += length;
  if (!info_.started) {
    if (data && length) {
      try {
        // The data is copied, so the caller may reuse its memory. The time stamp is kept as given,
        // because the offset is known only when Start has seen the first stamp of each stream.
        s.buffered.push_back({std::vector<uint8_t>(data, data + length), time_stamp});
      } catch (const std::bad_alloc&) {
        return kDmwNoMemory;
      }
      s.buffered_bytes += length;
    }
    // The end mark is kept: a stream may end before the start condition holds.
    if (end) s.ended = true;
    return 0;
  }
  // A failed start is final: the same code comes back for each later chunk until Release.
  if (start_failure_) return start_failure_;
  // After its end mark a stream takes no more data; further calls are answered with 0 and ignored.
  if (s.ended) return 0;
  if (end) s.ended = true;
  // A negative stamp means none and must not be shifted into a real one. A stamp that the offset
  // moves below zero is passed on as none as well.
  const int64_t t = time_stamp < 0 ? -1 : time_stamp + info_.time_offset;
  int32_t r = s.pin()->ReceiveCore(core_.get(), data, length, t < 0 ? -1 : t);
  if (r != kMuxOk) return r;
  // The end mark may come with a last chunk, so the data goes to the pin first and the end follows
  // only if it was taken.
  if (end) r = s.pin()->EndOfStream();
  return r;
}

// Tells whether each stream has enough buffered to start: video by its sequence header, audio by
// 100 bytes or its end mark. On the way it fills the initial video block, which Start hands to the
// core.
bool CDVDMuxCtrl::IsValidForInit() {
  if (info_.streams.empty()) return false;
  for (const auto& s : info_.streams) {
    if (s->video_pin) {
      const int64_t at = find_sequence_header(s->buffered);
      // Bytes from the sequence header on. With 3000 buffered and the header at 500 there are
      // 2500, enough; with the header at 1000 there are 2000, and the start waits for more data or
      // the end mark.
      const int64_t from = at < 0 ? 0 : static_cast<int64_t>(s->buffered_bytes) - at;
      if (at < 0) {
        // The start condition can no longer be met, so DoMultiplex goes on giving no bytes; the
        // flag keeps the message from being logged again at each call.
        if (s->ended && !logged_no_sequence_) {
          // Nothing of a video without a sequence header can be multiplexed.
          logged_no_sequence_ = true;
          SMLogChar("DMW: video ended without a sequence header; %llu video bytes dropped",
                    static_cast<unsigned long long>(s->buffered_bytes));
          for (const auto& o : info_.streams)
            if (o->audio_pin)
              SMLogChar("DMW: %llu audio bytes of stream %u dropped",
                        static_cast<unsigned long long>(o->buffered_bytes), o->number);
        }
        return false;
      }
      if (from <= kInitialBlock && !(s->ended && from >= 12)) return false;
      try {
        info_.initial_video_block.assign(kInitialBlock, 0);  // zero-filled behind a short tail
      } catch (const std::bad_alloc&) {
        return false;  // tried again on the next call
      }
      copy_from(s->buffered, at, info_.initial_video_block.data(),
                static_cast<size_t>(std::min<int64_t>(from, kInitialBlock)));
      info_.initial_found = true;
    } else if (s->buffered_bytes < 100 && !s->ended) {
      return false;
    }
  }
  return true;
}

// Works out one shift for all streams from the first stamp of each, so their distance to one
// another is kept.
void CDVDMuxCtrl::ComputeOffset() {
  bool any = false;
  int64_t lo = 0, hi = 0;
  for (const auto& s : info_.streams) {
    if (s->buffered.empty()) continue;
    const int64_t t = s->buffered.front().time_stamp;
    lo = any ? std::min(lo, t) : t;
    hi = any ? std::max(hi, t) : t;
    any = true;
  }
  // First stamps of 10000000 and 12000000 give a spread of 2000000 and an offset of -8000000, so
  // the streams begin at 2000000 and 4000000. Equal stamps, or ones more than 0.5 s apart, use
  // 5000000 as the spread.
  const int64_t spread = hi - lo >= 1 && hi - lo <= kMaxSpread ? hi - lo : kMaxSpread;
  if (!any) info_.time_offset = 0;
  else if (lo > spread) info_.time_offset = spread - lo;
  else info_.time_offset = lo < 0 ? -lo : 0;
}

// Builds the output pin, a descriptor per stream and the core, then replays the buffered chunks.
// It can fail halfway with some pins already fed, which is why DoMultiplex does not try it twice.
int64_t CDVDMuxCtrl::Start() {
  ComputeOffset();
  int32_t status = kMuxOk;
  output_.reset(new (std::nothrow) CPSMuxOutputPin(&status));
  if (!output_) return kDmwNoMemory;
  if (status != kMuxOk) return status;
  std::vector<stMultiPlexInputFile*> list;
  for (const auto& s : info_.streams) {
    std::unique_ptr<stMultiPlexInputFile> d(new (std::nothrow) stMultiPlexInputFile(
        nullptr, s->pin()->Stream(), input_kind(s->es_type), ETM_ENCTYP_DVDVR, s->number));
    if (!d) return kDmwNoMemory;
    d->presentation_start = 0;
    d->presentation_start_given = 1;
    d->time_scale = 1000;
    if (s->video_pin) {
      // Points into info_, so the block must not be resized while the core exists; IsValidForInit,
      // which fills it, is not called again after the start.
      d->initial_video_block = info_.initial_video_block.data();
      d->initial_video_length = info_.initial_video_block.size();
    }
    if (s->es_type == 12) {
      d->raw_pcm = 1;
      // Only the low byte of param is the channel code: a param of 0x0103 gives 3.
      d->pcm_channel_code = static_cast<uint8_t>(s->param & 0xFF);
    }
    try {
      list.push_back(d.get());
      // descriptors_ owns what list merely points to. The pointers stay good when the vector
      // grows, since only the owning pointers move.
      descriptors_.push_back(std::move(d));
    } catch (const std::bad_alloc&) {
      return kDmwNoMemory;
    }
  }
  core_.reset(new (std::nothrow) CMultiPlexerCore(ETM_ENCTYP_DVDVR, list.data(), static_cast<uint32_t>(list.size()),
                                                  output_->Stream(), &CDVDMuxCtrl::MultiPlexerCallBack, this,
                                                  &status));
  if (!core_) return kDmwNoMemory;
  if (status != kMuxOk) {
    core_.reset();
    return status;
  }
  for (const auto& s : info_.streams) s->pin()->SetCore(core_.get());
  for (const auto& s : info_.streams) {
    for (const auto& c : s->buffered) {
      // The same shift as in InputData, so chunks before and after the start lie on one time line.
      const int64_t t = c.time_stamp < 0 ? -1 : c.time_stamp + info_.time_offset;
      const int32_t r = s->pin()->ReceiveCore(core_.get(), c.data.data(), static_cast<uint32_t>(c.data.size()),
                                              t < 0 ? -1 : t);
      if (r != kMuxOk) return r;
    }
    s->buffered.clear();
    s->buffered.shrink_to_fit();
    s->buffered_bytes = 0;
  }
  // Set only after the replay, so that new input cannot get ahead of the buffered chunks.
  info_.started = true;
  // An end given before the start takes effect now.
  for (const auto& s : info_.streams)
    if (s->ended) {
      const int32_t r = s->pin()->EndOfStream();
      if (r != kMuxOk) return r;
    }
  return 0;
}

// Starts the core when the input allows it, runs a pass and delivers what the output pin holds.
// Answering 0 with no bytes means that more input is needed or that nothing is left.
int64_t CDVDMuxCtrl::DoMultiplex(const uint8_t** data, uint32_t* length) {
  if (!info_.locked) return kDmwNotLocked;
  if (start_failure_) return start_failure_;
  if (!info_.started) {
    if (!IsValidForInit()) {
      if (data) *data = nullptr;
      if (length) *length = 0;
      return 0;
    }
    const int64_t r = Start();
    if (r != 0) {
      // The pins may hold part of the streams: the handle cannot go on.
      for (const auto& s : info_.streams) s->pin()->SetCore(nullptr);
      core_.reset();
      // Marks the handle as started although it is not, so that InputData leaves its buffering
      // branch and reports start_failure_.
      info_.started = true;
      start_failure_ = r;
      return r;
    }
  }
  if (!info_.finished) {
    if (core_->Process(false) != kMuxOk) return kDmwPassFailed;
    const bool all_ended =
        std::all_of(info_.streams.begin(), info_.streams.end(), [](const auto& s) { return s->ended; });
    if (all_ended) {
      // With all streams ended, one more ordinary pass runs before the closing one.
      if (core_->Process(false) != kMuxOk) return kDmwPassFailed;
      const int32_t closing = core_->Process(true);
      // Set before the closing result is checked, so the core is closed once only; later calls
      // skip the passes and just deliver what is still waiting.
      info_.finished = true;
      if (closing != kMuxOk) return closing;
    }
  }
  const uint8_t* out = nullptr;
  uint32_t n = 0;
  const int32_t r = output_->DeliverBytes(&out, &n);
  if (r != kMuxOk) return r;
  if (data) *data = out;
  if (length) *length = n;
  return 0;
}

// Brings the handle back to its state after creation, ready to be configured again. The core goes
// first because it was given pointers to the descriptors, to the pins' streams in info_ and to the
// output stream.
void CDVDMuxCtrl::Release() {
  core_.reset();
  descriptors_.clear();
  info_ = _stAllSetInfo();
  output_.reset();
  logged_no_sequence_ = false;
  start_failure_ = 0;
}

}  // namespace DMW_LIB

// ---- the C interface ----

namespace {
DMW_LIB::CDVDMuxCtrl* ctrl(DMW_HANDLE h) { return reinterpret_cast<DMW_LIB::CDVDMuxCtrl*>(h); }
}  // namespace

extern "C" {

int64_t DMW_getLibraryVersion(void) { return 0x01000113; }

int64_t DMW_createHdl(DMW_HANDLE* handle) {
  // There is nowhere to put the handle, and the answer is the same code as for a failed
  // allocation.
  if (!handle) return DMW_LIB::kDmwNoMemory;
  auto* c = new (std::nothrow) DMW_LIB::CDVDMuxCtrl();
  if (!c) return DMW_LIB::kDmwNoMemory;
  *handle = reinterpret_cast<DMW_HANDLE>(c);
  return 0;
}

int64_t DMW_setConfigure(DMW_HANDLE handle, uint32_t item, uintptr_t value, void* out) {
  return handle ? ctrl(handle)->SetConfigure(item, value, out) : DMW_LIB::kDmwRefused;
}

int64_t DMW_detectConfigure(DMW_HANDLE handle) {
  return handle ? ctrl(handle)->DetectConfigure() : DMW_LIB::kDmwBadConfiguration;
}

int64_t DMW_inputData(DMW_HANDLE handle, uint8_t pin, const uint8_t* data, uint32_t length, uint64_t time_stamp,
                      uint8_t end) {
  // The unsigned stamp is read as signed, so 0xFFFFFFFFFFFFFFFF arrives as -1, no time stamp. Only
  // the value 1 counts as an end mark.
  return handle ? ctrl(handle)->InputData(pin, data, length, static_cast<int64_t>(time_stamp), end == 1)
                : DMW_LIB::kDmwNotLocked;
}

int64_t DMW_doMultiplex(DMW_HANDLE handle, const uint8_t** data, uint32_t* length) {
  return handle ? ctrl(handle)->DoMultiplex(data, length) : DMW_LIB::kDmwNotLocked;
}

// Empties the session but keeps the handle valid; its memory is freed only by DMW_deleteHandle.
int64_t DMW_releaseHandle(DMW_HANDLE handle) {
  if (handle) ctrl(handle)->Release();
  return 0;
}

int64_t DMW_deleteHandle(DMW_HANDLE handle) {
  // Deleting a null handle does nothing. A pointer from DMW_doMultiplex must not be used after
  // this.
  delete ctrl(handle);
  return 0;
}

}  // extern "C"
