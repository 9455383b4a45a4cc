/*
 * Cuts an MPEG-2 video stream into whole pictures, reads their headers and works out presentation
 * times. Bytes enter through lock; getPicture scans them with search, which feeds start codes to
 * the boundary detector and joins two field pictures with the same temporal reference into one.
 * Search positions are offsets from data_, so they survive compaction and let a scan resume in a
 * later call. ParsePicture decodes the headers in a picture's bytes. TimeStampManager works apart
 * from the buffer: times are entered by temporal reference, GOP head first, and taken out in
 * display order.
 */
#include "tv-app/stream/decode/mpeg2_stream.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// MSB-first bits from a bounded buffer (zeros past its end).
struct Bits {
  const uint8_t* data;
  uint32_t length;
  uint32_t pos = 0;
  uint32_t get(uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i, ++pos) {
      const uint32_t byte = pos >> 3;
      const uint32_t bit = byte < length ? (data[byte] >> (7 - (pos & 7))) & 1u : 0u;
      v = (v << 1) | bit;
    }
    return v;
  }
};

}  // namespace

// ---- BufferManager ----

BufferManager::BufferManager(uint32_t capacity) : capacity_(capacity) {
  // Twice the capacity lets a full-size block follow up to one capacity of unconsumed bytes. The
  // 15 spare bytes let base_ move up to a 16-byte boundary, which is why raw_ is kept for free.
  raw_ = static_cast<uint8_t*>(std::malloc(size_t{capacity} * 2 + 15));
  if (raw_) base_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw_) + 15) & ~uintptr_t{15});
  data_ = base_;
}

BufferManager::~BufferManager() { std::free(raw_); }

int BufferManager::lock(const uint8_t* data, uint32_t n) {
  if (locked_) return -1;
  if (!data || !base_) return -4;
  if (n > capacity_ || uint64_t{length_} + n > uint64_t{capacity_} * 2) return -4;
  // Room after the unconsumed bytes: compact when the tail of the storage is short.
  if (static_cast<size_t>(data_ - base_) + length_ + n > size_t{capacity_} * 2) {
    std::memmove(base_, data_, length_);
    data_ = base_;
  }
  std::memcpy(data_ + length_, data, n);
  length_ += n;
  locked_ = true;
  return 0;
}

// Moves the unconsumed bytes to the front, over consumed ones, so a picture obtained from
// getPicture must be used or copied before this call.
int BufferManager::unlock() {
  if (!locked_) return -1;
  if (data_ != base_) {
    std::memmove(base_, data_, length_);
    data_ = base_;
  }
  locked_ = false;
  return 0;
}

int BufferManager::borrow(uint32_t offset, uint32_t size, const uint8_t** data, uint32_t* length) {
  if (!data || !length) return -4;
  if (offset >= length_) {
    *data = nullptr;
    *length = 0;
    return -3;
  }
  const uint32_t remain = length_ - offset;
  *data = data_ + offset;
  *length = (size == 0 || size > remain) ? remain : size;
  return (size != 0 && size > remain) ? -3 : 0;
}

// Consumes the skipped offset bytes too: offset 10 and size 500 drop 510. No bytes are moved, so a
// view borrowed just before stays readable.
int BufferManager::putForward(uint32_t offset, uint32_t size) {
  const uint32_t start = offset > length_ ? length_ : offset;
  const uint32_t remain = length_ - start;
  const uint32_t take = (size == 0 || size > remain) ? remain : size;
  data_ += start + take;
  length_ -= start + take;
  if (length_ == 0) data_ = base_;
  return (size != 0 && size > remain) ? -3 : 0;
}

int BufferManager::flush() {
  if (locked_) return -1;
  data_ = base_;
  length_ = 0;
  return 0;
}

// ---- PictureBoundaryDetector ----

int PictureBoundaryDetector::isPictureBoundary(uint32_t word) {
  // State 0 waits for a picture's first start code, 1 has seen a sequence or GOP header, 2 is
  // inside a picture. Codes B3, B8, 00, 01 answer 0, 4, 2, 4, and a following 00, B3, B7 or B8
  // answers 3. That last code may also begin the next picture, so search has to present it again.
  const uint32_t code = word & 0xFF;
  switch (state_) {
    case 0:
      if (code == 0x00) {
        state_ = 2;
        return 1;
      }
      if (code == 0xB3 || code == 0xB8) {
        state_ = 1;
        return 0;
      }
      return 4;
    case 1:
      if (code == 0x00) {
        state_ = 2;
        return 2;
      }
      return 4;
    default:
      if (code == 0x00 || code == 0xB3 || code == 0xB7 || code == 0xB8) {
        state_ = 0;
        return 3;
      }
      return 4;
  }
}

