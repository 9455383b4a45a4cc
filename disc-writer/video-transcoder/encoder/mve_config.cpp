// The encoder handle: creation with its output buffer, bit writer, rate-control record and
// workers; the numbered items; the parameter set derived from the MPEG type at detection;
// release and deletion.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "disc-writer/video-transcoder/decoder/header_parser.h"
#include "disc-writer/video-transcoder/encoder/dist_kernels.h"
#include "disc-writer/video-transcoder/encoder/mve_internal.h"
#include "disc-writer/video-transcoder/encoder/rate_control.h"
#include "disc-writer/video-transcoder/threads/aligned_malloc.h"
#include "disc-writer/video-transcoder/threads/qvx_job_manager.h"
#include "disc-writer/video-transcoder/threads/qvx_processor_info.h"

// Settings reach the handle by item number and mostly wait there as requests until
// MVE_detectConfigure turns them into a full parameter set. It runs setupParam on the handle while
// holding a saved copy, fixes up dependent flags, allocates picture memory, starts rate control
// and sets state to 1. State gates the calls: 0 is freshly created, 1 configured, when many items
// are locked, and 2 released, from which detection may run again. Workers, scratch and the output
// buffer live from creation to deletion, while picture memory lasts from detection to release.
// Failures come back as MVE_ERR codes or as 1 from the internal checks.
const double ratetab[8] = {24000.0 / 1001.0, 24.0, 25.0, 30000.0 / 1001.0, 30.0, 50.0, 60000.0 / 1001.0, 60.0};

// The ISO tables the decoder holds.
const uint8_t (&default_intra_quantizer_matrix)[64] = Pelkin::kDefaultIntraMatrix;
const uint8_t (&zig_zag_scan)[64] = Pelkin::kZigzagScan;
const uint8_t (&alternate_scan_order)[64] = Pelkin::kAlternateScan;
const uint8_t (&non_linear_mquant_table)[32] = Pelkin::kNonLinearQuantiserScale;

// Row 0 is flat 16, which is also the MPEG default for non-intra blocks. Detection picks row 1,
// whose steps grow with frequency, and therefore has to set load_niquant so that the matrix is
// sent in the stream.
const uint8_t inter_quantizer_matrices[2][64] = {
    {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
     16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
     16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16},
    {16, 17, 18, 19, 20, 21, 22, 23, 17, 18, 19, 20, 21, 22, 23, 24, 18, 19, 20, 21, 22, 23, 24, 25, 19, 20, 21, 22, 23, 24, 26, 27,
     20, 21, 22, 23, 25, 26, 27, 28, 21, 22, 23, 24, 26, 27, 28, 30, 22, 23, 24, 26, 27, 28, 30, 31, 23, 24, 25, 27, 28, 30, 31, 33}};

// The non-linear quantiser_scale_code nearest to each quantiser 0..112 (the lower on a tie).
namespace {
struct NonLinearMap {
  uint8_t v[113] = {};
  constexpr NonLinearMap() {
    // Table 7-6 (a constant expression here, so the map is built at compile time).
    constexpr uint8_t table[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20, 22,
                                   24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};
    for (int q = 0; q < 113; ++q) {
      int best = 0;
      for (int c = 1; c < 32; ++c) {
        const int d = table[c] > q ? table[c] - q : q - table[c];
        const int b = table[best] > q ? table[best] - q : q - table[best];
        // The strict comparison keeps the earlier code on a tie. For q = 9, codes 8 and 9 (values
        // 8 and 10) are both 1 away, so code 8 stays.
        if (d < b) best = c;
      }
      v[q] = uint8_t(best);
    }
  }
};
constexpr NonLinearMap kNonLinearMap;
}  // namespace
const uint8_t (&map_non_linear_mquant)[113] = kNonLinearMap.v;

namespace {

// Types come in two banks: 0..7 are NTSC and 50..57 are their PAL counterparts. setupParam relies
// on this when it takes type >= 50 as PAL.
bool is_valid_type(int32_t t) { return (t >= 0 && t <= 7) || (t >= 50 && t <= 57); }
bool is_still(int32_t t) { return t == 3 || t == 4 || t == 53 || t == 54 || t == 7 || t == 57; }

// Items 26 / 27: the highest and lowest bit rate of a type, kbit/s.
bool allow_range_of_bitrate(int32_t type, int32_t* highest, int32_t* lowest) {
  // For the moving types setupParam enforces the same limits, written there in bit/s, so the two
  // places must change together: type 1 is 2000..15000 here and 2000000..15000000 there. Types
  // with one fixed rate report it as both bounds.
  switch (type) {
    case 0: case 50: *highest = 7000; *lowest = 1000; return true;
    case 1: case 51: *highest = 15000; *lowest = 2000; return true;
    case 2: case 52: *highest = *lowest = 1151; return true;
    case 3: *highest = *lowest = 11029; return true;
    case 53: *highest = *lowest = 9200; return true;
    case 4: *highest = *lowest = 53706; return true;
    case 54: *highest = *lowest = 44800; return true;
    case 5: case 55: *highest = *lowest = 1856; return true;
    case 6: case 56: *highest = 9800; *lowest = 2000; return true;
    case 7: case 57: *highest = 9700; *lowest = 8000; return true;
    default: return false;
  }
}

// Search windows of item 17: (f_code, range) for distances 1, 2, 3.
const int32_t kSearchLevels[5][3][2] = {{{1, 3}, {1, 7}, {2, 11}},
                                        {{2, 15}, {3, 25}, {3, 31}},
                                        {{3, 25}, {3, 31}, {4, 46}},
                                        {{3, 31}, {4, 46}, {4, 63}},
                                        {{4, 46}, {4, 55}, {4, 63}}};

void set_row(MveSearchRow& r, int32_t f, int32_t range) { r = {f, f, range, range}; }

// Expects level 0..4, which item 17 guarantees, since it indexes kSearchLevels unchecked. Row 0
// carries f_code 15, the MPEG-2 mark for an unused direction.
void fill_search(stMpegVideoEncoder* h, int32_t level) {
  set_row(h->search[0], 15, 32767);
  for (int d = 1; d <= 3; ++d) set_row(h->search[d], kSearchLevels[level][d - 1][0], kSearchLevels[level][d - 1][1]);
  h->search[4] = h->search[3];
  auto fwd = [](MvePositionWindow& w, const MveSearchRow& r) {
    w.f_fcode_h = r.f_code_h;
    w.f_fcode_v = r.f_code_v;
    w.f_range_h = r.range_h;
    w.f_range_v = r.range_v;
  };
  auto bwd = [](MvePositionWindow& w, const MveSearchRow& r) {
    w.b_fcode_h = r.f_code_h;
    w.b_fcode_v = r.f_code_v;
    w.b_range_h = r.range_h;
    w.b_range_v = r.range_v;
  };
  memset(h->window, 0, sizeof h->window);
  // The windows are laid out for M = 3. Position 0 predicts forward over distance 3 and has no
  // backward side; position 1 lies 1 after the past reference and 2 before the next; position 2 is
  // the mirror image. At level 3, position 1 thus gets (3, 31) forward and (4, 46) backward.
  fwd(h->window[0], h->search[3]);
  bwd(h->window[0], h->search[0]);
  fwd(h->window[1], h->search[1]);
  bwd(h->window[1], h->search[2]);
  fwd(h->window[2], h->search[2]);
  bwd(h->window[2], h->search[1]);
}

void set_tables(int32_t (&t)[3], int32_t i, int32_t p, int32_t b) {
  t[0] = i;
  t[1] = p;
  t[2] = b;
}

// The requested bit rate of items 28 / 33 (average, its maximum or the average), else items
// 5 / 34; 0 when none is set.
void requested_rate(stMpegVideoEncoder* h, bool* fromAverage) {
  *fromAverage = h->req.avg_bitrate > 0;
  // Without an average, bit_rate and max_bit_rate are left alone, so a rate stored by item 5 or 34
  // survives and the callers supply a default only when it is 0.
  if (*fromAverage) {
    h->bit_rate = h->req.avg_bitrate;
    h->max_bit_rate = h->req.max_bitrate > 0 ? h->req.max_bitrate : h->req.avg_bitrate;
  }
}

// Here h is the picture height and enc the handle. Besides answering, the function changes the
// handle: 352 wide at half height is accepted only with aspect code 2, and it turns
// progressive_sequence on.
bool dvd_size_ok(int32_t w, int32_t h, int32_t aspect, bool pal, stMpegVideoEncoder* enc) {
  const int32_t full = pal ? 576 : 480, sif = pal ? 288 : 240;
  if (aspect == 2) {
    if (w == 352 && h == sif) {
      enc->progressive_sequence = 1;
      return true;
    }
    return (w == 352 && h == full) || (w == 704 && h == full) || (w == 720 && h == full);
  }
  // Aspect code 3 is 16:9, accepted only at full height and with a width of 704 or 720.
  if (aspect == 3) return (w == 704 || w == 720) && h == full;
  return false;
}

}  // namespace

