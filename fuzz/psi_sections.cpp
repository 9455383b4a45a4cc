// Fuzz target: the PSI quick analysers on one section, split in two at any point as the
// section buffers hand them over. Byte 0 picks the analyser, byte 1 the split, the rest is the
// section.
#include <cstddef>
#include <cstdint>

#include "tuner-server/broadcast/psi/psi_analyze.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t pick = data[0];
  const uint8_t* s = data + 2;
  const uint32_t n = static_cast<uint32_t>(size - 2);
  const uint32_t cut = n ? data[1] % (n + 1) : 0;
  const uint8_t* p2 = s + cut;
  const uint32_t l1 = cut, l2 = n - cut;
  const int32_t terrestrial = pick >> 7;
  switch (pick & 0x07) {
    case 0: {
      uint32_t pid = 0;
      psi_analyze_getPidPmtFromPAT(&pid, s, l1, p2, l2, 1);
      break;
    }
    case 1: {
      psi_analyze_pmt_t out;
      psi_analyze_getPidsFromPMT(&out, s, l1, p2, l2, terrestrial);
      break;
    }
    case 2: {
      psi_analyze_tot_t out;
      psi_analyze_getTimeFromTot(&out, s, l1, p2, l2);
      break;
    }
    case 3: {
      psi_analyze_eit_t out;
      psi_analyze_getEitInfo(&out, s, l1, p2, l2, -1, -1, terrestrial);
      break;
    }
    case 4: {
      psi_analyze_bit_t out;
      psi_analyze_getBitInfo(&out, s, l1, p2, l2, -1, terrestrial);
      break;
    }
    case 5: {
      // Whole TS packets only: these read a fixed 188 bytes.
      if (n < 188) break;
      uint32_t a = 0, b = 0;
      psi_analyze_getPtsFromPesHeader(s, &a, &b);
      psi_analyze_getPcrFromTsPacket(s, &a, &b);
      break;
    }
    default:
      break;
  }
  return 0;
}
