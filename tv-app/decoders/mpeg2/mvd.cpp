// The decoder object behind the MVD_ interface: input accumulation, the configuration items,
// the per-call decode contract with its one-picture delay, and the output decision.
#include "tv-app/decoders/mpeg2/mvd.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "tv-app/decoders/mpeg2/mpv_context.h"

namespace {

// Held input is dropped past this size when no picture completes in it (a stream without
// picture boundaries would otherwise grow the buffer without bound).
constexpr size_t kMaxHeldInput = 8u << 20;

// The input accumulation buffer. Consumed bytes are dropped by moving a start offset; the held
// bytes move to the front only when the space is needed, so consuming picture by picture from
// a large block costs no copying.
class CBufferUtil {
 public:
  CBufferUtil() = default;
  // The object owns a malloc block, and a copy would free it a second time.
  CBufferUtil(const CBufferUtil&) = delete;
  CBufferUtil& operator=(const CBufferUtil&) = delete;
  ~CBufferUtil() { std::free(data_); }

  // Appends n bytes. Expand has already counted them into size_, so the free space starts n bytes
  // before the new end. The source must not lie inside this buffer, because Expand may move or
  // free the block first. On failure the held bytes are unchanged.
  bool Add(const uint8_t* bytes, size_t n) {
    if (!Expand(n)) return false;
    std::memcpy(data_ + start_ + size_ - n, bytes, n);
    return true;
  }
  // Makes room for n more bytes and counts them as held at once, though they are not yet written.
  // It uses the space behind the data if it suffices, then the space freed in front, and allocates
  // only when the total exceeds the capacity.
  bool Expand(size_t n) {
    if (start_ + size_ + n > capacity_ && size_ + n <= capacity_) {
      // Source and destination can overlap, so this has to be memmove.
      std::memmove(data_, data_ + start_, size_);
      start_ = 0;
    }
    if (start_ + size_ + n > capacity_) {
      // The first block gets an eighth of headroom, so 8000 bytes reserve 9000. Later blocks are
      // sized exactly for what is held plus what is added.
      size_t cap = data_ ? size_ + n : n + n / 8;
      if (cap < size_ + n) cap = size_ + n;
      auto* p = static_cast<uint8_t*>(std::malloc(cap ? cap : 1));
      // No member has changed yet, so a failed allocation loses no input.
      if (!p) return false;
      if (size_) std::memcpy(p, data_ + start_, size_);
      std::free(data_);
      data_ = p;
      capacity_ = cap;
      start_ = 0;
    }
    size_ += n;
    return true;
  }
  // Drops n bytes from the front. A count above the held size is refused and drops nothing, which
  // is why decodeBuffer clamps its position first.
  bool Advance(size_t n) {
    if (n > size_) return false;
    start_ += n;
    size_ -= n;
    // An emptied buffer gets its whole capacity back without a move.
    if (!size_) start_ = 0;
    return true;
  }
  // Forgets the bytes but keeps the block for reuse.
  void Reset() { size_ = start_ = 0; }
  // The pointer holds only until the next Add or Expand, which may move the bytes or free the
  // block.
  const uint8_t* data() const { return data_ + start_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t start_ = 0;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Header values of the latest reference picture, kept because its frame goes out only when the
// next reference arrives or the decoder is flushed.
struct HeldPicture {
  int64_t picture_coding_type = 0, temporal_reference = 0, top_field_first = 0;
};

// Position of the next 00 00 01 prefix at or after `pos` with a code byte after it, or -1.
// memchr finds the candidate 01 bytes (about one byte in 256 of coded data) many bytes a step.
int64_t next_start_code(const uint8_t* d, size_t size, size_t pos) {
  while (pos + 4 <= size) {
    // The 01 of a prefix at p lies at p + 2, and p + 4 <= size.
    const void* one = std::memchr(d + pos + 2, 1, size - pos - 3);
    if (!one) return -1;
    const size_t k = size_t(static_cast<const uint8_t*>(one) - d);
    // k is at least pos + 2, so both look-behind reads stay inside the data.
    if (d[k - 1] == 0 && d[k - 2] == 0) return int64_t(k - 2);
    // The next candidate must lie beyond k, and the search starts at pos + 2 = k + 1. In 05 00 01
    // 00 00 01 B3 the 01 at 2 fails, pos becomes 1, and the 01 at 5 gives position 3.
    pos = k - 1;
  }
  return -1;
}

}  // namespace

// One decoder instance. set() collects the configuration, detect() checks it and opens decode(),
// and release() returns to the unconfigured state. decode() appends input, runs decodeBuffer() for
// as long as havePictureData() sees a finished picture, and stops at the first pass that yields a
// frame. prepareDec() settles for each picture whether it is decoded and whether the call reports
// a frame. Reference frames come out one reference late, so flushHeld() has to deliver the last
// one.
class CHandleMpvDec {
 public:
  // A constructor has no return value, so a failed set-up is kept in initResult_ for
  // MVD_createHandle to pass on.
  CHandleMpvDec() {
    noDataInput_ = MVD_NO_DATA_FLUSH;
    if (DCD_InitVideoDecoder(&context_, nullptr) != 0) {
      DCD_DisposeVideoDecoder(&context_);
      initResult_ = MVD_NO_MEMORY;
    }
  }
  ~CHandleMpvDec() { DCD_DisposeVideoDecoder(&context_); }
  CHandleMpvDec(const CHandleMpvDec&) = delete;
  CHandleMpvDec& operator=(const CHandleMpvDec&) = delete;

