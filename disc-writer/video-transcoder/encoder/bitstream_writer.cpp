// The encoder's bitstream writer: the bit writer on the handle's output buffer (grown by
// doubling when full, never written past), the sequence, GOP and picture headers with their
// extensions and user data, and the picture data (slices, macroblocks, vectors, blocks) with
// the variable-length codes of ISO/IEC 13818-2 Annex B.
#include <emmintrin.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "disc-writer/video-transcoder/encoder/mve_internal.h"
#include "disc-writer/video-transcoder/encoder/scan_mask.h"
#include "disc-writer/video-transcoder/encoder/transform_kernels.h"
#include "tv-app/decoders/mpeg2/mpv_vlc.h"

namespace {

// The codes of a decoding table by value, for values 0..N-1 (length 0: no code).
template <int N, size_t K>
struct ByValue {
  // Both arrays start at zero, so a value without a code has length 0, and put_bits with a length
  // of 0 adds nothing to the stream.
  uint16_t bits[N] = {};
  uint8_t len[N] = {};
  constexpr explicit ByValue(const mpv_vlc::Code (&codes)[K]) {
    // Entries with a negative value or one of N or more are left out, which keeps the table's
    // special entries from indexing outside the arrays.
    for (const mpv_vlc::Code& c : codes)
      if (c.value >= 0 && c.value < N) {
        bits[c.value] = c.bits;
        len[c.value] = c.len;
      }
  }
};
// Increments 1 to 33 have codes; putaddrinc brings larger ones down to that range with escapes
// before it looks here.
constexpr ByValue<34, std::size(mpv_vlc::kMba)> kMbaCodes(mpv_vlc::kMba);
constexpr ByValue<32, std::size(mpv_vlc::kPMbType)> kPTypeCodes(mpv_vlc::kPMbType);
constexpr ByValue<32, std::size(mpv_vlc::kBMbType)> kBTypeCodes(mpv_vlc::kBMbType);
constexpr ByValue<64, std::size(mpv_vlc::kCbp)> kCbpCodes(mpv_vlc::kCbp);
// Indexed by magnitude 0 to 16, since putmotioncode writes the sign as a bit of its own.
constexpr ByValue<17, std::size(mpv_vlc::kMotion)> kMotionCodes(mpv_vlc::kMotion);
constexpr ByValue<12, std::size(mpv_vlc::kDcLuma)> kDcLumaCodes(mpv_vlc::kDcLuma);
constexpr ByValue<12, std::size(mpv_vlc::kDcChroma)> kDcChromaCodes(mpv_vlc::kDcChroma);

// Index of (run, level) in the run-major coefficient tables; -1 where the table has no code.
struct RunLevelIndex {
  // A running sum of kMaxLevel: if run 0 had 40 levels, run 1 would start at index 40. Level a of
  // a run then sits at first[run] + a - 1.
  int16_t first[32] = {};
  constexpr RunLevelIndex() {
    int idx = 0;
    for (int run = 0; run < 32; ++run) {
      first[run] = int16_t(idx);
      idx += mpv_vlc::kMaxLevel[run];
    }
  }
};
constexpr RunLevelIndex kRunLevel;

// The codes of (run, |level|) in both tables with a zero sign bit appended (length 0: no
// code, escape).
struct RunLevelCodes {
  uint32_t bits[2][32][41] = {};
  uint8_t len[2][32][41] = {};
  constexpr RunLevelCodes() {
    for (int f = 0; f < 2; ++f)
      for (int run = 0; run < 32; ++run)
        for (int a = 1; a <= mpv_vlc::kMaxLevel[run]; ++a) {
          const mpv_vlc::RunLevelCode& c = (f ? mpv_vlc::kTableOne : mpv_vlc::kTableZero)[kRunLevel.first[run] + a - 1];
          // The shift leaves the lowest bit free, so put_ac only has to OR in a 1 for a negative
          // level.
          bits[f][run][a] = uint32_t(c.bits) << 1;
          len[f][run][a] = uint8_t(c.len + 1);
        }
  }
};
constexpr RunLevelCodes kRunLevelCodes;

// The bit rate in units of 400 bit/s, rounded up: 18,000,000 gives 45,000, and one bit per second
// more gives 45,001. putseqhdr writes the low 18 bits and putseqext the 12 above them.
inline uint32_t rate_value(const stMpegVideoEncoder* h) {
  const double rate = (h->fix.bitrate_mode && !h->fix.mpeg1) ? h->max_bit_rate : h->bit_rate;
  return uint32_t(ceil(rate / 400.0));
}

}  // namespace

// ---- Bit writer ----

int32_t SetupPutbits(stMpegVideoEncoder* h) {
  if (!h) return -1;
  h->bits = static_cast<MveBitWriter*>(mie_calloc(1, sizeof(MveBitWriter)));
  h->bits_saved = static_cast<MveBitWriter*>(mie_calloc(1, sizeof(MveBitWriter)));
  // Either both writers exist or neither does: TerminatePutbits releases whichever was allocated
  // and nulls both pointers. initbits dereferences h->bits, so it has to come after this check.
  if (!h->bits || !h->bits_saved) {
    TerminatePutbits(h);
    return -1;
  }
  initbits(h);
  return 0;
}

