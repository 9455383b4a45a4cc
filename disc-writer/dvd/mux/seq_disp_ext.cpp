/*
 * Judges a stream's sequence display extension by the rules of the kind set in InitChecker, and
 * remembers one extension as the standard for later comparison. ProcessSDE either compares with
 * that standard or runs the kind's rules, where an accepted extension becomes the standard if none
 * is held yet. The display width is tested before the colours, and wrong colour values are
 * corrected in the caller's parameters. What is remembered lasts until ReleaseChecker.
 */
#include "disc-writer/dvd/mux/seq_disp_ext.h"

namespace {

// The three tables share one index, so a new width needs an entry in each and a higher loop count
// in MinusVRDisplayWidth. Coded width 704 has index 3: display width 720 for 4:3, 540 for 16:9.
constexpr uint32_t kWidths[5] = {352, 480, 544, 704, 720};
constexpr uint32_t kDisplay4_3[5] = {360, 480, 540, 720, 720};
constexpr uint32_t kDisplay16_9[5] = {270, 360, 405, 540, 540};

}  // namespace

int32_t CSeqDispExtChecker::InitChecker(ETM_ENCTYP kind, uint32_t video_format) {
  // Releasing before the kind is tested leaves kind_ at 0 after a refusal, so ProcessSDE then
  // fails.
  ReleaseChecker();
  if (kind < 6 || kind > 9) return kFailed;
  kind_ = kind;
  video_format_ = video_format;
  return kCorrect;
}

void CSeqDispExtChecker::ReleaseChecker() {
  kind_ = 0;
  known_ = mismatch_ = wide_ = false;
  state_ = kNone;
  video_format_ = 0;
  standard_ = {};
}

void CSeqDispExtChecker::SetStdSDE(const _stSEQ_DISP_EXT_INFO& extension) {
  standard_ = extension;
  known_ = true;
  state_ = kGiven;
}

int32_t CSeqDispExtChecker::GetStdSDE(_stSEQ_DISP_EXT_INFO* extension) const {
  if (!extension || !known_ || (state_ != kGiven && state_ != kDecided)) return kFailed;
  *extension = standard_;
  return kCorrect;
}

void CSeqDispExtChecker::TakeAsStandard(const _stSEQ_DISP_EXT_INFO& extension) {
  standard_ = extension;
  known_ = true;
  state_ = kDecided;
}

int32_t CSeqDispExtChecker::NeedChange(const _stSEQ_DISP_EXT_INFO& e) const {
  if (!known_) return kFailed;
  const _stSEQ_DISP_EXT_INFO& s = standard_;
  if (e.display_horizontal_size != s.display_horizontal_size || e.display_vertical_size != s.display_vertical_size ||
      e.extension_id != s.extension_id || e.video_format != s.video_format ||
      e.colour_description != s.colour_description)
    return kMustChange;
  // Both sides have the same colour_description by now, and the three values count only when it is
  // 1.
  if (e.colour_description == 1 &&
      (e.colour_primaries != s.colour_primaries || e.transfer_characteristics != s.transfer_characteristics ||
       e.matrix_coefficients != s.matrix_coefficients))
    return kMustChange;
  return kCorrect;
}

uint32_t CSeqDispExtChecker::MinusVRDisplayWidth(uint32_t horizontal_size, bool wide) {
  for (int i = 0; i < 5; ++i)
    if (kWidths[i] == horizontal_size) return wide ? kDisplay16_9[i] : kDisplay4_3[i];
  return 0;
}

bool CSeqDispExtChecker::CheckDVDVideo(const _stINPUTPARAMS& p) const {
  if (p.horizontal_size != 704 && p.horizontal_size != 720) return true;
  const uint32_t display = p.sde.display_horizontal_size;
  if (display == 720) return true;
  return display == 540 && p.aspect_ratio_information == 2;
}

int32_t CSeqDispExtChecker::CheckMinusVR(bool is_16_9, const _stINPUTPARAMS& p) const {
  // The caller's flag makes the picture wide even when the stream says 4:3.
  const bool wide = p.aspect_ratio_information == 3 || is_16_9;
  if (!wide && p.aspect_ratio_information != 2) return kFailed;
  const uint32_t want = MinusVRDisplayWidth(p.horizontal_size, wide);
  // A wanted width of 0 stands for an unlisted coded width and must not match a display width of
  // 0.
  return want != 0 && p.sde.display_horizontal_size == want ? kCorrect : kIncorrect;
}

