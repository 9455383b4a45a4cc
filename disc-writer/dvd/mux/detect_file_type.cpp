/*
 * Finds out what kind of stream a file holds by trying one analyser after another until one
 * recognises it. Detect sets the order of the tries; Analyze runs one of them, rewinding the file
 * and appending it step by step to window_. The analysers look only at window_, drop what they
 * have finished with, and answer kMuxMoreData to be called again with more bytes. What they must
 * remember between steps lives in the members that ClearAnalysis resets, so no try sees the marks
 * of the one before. Each constructor obtains the file in its own way and leaves the result in
 * category_ and format_.
 */
#include "disc-writer/dvd/mux/detect_file_type.h"

#include <algorithm>
#include <cstring>

#include "disc-writer/dvd/mux/audio_params.h"
#include "disc-writer/dvd/mux/input_descriptor.h"
#include "disc-writer/dvd/mux/mpeg_headers.h"

namespace {

constexpr uint32_t kStep = 131072;         // bytes read per step
// Sixteen full steps make exactly 2097152 bytes, which is not more than the limit, so a
// seventeenth step is still read and the loop ends at 2228224.
constexpr int64_t kReadLimit = 2097152;    // no further step once more than this was read

uint32_t be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint32_t le32(const uint8_t* p) { return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]; }
bool is_id(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// Keeps the window's bytes from `from` on.
void keep_from(CBufferUtil& window, uint32_t from) { window.Advance(std::min(from, window.Length())); }

}  // namespace

// The caller keeps ownership of the handle. file_ stays set, so Analyze can be called on this
// object later, as long as the handle is open.
CDetectFileType::CDetectFileType(CFWFileHandle file, int32_t* status) : file_(file) {
  const int32_t r = Detect(ETM_FILETYP_NONE);
  if (status) *status = r;
}

CDetectFileType::CDetectFileType(const CFSSpec& file, int32_t* status) {
  int32_t r = kMuxOk;
  file_ = CFWCreateFile(file.Path(), 1);
  if (!file_) {
    r = kMuxInvalid;
  } else {
    r = Detect(ETM_FILETYP_NONE);
    const int32_t closed = CFWCloseHandle(file_) == 0 ? kMuxOk : kMuxFailed;
    // A detection error outranks a close error; the close result shows only when the detection
    // succeeded.
    if (r == kMuxOk) r = closed;
    file_ = nullptr;
  }
  if (status) *status = r;
}

CDetectFileType::CDetectFileType(stMultiPlexInputFile* d, int32_t* status, ETM_FILETYP hint) {
  int32_t r = kMuxOk;
  if (!d || !d->stream) {
    r = kMuxNullArgument;
  } else if (d->stream->IsMemory()) {
    // Nothing is read of a memory stream: its creator named the kind.
    static const struct {
      ETM_FILETYP category;
      uint32_t format;
    } kByKind[] = {{ETM_FILETYP_NONE, 0},  {ETM_FILETYP_VIDEO, 1}, {ETM_FILETYP_VIDEO, 2},
                   {ETM_FILETYP_AUDIO, ETM_AUDFMT_MPEG1}, {ETM_FILETYP_AUDIO, ETM_AUDFMT_AC3},
                   {ETM_FILETYP_AUDIO, ETM_AUDFMT_WAV}, {ETM_FILETYP_AUDIO, ETM_AUDFMT_AIFF},
                   {ETM_FILETYP_SUBPICTURE, 0}};
    // The input kind is the index into the table: 4 gives audio with ETM_AUDFMT_AC3. A kind past
    // the end leaves category_ at ETM_FILETYP_NONE while the status stays kMuxOk.
    if (d->input_kind < sizeof kByKind / sizeof kByKind[0]) {
      category_ = kByKind[d->input_kind].category;
      format_ = kByKind[d->input_kind].format;
    }
  } else {
    const bool was_active = d->stream->IsActive();
    r = d->stream->Active();
    if (r == kMuxOk) {
      // The handle belongs to the stream and is only borrowed; file_ is cleared again before the
      // stream may be made inactive, so no stale handle stays in the object.
      file_ = *d->stream->FileHandle();
      r = Detect(hint);
      file_ = nullptr;
      if (!was_active) {
        const int32_t off = d->stream->Inactive();
        if (r == kMuxOk) r = off;
      }
    }
  }
  if (status) *status = r;
}

