// The caption font's family and PostScript name, which the guide's texts ask for by name too
// (the caption font loader in the player registers the font itself).
#pragma once

namespace mirsk {

inline constexpr const char* kCaptionFontName = "TAVREL_RGothic-Regular";

}  // namespace mirsk