int32_t TerminatePutbits(stMpegVideoEncoder* h) {
  if (!h) return -1;
  mie_free(h->bits);
  mie_free(h->bits_saved);
  h->bits = h->bits_saved = nullptr;
  return 0;
}

// Clears the bit state only. The position in the output buffer lives in h->dyn (write_position and
// unit_bytes) and is left alone.
void initbits(stMpegVideoEncoder* h) {
  h->bits->pending = 0;
  h->bits->used = 0;
  h->bits->bytes = 0;
}

// Makes room for `more` bytes past the current end. The capacity doubles until it fits: from 1000
// bytes, a need of 3500 gives 4000. Growing may move the buffer, so a pointer into h->output must
// not be kept across this call.
bool mve_reserve_output(stMpegVideoEncoder* h, uint64_t more) {
  const uint64_t need = h->dyn.write_position + h->dyn.unit_bytes + more;
  if (need <= h->output_allocated) return true;
  uint64_t cap = h->output_allocated ? h->output_allocated : kMveOutputCapacity;
  while (cap < need) cap *= 2;
  uint8_t* grown = static_cast<uint8_t*>(mie_realloc(h->output, cap));
  // On failure h->output and its capacity keep their old values, and output_failed records that
  // bytes were lost.
  if (!grown) {
    h->output_failed = 1;
    return false;
  }
  h->output = grown;
  h->output_allocated = cap;
  h->dyn.output_capacity = cap;
  return true;
}

namespace {
// If the buffer can't grow, the byte is dropped and neither counter advances. unit_bytes places
// the next byte, while bits->bytes feeds bitcount, so the two have to move together.
inline void store_byte(stMpegVideoEncoder* h, uint8_t b) {
  const uint64_t at = h->dyn.write_position + h->dyn.unit_bytes;
  if (at >= h->output_allocated && !mve_reserve_output(h, 1)) return;  // the call fails with 2
  h->output[at] = b;
  ++h->dyn.unit_bytes;
  ++h->bits->bytes;
}

// n (up to 32) bits of value; a full word of pending bits goes out as four bytes.
[[gnu::always_inline]] inline void put_bits(stMpegVideoEncoder* h, uint32_t value, int n) {
  MveBitWriter* w = h->bits;
  // Fewer than 32 bits are pending on entry, so adding up to 32 more fits in 64. With 30 pending
  // and n = 12 there are 42: the oldest 32 go out and 10 stay.
  w->pending = (w->pending << n) | (uint64_t(value) & ((uint64_t(1) << n) - 1));
  w->used += n;
  if (w->used < 32) return;
  w->used -= 32;
  // Bits already sent stay above `used` in pending; the cast to 32 bits cuts them off.
  const uint32_t word = uint32_t(w->pending >> w->used);
  const uint64_t at = h->dyn.write_position + h->dyn.unit_bytes;
  if (at + 4 <= h->output_allocated) {
    uint8_t* out = h->output + at;
    out[0] = uint8_t(word >> 24);
    out[1] = uint8_t(word >> 16);
    out[2] = uint8_t(word >> 8);
    out[3] = uint8_t(word);
    h->dyn.unit_bytes += 4;
    w->bytes += 4;
  } else {
    // Too little room for a whole word: the bytes go one at a time, highest first, and store_byte
    // grows the buffer when it reaches the end.
    for (int k = 3; k >= 0; --k) store_byte(h, uint8_t(word >> (8 * k)));
  }
}
// The block writers' two ways to the buffer, with the same bytes and writer state: through
// put_bits (every word checked against the capacity), or, where the buffer already has room for
// a whole block, from registers with no check (the output pointer and pending bits stay in
// locals, which the byte stores cannot alias).
struct CheckedBits {
  stMpegVideoEncoder* h;
  [[gnu::always_inline]] void put(uint32_t value, int n) { put_bits(h, value, n); }
  // Nothing to do, as put_bits keeps the handle's state up to date. It exists so that the block
  // writers can treat both classes alike.
  void finish() {}
};

// The most a block's codes take: a DC code and size (20 bits), 63 escapes of at most 28 bits
// (MPEG-1's longest), the end of block; with the pending bits, well under 256 bytes.
constexpr uint64_t kBlockRoom = 256;

// Works on copies of the writer's state, so between construction and finish the handle is out of
// date: no other writer and no bitcount may run in that time. The caller must have checked the
// room first, because put does not.
struct RoomyBits {
  stMpegVideoEncoder* h;
  uint64_t pending;
  int32_t used;
  uint8_t* out;
  uint8_t* start;
  explicit RoomyBits(stMpegVideoEncoder* owner)
      : h(owner), pending(owner->bits->pending), used(owner->bits->used),
        out(owner->output + owner->dyn.write_position + owner->dyn.unit_bytes), start(out) {}
  [[gnu::always_inline]] void put(uint32_t value, int n) {
    pending = (pending << n) | (uint64_t(value) & ((uint64_t(1) << n) - 1));
    used += n;
    if (used < 32) return;
    used -= 32;
    // The swap puts the most significant byte first in memory on this little-endian platform, the
    // same order as put_bits.
    const uint32_t word = __builtin_bswap32(uint32_t(pending >> used));
    memcpy(out, &word, 4);
    out += 4;
  }
  // Hands the local state back to the handle. Call it once only: `start` does not move, so a
  // second call would add the same bytes to the counters again.
  void finish() {
    const uint64_t n = uint64_t(out - start);
    h->bits->pending = pending;
    h->bits->used = used;
    h->dyn.unit_bytes += n;
    h->bits->bytes += n;
  }
};

inline bool has_block_room(const stMpegVideoEncoder* h) {
  return h->output && h->dyn.write_position + h->dyn.unit_bytes + kBlockRoom <= h->output_allocated;
}

// The codes of (run, |level|) of one table with the zero sign bit, as code << 5 | length
// (length 0: escape).
struct PackedRunLevel {
  // One load yields both code and length: code 6 with length 3 is stored as 6 << 5 | 3 = 195.
  // Lengths therefore have to stay below 32.
  uint32_t code[32][41] = {};
  constexpr explicit PackedRunLevel(int f) {
    for (int run = 0; run < 32; ++run)
      for (int a = 1; a <= 40; ++a)
        if (const int len = kRunLevelCodes.len[f][run][a])
          code[run][a] = kRunLevelCodes.bits[f][run][a] << 5 | uint32_t(len);
  }
};
constexpr PackedRunLevel kPackedRunLevel[2] = {PackedRunLevel(0), PackedRunLevel(1)};

template <class W>
[[gnu::always_inline]] inline void put_ac(W& w, bool mpeg1, int32_t run, int32_t level, int32_t f) {
  const int32_t a = abs(level);
  // Keeps the lookup inside the table; the unsigned cast also turns away a negative run. Pairs
  // outside it, and pairs whose entry is 0, take the escape below.
  if (uint32_t(run) < 32 && a <= 40) {
    if (const uint32_t c = kPackedRunLevel[f].code[run][a]) {
      w.put((c >> 5) | (level < 0 ? 1 : 0), int(c & 31));  // the code and its sign
      return;
    }
  }
  w.put(1, 6);  // escape
  w.put(uint32_t(run), 6);
  if (!mpeg1) {
    // MPEG-2 escapes carry the level as 12-bit two's complement, so -5 becomes 0xFFB.
    w.put(uint32_t(level) & 0xFFF, 12);
  } else {
    // MPEG-1 levels within -127..127 take one byte. Larger ones take a prefix byte first: 200 is
    // written as 00 C8, and -200 as 80 38.
    if (level > 127) w.put(0, 8);
    if (level < -127) w.put(0x80, 8);
    w.put(uint32_t(level) & 0xFF, 8);
  }
}

}  // namespace

