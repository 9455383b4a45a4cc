// The partial-TS packet router and table insertion: every framed packet is classified with the
// table parser, updates the table state and sets its requests; the output then gets, in a fixed
// order, the DIT, the SIT, the PAT and PMT the requests ask for and the packet when it passes.
#include <algorithm>

#include "disc-writer/move/partial-ts/partial_ts_creator.h"

namespace PARTS {
namespace {

constexpr uint32_t kTs = 188;

// Sampling frequencies of the ADTS index.
constexpr uint32_t kAacFrequency[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                        16000, 12000, 11025, 8000,  0,     0,     0,     0};

// A section completed in this packet: complete now, and either the packet started a unit or
// the table was not complete before it.
bool completed_now(uint8_t before, uint8_t after, uint8_t unit_start) {
  // A one-packet table repeated while its state is already complete still counts, because it
  // starts a unit. A continuation packet counts only if it is the one that finishes the table.
  return after == kStateComplete && (unit_start || before != kStateComplete);
}

}  // namespace

// Clears the requests, the section writers and the SIT parameters but leaves route_ alone, so
// acquiring the tables afresh also needs route_ to be reset.
void CPartialTSCreator::ResetRouting() {
  req_ = {};
  sections_.Initialize();
  ReleaseSitParams();
  peak_estimated_ = 0;
}

// Branches are tried in a fixed order and the first matching PID decides: a PID that is both an
// elementary stream and the PCR PID is handled as elementary. A packet is dropped unless its
// branch sets req_.pass. Parser errors end the call with their code, while a section flagged bad
// does not fail it.
int32_t CPartialTSCreator::SeekTSPkt(const uint8_t* packet, const uint8_t* payload, uint32_t length, bool* pass) {
  req_ = {};
  *pass = false;
  CMPEGHeader& m = mpeg_;
  const uint32_t pid = m.header.PID;
  const uint8_t unit_start = m.header.payload_unit_start_indicator;
  const uint32_t mode = params_.mode;
  const uint8_t drop_ca = params_.drop_cat_emm;
  uint8_t bad = 0;
  int32_t r = 0;
  // Mode 3 inserts no DIT of its own for a packet; the DIT packets already in the stream are
  // passed further down instead.
  auto finish = [&] {
    if (mode == 3) req_.dit = 0;
    *pass = req_.pass != 0;
    return 0;
  };

  if (pid == 0x0000) {
    // The state has to be read before the parse, which may change it; completed_now compares the
    // two.
    const uint8_t before = m.pat.state;
    if ((r = m.TS_PAT_Field(payload, length, &bad)) != 0) return r;
    if (bad) return finish();
    const bool complete = completed_now(before, m.pat.state, unit_start);
    // After acquisition, a cleared acknowledgement is answered once: a DIT marks the break, and
    // the PAT and SIT are rebuilt rather than repeated.
    if (route_.pat_acquired && !m.pat_acknowledged) {
      m.pat_acknowledged = 1;
      req_.dit = 1;
      req_.pat_rebuild = 1;
      route_.force_sit_rebuild = 1;
    } else if (complete && !route_.pat_acquired) {
      // A PMT PID given by the caller must belong to a real program of the PAT. An entry with
      // program number 0 names the network PID, so it does not count as a match.
      if (params_.pmt_pid && std::none_of(m.pat.programs.begin(), m.pat.programs.end(), [&](const _pasFIELD_PID_PROP& e) {
            return e.program_number != 0 && e.PID == params_.pmt_pid;
          }))
        return kPartsBadPmtPid;
      route_.pat_acquired = 1;
      m.pat_acknowledged = 1;
      // Without a selected PMT PID, CreatePAT could not tell which program to keep. The PAT is
      // held back and goes out just before the first PMT.
      if (!m.selected_pmt_pid) route_.pat_deferred = 1;
      req_.pat_rebuild = 1;
      route_.force_sit_rebuild = 1;
      m.InitPayloadFlag();
    }
    if (!route_.pat_acquired) return finish();
    if (!route_.pat_deferred) req_.pat = 1;
    if (complete) {
      // While no SDT has completed, the PAT paces the SIT: 29 complete PATs raise the counter from
      // 0 to 29, and the 30th resets it and requests a SIT. Once an SDT has been seen, SDT
      // completions make the request.
      if (route_.pat_counter >= 29) {
        route_.pat_counter = 0;
        if (!route_.sdt_seen) req_.sit = 1;
      } else {
        ++route_.pat_counter;
      }
      ++route_.complete_pats;
    }
    return finish();
  }
  if (pid == 0x0001 && route_.pat_acquired) {
    if ((r = m.TS_CAT_Field(payload, length, &bad)) != 0) return r;
    if (!bad && drop_ca != 1) req_.pass = 1;
    return finish();
  }
  if (m.IsEMMPID(pid)) {
    if (drop_ca != 1) req_.pass = 1;
    return finish();
  }
  if (m.IsProgramMapPID(pid)) {
    const uint8_t before = m.pmt.state;
    // The removal options apply to this parse only. They are cleared before the result is checked,
    // so a failed parse does not leave them set.
    m.SetRemovalOptions({params_.main_video_only, params_.main_audio_only, params_.drop_data_carousel,
                         params_.drop_low_layer});
    r = m.TS_PMT_Field(payload, length, &bad);
    m.SetRemovalOptions({});
    if (r != 0) return r;
    if (bad) return finish();
    const bool complete = completed_now(before, m.pmt.state, unit_start);
    // The partial PMT must be derived before it is requested, because OutputStreamToBuf writes
    // m.partial_pmt and not the parsed table.
    if (!m.pmt_acknowledged && (route_.pmt_acquired || complete)) {
      route_.pmt_acquired = 1;
      if ((r = m.CreatePAR_PMT()) != 0) return r;
      m.pmt_acknowledged = 1;
      req_.pmt_rebuild = 1;
      route_.force_sit_rebuild = 1;
    }
    if (complete && route_.pmt_acquired) req_.pat_and_pmt = 1;
    return finish();
  }
  if (m.IsNetworkPID(pid)) {
    if (!m.nit_received) {
      if ((r = m.TS_NIT_Field(payload, length, &bad)) != 0) return r;
    }
    if (pid == CSectionCreator::kSitPid) req_.pass = 1;
    return finish();
  }
  uint8_t stream_type = 0, transition = 0;
  if (m.IsElementaryPID_inPAR_PMT(pid, &stream_type, &transition)) {
    // In mode 5 an AVC stream without HDMV registrations has its parameters read from the video
    // itself. Each newly found entry is announced once, through a rebuilt PMT written ahead of
    // this packet.
    if (mode == 5 && stream_type == 0x1B && m.extension.hdmv_video.empty()) {
      ParseElementaryAVC(payload, length, static_cast<uint16_t>(pid), stream_type);
      bool fresh = false;
      for (auto& a : avc_)
        if (!a.announced) fresh = true, a.announced = 1;
      if (fresh) req_.pat_and_pmt = req_.pmt_rebuild = 1;
    } else {
      ParseElementary(payload, length, static_cast<uint16_t>(pid), stream_type);
    }
    if (transition) req_.dit = 1;
    req_.pass = 1;
    // With the gate on, AVC packets are held off until a PES start whose first NAL unit is an
    // access unit delimiter (type 9), so the output begins at a picture boundary. Once open, the
    // gate stays open for later packets.
    if (stream_type == 0x1B && params_.au_gate == 1 && !route_.gate_open) {
      uint32_t video_length = 0;
      const uint8_t* video = unit_start ? PickupVideoESDataFromPES(payload, length, &video_length) : nullptr;
      if (video && video_length > 4) {
        for (uint32_t i = 0; i + 3 < video_length; ++i)
          if (video[i] == 0 && video[i + 1] == 0 && video[i + 2] == 1) {
            if ((video[i + 3] & 0x1F) == 9) route_.gate_open = 1;
            break;
          }
      }
      // The limit is in bytes of 188-byte packets: with a limit of 1880, a packet_count_ of 10
      // keeps the gate shut and 11 (2068 bytes) opens it. A limit of 0 means no such release.
      if (!route_.gate_open && params_.au_gate_limit && packet_count_ * kTs > params_.au_gate_limit)
        route_.gate_open = 1;
      if (!route_.gate_open) req_.pass = 0;
    }
    return finish();
  }
  if (m.IsPCR_PID_inPAR_PMT(pid, &transition)) {
    if (transition) req_.dit = 1;
    req_.pass = 1;
    return finish();
  }
  // These service information PIDs are read for the SIT at most and are not passed, since the SIT
  // replaces them in the output.
  if ((pid == 0x0011 || pid == 0x0012 || pid == 0x0026 || pid == 0x0027) && (route_.pat_acquired || mode == 4)) {
    if (pid == 0x0012) {
      if ((r = m.ARIB_EIT_Field(payload, length, &bad)) != 0) return r;
      // Only the first usable EIT that finds the kept service is copied; reference_taken blocks
      // later ones.
      if (!bad && !route_.reference_taken && m.ServiceIDExist(m.partial_pmt.program_number)) {
        route_.present_event_found = 1;
        m.CopyEIS();
        route_.reference_taken = 1;
      }
    } else if (pid == 0x0011) {
      const uint8_t before = m.sdt.state;
      uint8_t pending = 1;
      if ((r = m.ARIB_SDT_Field(payload, length, &bad, &pending)) != 0) return r;
      if (!bad && !pending && completed_now(before, m.sdt.state, unit_start)) {
        route_.sdt_seen = 1;
        req_.sit = 1;
      }
    }
    return finish();
  }
  if (pid == CSectionCreator::kDitPid && (mode == 3 || mode == 5 || mode == 6)) {
    req_.pass = 1;
    if (mode == 3) route_.dit_seen = 1;
    return finish();
  }
  if (pid == 0x1FFF) return finish();
  // Between a DIT and the first PAT, mode 3 still passes packets that carry only an adaptation
  // field with a PCR, so the clock is not lost.
  if (mode == 3 && route_.dit_seen && !route_.pat_acquired && m.header.adaptation_field_control == 2 &&
      m.adaptation.PCR_flag)
    req_.pass = 1;
  (void)packet;
  return finish();
}

// Reads only the packet that starts a PES, so the PES header and the needed part of the stream
// header must both fit in its payload. Anything shorter or unexpected leaves the known rates
// unchanged.
void CPartialTSCreator::ParseElementary(const uint8_t* payload, uint32_t length, uint16_t pid, uint8_t stream_type) {
  if ((stream_type != 0x02 && stream_type != 0x0F) || !mpeg_.header.payload_unit_start_indicator) return;
  _QV_BIT_STREAM_STRUC bits;
  CBitOperator::InitBitSearch(&bits, payload, static_cast<int32_t>(length));
  const uint32_t start = CBitOperator::Getbits(&bits, 32, 1);
  const bool video = start == 0x000001E0u;
  const bool audio = start >= 0x000001C0u && start <= 0x000001C7u;
  if (bits.end_flag || !(stream_type == 0x02 ? video : audio)) return;
  CBitOperator::Getbits(&bits, 16, 1);  // PES_packet_length
  // Cleared first so that a header without a PTS can be recognised by the 0 that remains.
  mpeg_.PTS = 0;
  mpeg_.PacketHeader(&bit_operator_, &bits, 1);
  if (bits.end_flag || mpeg_.PTS == 0) return;
  // The header's end: the fixed 9 bytes and PES_header_data_length.
  const uint32_t es_at = 6 + mpeg_.pes_header_size;
  if (es_at >= length) return;
  _QV_BIT_STREAM_STRUC es;
  CBitOperator::InitBitSearch(&es, payload + es_at, static_cast<int32_t>(length - es_at));
  uint32_t rate = 0;
  if (video) {
    if (CBitOperator::Getbits(&es, 32, 1) != 0x000001B3u) return;
    // Skips picture size, aspect ratio and frame rate to reach the 18-bit bit rate, counted in
    // units of 400 bit/s: 60000 gives 24000000 bit/s.
    CBitOperator::Getbits(&es, 32, 1);
    rate = CBitOperator::Getbits(&es, 18, 1) * 400u;
  } else {
    // Requires the ADTS sync word with the MPEG-2 ID and layer 0; the mask ignores the CRC
    // protection bit.
    if ((CBitOperator::Getbits(&es, 16, 1) & 0xFFFE) != 0xFFF8) return;
    CBitOperator::Getbits(&es, 2, 1);
    const uint32_t frequency = kAacFrequency[CBitOperator::Getbits(&es, 4, 1) & 0x0F];
    CBitOperator::Getbits(&es, 1, 1);
    uint32_t channels = CBitOperator::Getbits(&es, 3, 1);
    if (channels == 7) channels = 8;
    // Counts 6 bits per sample and channel, an upper bound: stereo at 48000 Hz gives 576000 bit/s.
    // A reserved frequency index or channel value 0 gives 0, which KeepRate ignores.
    rate = channels * frequency * 6;
  }
  if (es.end_flag) return;
  KeepRate(pid, stream_type, rate);
}

// Holds one entry per PID, the latest rate replacing the earlier one.
void CPartialTSCreator::KeepRate(uint16_t pid, uint8_t stream_type, uint32_t rate) {
  if (rate == 0) return;
  for (auto& e : rates_)
    if (e.PID == pid) {
      e.rate = rate;
      return;
    }
  rates_.push_back({pid, stream_type, rate});
}

// Repeats the last SIT while its parameters still hold, and otherwise gathers new ones and builds
// it again.
int32_t CPartialTSCreator::OutputSIT() {
  bool rebuild = route_.force_sit_rebuild || !route_.sit_built;
  if (!rebuild) {
    bool changed = false;
    CheckSitParams(&changed);
    if (!changed) {
      const _dataCONTAINTER* out = nullptr;
      return AppendTable(sections_.CreateSIT(&sit_backup_, 0, &out), &out);
    }
  }
  _createSITParam param;
  uint8_t not_ready = 0;
  int32_t r = SetSITParams(&param, &not_ready);
  // Parameters that are not ready yet give no SIT and no error. The force flag stays set, so the
  // next request tries again.
  if (r != 0 || not_ready) return r;
  const _dataCONTAINTER* out = nullptr;
  r = AppendTable(sections_.CreateSIT(&param, 1, &out), &out);
  route_.force_sit_rebuild = 0;
  return r;
}

// Tables take the place of the source packet that triggered them, so the PAT and PMT branches
// return without copying it.
int32_t CPartialTSCreator::OutputStreamToBuf(const uint8_t* packet, bool pass) {
  CMPEGHeader& m = mpeg_;
  const _dataCONTAINTER* out = nullptr;
  int32_t r = 0;
  if (req_.dit && (r = AppendTable(sections_.CreateDIT(0, &out), &out)) != 0) return r;
  if (req_.sit && (r = OutputSIT()) != 0) return r;
  if (req_.pat_and_pmt) {
    if (route_.pat_deferred) {
      // The request flags were cleared since the PAT was deferred, yet CreatePAT still builds one,
      // because its buffer is empty until the first PAT is written.
      if ((r = AppendTable(sections_.CreatePAT(&m.pat, m.selected_pmt_pid, req_.pat_rebuild, &out), &out)) != 0)
        return r;
      req_.pat_rebuild = 0;
      route_.pat_deferred = 0;
    }
    _avcTraconDescList list;
    const _avcTraconDescList* given = nullptr;
    bool rewrite = false;
    if (req_.pmt_rebuild) {
      given = &list;
      if (params_.mode == 5 || m.avc_added) {
        // Mode 5 adds registrations for the listed streams; other modes only correct the existing
        // ones.
        rewrite = params_.mode != 5;
        for (const auto& a : avc_) {
          if (list.count >= _avcTraconDescList::kMax) break;
          list.list[list.count++] = {a.PID, a.stream_type, a.video_format, a.frame_rate, a.aspect_ratio};
        }
      }
    }
    if ((r = AppendTable(sections_.CreatePMT(&m.partial_pmt, m.selected_pmt_pid, &tmrd_, given, rewrite,
                                             req_.pmt_rebuild, &out),
                         &out)) != 0)
      return r;
    req_.pmt_rebuild = 0;
    // Here the PMT was triggered by a video packet, not by a PMT packet, so that packet must
    // follow it or its data would be lost.
    if (params_.mode == 5 && pass && !avc_.empty()) return Append(packet, kTs);
    return 0;
  }
  if (req_.pat) {
    r = AppendTable(sections_.CreatePAT(&m.pat, m.selected_pmt_pid, req_.pat_rebuild, &out), &out);
    req_.pat_rebuild = 0;
    return r;
  }
  return pass ? Append(packet, kTs) : 0;
}

int32_t CPartialTSCreator::WriteDIT() {
  const _dataCONTAINTER* out = nullptr;
  return AppendTable(sections_.CreateDIT(0, &out), &out);
}

}  // namespace PARTS