// Returns the MPEG-1 pel aspect code, 1..14. The ratio is scaled so that a 4:3 picture gives
// exactly 10000, meaning square pels and code 1. 352x240 gives 11000, whose first larger bound is
// 11262 at index 10, so the code is 12; 352x288 gives 9166 and code 8. These equal the constants
// setupParam uses for the VideoCD types.
int32_t getPelAspectRatio(int32_t width, int32_t height) {
  if (height <= 0) return 1;
  const int32_t r = width * 7500 / height;
  if (r == 10000) return 1;
  static const int32_t bounds[] = {6883, 7323, 7835, 8246, 8686, 9046, 9486, 10035, 10475, 10822, 11262, 11795};
  for (int i = 0; i < 12; ++i)
    if (r < bounds[i]) return i + 2;
  return 14;
}

// Returns 0 for an accepted combination and 1 for a refused one. It reads the rate, frame rate
// code, size and aspect from the handle, so all four must be settled before the call. PAL must
// have code 3 (25 frames/s) and NTSC code 4 (29.97).
int32_t CheckCombinationOfMPEG2DVDparam(stMpegVideoEncoder* h, int32_t type) {
  if (h->bit_rate < 2000000 || h->bit_rate > 9800000) return 1;
  const bool pal = type == 56 || type == 57;
  if (h->frame_rate_code != (pal ? 3 : 4)) return 1;
  return dvd_size_ok(h->fix.horizontal_size, h->fix.vertical_size, h->aspect_ratio_information, pal, h) ? 0 : 1;
}

// Returns 0 on success and 1 for a refused mode. MPEG-1 has no interlaced coding, so its branch
// ignores the mode and cannot fail. Mode 0 keeps the progressive_frame that setupParam chose from
// the type, mode 1 forces progressive frames and mode 2 interlaced ones.
int32_t setupPictureStruct(stMpegVideoEncoder* h, int32_t mode) {
  if (h->fix.mpeg1) {
    h->fix.fieldpic = 0;
    h->progressive_sequence = 1;
    h->progressive_frame = 1;
    set_tables(h->frame_pred_dct_tab, 1, 1, 1);
    return 0;
  }
  h->top_field_first = h->req.top_field_first < 0 ? 1 : h->req.top_field_first;
  switch (mode) {
    case 0: return 0;
    case 1:
      h->progressive_frame = 1;
      set_tables(h->frame_pred_dct_tab, 1, 1, 1);
      return 0;
    case 2:
      // Interlaced coding is limited to three search modes, and the default me_mode of 2 is not
      // one of them, so item 15 must be set as well. The number of macroblock rows must be even:
      // 480 lines give 30 rows and pass, 240 give 15 and are refused.
      if (!(h->me_mode == 0 || h->me_mode == 1 || h->me_mode == 7) || ((h->fix.vertical_size / 16) & 1)) return 1;
      h->progressive_frame = 0;
      set_tables(h->frame_pred_dct_tab, 0, 0, 0);
      return 0;
    default: return 1;
  }
}

// Puts settings back to their defaults at creation and at release. It clears all of dyn, including
// output_capacity, so both callers must set that again afterwards. State, workers, scratch and
// output buffer are not touched.
void firstInitParam(stMpegVideoEncoder* h) {
  memset(&h->dyn, 0, sizeof h->dyn);
  memset(&h->fix, 0, sizeof h->fix);
  h->aspect_ratio_information = h->frame_rate_code = 0;
  h->frame_rate = 0;
  h->vbv_buffer_size = h->constrained_parameters_flag = h->load_iquant = h->load_niquant = 0;
  h->profile = h->level = h->progressive_sequence = h->video_format = 0;
  h->colour_primaries = h->transfer_characteristics = h->matrix_coefficients = 0;
  h->display_horizontal_size = h->display_vertical_size = h->top_field_first = 0;
  memset(&h->req, 0, sizeof h->req);
  h->req.ratio_p = 1.0f;
  h->req.ratio_b = 1.4f;
  h->req.seq_end = 1;
  h->req.search_level = 3;
  h->req.subgop = 1;
  h->req.top_field_first = 1;
  h->req.user_data = 1;
  // -1 marks the frame rate as not requested, because 0 is a real choice of item 11.
  h->req.frame_rate = -1;
  h->req.N = 0;
  h->bit_rate = h->max_bit_rate = 0;
  h->me_mode = 2;
  h->N_max = h->N = 12;
  h->M = 3;
  h->input_format = 0;
  h->still = 0;
  h->has_seq_info = 0;
  h->source_mbinfo = nullptr;
}

