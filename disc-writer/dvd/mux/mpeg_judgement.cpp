/*
 * Reads what a disc author needs to know about an MPEG file from one analysis object, and judges
 * whether its video and audio fit Video CD, DVD-Video or DVD-VR. The constructors build the
 * analysis and report a status; the queries and the Suit tests then read its results and cope with
 * its absence. The DVD video tests share one frame-size check, and the permit flags and bit rate
 * limit held in the object adjust some of the tests. The free functions at the end wrap the class
 * for C-style callers, who get the object from the create call and release it through the delete
 * call.
 */
#include "disc-writer/dvd/mux/mpeg_judgement.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include "disc-writer/dvd/mux/mpeg_analysis.h"

namespace {
// Indexed by the MPEG-1 aspect_ratio_code; the width is divided by the entry to get a display
// width. Entry 0 only keeps codes and indexes aligned and must not be used as a divisor.
constexpr double kPelAspect[15] = {0,      1.0,    0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
                                   0.9157, 0.9815, 1.0255, 1.0695, 1.095,  1.1575, 1.2015};
}  // namespace

CMpegJudgement::CMpegJudgement(CFWFileHandle file, int32_t* status, int64_t read_limit) {
  int32_t r = kMuxOk;
  analysis_.reset(new (std::nothrow) CSystemStreamAnalyze(file, &r, read_limit));
  // A half-built analysis is dropped on any status but kMuxOk, so a null analysis_ is the one sign
  // of failure that the queries need to test.
  if (!analysis_) r = kMuxNoMemory;
  else if (r != kMuxOk) analysis_.reset();
  if (status) *status = r;
}

CMpegJudgement::CMpegJudgement(const CFSSpec& file, int32_t* status) {
  int32_t r = kMuxOk;
  analysis_.reset(CSystemStreamAnalyzeF::CreateInstance(file, &r));
  // A null instance without an error status is reported as lack of memory, so the caller doesn't
  // take kMuxOk for a usable analysis.
  if (!analysis_ && r == kMuxOk) r = kMuxNoMemory;
  if (status) *status = r;
}

// The pointer leads into the analysis this object owns, so it must not be used after the judgement
// is deleted.
const VIDEO_PROPERTIES2* CMpegJudgement::GetVideoInfo() const { return analysis_ ? &analysis_->Video() : nullptr; }

int32_t CMpegJudgement::GetVideoInfo(VIDEO_PROPERTIES2* out) const {
  if (!out) return kMuxNullArgument;
  if (!analysis_) return kMuxParamErr;
  *out = analysis_->Video();
  return kMuxOk;
}

int32_t CMpegJudgement::GetAudioInfo(stAudioParams* out, uint32_t index) const {
  if (!out) return kMuxNullArgument;
  if (!analysis_ || index >= analysis_->AudioCount()) return kMuxParamErr;
  *out = analysis_->Audio(index).params;
  return kMuxOk;
}

uint32_t CMpegJudgement::GetAudioNum() const { return analysis_ ? analysis_->AudioCount() : 0; }

int32_t CMpegJudgement::GetSystemInfo(ETM_SYSSTRMTYP* kind, uint32_t* mux_rate) const {
  if (!kind || !mux_rate) return kMuxNullArgument;
  if (!analysis_) return kMuxParamErr;
  *kind = analysis_->SystemKind();
  *mux_rate = analysis_->MuxRate();
  return kMuxOk;
}

