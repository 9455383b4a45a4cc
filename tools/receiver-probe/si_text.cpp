/*
 * Both public functions share one decode step, which sets up a fresh decoder for the wanted output
 * form, parses the input and copies the result into a byte buffer. They then reshape that buffer,
 * joining UTF-16BE units into UTF-8 or taking the bytes over. When setup or parsing fails, the
 * buffer stays empty and so does the text.
 */
#include "tools/receiver-probe/si_text.h"

#include <vector>

#include "platform/broadcast/psisi_char_decoder.h"
#include "platform/broadcast/special_char.h"

namespace quarn::receiver_probe {
namespace {

uint32_t decode(const uint8_t* bytes, size_t size, bool sjis, std::vector<uint8_t>* out) {
  CPsiSiCharDecoder decoder;
  const uint32_t init = sjis ? decoder.init(kPsiSiDecodeSjis, RariVazad_SjisEightUnitCodeConverter_convertSpecial, 0)
                             : decoder.init(kPsiSiDecodeUtf16BE, Arib_Utf16EightUnitCodeConverter_convertSpecial, 0);
  if (init != 0) return 0x80000000u;
  const uint32_t parsed = decoder.parse(bytes, static_cast<uint32_t>(size));
  // The top bit alone marks failure here; another non-zero result still fetches the decoded text
  // and reaches the caller.
  if ((parsed & 0x80000000u) != 0) return parsed;
  uint32_t length = 0;
  decoder.getDecodedLength(&length);
  out->assign(length, 0);
  if (decoder.getDecodedData(out->data(), length) != 0) return 0x80000000u;
  return parsed;
}

// Appends one code point in one to four bytes: 0x3042 becomes E3 81 82.
void put_utf8(char32_t cp, std::string* text) {
  if (cp < 0x80) {
    *text += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *text += static_cast<char>(0xC0 | (cp >> 6));
    *text += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *text += static_cast<char>(0xE0 | (cp >> 12));
    *text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *text += static_cast<char>(0xF0 | (cp >> 18));
    *text += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

uint32_t si_text_utf8(const uint8_t* bytes, size_t size, std::string* text) {
  std::vector<uint8_t> out;
  const uint32_t parsed = decode(bytes, size, false, &out);
  text->clear();
  const size_t length = out.size();
  for (size_t i = 0; i + 1 < length; i += 2) {
    char32_t cp = static_cast<char32_t>(out[i] << 8 | out[i + 1]);
    if (cp == 0) break;
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra step skips the second
    // unit.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < length) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + ((static_cast<char32_t>(out[i + 2] << 8 | out[i + 3])) - 0xDC00);
      i += 2;
    }
    put_utf8(cp, text);
  }
  return parsed;
}

uint32_t si_text_sjis(const uint8_t* bytes, size_t size, std::string* text) {
  std::vector<uint8_t> out;
  const uint32_t parsed = decode(bytes, size, true, &out);
  text->clear();
  // The last output byte is not copied; writing i + 1 keeps an empty buffer from wrapping the
  // unsigned size.
  for (size_t i = 0; i + 1 < out.size(); ++i) *text += static_cast<char>(out[i]);
  return parsed;
}

}  // namespace quarn::receiver_probe
