// The drive layer's lines on standard output ("ODFileSystem: ..." and the like), flushed at once
// so that they keep their order with the layers' other output.
#pragma once

namespace DevCtrl {
void DrivePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
}  // namespace DevCtrl
