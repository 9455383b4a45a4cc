// The MPEG-2 encoder's GOP planning and encode loop: the picture store, the picture-type
// table, coding one picture (normally or as a skipped picture), the VBV overflow protection
// with its checkpoint, and the three ways in: the standard GOP mode (display order, groups of
// M), the sub-GOP engine (display order, pre-searched sub-GOPs, the whole GOP coded at its
// end) and the picture-type entry (coding order, every picture coded at once). Still pictures
// are coded one by one under a size limit.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "disc-writer/video-transcoder/encoder/mve_internal.h"
#include "disc-writer/video-transcoder/encoder/rate_control.h"
#include "disc-writer/video-transcoder/threads/aligned_malloc.h"

namespace {

// Indices of the seven picture records of the standard mode and the picture-type entry.
enum : int { kNewRecon = 0, kOldRecon = 1, kAuxRecon = 2, kNewSrc = 3, kOldSrc = 4, kAuxSrc = 5, kPred = 6 };

size_t frame_bytes(const stMpegVideoEncoder* h) { return size_t(h->fix.width) * h->fix.height * 3 / 2; }

// AssignMemToPicData: the planes of one picture in one 16-byte aligned allocation.
bool assign_picture(stMpegVideoEncoder* h, TpictureData_tag& p) {
  memset(&p, 0, sizeof p);
  p.buffer = static_cast<uint8_t*>(AlignedCalloc(frame_bytes(h) + 16, 16));
  if (!p.buffer) return false;
  p.Y = p.buffer;
  p.Cb = p.Y + size_t(h->fix.width) * h->fix.height;
  p.Cr = p.Cb + size_t(h->fix.chrom_width) * (h->fix.height / 2);
  p.picture_coding_type = INT32_MAX;
  return true;
}

void free_picture(TpictureData_tag& p) {
  AlignedFree(p.buffer);
  AlignedFree(p.premb);
  p.buffer = nullptr;
  p.premb = nullptr;
}

inline bool is_subgop(const stMpegVideoEncoder* h) { return h->req.subgop && !h->still; }

// ---- The checkpoint ----

void take_checkpoint(stMpegVideoEncoder* h) {
  h->checkpoint.dyn = h->dyn;
  h->checkpoint.ep = h->ep;
  h->checkpoint.coded_pictures = h->coded_pictures;
  h->checkpoint.gop_counter = h->gop_counter;
  keepbits(h);
  rc_keep_params(h);
}

void restore_checkpoint(stMpegVideoEncoder* h) {
  h->dyn = h->checkpoint.dyn;
  h->ep = h->checkpoint.ep;
  h->coded_pictures = h->checkpoint.coded_pictures;
  h->gop_counter = h->checkpoint.gop_counter;
  rewindbits(h);
  rc_rewind_params(h);
}

// ---- Coding one picture ----

void set_type_flags(stMpegVideoEncoder* h, int32_t type) {
  _mpeg_enc_dyn_params& d = h->dyn;
  const int t = type == 1 ? 0 : type == 2 ? 1 : 2;
  d.picture_coding_type = type;
  d.picture_structure = 3;
  d.frame_pred_frame_dct = h->frame_pred_dct_tab[t];
  d.q_scale_type = h->qscale_tab[t];
  d.intra_vlc_format = h->intravlc_tab[t];
  d.alternate_scan = h->altscan_tab[t];
}

void set_sequence_flags(stMpegVideoEncoder* h) {
  h->dyn.top_field_first = h->top_field_first;
  h->dyn.repeat_first_field = h->repeat_first_field;
  h->dyn.progressive_frame = h->progressive_frame;
}

void set_fcodes(stMpegVideoEncoder* h, const MveSearchRow& f, const MveSearchRow& b) {
  h->dyn.f_code[0][0] = f.f_code_h;
  h->dyn.f_code[0][1] = f.f_code_v;
  h->dyn.f_code[1][0] = b.f_code_h;
  h->dyn.f_code[1][1] = b.f_code_v;
  h->ep.sxf = f.range_h;
  h->ep.syf = f.range_v;
  h->ep.sxb = b.range_h;
  h->ep.syb = b.range_v;
}

void set_window(stMpegVideoEncoder* h, int32_t k, bool backward) {
  const MvePositionWindow& w = h->window[k];
  h->dyn.f_code[0][0] = w.f_fcode_h;
  h->dyn.f_code[0][1] = w.f_fcode_v;
  h->ep.sxf = w.f_range_h;
  h->ep.syf = w.f_range_v;
  if (backward) {
    h->dyn.f_code[1][0] = w.b_fcode_h;
    h->dyn.f_code[1][1] = w.b_fcode_v;
    h->ep.sxb = w.b_range_h;
    h->ep.syb = w.b_range_v;
  } else {
    h->dyn.f_code[1][0] = h->dyn.f_code[1][1] = 15;
    h->ep.sxb = h->ep.syb = 0;
  }
}

// Every macroblock predicted without coefficients: forward in B pictures, not coded in P.
void make_skipped(stMpegVideoEncoder* h) {
  const int32_t type = h->dyn.picture_coding_type;
  for (int32_t k = 0; k < h->fix.mb_count; ++k) {
    mbinfo& m = h->mbi[k];
    memset(&m, 0, sizeof m);
    m.mb_type = type == 3 ? int32_t(kMbMotionForward) : 0;
    m.motion_type = 2;
  }
  memset(h->blocks, 0, size_t(h->fix.mb_count) * 6 * 64 * sizeof(int16_t));
  h->dyn.frame_pred_frame_dct = 1;
}

// ---- Deferred reconstructions ----

MveDeferredRecon* deferred_of(stMpegVideoEncoder* h, const TpictureData_tag* record) {
  for (MveDeferredRecon& d : h->deferred)
    if (d.record == record) return &d;
  return nullptr;
}

// Puts off the reconstruction of the I picture just coded into `record`: its levels move to
// a free slot (the slot's buffer becomes the handle's), with the modes, quantisers and DCT
// types its reconstruction reads. False (nothing moved) where no slot or memory is free.
bool defer_reconstruction(stMpegVideoEncoder* h, TpictureData_tag* record) {
  MveDeferredRecon* slot = deferred_of(h, record);
  if (!slot) slot = deferred_of(h, nullptr);
  if (!slot) return false;
  const size_t mbs = size_t(h->fix.mb_count);
  if (!slot->blocks) slot->blocks = static_cast<int16_t*>(AlignedCalloc(mbs * 6 * 64 * sizeof(int16_t), 16));
  if (!slot->mbi) slot->mbi = static_cast<mbinfo*>(AlignedCalloc(mbs * sizeof(mbinfo), 16));
  if (!h->flat_prediction.buffer && assign_picture(h, h->flat_prediction))
    memset(h->flat_prediction.buffer, 128, frame_bytes(h));
  if (!slot->blocks || !slot->mbi || !h->flat_prediction.buffer) return false;
  std::swap(h->blocks, slot->blocks);
  for (size_t k = 0; k < mbs; ++k) {
    slot->mbi[k].mb_type = h->mbi[k].mb_type;
    slot->mbi[k].mquant = h->mbi[k].mquant;
    slot->mbi[k].dct_type = h->mbi[k].dct_type;
  }
  slot->dc_precision = h->dyn.intra_dc_precision;
  slot->record = record;
  return true;
}

void free_deferred(stMpegVideoEncoder* h) {
  for (MveDeferredRecon& d : h->deferred) {
    AlignedFree(d.blocks);
    AlignedFree(d.mbi);
    d = MveDeferredRecon{};
  }
  free_picture(h->flat_prediction);
}

// do_encode: motion estimation (or the skipped picture), prediction, transform, the picture's
// bits and, for anchors, the reconstruction.
void do_encode(stMpegVideoEncoder* h) {
  enc_params& e = h->ep;
  const int32_t type = h->dyn.picture_coding_type;
  // A P or B picture predicts from the anchors: their reconstructions are completed first.
  if (type != 1) mve_complete_reconstructions(h);
  h->measured_picture = nullptr;
  h->current = e.source;
  h->prediction = is_subgop(h) && h->in_subgop_coding ? h->subgop_prediction : h->dyn.pictures[kPred];
  h->reconstructed = e.recon;
  h->dyn.picture_structure = 3;
  e.source->picture_coding_type = type;
  e.source->temporal_reference = h->dyn.temporal_reference;
  if (h->skip_counter > 0 && type != 1) {
    make_skipped(h);
    ++h->skipped_pictures;
    predict_picture(h, e.fwd_recon, e.bwd_recon, h->prediction, 0, h->mbi);
  } else {
    bool coded = false;  // predicted and transformed by the motion-estimation bands
    if (type == 1) {
      memset(h->mbi, 0, size_t(h->fix.mb_count) * sizeof(mbinfo));
      for (int32_t k = 0; k < h->fix.mb_count; ++k) {
        h->mbi[k].mb_type = kMbIntra;
        h->mbi[k].motion_type = 2;
      }
    } else if (h->in_subgop_coding) {
      DoMotionEstimation(h, e.fwd_src, e.bwd_src, e.fwd_recon, e.bwd_recon, e.source, e.recon, h->mbi, 0, 0);
    } else {
      // Each band predicts and transforms its rows as soon as its searches end.
      const MveCodeRows code{e.fwd_recon, e.bwd_recon, h->prediction, e.source, h->mbi, h->blocks};
      motion_estimation_and_transform(h, e.fwd_src, e.bwd_src, e.fwd_recon, e.bwd_recon, e.source, e.recon, e.sxf,
                                      e.syf, e.sxb, e.syb, code);
      // What predict_picture and transform() note of the picture: the prediction holds
      // motion-compensated samples (no longer the I pictures' flat 128), and the macroblocks'
      // measures were taken by the transform.
      h->flat_filled_prediction = nullptr;
      h->measured_picture = e.source;
      coded = true;
    }
    if (!coded) {
      predict_picture(h, e.fwd_recon, e.bwd_recon, h->prediction, 0, h->mbi);
      dct_type_estimation(h, h->prediction, e.source, h->mbi);
      transform(h, h->prediction, e.source, h->mbi, h->blocks);
    }
  }
  putpict(h, e.source);
  h->measured_picture = nullptr;
  if (type == 3) return;
  if (type == 1 && h->defer_intra_recon && defer_reconstruction(h, e.recon)) return;
  // Rebuilt now: whatever was put off for the record is superseded.
  if (MveDeferredRecon* d = deferred_of(h, e.recon)) d->record = nullptr;
  iquant_transform(h, h->prediction, e.recon);
}

// Builds the reduced images of an I or P source when the motion-estimation mode uses them.
void build_reduced(stMpegVideoEncoder* h, TpictureData_tag* p) {
  const int32_t m = h->me_mode;
  if (m == 2 || m == 4 || m == 5) ConvertToRezImage(h, p);
  if (m == 2 || m == 3) ConvertToRez16Image(h, p);
}

// Notes the accepted picture for the caller's trace.
// Bytes in the output (the bit count also holds the padding rate modes 1 and 2 only count).
int64_t output_mark(const stMpegVideoEncoder* h) { return int64_t(h->dyn.write_position + h->dyn.unit_bytes); }

void note_picture(stMpegVideoEncoder* h) {
  const int64_t now = output_mark(h);
  if (h->note_count < kMveNotes) {
    MvePictureNote& n = h->notes[h->note_count++];
    const RcState& s = rc_params(h)->s;
    n.type = h->dyn.picture_coding_type;
    n.temporal_reference = h->dyn.temporal_reference;
    n.overflow = h->dyn.overflow;
    n.skipped = h->skip_counter > 0 && n.type != 1;
    n.bytes = now - h->note_mark;
    n.T = s.T;
    n.base = s.cur.base;
    n.room = s.room;
    n.slack = rc_get_buffer_delay(h);
    n.level = s.level;
    double q = 0;
    for (int32_t k = 0; k < h->fix.mb_count; ++k) q += h->mbi[k].mquant;
    n.quantiser = h->fix.mb_count ? q / h->fix.mb_count : 0;
  }
  h->note_mark = now;
}

void start_notes(stMpegVideoEncoder* h) {
  h->note_count = 0;
  h->note_mark = output_mark(h);
}

// Accepts the picture just coded: counts it and lowers the skip counter.
void accept(stMpegVideoEncoder* h) {
  alignbits(h);
  note_picture(h);
  ++h->coded_pictures;
  ++h->gop_counter;
  if (h->skip_counter > 0) --h->skip_counter;
}

// Codes the prepared picture once more, every macroblock at the largest quantiser with only
// the first two scan positions kept, after an I picture broke the VBV: the decoder's buffer
// must not underflow, so the picture is not accepted as first coded.
void recode_coarse(stMpegVideoEncoder* h) {
  restore_checkpoint(h);
  h->force_coarse = 1;
  do_encode(h);
  h->force_coarse = 0;
}

// ---- Standard GOP mode ----

// An anchor: the reference buffers rotate (the old ones take the new anchor), which is coded
// into the new buffers against the old.
void aim_anchor(stMpegVideoEncoder* h) {
  _mpeg_enc_dyn_params& d = h->dyn;
  enc_params& e = h->ep;
  std::swap(d.pictures[kNewRecon], d.pictures[kOldRecon]);
  std::swap(d.pictures[kNewSrc], d.pictures[kOldSrc]);
  e.b_pos = 0;
  e.source = d.pictures[kNewSrc];
  e.recon = d.pictures[kNewRecon];
  e.fwd_src = d.pictures[kOldSrc];
  e.fwd_recon = d.pictures[kOldRecon];
  e.bwd_src = e.bwd_recon = nullptr;
}

// A B picture: the auxiliary buffers, between the old and the new anchor.
void aim_b(stMpegVideoEncoder* h) {
  _mpeg_enc_dyn_params& d = h->dyn;
  enc_params& e = h->ep;
  e.source = d.pictures[kAuxSrc];
  e.recon = d.pictures[kAuxRecon];
  e.fwd_src = d.pictures[kOldSrc];
  e.fwd_recon = d.pictures[kOldRecon];
  e.bwd_src = d.pictures[kNewSrc];
  e.bwd_recon = d.pictures[kNewRecon];
}

// prepare_enc_params for coding index i.
void prepare_enc_params(stMpegVideoEncoder* h, int32_t i) {
  const int32_t N = h->N, M = h->M;
  _mpeg_enc_dyn_params& d = h->dyn;
  enc_params& e = h->ep;
  e.gop_first = std::max(0, i - ((i + M - 1) % N));
  if (i == 0 || (i - 1) % M == 0) {
    e.frame = i == 0 ? 0 : i + M - 1;
    aim_anchor(h);
    if (i == e.gop_first) {
      set_type_flags(h, 1);
      d.f_code[0][0] = d.f_code[0][1] = d.f_code[1][0] = d.f_code[1][1] = 15;
      const int32_t g = (N + M - 1) / M, dd = i == 0 ? M - 1 : 0;
      h->skip_counter = 0;
      rc_init_GOP(h, g - 1, N - g - dd);
      putgophdr(h, i, i == 0);
    } else {
      set_type_flags(h, 2);
      set_window(h, 0, false);
    }
  } else {
    e.frame = i - 1;
    e.b_pos = ((i - 2) % M) + 1;
    set_type_flags(h, 3);
    set_window(h, e.b_pos, true);
    aim_b(h);
  }
  d.temporal_reference = (e.frame - e.gop_first) % 1024;
  set_sequence_flags(h);
}

// readframe: display number f from the input ring into the source picture.
void readframe(stMpegVideoEncoder* h, int32_t f) {
  const int32_t M = h->M;
  const int32_t latest = h->input_count - 1;
  int32_t slot = (h->ring_latest + f - latest) % M;
  if (slot < 0) slot += M;
  memcpy(h->ep.source->buffer, h->ring[slot].buffer, frame_bytes(h));
}

// Codes pictures first .. first + count - 1 (coding indices) with the overflow protection;
// a B run that overflows restarts at its first B picture.
void code_group(stMpegVideoEncoder* h, int32_t first, int32_t count) {
  int32_t k = 0;
  bool resumed = false;
  while (k < count) {
    const int32_t i = first + k;
    if (!resumed) {
      prepare_enc_params(h, i);
      if (h->ep.b_pos <= 1) take_checkpoint(h);
    }
    resumed = false;
    const int32_t type = h->dyn.picture_coding_type;
    readframe(h, h->ep.frame);
    if (type != 3) build_reduced(h, h->ep.source);
    if (type != 3) build_reduced(h, h->ep.source);
    do_encode(h);
    if (type == 1 && h->dyn.overflow) recode_coarse(h);
    if (type == 1 || !h->dyn.overflow || h->skip_counter > 0) {
      accept(h);
      ++k;
      continue;
    }
    const int32_t pos = h->ep.b_pos;
    restore_checkpoint(h);
    if (type == 2) {
      h->skip_counter = h->M;
    } else {
      h->skip_counter = h->M - 1;
      k -= pos - 1;  // the checkpoint lies before the run's first B picture
    }
    resumed = true;
  }
}

int32_t gop_length(const stMpegVideoEncoder* h) { return h->gops_completed == 0 ? h->N - h->M + 1 : h->N; }

// ---- Still pictures ----

void encode_still_image(stMpegVideoEncoder* h) {
  const double B0 = h->bit_rate;
  const int32_t s0 = h->still_rate_step;
  int64_t s = s0;
  const int64_t L = h->still_size_limit;
  int64_t T = L;
  h->still_target = int32_t(T);
  take_checkpoint(h);
  const uint64_t start = h->dyn.unit_bytes;
  auto code = [&]() {
    prepare_enc_params(h, h->coded_pictures);
    readframe(h, h->ep.frame);
    if (h->dyn.picture_coding_type != 3) build_reduced(h, h->ep.source);
    do_encode(h);
    alignbits(h);
    return int64_t(h->dyn.unit_bytes - start);
  };
  auto restart_rate = [&](double rate) {
    h->bit_rate = rate;
    init_rctl(h);
    rc_init_OnStart(h, int64_t(rate), 1, 0, 0, h->frame_rate);
    rc_init_seq(h);
  };
  h->still_last_bytes = code();
  h->still_last_attempts = 0;
  h->still_last_rate = int64_t(B0);
  bool fits = h->still_last_bytes <= L;
  if (!fits) {
    if (s < 0 || s > int64_t(B0 / 10)) s = int64_t(B0 / 10);
    int64_t d = int64_t(double(L) * 0.01);
    double B = B0;
    for (int attempt = 0;; ++attempt) {
      restore_checkpoint(h);
      if (d >= T) {
        if (attempt > 65) break;
        d = int64_t(double(d) * 0.1);
      }
      T -= d;
      h->still_target = int32_t(T);
      const double rate = B - double(s);
      if (rate <= double(s)) s /= 10;
      if (rate <= 0) break;
      restart_rate(rate);
      h->still_attempt = attempt + 1;
      h->still_last_attempts = attempt + 1;
      h->still_last_rate = int64_t(rate);
      if (code() <= L) {
        fits = true;
        break;
      }
      B = rate;
    }
  }
  if (!fits) restore_checkpoint(h);
  // The rate control again at the configured rate and the full size: the next still starts
  // from them.
  h->still_last_target = T;
  h->still_target = 0;
  restart_rate(B0);
  h->still_rate_step = s0;
  h->still_attempt = 0;
  if (fits) accept(h);
}

// ---- Sub-GOP engine ----

// f_codes and ranges from the distance table: forward row of the forward distance, backward
// row of the backward distance (row 0: f_code 15).
const MveSearchRow& distance_row(const stMpegVideoEncoder* h, int32_t dist) {
  return h->search[std::clamp(dist, 0, 4)];
}

bool has_rez(const stMpegVideoEncoder* h) { return h->half_images || h->quarter_images; }

void PS_AddPictureToSubGOP(stMpegVideoEncoder* h, TpictureData_tag* p) {
  TSubGOP_tag& s = h->ps_subgop;
  if (p->picture_coding_type == 3) {
    if (s.b_count < 3) s.b[s.b_count++] = p;
    return;
  }
  s.backward = p;
  if (has_rez(h)) {
    if (h->half_images && EQGetNumElem(h->half_pool))
      p->rez_half = static_cast<TrezImage_tag*>(EQGetElem(h->half_pool));
    if (h->quarter_images && EQGetNumElem(h->quarter_pool))
      p->rez_quarter = static_cast<TrezImage_tag*>(EQGetElem(h->quarter_pool));
    build_reduced(h, p);
  }
}

// The queues have room for every picture record: a full one is a broken contract, which stops
// the program in every build type rather than lose a picture.
void add_to_queue(TelemQueue_tag* q, void* e) {
  if (EQAddElem(q, e)) return;
  fprintf(stderr, "MPEG-2 encoder: contract broken: EQAddElem(queue, picture) on a full queue\n");
  abort();
}

void DoPreSearch(stMpegVideoEncoder* h) {
  TSubGOP_tag& s = h->ps_subgop;
  TpictureData_tag* a = s.backward;
  if (a->picture_coding_type == 1) {
    StoreFrameVariance(h, a);
  } else {
    const MveSearchRow& f = distance_row(h, a->fwd_dist);
    DoPreMotionEstimation(h, s.forward, nullptr, a, f.range_h, f.range_v, 0, 0, 0, 0);
  }
  a->use_state = 2;
  for (int32_t k = 0; k < s.b_count; ++k) {
    TpictureData_tag* b = s.b[k];
    const MveSearchRow& f = distance_row(h, b->fwd_dist);
    const MveSearchRow& r = distance_row(h, b->bwd_dist);
    DoPreMotionEstimation(h, s.forward, a, b, f.range_h, f.range_v, r.range_h, r.range_v, 0, 0);
    b->use_state = 2;
  }
}

void release_rez(stMpegVideoEncoder* h, TpictureData_tag* p) {
  if (p->rez_half) add_to_queue(h->half_pool, p->rez_half);
  if (p->rez_quarter) add_to_queue(h->quarter_pool, p->rez_quarter);
  p->rez_half = p->rez_quarter = nullptr;
}

void PS_FinishSubGOP(stMpegVideoEncoder* h) {
  TSubGOP_tag& s = h->ps_subgop;
  if (s.forward) {
    if (!s.forward->kept) add_to_queue(h->enc_queue, s.forward);
    release_rez(h, s.forward);
  }
  s.forward = s.backward;
  s.backward = nullptr;
  for (int32_t k = 0; k < s.b_count; ++k) add_to_queue(h->enc_queue, s.b[k]);
  s.b_count = 0;
  if (s.forward && s.forward->last_of_gop) add_to_queue(h->enc_queue, s.forward);
}

void PrepareEncParams(stMpegVideoEncoder* h, TpictureData_tag* p, TpictureData_tag* fwd, TpictureData_tag* bwd) {
  enc_params& e = h->ep;
  const int32_t type = p->picture_coding_type;
  set_type_flags(h, type);
  set_fcodes(h, distance_row(h, type == 1 ? 0 : p->fwd_dist), distance_row(h, type == 3 ? p->bwd_dist : 0));
  e.frame = p->display_pos;
  e.b_pos = type == 3 ? 1 : 0;
  e.source = p;
  e.fwd_src = fwd;
  e.bwd_src = bwd;
  e.fwd_recon = h->recon[1];
  e.bwd_recon = type == 3 ? h->recon[0] : nullptr;
  e.recon = type == 3 ? h->recon[2] : h->recon[0];
  h->dyn.temporal_reference = p->display_pos;
  set_sequence_flags(h);
  if (type == 1) h->skip_counter = 0;
}

void accept_subgop_picture(stMpegVideoEncoder* h) {
  alignbits(h);
  note_picture(h);
  ++h->coded_pictures;
  if (h->skip_counter > 0) --h->skip_counter;
}

void EncodeSubGOP(stMpegVideoEncoder* h) {
  TSubGOP_tag& s = h->enc_subgop;
  TpictureData_tag* a = s.backward;
  PrepareEncParams(h, a, s.forward, nullptr);
  take_checkpoint(h);
  do_encode(h);
  if (a->picture_coding_type == 1 && h->dyn.overflow) recode_coarse(h);
  if (a->picture_coding_type == 2 && h->dyn.overflow) {
    restore_checkpoint(h);
    h->skip_counter = s.b_count + 1;
    do_encode(h);
    accept_subgop_picture(h);
    for (int32_t k = 0; k < s.b_count; ++k) {
      PrepareEncParams(h, s.b[k], s.forward, a);
      do_encode(h);
      accept_subgop_picture(h);
    }
    return;
  }
  accept_subgop_picture(h);
  if (!s.b_count) return;
  int32_t restarts = 10;
  PrepareEncParams(h, s.b[0], s.forward, a);
  take_checkpoint(h);
  for (int32_t k = 0; k < s.b_count;) {
    if (k > 0) PrepareEncParams(h, s.b[k], s.forward, a);
    do_encode(h);
    if (h->dyn.overflow && h->skip_counter == 0 && restarts > 0) {
      --restarts;
      restore_checkpoint(h);
      h->skip_counter = s.b_count;
      k = 0;
      continue;
    }
    accept_subgop_picture(h);
    ++k;
  }
}

void ENC_FinishSubGOP(stMpegVideoEncoder* h) {
  TSubGOP_tag& s = h->enc_subgop;
  if (s.forward) {
    s.forward->use_state = 0;
    s.forward->kept = 0;
    add_to_queue(h->pool, s.forward);
  }
  for (int32_t k = 0; k < s.b_count; ++k) {
    s.b[k]->use_state = 0;
    add_to_queue(h->pool, s.b[k]);
  }
  s.b_count = 0;
  s.forward = s.backward;
  s.backward = nullptr;
}

void StartGOPEncode(stMpegVideoEncoder* h) {
  if (h->gops_completed == 0)
    PicTypeTbl_Init(h, h->pict_table, h->N, 1);
  else if (h->gops_completed == 1 && !h->req.close_gop)
    PicTypeTbl_Init(h, h->pict_table, h->N, 0);
  rc_InitGOPPS(h, h->N);
  h->dyn.write_position = 0;
  h->dyn.unit_bytes = 0;
  h->skipped_pictures = 0;
  h->skip_counter = 0;
  h->gop_output_start = 0;
}

int32_t make_gop_subgop(stMpegVideoEncoder* h, const uint8_t* picture, uint8_t** data, uint32_t* length) {
  if (!EQGetNumElem(h->pool)) return MVE_ERR_MEMORY;  // cannot happen: N_max + 1 records
  TpictureData_tag* p = static_cast<TpictureData_tag*>(EQGetElem(h->pool));
  convertInputToYUV420(h->input_format, picture, p->Y, p->Cb, p->Cr, h->fix.width, h->fix.height);
  p->use_state = 1;
  ++h->input_count;
  if (h->gop_counter == 0) StartGOPEncode(h);
  start_notes(h);
  const int32_t pos = h->gop_counter;
  p->display_pos = int16_t(pos);
  p->kept = 0;
  p->last_of_gop = pos == h->N - 1;
  p->lookahead_target = 0;
  SetDistReferenceFrame(h->pict_table, p, h->N, pos);
  p->picture_coding_type = h->pict_table[pos];
  PS_AddPictureToSubGOP(h, p);
  ++h->gop_counter;
  h->gop_in_progress = 1;
  if (p->picture_coding_type != 3) {
    DoPreSearch(h);
    PS_FinishSubGOP(h);
  }
  if (h->gop_counter < h->N) return MVE_OK;
  h->gop_counter = 0;
  h->gop_in_progress = 0;
  ++h->gops_completed;
  EstimatePicInEncQueue(h, h->enc_queue);
  rc_init_GOP(h, PicTypeTbl_GetPPicNum(h->pict_table, h->N), PicTypeTbl_GetBPicNum(h->pict_table, h->N));
  putgophdr(h, h->coded_pictures, h->req.close_gop || h->gops_completed == 1);
  h->in_subgop_coding = 1;
  while (EQGetNumElem(h->enc_queue)) {
    TpictureData_tag* q = static_cast<TpictureData_tag*>(EQGetElem(h->enc_queue));
    TSubGOP_tag& s = h->enc_subgop;
    if (q->picture_coding_type == 3) {
      if (s.b_count < 3) s.b[s.b_count++] = q;
      continue;
    }
    s.backward = q;
    EncodeSubGOP(h);
    std::swap(h->recon[0], h->recon[1]);  // BackupReconstructedFrame
    ENC_FinishSubGOP(h);
  }
  h->in_subgop_coding = 0;
  if (h->enc_subgop.forward) {
    h->enc_subgop.forward->kept = 1;
    h->enc_subgop.forward->last_of_gop = 0;
  }
  alignbits(h);
  if (data) *data = h->output + h->gop_output_start;
  if (length) *length = uint32_t(h->dyn.unit_bytes);
  return MVE_OK;
}

bool alloc_subgop_store(stMpegVideoEncoder* h) {
  const int32_t n = h->N_max + 1;
  h->pool = EQNewElemQueue(n);
  h->enc_queue = EQNewElemQueue(n);
  h->la_queue = EQNewElemQueue(n);
  h->half_pool = EQNewElemQueue(2);
  h->quarter_pool = EQNewElemQueue(2);
  h->alloc_list = EQNewElemQueue(4);
  if (!h->pool || !h->enc_queue || !h->la_queue || !h->half_pool || !h->quarter_pool || !h->alloc_list) return false;
  TpictureData_tag* base = h->store + 7;
  for (int32_t i = 0; i < n; ++i) {
    TpictureData_tag& p = base[i];
    p.premb = static_cast<TpreMBInfo_tag*>(AlignedCalloc(size_t(h->fix.mb_count) * sizeof(TpreMBInfo_tag), 16));
    if (!p.premb) return false;
    add_to_queue(h->pool, &p);
  }
  h->recon[0] = &base[n];
  h->recon[1] = &base[n + 1];
  h->recon[2] = &base[n + 2];
  h->subgop_prediction = &base[n + 3];
  for (int k = 0; k < 2; ++k) {
    if (h->half_images) {
      TrezImage_tag* r = NewRezImage(h, h->fix.width / 2, h->fix.height / 2);
      if (!r) return false;
      add_to_queue(h->half_pool, r);
    }
    if (h->quarter_images) {
      TrezImage_tag* r = NewRezImage(h, h->fix.width / 4, h->fix.height / 4);
      if (!r) return false;
      add_to_queue(h->quarter_pool, r);
    }
  }
  return true;
}

}  // namespace