CDetectFileType::operator MPB_MPINPUT_TYPE() const {
  if (category_ == ETM_FILETYP_SUBPICTURE) return MPB_MPINPUT_SUBPICTURE;
  if (category_ == ETM_FILETYP_AUDIO) {
    switch (format_) {
      case ETM_AUDFMT_MPEG1: return MPB_MPINPUT_MPEGAUDIO;
      case ETM_AUDFMT_AC3: return MPB_MPINPUT_AC3;
      case ETM_AUDFMT_WAV: return MPB_MPINPUT_LPCM_LE;
      case ETM_AUDFMT_AIFF: return MPB_MPINPUT_LPCM_BE;
      default: return MPB_MPINPUT_UNKNOWN;
    }
  }
  if (category_ == ETM_FILETYP_VIDEO && (format_ == 1 || format_ == 2)) return format_ == 1 ? 1 : 2;
  return MPB_MPINPUT_UNKNOWN;
}

// file_size_ is left alone on purpose: Detect sets it once and each following Analyze, which
// starts by calling this, still needs it.
void CDetectFileType::ClearAnalysis() {
  category_ = ETM_FILETYP_NONE;
  format_ = 0;
  sequence_mark_ = group_mark_ = false;
  frames_ = previous_frame_size_ = 0;
  std::memset(previous_ac3_, 0, sizeof previous_ac3_);
  riff_ = wave_ = fmt_ = form_ = comm_ = false;
  skip_ = 0;
}

int32_t CDetectFileType::Detect(ETM_FILETYP hint) {
  ClearAnalysis();
  if (!file_) return kMuxNullArgument;
  if (CFWGetFileSize(file_, &file_size_) != 0) return kMuxFailed;
  if (file_size_ == 0) return kMuxFailed;
  const struct {
    ETM_FILETYP category;
    uint32_t format;
  } kTries[] = {{ETM_FILETYP_VIDEO, 0},
                {ETM_FILETYP_AUDIO, ETM_AUDFMT_MPEG1},
                {ETM_FILETYP_AUDIO, ETM_AUDFMT_AC3},
                {ETM_FILETYP_AUDIO, ETM_AUDFMT_WAV},
                {ETM_FILETYP_AUDIO, ETM_AUDFMT_AIFF},
                {ETM_FILETYP_SUBPICTURE, 0}};
  for (const auto& t : kTries) {
    // The audio hint skips only the video try; a subpicture can still be the answer.
    if (t.category == ETM_FILETYP_VIDEO && hint == ETM_FILETYP_AUDIO) continue;
    // An error of one try is not the answer: the next try follows.
    if (Analyze(t.category, t.format) == kMuxOk) return kMuxOk;
  }
  ClearAnalysis();
  return kMuxFailed;
}