int32_t CMpegJudgement::GetMPEGStreamProperty2(MPEG_STREAM_PROPERTY2* out) const {
  if (!out) return kMuxNullArgument;
  // Cleared before the analysis is tested, so a caller that gets kMuxParamErr still holds a record
  // of zeros.
  std::memset(out, 0, sizeof *out);
  if (!analysis_) return kMuxParamErr;
  const VIDEO_PROPERTIES2& v = analysis_->Video();
  out->system_kind = out->system_kind2 = analysis_->SystemKind();
  out->mux_rate = analysis_->MuxRate();
  out->mpeg_version = v.mpeg;
  out->horizontal_size = v.horizontal_size;
  out->vertical_size = v.vertical_size;
  out->aspect_ratio_code = v.aspect_ratio_code;
  out->frame_rate_code = v.frame_rate_code;
  out->bit_rate = v.bit_rate > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v.bit_rate);
  // The GOP length can be fractional and is rounded up: 14.5 gives 15.
  out->max_gop = static_cast<uint32_t>(std::ceil(analysis_->MaxGop()));
  // Judged by frame rate alone: code 4 (29.97 frames/s) gives 0, code 3 (25 frames/s) gives 1,
  // others 255.
  out->tv_system = v.frame_rate_code == 4 ? 0 : v.frame_rate_code == 3 ? 1 : 255;
  out->progressive_sequence = static_cast<uint8_t>(v.progressive_sequence);
  out->low_delay = static_cast<uint8_t>(v.low_delay);
  out->audio_count = analysis_->AudioCount();
  out->display_width = v.sequence.display_width;
  out->display_height = v.sequence.display_height;
  out->picture_period = v.picture_period;
  out->vbv_buffer_size = v.sequence.vbv_buffer_size;
  out->chroma_format = v.chroma_format;
  out->aspect_type = v.aspect_type;
  out->profile_and_level_indication = v.profile_and_level_indication;
  for (uint32_t i = 0; i < analysis_->AudioCount(); ++i) {
    const stAudioParams& a = analysis_->Audio(i).params;
    MPEG_AUDIO_PROPERTY& p = out->audio[i].property;
    p.coding = static_cast<uint8_t>(a.format.VRFAudioCocing());
    const uint32_t code = a.channel.channel.code;
    // The low-frequency channel is added only to codes below 7: code 6 with lfe 1 becomes 7, while
    // code 7 stays as it is.
    p.channel_count_code = static_cast<uint8_t>(code + (code < 7 ? a.channel.lfe : 0));
    p.sampling_frequency = a.fs;
    p.frequency_code = static_cast<uint8_t>(a.fs / 48000 - 1);
    // 16 bits give 0, 20 give 1 and 24 give 2.
    p.quantisation_code = static_cast<uint8_t>(a.sample_size.bits() / 4 - 4);
    p.bit_rate_code = static_cast<uint8_t>(a.bit_rate_code);
    p.layer = static_cast<uint8_t>(a.layer);
    p.stream_id = static_cast<uint8_t>(a.stream_id);
    out->audio[i].bit_rate = a.bit_rate;
  }
  return kMuxOk;
}

int32_t CMpegJudgement::GetMPEGStreamProperty(MPEG_STREAM_PROPERTY* out) const {
  if (!out) return kMuxNullArgument;
  MPEG_STREAM_PROPERTY2 full;
  const int32_t r = GetMPEGStreamProperty2(&full);
  std::memset(out, 0, sizeof *out);
  if (r != kMuxOk) return r;
  // Relies on both records having the same layout up to their audio member; a field added before
  // it in one must be added in the other. The audio entries differ in size, because the fuller
  // record also keeps a bit rate, so they are copied one by one.
  std::memcpy(out, &full, offsetof(MPEG_STREAM_PROPERTY, audio));
  for (int i = 0; i < 8; ++i) out->audio[i] = full.audio[i].property;
  return kMuxOk;
}

int64_t CMpegJudgement::GetTotalPlayLong(uint32_t scale) const {
  if (!analysis_ || analysis_->Duration() <= 0) return 0;
  // The duration counts 90 kHz ticks and scale is the wanted units per second: 450000 ticks at
  // scale 1000 give 5000 ms. Multiplying first keeps the fraction of a second; the rest is
  // truncated.
  return analysis_->Duration() * scale / 90000;
}

