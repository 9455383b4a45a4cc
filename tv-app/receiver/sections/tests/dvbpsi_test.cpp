// libdvbpsi, which no one here wrote, decodes the default broadcast's PAT, PMT, SDT, NIT, EIT
// present/following and TOT with their descriptors; our parsers read the same sections and
// must agree field by field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <tuple>

// libdvbpsi's headers need its own types first.
#include <dvbpsi/dvbpsi.h>

#include <dvbpsi/demux.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/dr.h>
#include <dvbpsi/eit.h>
#include <dvbpsi/nit.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/sdt.h>
#include <dvbpsi/tot.h>

#include "tools/tsgen/tests/ts_reader.h"
#include "tv-app/receiver/sections/descriptor_parsers.h"
#include "tv-app/receiver/sections/psi_tables.h"
#include "tv-app/receiver/sections/si_tables.h"
#include "tv-app/receiver/sections/table_views.h"
#include "tv-app/receiver/sections/tests/psisi_fixture.h"

using psisi::Bytes;
using psisi::Held;

namespace {

// Plain records both decoders fill.
struct Es {
  uint8_t type;
  uint16_t pid;
  // -1 means the stream has no stream identifier descriptor. An int holds that beside the full 0
  // to 255 range of a real tag.
  int tag;
  // Ties references to the members, so the result must not outlive the record. A field left out of
  // key() is not compared at all, so a new field has to be added here too.
  auto key() const { return std::tie(type, pid, tag); }
};
bool operator==(const Es& a, const Es& b) { return a.key() == b.key(); }
// Has no operator==, because the test compares pcr and es one by one and a failure then names the
// part that differs.
struct Pmt {
  uint16_t program = 0, pcr = 0;
  std::vector<Es> es;
};
struct Service {
  uint16_t id;
  bool schedule, present;
  uint8_t running;
  bool free_ca;
  uint8_t type;
  Bytes provider, name;
  auto key() const { return std::tie(id, schedule, present, running, free_ca, type, provider, name); }
};
bool operator==(const Service& a, const Service& b) { return a.key() == b.key(); }
struct Listed {
  uint16_t id;
  uint8_t type;
  auto key() const { return std::tie(id, type); }
};
bool operator==(const Listed& a, const Listed& b) { return a.key() == b.key(); }
struct NitTs {
  uint16_t tsid, onid;
  std::vector<Listed> services;
  // Stays 0 when the transport stream's descriptors include no satellite delivery system
  // descriptor. Both decoders keep the field's coded value, without converting it to a unit.
  uint32_t satellite_frequency;
};
bool operator==(const NitTs& a, const NitTs& b) {
  return std::tie(a.tsid, a.onid, a.services, a.satellite_frequency) ==
         std::tie(b.tsid, b.onid, b.services, b.satellite_frequency);
}
struct Event {
  uint16_t id;
  // The 40 bits as broadcast, a 16-bit Modified Julian Date and then six BCD digits of time.
  // Neither decoder converts them, so a difference points at the parsing and not at calendar
  // arithmetic. The duration is likewise six raw BCD digits.
  uint64_t start;
  uint32_t duration;
  uint8_t running;
  bool free_ca;
  Bytes name;
  std::vector<int> component_tags;
  auto key() const { return std::tie(id, start, duration, running, free_ca, name, component_tags); }
};
bool operator==(const Event& a, const Event& b) { return a.key() == b.key(); }

// What one decoder made of one transport stream. with_libdvbpsi and with_ours each fill one, and
// the test compares them. The maps are keyed by program number or service id, so the order in
// which tables arrive doesn't affect the comparison, while the vectors keep broadcast order and do
// compare it.
struct Decoded {
  std::map<uint16_t, uint16_t> pat;
  uint16_t pat_tsid = 0;
  std::map<uint16_t, Pmt> pmt;
  uint16_t sdt_tsid = 0, sdt_onid = 0;
  std::vector<Service> sdt;
  uint16_t network_id = 0;
  Bytes network_name;
  std::vector<NitTs> nit;
  std::map<uint16_t, std::vector<Event>> eit;  // present/following per service, last version
  uint64_t tot_time = 0;
  uint64_t tot_change = 0;
  std::vector<std::string> errors;
};

// Copies the bytes, so the result stays valid after the table or section it came from is freed. A
// null pointer gives an empty value whatever n says.
Bytes bytes_of(const uint8_t* p, size_t n) { return p ? Bytes(p, p + n) : Bytes{}; }
// Reads five bytes, most significant first: E1 2B 12 34 56 gives 0xE12B123456. The first two are
// widened before the shift because p[0] << 32 doesn't fit an int, and p[1] << 24 would reach its
// sign bit from 0x80 up.
uint64_t be40(const uint8_t* p) { return uint64_t{p[0]} << 32 | uint64_t{p[1]} << 24 | p[2] << 16 | p[3] << 8 | p[4]; }

// ---- libdvbpsi

void on_message(dvbpsi_t* h, const dvbpsi_msg_level_t level, const char* msg) {
  // p_sys is the Decoded that with_libdvbpsi stored in the handle. Collected errors fail the test
  // even if the tables agree.
  if (level == DVBPSI_MSG_ERROR) static_cast<Decoded*>(h->p_sys)->errors.push_back(msg);
}
// libdvbpsi hands the table over to the callback, which must delete it. The same holds for each
// callback below. Clearing first lets a later PAT version replace the earlier one instead of
// merging with it.
void on_pat(void* d, dvbpsi_pat_t* pat) {
  auto* dec = static_cast<Decoded*>(d);
  dec->pat.clear();
  dec->pat_tsid = pat->i_ts_id;
  for (auto* p = pat->p_first_program; p; p = p->p_next) dec->pat[p->i_number] = p->i_pid;
  dvbpsi_pat_delete(pat);
}
void on_pmt(void* d, dvbpsi_pmt_t* pmt) {
  Pmt rec{pmt->i_program_number, pmt->i_pcr_pid, {}};
  for (auto* es = pmt->p_first_es; es; es = es->p_next) {
    int tag = -1;
    // The first stream identifier descriptor that decodes wins, since tag < 0 stops further ones
    // from being decoded.
    for (auto* dr = es->p_first_descriptor; dr; dr = dr->p_next)
      if (dr->i_tag == 0x52 && tag < 0)
        if (auto* sid = dvbpsi_DecodeStreamIdentifierDr(dr)) tag = sid->i_component_tag;
    rec.es.push_back({es->i_type, es->i_pid, tag});
  }
  // Assigning by program number replaces the record of an earlier PMT version.
  static_cast<Decoded*>(d)->pmt[rec.program] = rec;
  dvbpsi_pmt_delete(pmt);
}
void on_sdt(void* d, dvbpsi_sdt_t* sdt) {
  auto* dec = static_cast<Decoded*>(d);
  if (sdt->i_table_id == 0x42) {
    dec->sdt.clear();
    dec->sdt_tsid = sdt->i_extension;
    dec->sdt_onid = sdt->i_network_id;
    for (auto* s = sdt->p_first_service; s; s = s->p_next) {
      Service rec{s->i_service_id, s->b_eit_schedule, s->b_eit_present, s->i_running_status, s->b_free_ca, 0, {}, {}};
      // The decoded descriptor belongs to dr and goes when the table is deleted, so the names are
      // copied out here. Without a service descriptor the type stays 0 and the names empty, as in
      // with_ours.
      for (auto* dr = s->p_first_descriptor; dr; dr = dr->p_next)
        if (dr->i_tag == 0x48)
          if (auto* sv = dvbpsi_DecodeServiceDr(dr)) {
            rec.type = sv->i_service_type;
            rec.provider = bytes_of(sv->i_service_provider_name, sv->i_service_provider_name_length);
            rec.name = bytes_of(sv->i_service_name, sv->i_service_name_length);
          }
      dec->sdt.push_back(rec);
    }
  }
  // Outside the table_id test, so that the table is released whether or not it was recorded.
  dvbpsi_sdt_delete(sdt);
}
void on_nit(void* d, dvbpsi_nit_t* nit) {
  auto* dec = static_cast<Decoded*>(d);
  dec->nit.clear();
  dec->network_id = nit->i_network_id;
  for (auto* dr = nit->p_first_descriptor; dr; dr = dr->p_next)
    if (dr->i_tag == 0x40)
      if (auto* n = dvbpsi_DecodeNetworkNameDr(dr)) dec->network_name = bytes_of(n->i_name_byte, n->i_name_length);
  for (auto* t = nit->p_first_ts; t; t = t->p_next) {
    NitTs rec{t->i_ts_id, t->i_orig_network_id, {}, 0};
    for (auto* dr = t->p_first_descriptor; dr; dr = dr->p_next) {
      if (dr->i_tag == 0x41)
        if (auto* l = dvbpsi_DecodeServiceListDr(dr))
          for (int i = 0; i < l->i_service_count; ++i)
            rec.services.push_back({l->i_service[i].i_service_id, l->i_service[i].i_service_type});
      if (dr->i_tag == 0x43)
        if (auto* sat = dvbpsi_DecodeSatDelivSysDr(dr)) rec.satellite_frequency = sat->i_frequency;
    }
    dec->nit.push_back(rec);
  }
  dvbpsi_nit_delete(nit);
}
void on_eit(void* d, dvbpsi_eit_t* eit) {
  // For an EIT the table id extension is the service id. Each new version starts that service's
  // list afresh and leaves the other services alone.
  auto& events = static_cast<Decoded*>(d)->eit[eit->i_extension];
  events.clear();
  for (auto* e = eit->p_first_event; e; e = e->p_next) {
    Event rec{e->i_event_id, e->i_start_time, e->i_duration, e->i_running_status, e->b_free_ca, {}, {}};
    for (auto* dr = e->p_first_descriptor; dr; dr = dr->p_next) {
      if (dr->i_tag == 0x4D)
        if (auto* se = dvbpsi_DecodeShortEventDr(dr))
          rec.name = bytes_of(se->i_event_name, size_t(se->i_event_name_length));
      if (dr->i_tag == 0x50)
        if (auto* c = dvbpsi_DecodeComponentDr(dr)) {
          rec.component_tags.push_back(c->i_component_tag);
          // libdvbpsi frees the decoded descriptor but not the text it allocated for it.
          free(c->i_text);
          // The decoded struct stays attached to the descriptor until the table is deleted, so it
          // must not keep a pointer to freed text.
          c->i_text = nullptr;
        }
    }
    events.push_back(rec);
  }
  dvbpsi_eit_delete(eit);
}
void on_tot(void* d, dvbpsi_tot_t* tot) {
  auto* dec = static_cast<Decoded*>(d);
  dec->tot_time = tot->i_utc_time;
  for (auto* dr = tot->p_first_descriptor; dr; dr = dr->p_next)
    if (dr->i_tag == 0x58)
      if (auto* lto = dvbpsi_DecodeLocalTimeOffsetDr(dr))
        if (lto->i_local_time_offsets_number > 0) dec->tot_change = lto->p_local_time_offset[0].i_time_of_change;
  dvbpsi_tot_delete(tot);
}
// The demux calls this when it meets a table id and extension that has no decoder yet. Attaching
// one here is what makes the sections decode, and a table id not listed is ignored. For the EIT
// that means one decoder per service, and 0x4E limits it to present/following of the actual
// transport stream.
void on_new_table(dvbpsi_t* h, uint8_t table_id, uint16_t ext, void* d) {
  if (table_id == 0x42) dvbpsi_sdt_attach(h, table_id, ext, on_sdt, d);
  if (table_id == 0x40) dvbpsi_nit_attach(h, table_id, ext, on_nit, d);
  if (table_id == 0x4E) dvbpsi_eit_attach(h, table_id, ext, on_eit, d);
  if (table_id == 0x73) dvbpsi_tot_attach(h, table_id, ext, on_tot, d);
}

// Pushes the stream's packets through libdvbpsi. The callbacks write into the local d during
// dvbpsi_packet_push, so the handles must be gone before d is returned.
Decoded with_libdvbpsi(size_t index) {
  const auto& spec = psisi::default_spec().streams[index];
  Decoded d;
  std::map<uint16_t, dvbpsi_t*> handles;
  // One handle per PID, because a handle follows the continuity counter and the partly gathered
  // section of a single PID.
  auto handle = [&](uint16_t pid) {
    dvbpsi_t* h = dvbpsi_new(on_message, DVBPSI_MSG_ERROR);
    h->p_sys = &d;
    handles[pid] = h;
    return h;
  };
  dvbpsi_pat_attach(handle(0x0000), on_pat, &d);
  // The PMT decoder is given its program number up front and takes only that program's tables.
  for (const auto& s : spec.services) dvbpsi_pmt_attach(handle(s.pmt_pid), s.service_id, on_pmt, &d);
  // These PIDs can carry several table ids, so they get a demux, and on_new_table picks the
  // decoder.
  for (uint16_t pid : {0x0010, 0x0011, 0x0012, 0x0014}) dvbpsi_AttachDemux(handle(pid), on_new_table, &d);
  std::vector<quarn::tsgen::testing::Packet> packets;
  EXPECT_TRUE(quarn::tsgen::testing::split_packets(psisi::stream_of(index), 188, packets));
  for (const auto& p : packets) {
    auto it = handles.find(p.pid());
    // The cast is needed because libdvbpsi takes a non-const pointer.
    if (it != handles.end()) dvbpsi_packet_push(it->second, const_cast<uint8_t*>(p.p));
  }
  // Each handle must be detached by the counterpart of its attach call, before dvbpsi_delete. The
  // kind is told from the PID alone, so a PMT PID must not be 0x0000 or lie in 0x0010 to 0x0014,
  // and a new demux PID outside that range needs its own case.
  for (auto& [pid, h] : handles) {
    if (pid == 0x0000)
      dvbpsi_pat_detach(h);
    else if (pid >= 0x0010 && pid <= 0x0014)
      dvbpsi_DetachDemux(h);
    else
      dvbpsi_pmt_detach(h);
    dvbpsi_delete(h);
  }
  return d;
}

// ---- ours

bool valid(int32_t (*check)(const uint8_t*, uint32_t, int32_t*), const Bytes& s) {
  // Starts at -1 so that a check which returns 0 without setting a verdict doesn't count as valid.
  int32_t verdict = -1;
  return check(s.data(), uint32_t(s.size()), &verdict) == 0 && verdict == 0;
}

// Works on whole sections instead of packets. For PAT, SDT and NIT each valid section clears what
// the one before left, so the last one stands, and the comparison relies on each of these tables
// fitting in one section.
Decoded with_ours(size_t index) {
  const auto& spec = psisi::default_spec().streams[index];
  Decoded d;
  for (const Bytes& s : psisi::sections_of(index, 0x0000)) {
    if (!valid(PAT_checkValidity, s)) continue;
    Held<CPat> pat(s);
    d.pat.clear();
    d.pat_tsid = pat.view.getTransportStreamId();
    // The loop accessors take a handle and not a bare index: entry 2 is 0x10002.
    for (uint32_t i = 0; i < pat.view.getNumberOfLoopEntities(); ++i)
      d.pat[pat.view.getProgramNumber(0x10000 | i)] = pat.view.getPID(0x10000 | i);
  }
  for (const auto& service : spec.services)
    for (const Bytes& s : psisi::sections_of(index, service.pmt_pid)) {
      if (!valid(PMT_checkValidity, s)) continue;
      Held<CPmt> pmt(s);
      Pmt rec{pmt.view.getProgramNumber(), pmt.view.getPCRPID(), {}};
      for (uint32_t i = 0; i < pmt.view.getNumberOfLoopEntities(); ++i) {
        // The view reports a missing tag as 0xFF, which becomes the -1 that on_pmt uses.
        const uint8_t tag = pmt.view.getComponentTag(0x10000 | i);
        rec.es.push_back(
            {pmt.view.getStreamType(0x10000 | i), pmt.view.getElementaryPID(0x10000 | i), tag == 0xFF ? -1 : tag});
      }
      d.pmt[rec.program] = rec;
    }
  for (const Bytes& s : psisi::sections_of(index, 0x0011)) {
    // The first byte is the table id. Other tables may share this PID, and only the SDT of the
    // actual transport stream is compared.
    if (s[0] != 0x42 || !valid(SDT_checkValidity, s)) continue;
    Held<CSdt> sdt(s);
    d.sdt.clear();
    d.sdt_tsid = sdt.view.getTransportStreamId();
    d.sdt_onid = sdt.view.getOriginalNetworkId();
    for (uint32_t i = 0; i < sdt.view.getNumberOfServiceLoopEntities(); ++i) {
      const LoopHandle h = 0x10000 | i;
      Service rec{sdt.view.getServiceId(h),
                  sdt.view.getEITScheduleFlag(h) != 0,
                  sdt.view.getEITPresentFollowingFlag(h) != 0,
                  sdt.view.getRunningStatus(h),
                  sdt.view.getFreeCAMode(h) != 0,
                  0,
                  {},
                  {}};
      CServiceDescriptor sv;
      if (sdt.view.getDescriptor(h, &sv) == 0) {
        uint32_t n = 0;
        rec.type = sv.getServiceType();
        const uint8_t* p = sv.getServiceProviderName(&n);
        rec.provider = bytes_of(p, n);
        p = sv.getServiceName(&n);
        rec.name = bytes_of(p, n);
      }
      d.sdt.push_back(rec);
    }
  }
  for (const Bytes& s : psisi::sections_of(index, 0x0010)) {
    if (s[0] != 0x40 || !valid(NIT_checkValidity, s)) continue;
    Held<CNit> nit(s);
    d.nit.clear();
    d.network_id = nit.view.getNetworkId();
    CNetworkNameDescriptor name;
    if (nit.view.getDescriptor(&name) == 0) {
      const uint8_t* p = nullptr;
      uint32_t n = 0;
      name.getPrivateData(&p, &n);
      // The private data starts with the descriptor's tag and length bytes, which are not part of
      // the name: 10 bytes hold a name of 8.
      d.network_name = bytes_of(p + 2, n - 2);
    }
    for (uint32_t i = 0; i < nit.view.getNumberOfTSLoopEntities(); ++i) {
      const LoopHandle h = 0x10000 | i;
      NitTs rec{nit.view.getTransportStreamId(h), nit.view.getOriginalNetworkId(h), {}, 0};
      CServiceListDescriptor list;
      if (nit.view.getDescriptor(h, &list) == 0)
        for (uint32_t k = 0; k < list.getNumberOfService(); ++k)
          rec.services.push_back({list.getServiceId(int32_t(k)), list.getServiceType(int32_t(k))});
      CSatelliteDeliverySystemDescriptor sat;
      if (nit.view.getDescriptor(h, &sat) == 0) rec.satellite_frequency = sat.getFrequency();
      d.nit.push_back(rec);
    }
  }
  // Present/following: sections 0 and 1 of the last version of each service.
  std::map<uint16_t, std::map<uint8_t, Bytes>> latest;
  // Gathers first and decodes afterwards, since present and following come in separate sections
  // that have to end up in one list, as libdvbpsi delivers them.
  for (const Bytes& s : psisi::sections_of(index, 0x0012))
    if (s[0] == 0x4E && valid(EIT_checkValidity, s)) {
      Held<CEit> eit(s);
      auto& parts = latest[eit.view.getServiceId()];
      // A changed version drops the sections held so far, so that two versions never mix. With
      // sections 0 and 1 of version 3 held, section 0 of version 4 clears both and is then stored
      // alone until its section 1 comes. A repetition of the same version just overwrites its own
      // entry.
      if (!parts.empty() && Held<CEit>(parts.begin()->second).view.getVersionNumber() != eit.view.getVersionNumber())
        parts.clear();
      parts[eit.view.getSectionNumber()] = s;
    }
  for (const auto& [service, parts] : latest) {
    auto& events = d.eit[service];
    // The inner map is ordered by section number, so the present event comes before the following
    // one whatever order they arrived in.
    for (const auto& [number, s] : parts) {
      Held<CEit> eit(s);
      for (uint32_t i = 0; i < eit.view.getNumberOfLoopEntities(); ++i) {
        const LoopHandle h = 0x10000 | i;
        uint8_t n = 0;
        const uint8_t* start = eit.view.getStartTime(h, &n);
        const uint8_t* duration = eit.view.getDuration(h, &n);
        // A null start or duration gives 0. Duration bytes 01 30 00 give 0x013000, which is 1 h 30
        // min in BCD and is compared undecoded.
        Event rec{eit.view.getEventId(h),
                  start ? be40(start) : 0,
                  duration ? uint32_t(duration[0] << 16 | duration[1] << 8 | duration[2]) : 0,
                  eit.view.getRunningStatus(h),
                  eit.view.getFreeCAMode(h) != 0,
                  {},
                  {}};
        CShortEventDescriptor se;
        if (eit.view.bindDescriptor(h, 0, &se)) {
          uint32_t len = 0;
          const uint8_t* p = se.getEventName(&len);
          rec.name = bytes_of(p, len);
        }
        // k counts the event's component descriptors, and the first bind that fails ends the loop.
        // The tags are therefore in broadcast order, as on_eit collects them.
        for (uint32_t k = 0;; ++k) {
          CComponentDescriptor c;
          if (!eit.view.bindDescriptor(h, k, &c)) break;
          rec.component_tags.push_back(c.getComponentTag());
        }
        events.push_back(rec);
      }
    }
  }
  for (const Bytes& s : psisi::sections_of(index, 0x0014)) {
    if (!valid(TOT_checkValidity, s)) continue;
    Held<CTot> tot(s);
    unsigned char n = 0;
    d.tot_time = be40(tot.view.getJstTime(&n));
    const uint8_t* lto = nullptr;
    uint32_t size = 0;
    // The first time of change starts at byte 8, after tag and length (2), country code (3),
    // region and polarity (1) and offset (2). Its 5 bytes make 13 the smallest usable size. If the
    // first descriptor is of another kind, tot_change stays 0.
    if (TOT_getDescriptor(s.data(), uint32_t(s.size()), 0, &lto, &size) == 0 && lto[0] == 0x58 && size >= 13)
      d.tot_change = be40(lto + 8);
  }
  return d;
}

class Libdvbpsi : public ::testing::TestWithParam<size_t> {};

// The assertions that libdvbpsi's tables are not empty keep the test from passing when both
// decoders found nothing.
TEST_P(Libdvbpsi, DecodesTheSameTablesFieldByField) {
  const Decoded theirs = with_libdvbpsi(GetParam());
  const Decoded ours = with_ours(GetParam());
  // front() is evaluated only when the expectation fails, and then the list has at least one
  // entry.
  EXPECT_TRUE(theirs.errors.empty()) << theirs.errors.front();
  ASSERT_FALSE(theirs.pat.empty());
  EXPECT_EQ(ours.pat_tsid, theirs.pat_tsid);
  EXPECT_EQ(ours.pat, theirs.pat);
  // Equal sizes, together with at() finding each program below, show that both sides hold the same
  // set of programs. A program missing from ours makes at() throw, which fails the test.
  ASSERT_EQ(ours.pmt.size(), theirs.pmt.size());
  for (const auto& [program, pmt] : theirs.pmt) {
    SCOPED_TRACE(program);
    const Pmt& mine = ours.pmt.at(program);
    EXPECT_EQ(mine.pcr, pmt.pcr);
    EXPECT_EQ(mine.es, pmt.es);
  }
  EXPECT_EQ(ours.sdt_tsid, theirs.sdt_tsid);
  EXPECT_EQ(ours.sdt_onid, theirs.sdt_onid);
  ASSERT_FALSE(theirs.sdt.empty());
  EXPECT_EQ(ours.sdt, theirs.sdt);
  EXPECT_EQ(ours.network_id, theirs.network_id);
  EXPECT_EQ(ours.network_name, theirs.network_name);
  ASSERT_FALSE(theirs.nit.empty());
  EXPECT_EQ(ours.nit, theirs.nit);
  ASSERT_FALSE(theirs.eit.empty());
  EXPECT_EQ(ours.eit, theirs.eit);
  ASSERT_NE(theirs.tot_time, 0u);
  EXPECT_EQ(ours.tot_time, theirs.tot_time);
  EXPECT_EQ(ours.tot_change, theirs.tot_change);
}

// The values index default_spec().streams, so each must exist there. A stream added to the spec is
// compared only once its index is listed here.
INSTANTIATE_TEST_SUITE_P(Streams, Libdvbpsi, ::testing::Values(0, 1, 2, 3, 4));

}  // namespace