// Returns 0 when the parameter set is complete and 1 when it is refused. It writes into the handle
// as it goes and does not undo anything on refusal, so the caller has to restore its own copy.
int32_t setupParam(stMpegVideoEncoder* h, int32_t type) {
  // Closed GOPs and search mode 5 both depend on sub-GOP coding.
  if (!h->req.subgop && (h->req.close_gop || h->me_mode == 5)) return 1;
  if (h->M < 1) return 1;
  // A requested GOP must hold whole groups of M pictures: with M = 3, 15 passes and 14 is refused.
  // Zero or less counts as no request.
  if (h->req.N > 0 && h->req.N % h->M) return 1;
  h->dyn.activity_sum = h->dyn.mquant_sum = 0;
  const int32_t level = h->req.search_level;
  // The two narrowest search levels cannot be combined with modes 2, 3 and 4. The defaults, level
  // 3 with mode 2, pass.
  if ((level == 0 || level == 1) && (h->me_mode == 2 || h->me_mode == 3 || h->me_mode == 4)) return 1;
  fill_search(h, level);
  h->half_images = h->me_mode == 2 || h->me_mode == 4 || h->me_mode == 5;
  h->quarter_images = h->me_mode == 2 || h->me_mode == 3;
  h->fix.fieldpic = 0;
  // In MPEG-2 these are the identification codes for Main profile at Main level.
  h->profile = 4;
  h->level = 8;
  h->colour_primaries = h->transfer_characteristics = h->matrix_coefficients = 5;
  set_tables(h->conceal_tab, 0, 0, 0);
  set_tables(h->altscan_tab, 0, 0, 0);
  set_tables(h->qscale_tab, 0, 0, 0);
  set_tables(h->intravlc_tab, 0, 0, 0);
  h->repeat_first_field = 0;
  h->req.seq_repeat = 1;
  h->req.display_ext = 1;
  h->dyn.intra_dc_precision = 0;

  const bool pal = type >= 50;
  const bool mpeg1 = type == 0 || type == 2 || type == 3 || type == 4 || type == 5 || type == 50 || type == 52 ||
                     type == 53 || type == 54 || type == 55;
  if (!is_valid_type(type)) {
    h->bit_rate = 1151000;
    return 1;
  }
  h->fix.mpeg1 = mpeg1;
  h->constrained_parameters_flag = (type == 0 || type == 2 || type == 5 || type == 50 || type == 52 || type == 55);
  h->progressive_sequence = mpeg1 ? 1 : h->req.progressive_sequence;
  h->video_format = pal ? 1 : 2;
  if (type == 6 || type == 7) h->colour_primaries = h->transfer_characteristics = h->matrix_coefficients = 6;
  if (mpeg1) {
    h->top_field_first = 0;
  } else {
    h->top_field_first = 1;
  }
  set_tables(h->frame_pred_dct_tab, 1, 1, 1);
  if (type == 1 || type == 51) set_tables(h->intravlc_tab, 1, 0, 0);
  h->progressive_frame = (type == 1 || type == 51) ? 0 : 1;
  h->still = is_still(type);
  // Stills have no GOP to vary. Clearing subgop here also keeps detection from filling the picture
  // type table and makes items 20 and 21 refuse.
  if (h->still) h->req.subgop = 0;

  // These are references into the handle, so every size chosen below is stored directly in fix.
  int32_t& w = h->fix.horizontal_size;
  int32_t& ht = h->fix.vertical_size;
  const bool unset = w == 0 || ht == 0;
  const int32_t vbvReq = h->req.vbv_size;
  int32_t nDefault = 15, nLargest = 0;
  const int32_t frc11 = h->req.frame_rate;
  // Maps the choice of item 11 to frame_rate_code: 0 is 23.976, 1 is 24, 2 is 29.97, 3 is 25 and 4
  // is 30 frames/s. Choice 2, for example, gives code 4. A result of 0 in reqFrc means nothing was
  // requested.
  static const int32_t kFrc[5] = {1, 2, 4, 3, 5};
  const int32_t reqFrc = frc11 >= 0 ? kFrc[frc11] : 0;
  const int32_t aspect2 = h->req.wide ? 3 : 2;
  bool fromAverage = false;
  const char* text = "";
  // Must stay outside the switch: text may point into it until user_data is filled after the
  // switch.
  char buf[128];

  switch (type) {
    case 0:
    case 50: {
      // Another size is not refused here but replaced by 352x240 or 352x288. Only the two
      // square-pel sizes are kept as requested.
      if (!((w == 320 && ht == 240) || (w == 640 && ht == 480))) {
        w = 352;
        ht = pal ? 288 : 240;
      }
      h->aspect_ratio_information = getPelAspectRatio(w, ht);
      h->frame_rate_code = pal ? 3 : 4;
      nDefault = pal ? 12 : 15;
      if (!pal) requested_rate(h, &fromAverage);
      if (h->bit_rate == 0) h->bit_rate = 1151000;
      if (h->bit_rate < 1000000 || h->bit_rate > 7000000) return 1;
      h->vbv_buffer_size = vbvReq ? vbvReq : 40;
      text = pal ? "Tavrel MPEG-1 PAL Sequence, 25 frames/sec\n" : "Tavrel MPEG-1 NTSC Sequence, 30 frames/sec\n";
      break;
    }
    case 1:
    case 51: {
      if (unset) {
        w = 720;
        ht = pal ? 576 : 480;
      }
      if (!pal) {
        if (w == 352 && !(ht == 240 || ht == 480)) return 1;
        if (w != 352 && ht == 480 && !(w == 480 || w == 640 || w == 704 || w == 720)) return 1;
      } else {
        // PAL accepts 352 at 288 or 576 lines, 704 or 720 at 576 lines, and the two square-pel
        // sizes 320x240 and 640x480.
        if (w == 352) {
          if (!(ht == 288 || ht == 576)) return 1;
        } else if (ht == 576) {
          if (!(w == 704 || w == 720)) return 1;
        } else if (!((w == 320 && ht == 240) || (w == 640 && ht == 480))) {
          return 1;
        }
      }
      h->aspect_ratio_information = aspect2;
      h->frame_rate_code = reqFrc ? reqFrc : (pal ? 3 : 4);
      // PAL runs only at code 3. NTSC takes code 2 or 4, so choice 0 of item 11 (code 1, 23.976)
      // is refused although item 11 itself accepts it.
      if (pal ? h->frame_rate_code != 3 : (h->frame_rate_code != 2 && h->frame_rate_code != 4)) return 1;
      requested_rate(h, &fromAverage);
      if (h->bit_rate == 0) h->bit_rate = 4000000;
      if (h->bit_rate < 2000000 || h->bit_rate > 15000000) return 1;
      h->vbv_buffer_size = vbvReq ? vbvReq : 112;
      if (pal) {
        text = "Tavrel MPEG-2 PAL Sequence, 25 frames/sec\n";
      } else {
        snprintf(buf, sizeof buf, "Tavrel MPEG-2 Sequence, %s frame/sec\n", h->frame_rate_code == 2 ? "24" : "29.97");
        text = buf;
      }
      break;
    }
    case 2:
    case 52:
    case 3:
    case 53:
    case 4:
    case 54:
    case 5:
    case 55: {
      // These types are fully prescribed: size, aspect, frame rate, buffer size and bit rate are
      // overwritten whatever was requested. Only the GOP length stays open for the moving ones, up
      // to nLargest.
      const bool hires = type == 4 || type == 54;
      w = hires ? 704 : 352;
      ht = hires ? (pal ? 576 : 480) : (pal ? 288 : 240);
      h->aspect_ratio_information = pal ? 8 : 12;
      h->frame_rate_code = pal ? 3 : 4;
      h->vbv_buffer_size = hires ? 110 : 23;
      switch (type) {
        case 2: nDefault = 15; nLargest = 30; h->bit_rate = 1151000; text = "Tavrel MPEG-1 NTSC Sequence For VideoCD, 29.97 frames/sec\n"; break;
        case 52: nDefault = 12; nLargest = 24; h->bit_rate = 1151000; text = "Tavrel MPEG-1 PAL Sequence For VideoCD, 25 frames/sec\n"; break;
        case 3: h->bit_rate = 11029000; text = "Tavrel MPEG-1 NTSC Sequence VideoCD Still\n"; break;
        case 53: h->bit_rate = 9200000; text = "Tavrel MPEG-1 PAL Sequence VideoCD Still\n"; break;
        case 4: h->bit_rate = 53706000; text = "Tavrel MPEG-1 NTSC Sequence VideoCD Still High Rez\n"; break;
        case 54: h->bit_rate = 44800000; text = "Tavrel MPEG-1 PAL Sequence VideoCD Still High Rez\n"; break;
        case 5: nDefault = 15; nLargest = 18; h->bit_rate = 1856000; text = "Tavrel MPEG-1 DVD NTSC Sequence, 29.97 frames/sec\n"; break;
        default: nDefault = 15; nLargest = 15; h->bit_rate = 1856000; text = "Tavrel MPEG-1 DVD PAL Sequence, 25 frames/sec\n"; break;
      }
      h->max_bit_rate = h->bit_rate;
      if (h->still) {
        h->dyn.temporal_reference = 0;
        h->dyn.picture_coding_type = 1;
        // In MPEG a vbv_delay of all ones means that no delay is stated, as for variable bit rate.
        h->dyn.vbv_delay = 0xFFFF;
        h->still_size_limit = hires ? 224000 : 46000;
        h->still_rate_step = 10000000;
      }
      break;
    }
    case 6:
    case 56:
    case 7:
    case 57: {
      const bool still = type == 7 || type == 57;
      if (unset) {
        w = 720;
        ht = pal ? 576 : 480;
      }
      h->aspect_ratio_information = aspect2;
      h->frame_rate_code = reqFrc ? reqFrc : (pal ? 3 : 4);
      if (!still) {
        nDefault = 15;
        nLargest = pal ? 15 : 18;
        requested_rate(h, &fromAverage);
        if (h->bit_rate == 0) h->bit_rate = 4000000;
        // With a variable rate and no requested average, the peak is raised to at least 8000000.
        // The default 4000000 gets a peak of 8000000, while 9000000 keeps 9000000. A requested
        // average has already set its own peak in requested_rate.
        if (!fromAverage && h->fix.bitrate_mode)
          h->max_bit_rate = h->bit_rate > 8000000 ? h->bit_rate : 8000000;
        text = pal ? "Tavrel MPEG-2 DVD PAL Sequence, 25 frames/sec\n" : "Tavrel MPEG-2 DVD NTSC Sequence, 29.97 frames/sec\n";
      } else {
        if (h->req.avg_bitrate > 0) {
          requested_rate(h, &fromAverage);
        } else {
          // A still without a requested average gets a fixed rate, which replaces anything stored
          // by item 5 or 34.
          h->bit_rate = h->max_bit_rate = h->fix.bitrate_mode ? 8000000 : 9700000;
        }
        if (type == 7) {
          h->dyn.temporal_reference = 0;
          h->dyn.picture_coding_type = 1;
        }
        h->still_size_limit = 224000;
        h->still_rate_step = 11200;
        text = pal ? "Tavrel MPEG-2 DVD PAL Sequence, Still Picture" : "Tavrel MPEG-2 DVD NTSC Sequence, Still\n";
      }
      h->vbv_buffer_size = 112;
      // Comes last in the case because it judges the finished size, aspect, frame rate and bit
      // rate together. It may also turn progressive_sequence on, which detection later extends to
      // the frame flags.
      if (CheckCombinationOfMPEG2DVDparam(h, type)) return 1;
      break;
    }
  }
  // Every picture is coded in whole macroblocks: a size that is not a multiple of 16 would
  // leave its last rows or columns out of the stream.
  if ((w % 16) || (ht % 16) || w <= 0 || ht <= 0) return 1;
  snprintf(h->fix.user_data, sizeof h->fix.user_data, "%s", text);
  if (h->still) {
    // With M at 1, the loops over search windows visit only position 0, and a still never has P or
    // B pictures.
    h->N = h->N_max = h->M = 1;
  } else {
    // An nLargest of 0 means the type sets no upper limit. The result also goes into N_max, the
    // ceiling for later changes through item 20.
    if (nLargest && h->req.N > nLargest) return 1;
    h->N = h->N_max = h->req.N > 0 ? h->req.N : nDefault;
  }
  // Both display dimensions must be given; a single one is ignored and the coded size is used.
  if (h->req.display_h && h->req.display_v) {
    h->display_horizontal_size = h->req.display_h;
    h->display_vertical_size = h->req.display_v;
  } else {
    h->display_horizontal_size = w;
    h->display_vertical_size = ht;
  }
  if (!mpeg1 && !h->still && setupPictureStruct(h, h->req.frame_structure)) return 1;
  // The result can be dropped because the MPEG-1 branch always returns 0.
  if (mpeg1) setupPictureStruct(h, 0);
  if (h->req.vbv_size && h->req.vbv_size > (mpeg1 ? 1024 : 262143)) return 1;
  if (h->bit_rate == 0) h->bit_rate = 1151000;
  // A variable rate is open only to the MPEG-2 types. In constant mode the peak is forced to equal
  // the rate, so a separate maximum given with item 28 or 33 has no effect.
  if (h->fix.bitrate_mode) {
    if (!(type == 1 || type == 6 || type == 7 || type == 51 || type == 56 || type == 57)) return 1;
    if (h->max_bit_rate <= 0) h->max_bit_rate = h->bit_rate;
  } else {
    h->max_bit_rate = h->bit_rate;
  }
  return 0;
}