// ---- Mpeg2BufferManager ----

Mpeg2BufferManager* Mpeg2BufferManager::CreateInstance(uint32_t capacity) {
  auto* m = new (std::nothrow) Mpeg2BufferManager(capacity);
  if (m && !m->valid()) {
    delete m;
    return nullptr;
  }
  return m;
}

void Mpeg2BufferManager::resetSearch() {
  detector_.reset();
  picture_start_ = second_field_start_ = picture_end_ = scan_offset_ = 0;
  picture_start_found_ = first_field_pending_ = false;
  first_field_tr_ = -1;
}

int Mpeg2BufferManager::flush() {
  const int r = BufferManager::flush();
  if (r != 0) return r;
  resetSearch();
  return 0;
}

int32_t Mpeg2BufferManager::temporalReference(const uint8_t* data, uint32_t length) {
  for (uint32_t i = 0; i + 6 <= length; ++i) {
    // The reference is the ten bits after the picture start code: bytes 01 40 give (1 << 2) | 1 =
    // 5.
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0)
      return (int32_t{data[i + 4]} << 2) | (data[i + 5] >> 6);
  }
  return -1;
}

bool Mpeg2BufferManager::_isFieldPicture(const uint8_t* data, uint32_t length) {
  if (!data || length <= 7) return false;
  uint32_t i = 0;
  for (;; ++i) {
    if (i + 4 > length) return false;
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0) break;
  }
  // The picture header and the extension start code after it must lie inside the region.
  if (uint64_t{i} + 12 > length) return false;
  // The coding type sits in bits 5 to 3 of this byte. Types 0 and 1 carry no motion vector fields,
  // so their header takes at least 8 bytes, the others at least 9; the next start code is sought
  // from there.
  const uint32_t type = (data[i + 5] >> 3) & 7;
  for (uint32_t k = i + (type < 2 ? 8 : 9); k + 4 <= length; ++k) {
    if (!(data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1)) continue;
    // The start code right after the picture header must be the picture coding extension (id 8),
    // otherwise the picture counts as a frame. Structures 1 and 2 are single fields, 3 is a frame.
    if (data[k + 3] != 0xB5 || k + 7 > length || (data[k + 4] >> 4) != 8) return false;
    const uint32_t structure = data[k + 6] & 3;
    return structure == 1 || structure == 2;
  }
  return false;
}

uint32_t Mpeg2BufferManager::search(const uint8_t* w, uint32_t length) {
  uint32_t flags = 0;
  uint32_t p = 0;
  while (p + 3 < length) {
    // A start code at p needs 1 in this byte, and one at p + 1 or p + 2 needs 0, so a larger value
    // rules out all three.
    if (w[p + 2] > 1) {
      p += 3;
      continue;
    }
    if (!(w[p] == 0 && w[p + 1] == 0 && w[p + 2] == 1)) {
      ++p;
      continue;
    }
    const uint32_t word = GetCode(w + p, 4);
    const int32_t at = static_cast<int32_t>(p) + scan_offset_;
    // One start code can be fed twice: first as the end of a field, then, after the detector
    // reset, as the start of the next.
    for (bool again = true; again;) {
      again = false;
      const int answer = detector_.isPictureBoundary(word);
      if (answer == 0 || answer == 1) {
        if (!picture_start_found_) {
          picture_start_ = at;
          picture_start_found_ = true;
          if (answer == 1) flags |= kFirstHeader;
        } else {
          second_field_start_ = at;
        }
      } else if (answer == 2) {
        flags |= kFirstHeader;
      } else if (answer == 3) {
        const int32_t from = first_field_pending_ ? second_field_start_ : picture_start_;
        const uint8_t* region = data_ + from;
        const uint32_t size = static_cast<uint32_t>(at - from);
        const int32_t tr = temporalReference(region, size);
        bool complete = false;
        if (!_isFieldPicture(region, size)) {
          if (first_field_pending_) {
            // A lone field before a frame picture is discarded.
            first_field_pending_ = false;
            first_field_tr_ = -1;
            picture_start_ = second_field_start_;
          }
          complete = true;
        } else if (!first_field_pending_) {
          first_field_pending_ = true;
          first_field_tr_ = tr;
          detector_.reset();
          again = true;
        } else if (tr == first_field_tr_) {
          // Fields with reference 5 at offsets 0 and 900, and a next start code at 1800, make one
          // picture from 0 to 1800.
          first_field_pending_ = false;
          complete = true;
        } else {
          // Not the partner: the pending field goes, the new one waits for its own.
          picture_start_ = second_field_start_;
          first_field_tr_ = tr;
          detector_.reset();
          again = true;
        }
        if (complete) {
          picture_end_ = at;
          detector_.reset();
          return flags | kComplete;
        }
      }
    }
    ++p;
  }
  return flags ? flags : kNothing;
}

