// stands in for: disc-writer/move/partial-ts/parts_router.cpp
// The partial-TS packet router and table insertion: what it does to the table parser (every
// packet to its table's entry point, the network-PID table at the first complete PAT, the
// partial PMT at every new or changed PMT, the reference EIT), then every packet unchanged.
// No tables are written; the section creator and the SIT parameters have no state yet.
#include <algorithm>

#include "disc-writer/move/partial-ts/partial_ts_creator.h"

namespace PARTS {

int32_t CPartialTSCreator::SeekTSPkt(const uint8_t*, const uint8_t* payload, uint32_t length, bool* pass) {
  *pass = true;
  CMPEGHeader& m = mpeg_;
  const uint32_t pid = m.header.PID;
  uint8_t bad = 0;
  int32_t r = 0;
  if (pid == 0x0000) {
    if ((r = m.TS_PAT_Field(payload, length, &bad)) != 0 || bad) return r;
    if (m.pat.state != kStateComplete) return 0;
    if (!route_.pat_acquired) {
      if (params_.pmt_pid &&
          std::none_of(m.pat.programs.begin(), m.pat.programs.end(), [&](const _pasFIELD_PID_PROP& e) {
            return e.program_number != 0 && e.PID == params_.pmt_pid;
          }))
        return kPartsBadPmtPid;
      route_.pat_acquired = 1;
      m.InitPayloadFlag();
    }
    m.pat_acknowledged = 1;
    ++route_.complete_pats;
    return 0;
  }
  if (pid == 0x0001 && route_.pat_acquired) return m.TS_CAT_Field(payload, length, &bad);
  if (m.IsEMMPID(pid)) return 0;
  if (m.IsProgramMapPID(pid)) {
    m.SetRemovalOptions({params_.main_video_only, params_.main_audio_only, params_.drop_data_carousel,
                         params_.drop_low_layer});
    r = m.TS_PMT_Field(payload, length, &bad);
    m.SetRemovalOptions({});
    if (r != 0 || bad) return r;
    if (m.pmt.state == kStateComplete && !m.pmt_acknowledged) {
      if ((r = m.CreatePAR_PMT()) != 0) return r;
      m.pmt_acknowledged = 1;
      route_.pmt_acquired = 1;
    }
    return 0;
  }
  if (m.IsNetworkPID(pid)) return m.nit_received ? 0 : m.TS_NIT_Field(payload, length, &bad);
  uint8_t stream_type = 0, done = 0;
  if (m.IsElementaryPID_inPAR_PMT(pid, &stream_type, &done)) return 0;
  if (m.IsPCR_PID_inPAR_PMT(pid, &done)) return 0;
  if (!route_.pat_acquired && params_.mode != 4) return 0;
  if (pid == 0x0011) {
    uint8_t pending = 1;
    return m.ARIB_SDT_Field(payload, length, &bad, &pending);
  }
  if (pid == 0x0012) {
    if ((r = m.ARIB_EIT_Field(payload, length, &bad)) != 0 || bad) return r;
    if (!route_.reference_taken && m.ServiceIDExist(m.partial_pmt.program_number)) {
      route_.present_event_found = 1;
      m.CopyEIS();
      route_.reference_taken = 1;
    }
  }
  return 0;
}

int32_t CPartialTSCreator::OutputStreamToBuf(const uint8_t* packet, bool pass) {
  return pass ? Append(packet, 188) : 0;
}

int32_t CPartialTSCreator::WriteDIT() { return 0; }

void CPartialTSCreator::ResetRouting() {}

}  // namespace PARTS