int64_t CMpegJudgement::GetStartTime(uint32_t scale) const {
  // A negative start time counts as unknown and gives 0, the same result as a stream that starts
  // at zero.
  if (!analysis_ || analysis_->StartTime() < 0) return 0;
  return analysis_->StartTime() * scale / 90000;
}

int64_t CMpegJudgement::GetVideoFrameNum(MpegFrameCountProgress progress, void* user) {
  return analysis_ ? analysis_->CountVideoFrames(progress, user) : 0;
}

bool CMpegJudgement::SuitVideoForVideoCD(ETM_TVSYSTYP tv) const {
  if (!analysis_) return false;
  const VIDEO_PROPERTIES2& v = analysis_->Video();
  if (v.mpeg != 1 || v.horizontal_size != 352) return false;
  if (tv == ETM_TVSYS_NTSC) {
    if (v.vertical_size != 240 || (v.frame_rate_code != 1 && v.frame_rate_code != 4)) return false;
  } else if (tv == ETM_TVSYS_PAL) {
    if (v.vertical_size != 288 || v.frame_rate_code != 3) return false;
  } else {
    return false;
  }
  // GOP length in frames over frame rate is its length in seconds, at most 2. At 25 frames/s, 50
  // frames pass and 51 fail. The rate is tested first to keep the division valid.
  if (v.frame_rate <= 0 || analysis_->MaxGop() / v.frame_rate > 2) return false;
  // A negative bitrate_limit_ selects the built-in limit; 0 is a real limit.
  const int64_t limit = bitrate_limit_ >= 0 ? bitrate_limit_ : 1152000;
  return v.bit_rate <= limit;
}

bool CMpegJudgement::SuitAudioForVideoCD() const {
  if (!analysis_ || analysis_->AudioCount() == 0) return false;
  for (uint32_t i = 0; i < analysis_->AudioCount(); ++i) {
    const stAudioParams& a = analysis_->Audio(i).params;
    const aud_info& m = a.coded.mpeg;
    if (a.format.value != ETM_AUDFMT_MPEG1 || !analysis_->Audio(i).parsed || a.layer != 2 || a.fs != 44100 ||
        a.bit_rate > 224 || m.mode == 3 || m.emphasis > 1 || !m.crc)
      return false;
  }
  return true;
}

// The DVD sizes of the TV system; the half sizes of MPEG-2 want a 4:3 frame when with_aspect.
bool CMpegJudgement::DvdSize(ETM_TVSYSTYP tv, bool with_aspect) const {
  // Callers must have tested analysis_ already; it is dereferenced here unchecked.
  const VIDEO_PROPERTIES2& v = analysis_->Video();
  // Mind the names: h is the horizontal size and w the vertical one.
  const uint32_t h = v.horizontal_size, w = v.vertical_size;
  if (tv != ETM_TVSYS_NTSC && tv != ETM_TVSYS_PAL) return false;
  const uint32_t full = tv == ETM_TVSYS_PAL ? 576 : 480;
  const uint32_t half = tv == ETM_TVSYS_PAL ? 288 : 240;
  if (v.mpeg == 1) return h == 352 && w == half;
  if (v.mpeg != 2) return false;
  if ((h == 704 || h == 720) && w == full) return true;
  return h == 352 && (w == half || w == full) && (!with_aspect || v.aspect_type == 2);
}

bool CMpegJudgement::SuitVideoForDVDVideo(ETM_TVSYSTYP tv) const {
  if (!analysis_ || !DvdSize(tv, true)) return false;
  const VIDEO_PROPERTIES2& v = analysis_->Video();
  // The GOP limits, 15 frames at 25 frames/s and 18 at 29.97, both come to about 0.6 seconds.
  if (tv == ETM_TVSYS_PAL && (analysis_->MaxGop() > 15 || v.frame_rate_code != 3)) return false;
  if (tv == ETM_TVSYS_NTSC && (analysis_->MaxGop() > 18 || v.frame_rate_code != 4)) return false;
  if (v.mpeg == 2 && v.aspect_ratio_code != 2 && v.aspect_ratio_code != 3) return false;
  const int64_t limit = bitrate_limit_ >= 0 ? bitrate_limit_ : v.mpeg == 1 ? 1856000 : 9800000;
  if (v.bit_rate > limit) return false;
  return v.mpeg != 2 || v.low_delay == 0;
}

