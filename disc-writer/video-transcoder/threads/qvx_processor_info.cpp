/*
 * Answers questions about the processor from CPUID, and counts usable processors from the calling
 * thread's affinity mask. The public queries gather raw register words through one small wrapper,
 * and two of them pass those words to the functions in qvx_pi, which work on their arguments alone
 * and so can be tested with made-up processors. Each query reads the hardware or the mask anew, so
 * a changed affinity shows in the next call.
 */
#include "disc-writer/video-transcoder/threads/qvx_processor_info.h"

#include <cpuid.h>
#include <sched.h>
#include <string.h>

namespace {

constexpr uint32_t kVendorAmd = 0x444d4163;    // "cAMD", the end of "AuthenticAMD"
constexpr uint32_t kVendorIntel = 0x6c65746e;  // "ntel", the end of "GenuineIntel"

// Does not check that the leaf exists; where that matters, callers first compare it with the
// highest leaf, which leaf 0 or 0x80000000 returns in eax.
void cpuid(uint32_t leaf, uint32_t subLeaf, uint32_t out[4]) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(leaf, subLeaf, a, b, c, d);
  out[0] = a;
  out[1] = b;
  out[2] = c;
  out[3] = d;
}

}  // namespace

namespace qvx_pi {

void hyper_threading_and_cores(uint32_t leaf1Edx, uint32_t leaf1Ebx, uint32_t vendorEcx, uint32_t leaf4Eax,
                               uint32_t leaf80000008Ecx, uint32_t* hyperThreading, uint32_t* cores) {
  *hyperThreading = 0;
  *cores = 1;
  // Logical processors per package, bits 16 to 23: 0x00100000 gives 16. Without the HTT flag (edx
  // bit 28), or with a count of 1, the defaults of no hyper-threading and one core stand.
  const uint32_t perPackage = (leaf1Ebx >> 16) & 0xFF;
  if (!(leaf1Edx & (1u << 28)) || perPackage == 1) return;
  uint32_t n = 0;
  // Both fields hold the core count less one: an Intel eax of 7 << 26 gives 8 cores, and 16
  // logical processors per package then mean hyper-threading. A field of all ones wraps to 0 and
  // keeps the defaults, as does another vendor.
  if (vendorEcx == kVendorAmd) n = ((leaf80000008Ecx & 0xFF) + 1) % 256;
  else if (vendorEcx == kVendorIntel) n = ((leaf4Eax >> 26) + 1) % 64;
  if (n == 0) return;
  *cores = n;
  *hyperThreading = perPackage > n ? 1 : 0;
}

uint32_t processor_type(uint32_t vendorEcx, uint32_t leaf1Eax) {
  if (vendorEcx == kVendorAmd) return 256;
  if (vendorEcx != kVendorIntel) return 0;
  // The extended fields become the high bits. Leaf 1 eax 0x000206A7 gives family 6 and model 0x2A
  // = 42, hence class 11; base family 15 with extended family 1 gives 31, which falls through to
  // 1.
  const uint32_t family = ((leaf1Eax >> 8) & 0xF) | ((leaf1Eax >> 20) & 0xFF) << 4;
  const uint32_t model = ((leaf1Eax >> 4) & 0xF) | ((leaf1Eax >> 16) & 0xF) << 4;
  if (family <= 4) return 2;
  if (family == 5) return 3;
  if (family == 6) {
    switch (model) {
      case 0: case 1: case 2: case 3: case 4: case 5: return 4;
      case 7: case 8: case 10: case 11: return 5;
      case 9: case 13: return 7;
      case 14: return 8;
      case 15: case 22: case 23: return 9;
      case 28: return 10;
      case 26: case 29: case 30: case 37: case 42: case 44: case 46: case 47: return 11;
      default: return 1;
    }
  }
  if (family == 15) return model <= 4 || model == 6 ? 6 : 1;
  return 1;
}

}  // namespace qvx_pi

