// The caption font loader: deciphers the ARIB font "TAVREL_RGothic-Regular" shipped enciphered
// in share/quarn/resources/TAVREL_RGothic-Regular.encrypted (AES-128-ECB, PKCS#7, under the
// application setting "CaptionFontKey"), registers it with Qt's font database for this
// process, hands the font out by size and unregisters it. Until it is loaded (or when loading
// failed) every request gets the system font, so text is still drawn.
//
// load and unload run on the main thread (Qt's font database); aribFontWithSize may also be
// called from the caption output threads. One loader per process.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <QFont>

#include "tv-app/shell/caption_font_name.h"

namespace mirsk {

// The setting that holds the font key, and its default (the key the build step enciphers with).
inline constexpr const char* kCaptionFontKeySetting = "CaptionFontKey";
inline constexpr const char* kCaptionFontDefaultKey = "Tavrel-RGothic1";

class AFLoader {
 public:
  static AFLoader& sharedLoader();
  ~AFLoader();
  AFLoader(const AFLoader&) = delete;
  AFLoader& operator=(const AFLoader&) = delete;

  // Registers the font: false when one is registered already or a step fails.
  bool load();
  // Unregisters it: false when none is registered.
  bool unload();
  bool loaded() const { return fontId_ >= 0; }
  // The caption font at `size` pixels, or the system font at that size while it is not loaded;
  // either falls back to kCaptionSymbolFallbackFamily.
  QFont aribFontWithSize(double size) const;
  // The deciphered font resource for 0; none for any other argument, a missing resource or a
  // failed deciphering.
  std::optional<std::vector<uint8_t>> ttfData(int which) const;

  // The resource path (tests point it elsewhere; "" restores the installation's).
  static void setResourcePathForTesting(const std::string& path);

 private:
  AFLoader() = default;
  std::atomic<int> fontId_{-1};
};

}  // namespace mirsk