void putbits(stMpegVideoEncoder* h, uint32_t value, int n) { put_bits(h, value, n); }

// Pads with zero bits to a byte boundary and stores all pending bytes: 13 pending bits get 3 more
// and leave as two bytes. Start codes must begin on a byte boundary, so the header writers call
// this first. If the padding fills a 32-bit word, put_bits stores it and the loop has nothing
// left.
void alignbits(stMpegVideoEncoder* h) {
  MveBitWriter* w = h->bits;
  if (w->used & 7) put_bits(h, 0, 8 - (w->used & 7));
  while (w->used >= 8) {
    w->used -= 8;
    store_byte(h, uint8_t(w->pending >> w->used));
  }
  w->pending = 0;
}

// Counts pending bits as well as stored bytes, so the difference of two calls is exact to the bit,
// as putpict needs for each macroblock.
int64_t bitcount(const stMpegVideoEncoder* h) { return int64_t(8 * h->bits->bytes) + h->bits->used; }
void keepbits(stMpegVideoEncoder* h) { *h->bits_saved = *h->bits; }
// Restores pending bits and the byte count, but not h->dyn.unit_bytes. Unless that is set back
// too, new bytes land after the old ones instead of over them.
void rewindbits(stMpegVideoEncoder* h) { *h->bits = *h->bits_saved; }

// ---- Headers ----

void putseqhdr(stMpegVideoEncoder* h) {
  alignbits(h);
  put_bits(h, 0x1B3, 32);
  // Only the low 12 bits of each size fit here; putseqext carries the two above them. A width of
  // 4096 is 0 here and 1 there.
  put_bits(h, uint32_t(h->fix.horizontal_size) & 0xFFF, 12);
  put_bits(h, uint32_t(h->fix.vertical_size) & 0xFFF, 12);
  put_bits(h, uint32_t(h->aspect_ratio_information), 4);
  put_bits(h, uint32_t(h->frame_rate_code), 4);
  const int32_t t = h->req.mpeg_type;
  const bool mpeg1Still = t == 3 || t == 4 || t == 53 || t == 54;
  // For these four types the 18-bit field is all ones in place of a computed rate.
  put_bits(h, mpeg1Still ? 0x3FFFF : rate_value(h) & 0x3FFFF, 18);
  put_bits(h, 1, 1);
  put_bits(h, uint32_t(h->vbv_buffer_size) & 0x3FF, 10);
  put_bits(h, uint32_t(h->constrained_parameters_flag), 1);
  // A 0 here means that no intra matrix is sent and the decoder uses its default, so another intra
  // matrix would need this bit set and its 64 values written. The 1 after it announces the inter
  // matrix, which goes in zigzag order even when the pictures use the alternate scan.
  put_bits(h, 0, 1);
  put_bits(h, 1, 1);
  for (int i = 0; i < 64; ++i) put_bits(h, h->fix.inter_q[zig_zag_scan[i]], 8);
}