// ---- Picture store ----

TrezImage_tag* NewRezImage(stMpegVideoEncoder* h, int32_t width, int32_t height) {
  const size_t planes = (size_t(width) * height * 3 / 2 + 15) & ~size_t(15);
  uint8_t* block = static_cast<uint8_t*>(AlignedCalloc(planes + sizeof(TrezImage_tag), 16));
  if (!block) return nullptr;
  if (!EQAddElem(h->alloc_list, block)) {
    AlignedFree(block);
    return nullptr;
  }
  TrezImage_tag* r = reinterpret_cast<TrezImage_tag*>(block + planes);
  r->Y = block;
  r->C = block + size_t(width) * height;
  r->width = width;
  r->height = height;
  return r;
}

int32_t allocPictureStore(stMpegVideoEncoder* h) {
  h->gop_counter = h->gops_completed = h->skip_counter = h->skipped_pictures = 0;
  h->input_count = h->group_count = 0;
  h->ring_latest = -1;
  h->gop_in_progress = 0;
  h->tr_last_anchor = h->tr_anchor_before = -1;
  h->b_run = 0;
  h->force_coarse = 0;
  h->in_subgop_coding = 0;
  memset(&h->ep, 0, sizeof h->ep);
  memset(&h->ps_subgop, 0, sizeof h->ps_subgop);
  memset(&h->enc_subgop, 0, sizeof h->enc_subgop);
  h->subgop_prediction = nullptr;
  h->defer_intra_recon = 0;
  h->measured_picture = h->flat_filled_prediction = nullptr;
  free_deferred(h);
  // Seven records for the standard mode and the picture-type entry (which the sub-GOP
  // engine's handle also accepts), then the sub-GOP engine's pool and reconstructions.
  h->store_count = 7 + (is_subgop(h) ? h->N_max + 1 + 4 : 0);
  h->store = static_cast<TpictureData_tag*>(mie_calloc(size_t(h->store_count), sizeof(TpictureData_tag)));
  if (!h->store) return -1;
  for (int32_t i = 0; i < h->store_count; ++i)
    if (!assign_picture(h, h->store[i])) return -1;
  for (int i = 0; i < 7; ++i) h->dyn.pictures[i] = &h->store[i];
  for (int i = 0; i < h->M && i < 4; ++i)
    if (!assign_picture(h, h->ring[i])) return -1;
  if (is_subgop(h) && !alloc_subgop_store(h)) return -1;
  // Without the sub-GOP engine the two anchor sources carry the reduced images the band
  // driver's searches read (their records swap with the anchors, the images with them).
  if (!is_subgop(h) && has_rez(h)) {
    h->alloc_list = EQNewElemQueue(4);
    if (!h->alloc_list) return -1;
    for (int k : {kNewSrc, kOldSrc}) {
      if (h->half_images && !(h->store[k].rez_half = NewRezImage(h, h->fix.width / 2, h->fix.height / 2))) return -1;
      if (h->quarter_images && !(h->store[k].rez_quarter = NewRezImage(h, h->fix.width / 4, h->fix.height / 4)))
        return -1;
    }
  }
  h->current = &h->store[kNewSrc];
  h->reconstructed = &h->store[kNewRecon];
  h->prediction = &h->store[kPred];
  return 0;
}