namespace {

// The pointers are cleared because deletion runs this again after a release. AlignedFree therefore
// has to accept null.
void free_work_arrays(stMpegVideoEncoder* h) {
  AlignedFree(h->blocks);
  AlignedFree(h->mbi);
  h->blocks = nullptr;
  h->mbi = nullptr;
}

// The job manager goes first and the argument arrays after it, since they hold the handle and
// scratch pointers meant for its workers. Cleared pointers let this also clean up a half-finished
// setup_workers.
void free_workers(stMpegVideoEncoder* h) {
  mve_motion_release(h);
  if (h->jobs) {
    h->jobs->dispose();
    delete h->jobs;
    h->jobs = nullptr;
  }
  for (MveJobArg*& a : h->job_args) {
    delete[] a;
    a = nullptr;
  }
}

// Needs h->scratch and h->workers to be set. Threads are optional: with one processor no manager
// is made, and any failure drops back to one worker instead of failing creation.
void setup_workers(stMpegVideoEncoder* h) {
  if (h->workers < 2) return;
  h->jobs = new (std::nothrow) QvxThreadLib::QvxJobManager;
  bool ok = h->jobs && h->jobs->Initialize(6) == 0;
  struct JobSpec {
    int index;
    QvxThreadLib::QvxJobEntry entry;
    bool scratch;
  };
  const JobSpec specs[] = {{kJobTransform, transform_proc, true},
                           {kJobPredict, predict_picture_proc, false},
                           {kJobReconstruct, iquant_transform_proc, true},
                           {kJobActivity, calc_actj_proc, false},
                           {kJobMotion, motion_estimation_proc, true}};
  for (const JobSpec& s : specs) {
    if (!ok) break;
    ok = h->jobs->CreateJob(uint32_t(s.index), h->workers, s.entry) == 0;
    // The argument array has one entry per requested worker, so a job with a different number of
    // threads is treated as a failure.
    if (ok) ok = h->jobs->WorkerCount(uint32_t(s.index)) == h->workers;
    if (!ok) break;
    h->job_args[s.index] = new (std::nothrow) MveJobArg[h->workers]();
    ok = h->job_args[s.index] != nullptr;
    if (!ok) break;
    for (uint32_t i = 0; i < h->workers; ++i) {
      h->job_args[s.index][i].handle = h;
      // Worker i owns the slice that starts at kMveScratchPerWorker * i. The three jobs with
      // scratch share the same slices, so two of them must not run at once and nothing in a slice
      // lasts from one job to the next.
      h->job_args[s.index][i].scratch = s.scratch ? h->scratch + kMveScratchPerWorker * i : nullptr;
    }
  }
  if (!ok) {
    free_workers(h);
    h->workers = 1;
  }
}

}  // namespace

