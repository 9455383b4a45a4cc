// Encoder from UTF-8 to ARIB 8-unit coded text: kanji (JIS X 0208 rows), hiragana, katakana,
// alphanumerics and the additional symbols and kanji (rows 85 to 94 of the kanji set, as
// broadcasters write them), with the designations and invocations that switch between them.
#pragma once

#include <cstdint>
#include <string_view>

#include "tools/tsgen/bytes.h"

namespace quarn::tsgen {

// The code-set state that the text starts from.
enum class TextStart {
  kPsiSi,    // G0 kanji, G1 alphanumeric, G2 hiragana, G3 katakana; GL = G0, GR = G2
  kCaption,  // the same but G3 holds the macro set (caption and superimposed text)
};

struct EncodedText {
  Bytes bytes;
  int substituted = 0;  // characters without a code, written as the geta mark (kuten 2/14)
};

// Encodes `utf8`. A line feed becomes APR (0x0D); U+0020 becomes SP. Malformed UTF-8 and
// characters that no set holds are replaced by the geta mark and counted.
EncodedText encode_arib_text(std::string_view utf8, TextStart start = TextStart::kPsiSi);

// Shorthand: the bytes only.
Bytes arib(std::string_view utf8, TextStart start = TextStart::kPsiSi);

// Where a code point lives: set final byte (0x42 kanji, whose rows 85 to 94 hold the additional
// symbols and kanji) and the kuten position (row << 8 | cell); 0 when not found. Exposed for tests.
uint32_t arib_two_byte_code(char32_t cp);

}  // namespace quarn::tsgen
