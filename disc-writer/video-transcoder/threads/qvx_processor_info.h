// Processor information for the codecs: the instruction-set word that chooses between plain
// and SSE2 kernels, the logical processor count that sizes the worker pools, the processor
// class and brand, and raw CPUID. None of these takes a lock or keeps state.
#pragma once

#include <stdint.h>

// Bits of QVX_PI_InstructionSet().
enum : uint32_t {
  QVX_PI_FPU = 0x1,
  QVX_PI_MMX = 0x2,
  QVX_PI_SSE = 0x14,  // two bits
  QVX_PI_CMOV = 0x8,
  QVX_PI_SSE2 = 0x20,
  QVX_PI_SSE3 = 0x40,
  QVX_PI_SSSE3 = 0x80,
  QVX_PI_SSE4A = 0x100,
  QVX_PI_SSE41 = 0x200,
  QVX_PI_SSE42 = 0x400,
  QVX_PI_MOVBE = 0x800,
  QVX_PI_POPCNT = 0x1000,
  QVX_PI_AES = 0x2000,
  QVX_PI_AVX = 0x4000,
};

uint32_t QVX_PI_InstructionSet();
// Logical processors are those the calling thread may run on (its affinity mask), so that a
// taskset or cgroup limit sizes the pools; hyper-threading and cores per package come from
// CPUID. 1 with the three outputs, 0 (nothing written) when a pointer is null.
int QVX_PI_NumOfProcessors(uint32_t* logical, uint32_t* hyperThreading, uint32_t* cores);
uint32_t QVX_PI_ProcessorType();
// 1 after writing the 48-byte brand string; 0 when size < 48 or there is none.
int QVX_PI_ProcessorBrandString(char* buffer, uint32_t size);
uint32_t QVX_PI_GetVersion();

int GetNumOfProcessors(uint32_t* logical, uint32_t* hyperThreading, uint32_t* cores);
bool HasCPUID();
// CPUID of leaf and sub-leaf; eax, ebx, ecx, edx into out[0..3].
bool CPUID_X86(uint32_t leaf, uint32_t ignored1, uint32_t ignored2, uint32_t subLeaf, uint32_t* out);
bool Cpuid(uint32_t leaf, uint32_t ignored1, uint32_t ignored2, uint32_t subLeaf, uint32_t* out);

// The logical processor count alone (at least 1), as the pools read it.
uint32_t QVX_PI_LogicalProcessors();

namespace qvx_pi {

// The hyper-threading and core figures of QVX_PI_NumOfProcessors from the CPUID words it
// reads (leaf 1 edx and ebx, the vendor's ecx of leaf 0, leaf 4 eax, leaf 0x80000008 ecx).
void hyper_threading_and_cores(uint32_t leaf1Edx, uint32_t leaf1Ebx, uint32_t vendorEcx, uint32_t leaf4Eax,
                               uint32_t leaf80000008Ecx, uint32_t* hyperThreading, uint32_t* cores);
// The class code of QVX_PI_ProcessorType from the vendor's ecx of leaf 0 and leaf 1 eax.
uint32_t processor_type(uint32_t vendorEcx, uint32_t leaf1Eax);

}  // namespace qvx_pi