// On any failure *out stays null and what was acquired is given back. Success leaves state at 0,
// from the zeroed allocation, with default settings but no picture memory.
int32_t MVE_createHandle(stMpegVideoEncoder** out) {
  if (!out) return MVE_ERR_VALUE;
  *out = nullptr;
  // Zeroed memory matters: cleanup, here and in setup_workers, relies on unused pointers being
  // null.
  stMpegVideoEncoder* h = static_cast<stMpegVideoEncoder*>(mie_calloc(1, sizeof(stMpegVideoEncoder)));
  if (!h) return MVE_ERR_MEMORY;
  h->output = static_cast<uint8_t*>(mie_calloc(1, kMveOutputCapacity));
  h->output_allocated = kMveOutputCapacity;
  // Evaluation stops at the first failure, yet both Terminate calls run regardless. They must
  // therefore cope with a setup that never ran.
  if (!h->output || SetupPutbits(h) != 0 || SetupRateCtrl(h) != 0) {
    TerminateRateCtrl(h);
    TerminatePutbits(h);
    mie_free(h->output);
    mie_free(h);
    return MVE_ERR_MEMORY;
  }
  uint32_t logical = 0, ht = 0, cores = 0;
  GetNumOfProcessors(&logical, &ht, &cores);
  h->workers = logical ? logical : 1;
  // The 16 spare bytes leave room to round the start up to a 16-byte boundary. An address ending
  // in 8, for instance, moves up by 8. The unrounded pointer is kept because only that one may be
  // freed.
  h->scratch_memory = static_cast<uint8_t*>(mie_calloc(1, size_t(h->workers) * kMveScratchPerWorker + 16));
  if (!h->scratch_memory) {
    TerminateRateCtrl(h);
    TerminatePutbits(h);
    mie_free(h->output);
    mie_free(h);
    return MVE_ERR_MEMORY;
  }
  h->scratch = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(h->scratch_memory) + 15) & ~uintptr_t(15));
  setup_workers(h);
  firstInitParam(h);
  // firstInitParam has just cleared dyn, so the capacity must be set after it.
  h->dyn.output_capacity = h->output_allocated;
  *out = h;
  return MVE_OK;
}

// Accepts null and a handle in any state. Workers are released before the scratch memory their
// arguments point into, and the handle itself goes last.
int32_t MVE_deleteHandle(stMpegVideoEncoder* h) {
  if (!h) return MVE_OK;
  // A handle deleted while configured still frees its picture memory.
  allFree(h);
  free_work_arrays(h);
  free_workers(h);
  mie_free(h->scratch_memory);
  TerminateRateCtrl(h);
  TerminatePutbits(h);
  mie_free(h->output);
  mie_free(h);
  return MVE_OK;
}

namespace {

int32_t set_zero_one(int32_t v, int32_t& target) {
  if (v != 0 && v != 1) return MVE_ERR_VALUE;
  target = v;
  return MVE_OK;
}

int32_t set_rates(stMpegVideoEncoder* h, int64_t avg, int64_t max, bool bitPerSecond) {
  // The average must be at least 1, and a maximum, if given, must not be below it. A maximum of 0
  // means the same as the average.
  if (avg < 1 || max < 0 || (max != 0 && max < avg)) return MVE_ERR_VALUE;
  if (bitPerSecond) {
    // MPEG states bit rates in units of 400 bit/s, so the value is rounded down to one: 1151929
    // becomes 1151600.
    avg = int64_t(uint32_t(avg) / 400u * 400u);
    max = int64_t(uint32_t(max) / 400u * 400u);
  } else {
    avg *= 1000;
    max *= 1000;
  }
  h->req.avg_bitrate = double(avg);
  h->req.max_bitrate = double(max ? max : avg);
  return MVE_OK;
}

}  // namespace