void allFree(stMpegVideoEncoder* h) {
  free_deferred(h);
  h->measured_picture = h->flat_filled_prediction = nullptr;
  if (h->store)
    for (int32_t i = 0; i < h->store_count; ++i) free_picture(h->store[i]);
  mie_free(h->store);
  for (auto& r : h->ring) free_picture(r);
  h->store = h->current = h->prediction = h->reconstructed = h->subgop_prediction = nullptr;
  h->store_count = 0;
  memset(h->dyn.pictures, 0, sizeof h->dyn.pictures);
  if (h->alloc_list)
    while (EQGetNumElem(h->alloc_list)) AlignedFree(EQGetElem(h->alloc_list));
  for (TelemQueue_tag** q : {&h->pool, &h->enc_queue, &h->la_queue, &h->half_pool, &h->quarter_pool, &h->alloc_list}) {
    EQReleaseElemQueue(*q);
    *q = nullptr;
  }
  mie_free(h->pict_table);
  h->pict_table = nullptr;
}

// ---- Picture-type table ----

int32_t* PicTypeTbl_Create(int32_t count) {
  return static_cast<int32_t*>(mie_calloc(size_t(count > 0 ? count : 1), sizeof(int32_t)));
}

void PicTypeTbl_Init(stMpegVideoEncoder* h, int32_t* table, int32_t N, int32_t closed) {
  const int32_t M = h->M;
  N = std::min(N, h->N_max);
  if (N <= 0) return;
  if (closed) {
    table[0] = 1;
    for (int32_t p = 1; p < N; ++p) table[p] = p % M == 0 ? 2 : 3;
    if (N >= 2) table[N - 1] = 2;
  } else {
    for (int32_t p = 0; p < N; ++p) table[p] = (p + 1) % M == 0 ? 2 : 3;
    if (M - 1 < N) table[M - 1] = 1;
    table[N - 1] = M >= N ? 1 : 2;
  }
}

