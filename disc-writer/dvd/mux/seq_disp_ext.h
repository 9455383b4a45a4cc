// CSeqDispExtChecker: checks, or decides, the MPEG-2 sequence display extension that a
// DVD-Video (kinds 6, 7) or DVD-VR (kinds 8, 9) video stream must carry: the display width its
// coded width and aspect ask for, and the colour description of its TV system.
#pragma once

#include <cstdint>

#include "disc-writer/dvd/mux/mux_types.h"

struct _stSEQ_DISP_EXT_INFO {
  uint8_t extension_id = 2;  // sequence display extension
  uint8_t video_format = 0;  // 1 PAL, 2 NTSC
  uint8_t colour_description = 0;
  uint8_t colour_primaries = 0;
  uint8_t transfer_characteristics = 0;
  uint8_t matrix_coefficients = 0;
  uint32_t display_horizontal_size = 0;
  uint32_t display_vertical_size = 0;
};

struct _stINPUTPARAMS {
  uint32_t aspect_ratio_information = 0;  // 2 = 4:3, 3 = 16:9
  uint32_t horizontal_size = 0;
  uint32_t vertical_size = 0;
  bool has_sde = false;
  _stSEQ_DISP_EXT_INFO sde;
};

class CSeqDispExtChecker {
 public:
  enum : int32_t {
    kCorrect = 0,
    kFailed = -10000,      // no standard, a kind or aspect the checker does not take
    kIncorrect = -10001,   // wrong, when only checking
    kMustChange = -10002,  // the stream's extension must change
    kOtherWrong = -1,      // video format or colour values wrong
  };
  enum State : uint32_t { kNone = 0, kGiven = 1, kDecided = 2 };

  // kind 6 to 9, else -10000; video format 1 PAL, 2 NTSC.
  int32_t InitChecker(ETM_ENCTYP kind, uint32_t video_format);
  void SetStdSDE(const _stSEQ_DISP_EXT_INFO& extension);
  // The given or decided standard: 0, or -10000 when there is none.
  int32_t GetStdSDE(_stSEQ_DISP_EXT_INFO* extension) const;
  void ReleaseChecker();
  // compare_only: NeedChange of the stream's extension (-10002 when it has none); else the
  // kind's rules, which on DVD-VR decide an extension for a stream without one. Wrong colour
  // values are corrected in params.
  int32_t ProcessSDE(bool compare_only, bool is_16_9, _stINPUTPARAMS* params);
  // Whether the stream's extension differs from the standard: 0, -10002, -10000 without one.
  int32_t NeedChange(const _stSEQ_DISP_EXT_INFO& extension) const;
  // The kind's rules without changing anything: 0 or -10001 (-10000 for a refused aspect).
  int32_t IsCorrect(bool is_16_9, const _stINPUTPARAMS& params) const;

  // The display width a DVD-VR stream of this coded width needs (0 for a width not in the table).
  static uint32_t MinusVRDisplayWidth(uint32_t horizontal_size, bool wide);
  bool Mismatch() const { return mismatch_; }
  State Decision() const { return state_; }

 private:
  int32_t ProcessDVDVideoH(_stINPUTPARAMS* params);
  int32_t ProcessMinusVRH(bool is_16_9, _stINPUTPARAMS* params);
  bool CheckDVDVideo(const _stINPUTPARAMS& params) const;
  // -10000 for a refused aspect, else whether the width is right.
  int32_t CheckMinusVR(bool is_16_9, const _stINPUTPARAMS& params) const;
  // Video format and colours; correct: the wrong colour values are set right.
  bool CheckOtherValue(_stSEQ_DISP_EXT_INFO* extension, bool correct) const;
  void DecideMinusVRSDE(bool wide, const _stINPUTPARAMS& params);
  void TakeAsStandard(const _stSEQ_DISP_EXT_INFO& extension);

  ETM_ENCTYP kind_ = 0;
  bool known_ = false;
  bool mismatch_ = false;
  State state_ = kNone;
  uint32_t video_format_ = 0;
  _stSEQ_DISP_EXT_INFO standard_;
  bool wide_ = false;
};