// Relies on file_size_ from Detect. kMuxMoreData, as the final answer, means that the kind was not
// recognised within the bytes examined.
int32_t CDetectFileType::Analyze(ETM_FILETYP category, uint32_t format) {
  ClearAnalysis();
  window_.Reset();
  if (!file_) return kMuxNullArgument;
  int64_t position = 0;
  if (CFWGetFilePointer(file_, &position) != 0) return kMuxFailed;
  const auto restore = [&](int32_t result) {
    const bool back = CFWSetFilePointer(file_, position, 1) == 0;
    window_.Reset();
    if (result != kMuxOk) ClearAnalysis();
    // kMuxMoreData is positive and not an error, so a failed seek back replaces it, as it does
    // kMuxOk. An earlier error is kept, being the first cause.
    return result == kMuxOk || result == kMuxMoreData ? (back ? result : kMuxFailed) : result;
  };
  if (CFWSetFilePointer(file_, 0, 1) != 0) return restore(kMuxFailed);
  int64_t read_total = 0;
  bool first = true;
  for (;;) {
    // The last step is cut to the rest of the file: 300000 bytes are read as 131072, 131072 and
    // 37856. A smaller count than asked therefore means that the file ended early, and it ends the
    // loop below.
    const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(kStep, file_size_ - read_total));
    const uint32_t held = window_.Length();
    if (window_.Expand(want) != kMuxOk) return restore(kMuxNoMemory);
    uint32_t got = 0;
    if (want && CFWReadFile(file_, window_.Data() + held, want, &got) != 0) return restore(kMuxFailed);
    // Expand made room for want bytes; the part that was not filled is cut off so that no analyser
    // reads it as file data.
    window_.Truncate(held + got);
    read_total += got;
    // Containers and AC-3 are not taken for MPEG audio, containers not for AC-3, AIFF not for WAV.
    const uint8_t* p = window_.Data();
    // The identifiers count only in the first step, where the window still begins at the start of
    // the file; later windows begin wherever the analyser stopped.
    const bool head = first && window_.Length() >= 4;
    const bool form = head && is_id(p, "FORM"), riff = head && is_id(p, "RIFF");
    const bool sync = first && window_.Length() >= 2 && p[0] == 0x0B && p[1] == 0x77;
    if (category == ETM_FILETYP_AUDIO && ((format == ETM_AUDFMT_MPEG1 && (form || riff || sync)) ||
                                          (format == ETM_AUDFMT_AC3 && (form || riff)) ||
                                          (format == ETM_AUDFMT_WAV && form)))
      return restore(kMuxMoreData);
    int32_t r = kMuxMoreData;
    if (category == ETM_FILETYP_VIDEO) r = AnalyzeVideo();
    else if (category == ETM_FILETYP_SUBPICTURE) r = AnalyzeSubpicture();
    else if (format == ETM_AUDFMT_MPEG1) r = AnalyzeMpegAudio();
    else if (format == ETM_AUDFMT_AC3) r = AnalyzeDolbyAc3();
    else if (format == ETM_AUDFMT_WAV) r = AnalyzeWav();
    else if (format == ETM_AUDFMT_AIFF) r = AnalyzeAiff();
    first = false;
    if (r == kMuxOk) return restore(kMuxOk);
    if (r < 0) return restore(r);
    if (got < want || read_total >= file_size_ || read_total > kReadLimit) break;
  }
  return restore(kMuxMoreData);
}

// Detection needs a chain: a valid sequence header, then a group header and then a picture header,
// each with plausible fields. A sequence extension on the way turns MPEG-1 into MPEG-2. The marks
// are members, so the chain may stretch over several steps.
int32_t CDetectFileType::AnalyzeVideo() {
  const uint8_t* p = window_.Data();
  const uint32_t n = window_.Length();
  uint32_t i = 0;
  for (;;) {
    const uint8_t* cursor = p + i;
    uint32_t rest = n - i;
    const uint32_t code = n - i >= 4 ? NextStartCode(&cursor, &rest) : kNoStartCode;
    if (code == kNoStartCode) break;
    const uint32_t at = static_cast<uint32_t>(cursor - p);
    // These lengths cover the bytes tested below, up to s[10] for a sequence header, so the field
    // tests cannot read past the window.
    const uint32_t need = code == kSequenceHeaderCode ? 12 : code == kExtensionStartCode ? 10 : 8;
    if (n - at < need) {
      // The structure runs on into the next step.
      keep_from(window_, at);
      return kMuxMoreData;
    }
    const uint8_t* s = p + at;
    i = at + 4;
    if (code == kSequenceHeaderCode) {
      // Width and height are 12 bits each, sharing s[5]: the bytes 2D 01 E0 give h = 0x2D0 = 720
      // and v = 0x1E0 = 480.
      const uint32_t h = uint32_t{s[4]} << 4 | s[5] >> 4, v = uint32_t{s[5] & 0xFu} << 8 | s[6];
      // Besides the size, the low half of s[7] is the frame rate code, the high half the aspect
      // ratio code, and 0x20 in s[10] the marker bit after the bit rate.
      const bool valid = h && v && h <= 720 && v <= 720 && (s[7] & 0xF) <= 8 && (s[7] >> 4) != 15 && (s[10] & 0x20);
      if (valid) {
        // A repeated sequence header must not turn a stream already marked as MPEG-2 back into
        // MPEG-1, so the format is set only when no video is established.
        if (category_ == ETM_FILETYP_NONE) format_ = 1;
        category_ = ETM_FILETYP_VIDEO;
        sequence_mark_ = true;
      } else {
        category_ = ETM_FILETYP_NONE;
        group_mark_ = false;
      }
      continue;
    }
    if (!sequence_mark_) continue;  // nothing counts before a valid sequence header
    const auto clear_all = [&] {
      category_ = ETM_FILETYP_NONE;
      format_ = 0;
      sequence_mark_ = group_mark_ = false;
    };
    if (code == kExtensionStartCode) {
      // Extension id 1 is the sequence extension; other extensions say nothing about the format
      // and are passed over. The lowest bit of s[7] is its marker bit.
      if ((s[4] >> 4) != 1) continue;
      if (s[7] & 1) format_ = 2;
      else clear_all();
    } else if (code == kGroupStartCode) {
      // 0x08 is the marker bit inside the group's time code; a group without it discards
      // everything found so far.
      if (s[5] & 0x08) group_mark_ = true;
      else clear_all();
    } else if (code == kPictureStartCode) {
      // The three bits hold the picture coding type: s[5] = 0x08 gives 1, an intra picture. Types
      // from 5 up, or a picture before any group header, start the chain anew.
      if (group_mark_ && ((s[5] >> 3) & 7) < 5) return kMuxOk;
      clear_all();
    }
  }
  // A start code may straddle the steps: its first three bytes stay.
  keep_from(window_, n > 3 ? n - 3 : 0);
  return kMuxMoreData;
}