void putseqext(stMpegVideoEncoder* h) {
  alignbits(h);
  put_bits(h, 0x1B5, 32);
  put_bits(h, 1, 4);
  // Profile in the high four bits and level in the low ones: profile 4 with level 4 gives 0x44.
  put_bits(h, uint32_t(h->profile * 16 + h->level), 8);
  put_bits(h, uint32_t(h->progressive_sequence), 1);
  put_bits(h, 1, 2);
  put_bits(h, uint32_t(h->fix.horizontal_size) >> 12, 2);
  put_bits(h, uint32_t(h->fix.vertical_size) >> 12, 2);
  // The bits of the rate above the header's 18: a rate value of 300,000 is sent as 37,856 there
  // and 1 here.
  put_bits(h, (rate_value(h) >> 18) & 0xFFF, 12);
  put_bits(h, 1, 1);
  put_bits(h, uint32_t(h->vbv_buffer_size) >> 10, 8);
  put_bits(h, 0, 1);
  put_bits(h, 0, 2);
  put_bits(h, 0, 5);
}

void putseqdispext(stMpegVideoEncoder* h) {
  // The caller's colour description replaces all three values together, and only if its primaries
  // are non-zero. The values are stored in the handle, so later headers use them too.
  if (h->has_seq_info && h->seq_info.colour_primaries) {
    h->colour_primaries = int32_t(h->seq_info.colour_primaries);
    h->transfer_characteristics = int32_t(h->seq_info.transfer_characteristics);
    h->matrix_coefficients = int32_t(h->seq_info.matrix_coefficients);
  }
  alignbits(h);
  put_bits(h, 0x1B5, 32);
  put_bits(h, 2, 4);
  put_bits(h, uint32_t(h->video_format), 3);
  put_bits(h, 1, 1);
  put_bits(h, uint32_t(h->colour_primaries), 8);
  put_bits(h, uint32_t(h->transfer_characteristics), 8);
  put_bits(h, uint32_t(h->matrix_coefficients), 8);
  put_bits(h, uint32_t(h->display_horizontal_size), 14);
  put_bits(h, 1, 1);
  put_bits(h, uint32_t(h->display_vertical_size), 14);
}

void putuserdata(stMpegVideoEncoder* h, const char* text) {
  alignbits(h);
  put_bits(h, 0x1B2, 32);
  // The loop ends at the first zero byte, so the text can't contain the 00 00 01 prefix of a start
  // code.
  for (const char* c = text; *c; ++c) put_bits(h, uint8_t(*c), 8);
}

// The sequence extension must directly follow the sequence header, since its presence there is
// what marks the stream as MPEG-2. User data shorter than two characters is left out.
void makeSequenceHeader(stMpegVideoEncoder* h) {
  putseqhdr(h);
  if (!h->fix.mpeg1) {
    putseqext(h);
    if (h->req.display_ext) putseqdispext(h);
  }
  if (h->req.user_data && strlen(h->fix.user_data) >= 2) putuserdata(h, h->fix.user_data);
}

void putgophdr(stMpegVideoEncoder* h, int32_t n, int32_t closed) {
  // The sequence header is repeated before each GOP header, so a decoder that joins at a GOP finds
  // the picture size and matrices it needs.
  makeSequenceHeader(h);
  alignbits(h);
  put_bits(h, 0x1B8, 32);
  // The time code counts whole pictures per second, so 29.97 is taken as 30; the lower limit of 1
  // prevents a division by zero. At 30, picture 1234 becomes 41 seconds and 4 pictures.
  int32_t F = int32_t(h->frame_rate + 0.5);
  if (F < 1) F = 1;
  const int32_t pictures = n % F, seconds = (n / F) % 60, minutes = (n / F / 60) % 60, hours = (n / F / 3600) % 24;
  put_bits(h, 0, 1);
  put_bits(h, uint32_t(hours), 5);
  put_bits(h, uint32_t(minutes), 6);
  put_bits(h, 1, 1);
  put_bits(h, uint32_t(seconds), 6);
  put_bits(h, uint32_t(pictures), 6);
  put_bits(h, uint32_t(closed ? 1 : 0), 1);
  put_bits(h, 0, 1);
}

void putpicthdr(stMpegVideoEncoder* h) {
  const int32_t delay = calc_vbv_delay(h);
  // With bitrate_mode set, the field holds 0xFFFF, which stands for no stated delay, and the
  // calculated value is not used.
  h->dyn.vbv_delay = h->fix.bitrate_mode ? 0xFFFF : delay;
  alignbits(h);
  put_bits(h, 0x100, 32);
  put_bits(h, uint32_t(h->dyn.temporal_reference) & 0x3FF, 10);
  put_bits(h, uint32_t(h->dyn.picture_coding_type), 3);
  put_bits(h, uint32_t(h->dyn.vbv_delay) & 0xFFFF, 16);
  const int32_t t = h->dyn.picture_coding_type;
  if (t == 2 || t == 3) {
    put_bits(h, 0, 1);
    // MPEG-2 has the fixed value 7 here and sends the real f_codes in putpictcodext; MPEG-1 has no
    // such extension, so this field carries the range itself.
    put_bits(h, uint32_t(h->fix.mpeg1 ? h->dyn.f_code[0][0] : 7), 3);
  }
  if (t == 3) {
    put_bits(h, 0, 1);
    put_bits(h, uint32_t(h->fix.mpeg1 ? h->dyn.f_code[1][0] : 7), 3);
  }
  put_bits(h, 0, 1);
}

