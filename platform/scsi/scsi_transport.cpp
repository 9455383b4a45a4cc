/*
 * Builds sense data in the layout that the header's sense helpers read, and derives a CDB's length
 * from its opcode.
 */
#include "platform/scsi/scsi_transport.h"

#include <cstring>

namespace quarn::scsi {

void make_sense(uint8_t* sense, uint8_t key, uint8_t asc, uint8_t ascq) {
  std::memset(sense, 0, kSenseLength);
  sense[0] = 0x70;  // current error, fixed format
  sense[2] = key & 0x0F;
  sense[7] = kSenseLength - 8;
  sense[12] = asc;
  sense[13] = ascq;
}

uint8_t cdb_length_of(uint8_t opcode) {
  // The top three bits are the group: 0x46 >> 5 is 2, hence 10 bytes.
  switch (opcode >> 5) {
    case 0: return 6;
    case 1:
    case 2: return 10;
    case 4: return 16;
    case 5: return 12;
    default: return 10;
  }
}

}  // namespace quarn::scsi