// Most settings are only stored here and judged together at detection, so an accepted value can
// still be refused later. Items that test fixed are locked while configured; item 20 is the
// reverse and works only then.
int32_t MVE_setConfigure(stMpegVideoEncoder* h, uint64_t item, void* value, void* value2) {
  if (!h) return MVE_ERR_VALUE;
  const bool fixed = h->state == 1;
  const int32_t* iv = static_cast<const int32_t*>(value);
  const int32_t* iv2 = static_cast<const int32_t*>(value2);
  // Items that read a value need its pointer (a second one for the pairs).
  const bool pair = item == 4 || item == 28 || item == 31 || item == 33;
  // The numbers left out have no setter and reach the default case, so they give MVE_ERR_ITEM even
  // with a null pointer.
  const bool reads = item >= 1 && item <= 34 && item != 12 && item != 13 && item != 14 && item != 21 && item != 24 &&
                     item != 26 && item != 27;
  if (reads && (!value || (pair && !value2))) return MVE_ERR_VALUE;
  switch (item) {
    case 1:
    case 2: {
      if (fixed) return MVE_ERR_FIXED;
      const float f = *static_cast<const float*>(value);
      // Written as a negated range so that NaN, which fails every comparison, is refused too.
      if (!(f > 0.0f && f <= 3.0f)) return MVE_ERR_VALUE;
      (item == 1 ? h->req.ratio_p : h->req.ratio_b) = f;
      return MVE_OK;
    }
    case 3:
      if (fixed) return MVE_ERR_FIXED;
      if (!is_valid_type(*iv)) return MVE_ERR_VALUE;
      h->req.mpeg_type = *iv;
      return MVE_OK;
    case 4:
      h->fix.horizontal_size = *iv;
      h->fix.vertical_size = *iv2;
      return MVE_OK;
    case 5:
    case 34:
      if (fixed) return MVE_ERR_FIXED;
      if (*iv < 0) return MVE_ERR_VALUE;
      // Item 5 is in kbit/s. Item 34 is in bit/s and is rounded down to a multiple of 400, so
      // 1000100 becomes 1000000. Zero brings back the default of the types that have one.
      h->bit_rate = item == 5 ? double(*iv) * 1000.0 : double(uint32_t(*iv) / 400u * 400u);
      return MVE_OK;
    case 6:
      if (fixed) return MVE_ERR_FIXED;
      // No range check here: setupParam tests the length against M and the type's limit, neither
      // of which need be final yet.
      h->req.N = *iv;
      h->N = *iv;
      return MVE_OK;
    case 7:
      if (fixed) return MVE_ERR_FIXED;
      // The search windows in fill_search are built for two B pictures between references, so no
      // other distance is accepted.
      if (*iv != 3) return MVE_ERR_VALUE;
      h->M = 3;
      return MVE_OK;
    case 8:
      if (fixed) return MVE_ERR_FIXED;
      // A negative format would leave every picture unconverted: refused like one above 6.
      if (*iv < 0 || *iv > 6) return MVE_ERR_VALUE;
      h->input_format = *iv;
      return MVE_OK;
    case 9:
      if (*iv != 0 && *iv != 1) return MVE_ERR_VALUE;
      h->req.wide = *iv;
      if (fixed) h->aspect_ratio_information = *iv ? 3 : 2;
      return MVE_OK;
    case 10:
      if (fixed) return MVE_ERR_FIXED;
      // The limit is the largest 18-bit number. The type may not be chosen yet, so the lower
      // MPEG-1 limit is applied at detection.
      if (*iv < 0 || *iv > 262143) return MVE_ERR_VALUE;
      h->req.vbv_size = *iv;
      return MVE_OK;
    case 11: {
      if (*iv < 0 || *iv > 4) return MVE_ERR_VALUE;
      h->req.frame_rate = *iv;
      // Must stay identical to the table in setupParam, or the same choice would mean different
      // rates before and after detection.
      static const int32_t kFrc[5] = {1, 2, 4, 3, 5};
      if (fixed) h->frame_rate_code = kFrc[*iv];
      return MVE_OK;
    }
    case 15:
      if (fixed) return MVE_ERR_FIXED;
      // A negative mode would reach the motion search with no method at all.
      if (*iv < 0 || *iv > 7) return MVE_ERR_VALUE;
      h->me_mode = *iv;
      return MVE_OK;
    case 16: {
      if (fixed) return MVE_ERR_FIXED;
      static const int32_t kSizes[10][2] = {{720, 480}, {704, 480}, {352, 480}, {352, 240}, {720, 576},
                                            {704, 576}, {352, 576}, {352, 288}, {320, 240}, {640, 480}};
      if (*iv < 0 || *iv > 9) return MVE_ERR_VALUE;
      h->fix.horizontal_size = kSizes[*iv][0];
      h->fix.vertical_size = kSizes[*iv][1];
      return MVE_OK;
    }
    case 17:
      if (fixed) return MVE_ERR_FIXED;
      if (*iv < 0 || *iv > 4) return MVE_ERR_VALUE;
      h->req.search_level = *iv;
      return MVE_OK;
    case 18:
      if (fixed) return MVE_ERR_FIXED;
      return set_zero_one(*iv, h->req.subgop);
    case 19:
      if (fixed) return MVE_ERR_FIXED;
      return set_zero_one(*iv, h->req.close_gop);
    case 20:
      if (h->state != 1) return MVE_ERR_STATE;
      if (!h->req.subgop) return MVE_ERR_ITEM;
      // The length can change only between GOPs, and N_max, fixed at detection, is the ceiling.
      if (h->gop_in_progress) return MVE_ERR_GOP_BUSY;
      if (*iv < 1 || *iv > h->N_max) return MVE_ERR_VALUE;
      h->N = *iv;
      // The picture table must be rebuilt before its I, P and B pictures are counted, because rate
      // control shares out bits by those counts.
      ChangePictureTable(h);
      rc_UpdateOnNumPicInGOPChange(h, int64_t(h->bit_rate), PicTypeTbl_GetIPicNum(h->pict_table, h->N),
                                   PicTypeTbl_GetPPicNum(h->pict_table, h->N),
                                   PicTypeTbl_GetBPicNum(h->pict_table, h->N), h->frame_rate);
      return MVE_OK;
    case 22:
      if (fixed) return MVE_ERR_FIXED;
      if (*iv < 0 || *iv > 2) return MVE_ERR_VALUE;
      // setupParam only asks whether this is zero (constant rate) or not.
      h->fix.bitrate_mode = *iv;
      return MVE_OK;
    case 23:
      if (fixed) return MVE_ERR_FIXED;
      if (*iv < 0 || *iv > 2) return MVE_ERR_VALUE;
      h->req.frame_structure = *iv;
      return MVE_OK;
    case 25: return set_zero_one(*iv, h->req.top_field_first);
    case 28:
    case 33:
      if (fixed) return MVE_ERR_FIXED;
      return set_rates(h, *iv, *iv2, item == 33);
    case 29: return set_zero_one(*iv, h->req.seq_end);
    case 30: return set_zero_one(*iv, h->req.progressive_sequence);
    case 31:
      h->req.display_h = *iv;
      h->req.display_v = *iv2;
      if (fixed) {
        h->display_horizontal_size = *iv ? *iv : h->fix.horizontal_size;
        h->display_vertical_size = *iv2 ? *iv2 : h->fix.vertical_size;
        // If either dimension is zero, both fall back to the coded size, as at detection.
        if (!*iv || !*iv2) {
          h->display_horizontal_size = h->fix.horizontal_size;
          h->display_vertical_size = h->fix.vertical_size;
        }
      }
      return MVE_OK;
    case 32:
      if (fixed) return MVE_ERR_FIXED;
      return set_zero_one(*iv, h->req.user_data);
    default: return MVE_ERR_ITEM;
  }
}

