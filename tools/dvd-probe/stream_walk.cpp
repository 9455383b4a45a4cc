/*
 * Writes the tool's JSON lines and walks program stream files and elementary video streams
 * incrementally. Both walkers keep a window of unread bytes, hand over each structure once enough
 * of it is present, then drop what was consumed while advancing a base offset, so reported
 * positions stay relative to the whole stream. For video, Feed may be called with pieces of any
 * size, and Finish must follow the last one to release units held back for more data.
 */
#include <cstdio>

#include "disc-writer/dvd/mux/buffer_util.h"
#include "disc-writer/dvd/mux/file_io.h"
#include "disc-writer/dvd/mux/file_wrapper.h"
#include "platform/foundation/value_json.h"
#include "tools/dvd-probe/probe.h"

namespace dvd_probe {

void emit(const quarn::Dictionary& line) {
  std::fprintf(stdout, "%s\n", quarn::to_json(quarn::Value(line)).c_str());
}

int failed(const std::string& what, int64_t result) {
  emit({{"error", what}, {"result", result}});
  return 1;
}

int32_t walk_program_stream(const std::string& path, const PsVisitor& visit) {
  CFileWrapper file(CFSSpec(path), CFileWrapper::kRead);
  int32_t r = file.Active();
  if (r != kMuxOk) return r;
  CFileReader reader(&file, &r);
  if (r != kMuxOk) return r;
  CBufferUtil window;
  int64_t window_pos = 0;  // file position of the window's first byte
  bool packed = false, at_end = false;
  ETM_SYSSTRMTYP kind = ETM_SYSSTRM_MPEG2;
  constexpr uint32_t kChunk = 1 << 20;
  while (!at_end) {
    const uint32_t held = window.Length();
    if ((r = window.Expand(kChunk)) != kMuxOk) return r;
    uint32_t got = 0;
    if ((r = reader.Read(window.Data() + held, kChunk, &got)) != kMuxOk) return r;
    window.Truncate(held + got);
    // A short read marks the end, so a file of exactly 1 MiB takes a second round.
    at_end = got < kChunk;
    const uint8_t* p = window.Data();
    uint32_t at = 0;
    SYSTEM_LAYER_ITEM item;
    while (NextSystemLayerItem(p, window.Length(), &at, &kind, &packed, &item) == 0) {
      const int64_t pos = window_pos + item.offset;
      if (item.code == kPackStartCode) {
        if (visit.pack) visit.pack(pos, item.pack);
      } else if (item.code == kSystemHeaderStartCode) {
        if (visit.system_header) visit.system_header(pos, item.system);
      } else if (visit.packet) {
        visit.packet(pos, item.packet, p + item.offset);
      }
    }
    // An item cut off by the chunk's end stays at the front of the window and is parsed again with
    // the next chunk behind it.
    window.Advance(at);
    window_pos += at;
  }
  return packed ? kMuxOk : kMuxParamErr;
}

void VideoWalker::Feed(const uint8_t* data, size_t length) {
  window_.insert(window_.end(), data, data + length);
  Walk(false);
}

void VideoWalker::Finish() { Walk(true); }

void VideoWalker::Walk(bool at_end) {
  const uint8_t* p = window_.data();
  const uint32_t n = static_cast<uint32_t>(window_.size());
  uint32_t i = 0;
  while (i < n) {
    const uint8_t* cursor = p + i;
    uint32_t rest = n - i;
    const uint32_t code = NextStartCode(&cursor, &rest);
    if (code == kNoStartCode) {
      // Up to three bytes of a split start code may end the window, so they are kept: with n = 10
      // and i = 0, i becomes 7.
      i = n > 3 ? std::max(i, n - 3) : i;
      break;
    }
    i = static_cast<uint32_t>(cursor - p);
    Unit unit{};
    unit.code = code;
    unit.offset = window_offset_ + i;
    if (code == kSequenceHeaderCode) {
      const int32_t r = MPGVIDTOOLS::ParseSequenceHeader(p + i, n - i, &unit.sequence, sizeof unit.sequence);
      // Breaking here leaves i on the start code, so the header is retried after the next Feed.
      if (r == 1 && unit.sequence.header_length == 0 && !at_end) break;
      if (r == 1 && unit.sequence.header_length) {
        version_ = unit.sequence.version;
        on_unit_(unit);
      }
    } else if (code == kPictureStartCode) {
      // Pictures before the first sequence header parse as version 1, since version_ is still 0.
      const int32_t r = MPGVIDTOOLS::ParsePictureHeader(version_ == 2 ? 2 : 1, p + i, n - i, &unit.picture);
      if (r == kMuxMoreData && !at_end) break;
      if (r == 0) on_unit_(unit);
    } else if (code == kGroupStartCode) {
      if (n - i < 8 && !at_end) break;
      on_unit_(unit);
    }
    i += 4;
  }
  window_.erase(window_.begin(), window_.begin() + std::min(i, n));
  window_offset_ += std::min(i, n);
}

}  // namespace dvd_probe
