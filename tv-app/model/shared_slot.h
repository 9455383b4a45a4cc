// The model's shared pointers that several threads read and replace (platform/foundation's
// SharedSlot).
#pragma once

#include "platform/foundation/shared_slot.h"

namespace mirsk {
using quarn::SharedSlot;
}  // namespace mirsk