// Reads from the handle without changing it. value points to an int32_t except for items 1 and 2,
// which write a float.
int32_t MVE_getConfigure(stMpegVideoEncoder* h, uint64_t item, void* value, void* value2) {
  if (!h) return MVE_ERR_VALUE;
  int32_t* iv = static_cast<int32_t*>(value);
  int32_t* iv2 = static_cast<int32_t*>(value2);
  if (item != 29 && item >= 1 && item <= 34 && !value) return MVE_ERR_VALUE;
  const bool configured = h->state == 1;
  const double maxRate = h->max_bit_rate > 0 ? h->max_bit_rate : h->bit_rate;
  switch (item) {
    case 1: *static_cast<float*>(value) = h->req.ratio_p; return MVE_OK;
    case 2: *static_cast<float*>(value) = h->req.ratio_b; return MVE_OK;
    case 3: *iv = h->req.mpeg_type; return MVE_OK;
    case 4:
      if (!value2) return MVE_ERR_VALUE;
      *iv = h->fix.horizontal_size;
      *iv2 = h->fix.vertical_size;
      return MVE_OK;
    case 5: *iv = int32_t(h->bit_rate / 1000); return MVE_OK;
    // This is the ceiling, while item 20 reports the length in use; the two differ once item 20
    // has shortened the GOP.
    case 6: *iv = h->N_max; return MVE_OK;
    case 7: *iv = h->M; return MVE_OK;
    case 8: *iv = h->input_format; return MVE_OK;
    case 14: *iv = h->skipped_pictures; return MVE_OK;
    case 15: *iv = h->me_mode; return MVE_OK;
    case 18: *iv = h->req.subgop; return MVE_OK;
    case 19: *iv = h->req.close_gop; return MVE_OK;
    case 20: *iv = h->N; return MVE_OK;
    // Gives 1 when no GOP is in progress, which is when item 20 will accept a new length.
    case 21:
      if (!h->req.subgop) return MVE_ERR_NOT_SUBGOP;
      *iv = h->gop_in_progress ? 0 : 1;
      return MVE_OK;
    case 22: *iv = h->fix.bitrate_mode; return MVE_OK;
    case 24: *iv = kMveVersion; return MVE_OK;
    case 26:
    case 27: {
      if (!value2) return MVE_ERR_VALUE;
      int32_t hi = 0, lo = 0;
      // For these two items value is an input, the MPEG type to ask about, and the answer goes to
      // value2. The handle's own type plays no part.
      if (!allow_range_of_bitrate(*iv, &hi, &lo)) return MVE_ERR_VALUE;
      *iv2 = item == 26 ? hi : lo;
      return MVE_OK;
    }
    case 28:
    case 33:
      // The rates are settled only by detection, so they cannot be read as a pair before it.
      if (!configured) return MVE_ERR_STATE;
      if (!value2) return MVE_ERR_VALUE;
      *iv = int32_t(item == 28 ? h->bit_rate / 1000 : h->bit_rate);
      *iv2 = int32_t(item == 28 ? maxRate / 1000 : maxRate);
      return MVE_OK;
    case 29:
      if (!value) return MVE_ERR_VALUE;
      *iv = h->req.seq_end;
      return MVE_OK;
    case 31:
      if (!configured) return MVE_ERR_FIXED;
      if (!value2) return MVE_ERR_VALUE;
      *iv = h->display_horizontal_size;
      *iv2 = h->display_vertical_size;
      return MVE_OK;
    case 34: *iv = int32_t(h->bit_rate); return MVE_OK;
    default: return MVE_ERR_ITEM;
  }
}