  int32_t initResult() const { return initResult_; }

  int32_t decode(const uint8_t* data, size_t length, uint8_t* output);
  int32_t set(int32_t item, const void* value, const void* value2);
  int32_t get(int32_t item, void* out, void* out2);
  int32_t detect();
  int32_t release();

 private:
  bool havePictureData() const;
  int32_t decodeBuffer();
  // Decides for one picture: sets decode / output and returns the pass result (0 or 1).
  int32_t prepareDec(bool& decode, bool& output);
  void loadSequenceInfo(const tagSequenceInfo& info);
  int32_t flushHeld();
  // heldPicture_ may keep old values, because it is read only while heldReference_ is set.
  void resetCounters() {
    iPictureCount_ = refPicturesInGop_ = 0;
    heldReference_ = 0;
  }

  CBufferUtil inputBuffer_;
  _MPEGVIDEO* context_ = nullptr;
  _VideoCtrl videoCtrl_;
  int32_t initResult_ = 0;
  // Set by detect() and cleared by release(). While set, the format, size and picture type items
  // are refused.
  int32_t configured_ = 0;
  int32_t outputPictType_ = 0;
  int32_t outputFormat_ = 0;
  int32_t pictureWidth_ = 0, pictureHeight_ = 0;
  int32_t displayWidth_ = 0, displayHeight_ = 0;
  uint64_t outBufSize_ = 0;
  int32_t refDecodeState_ = 0;
  int32_t noDataInput_ = MVD_NO_DATA_FLUSH;
  int32_t sequenceSeen_ = 0;
  int32_t iPictureCount_ = 0;
  int32_t refPicturesInGop_ = 0;
  // Number of frames still to be withheld after a jump to a new position.
  int32_t freePositionCount_ = 0;
  int32_t bSkipCount_ = 0;
  int32_t heldReference_ = 0;
  HeldPicture heldPicture_;
  uint8_t downScaleHori_ = 0, downScaleVert_ = 0;
  uint32_t textureStride_ = 0;
  int64_t storeHorizontal_ = 0, storeVertical_ = 0;  // sizes the stores were set up for
};

// Tells whether the held bytes contain a finished picture. A picture has no end mark of its own,
// so the proof is what follows it: another picture header, a sequence or group header, or the
// sequence end code. The scan starts at the front on each call and consumes nothing.
bool CHandleMpvDec::havePictureData() const {
  const uint8_t* d = inputBuffer_.data();
  size_t size = inputBuffer_.size();
  if (size < 4) return false;
  int pictures = 0;
  bool field = false;
  size_t pos = 0;
  for (;;) {
    int64_t p = next_start_code(d, size, pos);
    if (p < 0) return false;
    uint8_t code = d[p + 3];
    if (code == 0x00) {
      ++pictures;
      // A frame picture is finished by the second picture header. Two field pictures form one
      // frame, so there the third header is needed.
      if (pictures >= (field ? 3 : 2)) return true;
      pos = size_t(p) + 4;
    } else if (code == 0xB3 || code == 0xB8) {
      // Before the first picture these headers only lead up to it, after one they end it.
      if (pictures >= 1) return true;
      pos = size_t(p) + 4;
    } else if (code == 0xB5) {
      if (pictures >= 1) {
        // The structure sits in the third byte after the start code. If that has not arrived yet,
        // wait for more input rather than take a field picture for a frame.
        if (size - size_t(p) - 4 < 3) return false;
        // Identifier 8 is the picture coding extension, and the low two bits of its third byte are
        // the picture structure, where 3 is a frame. A third byte of F3 means frame, F1 or F2 a
        // single field.
        if ((d[p + 4] >> 4) == 8 && !field && (d[p + 6] & 3) != 3) field = true;
      }
      pos = size_t(p) + 4;
    } else if (code == 0xB7) {
      // Counts even without a picture in front of it, so that decodeBuffer gets to flush the held
      // reference.
      return true;
    } else {
      pos = size_t(p) + 1;
    }
  }
}

int32_t CHandleMpvDec::prepareDec(bool& decode, bool& output) {
  _MPEGVIDEO* c = context_;
  const int pct = int(c->picture_coding_type);
  // heldReference_ is not set on this path, so a picture decoded here is not reported later
  // either.
  if (refDecodeState_ == 1) {
    decode = true;
    output = false;
    return 1;
  }
  if (refDecodeState_ == 2) {
    refDecodeState_ = 3;
    decode = true;
    output = false;
    return 1;
  }
  // The dropped B pictures would refer to pictures from around the switch. The first reference
  // picture clears the state and falls through to normal handling.
  if (refDecodeState_ == 3) {
    if (pct == MPV_B) {
      decode = output = false;
      return 1;
    }
    refDecodeState_ = 0;
  }
  int32_t result;
  videoCtrl_.picture_coding_type = c->picture_coding_type;
  videoCtrl_.temporal_reference = c->temporal_reference;
  videoCtrl_.top_field_first = c->top_field_first;
  if (pct == MPV_B) {
    if (outputPictType_ == MVD_PICT_TYPE_I_ONLY) {
      decode = output = false;
      return 1;
    }
    // Only B pictures that would otherwise be considered use up the count. In the I-only mode the
    // return above comes first.
    if (bSkipCount_ > 0) {
      --bSkipCount_;
      decode = output = false;
      return 1;
    }
    decode = output = true;
    result = 0;
  } else {
    if (outputPictType_ == MVD_PICT_TYPE_I_ONLY && pct != MPV_I) {
      decode = output = false;
      return 1;
    }
    // A reference picture writes the previous reference frame: report that one's information.
    // The same holds in the I-picture mode, where the previous reference is the previous I.
    if (heldReference_) {
      videoCtrl_.picture_coding_type = heldPicture_.picture_coding_type;
      videoCtrl_.temporal_reference = heldPicture_.temporal_reference;
      videoCtrl_.top_field_first = heldPicture_.top_field_first;
      result = 0;
    } else {
      result = 1;
    }
    // Must follow the block above, which still needs the previous picture's values.
    heldPicture_ = HeldPicture{c->picture_coding_type, c->temporal_reference, c->top_field_first};
    heldReference_ = 1;
    decode = output = true;
  }
  if (result == 0 && freePositionCount_ > 0) {
    --freePositionCount_;
    result = 1;
    if (pct == MPV_B) decode = output = false;
  }
  if (iPictureCount_ <= 1 && refPicturesInGop_ <= 1 && !c->closed_gop && pct == MPV_B) {
    decode = output = false;
    result = 1;
  }
  return result;
}

// Delivers the last reference, which has no successor to push it out. Returns 0 if a frame was
// written and 1 if not. heldReference_ is cleared either way, so a second call in a row returns 1.
int32_t CHandleMpvDec::flushHeld() {
  if (!heldReference_) return 1;
  // Cleared first so that the test at the end sees only what this flush wrote.
  videoCtrl_.frame_written = 0;
  DCD_Flush_Picture(context_);
  heldReference_ = 0;
  videoCtrl_.picture_coding_type = heldPicture_.picture_coding_type;
  videoCtrl_.temporal_reference = heldPicture_.temporal_reference;
  videoCtrl_.top_field_first = heldPicture_.top_field_first;
  return (videoCtrl_.frame_written && !context_->geometry_mismatch) ? 0 : 1;
}

// One pass over the held input: reads headers up to the next picture, handles that picture or both
// fields of a pair, and drops what was consumed. Returns 0 when the caller's buffer holds a frame,
// 1 when it does not, or MVD_NO_MEMORY.
int32_t CHandleMpvDec::decodeBuffer() {
  _MPEGVIDEO* c = context_;
  const uint8_t* d = inputBuffer_.data();
  const size_t size = inputBuffer_.size();
  int32_t result = 1;
  size_t pos = 0;
  // The decision made for the first field is reused for the second, so that a frame is never half
  // decoded and the counters in prepareDec move once per frame.
  bool pairDecode = false, pairOutput = false, inPair = false;
  // videoCtrl_.output_buffer is set to null for pictures without output, so the caller's pointer
  // is kept here to restore it.
  uint8_t* const callerBuffer = videoCtrl_.output_buffer;
  // Aims the bit reader at the bytes from `at` to the end of the held input. The pointers go
  // straight into inputBuffer_, so nothing may be added to it during the pass.
  auto point = [&](size_t at) {
    videoCtrl_.read_ptr = d + at;
    videoCtrl_.end_ptr = d + size;
    DCD_Initialize_Buffer(c, &videoCtrl_);
  };
  for (;;) {
    int64_t p = next_start_code(d, size, pos);
    if (p < 0) {
      // The last three bytes may be the beginning of a start code whose rest comes with the next
      // input, so they stay held.
      pos = size > 3 ? size - 3 : pos;
      break;
    }
    uint8_t code = d[p + 3];
    if (code == 0xB3) {
      point(size_t(p) + 4);
      DCD_sequence_header(c);
      if (!sequenceSeen_) {
        // The first header fixes the size of the frame stores. On failure the function returns
        // before Advance, so the input stays held.
        if (DCD_Initialize_Sequence(c) != 0) return MVD_NO_MEMORY;
        sequenceSeen_ = 1;
        storeHorizontal_ = c->horizontal_size;
        storeVertical_ = c->vertical_size;
      } else {
        // The stores keep the first sequence's geometry; a header with other sizes would make
        // the writers copy by sizes the stores do not have.
        c->geometry_mismatch = c->horizontal_size != storeHorizontal_ || c->vertical_size != storeVertical_;
      }
      pos = size_t(mpv_consumed(c, d));
      // Keeps the loop moving: the position always ends up behind this start code.
      if (pos <= size_t(p)) pos = size_t(p) + 4;
    } else if (code == 0xB8) {
      point(size_t(p) + 4);
      DCD_group_of_pictures_header(c);
      refPicturesInGop_ = 0;
      pos = size_t(mpv_consumed(c, d));
      if (pos <= size_t(p)) pos = size_t(p) + 4;
    } else if (code == 0xB7) {
      // The end code closes the sequence, so the held reference goes out now. The pass stops here
      // and leaves what follows for a later one.
      if (heldReference_) {
        videoCtrl_.output_buffer = callerBuffer;
        result = flushHeld();
      } else {
        result = 1;
      }
      pos = size_t(p) + 4;
      break;
    } else if (code == 0x00) {
      point(size_t(p) + 4);
      DCD_picture_header(c);
      // MPEG-1 has no field pictures, so the structure counts only for MPEG-2 streams.
      const bool fieldPicture = c->picture_structure != MPV_FRAME && c->mpeg2;
      const bool second = fieldPicture && c->second_field;
      bool decode = false, output = false;
      if (second) {
        // A second field whose first field was not seen in this pass stays undecoded.
        if (inPair) {
          decode = pairDecode;
          output = pairOutput;
        }
      } else {
        const int pct = int(c->picture_coding_type);
        int32_t r = 1;
        // Without a sequence header there are no frame stores to decode into.
        if (!sequenceSeen_) {
          decode = false;
        } else {
          if (pct == MPV_I) ++iPictureCount_;
          if (iPictureCount_ == 0) {
            decode = false;
          } else {
            if (pct == MPV_I || pct == MPV_P) ++refPicturesInGop_;
            // broken_link says that the reference before the group is gone, so its leading B
            // pictures cannot be predicted. They are dropped before prepareDec and use up none of
            // its counts.
            if (pct == MPV_B && c->broken_link && refPicturesInGop_ <= 1)
              decode = false;
            else
              r = prepareDec(decode, output);
          }
        }
        result = r;
        pairDecode = decode;
        pairOutput = output;
      }
      if (decode && output) {
        videoCtrl_.output_buffer = callerBuffer;
        videoCtrl_.frame_written = 0;
        DCD_Decode_Picture(c);
        bool pictureEnded = !fieldPicture || second;
        // prepareDec only predicts that a frame will come out. The result is taken back if nothing
        // was written or the sizes do not match the stores. After a first field the frame is not
        // finished, so the check waits for the second.
        if (pictureEnded && result == 0 && (!videoCtrl_.frame_written || c->geometry_mismatch)) result = 1;
      } else if (decode && c->picture_coding_type != MPV_B) {
        // Decoded to keep the references current; nothing goes into the caller's buffer.
        videoCtrl_.output_buffer = nullptr;
        DCD_Decode_Picture(c);
        videoCtrl_.output_buffer = callerBuffer;
      } else {
        // Not decoded (a B picture without output counts as such): the other field of a pair
        // is skipped with it. The pass ends after the picture in any case.
        if (fieldPicture) c->second_field = !c->second_field;
      }
      // The reader went past the end of the held data. All held input is dropped and the pass
      // reports no frame.
      if (decode && mpv_overran(c)) {
        inputBuffer_.Reset();
        return 1;
      }
      pos = size_t(mpv_consumed(c, d));
      if (pos <= size_t(p)) pos = size_t(p) + 4;
      // After a first field the loop goes on within the same pass to find its partner.
      if (!fieldPicture || second) break;
      inPair = true;
    } else {
      // Slices and other codes without a branch of their own are stepped over. This also passes
      // whatever is left of a picture that was skipped after its header.
      pos = size_t(p) + 1;
    }
  }
  // Advance refuses a count above the held size, and then the same input would be scanned again.
  if (pos > size) pos = size;
  inputBuffer_.Advance(pos);
  return result;
}

// Takes input and delivers at most one frame per call. Null data means end of input, while a
// non-null pointer with length 0 merely continues with the held bytes. Data is appended before any
// decoding, so after a frame is returned the same bytes must not be passed again.
int32_t CHandleMpvDec::decode(const uint8_t* data, size_t length, uint8_t* output) {
  if (!configured_) return MVD_BAD_STATE;
  if (!output) return MVD_NO_MEMORY;
  videoCtrl_.output_buffer = output;
  videoCtrl_.output_size = outBufSize_;
  if (data && length) {
    if (!inputBuffer_.Add(data, length)) return MVD_NO_MEMORY;
  }
  // Passes that give no frame are repeated until one does, an error occurs or no finished picture
  // is left. Later pictures stay held for the next call.
  while (havePictureData()) {
    int32_t r = decodeBuffer();
    if (r != 1) return r;
  }
  if (inputBuffer_.size() > kMaxHeldInput) {
    // No picture completes in this much data: drop it and pick up at the next start code.
    inputBuffer_.Reset();
  }
  if (data) return MVD_NEED_DATA;
  if (noDataInput_ == MVD_NO_DATA_REPORT) return MVD_NEED_DATA;
  // The last picture of a stream has no start code after it, so havePictureData cannot confirm it,
  // and it is decoded here without that proof.
  if (inputBuffer_.size() >= 4) {
    int32_t r = decodeBuffer();
    if (r != 1) return r;
  }
  // With I P held at the end, one null call decodes P and returns I. The next one finds no picture
  // left and gets P from flushHeld, and a further one finds nothing held.
  inputBuffer_.Reset();
  return flushHeld();
}

// Fills the context from the caller's structure as if the sequence header and its extensions had
// been read, so that decoding can start in the middle of a stream. The flags tell which extensions
// are present: 1 sequence, 2 display, 4 scalable. Fields of an absent extension mostly keep their
// earlier values.
void CHandleMpvDec::loadSequenceInfo(const tagSequenceInfo& s) {
  _MPEGVIDEO* c = context_;
  c->horizontal_size = s.horizontal_size;
  c->vertical_size = s.vertical_size;
  c->aspect_ratio_information = s.aspect_ratio_information;
  c->frame_rate_code = s.frame_rate_code;
  c->bit_rate_value = s.bit_rate_value;
  c->vbv_buffer_size = s.vbv_buffer_size;
  c->constrained_parameters_flag = s.constrained_parameters_flag;
  c->load_intra_quantiser_matrix = s.load_intra_quantiser_matrix;
  c->load_non_intra_quantiser_matrix = s.load_non_intra_quantiser_matrix;
  if (s.load_intra_quantiser_matrix)
    mpv_load_matrix(c, 0, s.intra_quantiser_matrix);
  else
    mpv_default_matrices(c, true, false);
  if (s.load_non_intra_quantiser_matrix)
    mpv_load_matrix(c, 1, s.non_intra_quantiser_matrix);
  else
    mpv_default_matrices(c, false, true);
  // Matrices 2 and 3 start as copies of 0 and 1. The copies have to be made before
  // mpv_build_dequant, which turns the matrices into the tables used next.
  std::memcpy(c->quant_matrix[2], c->quant_matrix[0], sizeof c->quant_matrix[0]);
  std::memcpy(c->quant_matrix[3], c->quant_matrix[1], sizeof c->quant_matrix[1]);
  mpv_build_dequant(c);
  for (int m = 0; m < 4; ++m) c->dequant_current[m] = c->dequant_table[m][c->q_scale_type ? 1 : 0][1];
  // A stream counts as MPEG-1 unless the sequence extension is present.
  c->mpeg2 = 0;
  if (s.flags & 1) {
    c->mpeg2 = 1;
    c->scalable_mode = 0;
    c->layer_id = 0;
    c->profile_and_level_indication = s.profile_and_level_indication;
    c->progressive_sequence = s.progressive_sequence;
    c->chroma_format = s.chroma_format;
    // The extension supplies bits 12 and 13 of the size: a base of 256 with extension 1 gives 4096
    // + 256 = 4352.
    c->horizontal_size = ((s.horizontal_size_extension & 3) << 12) | (c->horizontal_size & 0xFFF);
    c->vertical_size = ((s.vertical_size_extension & 3) << 12) | (c->vertical_size & 0xFFF);
    // The base fields hold 18 bits of the bit rate and 10 of the buffer size, so the extension
    // bits are added above them.
    c->bit_rate_value += s.bit_rate_extension << 18;
    c->vbv_buffer_size += s.vbv_buffer_size_extension << 10;
    c->low_delay = s.low_delay;
    c->frame_rate_extension_n = s.frame_rate_extension_n;
    c->frame_rate_extension_d = s.frame_rate_extension_d;
  }
  if (s.flags & 2) {
    c->video_format = s.video_format;
    c->colour_description = s.colour_description;
    if (s.colour_description) {
      c->colour_primaries = s.colour_primaries;
      c->transfer_characteristics = s.transfer_characteristics;
      c->matrix_coefficients = s.matrix_coefficients;
    }
    c->display_horizontal_size = s.display_horizontal_size;
    c->display_vertical_size = s.display_vertical_size;
  }
  if (s.flags & 4) {
    // Stored one higher than in the stream, which leaves 0 to mean no scalability. This has to
    // come after the sequence extension branch, which sets the mode to 0.
    c->scalable_mode = s.scalable_mode + 1;
    c->layer_id = s.layer_id;
    if (s.scalable_mode == 1) {
      c->lower_layer_prediction_horizontal_size = s.lower_layer_prediction_horizontal_size;
      c->lower_layer_prediction_vertical_size = s.lower_layer_prediction_vertical_size;
      c->horizontal_subsampling_factor_m = s.horizontal_subsampling_factor_m;
      c->horizontal_subsampling_factor_n = s.horizontal_subsampling_factor_n;
      c->vertical_subsampling_factor_m = s.vertical_subsampling_factor_m;
      c->vertical_subsampling_factor_n = s.vertical_subsampling_factor_n;
    }
  }
}

// Applies one configuration item. The three restart and reference items come first because their
// value may be null or is not an integer. For the rest, value points to an int32_t.
int32_t CHandleMpvDec::set(int32_t item, const void* value, const void* value2) {
  // Copying the bytes lets the caller's pointer have any alignment.
  auto i32 = [](const void* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  if (item == MVD_ITEM_REF_DECODE_OFF) {
    if (refDecodeState_ != 1) return MVD_BAD_STATE;
    bool held = false;
    const uint8_t* d = inputBuffer_.data();
    for (int64_t p = next_start_code(d, inputBuffer_.size(), 0); p >= 0;
         p = next_start_code(d, inputBuffer_.size(), size_t(p) + 1))
      if (d[p + 3] == 0x00) {
        held = true;
        break;
      }
    // A picture header still in the buffer means a picture was handed over before the switch.
    // State 2 decodes that one without output, state 3 goes straight to waiting for a reference.
    refDecodeState_ = held ? 2 : 3;
    return MVD_OK;
  }
  // Both items start afresh at a new stream position. Sequence data is optional: without it the
  // current sequence stays in force.
  if (item == MVD_ITEM_FREE_POSITION || item == MVD_ITEM_REF_DECODE_ON) {
    if (item == MVD_ITEM_REF_DECODE_ON && !configured_) return MVD_BAD_STATE;
    if (item == MVD_ITEM_FREE_POSITION && !value2) return MVD_INVALID;
    if (!context_) return MVD_NO_MEMORY;
    if (value) {
      loadSequenceInfo(*static_cast<const tagSequenceInfo*>(value));
      // A failure returns before the input and the counters are touched.
      if (DCD_Initialize_Sequence(context_) != 0) return MVD_NO_MEMORY;
      sequenceSeen_ = 1;
      storeHorizontal_ = context_->horizontal_size;
      storeVertical_ = context_->vertical_size;
    }
    inputBuffer_.Reset();
    // Also forgets the held reference, so a frame from the old position is not delivered at the
    // new one.
    resetCounters();
    if (item == MVD_ITEM_FREE_POSITION) {
      freePositionCount_ = i32(value2);
      refDecodeState_ = 0;
    } else {
      freePositionCount_ = 0;
      refDecodeState_ = 1;
    }
    return MVD_OK;
  }
  if (!value) return MVD_INVALID;
  const int32_t v = i32(value);
  switch (item) {
    case MVD_ITEM_OUTPUT_FORMAT:
      if (configured_) return MVD_BAD_STATE;
      // Maps the public format number to the writer's code and bits per pixel. 10 and 18 share one
      // code, as do 11 and 22. Being accepted here is not enough, since detect() refuses codes
      // that have no writer.
      switch (v) {
        case 10: case 18: videoCtrl_.format_code = 11; videoCtrl_.bits_per_pixel = 24; break;
        case 11: case 22: videoCtrl_.format_code = 0; videoCtrl_.bits_per_pixel = 16; break;
        case 12: videoCtrl_.format_code = 1; videoCtrl_.bits_per_pixel = 16; break;
        case 14: videoCtrl_.format_code = 12; videoCtrl_.bits_per_pixel = 12; break;
        case 19: videoCtrl_.format_code = 4; videoCtrl_.bits_per_pixel = 24; break;
        case 20: videoCtrl_.format_code = 10; videoCtrl_.bits_per_pixel = 32; break;
        case 21: videoCtrl_.format_code = 2; videoCtrl_.bits_per_pixel = 32; break;
        default: return MVD_INVALID;
      }
      outputFormat_ = v;
      return MVD_OK;
    case MVD_ITEM_DISPLAY_SIZE:
      if (configured_) return MVD_BAD_STATE;
      // detect() uses this width in place of the computed row size, which is in bytes for the
      // packed formats.
      if (!value2 || v % 16 != 0 || v < 0 || i32(value2) < 0) return MVD_INVALID;
      displayWidth_ = v;
      displayHeight_ = i32(value2);
      return MVD_OK;
    case MVD_ITEM_OUTPUT_PICT_TYPE:
      if (configured_) return MVD_BAD_STATE;
      if (v != MVD_PICT_TYPE_I_ONLY && v != MVD_PICT_TYPE_ALL) return MVD_INVALID;
      outputPictType_ = v;
      return MVD_OK;
    case MVD_ITEM_PICTURE_SIZE:
      if (configured_) return MVD_BAD_STATE;
      if (!value2 || v < 0 || i32(value2) < 0 || v > 16384 || i32(value2) > 16384) return MVD_INVALID;
      pictureWidth_ = v;
      pictureHeight_ = i32(value2);
      return MVD_OK;
    case MVD_ITEM_B_SKIP: bSkipCount_ = v; return MVD_OK;
    case MVD_ITEM_NO_DATA_INPUT:
      if (v != MVD_NO_DATA_FLUSH && v != MVD_NO_DATA_REPORT) return MVD_INVALID;
      noDataInput_ = v;
      return MVD_OK;
    case MVD_ITEM_DOWN_SCALE_HORI: downScaleHori_ = v != 0; return MVD_OK;
    case MVD_ITEM_DOWN_SCALE_VERT: downScaleVert_ = v != 0; return MVD_OK;
    // detect() computes a stride of its own and overwrites this one, so a caller's value lasts
    // only if it is set afterwards.
    case MVD_ITEM_TEXTURE_STRIDE:
      textureStride_ = uint32_t(v);
      if (context_) context_->texture_stride = v;
      return MVD_OK;
    // Kept only in the context, which release() disposes of, so it has to be set again after a
    // release.
    case MVD_ITEM_YUV_FORMAT:
      if (context_) context_->yuv_format = v;
      return MVD_OK;
    case MVD_ITEM_SOC_TYPE:
      // Only 1 has an effect. Other values are accepted but do not clear an earlier setting.
      if (context_ && v == 1) context_->soc_type = 1;
      return MVD_OK;
    case MVD_ITEM_RENDERER_TYPE:
      if (context_ && v == 1) context_->renderer_type = 1;
      return MVD_OK;
    default: return MVD_INVALID;
  }
}

int32_t CHandleMpvDec::get(int32_t item, void* out, void* out2) {
  auto put = [](void* p, int32_t v) { std::memcpy(p, &v, sizeof v); };
  // Checks out2 before writing, so a refused query leaves both outputs unchanged.
  auto put2 = [&](int32_t a, int32_t b) {
    if (!out2) return int32_t(MVD_INVALID);
    put(out, a);
    put(out2, b);
    return int32_t(MVD_OK);
  };
  const _MPEGVIDEO* c = context_;
  switch (item) {
    case MVD_ITEM_VERSION: put(out, 0x02010101); return MVD_OK;
    case MVD_ITEM_OUTPUT_FORMAT:
      if (!outputFormat_) return MVD_INVALID;
      put(out, outputFormat_);
      return MVD_OK;
    case MVD_ITEM_DISPLAY_SIZE:
      if (!videoCtrl_.display_width || !videoCtrl_.display_height || outputFormat_ == MVD_FORMAT_YV12_TEXTURE)
        return MVD_INVALID;
      return put2(videoCtrl_.display_width, videoCtrl_.display_height);
    case MVD_ITEM_OUTPUT_PICT_TYPE:
      if (!outputPictType_) return MVD_INVALID;
      put(out, outputPictType_);
      return MVD_OK;
    case MVD_ITEM_PICTURE_SIZE:
      // The coded size in whole macroblocks: 68 macroblock rows give 1088 lines, even where 1080
      // are shown.
      return put2(c ? int32_t(16 * c->mb_width) : 0, c ? int32_t(16 * c->mb_height) : 0);
    case MVD_ITEM_OUT_BUF_SIZE:
      if (!configured_) return MVD_INVALID;
      // Writes eight bytes, while the other items write int32_t values, so the caller must provide
      // a 64-bit variable.
      std::memcpy(out, &outBufSize_, sizeof outBufSize_);
      return MVD_OK;
    case MVD_ITEM_NO_DATA_INPUT: put(out, noDataInput_); return MVD_OK;
    // This and the next two items describe the frame last reported, which for a reference picture
    // is the previous reference and not the picture just decoded.
    case MVD_ITEM_TEMPORAL_REFERENCE: put(out, int32_t(videoCtrl_.temporal_reference)); return MVD_OK;
    case MVD_ITEM_PICTURE_CODING_TYPE: put(out, int32_t(videoCtrl_.picture_coding_type)); return MVD_OK;
    case MVD_ITEM_TOP_FIELD_FIRST: put(out, int32_t(videoCtrl_.top_field_first)); return MVD_OK;
    // A picture carries one to three centre offsets, depending on how many fields or frames it is
    // shown for, and this picks the last. An interlaced frame with a repeated first field has
    // three, so i = 2.
    case MVD_ITEM_FRAME_CENTER_OFFSET: {
      int i = 0;
      if (c) {
        if (c->progressive_sequence)
          i = c->repeat_first_field ? (c->top_field_first ? 2 : 1) : 0;
        else
          i = c->picture_structure != MPV_FRAME ? 0 : (c->repeat_first_field ? 2 : 1);
      }
      return put2(c ? int32_t(c->frame_centre_horizontal_offset[i]) : 0,
                  c ? int32_t(c->frame_centre_vertical_offset[i]) : 0);
    }
    case MVD_ITEM_PICTURE_DISPLAY_SIZE:
      return put2(c ? int32_t(c->display_horizontal_size) : 0, c ? int32_t(c->display_vertical_size) : 0);
    case MVD_ITEM_TEXTURE_STRIDE: put(out, int32_t(textureStride_)); return MVD_OK;
    default: return MVD_UNKNOWN_QUERY;
  }
}

// Checks the collected settings, derives row size, stride and buffer size, and opens decode(). It
// needs a picture type, a format with a writer, and either a display or a picture size. A refused
// call can be repeated once the missing item is set.
int32_t CHandleMpvDec::detect() {
  if (!context_) return MVD_NO_MEMORY;
  int32_t dw = displayWidth_, dh = displayHeight_;
  const bool havePicture = pictureWidth_ && pictureHeight_;
  // Only one of the two sizes can rule: the texture format goes by the picture size, the others by
  // the display size.
  if (havePicture && dw && dh) {
    if (outputFormat_ == MVD_FORMAT_YV12_TEXTURE)
      dw = dh = 0;
    else
      pictureWidth_ = pictureHeight_ = 0;
  }
  if (pictureWidth_ && pictureHeight_) {
    // The row size is in bytes for packed formats: 720 pixels at 16 bits give 1440. Format code 12
    // is planar, so its luma row is 720.
    dw = videoCtrl_.format_code == 12 ? pictureWidth_ : pictureWidth_ * videoCtrl_.bits_per_pixel / 8;
    dh = pictureHeight_;
  }
  videoCtrl_.display_width = dw;
  videoCtrl_.display_height = dh;
  // Only formats 11, 14 and 22 have a frame writer; the others would report frames never
  // written, so they are refused here.
  const bool writer = videoCtrl_.format_code == 0 || videoCtrl_.format_code == 12;
  if (!outputPictType_ || !outputFormat_ || !dw || !dh || !writer) return MVD_BAD_STATE;
  Setup_OutputFrameBuffer_Functions(context_, uint64_t(videoCtrl_.format_code), downScaleHori_, downScaleVert_);
  // One and a half times the height leaves room for the chroma rows. The stride is the next power
  // of two that also covers the picture width: 720 x 576 needs 864, which gives 1024 and a buffer
  // of 1024 * 1024 bytes.
  uint64_t need = uint64_t(dh) + uint64_t(dh) / 2;
  if (uint64_t(pictureWidth_) > need) need = uint64_t(pictureWidth_);
  uint64_t stride = 1;
  while (stride < need) stride <<= 1;
  textureStride_ = uint32_t(stride);
  context_->texture_stride = int64_t(stride);
  outBufSize_ = stride * stride;
  configured_ = 1;
  return MVD_OK;
}

// Drops input, settings and decoder state but keeps the handle, which can be configured again.
// Frames not yet delivered are lost, so flush with null data first if they are wanted.
int32_t CHandleMpvDec::release() {
  inputBuffer_.Reset();
  outBufSize_ = 0;
  refDecodeState_ = 0;
  videoCtrl_ = _VideoCtrl{};
  configured_ = 0;
  outputPictType_ = 0;
  outputFormat_ = 0;
  pictureWidth_ = pictureHeight_ = 0;
  displayWidth_ = displayHeight_ = 0;
  bSkipCount_ = 0;
  freePositionCount_ = 0;
  resetCounters();
  // The next sequence header has to set up the stores again, because those of the old context go
  // with it.
  sequenceSeen_ = 0;
  downScaleHori_ = downScaleVert_ = 0;
  noDataInput_ = MVD_NO_DATA_FLUSH;
  DCD_DisposeVideoDecoder(&context_);
  if (DCD_InitVideoDecoder(&context_, nullptr) != 0) {
    DCD_DisposeVideoDecoder(&context_);
    return MVD_NO_MEMORY;
  }
  return MVD_OK;
}

// ---- C interface -------------------------------------------------------------------------------

extern "C" {

// If the decoder cannot be set up, the error is returned but *handle is still filled, and the
// caller has to release it with MVD_deleteHandle. If the object itself cannot be allocated,
// *handle is null.
int32_t MVD_createHandle(MVD_HANDLE* handle) {
  if (!handle) return MVD_NO_MEMORY;
  *handle = nullptr;
  auto* obj = new (std::nothrow) CHandleMpvDec();
  if (!obj) return MVD_NO_MEMORY;
  *handle = obj;
  return obj->initResult();
}

// A null handle is accepted, since delete does nothing on null.
int32_t MVD_deleteHandle(MVD_HANDLE handle) {
  delete static_cast<CHandleMpvDec*>(handle);
  return MVD_OK;
}

int32_t MVD_decode(MVD_HANDLE handle, const uint8_t* data, size_t length, uint8_t* output) {
  if (!handle) return MVD_INVALID;
  return static_cast<CHandleMpvDec*>(handle)->decode(data, length, output);
}

int32_t MVD_setConfigure(MVD_HANDLE handle, int32_t item, const void* value, const void* value2) {
  if (!handle) return MVD_INVALID;
  // Only these three items give a null value a meaning, so the others are refused before set()
  // reads through the pointer.
  if (!value && item != MVD_ITEM_REF_DECODE_OFF && item != MVD_ITEM_FREE_POSITION &&
      item != MVD_ITEM_REF_DECODE_ON)
    return MVD_INVALID;
  return static_cast<CHandleMpvDec*>(handle)->set(item, value, value2);
}

int32_t MVD_getConfigure(MVD_HANDLE handle, int32_t item, void* out, void* out2) {
  // get() writes to out without a check of its own and relies on this one.
  if (!handle || !out) return MVD_INVALID;
  return static_cast<CHandleMpvDec*>(handle)->get(item, out, out2);
}

int32_t MVD_detectConfigure(MVD_HANDLE handle) {
  if (!handle) return MVD_INVALID;
  return static_cast<CHandleMpvDec*>(handle)->detect();
}

int32_t MVD_releaseConfigure(MVD_HANDLE handle) {
  if (!handle) return MVD_INVALID;
  return static_cast<CHandleMpvDec*>(handle)->release();
}

}  // extern "C"