// Accepts MPEG audio on two headers, the second exactly where the first frame's length says it
// must be; a chance sync pattern seldom passes that test.
int32_t CDetectFileType::AnalyzeMpegAudio() {
  const uint8_t* p = window_.Data();
  const uint32_t n = window_.Length();
  uint32_t i = 0;
  while (i + 4 <= n && frames_ < 11) {
    if (p[i] == 0xFF && p[i + 1] >= 0xF0) {
      aud_info fields{};
      const int32_t r = NS_MPEGAUDIO::ParseMpegAudioHeader(p + i, n - i, &fields);
      if (r == kMuxMoreData) break;
      if (r == 0) {
        if (++frames_ >= 2) break;
        // With a frame of 576 bytes at offset 0 the next header is expected at 576. If none parses
        // there, frames_ falls to 0 and the search goes on byte by byte.
        i += static_cast<uint32_t>(NS_MPEGAUDIO::GetMpegAudioFrameLength(fields));
        continue;
      }
    }
    frames_ = 0;
    ++i;
  }
  if (frames_ >= 2) {
    category_ = ETM_FILETYP_AUDIO;
    format_ = ETM_AUDFMT_MPEG1;
    return kMuxOk;
  }
  window_.Reset();
  return kMuxMoreData;
}

// Accepts AC-3 on two adjacent frames that agree in fscod, acmod and lfeon. An unfinished frame
// stays in the window and is looked at again after the next step.
int32_t CDetectFileType::AnalyzeDolbyAc3() {
  const uint8_t* p = window_.Data();
  const uint32_t n = window_.Length();
  uint32_t i = 0;
  while (i + 2 <= n) {
    if (p[i] != 0x0B || p[i + 1] != 0x77) {
      frames_ = 0;  // the frames must follow one another
      ++i;
      continue;
    }
    // The first frame's size is not yet known, so 3840 bytes must be present from its sync word
    // on; for the following one the previous frame's size is enough.
    const uint32_t need = frames_ == 0 ? 3840 : previous_frame_size_;
    if (n - i < need) break;
    _MPB_ST_DOLBY_AC3_INFO info{};
    const int32_t r = info.SetFromStream(p + i, n - i);
    if (r == kMuxMoreData) break;
    if (r != 0) {
      frames_ = 0;
      ++i;
      continue;
    }
    if (frames_ > 0 && (info.fscod != previous_ac3_[0] || info.acmod != previous_ac3_[1] || info.lfeon != previous_ac3_[2])) {
      frames_ = 0;
      // Only the sync word is passed over, so the search for a new first frame goes on inside the
      // frame that did not match.
      i += 2;
      continue;
    }
    previous_ac3_[0] = info.fscod;
    previous_ac3_[1] = info.acmod;
    previous_ac3_[2] = info.lfeon;
    previous_frame_size_ = info.FrameSize();
    if (++frames_ >= 2) {
      category_ = ETM_FILETYP_AUDIO;
      format_ = ETM_AUDFMT_AC3;
      return kMuxOk;
    }
    // Moves to where the next frame must begin; any other byte pair there resets frames_ at the
    // top of the loop.
    i += previous_frame_size_;
  }
  keep_from(window_, std::min(i, n));
  return kMuxMoreData;
}

