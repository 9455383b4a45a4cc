// The ARIB external characters of broadcast texts (symbols and kanji the broadcast character
// set adds, which fonts other than the caption font lack): a check of one UTF-16 code unit and
// a filter that leaves them out of a UTF-8 text, unit by unit.
#pragma once

#include <cstdint>
#include <string>

namespace mirsk {

bool checkAribGaiji(uint16_t unit);
// The text without the code units that are external characters (a text that is not UTF-8 is
// returned unchanged).
std::string filterAribGaijiText(const std::string& utf8);

}  // namespace mirsk
