// The SIT parameters of the partial-TS creator: gathered from the parser's tables (peak rate,
// network, the kept service's SDT entry, the present event), kept as the backup of the last SIT,
// and compared with the tables now to decide whether the SIT is rebuilt or repeated.
#include <algorithm>

#include "disc-writer/move/partial-ts/partial_ts_creator.h"

namespace PARTS {
namespace {

// SetSITParams refills the caller's parameters from the parser's tables and stores a copy in
// sit_backup_, with peak_estimated_ noting whether a default video rate went into it.
// CheckSitParams recomputes the rate, looks up the service and event through the same helpers and
// compares them with that backup, so a comparison relies on an earlier SetSITParams that was
// ready. ReleaseSitParams empties the backup.
constexpr uint32_t kVideoDefault = 40250000, kAudioDefault = 1978000, kRateMargin = 250000;

// The newest present-event entry of the service that holds events, or null.
const _eisFILELDPROP* newest_event_of(const CMPEGHeader& m, uint16_t service) {
  // Walks backwards so that the latest stored entry wins. Entries without events are skipped,
  // which lets callers take events.front() unchecked.
  for (auto it = m.eit_history.rbegin(); it != m.eit_history.rend(); ++it)
    if (it->service_id == service && !it->events.empty()) return &*it;
  return nullptr;
}

}  // namespace

// Adds up the 0x02 and 0x0F streams in 64 bits and converts to units of 400 bit/s. With one stream
// of each type and neither measured, (40250000 + 1978000) / 400 gives 105570 and *estimated
// becomes 1.
void CPartialTSCreator::CalculatePeakRate(uint32_t* rate, uint8_t* estimated) const {
  uint64_t sum = 0;
  *estimated = 0;
  for (const auto& s : mpeg_.partial_pmt.streams) {
    if (s.stream_type != 0x02 && s.stream_type != 0x0F) continue;
    const auto it = std::find_if(rates_.begin(), rates_.end(), [&](const _esPARAMETER& e) { return e.PID == s.elementary_PID; });
    if (it != rates_.end()) {
      sum += uint64_t{it->rate} + kRateMargin;
    } else if (s.stream_type == 0x02) {
      sum += kVideoDefault;
      *estimated = 1;
    } else {
      // This default leaves *estimated alone: only a missing video rate marks the sum as
      // provisional.
      sum += kAudioDefault;
    }
  }
  *rate = static_cast<uint32_t>(sum / 400);
}

// Searches from the latest entry with section_number 0 to the end of the history, so older rounds
// of the table are ignored: for section numbers 0, 1, 0, 1 it starts at index 2. Without a section
// 0 only the last entry is searched. The outputs are written only when true is returned.
bool CPartialTSCreator::PickupServiceIdx(size_t* section, size_t* service) const {
  const auto& h = mpeg_.sdt_history;
  if (h.empty()) return false;
  size_t from = h.size() - 1;
  if (h[from].section_number != 0) {
    for (size_t i = h.size(); i-- > 0;)
      if (h[i].section_number == 0) {
        from = i;
        break;
      }
  }
  const uint16_t wanted = mpeg_.partial_pmt.program_number;
  for (size_t i = from; i < h.size(); ++i)
    for (size_t k = 0; k < h[i].services.size(); ++k)
      if (h[i].services[k].service_id == wanted) {
        *section = i;
        *service = k;
        return true;
      }
  return false;
}

int32_t CPartialTSCreator::SetSITParams(_createSITParam* p, uint8_t* not_ready) {
  const CMPEGHeader& m = mpeg_;
  p->clear();
  *not_ready = 0;
  // Without a present event the SIT waits for 60 complete PATs, except in mode 4. This exit also
  // returns kPartsOk, so the caller must look at *not_ready; the previous backup stays as it was.
  if (!m.selected_pmt_pid || (!route_.present_event_found && route_.complete_pats < 60 && params_.mode != 4) ||
      m.sdt_history.empty()) {
    *not_ready = 1;
    return kPartsOk;
  }
  p->network_id = m.nit_received ? m.nit.network_id : params_.network_id;
  p->broadcast_kind = m.extension.system_management.parsed ? m.extension.system_management.broadcasting_identifier : 2;
  uint8_t estimated = 0;
  CalculatePeakRate(&p->peak_rate, &estimated);
  size_t section = 0, index = 0;
  _sdsSERVICEPROP unfiltered;
  if (PickupServiceIdx(&section, &index)) {
    const _sdsSERVICEPROP& found = m.sdt_history[section].services[index];
    CMPEGHeader::CopySDTServiceProp(found, &p->service, 1);
    CMPEGHeader::CopySDTServiceProp(found, &unfiltered, 0);
    p->service_found = 1;
  }
  if (route_.present_event_found) {
    if (const _eisFILELDPROP* e = newest_event_of(m, m.partial_pmt.program_number)) {
      const _eisEVENTINFO& ev = e->events.front();
      p->event_id = ev.event_id;
      p->start_time.mjd = ev.start_mjd;
      std::copy(std::begin(ev.start_bcd), std::end(ev.start_bcd), p->start_time.bcd);
      p->duration = ev.duration;
      p->event_byte = ev.running_status;
      size_t at = 0;
      for (const auto& d : ev.descriptors) {
        const size_t body = at;
        // The offset advances before any descriptor is skipped, so the next body is still found in
        // ev.bytes. A length running past the end stops the loop.
        at += d.descriptor_length;
        if (at > ev.bytes.size()) break;
        const bool repeated = std::any_of(p->service.descriptors.begin(), p->service.descriptors.end(),
                                          [&](const _tsDESCRIPTOR& s) { return s.descriptor_tag == d.descriptor_tag; });
        if (repeated || !CMPEGHeader::CheckSITDescriptor(d, 1)) continue;
        p->event_descriptors.push_back(d);
        p->event_bytes.insert(p->event_bytes.end(), ev.bytes.begin() + static_cast<long>(body),
                              ev.bytes.begin() + static_cast<long>(at));
      }
    }
  }
  route_.sit_built = 1;
  sit_backup_ = *p;
  // The backup takes the copy made with 0 because CheckSitParams compares its
  // descriptors_loop_length with the table's own entry.
  sit_backup_.service = std::move(unfiltered);
  if (!p->service_found) sit_backup_.service = {};
  peak_estimated_ = estimated;
  return kPartsOk;
}

void CPartialTSCreator::CheckSitParams(bool* changed) {
  CMPEGHeader& m = mpeg_;
  *changed = false;
  uint32_t rate = 0;
  uint8_t estimated = 0;
  CalculatePeakRate(&rate, &estimated);
  // A higher rate always counts as a change, a lower one only when it replaces an estimate. After
  // 105570 from defaults, a measured video rate of 20000000 gives 55570 and triggers a rebuild;
  // later drops do not.
  if (rate > sit_backup_.peak_rate || (!estimated && rate != sit_backup_.peak_rate && peak_estimated_)) {
    *changed = true;
    // SetSITParams reads the newest event anyway, so the pending event change is used up here too.
    m.eit_changed = 0;
    return;
  }
  size_t section = 0, index = 0;
  if (PickupServiceIdx(&section, &index)) {
    const _sdsSERVICEPROP& s = m.sdt_history[section].services[index];
    if (s.running_status != sit_backup_.service.running_status ||
        s.descriptors_loop_length != sit_backup_.service.descriptors_loop_length) {
      *changed = true;
      m.eit_changed = 0;
      return;
    }
  }
  if (route_.present_event_found) {
    if (m.eit_changed) {
      *changed = true;
      m.eit_changed = 0;
      return;
    }
    // Covers a backup without event descriptors, such as one built after 60 PATs with no present
    // event.
    const _eisFILELDPROP* e = newest_event_of(m, m.partial_pmt.program_number);
    if (e && !e->events.front().descriptors.empty() && sit_backup_.event_descriptors.empty()) *changed = true;
  }
}

// The cleared backup has peak rate 0, so the next check reports a change for any rate above 0.
void CPartialTSCreator::ReleaseSitParams() { sit_backup_.clear(); }

}  // namespace PARTS