// On success the handle enters state 1. On any error it is put back as it was, so the caller can
// correct an item and try again.
int32_t MVE_detectConfigure(stMpegVideoEncoder* h) {
  if (!h) return MVE_ERR_VALUE;
  if (h->state == 1) return MVE_ERR_FIXED;
  h->dyn.output_capacity = h->output_allocated;
  // A refused parameter set leaves the handle as it was: the derivation works on a copy.
  stMpegVideoEncoder* saved = static_cast<stMpegVideoEncoder*>(mie_malloc(sizeof(stMpegVideoEncoder)));
  if (!saved) return MVE_ERR_MEMORY;
  memcpy(saved, h, sizeof *h);
  if (setupParam(h, h->req.mpeg_type) != 0) {
    memcpy(h, saved, sizeof *h);
    mie_free(saved);
    return MVE_ERR_ITEM;
  }
  // Frame rate codes start at 1, hence the offset: code 4 reads entry 3, 29.97.
  h->frame_rate = ratetab[h->frame_rate_code - 1];
  if (!h->fix.mpeg1) {
    h->constrained_parameters_flag = 0;
  } else {
    if (h->constrained_parameters_flag) {
      const int32_t w = h->fix.horizontal_size, ht = h->fix.vertical_size;
      const int32_t mbs = ((w + 15) / 16) * ((ht + 15) / 16);
      // The MPEG-1 constrained-parameters bounds. 352x288 at 25 frames/s is 396 macroblocks and
      // exactly 9900 per second, so it just keeps the flag; 640x480 has 1200 macroblocks and loses
      // it.
      if (w > 768 || ht > 576 || mbs > 396 || h->frame_rate_code >= 6 || mbs * h->frame_rate > 9900) {
        h->constrained_parameters_flag = 0;
      } else {
        // The backward side is tested from position 1 on, because position 0 holds the unused
        // f_code 15 there and would always clear the flag.
        for (int i = 0; i < h->M && i < 3; ++i)
          if (h->window[i].f_fcode_h > 4 || h->window[i].f_fcode_v > 4 ||
              (i >= 1 && (h->window[i].b_fcode_h > 4 || h->window[i].b_fcode_v > 4)))
            h->constrained_parameters_flag = 0;
      }
    }
    h->progressive_sequence = 1;
    h->dyn.intra_dc_precision = 0;
    set_tables(h->qscale_tab, 0, 0, 0);
    set_tables(h->intravlc_tab, 0, 0, 0);
    set_tables(h->altscan_tab, 0, 0, 0);
  }
  // A progressive sequence may contain only progressive frames. This overrides an interlaced
  // choice made through item 23.
  if (h->progressive_sequence && !h->progressive_frame) h->progressive_frame = 1;
  if (h->progressive_frame)
    set_tables(h->frame_pred_dct_tab, 1, 1, 1);
  else
    h->repeat_first_field = 0;
  // MPEG-2 requires top_field_first to be 0 in a progressive sequence that repeats no field.
  if (h->progressive_sequence && !h->repeat_first_field) h->top_field_first = 0;
  for (int i = 0; i < h->M && i < 3; ++i) {
    MvePositionWindow& w = h->window[i];
    // An f_code can express vectors only up to (4 << f) - 1 pels: 7 for 1, 15 for 2, 31 for 3 and
    // 63 for 4. The current search table already fits, so this guards later changes to it.
    auto clampRange = [](int32_t& range, int32_t f) {
      if (f < 15 && range > (4 << f) - 1) range = (4 << f) - 1;
    };
    clampRange(w.f_range_h, w.f_fcode_h);
    clampRange(w.f_range_v, w.f_fcode_v);
    if (i >= 1) {
      clampRange(w.b_range_h, w.b_fcode_h);
      clampRange(w.b_range_v, w.b_fcode_v);
    }
  }
  h->fix.intra_q = default_intra_quantizer_matrix;
  h->fix.inter_q = inter_quantizer_matrices[1];
  h->load_iquant = 0;
  h->load_niquant = 1;
  initbits(h);
  init_fdct();
  init_idct();
  h->fix.width = h->fix.horizontal_size;
  h->fix.height = h->fix.vertical_size;
  h->fix.mb_width = h->fix.horizontal_size / 16;
  h->fix.mb_height = h->fix.vertical_size / 16;
  h->fix.chrom_width = h->fix.horizontal_size / 2;
  h->fix.chrom_width2 = h->fix.chrom_width;
  h->fix.mb_count = h->fix.mb_width * h->fix.mb_height;
  // Six 8x8 blocks per macroblock, four luma and two chroma. 720x480 has 1350 macroblocks and
  // needs 1036800 bytes.
  h->blocks = static_cast<int16_t*>(AlignedCalloc(size_t(h->fix.mb_count) * 6 * 64 * sizeof(int16_t), 16));
  h->mbi = static_cast<mbinfo*>(AlignedCalloc(size_t(h->fix.mb_count) * sizeof(mbinfo), 16));
  if (!h->blocks || !h->mbi || allocPictureStore(h) != 0) {
    // The new memory must be freed before the copy goes back, because the copy holds the old
    // pointers and the new blocks would be lost.
    allFree(h);
    free_work_arrays(h);
    memcpy(h, saved, sizeof *h);
    mie_free(saved);
    return MVE_ERR_MEMORY;
  }
  // Items 1 and 2 are the rate control's Kp and Kb (checked to (0, 3] when set).
  setQuantizeRateKp(h, h->req.ratio_p);
  setQuantizeRateKb(h, h->req.ratio_b);
  rc_init_seq(h);
  h->coded_pictures = 0;
  const uint32_t word = QVX_PI_InstructionSet();
  setup_dist1(word);
  setup_convertRGBtoYUV420(word);
  setup_pred(word);
  setup_pred_comp(word);
  setup_fdct(word);
  setup_ratectl(word);
  setup_rcCompute(word);
  setup_quantize(word);
  setup_rezSearch(word);
  setup_rez16Search(word);
  setup_rez4Search(word);
  if (!h->pict_table) {
    h->pict_table = PicTypeTbl_Create(h->N_max);
    if (!h->pict_table) {
      allFree(h);
      free_work_arrays(h);
      memcpy(h, saved, sizeof *h);
      mie_free(saved);
      return MVE_ERR_MEMORY;
    }
  }
  // Without sub-GOP coding, which includes the stills, the table exists but is not filled, and
  // pict_table_in_use records that.
  if (h->req.subgop) PicTypeTbl_Init(h, h->pict_table, h->N, 1);
  h->pict_table_in_use = h->req.subgop;
  const int32_t p = h->still ? 0 : h->N / h->M - 1, b = h->still ? 0 : h->N - h->N / h->M;
  rc_init_OnStart(h, int64_t(h->bit_rate), 1, p, b, h->frame_rate);
  mie_free(saved);
  // Set only after the last step that can fail, so a failed detection never looks configured.
  h->state = 1;
  return MVE_OK;
}

// Ends the stream if one was begun, frees the picture memory and restores the defaults; the handle
// can then be set up again. The outputs are cleared first, so the caller gets null and 0 when
// there is no data. A second release in a row is refused.
int32_t MVE_releaseConfigure(stMpegVideoEncoder* h, uint8_t** data, uint32_t* length) {
  if (!h) return MVE_ERR_VALUE;
  if (data) *data = nullptr;
  if (length) *length = 0;
  if (h->state == 2) return MVE_ERR_STATE;
  if (h->state == 1 && StreamBegun(h)) {
    // The end code is written at the start of the output buffer, over earlier output, so the
    // caller must have taken that before. The returned pointer belongs to the handle and must not
    // be freed by the caller.
    h->dyn.write_position = 0;
    h->dyn.unit_bytes = 0;
    initbits(h);
    putseqend(h);
    if (data) *data = h->output;
    // Has to be read before firstInitParam clears dyn below.
    if (length) *length = uint32_t(h->dyn.unit_bytes);
  }
  h->state = 2;
  allFree(h);
  free_work_arrays(h);
  firstInitParam(h);
  h->dyn.output_capacity = h->output_allocated;
  return MVE_OK;
}
