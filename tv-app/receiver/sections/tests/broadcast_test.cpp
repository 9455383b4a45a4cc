// The default broadcast's tables, parsed through the table views and descriptor objects,
// against what tsgen was told to broadcast.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "tools/tsgen/aribtext.h"
#include "tv-app/receiver/sections/arib_tables.h"
#include "tv-app/receiver/sections/arib_views.h"
#include "tv-app/receiver/sections/descriptor_parsers.h"
#include "tv-app/receiver/sections/psi_tables.h"
#include "tv-app/receiver/sections/si_tables.h"
#include "tv-app/receiver/sections/table_views.h"
#include "tv-app/receiver/sections/tests/psisi_fixture.h"

using psisi::Bytes;
using psisi::Held;
using quarn::tsgen::ServiceSpec;
using quarn::tsgen::TransportStreamSpec;
using quarn::tsgen::Wave;
using namespace quarn::receiver;

namespace {

// The accessors hand back a pointer into the section plus a length. Copying the bytes into a
// vector lets EXPECT_EQ compare and print them, and a null pointer becomes an empty vector
// whatever n holds, so an absent field fails a comparison with text instead of being dereferenced.
Bytes piece(const uint8_t* p, uint32_t n) { return p ? Bytes(p, p + n) : Bytes{}; }

// Decodes a 5-byte MJD + BCD time to seconds on the Japan-time scale.
int64_t mjd_bcd(const uint8_t* t) {
  // Each nibble is one decimal digit: 0x45 gives 4 * 10 + 5 = 45. A nibble above 9 is not
  // rejected.
  auto bcd = [](uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); };
  // The day number is big-endian, and the shift binds tighter than the OR, so no parentheses are
  // needed.
  const int64_t mjd = t[0] << 8 | t[1];
  // 40587 is the Modified Julian Date of 1970-01-01. Day 40588 at 01 02 03 gives 86400 + 3600 +
  // 120 + 3 = 90123. The time of day is already Japan time, so callers compare the result with
  // now_utc + 9 * 3600.
  return (mjd - 40587) * 86400 + bcd(t[2]) * 3600 + bcd(t[3]) * 60 + bcd(t[4]);
}
// Takes three BCD bytes, hours first: 01 30 00 gives 3600 + 1800 = 5400 seconds.
int64_t bcd_duration(const uint8_t* t) {
  auto bcd = [](uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); };
  return bcd(t[0]) * 3600 + bcd(t[1]) * 60 + bcd(t[2]);
}

using CheckFn = int32_t (*)(const uint8_t*, uint32_t, int32_t*);
// Runs one table check and requires both that the call succeeds and that its verdict is 0. The
// ASSERT leaves only this helper, so a caller goes on to parse the section even after a failure
// here.
void expect_valid(CheckFn check, const Bytes& s) {
  // Starting from a value other than 0 makes a check that returns success without writing its
  // verdict fail the expectation below.
  int32_t verdict = 1;
  ASSERT_EQ(check(s.data(), static_cast<uint32_t>(s.size()), &verdict), 0);
  EXPECT_EQ(verdict, 0) << "table 0x" << std::hex << int(s.empty() ? 0 : s[0]);
}

// One expected entry of the PMT's stream loop. The lists below fill it by position, so the field
// order type, tag, pid must match their braces.
struct Stream {
  uint8_t type, tag;
  uint16_t pid;
};
// Builds the stream list that the PMT of a service must carry, in loop order, because the test
// compares entry by entry. Captions come after the second audio stream, so a service with one
// shifts them from index 2 to index 3.
std::vector<Stream> expected_streams(const ServiceSpec& s) {
  // A one-segment service returns here with three fixed entries; its second audio, superimpose and
  // carousel PIDs are not looked at.
  if (s.one_segment) return {{0x1B, 0x81, s.video_pid}, {0x0F, 0x83, s.audio_pid}, {0x06, 0x87, s.caption_pid}};
  std::vector<Stream> v{{0x02, 0x00, s.video_pid}, {0x0F, 0x10, s.audio_pid}};
  // A PID of 0 in the spec means that the service has no such stream, here and for the two
  // optional streams below.
  if (s.second_audio_pid) v.push_back({0x0F, 0x11, s.second_audio_pid});
  v.push_back({0x06, 0x30, s.caption_pid});
  if (s.superimpose_pid) v.push_back({0x06, 0x38, s.superimpose_pid});
  if (s.carousel_pid) v.push_back({0x0D, 0x79, s.carousel_pid});
  return v;
}

// The test parameter is an index into the default spec's streams. The same index goes to the psisi
// helpers, so the parsed sections and the expected values come from the same stream.
class DefaultBroadcast : public ::testing::TestWithParam<size_t> {
 protected:
  const TransportStreamSpec& ts() const { return psisi::default_spec().streams[GetParam()]; }
};