// Also returns 0 when no picture is complete yet; *picture is then null, so the caller must test
// *flags for kComplete.
int Mpeg2BufferManager::getPicture(const uint8_t** picture, uint32_t* length, uint32_t* flags) {
  if (!picture || !length || !flags) return -4;
  *picture = nullptr;
  *length = 0;
  const uint8_t* window = nullptr;
  uint32_t size = 0;
  int r = borrow(static_cast<uint32_t>(scan_offset_), 0, &window, &size);
  if (r != 0) {
    *flags = kNothing;
    return r;
  }
  *flags = search(window, size);
  if (!(*flags & kComplete)) {
    // The last three bytes may begin a start code, so they are scanned again with later data: a
    // window of 1000 bytes moves the scan by 997.
    if (size > 3) scan_offset_ += static_cast<int32_t>(size - 3);
    return 0;
  }
  const uint32_t n = static_cast<uint32_t>(picture_end_ - picture_start_);
  // The view takes in the four-byte start code after the picture, but only the picture is
  // consumed, so that code opens the next one. search has seen all four bytes, so this borrow does
  // not run short.
  r = borrow(static_cast<uint32_t>(picture_start_), n + 4, picture, length);
  if (r != 0) return r;
  putForward(static_cast<uint32_t>(picture_start_), n);
  resetSearch();
  return 0;
}

// ---- headers ----

uint32_t SearchStartCode(const uint8_t* data, uint32_t length, const uint8_t** found) {
  if (!data || !found) return 0x80004003u;
  for (uint32_t i = 0; i + 3 <= length; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      *found = data + i;
      return 0;
    }
  }
  *found = nullptr;
  return 0x80004005u;
}

uint32_t GetCode(const uint8_t* data, uint32_t length) {
  if (!data || length < 4) return 0;
  return (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) | data[3];
}