uint32_t QVX_PI_InstructionSet() {
  uint32_t r[4];
  cpuid(0, 0, r);
  // Kept now because the next cpuid call overwrites r.
  const uint32_t vendor = r[2];
  if (r[0] < 1) return 0;
  cpuid(1, 0, r);
  const uint32_t ecx = r[2], edx = r[3];
  uint32_t set = 0;
  if (edx & (1u << 0)) set |= QVX_PI_FPU;
  if (edx & (1u << 23)) set |= QVX_PI_MMX;
  if (edx & (1u << 25)) set |= QVX_PI_SSE;
  if (edx & (1u << 15)) set |= QVX_PI_CMOV;
  if (edx & (1u << 26)) set |= QVX_PI_SSE2;
  if (ecx & (1u << 0)) set |= QVX_PI_SSE3;
  if (ecx & (1u << 9)) set |= QVX_PI_SSSE3;
  if (ecx & (1u << 19)) set |= QVX_PI_SSE41;
  if (ecx & (1u << 20)) set |= QVX_PI_SSE42;
  if (ecx & (1u << 22)) set |= QVX_PI_MOVBE;
  if (ecx & (1u << 23)) set |= QVX_PI_POPCNT;
  if (ecx & (1u << 25)) set |= QVX_PI_AES;
  if (ecx & (1u << 28)) set |= QVX_PI_AVX;
  if (vendor == kVendorAmd) {
    cpuid(0x80000000u, 0, r);
    if (r[0] >= 0x80000001u) {
      cpuid(0x80000001u, 0, r);
      if (r[2] & (1u << 6)) set |= QVX_PI_SSE4A;
    }
  }
  return set;
}

uint32_t QVX_PI_LogicalProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 means the calling thread. A failed call counts as one processor, so the pools never see
  // zero.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? uint32_t(n) : 1;
}

int QVX_PI_NumOfProcessors(uint32_t* logical, uint32_t* hyperThreading, uint32_t* cores) {
  if (!logical || !hyperThreading || !cores) return 0;
  *logical = QVX_PI_LogicalProcessors();
  uint32_t r[4];
  cpuid(0, 0, r);
  const uint32_t maxLeaf = r[0], vendor = r[2];
  // Words of leaves the processor lacks stay 0; a zero edx, for one, leads to the defaults of one
  // core and no hyper-threading.
  uint32_t edx = 0, ebx = 0, leaf4 = 0, ext8 = 0;
  if (maxLeaf >= 1) {
    cpuid(1, 0, r);
    edx = r[3];
    ebx = r[1];
  }
  if (maxLeaf >= 4) {
    cpuid(4, 0, r);
    leaf4 = r[0];
  }
  cpuid(0x80000000u, 0, r);
  if (r[0] >= 0x80000008u) {
    cpuid(0x80000008u, 0, r);
    ext8 = r[2];
  }
  qvx_pi::hyper_threading_and_cores(edx, ebx, vendor, leaf4, ext8, hyperThreading, cores);
  return 1;
}

int GetNumOfProcessors(uint32_t* logical, uint32_t* hyperThreading, uint32_t* cores) {
  return QVX_PI_NumOfProcessors(logical, hyperThreading, cores);
}

uint32_t QVX_PI_ProcessorType() {
  uint32_t r[4];
  cpuid(0, 0, r);
  const uint32_t vendor = r[2];
  cpuid(1, 0, r);
  return qvx_pi::processor_type(vendor, r[0]);
}

int QVX_PI_ProcessorBrandString(char* buffer, uint32_t size) {
  if (!buffer || size < 48) return 0;
  uint32_t r[4];
  cpuid(0x80000000u, 0, r);
  if (r[0] < 0x80000004u) return 0;
  // Each of the three leaves yields 16 bytes of text in the order eax, ebx, ecx, edx, filling 48
  // bytes. No terminator is added here.
  for (uint32_t i = 0; i < 3; ++i) {
    cpuid(0x80000002u + i, 0, r);
    memcpy(buffer + 16 * i, r, 16);
  }
  return 1;
}

uint32_t QVX_PI_GetVersion() { return 0x3000000; }

bool HasCPUID() { return true; }

// Writes to out unchecked; Cpuid below is the variant that refuses null.
bool CPUID_X86(uint32_t leaf, uint32_t, uint32_t, uint32_t subLeaf, uint32_t* out) {
  cpuid(leaf, subLeaf, out);
  return true;
}

bool Cpuid(uint32_t leaf, uint32_t a, uint32_t b, uint32_t subLeaf, uint32_t* out) {
  if (!out) return false;
  return CPUID_X86(leaf, a, b, subLeaf, out);
}