// Entry 0 of the programme loop has to be the network entry, programme number 0 on PID 0x0010. The
// services follow in spec order, which shifts their loop index by one against the spec's index.
TEST_P(DefaultBroadcast, PatListsTheNetworkAndEveryProgramme) {
  const auto sections = psisi::sections_of(GetParam(), 0x0000);
  ASSERT_EQ(sections.size(), 1u);
  expect_valid(PAT_checkValidity, sections[0]);
  Held<CPat> pat(sections[0]);
  EXPECT_EQ(pat.view.getTransportStreamId(), ts().transport_stream_id);
  // The extra entry is the network's: three services make four entries. An ASSERT is used because
  // the loop below asks for entries up to that count.
  ASSERT_EQ(pat.view.getNumberOfLoopEntities(), ts().services.size() + 1);
  LoopHandle h = kLoopHandleUnset;
  ASSERT_EQ(pat.view.getProgramLoopHandle(0, &h), 0u);
  EXPECT_EQ(pat.view.getProgramNumber(h), 0);
  EXPECT_EQ(pat.view.getPID(h), 0x0010);
  for (size_t i = 0; i < ts().services.size(); ++i) {
    // The handle variable is refilled for each entry, so the getters for one entry have to run
    // before the next call.
    ASSERT_EQ(pat.view.getProgramLoopHandle(static_cast<uint32_t>(i + 1), &h), 0u);
    EXPECT_EQ(pat.view.getProgramNumber(h), ts().services[i].service_id);
    EXPECT_EQ(pat.view.getPID(h), ts().services[i].pmt_pid);
  }
}