// Outputs are cleared first, so present tells which headers were found. For a joined field pair,
// picture and coding end up with the second field's values. The start code that getPicture leaves
// at the end sets nothing, because each header needs more than four bytes.
void ParsePicture(const uint8_t* data, uint32_t length, SequenceHeader* sequence, GopHeader* gop,
                  PictureHeader* picture, PictureCodingExtension* coding, SequenceExtension* sequenceExtension,
                  SequenceDisplayExtension* display) {
  *sequence = {};
  *gop = {};
  *picture = {};
  *coding = {};
  *sequenceExtension = {};
  *display = {};
  if (!data) return;
  const uint8_t* at = data;
  uint32_t left = length;
  const uint8_t* code = nullptr;
  while (left >= 4 && SearchStartCode(at, left, &code) == 0) {
    const uint32_t remain = length - static_cast<uint32_t>(code - data);
    if (remain < 4) break;
    Bits b{code + 4, remain - 4};
    switch (code[3]) {
      case 0x00:
        if (remain > 8) {
          picture->present = true;
          picture->temporal_reference = b.get(10);
          picture->picture_coding_type = b.get(3);
          picture->vbv_delay = b.get(16);
        }
        break;
      case 0xB3:
        if (remain > 11) {
          sequence->present = true;
          sequence->horizontal_size_value = b.get(12);
          sequence->vertical_size_value = b.get(12);
          sequence->aspect_ratio_information = b.get(4);
          sequence->frame_rate_code = b.get(4);
          // The field counts units of 400 bit/s: 37500 means 15000000. The extension bits are
          // stored separately and not added in here.
          sequence->bit_rate = b.get(18) * 400;
          b.get(1);
          sequence->vbv_buffer_size_value = b.get(10);
        }
        break;
      case 0xB8:
        if (remain > 7) {
          gop->present = true;
          gop->drop_frame_flag = b.get(1);
          gop->hours = b.get(5);
          gop->minutes = b.get(6);
          b.get(1);
          gop->seconds = b.get(6);
          gop->pictures = b.get(6);
          gop->closed_gop = b.get(1);
          gop->broken_link = b.get(1);
        }
        break;
      case 0xB5: {
        const uint32_t id = remain > 4 ? code[4] >> 4 : 0;
        b.get(4);
        if (id == 1 && remain > 9) {
          SequenceExtension& e = *sequenceExtension;
          e.present = true;
          e.profile_and_level_indication = b.get(8);
          e.progressive_sequence = b.get(1);
          e.chroma_format = b.get(2);
          e.horizontal_size_extension = b.get(2);
          e.vertical_size_extension = b.get(2);
          e.bit_rate_extension = b.get(12);
          b.get(1);
          e.vbv_buffer_size_extension = b.get(8);
          e.low_delay = b.get(1);
          e.frame_rate_extension_n = b.get(2);
          e.frame_rate_extension_d = b.get(5);
        } else if (id == 2 && remain > 11) {
          SequenceDisplayExtension& e = *display;
          e.present = true;
          e.video_format = b.get(3);
          e.colour_description = b.get(1);
          if (e.colour_description) {
            e.colour_primaries = b.get(8);
            e.transfer_characteristics = b.get(8);
            e.matrix_coefficients = b.get(8);
          }
          e.display_horizontal_size = b.get(14);
          b.get(1);
          e.display_vertical_size = b.get(14);
        } else if (id == 8 && remain > 8) {
          PictureCodingExtension& e = *coding;
          e.present = true;
          for (auto& f : e.f_code) f = b.get(4);
          e.intra_dc_precision = b.get(2);
          e.picture_structure = b.get(2);
          e.top_field_first = b.get(1);
          e.frame_pred_frame_dct = b.get(1);
          e.concealment_motion_vectors = b.get(1);
          e.q_scale_type = b.get(1);
          e.intra_vlc_format = b.get(1);
          e.alternate_scan = b.get(1);
          e.repeat_first_field = b.get(1);
          e.chroma_420_type = b.get(1);
          e.progressive_frame = b.get(1);
        }
        break;
      }
      default:
        break;
    }
    // Search again one byte after this start code.
    const uint32_t next = static_cast<uint32_t>(code - data) + 1;
    at = data + next;
    left = length - next;
  }
}

uint32_t FieldCode(const PictureCodingExtension& coding) {
  if (coding.top_field_first || coding.picture_structure == 1 || coding.picture_structure == 2) return 3;
  return coding.progressive_frame ? 2 : 4;
}

