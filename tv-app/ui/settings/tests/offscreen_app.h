// The views tests' offscreen application object, shared from tools/testing.
#pragma once

#include "tools/testing/offscreen_app.h"

namespace mirsk::testing {

using quarn::testing::offscreenApp;

}  // namespace mirsk::testing
