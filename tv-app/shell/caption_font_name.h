// The caption font's family and PostScript name, which the guide's texts ask for by name too
// (the caption font loader in the player registers the font itself).
#pragma once

namespace mirsk {

inline constexpr const char* kCaptionFontName = "TAVREL_RGothic-Regular";
// The packaged font the caption font falls back to for the ARIB additional symbols it lacks
// (the squared and enclosed characters from U+1F100 and U+1F200 on), so that none is drawn as
// an empty box.
inline constexpr const char* kCaptionSymbolFallbackFamily = "Symbola";

}  // namespace mirsk