// Only the frame size is judged, without the 4:3 condition; frame rate, GOP length and bit rate
// play no part.
bool CMpegJudgement::SuitVideoForDVDVR(ETM_TVSYSTYP tv) const { return analysis_ && DvdSize(tv, false); }

bool CMpegJudgement::SuitAudioForDVDVideo() const {
  if (!analysis_ || analysis_->AudioCount() == 0) return false;
  // One unsuitable stream rejects the whole file, even when the others fit.
  for (uint32_t i = 0; i < analysis_->AudioCount(); ++i) {
    const CSystemStreamAnalyze::AudioEntry& e = analysis_->Audio(i);
    const stAudioParams& a = e.params;
    if (!e.parsed) return false;
    switch (a.format.value) {
      case ETM_AUDFMT_LPCM:
      case ETM_AUDFMT_WAV:
      case ETM_AUDFMT_AIFF:
        if ((a.fs != 48000 && a.fs != 96000) || a.sample_size.bits() != 16) return false;
        break;
      case ETM_AUDFMT_MPEG1:
      case ETM_AUDFMT_MPEG2EXT: {
        const aud_info& m = a.coded.mpeg;
        if (a.layer != 2 || a.fs != 48000) return false;
        if (m.crc && !crc_permit_) return false;
        if (m.private_bit != 0 || m.emphasis != 0) return false;
        // Mode 2 is dual channel, two independent programmes, and passes only when the caller has
        // permitted it; acmod 0 is the AC-3 counterpart below.
        if (m.mode == 2 && !dual_ok_) return false;
        // Mode 3 is mono, which has half the ceiling of the other modes; bit_rate is in kbit/s
        // here.
        const uint32_t top = m.mode == 3 ? 192 : 384;
        if (a.bit_rate < 64 || a.bit_rate > top) return false;
        break;
      }
      case ETM_AUDFMT_AC3:
        if (a.fs != 48000 || (a.coded.ac3.acmod == 0 && !dual_ok_)) return false;
        break;
      default:
        return false;
    }
  }
  return true;
}

// ---- the C interface ----

int32_t CreateCMpegJudgement(const char* path, CMpegJudgement** judgement) {
  if (!judgement) return kMuxNullArgument;
  *judgement = nullptr;
  int32_t status = kMuxOk;
  CMpegJudgement* j = nullptr;
  // Building the file spec or the analysis may throw bad_alloc, which is turned into a status here
  // so that it doesn't reach the C-style caller.
  try {
    const CFSSpec file = path ? CFSSpec(path) : CFSSpec();
    j = new (std::nothrow) CMpegJudgement(file, &status);
  } catch (const std::bad_alloc&) {
    return kMuxNoMemory;
  }
  if (!j) return kMuxNoMemory;
  // Only a negative status destroys the object. With zero or a positive one the caller receives
  // it, together with that status, and must release it with DeleteCMpegJudgement.
  if (status < 0) {
    delete j;
    return status;
  }
  *judgement = j;
  return status;
}

void DeleteCMpegJudgement(CMpegJudgement* judgement) { delete judgement; }

int32_t SetPermitDualChannelAudio(CMpegJudgement* judgement, int32_t flag) {
  if (!judgement) return kMuxNullArgument;
  judgement->SetPermitDualChannelAudio(flag != 0);
  return kMuxOk;
}

uint32_t MpegJudgementQueryMaxGopSize(CMpegJudgement* judgement) {
  if (!judgement || !judgement->Analysis()) return 0;
  return static_cast<uint32_t>(std::ceil(judgement->Analysis()->MaxGop()));
}