namespace {
int32_t count_type(const int32_t* table, int32_t N, int32_t type) {
  int32_t n = 0;
  for (int32_t i = 0; table && i < N; ++i) n += table[i] == type;
  return n;
}
}  // namespace

int32_t PicTypeTbl_GetIPicNum(const int32_t* table, int32_t N) { return count_type(table, N, 1); }
int32_t PicTypeTbl_GetPPicNum(const int32_t* table, int32_t N) { return count_type(table, N, 2); }
int32_t PicTypeTbl_GetBPicNum(const int32_t* table, int32_t N) { return count_type(table, N, 3); }

void ChangePictureTable(stMpegVideoEncoder* h) {
  PicTypeTbl_Init(h, h->pict_table, h->N, h->req.close_gop || h->gops_completed == 0);
}

void SetDistReferenceFrame(const int32_t* table, TpictureData_tag* p, int32_t N, int32_t pos) {
  const int32_t type = table[pos];
  if (type == 1) {
    p->fwd_dist = p->bwd_dist = 0;
    return;
  }
  int32_t back = pos - 1;
  while (back >= 0 && table[back] == 3) --back;
  p->fwd_dist = int16_t(back >= 0 ? pos - back : (type == 2 ? -1 : pos + 1));
  if (type == 2) {
    p->bwd_dist = 0;
    return;
  }
  int32_t ahead = pos + 1;
  while (ahead < N && table[ahead] == 3) ++ahead;
  p->bwd_dist = int16_t(ahead < N ? ahead - pos : -1);
}