// Pairs of rate and scale, numbered like the MPEG-2 frame_rate_code: entry 4 is 30000/1001.
// ParsePicture reads that code as four bits, so it can exceed the last index, 8.
const FrameRate kFrameRateTable[9] = {{1, 1},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                      {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};

// ---- TimeStampManager ----

void TimeStampManager::SetFrameRate(uint32_t rate, uint32_t scale) {
  // Duration of a frame in 27 MHz ticks, rounded to nearest: 30000 and 1001 give 900900. A zero
  // rate keeps the old duration.
  if (rate) frame_duration_ = (int64_t{scale} * 27000000 + rate / 2) / rate;
}

int32_t TimeStampManager::extraFields(const TimeStampInformation& s) {
  // Without a progressive sequence a repeat adds one field. With one, whole frames repeat: two
  // more (4 fields) for code 3, otherwise one more (2 fields).
  if (s.progressive_sequence == 0) return s.repeat_first_field;
  return (s.field_code == 3 ? 4 : 2) * s.repeat_first_field;
}

void TimeStampManager::enter(int32_t tr, int64_t pts, int64_t dts, int32_t own, uint32_t fieldCode, int32_t rff,
                             int32_t progressiveSequence) {
  if (tr < 0) return;
  if (tr >= static_cast<int32_t>(table_.size())) table_.resize(static_cast<size_t>(tr) * 2);
  Entry& e = table_[static_cast<size_t>(tr)];
  // There are two slots per temporal reference, because the next GOP can reuse a number before
  // GetTime has taken the earlier picture.
  TimeStampInformation& s = e.slot[0].used ? e.slot[1] : e.slot[0];
  s = TimeStampInformation{};
  s.time_stamp = pts;
  s.decode_time = dts;
  s.used = 1;
  s.own = own;
  s.field_code = fieldCode;
  s.repeat_first_field = rff;
  s.progressive_sequence = progressiveSequence;
  ++count_;
}

void TimeStampManager::SetTime(int32_t tr, int64_t pts, int64_t dts, uint32_t fieldCode, int32_t rff,
                               int32_t progressiveSequence) {
  base_tr_ = tr;
  base_ = pts;
  enter(tr, pts, dts, 1, fieldCode, rff, progressiveSequence);
}

void TimeStampManager::SetTime(int32_t tr, uint32_t fieldCode, int32_t rff, int32_t progressiveSequence) {
  // Interpolates from the current base: with base_tr_ 2, base_ 9009000 and average_ 900900,
  // reference 4 gets 10810800 and reference 0 gets 7207200. Passing own as 0 lets GetTime correct
  // the result for repeated fields.
  enter(tr, (tr - base_tr_) * average_ + base_, -1, 0, fieldCode, rff, progressiveSequence);
}

void TimeStampManager::SetGopHead(int32_t tr, int64_t pts, int64_t dts, uint32_t fieldCode, int32_t rff,
                                  int32_t progressiveSequence) {
  count_ = 0;
  base_tr_ = tr;
  base_ = pts;
  enter(tr, pts, dts, 1, fieldCode, rff, progressiveSequence);
}

void TimeStampManager::SetGopHead(int32_t tr, uint32_t fieldCode, int32_t rff, int32_t progressiveSequence) {
  // The pictures counted since the last head place the new one: count_ 15, base_tr_ 2 and tr 2
  // give 15 frame times after the old base, plus half a frame time per repeated field. This must
  // run before base_tr_ and count_ are overwritten.
  base_ = field_total_ * average_ / 2 + (count_ + tr - base_tr_) * average_ + base_;
  base_tr_ = tr;
  count_ = 0;
  enter(tr, base_, -1, 0, fieldCode, rff, progressiveSequence);
}

int TimeStampManager::GetTime(int32_t tr, int64_t* pts, int64_t* dts, int32_t* reserved, uint32_t* fieldCode,
                              int32_t* rff, int32_t* progressiveSequence, int32_t* reserved2) {
  if (!pts || !dts || !reserved || !fieldCode || !rff || !progressiveSequence || !reserved2) return 1;
  if (tr < 0 || tr >= static_cast<int32_t>(table_.size())) return 1;
  // Reference 0 starts a GOP in display order, so repeated fields are counted afresh; the running
  // total is right only if calls come in that order.
  if (tr == 0) field_total_ = 0;
  Entry& e = table_[static_cast<size_t>(tr)];
  TimeStampInformation& s = e.slot[0];
  int64_t time = s.time_stamp;
  // A time given by the caller passes unchanged; only an interpolated one is shifted for repeated
  // fields.
  if (s.own == 0) {
    if (tr < base_tr_) {
      int64_t extra = 0;
      // A picture shown before the base lies earlier by the repeats from itself up to the base:
      // one extra field at average_ 900900 takes off 450450.
      for (int32_t k = tr; k < base_tr_ && k < static_cast<int32_t>(table_.size()); ++k)
        extra += extraFields(table_[static_cast<size_t>(k)].slot[0]);
      time -= extra * average_ / 2;
    } else {
      time += field_total_ * average_ / 2;
      // Added after this picture's time is set, because its repeats delay only the pictures that
      // follow.
      field_total_ += extraFields(s);
    }
  }
  *pts = time;
  *dts = s.decode_time;
  *reserved = s.reserved;
  *fieldCode = s.field_code;
  *rff = s.repeat_first_field;
  *progressiveSequence = s.progressive_sequence;
  *reserved2 = s.reserved2;
  last_output_ = time;
  // Moves a waiting later entry up, so the next call for this number finds it.
  e.slot[0] = e.slot[1];
  e.slot[1] = TimeStampInformation{};
  return 0;
}

void TimeStampManager::ClearTable() {
  for (auto& e : table_) e = Entry{};
  field_total_ = 0;
  base_tr_ = 0;
  base_ = 0;
  last_output_ = INT64_MIN;
}
