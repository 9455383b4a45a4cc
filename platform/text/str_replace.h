// In-place text replacement shared by the deliverables.
#pragma once

namespace quarn::text {

// Replaces every occurrence of `from` by `to` in the zero-terminated text, left to right, the
// search going on after each inserted replacement; the text's buffer must have room for the
// growth. An empty `from` (or any null argument) changes nothing. Returns the text.
char* str_replace(char* text, const char* from, const char* to);

}  // namespace quarn::text