// A corrected value still gives false, so the caller learns that the extension was wrong. A wrong
// video_format also gives false but is left as it is, even with correct set.
bool CSeqDispExtChecker::CheckOtherValue(_stSEQ_DISP_EXT_INFO* e, bool correct) const {
  bool right = e->video_format == 1 || e->video_format == 2;
  if (e->colour_description == 1) {
    const bool pal = video_format_ == 1;
    const auto good_primary = [&](uint8_t v) { return pal ? v == 5 : (v == 6 || v == 4); };
    const uint8_t set = pal ? 5 : 6;
    if (!good_primary(e->colour_primaries)) {
      right = false;
      if (correct) e->colour_primaries = set;
    }
    if (!good_primary(e->transfer_characteristics)) {
      right = false;
      if (correct) e->transfer_characteristics = set;
    }
    if (e->matrix_coefficients != 5 && e->matrix_coefficients != 6) {
      right = false;
      if (correct) e->matrix_coefficients = 6;
    }
  }
  return right;
}

// The extension is built into the standard and p stays unchanged, so a caller fetches it with
// GetStdSDE.
void CSeqDispExtChecker::DecideMinusVRSDE(bool wide, const _stINPUTPARAMS& p) {
  _stSEQ_DISP_EXT_INFO e;
  const bool pal = video_format_ == 1;
  e.extension_id = 2;
  e.video_format = static_cast<uint8_t>(video_format_);
  e.colour_description = 1;
  e.colour_primaries = e.transfer_characteristics = pal ? 5 : 6;
  e.matrix_coefficients = 6;
  e.display_horizontal_size = MinusVRDisplayWidth(p.horizontal_size, wide);
  e.display_vertical_size = p.vertical_size;
  TakeAsStandard(e);
  wide_ = wide;
}

int32_t CSeqDispExtChecker::IsCorrect(bool is_16_9, const _stINPUTPARAMS& p) const {
  if (!p.has_sde) return kIncorrect;
  if (kind_ == 6 || kind_ == 7) return CheckDVDVideo(p) ? kCorrect : kIncorrect;
  const int32_t r = CheckMinusVR(is_16_9, p);
  if (r != kCorrect) return r;
  // CheckOtherValue takes a pointer it can write through; the copy lets it serve a const p.
  _stSEQ_DISP_EXT_INFO copy = p.sde;
  return CheckOtherValue(&copy, false) ? kCorrect : kIncorrect;
}

int32_t CSeqDispExtChecker::ProcessDVDVideoH(_stINPUTPARAMS* p) {
  if (!p->has_sde || !CheckDVDVideo(*p)) {
    mismatch_ = true;
    return kMustChange;
  }
  // The colours in p are already set right when this returns, but no standard is taken from them.
  // A second call with the same p passes if its video_format is 1 or 2.
  if (!CheckOtherValue(&p->sde, true)) return kOtherWrong;
  if (!known_) TakeAsStandard(p->sde);
  return kCorrect;
}

int32_t CSeqDispExtChecker::ProcessMinusVRH(bool is_16_9, _stINPUTPARAMS* p) {
  const bool wide = p->aspect_ratio_information == 3 || is_16_9;
  if (!wide && p->aspect_ratio_information != 2) return kFailed;
  if (!p->has_sde) {
    DecideMinusVRSDE(wide, *p);
    mismatch_ = true;
    return kMustChange;
  }
  if (CheckMinusVR(is_16_9, *p) != kCorrect) {
    mismatch_ = true;
    return kMustChange;
  }
  if (!CheckOtherValue(&p->sde, true)) return kOtherWrong;
  if (!known_) TakeAsStandard(p->sde);
  return kCorrect;
}

int32_t CSeqDispExtChecker::ProcessSDE(bool compare_only, bool is_16_9, _stINPUTPARAMS* p) {
  if (!p || kind_ == 0) return kFailed;
  if (compare_only) return p->has_sde ? NeedChange(p->sde) : kMustChange;
  // InitChecker lets only 6 to 9 through and 0 is refused above, so one comparison separates the
  // two rule sets.
  return kind_ <= 7 ? ProcessDVDVideoH(p) : ProcessMinusVRH(is_16_9, p);
}