void SortPicDisplayOrderToEncodeOrder(TelemQueue_tag* q) {
  const int32_t n = EQGetNumElem(q);
  TpictureData_tag* pending[4];
  int32_t waiting = 0;
  void* out[128];
  int32_t count = 0;
  for (int32_t k = 0; k < n; ++k) {
    TpictureData_tag* p = static_cast<TpictureData_tag*>(EQGetElem(q));
    if (p->picture_coding_type == 3 && waiting < 4) {
      pending[waiting++] = p;
      continue;
    }
    out[count++] = p;
    for (int32_t b = 0; b < waiting; ++b) out[count++] = pending[b];
    waiting = 0;
  }
  for (int32_t b = 0; b < waiting; ++b) out[count++] = pending[b];
  for (int32_t k = 0; k < count; ++k) add_to_queue(q, out[k]);
}

bool StreamBegun(const stMpegVideoEncoder* h) {
  if (is_subgop(h)) return h->gops_completed >= 1;
  return h->coded_pictures >= h->N - h->M + 1;
}

// ---- Entry points ----

int32_t MVE_makeGOP(stMpegVideoEncoder* h, const uint8_t* picture, uint8_t** data, uint32_t* length) {
  if (!h || h->state != 1) return MVE_ERR_STATE;
  if (!picture || (reinterpret_cast<uintptr_t>(picture) & 15)) return MVE_ERR_VALUE;
  if (data) *data = nullptr;
  if (length) *length = 0;
  h->output_failed = 0;
  int32_t r = MVE_OK;
  if (is_subgop(h)) {
    r = make_gop_subgop(h, picture, data, length);
  } else {
    if (h->gop_counter == 0) {
      rc_init_for_skip(h);
      h->dyn.write_position = 0;
      h->dyn.unit_bytes = 0;
      h->skipped_pictures = 0;
    }
    start_notes(h);
    h->ring_latest = (h->ring_latest + 1) % h->M;
    TpictureData_tag& slot = h->ring[h->ring_latest];
    convertInputToYUV420(h->input_format, picture, slot.Y, slot.Cb, slot.Cr, h->fix.width, h->fix.height);
    ++h->input_count;
    if (h->still) {
      encode_still_image(h);
    } else if (h->input_count == 1) {
      code_group(h, 0, 1);
      h->group_count = 0;
    } else if (++h->group_count == h->M) {
      h->group_count = 0;
      code_group(h, h->coded_pictures, h->M);
    }
    if (h->still || h->gop_counter >= gop_length(h)) {
      h->gop_counter = 0;
      ++h->gops_completed;
      alignbits(h);
      if (data) *data = h->output + h->dyn.write_position;
      if (length) *length = uint32_t(h->dyn.unit_bytes);
    }
  }
  if (h->output_failed) {
    h->output_failed = 0;
    return MVE_ERR_MEMORY;
  }
  return r;
}