// Each service has its own PMT on its own PID. The stream loop must match expected_streams in
// number and order, and a data component descriptor may appear only on the caption and superimpose
// streams.
TEST_P(DefaultBroadcast, PmtGivesPcrStreamsAndComponentTags) {
  for (const ServiceSpec& s : ts().services) {
    // Adds the service id to failures in this round of the loop, which otherwise would not show
    // which PMT was wrong.
    SCOPED_TRACE(s.service_id);
    const Bytes section = psisi::first_with_table(GetParam(), s.pmt_pid, 0x02);
    ASSERT_FALSE(section.empty());
    expect_valid(PMT_checkValidity, section);
    Held<CPmt> pmt(section);
    EXPECT_EQ(pmt.view.getProgramNumber(), s.service_id);
    EXPECT_EQ(pmt.view.getPCRPID(), 0x01FF);
    EXPECT_EQ(pmt.view.getECMPID(), 0x1FFF);  // nothing is scrambled
    const auto want = expected_streams(s);
    // The loop below indexes want and the PMT with the same i, so a different count has to stop
    // the test first.
    ASSERT_EQ(pmt.view.getNumberOfLoopEntities(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      LoopHandle h = kLoopHandleUnset;
      ASSERT_EQ(pmt.view.getEsLoopHandle(static_cast<uint32_t>(i), &h), 0u);
      EXPECT_EQ(pmt.view.getStreamType(h), want[i].type);
      EXPECT_EQ(pmt.view.getElementaryPID(h), want[i].pid);
      EXPECT_EQ(pmt.view.getComponentTag(h), want[i].tag);
      // Declared inside the loop so that each stream starts with a fresh object and nothing found
      // for an earlier stream can remain in it.
      CDataComponentDescriptor data;
      // These are the tags that expected_streams gives to caption and superimpose PIDs. A new
      // caption tag there has to be added here too, or the stream would fall into the branch that
      // expects no descriptor.
      if (want[i].tag == 0x30 || want[i].tag == 0x87 || want[i].tag == 0x38) {
        ASSERT_EQ(pmt.view.getDescriptor(h, &data), 0u);
        EXPECT_EQ(data.getDataComponentID(), 0x0008);  // ARIB captions
        EXPECT_EQ(data.getAdditionalDataComponentInfoLength(), 1u);
      } else {
        // Checks the exact code and not just a nonzero result, so that a parse error cannot pass
        // for a missing descriptor.
        EXPECT_EQ(pmt.view.getDescriptor(h, &data), kSectionNothingMore);
      }
    }
    uint32_t count = 0;
    // This count covers the descriptors of the programme itself, ahead of the stream loop. The
    // function works on the raw section bytes and returns its result through the pointer, while
    // its return value only reports success.
    ASSERT_EQ(PMT_getNumberOfProgramLoopDescriptors(section.data(), uint32_t(section.size()), &count), 0);
    EXPECT_EQ(count, s.parental_rating ? 1u : 0u);
  }
}

// Checks the service loop against the spec, entry i against service i. The optional descriptors
// are tested both ways: with the right contents when the spec asks for them, and with the exact
// result code when it does not.
TEST_P(DefaultBroadcast, SdtGivesServicesTypesNamesAndLogos) {
  const Bytes section = psisi::first_with_table(GetParam(), 0x0011, 0x42);
  ASSERT_FALSE(section.empty());
  expect_valid(SDT_checkValidity, section);
  Held<CSdt> sdt(section);
  EXPECT_EQ(sdt.view.getTransportStreamId(), ts().transport_stream_id);
  EXPECT_EQ(sdt.view.getOriginalNetworkId(), ts().original_network_id);
  ASSERT_EQ(sdt.view.getNumberOfServiceLoopEntities(), ts().services.size());
  for (size_t i = 0; i < ts().services.size(); ++i) {
    const ServiceSpec& s = ts().services[i];
    SCOPED_TRACE(s.service_id);
    LoopHandle h = kLoopHandleUnset;
    ASSERT_EQ(sdt.view.getServiceLoopHandle(static_cast<uint32_t>(i), &h), 0u);
    EXPECT_EQ(sdt.view.getServiceId(h), s.service_id);
    EXPECT_EQ(sdt.view.getEITScheduleFlag(h), 1);
    EXPECT_EQ(sdt.view.getEITPresentFollowingFlag(h), 1);
    EXPECT_EQ(sdt.view.getRunningStatus(h), 4);
    EXPECT_EQ(sdt.view.getFreeCAMode(h), 0);
    CServiceDescriptor service;
    // The type of the object passed in decides which descriptor of the entry is fetched; the same
    // handle serves for the service, logo and linkage descriptors.
    ASSERT_EQ(sdt.view.getDescriptor(h, &service), 0u);
    EXPECT_EQ(service.getServiceType(), s.service_type);
    // Receives the length from each accessor below in turn, so a value must be used before the
    // next call overwrites it. The check of getServiceNameLength depends on this: it needs the
    // length of the service name, not that of the provider name.
    uint32_t n = 0;
    const uint8_t* name = service.getServiceName(&n);
    // The spec holds UTF-8 text and the table holds ARIB-coded text, so the expected string is
    // encoded first and the bytes are compared.
    EXPECT_EQ(piece(name, n), quarn::tsgen::arib(s.name));
    EXPECT_EQ(service.getServiceNameLength(), n);
    const uint8_t* provider = service.getServiceProviderName(&n);
    EXPECT_EQ(piece(provider, n), quarn::tsgen::arib(ts().broadcaster_name));
    CLogoTransmissionDescriptor logo;
    // A logo_id of 0 in the spec means that the service has no logo.
    if (s.logo_id) {
      ASSERT_EQ(sdt.view.getDescriptor(h, &logo), 0u);
      EXPECT_EQ(logo.getLogoTransmissionType(), 1);
      EXPECT_EQ(logo.getLogoId(), s.logo_id);
      EXPECT_EQ(logo.getLogoVersion(), 1);
      // The download data id equals the logo id. The CDT test relies on the same rule from the
      // other side, so the two tables can be matched by this id.
      EXPECT_EQ(logo.getDownloadDataId(), s.logo_id);
    } else {
      EXPECT_EQ(sdt.view.getDescriptor(h, &logo), kSectionNothingMore);
    }
    CLinkageDescriptor link;
    if (s.linkage_service_id) {
      ASSERT_EQ(sdt.view.getDescriptor(h, &link), 0u);
      EXPECT_EQ(link.getServiceId(), s.linkage_service_id);
      EXPECT_EQ(link.getTransportStreamId(), ts().transport_stream_id);
      EXPECT_EQ(link.getLinkageType(), 0x04);
      link.getPrivateDataByte(&n);
      // The private data is one byte longer than the encoded message. The returned pointer is
      // ignored here, as only the length is compared.
      EXPECT_EQ(n, 1 + quarn::tsgen::arib(s.linkage_message).size());
    } else {
      // A missing linkage gives a different code from the missing logo above, so the two constants
      // cannot be swapped.
      EXPECT_EQ(sdt.view.getDescriptor(h, &link), kSectionNoLoop);
    }
  }
}

// Reads the network name, then the entry for this stream, then the delivery descriptor that fits
// the stream's wave. The handle h stays on entry 0 from its first use to the end.
TEST_P(DefaultBroadcast, NitGivesDeliveryDataAndServiceLists) {
  const Bytes section = psisi::first_with_table(GetParam(), 0x0010, 0x40);
  ASSERT_FALSE(section.empty());
  expect_valid(NIT_checkValidity, section);
  Held<CNit> nit(section);
  EXPECT_EQ(nit.view.getNetworkId(), ts().network_id);
  CNetworkNameDescriptor name;
  ASSERT_EQ(nit.view.getDescriptor(&name), 0u);
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  name.getPrivateData(&bytes, &size);
  // getPrivateData returns the whole descriptor, tag and length bytes included, so the name starts
  // two bytes in.
  EXPECT_EQ(Bytes(bytes + 2, bytes + size), quarn::tsgen::arib(ts().network_name));
  // Further transport streams may be listed; only entry 0 is examined, and it has to describe the
  // stream that carries this NIT.
  ASSERT_GE(nit.view.getNumberOfTSLoopEntities(), 1u);
  LoopHandle h = kLoopHandleUnset;
  ASSERT_EQ(nit.view.getTSLoopHandle(0, &h), 0u);
  EXPECT_EQ(nit.view.getTransportStreamId(h), ts().transport_stream_id);
  EXPECT_EQ(nit.view.getOriginalNetworkId(h), ts().original_network_id);
  CServiceListDescriptor list;
  ASSERT_EQ(nit.view.getDescriptor(h, &list), 0u);
  ASSERT_EQ(list.getNumberOfService(), ts().services.size());
  for (size_t i = 0; i < ts().services.size(); ++i) {
    EXPECT_EQ(list.getServiceId(static_cast<int32_t>(i)), ts().services[i].service_id);
    EXPECT_EQ(list.getServiceType(static_cast<int32_t>(i)), ts().services[i].service_type);
  }
  CTsInformationDescriptor info;
  ASSERT_EQ(nit.view.getDescriptor(h, &info), 0u);
  EXPECT_EQ(info.getRemoteControlKeyId(), ts().remote_control_key_id);
  const uint8_t* ts_name = info.getTsName(&size);
  EXPECT_EQ(piece(ts_name, size), quarn::tsgen::arib(ts().ts_name));
  // On a terrestrial stream the first transmission type lists one service fewer than the stream
  // has, so three services give 2 here. On other waves it lists them all.
  EXPECT_EQ(info.getNumOfService(0), ts().services.size() - (ts().wave == Wave::kTerrestrial ? 1 : 0));
  EXPECT_EQ(info.getServiceId(0, 0), ts().services[0].service_id);
  if (ts().wave == Wave::kTerrestrial) {
    CTerrestrialDeliverySystemDescriptor t;
    ASSERT_EQ(nit.view.getDescriptor(h, &t), 0u);
    t.getPrivateData(&bytes, &size);
    uint16_t area = 0, f = 0;
    ASSERT_EQ(TerrestrialDeliverySystemDescriptor_getAreaCode(bytes, size, &area), 0);
    EXPECT_EQ(area, ts().area_code);
    ASSERT_EQ(TerrestrialDeliverySystemDescriptor_getFrequency(bytes, size, 0, &f), 0);
    // The field counts sevenths of a megahertz: 3312 gives 3312 * 1000 / 7 = 473142.86 kHz. The
    // spec holds whole kilohertz, 473143 in this example, hence the tolerance of 1.
    EXPECT_NEAR(f * 1000.0 / 7, ts().frequency_khz, 1.0);
    CSatelliteDeliverySystemDescriptor none;
    // A terrestrial network must not carry the satellite descriptor, and the code for that differs
    // from the one for an optional descriptor that is absent.
    EXPECT_EQ(nit.view.getDescriptor(h, &none), kSectionNotInLoop);
  } else {
    CSatelliteDeliverySystemDescriptor sat;
    ASSERT_EQ(nit.view.getDescriptor(h, &sat), 0u);
    // The frequency is eight BCD digits in steps of 10 kHz: 0x01172748 reads as 1172748, and times
    // 10 that is 11727480 kHz.
    EXPECT_EQ(CSatelliteDeliverySystemDescriptor::toDecimal(sat.getFrequency(), 8) * 10, ts().frequency_khz);
    // With a second argument of 1 the result is in kilohertz after an offset of 10678000 kHz is
    // taken off: 11727480 becomes 1049480.
    EXPECT_EQ(CSatelliteDeliverySystemDescriptor::toFrequency(sat.getFrequency(), 1), ts().frequency_khz - 10678000);
    EXPECT_EQ(sat.getOrbitalPosition(), 0x1100);
    EXPECT_EQ(sat.getWestEastFlag(), 1);
    EXPECT_EQ(sat.getPolarization(), 3);
    EXPECT_EQ(sat.getModulation(), 0x09);
    EXPECT_EQ(sat.getSymbolRate(), 0x0288610u);
    EXPECT_EQ(sat.getFecInner(), 0x0F);
  }
}

// Looks up the present event of each service in the generated guide by event id, then compares
// start, duration and name. The guide is generated from the same now_utc as the broadcast, so the
// two agree.
TEST_P(DefaultBroadcast, EitPresentFollowingGivesTheGuidesEvents) {
  const auto sections = psisi::sections_of(GetParam(), 0x0012);
  // Japan time is nine hours ahead of UTC and has no daylight saving. The guide's start_jst and
  // mjd_bcd use the same scale.
  const int64_t now_jst = psisi::default_spec().now_utc + 9 * 3600;
  for (const ServiceSpec& s : ts().services) {
    SCOPED_TRACE(s.service_id);
    const auto guide = quarn::tsgen::programme_guide(psisi::default_spec().now_utc, s);
    bool seen = false;
    for (const Bytes& section : sections) {
      // Byte 0 is the table id and byte 6 the section number. Section 0 of table 0x4E holds the
      // present event, which is what the time limits below require; the following event in section
      // 1 would not meet them.
      if (section[0] != 0x4E || section[6] != 0) continue;
      Held<CEit> eit(section);
      if (eit.view.getServiceId() != s.service_id) continue;
      expect_valid(EIT_checkValidity, section);
      EXPECT_EQ(eit.view.getTransportStreamId(), ts().transport_stream_id);
      EXPECT_EQ(eit.view.getOriginalNetworkId(), ts().original_network_id);
      ASSERT_EQ(eit.view.getNumberOfLoopEntities(), 1u);
      LoopHandle h = kLoopHandleUnset;
      ASSERT_EQ(eit.view.getLoopHandle(0, &h), 0u);
      uint8_t n = 0;
      const uint8_t* start = eit.view.getStartTime(h, &n);
      ASSERT_NE(start, nullptr);
      EXPECT_EQ(n, 5);
      const uint8_t* duration = eit.view.getDuration(h, &n);
      ASSERT_NE(duration, nullptr);
      EXPECT_EQ(n, 3);
      // If the event id were missing from the guide, none of the checks inside the loop would run.
      // This flag turns that case into a failure.
      bool found = false;
      for (const auto& p : guide)
        if (p.event_id == eit.view.getEventId(h)) {
          found = true;
          EXPECT_EQ(mjd_bcd(start), p.start_jst);
          EXPECT_EQ(bcd_duration(duration), p.duration);
          // With now at 1000, a start of 1004 passes and 1005 fails. The same four seconds are
          // allowed in the TOT test.
          EXPECT_LE(p.start_jst, now_jst + 4);
          // Strictly greater, because an event that ends exactly now is already over.
          EXPECT_GT(p.start_jst + p.duration, now_jst);
          CShortEventDescriptor name;
          // Returns true on success, unlike getDescriptor, where success is 0.
          ASSERT_TRUE(eit.view.bindDescriptor(h, 0, &name));
          uint32_t len = 0;
          const uint8_t* text = name.getEventName(&len);
          EXPECT_EQ(piece(text, len), quarn::tsgen::arib(p.name));
        }
      EXPECT_TRUE(found);
      // Set after a matching section has been checked. Without it a service that has no present
      // event at all would pass.
      seen = true;
    }
    EXPECT_TRUE(seen);
  }
}

TEST_P(DefaultBroadcast, TotGivesTheStreamTime) {
  const auto sections = psisi::sections_of(GetParam(), 0x0014);
  // The loop below would pass without checking anything if no TOT were found.
  ASSERT_FALSE(sections.empty());
  const int64_t now_jst = psisi::default_spec().now_utc + 9 * 3600;
  for (const Bytes& s : sections) {
    expect_valid(TOT_checkValidity, s);
    Held<CTot> tot(s);
    unsigned char n = 0;
    const unsigned char* jst = tot.view.getJstTime(&n);
    ASSERT_NE(jst, nullptr);
    EXPECT_EQ(n, 5);
    // Sections sent later in the stream carry later times, so the time has to fall in a window,
    // from now up to four seconds after it, and not on one value.
    EXPECT_GE(mjd_bcd(jst), now_jst);
    EXPECT_LE(mjd_bcd(jst), now_jst + 4);
    const uint8_t* d = nullptr;
    uint32_t size = 0;
    // Index 0 is the first descriptor. The pointer refers to its tag byte, which is what the next
    // line compares.
    ASSERT_EQ(TOT_getDescriptor(s.data(), uint32_t(s.size()), 0, &d, &size), 0);
    EXPECT_EQ(d[0], 0x58);  // local time offset
  }
}

// The BIT has descriptors for the network and descriptors for each broadcaster. getDescriptor
// without a handle searches the first group, and with a handle it searches the loop entry.
TEST_P(DefaultBroadcast, BitGivesTheBroadcasterAndItsParameters) {
  const Bytes section = psisi::first_with_table(GetParam(), 0x0024, 0xC4);
  ASSERT_FALSE(section.empty());
  expect_valid(BIT_checkValidity, section);
  Held<CBit> bit(section);
  EXPECT_EQ(bit.view.getOriginalNetworkId(), ts().original_network_id);
  uint8_t view = 0;
  ASSERT_EQ(BIT_getBroadcastViewPropriety(section.data(), uint32_t(section.size()), &view), 0);
  EXPECT_EQ(view, 1);
  CSiParameterDescriptor params;
  ASSERT_EQ(bit.view.getDescriptor(&params), 0u);
  EXPECT_EQ(params.getParameterVersion(), 1);
  const uint8_t* description = nullptr;
  uint32_t size = 0;
  // Asks for the description stored under table id 0x40, which must be the single byte 0x0A.
  ASSERT_TRUE(params.getLoopDescription(0x40, &description, &size));
  EXPECT_EQ(Bytes(description, description + size), Bytes{0x0A});
  EXPECT_EQ(params.get_EIT_ScheduleBasicRange(1), 8);  // no 0x50 description: the default
  ASSERT_EQ(bit.view.getNumberOfLoopEntities(), 1u);
  LoopHandle h = kLoopHandleUnset;
  ASSERT_EQ(bit.view.getLoopHandle(0, &h), 0u);
  EXPECT_EQ(bit.view.getBroadcasterId(h), ts().broadcaster_id);
  CServiceListDescriptor list;
  ASSERT_EQ(bit.view.getDescriptor(h, &list), 0u);
  EXPECT_EQ(list.getNumberOfService(), ts().services.size());
  CExtendedBroadcasterDescriptor ext;
  CSiPrimeTsDescriptor prime;
  // The wave decides where the extra descriptor sits: a terrestrial stream has an extended
  // broadcaster descriptor in the loop entry, the others an SI prime TS descriptor in the first
  // group. Each branch also checks that the other kind is absent, with a result code that depends
  // on the group searched.
  if (ts().wave == Wave::kTerrestrial) {
    ASSERT_EQ(bit.view.getDescriptor(h, &ext), 0u);
    EXPECT_EQ(ext.getBroadcasterType(), 1);
    EXPECT_EQ(ext.getTerrestrialBroadcasterId(), ts().transport_stream_id);
    EXPECT_EQ(ext.getNumberOfAffiliationIdLoop(), 1);
    EXPECT_EQ(ext.getAffiliationId(0), 0x01);
    EXPECT_EQ(ext.getOriginalNetworkId(0), ts().original_network_id);
    EXPECT_EQ(ext.getBroadcasterId(0), ts().broadcaster_id);
    EXPECT_EQ(bit.view.getDescriptor(&prime), kSectionNoLoop);
  } else {
    EXPECT_EQ(bit.view.getDescriptor(h, &ext), kSectionNotInLoop);
    ASSERT_EQ(bit.view.getDescriptor(&prime), 0u);
    EXPECT_EQ(prime.getNetworkID(), ts().network_id);
    EXPECT_EQ(prime.getTSID(), ts().transport_stream_id);
  }
}

// Each logo is sent as six sections, one for each logo type from 0 to 5, and the section number
// equals the type.
TEST_P(DefaultBroadcast, CdtCarriesTheLogoModules) {
  // A set, because services may share a logo: two services with the same logo_id count once and
  // give 6 sections, not 12.
  std::set<uint16_t> logos;
  for (const ServiceSpec& s : ts().services)
    if (s.logo_id) logos.insert(s.logo_id);
  const auto sections = psisi::sections_of(GetParam(), 0x0029);
  ASSERT_EQ(sections.size(), 6 * logos.size());
  // Collects the pairs of logo id and type actually sent. The section count alone would not show
  // that one type came twice and another not at all.
  std::set<std::pair<uint16_t, uint8_t>> seen;
  for (const Bytes& s : sections) {
    expect_valid(CDT_checkValidity, s);
    Held<CCdt> cdt(s);
    EXPECT_EQ(cdt.view.getDownloadDataId(), cdt.view.getLogoId());  // one download_data_id per logo
    EXPECT_EQ(cdt.view.getSectionNumber(), cdt.view.getLogoType());
    EXPECT_EQ(cdt.view.getLastSectionNumber(), 5);
    EXPECT_EQ(cdt.view.getOriginalNetworkId(), ts().original_network_id);
    EXPECT_EQ(cdt.view.getDataType(), 0x01);
    EXPECT_EQ(cdt.view.getDescriptor(), nullptr);
    EXPECT_EQ(cdt.view.getLogoVersion(), 1);
    seen.insert({cdt.view.getLogoId(), cdt.view.getLogoType()});
    uint32_t n = 0;
    const uint8_t* png = cdt.view.getLogoData(&n);
    ASSERT_NE(png, nullptr);
    // The first four bytes of the PNG signature show that the logo data starts at the right
    // offset.
    EXPECT_EQ(Bytes(png, png + 4), (Bytes{0x89, 'P', 'N', 'G'}));
    uint32_t module_size = 0;
    EXPECT_NE(cdt.view.getDataModuleByte(&module_size), nullptr);
    // The data module is the logo image with 7 bytes in front of it, so the two lengths have to
    // differ by exactly that.
    EXPECT_EQ(module_size, n + 7);
  }
  for (uint16_t id : logos) {
    EXPECT_TRUE(seen.count({id, 0x02}));
    EXPECT_TRUE(seen.count({id, 0x05}));
  }
}

// These values index the spec's streams and have to stay within their number, since ts() does no
// check of its own. A stream added to the spec is not tested until its index is listed here.
INSTANTIATE_TEST_SUITE_P(Streams, DefaultBroadcast, ::testing::Values(0, 1, 2, 3, 4));

// The stream index 2 is fixed here, as the test is not parameterized. Each of the three contents
// takes the receiver up one version: group 0 goes from 0 to 1, and group 2 from 2 to 3.
TEST(DefaultBroadcastSatellite, SdttAnnouncesThreeContentsWithTheirModules) {
  const Bytes section = psisi::first_with_table(2, 0x0023, 0xC3);
  ASSERT_FALSE(section.empty());
  expect_valid(SDTT_checkValidity, section);
  const TransportStreamSpec& ts = psisi::default_spec().streams[2];
  Held<CSdtt> sdtt(section);
  EXPECT_EQ(sdtt.view.getTableIdExtension(), 0xFF00);  // maker 0xFF, model 0x00
  EXPECT_EQ(sdtt.view.getTransportStreamId(), ts.transport_stream_id);
  EXPECT_EQ(sdtt.view.getOriginalNetworkId(), ts.original_network_id);
  EXPECT_EQ(sdtt.view.getServiceId(), ts.services[1].service_id);
  ASSERT_EQ(sdtt.view.getNumberOfLoopEntities(), 3u);
  for (uint32_t g = 0; g < 3; ++g) {
    LoopHandle h = kLoopHandleUnset;
    ASSERT_EQ(sdtt.view.getLoopHandle(g, &h), 0u);
    EXPECT_EQ(sdtt.view.getGroupId(h), g);
    EXPECT_EQ(sdtt.view.getTargetVersion(h), g);
    EXPECT_EQ(sdtt.view.getNewVersion(h), g + 1);
    EXPECT_EQ(sdtt.view.getDownloadLevel(h), 1);
    EXPECT_EQ(sdtt.view.getNumberOfScheduleEntries(h), 1u);
    uint32_t n = 0;
    const uint8_t* start = sdtt.view.getStartTime(h, 0, &n);
    ASSERT_NE(start, nullptr);
    // The download starts one hour after the stream's time, on the Japan-time scale, and lasts one
    // hour.
    EXPECT_EQ(mjd_bcd(start), psisi::default_spec().now_utc + 9 * 3600 + 3600);
    const uint8_t* duration = sdtt.view.getDuration(h, 0, &n);
    ASSERT_NE(duration, nullptr);
    EXPECT_EQ(bcd_duration(duration), 3600);
    // There is one schedule entry, so index 1 must give null and not bytes from whatever follows.
    EXPECT_EQ(sdtt.view.getStartTime(h, 1, &n), nullptr);
    CDownloadContentDescriptor dl;
    // The last argument counts descriptors of this type within the entry: 0 is the first, and 1
    // must find nothing at the end of the loop.
    ASSERT_EQ(sdtt.view.getDescriptor(h, &dl, 0), 0u);
    EXPECT_EQ(dl.getDownloadId(), 1u);
    EXPECT_EQ(dl.getComponentTag(), 0x79);
    EXPECT_EQ(dl.getComponentSize(), 10000u);
    EXPECT_EQ(dl.getLeakRate(), 0x0A0000u);
    ASSERT_EQ(dl.getNumOfModules(), 1u);
    EXPECT_EQ(dl.getModuleId(0), 0x0001);
    EXPECT_EQ(dl.getModuleSize(0), 10000u);
    // The object answers 0 for a module index beyond the count, where the parser function
    // underneath returns -1.
    EXPECT_EQ(dl.getModuleSize(1), 0u);
    const uint8_t* text = dl.getText(&n);
    EXPECT_EQ(piece(text, n), quarn::tsgen::arib("テスト更新"));
    EXPECT_EQ(sdtt.view.getDescriptor(h, &dl, 1), kSectionNothingMore);
  }
}

TEST(DefaultBroadcastSatellite, DiiAnnouncesTheCarouselModule) {
  const Bytes section = psisi::first_with_table(2, 0x0120, 0x3B);
  ASSERT_FALSE(section.empty());
  Held<CDsmccDii> dii(section);
  uint32_t size = 0;
  // The message lies inside the DSM-CC section. The validity check takes the message alone, so it
  // is called directly and not through expect_valid, which passes a whole section.
  const uint8_t* message = dii.view.getDownloadInfoIndication(&size);
  ASSERT_NE(message, nullptr);
  int32_t verdict = 1;
  ASSERT_EQ(DII_checkValidity(message, size, &verdict), 0);
  EXPECT_EQ(verdict, 0);
  EXPECT_EQ(dii.view.getTransactionId(), 0x80000002u);
  EXPECT_EQ(dii.view.getDownloadId(), 1u);
  EXPECT_EQ(dii.view.getBlockSize(), 4066);
  ASSERT_EQ(dii.view.getNumberOfModules(), 1);
  EXPECT_EQ(dii.view.getModuleId(0), 1);
  EXPECT_EQ(dii.view.getModuleSize(0), 10000u);
  EXPECT_EQ(dii.view.getModuleVersion(0), 1);
  // The only module has id 1, so 0 for the next index can be told apart from a repeat of the
  // first.
  EXPECT_EQ(dii.view.getModuleId(1), 0);
  uint32_t compat = 0;
  EXPECT_NE(dii.view.getCompatibilityDescriptor(&compat), nullptr);
  EXPECT_GE(compat, 2u);
}

TEST(DefaultBroadcastSatellite, NbitGivesTheBoardEntriesAndKeys) {
  const auto sections = psisi::sections_of(4, 0x0025);
  ASSERT_EQ(sections.size(), 2u);  // message and reference tables
  // Two sections of the same table would leave one element here, so the comparison after the loop
  // proves that both table ids were sent.
  std::set<uint8_t> tables;
  for (const Bytes& s : sections) {
    expect_valid(NBIT_checkValidity, s);
    tables.insert(s[0]);
    Held<CNbit> nbit(s);
    EXPECT_EQ(nbit.view.getOriginalNetworkId(), psisi::default_spec().streams[4].original_network_id);
    ASSERT_EQ(nbit.view.getNumberOfLoopEntities(), 2u);
    // Both tables list the same two entries in this order, so k selects the title, the information
    // id k + 1 and the key id 0x0100 + k.
    const char* titles[] = {"受信機ソフトウェア更新のお知らせ", "放送休止のお知らせ"};
    for (uint32_t k = 0; k < 2; ++k) {
      LoopHandle h = kLoopHandleUnset;
      ASSERT_EQ(nbit.view.getLoopHandle(k, &h), 0u);
      EXPECT_EQ(nbit.view.getInformationId(h), k + 1);
      EXPECT_EQ(nbit.view.getInformationType(h), 2);
      EXPECT_EQ(nbit.view.getDescriptionBodyLocation(h), 1);
      ASSERT_EQ(nbit.view.getNumberOfKeys(h), 1);
      LoopHandle key = kLoopHandleUnset;
      // Keys form a loop inside the entry. The key handle is obtained from the entry's handle, and
      // both are needed to read the key.
      ASSERT_EQ(nbit.view.getKeyLoopHandle(h, 0, &key), 0u);
      EXPECT_EQ(nbit.view.getKeyId(h, key), 0x0100 + k);
      // A key index that is too large counts as a bad argument, whereas a descriptor index that is
      // too large gives kSectionNothingMore.
      EXPECT_EQ(nbit.view.getKeyLoopHandle(h, 1, &key), kSectionBadArgument);
      CBoardInformationDescriptor board;
      ASSERT_EQ(nbit.view.getDescriptor(h, &board, 0), 0u);
      uint32_t n = 0;
      const uint8_t* title = board.getTitle(&n);
      EXPECT_EQ(piece(title, n), quarn::tsgen::arib(titles[k]));
      EXPECT_EQ(nbit.view.getDescriptor(h, &board, 1), kSectionNothingMore);
    }
  }
  EXPECT_EQ(tables, (std::set<uint8_t>{0xC5, 0xC6}));
}

// The tables tsgen makes only when asked (--receiver-tables): CAT, EMM messages and LDT.
TEST(ReceiverTables, CatEmmAndLdtParseToWhatTsgenWasTold) {
  // The same options have to go to each sections_of call that expects these tables; the calls at
  // the end leave them out and get the default broadcast.
  quarn::tsgen::GenerateOptions o;
  o.seconds = 3;
  o.media = false;
  o.receiver_tables = true;
  const auto cats = psisi::sections_of(0, quarn::tsgen::kCatPid, o);
  ASSERT_EQ(cats.size(), 1u);
  expect_valid(CAT_checkValidity, cats[0]);
  Held<CCat> cat(cats[0]);
  CCADescriptor ca;
  // The CA system id narrows the search to one system's descriptor. The later search for 0x000F
  // shows that a CA descriptor of another system is not returned in its place.
  ASSERT_EQ(cat.view.getDescriptor(&ca, quarn::tsgen::kReceiverCaSystemId), 0u);
  EXPECT_EQ(ca.getCAPID(), quarn::tsgen::kEmmPid);
  EXPECT_EQ(ca.getEmmTransferType(), 0x01);
  EXPECT_EQ(cat.view.getDescriptor(&ca, 0x000F), kSectionNoMatch);

  const auto emm = psisi::sections_of(0, quarn::tsgen::kEmmPid, o);
  // The individual message comes first and the common one second; the code below relies on this
  // order.
  ASSERT_EQ(emm.size(), 2u);
  expect_valid(EMMIndividualMessage_checkValidity, emm[0]);
  Held<CEmmIndividualMessage> personal(emm[0]);
  ASSERT_EQ(personal.view.getNumberOfLoopEntities(), 1u);
  LoopHandle h = kLoopHandleUnset;
  ASSERT_EQ(personal.view.getLoopHandle(0, &h), 0u);
  EXPECT_EQ(personal.view.getCardId(h), quarn::tsgen::kReceiverCardId);
  EXPECT_EQ(personal.view.getProtocolNumber(h), 0x01);
  EXPECT_EQ(personal.view.getCaBroadcasterGroupId(h), 0x02);
  EXPECT_EQ(personal.view.getMessageId(h), 0x03);
  EXPECT_EQ(personal.view.getMessageControl(h), 0x04);
  uint32_t n = 0;
  const uint8_t* area = personal.view.getMessageArea(h, &n);
  EXPECT_EQ(piece(area, n), quarn::tsgen::arib("受信機へのお知らせ"));
  expect_valid(EMMCommonMessage_checkValidity, emm[1]);
  Held<CEmmCommonMessage> common(emm[1]);
  EXPECT_EQ(common.view.getCaBroadcasterGroupId(), 0x02);
  EXPECT_EQ(common.view.getDisplayingDuration1(), 10);
  EXPECT_EQ(common.view.getFormatNumber(), 0x01);
  area = common.view.getMessageArea(&n);
  EXPECT_EQ(piece(area, n), quarn::tsgen::arib("全受信機へのお知らせ"));

  // The PID is searched for table 0xC7. If there is none the vector stays empty and the ASSERT
  // stops the test before anything is parsed.
  Bytes ldt_section;
  for (const Bytes& s : psisi::sections_of(0, quarn::tsgen::kLdtPid, o))
    if (s[0] == 0xC7) ldt_section = s;
  ASSERT_FALSE(ldt_section.empty());
  expect_valid(LDT_checkValidity, ldt_section);
  const TransportStreamSpec& ts = psisi::default_spec().streams[0];
  Held<CLdt> ldt(ldt_section);
  EXPECT_EQ(ldt.view.getOriginalServiceId(), ts.services[0].service_id);
  EXPECT_EQ(ldt.view.getTransportStreamId(), ts.transport_stream_id);
  EXPECT_EQ(ldt.view.getOriginalNetworkId(), ts.original_network_id);
  ASSERT_EQ(ldt.view.getNumberOfLoopEntities(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    // Reuses the handle from the EMM part, so it must be filled from this table before any getter
    // takes it.
    ASSERT_EQ(ldt.view.getLoopHandle(i, &h), 0u);
    EXPECT_EQ(ldt.view.getDescriptionId(h), i + 1);
    CExtendedEventDescriptor ext;
    ASSERT_EQ(ldt.view.getDescriptor(h, &ext, 0), 0u);
    // The first description has two items and the second has one. Item 0 is the same in both,
    // which lets the checks below use one expected text.
    EXPECT_EQ(ext.getNumberOfItems(), i == 0 ? 2u : 1u);
    const uint8_t* item = ext.getItemDescription(0, &n);
    EXPECT_EQ(piece(item, n), quarn::tsgen::arib("出演"));
    item = ext.getItem(0, &n);
    EXPECT_EQ(piece(item, n), quarn::tsgen::arib("クアーン出演者"));
    EXPECT_EQ(ldt.view.getDescriptor(h, &ext, 1), kSectionNoLoop);
  }
  // Without the option the default broadcast carries none of them.
  EXPECT_TRUE(psisi::sections_of(0, quarn::tsgen::kCatPid).empty());
  EXPECT_TRUE(psisi::sections_of(0, quarn::tsgen::kEmmPid).empty());
}

}  // namespace