// Walks the RIFF chunks and accepts at a data chunk once RIFF, WAVE and a complete fmt chunk were
// seen. In each branch i grows by no more than the bytes present, so n - i cannot wrap below zero.
int32_t CDetectFileType::AnalyzeWav() {
  // First uses up what is left of a data payload that ran past the previous window, so sound bytes
  // are not searched for chunk ids.
  uint32_t i = std::min(skip_, window_.Length());
  skip_ -= i;
  const uint8_t* p = window_.Data();
  const uint32_t n = window_.Length();
  while (n - i >= 8) {
    const uint8_t* c = p + i;
    const uint32_t size = le32(c + 4);
    // The size is tested as signed: zero and values from 0x80000000 up are refused, and the search
    // moves on by one byte.
    if (is_id(c, "RIFF") && static_cast<int32_t>(size) > 0) {
      riff_ = true;
      i += 8;
    } else if (is_id(c, "WAVE")) {
      wave_ = true;
      // WAVE is a form type without a size field, so only its four bytes are passed and the next
      // chunk id follows directly.
      i += 4;
    } else if (is_id(c, "fmt ")) {
      // The sum is made in 64 bits because a size of 0xFFFFFFFC plus 8 would wrap to 4 in 32 bits
      // and pass the test.
      if (uint64_t{n - i} < uint64_t{size} + 8) break;  // the whole chunk is needed
      fmt_ = true;
      i += 8 + size;
    } else if (is_id(c, "data") && static_cast<int32_t>(size) > 0) {
      if (riff_ && wave_ && fmt_) {
        category_ = ETM_FILETYP_AUDIO;
        format_ = ETM_AUDFMT_WAV;
        return kMuxOk;
      }
      // A payload of 200000 bytes with 1000 present leaves skip_ at 199000; the next full step
      // takes off 131072 and leaves 67928.
      const uint32_t present = std::min(size, n - i - 8);
      skip_ = size - present;
      i += 8 + present;
    } else {
      ++i;
    }
  }
  if (!riff_) window_.Reset();
  else keep_from(window_, std::min(i, n));
  return kMuxMoreData;
}

// Accepts AIFF at the SSND id once a fitting FORM header and an 18-byte COMM chunk were seen; the
// sound data itself is not examined.
int32_t CDetectFileType::AnalyzeAiff() {
  const uint8_t* p = window_.Data();
  const uint32_t n = window_.Length();
  uint32_t i = 0;
  while (n - i >= 4) {
    const uint8_t* c = p + i;
    if (is_id(c, "FORM")) {
      if (n - i < 12) break;
      // The FORM size must account for the whole file: in a file of 1008 bytes it has to be 1000,
      // so a cut or extended file is not recognised.
      if (int64_t{be32(c + 4)} == file_size_ - 8 && is_id(c + 8, "AIFF")) {
        form_ = true;
        i += 12;
        continue;
      }
    } else if (is_id(c, "COMM")) {
      // 26 is the 8-byte chunk header plus the 18 bytes of payload that are accepted.
      if (n - i < 26) break;
      if (be32(c + 4) == 18) {
        comm_ = true;
        i += 26;
      } else {
        i += 4;
      }
      continue;
    } else if (is_id(c, "SSND") && form_ && comm_) {
      category_ = ETM_FILETYP_AUDIO;
      format_ = ETM_AUDFMT_AIFF;
      return kMuxOk;
    }
    ++i;
  }
  if (!form_) window_.Reset();
  else keep_from(window_, std::min(i, n));
  return kMuxMoreData;
}

int32_t CDetectFileType::AnalyzeSubpicture() {
  const uint8_t* p = window_.Data();
  const uint32_t n = window_.Length();
  // The window has to be exactly one unit, whose first word is its own length. That word ends at
  // 65535, below one read step, so a fitting file is whole in the first window and a larger one
  // never matches.
  if (n < 4 || be16(p) != n) return kMuxMoreData;
  // The second word is the offset of the first control sequence. In a unit of 100 bytes with 80
  // here, a pointer of 90 at 82 leads on to 90, and 90 again at 92 ends the chain as valid.
  uint32_t at = be16(p + 2);
  // The chain of display control sequences: each points to its successor further on in the
  // unit, the last to itself. Any other pointer (backwards, outside the unit) ends the walk, so
  // a looping chain is not followed round.
  while (at + 4 <= n) {
    const uint32_t next = be16(p + at + 2);
    if (next == at) {
      category_ = ETM_FILETYP_SUBPICTURE;
      format_ = 0;
      return kMuxOk;
    }
    if (next < at || next + 4 > n) return kMuxMoreData;
    at = next;
  }
  return kMuxMoreData;
}