// Gives 1 for progressive pictures, which MPEG-1 always has, 2 for interlaced frame pictures, 3
// for field pictures (picture_structure other than 3), and 0 when nothing is known.
int32_t MpegJudgementVideoInterlacd(CMpegJudgement* judgement) {
  const VIDEO_PROPERTIES2* v = judgement ? judgement->GetVideoInfo() : nullptr;
  if (!v) return 0;
  if (v->mpeg == 1) return 1;
  if (v->mpeg != 2) return 0;
  if (v->picture_structure != 3) return 3;
  return v->progressive_frame ? 1 : 2;
}

// Gives 0 for top field first, 1 for bottom field first and -1 without video information.
int32_t MpegJudgementVideoFieldOrder(CMpegJudgement* judgement) {
  const VIDEO_PROPERTIES2* v = judgement ? judgement->GetVideoInfo() : nullptr;
  if (!v) return -1;
  return v->top_field_first ? 0 : 1;
}

int32_t MpegJudgementFrameAspectRatio(CMpegJudgement* judgement, uint32_t* numerator, uint32_t* denominator) {
  if (!judgement || !numerator || !denominator) return kMuxNullArgument;
  const VIDEO_PROPERTIES2* v = judgement->GetVideoInfo();
  if (!v) return kMuxInvalid;
  const uint32_t w = v->horizontal_size, h = v->vertical_size;
  const auto give = [&](uint32_t n, uint32_t d) {
    *numerator = n;
    *denominator = d;
    return 0;
  };
  // The display extension is tried first, as it can overrule the coded aspect. A 4:3 window 540
  // wide within a 720-wide frame makes the whole frame 4/3 * 720/540 = 16:9.
  if (v->display_extension && (w == 704 || w == 720) && (h == 480 || h == 576) &&
      ((v->display.display_horizontal_size == 540 && v->aspect_type == 2) ||
       (v->display.display_horizontal_size == 720 && v->aspect_type == 3)))
    return give(16, 9);
  const uint32_t a = v->aspect_ratio_code;
  if (v->mpeg == 1) {
    // The usual sizes are snapped to an exact 4:3, which the table would miss: 352 / 1.095 rounds
    // to 321, giving 321:240.
    if (((w == 352 && h == 240) || (w == 704 && h == 480)) && a == 12) return give(4, 3);
    if (((w == 352 && h == 288) || (w == 704 && h == 576)) && a == 8) return give(4, 3);
    // Keeps the index within the table and off its zero entry, which would divide by zero.
    if (a == 0 || a >= 15) return kMuxInvalid;
    // The ratio is not reduced: 352x288 with code 1 gives 352:288.
    return give(static_cast<uint32_t>(w / kPelAspect[a] + 0.5), h);
  }
  if (v->mpeg == 2) {
    if (v->aspect_type == 3) return give(16, 9);
    if (v->aspect_type == 2) return give(4, 3);
    if (v->aspect_type == 1) return give(1, 1);
  }
  return kMuxInvalid;
}

// Gives 1 with the extension copied out, or 0 with the output left untouched when the stream has
// none or there is no analysis.
int32_t MpegJudgementQuerySeqDispExt(CMpegJudgement* judgement, MPEG_SEQ_DISP_EXT* out) {
  if (!judgement || !out) return kMuxNullArgument;
  const VIDEO_PROPERTIES2* v = judgement->GetVideoInfo();
  if (!v || !v->display_extension) return 0;
  *out = v->display;
  return 1;
}

// A result of 0 can mean either a delay of zero or no video information.
uint32_t MpegJudgementQueryVbvDealy(CMpegJudgement* judgement) {
  const VIDEO_PROPERTIES2* v = judgement ? judgement->GetVideoInfo() : nullptr;
  return v ? v->vbv_delay : 0;
}

uint32_t MpegJudgementProgressiveSequence(CMpegJudgement* judgement) {
  const VIDEO_PROPERTIES2* v = judgement ? judgement->GetVideoInfo() : nullptr;
  return v ? v->progressive_sequence : 0;
}