namespace {

// putseqSub_ORDERING_MODIFY: the caller's picture, coded at once with the overflow protection.
void code_with_type(stMpegVideoEncoder* h, const stPicHdrInfo* header, int32_t averageBits, int32_t pictureBits) {
  const int32_t N = h->N, M = h->M;
  _mpeg_enc_dyn_params& d = h->dyn;
  enc_params& e = h->ep;
  const int32_t type = header->picture_coding_type == 1 ? 1 : header->picture_coding_type == 2 ? 2 : 3;
  const int32_t tr = int32_t(header->temporal_reference);
  if (type != 3) {
    h->tr_anchor_before = h->tr_last_anchor;
    h->tr_last_anchor = tr;
    h->b_run = 0;
    // What is left of a B run's skip counter ends with the run (the caller's runs may be
    // shorter than M - 1).
    h->skip_counter = 0;
    aim_anchor(h);
    set_type_flags(h, type);
    if (type == 1) {
      d.f_code[0][0] = d.f_code[0][1] = d.f_code[1][0] = d.f_code[1][1] = 15;
      h->tr_anchor_before = -1;
      const int32_t g = (N + M - 1) / M, n = h->coded_pictures == 0 ? N - M + 1 : N;
      h->skip_counter = 0;
      rc_init_GOP(h, g - 1, n - g);
      putgophdr(h, h->coded_pictures, h->coded_pictures == 0);
    } else {
      set_window(h, 0, false);
    }
  } else {
    ++h->b_run;
    int32_t k = std::min(h->b_run, 2);
    if (h->b_run >= 3) k = (h->tr_last_anchor - tr < tr - h->tr_anchor_before) ? 2 : 1;
    e.b_pos = std::min(k, M - 1 > 0 ? M - 1 : 1);
    set_type_flags(h, 3);
    set_window(h, std::min(k, 2), true);
    aim_b(h);
  }
  d.temporal_reference = tr;
  d.top_field_first = int32_t(header->top_field_first);
  d.repeat_first_field = int32_t(header->repeat_first_field);
  d.progressive_frame = int32_t(header->progressive_frame);
  if (h->progressive_sequence) d.progressive_frame = 1;
  if (!d.progressive_frame) d.repeat_first_field = 0;
  if (d.progressive_frame) d.frame_pred_frame_dct = 1;
  e.frame = tr;
  // Every picture gets its own checkpoint: bytes before it may already have been handed out.
  take_checkpoint(h);
  // The staged picture's planes become the source's (the staging slot takes the source's old
  // planes, which the next call's conversion overwrites whole): no copy of the frame.
  TpictureData_tag& staged = h->ring[0];
  std::swap(e.source->buffer, staged.buffer);
  std::swap(e.source->Y, staged.Y);
  std::swap(e.source->Cb, staged.Cb);
  std::swap(e.source->Cr, staged.Cr);
  e.source->average_bits = averageBits;
  e.source->picture_bits = pictureBits;
  if (type != 3) build_reduced(h, e.source);
  h->defer_intra_recon = 1;
  do_encode(h);
  if (type == 1 && d.overflow) recode_coarse(h);
  if (type != 1 && d.overflow && h->skip_counter == 0) {
    restore_checkpoint(h);
    // A P picture and the B pictures after it, or this B picture and the rest of its run.
    h->skip_counter = type == 2 ? M : std::max(1, M - h->b_run);
    do_encode(h);
  }
  h->defer_intra_recon = 0;
}

}  // namespace

