// Broadcast text for the recorder's title matching and reservation texts: ARIB 8-unit code to
// Shift-JIS, and the programme guide's title normalisation for search.
#pragma once

#include <cstdint>

#include "platform/broadcast/event_title_search.h"

// Converts 8-unit code text to Shift-JIS into buffer; *size is the buffer's size on entry and
// the bytes written on return. With skip set, units of private symbol codes are left out.
// 0; 0x80000001 when the text cannot be parsed or nothing results. Uses the data-unit parser's
// PSI/SI slot, which has its own lock, so it may run beside the caption manager.
uint32_t RecorderUty_EightUnit2Sjis(const uint8_t* text, uint32_t length, uint8_t* buffer,
                                    uint32_t* size, bool skip);
