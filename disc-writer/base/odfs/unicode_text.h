// Names between the big-endian UTF-16 of UDF and the 8-bit text of Linux paths (UTF-8),
// converted explicitly: the process locale is never touched. Characters above U+FFFF travel as
// surrogate pairs; a lone surrogate or a byte that is no UTF-8 becomes U+FFFD.
#pragma once

#include <string>

// text: zero-terminated big-endian 16-bit units (null: empty). False only when memory runs out.
bool MSBUnicodeToCStr(std::string& out, unsigned short const* text);
// Stores at most capacity - 1 big-endian units and a zero unit; a pair is never split at the
// capacity, and capacity 0 stores nothing. False only when memory runs out.
bool CStrToMSBUnicode(unsigned short* out, unsigned int capacity, std::string const& text);
