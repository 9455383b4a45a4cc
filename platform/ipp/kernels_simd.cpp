// Processor-specific kernel sets; none are built yet, so the portable set serves.
#include "platform/ipp/kernels.h"

namespace platform_ipp {
const Kernels* sse2_kernels() { return nullptr; }
const Kernels* avx2_kernels() { return nullptr; }
}  // namespace platform_ipp
