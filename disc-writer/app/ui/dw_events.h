// The disc writer's outside view for tests and tools: with QUARN_DW_EVENTS=PATH every event
// (the window shown, the list, the drives, the drive state, the figures, the start button, an
// alert, the termination) is appended to PATH as one JSON line with its "event" name. Nothing
// without the variable. Thread-safe.
#pragma once

#include <string>

#include "platform/foundation/value.h"

namespace tolva {

// Appends {"event": name, ...fields}.
void dwEvent(const std::string& name, quarn::Dictionary fields = {});

}  // namespace tolva