void putpictcodext(stMpegVideoEncoder* h) {
  alignbits(h);
  put_bits(h, 0x1B5, 32);
  put_bits(h, 8, 4);
  put_bits(h, uint32_t(h->dyn.f_code[0][0]), 4);
  put_bits(h, uint32_t(h->dyn.f_code[0][1]), 4);
  put_bits(h, uint32_t(h->dyn.f_code[1][0]), 4);
  put_bits(h, uint32_t(h->dyn.f_code[1][1]), 4);
  put_bits(h, uint32_t(h->dyn.intra_dc_precision), 2);
  // Picture structure 3 is a frame picture; this writer codes both fields of a picture together.
  put_bits(h, 3, 2);
  put_bits(h, uint32_t(h->dyn.top_field_first), 1);
  put_bits(h, uint32_t(h->dyn.frame_pred_frame_dct), 1);
  put_bits(h, 0, 1);
  put_bits(h, uint32_t(h->dyn.q_scale_type), 1);
  put_bits(h, uint32_t(h->dyn.intra_vlc_format), 1);
  put_bits(h, uint32_t(h->dyn.alternate_scan), 1);
  put_bits(h, uint32_t(h->dyn.repeat_first_field), 1);
  // Written twice on purpose: the first bit is chroma_420_type, which must equal progressive_frame
  // in 4:2:0, and the second is progressive_frame itself.
  put_bits(h, uint32_t(h->dyn.progressive_frame), 1);
  put_bits(h, uint32_t(h->dyn.progressive_frame), 1);
  put_bits(h, 0, 1);
}

void putseqend(stMpegVideoEncoder* h) {
  // The alignment runs even when no end code is wanted, so that the last pending bits reach the
  // buffer.
  alignbits(h);
  if (h->req.seq_end) put_bits(h, 0x1B7, 32);
}

// ---- Element writers ----

void putaddrinc(stMpegVideoEncoder* h, int32_t inc) {
  // Each escape adds 33 to the increment: 70 goes out as two escapes and the code for 4.
  while (inc > 33) {
    put_bits(h, 0x08, 11);  // macroblock_escape
    inc -= 33;
  }
  put_bits(h, kMbaCodes.bits[inc], kMbaCodes.len[inc]);
}

void putmbtype(stMpegVideoEncoder* h, int32_t type, int32_t flags) {
  if (type == 1) {
    put_bits(h, (flags & kMbQuant) ? 1 : 1, (flags & kMbQuant) ? 2 : 1);
    return;
  }
  const auto& t = type == 2 ? kPTypeCodes.bits : kBTypeCodes.bits;
  const auto& l = type == 2 ? kPTypeCodes.len : kBTypeCodes.len;
  put_bits(h, t[flags & 31], l[flags & 31]);
}

void putmotioncode(stMpegVideoEncoder* h, int32_t code) {
  const int32_t a = abs(code);
  put_bits(h, kMotionCodes.bits[a], kMotionCodes.len[a]);
  if (code) put_bits(h, code < 0 ? 1 : 0, 1);
}

void putmv(stMpegVideoEncoder* h, int32_t v, int32_t fCode) {
  const int32_t rSize = fCode - 1, f = 1 << rSize;
  // Vector differences wrap into -16f..16f-1, as the decoder undoes them modulo 32f. With fCode 2,
  // f is 2, and 40 becomes -24. One step is enough for the difference of two vectors that are
  // themselves in range.
  if (v > 16 * f - 1) v -= 32 * f;
  if (v < -16 * f) v += 32 * f;
  const int32_t a = abs(v);
  // The magnitude splits into a code and rSize remainder bits. With fCode 2, v = -5 gives (5 + 1)
  // >> 1 = 3, so code -3 and remainder 0; the decoder computes (3 - 1) * 2 + 0 + 1 = 5 and applies
  // the sign.
  const int32_t code = (a + f - 1) >> rSize;
  putmotioncode(h, v < 0 ? -code : code);
  if (rSize > 0 && code) put_bits(h, uint32_t((a + f - 1) & (f - 1)), rSize);
}

void putdmv(stMpegVideoEncoder* h, int32_t v) {
  // Only the sign of v is coded, so v has to be -1, 0 or 1.
  if (v == 0)
    put_bits(h, 0, 1);
  else
    put_bits(h, v > 0 ? 2 : 3, 2);
}

void putcbp(stMpegVideoEncoder* h, int32_t cbp) { put_bits(h, kCbpCodes.bits[cbp & 63], kCbpCodes.len[cbp & 63]); }