void mve_complete_reconstructions(stMpegVideoEncoder* h) {
  for (MveDeferredRecon& d : h->deferred) {
    if (!d.record) continue;
    const int32_t precision = h->dyn.intra_dc_precision;
    h->dyn.intra_dc_precision = d.dc_precision;
    iquant_transform_from(h, &h->flat_prediction, d.record, d.mbi, d.blocks);
    h->dyn.intra_dc_precision = precision;
    d.record = nullptr;
  }
}

int32_t MVE_makeGOP_with_pictType_with_MBInfo(stMpegVideoEncoder* h, const uint8_t* picture, uint8_t** data,
                                              uint32_t* length, const stPicHdrInfo* header, const stMBInfo* mbInfo,
                                              const stSEQInfo* seqInfo, int32_t averageBits, int32_t pictureBits) {
  if (!h || h->state != 1) return MVE_ERR_STATE;
  if (!picture || (reinterpret_cast<uintptr_t>(picture) & 15) || !header) return MVE_ERR_VALUE;
  if (data) *data = nullptr;
  if (length) *length = 0;
  if (h->still) return MVE_ERR_STATE;
  h->source_mbinfo = mbInfo;
  if (seqInfo && header->picture_coding_type == 1) {
    h->seq_info = *seqInfo;
    h->has_seq_info = 1;
  }
  h->output_failed = 0;
  if (h->gop_counter == 0) rc_init_for_skip(h);
  TpictureData_tag& slot = h->ring[0];
  convertInputToYUV420(h->input_format, picture, slot.Y, slot.Cb, slot.Cr, h->fix.width, h->fix.height);
  ++h->input_count;
  stPicHdrInfo first = *header;
  if (h->coded_pictures == 0) first.picture_coding_type = 1;  // the stream opens with an I picture
  start_notes(h);
  code_with_type(h, &first, averageBits, pictureBits);
  alignbits(h);
  note_picture(h);
  ++h->coded_pictures;
  if (h->skip_counter > 0) --h->skip_counter;
  if (++h->gop_counter >= gop_length(h)) {
    h->gop_counter = 0;
    ++h->gops_completed;
  }
  if (h->output_failed) {
    h->output_failed = 0;
    return MVE_ERR_MEMORY;
  }
  return MVE_OK;
}

int32_t MVE_makeGOP_with_pictType(stMpegVideoEncoder* h, const uint8_t* picture, uint8_t** data, uint32_t* length,
                                  const stPicHdrInfo* header, int32_t averageBits, int32_t pictureBits) {
  return MVE_makeGOP_with_pictType_with_MBInfo(h, picture, data, length, header, nullptr, nullptr, averageBits,
                                               pictureBits);
}

int32_t MVE_getOutput(stMpegVideoEncoder* h, uint8_t** data, uint32_t* length) {
  if (data) *data = nullptr;
  if (length) *length = 0;
  if (!h || !h->bits) return MVE_OK;
  alignbits(h);
  if (data) *data = h->output + h->dyn.write_position;
  if (length) *length = uint32_t(h->dyn.unit_bytes);
  h->dyn.write_position = 0;
  h->dyn.unit_bytes = 0;
  return MVE_OK;
}