namespace {
// The DC size (bits of |v|), its code and the difference's size bits.
template <class W>
[[gnu::always_inline]] inline void put_dc(W& w, const uint16_t* bits, const uint8_t* len, int32_t v) {
  const int32_t a = abs(v), size = a ? 32 - __builtin_clz(uint32_t(a)) : 0;
  w.put(bits[size], len[size]);
  // A negative difference is sent as v + 2^size - 1, whose top bit is 0: 5 goes out as 101 and -5
  // as 010. A difference of 0 has size 0 and no further bits.
  if (size) w.put(uint32_t(v < 0 ? v + (1 << size) - 1 : v), size);
}

template <class W>
[[gnu::always_inline]] inline void put_ac_first(W& w, bool mpeg1, int32_t run, int32_t level) {
  // The first coefficient of a non-intra block has a shorter code for a level of 1 or -1 with run
  // 0: "1" and the sign. That start can't be mistaken for the end of block "10", because a coded
  // block is never empty.
  if (run == 0 && (level == 1 || level == -1))
    w.put(level < 0 ? 3 : 2, 2);
  else
    put_ac(w, mpeg1, run, level, 0);
}

// `scanMask`: mve_scan_mask of the block in the picture's scan.
template <class W>
[[gnu::always_inline]] inline void intra_block(W& w, const stMpegVideoEncoder* h, const int16_t* block, int32_t comp,
                                               int32_t dcPred[3], uint64_t scanMask) {
  const int32_t diff = block[0] - dcPred[comp];
  // The next block of the same component is predicted from this DC, so blocks must be written in
  // stream order, and the predictors must be reset where the decoder resets them.
  dcPred[comp] = block[0];
  if (comp == 0)
    put_dc(w, kDcLumaCodes.bits, kDcLumaCodes.len, diff);
  else
    put_dc(w, kDcChromaCodes.bits, kDcChromaCodes.len, diff);
  const uint8_t* scan = h->dyn.alternate_scan ? alternate_scan_order : zig_zag_scan;
  const bool mpeg1 = h->fix.mpeg1;
  // The AC levels to code by scan position, one step from each to the next.
  uint64_t left = scanMask & ~uint64_t(1);
  const int32_t format = h->dyn.intra_vlc_format ? 1 : 0;
  // Clearing the lowest set bit moves to the next level, and the run is the gap since the last
  // one: levels at positions 1 and 4 give runs 0 and 2.
  for (int next = 1; left; left &= left - 1) {
    const int i = __builtin_ctzll(left);
    put_ac(w, mpeg1, i - next, block[scan[i]], format);
    next = i + 1;
  }
  // The end of block depends on the table in use: 0110 with table one, 10 with table zero.
  if (format)
    w.put(6, 4);
  else
    w.put(2, 2);
}

template <class W>
void non_intra_block(W&& w, const stMpegVideoEncoder* h, const int16_t* block) {
  const uint8_t* scan = h->dyn.alternate_scan ? alternate_scan_order : zig_zag_scan;
  const bool mpeg1 = h->fix.mpeg1;
  // Position 0 stays in the mask here, as a non-intra block has no separate DC code. Unlike
  // intra_block, this function calls finish itself, so a RoomyBits serves a single block.
  uint64_t left = mve_block_scan_mask(block, h->dyn.alternate_scan);
  if (left) {
    const int i = __builtin_ctzll(left);
    put_ac_first(w, mpeg1, i, block[scan[i]]);
    int next = i + 1;
    for (left &= left - 1; left; left &= left - 1) {
      const int j = __builtin_ctzll(left);
      put_ac(w, mpeg1, j - next, block[scan[j]], 0);
      next = j + 1;
    }
  }
  w.put(2, 2);
  w.finish();
}
}  // namespace

void putDClum(stMpegVideoEncoder* h, int32_t v) {
  CheckedBits w{h};
  put_dc(w, kDcLumaCodes.bits, kDcLumaCodes.len, v);
}
void putDCchrom(stMpegVideoEncoder* h, int32_t v) {
  CheckedBits w{h};
  put_dc(w, kDcChromaCodes.bits, kDcChromaCodes.len, v);
}

void putAC(stMpegVideoEncoder* h, int32_t run, int32_t level, int32_t vlcFormat) {
  CheckedBits w{h};
  put_ac(w, h->fix.mpeg1, run, level, vlcFormat ? 1 : 0);
}

void putACfirst(stMpegVideoEncoder* h, int32_t run, int32_t level) {
  CheckedBits w{h};
  put_ac_first(w, h->fix.mpeg1, run, level);
}

namespace {
void put_intra_block(stMpegVideoEncoder* h, const int16_t* block, int32_t comp, int32_t dcPred[3], uint64_t scanMask) {
  if (has_block_room(h)) {
    RoomyBits w(h);
    intra_block(w, h, block, comp, dcPred, scanMask);
    w.finish();
  } else {
    CheckedBits w{h};
    intra_block(w, h, block, comp, dcPred, scanMask);
  }
}

// The six blocks of an intra macroblock (scanMasks: theirs), with one check of the room.
void put_intra_blocks(stMpegVideoEncoder* h, const int16_t* blocks, int32_t dcPred[3], const uint64_t scanMasks[6]) {
  // Six blocks need 6 * 256 = 1536 bytes. If they aren't free, each block checks for itself, and
  // the checked path grows the buffer when it must. Blocks 0 to 3 are luma (0), block 4 is
  // component 1 and block 5 component 2.
  if (h->output && h->dyn.write_position + h->dyn.unit_bytes + 6 * kBlockRoom <= h->output_allocated) {
    RoomyBits w(h);
    for (int n = 0; n < 6; ++n) intra_block(w, h, blocks + 64 * n, n < 4 ? 0 : n - 3, dcPred, scanMasks[n]);
    w.finish();
    return;
  }
  for (int n = 0; n < 6; ++n) put_intra_block(h, blocks + 64 * n, n < 4 ? 0 : n - 3, dcPred, scanMasks[n]);
}
}  // namespace

void putintrablk(stMpegVideoEncoder* h, const int16_t* block, int32_t comp, int32_t dcPred[3]) {
  put_intra_block(h, block, comp, dcPred, mve_block_scan_mask(block, h->dyn.alternate_scan));
}

void putnonintrablk(stMpegVideoEncoder* h, const int16_t* block) {
  if (has_block_room(h))
    non_intra_block(RoomyBits(h), h, block);
  else
    non_intra_block(CheckedBits{h}, h, block);
}

// ---- Picture data ----

void putpict(stMpegVideoEncoder* h, TpictureData_tag* picture) {
  // The quantisers get this limit because an escape can't carry more: 255 in MPEG-1's two-byte
  // form, 2047 in MPEG-2's 12 bits.
  const int32_t maxLevel = h->fix.mpeg1 ? 255 : 2047;
  const int32_t type = h->dyn.picture_coding_type;
  // Loaded once, so the whole picture uses one kernel even if the pointer changes meanwhile.
  const QuantIntraFn qi = mve_kernels.quant_intra.load(std::memory_order_relaxed);
  const QuantNonIntraFn qn = mve_kernels.quant_non_intra.load(std::memory_order_relaxed);
  rc_init_pict(h, picture);
  putpicthdr(h);
  if (!h->fix.mpeg1) putpictcodext(h);
  int32_t mquant = rc_start_mb(h);
  // Up to 2800 lines there are at most 175 rows, which fit the slice start codes 0x01 to 0xAF.
  // Taller pictures add a 3-bit extension: row 130 has code 3 and extension 1.
  const bool tall = !h->fix.mpeg1 && h->fix.vertical_size > 2800;
  const int32_t mbw = h->fix.mb_width;
  int32_t prevMquant = mquant, mbaInc = 1;
  int32_t dcPred[3] = {0, 0, 0};
  int32_t PMV[2][2][2] = {};
  int32_t prevFlags = 0;
  auto qcode = [&](int32_t q) { return uint32_t(h->dyn.q_scale_type ? map_non_linear_mquant[q] : q >> 1); };
  for (int32_t row = 0; row < h->fix.mb_height; ++row)
    for (int32_t col = 0; col < mbw; ++col) {
      const int32_t k = row * mbw + col;
      mbinfo& m = h->mbi[k];
      int16_t* blk = h->blocks + size_t(k) * 6 * 64;
      if (col == 0) {
        // Each macroblock row is one slice. The decoder resets DC and vector predictors at a slice
        // start, so the encoder has to do the same or the two drift apart.
        alignbits(h);
        put_bits(h, 0x000001, 24);
        put_bits(h, uint32_t(tall ? (row % 128) + 1 : row + 1), 8);
        if (tall) put_bits(h, uint32_t(row / 128), 3);
        put_bits(h, qcode(mquant), 5);
        put_bits(h, 0, 1);
        dcPred[0] = dcPred[1] = dcPred[2] = 0;
        memset(PMV, 0, sizeof PMV);
        mbaInc = 1;
        prevMquant = mquant;
        prevFlags = 0;
      }
      // Taken after the slice header, so the header's bits are not charged to the row's first
      // macroblock.
      const int64_t startBits = bitcount(h);
      int32_t filterCount = 0;
      bool fusedMasks = false;
      uint64_t masks[6];
      rc_calc_mquant(h, &mquant, &filterCount, k, m.mb_type);
      m.mquant = mquant;
      // Keeps only the prediction bits. The quantiser and pattern bits from an earlier pass,
      // stored in mb_type below, are decided anew.
      int32_t flags = m.mb_type & (kMbIntra | kMbMotionForward | kMbMotionBackward);
      int32_t cbp = 0;
      // The rate control's filter count applies only to a picture coded again at the coarsest
      // quantiser; otherwise the count is 0 and the filter leaves the blocks as they are.
      if (!h->force_coarse) filterCount = 0;
      if (flags & kMbIntra) {
        // The AVX2 quantiser gives each block's scan mask with its levels (unless the filter
        // then changes them).
        fusedMasks = qi == quant_intra_AVX2 && !filterCount;
        if (fusedMasks)
          quant_intra_scan6_AVX2(blk, blk, h->dyn.intra_dc_precision, h->fix.intra_q, mquant, maxLevel,
                                 h->dyn.alternate_scan, masks);
        for (int n = 0; n < 6 && !fusedMasks; ++n) {
          qi(blk + 64 * n, blk + 64 * n, h->dyn.intra_dc_precision, h->fix.intra_q, mquant, maxLevel);
          if (filterCount) DoLowPassFilter(h, blk + 64 * n, filterCount);
        }
        cbp = 63;
        if (mquant != prevMquant) flags |= kMbQuant;
      } else {
        for (int n = 0; n < 6; ++n) {
          int16_t* b = blk + 64 * n;
          bool nonzero = qn(b, b, h->fix.inter_q, mquant, maxLevel);
          // The block still counts as coded when the filter reports nothing left but the DC is
          // non-zero.
          if (nonzero && filterCount) nonzero = DoLowPassFilter(h, b, filterCount) || b[0] != 0;
          if (nonzero) cbp |= 32 >> n;
        }
        // A new quantiser can only be signalled together with coefficients. Without any,
        // prevMquant stays as it is and the change goes out with the next coded macroblock.
        if (cbp) {
          flags |= kMbPattern;
          if (mquant != prevMquant) flags |= kMbQuant;
        }
      }
      m.cbp = cbp;
      m.skipped = 0;
      // The first and last macroblocks of a slice may not be skipped, so these columns are always
      // written.
      const bool inner = col != 0 && col != mbw - 1;
      if (inner && !cbp && !(flags & kMbIntra)) {
        bool skip = false;
        if (type == 2 && !(flags & kMbMotionForward)) {
          skip = true;
          memset(PMV, 0, sizeof PMV);
        } else if (type == 3 && m.motion_type == 2 &&
                   (flags & (kMbMotionForward | kMbMotionBackward)) ==
                       (prevFlags & (kMbMotionForward | kMbMotionBackward))) {
          skip = true;
          // A skipped B macroblock repeats the previous one's directions and vectors, so it is
          // allowed only if each vector in use equals its predictor.
          for (int s = 0; s < 2; ++s) {
            const int32_t bit = s == 0 ? kMbMotionForward : kMbMotionBackward;
            if ((flags & bit) && (m.MV[0][s][0] != PMV[0][s][0] || m.MV[0][s][1] != PMV[0][s][1])) skip = false;
          }
        }
        if (skip) {
          m.skipped = 1;
          m.mb_type = flags;
          // The skipped macroblock is counted in the address increment of the next one written.
          ++mbaInc;
          // A skipped macroblock resets the intra DC predictors, as it does in the decoder.
          dcPred[0] = dcPred[1] = dcPred[2] = 0;
          continue;
        }
      }
      if (type == 2 && !cbp && !(flags & (kMbMotionForward | kMbIntra))) {
        // No code exists for a P macroblock that is neither predicted nor coded: forward
        // prediction with a zero vector.
        flags |= kMbMotionForward;
        m.motion_type = 2;
        memset(m.MV, 0, sizeof m.MV);
      }
      // From here the order is fixed by the macroblock syntax: increment, type, motion and DCT
      // type, quantiser, vectors, pattern, blocks. Each optional part must be written exactly when
      // the flags announce it, or the decoder loses its place.
      putaddrinc(h, mbaInc);
      putmbtype(h, type, flags);
      const bool mc = flags & (kMbMotionForward | kMbMotionBackward);
      if (mc && !h->dyn.frame_pred_frame_dct) put_bits(h, uint32_t(m.motion_type), 2);
      if (cbp && !h->dyn.frame_pred_frame_dct) put_bits(h, uint32_t(m.dct_type), 1);
      if (flags & kMbQuant) {
        put_bits(h, qcode(mquant), 5);
        prevMquant = mquant;
      }
      if (flags & kMbMotionForward)
        putmvs(h, m.MV, PMV, m.mv_field_sel, m.dmvector, 0, m.motion_type, h->dyn.f_code[0][0], h->dyn.f_code[0][1]);
      if (flags & kMbMotionBackward)
        putmvs(h, m.MV, PMV, m.mv_field_sel, m.dmvector, 1, m.motion_type, h->dyn.f_code[1][0], h->dyn.f_code[1][1]);
      if (flags & kMbPattern) putcbp(h, cbp);
      if (fusedMasks) put_intra_blocks(h, blk, dcPred, masks);  // every block coded (cbp 63)
      for (int n = 0; n < 6 && !fusedMasks; ++n) {
        if (!(cbp & (32 >> n))) continue;
        if (flags & kMbIntra)
          putintrablk(h, blk + 64 * n, n < 4 ? 0 : n - 3, dcPred);
        else
          putnonintrablk(h, blk + 64 * n);
      }
      // These resets mirror the decoder: a non-intra macroblock clears the DC predictors, and an
      // intra one, or a P macroblock without forward prediction, clears the vector predictors.
      if (!(flags & kMbIntra)) dcPred[0] = dcPred[1] = dcPred[2] = 0;
      if ((flags & kMbIntra) || (type == 2 && !(flags & kMbMotionForward))) memset(PMV, 0, sizeof PMV);
      m.mb_type = flags;
      prevFlags = flags;
      const int32_t bits = int32_t(bitcount(h) - startBits);
      if (h->pict_table_in_use)
        rcMBQuant_UpdateEncodeResult(h, k, bits);
      else
        rc_ExamineEncodeResult(h, k, bits);
      mbaInc = 1;
    }
  // The loop does not align after the last slice, so up to 31 of its bits may still be pending
  // here; bitcount includes them.
  rc_OverFlowPadding(h);
  rc_update_pict(h, picture);
  vbv_end_of_picture(h);
}
