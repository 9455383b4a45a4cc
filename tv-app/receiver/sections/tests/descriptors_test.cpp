// Descriptor objects and field parsers: the accessor defaults, the edge cases of the field
// parsers, and lengths derived from descriptor_length that would go negative.
#include "tools/tsgen/descriptors.h"

#include <gtest/gtest.h>

#include <functional>

#include "tv-app/receiver/runtime/private_section.h"
#include "tv-app/receiver/sections/descriptor_parsers.h"
#include "tv-app/receiver/sections/descriptors.h"

using Bytes = std::vector<uint8_t>;
using namespace quarn::receiver;
namespace tsgen = quarn::tsgen;

namespace {

// The parsers take 32-bit lengths, while size() returns size_t; the cast keeps the narrowing
// explicit.
uint32_t len(const Bytes& b) { return static_cast<uint32_t>(b.size()); }

// Binds without copying, so the bytes must outlive the descriptor; a temporary passed as b would
// leave it pointing at freed memory. EXPECT lets a value be returned after a failed bind.
template <typename D>
D* bound(D& d, const Bytes& b) {
  EXPECT_EQ(d.bind(b.data(), len(b)), 0u);
  return &d;
}

// Getters on the objects cannot report an error, so each one answers with a fixed default when its
// field is absent. The defaults differ between fields, some all ones and some 0, and callers can
// depend on them, so the table pins each value.
TEST(DescriptorObjects, AccessorDefaultsOfEmptyAndShortObjects) {
  // Widening to 64 bits lets getters of different widths share one table. It also keeps the widths
  // apart: 0xFF and 0xFFFF are different results, and a signed -1 would widen to 64 ones and match
  // neither.
  struct Case {
    const char* name;
    std::function<uint64_t()> read;
    uint64_t want;
  };
  const Bytes stub{0x00, 0x00};  // a descriptor with nothing after its length byte
  // The objects from here to ca and dl are left unbound, so their getters have no bytes to read at
  // all.
  CDescriptor base;
  CServiceListDescriptor list;
  CSatelliteDeliverySystemDescriptor sat;
  CTsInformationDescriptor info;
  CLogoTransmissionDescriptor logo;
  CLinkageDescriptor link;
  CLdtLinkageDescriptor ldt;
  CContentAvailabilityDescriptor avail;
  CCaEmmTsDescriptor emm;
  CSystemManagementDescriptor sys;
  CSiParameterDescriptor params;
  CExtendedBroadcasterDescriptor ext;
  CServiceDescriptor service;
  CComponentDescriptor component;
  CAudioComponentDescriptor audio;
  CCADescriptor ca;
  CDownloadContentDescriptor dl;
  // Length 6 leaves room for three 16-bit ids and nothing more. The service id, 3, can still be
  // read, while the linkage type would lie past the end and gives 0xFF.
  const Bytes truncated_linkage{0x4A, 0x06, 0, 1, 0, 2, 0, 3};
  CLinkageDescriptor short_link;
  bound(short_link, truncated_linkage);
  // A type 2 logo descriptor has an id but no version or download data id. The id is read from
  // 0xFE05 with the set high bits dropped, which leaves 5.
  const Bytes logo_type2{0xCF, 0x03, 0x02, 0xFE, 0x05};
  CLogoTransmissionDescriptor type2;
  bound(type2, logo_type2);
  // Bound, but with no content. It must give the same kind of default as an object that was never
  // bound.
  CSiParameterDescriptor stub_params;
  bound(stub_params, stub);
  // The lambdas hold references to the objects above and run only in the loop after the table, so
  // those objects and their bytes have to live until then.
  const Case cases[] = {
      {"tag of empty", [&] { return base.getDescriptorTag(); }, 0},
      {"length of empty", [&] { return base.getDescriptorLength(); }, 0},
      {"service list count", [&] { return list.getNumberOfService(); }, 0xFFFFFFFFu},
      {"service list id", [&] { return list.getServiceId(0); }, 0xFFFF},
      {"service list type", [&] { return list.getServiceType(0); }, 0xFF},
      {"satellite frequency", [&] { return sat.getFrequency(); }, 0},
      {"satellite orbital position", [&] { return sat.getOrbitalPosition(); }, 0xFFFF},
      {"satellite west/east", [&] { return sat.getWestEastFlag(); }, 0xFF},
      {"satellite polarization", [&] { return sat.getPolarization(); }, 0xFF},
      {"satellite modulation", [&] { return sat.getModulation(); }, 0},
      {"ts information key", [&] { return info.getRemoteControlKeyId(); }, 0xFF},
      {"ts information count", [&] { return info.getTransmissionTypeCount(); }, 0xFF},
      {"ts information service", [&] { return info.getServiceId(0, 0); }, 0xFFFF},
      {"logo type", [&] { return logo.getLogoTransmissionType(); }, 0xFF},
      {"logo id", [&] { return logo.getLogoId(); }, 0xFFFF},
      {"logo version of type 2", [&] { return type2.getLogoVersion(); }, 0xFFFF},
      {"logo download data id of type 2", [&] { return type2.getDownloadDataId(); }, 0xFFFF},
      {"logo id of type 2", [&] { return type2.getLogoId(); }, 0x05},
      {"linkage type", [&] { return link.getLinkageType(); }, 0xFF},
      {"linkage type of a truncated one", [&] { return short_link.getLinkageType(); }, 0xFF},
      {"linkage service of a truncated one", [&] { return short_link.getServiceId(); }, 3},
      {"ldt linkage service", [&] { return ldt.getOriginalServiceId(); }, 0xFFFF},
      {"ldt linkage description type", [&] { return ldt.getDescriptionType(0); }, 0xFF},
      {"content availability", [&] { return avail.getRetentionState(); }, 0xFF},
      {"ca emm ts system", [&] { return emm.getCaSystemId(); }, 0xFFFF},
      {"ca emm ts power", [&] { return emm.getPowerSupplyPeriod(); }, 0xFF},
      {"system management flag", [&] { return sys.getBroadcastingFlag(); }, 0xFF},
      {"system management id", [&] { return sys.getSystemManagementId(); }, 0xFFFF},
      {"eit basic range television", [&] { return params.get_EIT_ScheduleBasicRange(1); }, 8},
      {"eit basic range sound", [&] { return stub_params.get_EIT_ScheduleBasicRange(2); }, 3},
      {"eit basic range data", [&] { return params.get_EIT_ScheduleBasicRange(3); }, 2},
      {"eit basic range other", [&] { return params.get_EIT_ScheduleBasicRange(0); }, 0},
      {"eit extension range", [&] { return params.get_EIT_ScheduleExtensionRange(2); }, 0},
      {"affiliation id", [&] { return ext.getAffiliationId(0); }, 0xFF},
      {"broadcaster type", [&] { return ext.getBroadcasterType(); }, 0},
      {"service type", [&] { return service.getServiceType(); }, 0},
      {"service name length", [&] { return service.getServiceNameLength(); }, 0},
      {"service name", [&] { return uint64_t(service.getServiceName() != nullptr); }, 0},
      {"component tag", [&] { return component.getComponentTag(); }, 0},
      {"audio main flag", [&] { return audio.getMainComponentFlag(); }, 0},
      {"ca pid", [&] { return ca.getCAPID(); }, 0},
      {"download modules", [&] { return dl.getNumOfModules(); }, 0},
  };
  // The name is printed because all cases share this one expectation.
  for (const Case& c : cases) EXPECT_EQ(c.read(), c.want) << c.name;
}

// An object either refers to the caller's bytes (bind) or owns a copy (copy). Once it does one,
// the other is refused, so an owned copy cannot be dropped by mistake and a binding cannot turn
// into ownership.
TEST(DescriptorObjects, BindCopyAndPrivateData) {
  const Bytes bytes = tsgen::stream_identifier_descriptor(0x30);
  CDescriptor d;
  // The refused call leaves the object unbound, as the successful bind that follows shows.
  EXPECT_EQ(d.bind(nullptr, 3), kSectionBadArgument);
  ASSERT_EQ(d.bind(bytes.data(), len(bytes)), 0u);
  EXPECT_EQ(d.copy(bytes.data(), len(bytes)), kSectionWrongState);  // keeps the binding
  const uint8_t* p = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(d.getPrivateData(&p, &size), 0u);
  // The pointer being the same proves that bind made no copy. The size of 3 counts the tag and
  // length bytes along with the one content byte.
  EXPECT_EQ(p, bytes.data());
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(d.getPrivateData(nullptr, &size), kSectionBadArgument);
  {
    // The inner scope ends the owner's life before the last check. p points into its copy, so the
    // bytes have to be compared inside the braces.
    CDescriptor owner;
    ASSERT_EQ(owner.copy(bytes.data(), len(bytes)), 0u);
    owner.getPrivateData(&p, &size);
    EXPECT_NE(p, bytes.data());
    EXPECT_EQ(Bytes(p, p + size), bytes);
    EXPECT_EQ(owner.getDescriptorTag(), 0x52);
    EXPECT_EQ(owner.bind(bytes.data(), len(bytes)), kSectionWrongState);  // its copy is never lost
  }  // the copy is freed here (LeakSanitizer checks), the bound bytes stay untouched
  // Compared with a newly generated descriptor, so a write through either object would show up.
  EXPECT_EQ(bytes, tsgen::stream_identifier_descriptor(0x30));
}

// The BCD digits 1172748 count steps of 10 kHz, so they mean 11727480 kHz. Taking off 10678000 kHz
// leaves 1049480 kHz, which is 1049480000 at scale 0.
TEST(DescriptorObjects, SatelliteFrequencyAndDecimals) {
  EXPECT_EQ(CSatelliteDeliverySystemDescriptor::toFrequency(0x01172748, 0), 1049480000u);
  // Scale 2 gives whole megahertz: 1049.48 is cut to 1049.
  EXPECT_EQ(CSatelliteDeliverySystemDescriptor::toFrequency(0x01172748, 2), 1049u);
  // The second argument is the number of digits, taken from the low end, so four digits of
  // 0x123456 give 3456 and zero digits give 0.
  EXPECT_EQ(CSatelliteDeliverySystemDescriptor::toDecimal(0x123456, 4), 3456u);
  EXPECT_EQ(CSatelliteDeliverySystemDescriptor::toDecimal(0x123456, 0), 0u);
}

// Covers ranges that are listed, ranges that are missing, and descriptions that end too early.
TEST(DescriptorObjects, SiParameterRangesFromTheTableDescriptions) {
  // 0x50: television (media 1) 10 days, sound (media 2) 4 days with one cycle group.
  const tsgen::SiTableDescription tables[] = {{0x50, Bytes{0x40, 10, 0x00, 0x00, 0x80, 4, 0x00, 0x01, 0x11, 0x22}},
                                              {0x58, Bytes{0x40, 2, 0, 0}}};
  // Each entry takes four bytes plus two for each cycle group, and the media type sits in the top
  // two bits: 0x40 is 1 and 0x80 is 2. The 0x50 description is therefore a 4-byte entry followed
  // by a 6-byte one.
  const Bytes bytes = tsgen::si_parameter_descriptor(1, 0xE000, tables);
  CSiParameterDescriptor d;
  bound(d, bytes);
  EXPECT_EQ(d.get_EIT_ScheduleBasicRange(1), 10);
  EXPECT_EQ(d.get_EIT_ScheduleBasicRange(2), 4);
  EXPECT_EQ(d.get_EIT_ScheduleBasicRange(3), 2);  // no entry: the default
  // The extension range is read from the 0x58 description, where media type 1 has 2 days. Media
  // type 2 has no entry there and gives 0, as extension ranges have no default, unlike the basic
  // ones.
  EXPECT_EQ(d.get_EIT_ScheduleExtensionRange(1), 2);
  EXPECT_EQ(d.get_EIT_ScheduleExtensionRange(2), 0);
  // An entry whose cycle groups run past the description fails the walk (steps from the bytes).
  const Bytes past{0x40, 10, 0x00, 0x03, 0x00};
  uint8_t range = 0;
  // Three cycle groups need six bytes after the four-byte entry head and only one is there. The
  // call fails even though the range byte of the wanted media type could be read.
  EXPECT_EQ(SIParameterDescriptor_EIT_getEitScheduleRange(past.data(), len(past), 1, &range), -1);
  const Bytes one{0x40};
  // A description of one byte ends before the range.
  EXPECT_EQ(SIParameterDescriptor_EIT_getEitScheduleRange(one.data(), 1, 1, &range), -1);
}

// The parser functions return 0 on success and -1 on failure, and 1 for a field that this kind of
// descriptor does not have. The cases below use indexes just past the end and optional parts that
// are absent.
TEST(FieldParsers, EdgeCasesOfTheKinds) {
  // Values that the parsed fields should not produce, so a result that was never written can be
  // noticed.
  uint8_t u8 = 0xEE;
  uint16_t u16 = 0xEEEE;
  uint32_t u32 = 0;
  // Extended broadcaster of type 3: its type, nothing else.
  const Bytes type3{0xCE, 0x04, 0x30, 0x00, 0x01, 0x11};
  // The type is the high nibble of the first content byte: 0x30 gives 3.
  ASSERT_EQ(ExtendedBroadcasterDescriptor_getBroadcasterType(type3.data(), len(type3), &u8), 0);
  EXPECT_EQ(u8, 3);
  EXPECT_EQ(ExtendedBroadcasterDescriptor_getTerrestrialBroadcasterId(type3.data(), len(type3), &u16), -1);
  EXPECT_EQ(ExtendedBroadcasterDescriptor_getNumberOfAffiliationIdLoop(type3.data(), len(type3), &u8), -1);
  // a = 2 affiliations, b = 1 broadcaster.
  const uint8_t aff[] = {0x01, 0x02};
  const tsgen::BroadcasterRef refs[] = {{0x7FE1, 0x05}};
  const Bytes eb = tsgen::extended_broadcaster_descriptor(0x7FE1, aff, refs);
  ASSERT_EQ(ExtendedBroadcasterDescriptor_getOriginalNetworkId(eb.data(), len(eb), 0, &u16), 0);
  // The expected values are taken from the generated bytes. Type, terrestrial id and the two
  // counts fill bytes 2 to 5 and the affiliations bytes 6 and 7, so the broadcaster entry starts
  // at 8. A parser that skipped too few affiliations would read the wrong bytes.
  EXPECT_EQ(u16, (eb[8] << 8 | eb[9]));
  ASSERT_EQ(ExtendedBroadcasterDescriptor_getBroadcasterId(eb.data(), len(eb), 0, &u8), 0);
  EXPECT_EQ(u8, eb[10]);
  // With one broadcaster, index 1 is the first that does not exist.
  EXPECT_EQ(ExtendedBroadcasterDescriptor_getOriginalNetworkId(eb.data(), len(eb), 1, &u16), -1);
  // Logo version of a type-2 logo: the kind has no such field; out untouched.
  const Bytes logo2{0xCF, 0x03, 0x02, 0xFE, 0x05};
  u16 = 0xEEEE;
  // A result of 1 separates a field that does not apply from a malformed descriptor, so callers
  // must not treat each nonzero value as damage.
  EXPECT_EQ(LogoTransmissionDescriptor_getLogoVersion(logo2.data(), len(logo2), &u16), 1);
  EXPECT_EQ(u16, 0xEEEE);
  // CA service descriptor bytes under tag 0x09 fail every field.
  const Bytes ca_service{0xCC, 0x08, 0x00, 0x05, 0x01, 0x02, 0x04, 0x00, 0x04, 0x01};
  // Only the tag changes, so a failure below can come from nothing but the tag check.
  Bytes wrong_tag = ca_service;
  wrong_tag[0] = 0x09;
  EXPECT_EQ(CaServiceDescriptor_getCA_system_ID(wrong_tag.data(), len(wrong_tag), &u16), -1);
  EXPECT_EQ(CaServiceDescriptor_getNumberOfService(wrong_tag.data(), len(wrong_tag), &u32), -1);
  // Length 8 less four bytes of fixed fields leaves four bytes, which is two 16-bit service ids:
  // 0x0400 and 0x0401.
  ASSERT_EQ(CaServiceDescriptor_getNumberOfService(ca_service.data(), len(ca_service), &u32), 0);
  EXPECT_EQ(u32, 2u);
  EXPECT_EQ(CaServiceDescriptor_getServiceId(ca_service.data(), len(ca_service), 1, &u16), 0);
  EXPECT_EQ(u16, 0x0401);
  EXPECT_EQ(CaServiceDescriptor_getServiceId(ca_service.data(), len(ca_service), 2, &u16), -1);
  // LDT linkage with two entries: description type 1 is the low nibble of byte 14.
  const Bytes ldt{0xDC, 0x0E, 0, 1, 0, 2, 0, 3, 0, 9, 0xF1, 0, 0, 10, 0xF7, 0};
  ASSERT_EQ(LDTLinkageDescriptor_getDescriptionType(ldt.data(), len(ldt), 1, &u8), 0);
  EXPECT_EQ(u8, 7);
  // Six bytes of ids come first and each entry takes four, so length 14 gives (14 - 6) / 4 = 2.
  ASSERT_EQ(LDTLinkageDescriptor_getNumberOfDescriptionIdLoop(ldt.data(), len(ldt), &u32), 0);
  EXPECT_EQ(u32, 2u);
  const Bytes ldt_empty{0xDC, 0x06, 0, 1, 0, 2, 0, 3};
  // Having no entries is a failure here and not a count of 0.
  EXPECT_EQ(LDTLinkageDescriptor_getNumberOfDescriptionIdLoop(ldt_empty.data(), len(ldt_empty), &u32), -1);
  // Content descriptor of descriptor_length 4: two entries.
  const tsgen::Genre genres[] = {{0x1, 0x2}, {0x3, 0x4}};
  const Bytes content = tsgen::content_descriptor(genres);
  ASSERT_EQ(ContentDescriptor_getLoopCount(content.data(), len(content), &u32), 0);
  EXPECT_EQ(u32, 2u);
  ASSERT_EQ(ContentDescriptor_getNibbleLevel2(content.data(), len(content), 1, &u8), 0);
  EXPECT_EQ(u8, 0x4);
  // Index 2 equals the number of entries and has to be refused.
  EXPECT_EQ(ContentDescriptor_getNibble(content.data(), len(content), 2, &u8), -1);
  // TS information with two transmission types: the third does not exist.
  const tsgen::TransmissionType types[] = {{0x0F, {0x400, 0x401}}, {0xAF, {0x598}}};
  const Bytes info = tsgen::ts_information_descriptor(1, "T", types);
  // The transmission types have different lengths, so reaching the second one means stepping over
  // the first and its two services.
  ASSERT_EQ(TsInformationDescriptor_getNumOfService(info.data(), len(info), 1, &u8), 0);
  EXPECT_EQ(u8, 1);
  ASSERT_EQ(TsInformationDescriptor_getServiceId(info.data(), len(info), 1, 0, &u16), 0);
  EXPECT_EQ(u16, 0x598);
  EXPECT_EQ(TsInformationDescriptor_getNumOfService(info.data(), len(info), 2, &u8), -1);
  // Component descriptor of descriptor_length 6: no text.
  const Bytes component{0x50, 0x06, 0x01, 0xB3, 0x00, 'j', 'p', 'n'};
  // A pointer that is not null and a length that is not 0 make sure the call itself writes the
  // empty result. An empty text counts as success, with a null pointer and length 0.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(1);
  uint32_t n = 9;
  ASSERT_EQ(ComponentDescriptor_getText(component.data(), len(component), &p, &n), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(n, 0u);
  // Audio component without the multi-lingual flag: second language 0xFFFFFFFF.
  const Bytes audio = tsgen::audio_component_descriptor(0x03, 0x10, 0x0F, true, 3, 7, "");
  // A missing second language is a success with all bits set, not a failure, so a caller has to
  // compare the value.
  ASSERT_EQ(AudioComponentDescriptor_getISO639LanguageCode2(audio.data(), len(audio), &u32), 0);
  EXPECT_EQ(u32, 0xFFFFFFFFu);
  // Download content: module n == count fails.
  const tsgen::DownloadModule modules[] = {{1, 100}, {2, 200}};
  const Bytes dl = tsgen::download_content_descriptor(false, 300, 7, 0xFFFFFFFF, 0, 0x79, modules, "");
  ASSERT_EQ(DownloadContentDescriptor_getModuleSize(dl.data(), len(dl), 1, &u32), 0);
  EXPECT_EQ(u32, 200u);
  EXPECT_EQ(DownloadContentDescriptor_getModuleSize(dl.data(), len(dl), 2, &u32), -1);
  // A one-byte buffer is not a descriptor.
  int32_t verdict = 0;
  // The call succeeds because it could reach a decision; the decision is in the verdict. That is
  // why both are checked.
  ASSERT_EQ(Descriptor_checkValidity(audio.data(), 1, &verdict), 0);
  EXPECT_EQ(verdict, -1);
}

// Lengths computed as descriptor_length - k, for descriptors too short for them: each fails
// (never a length wrapped to a large unsigned value). The buffers are longer than the
// descriptors, as inside a loop, so only the length rule refuses them.
TEST(FieldParsers, DerivedLengthsOfShortDescriptorsFail) {
  using Piece = int32_t (*)(const uint8_t*, uint32_t, QvBytes*, uint32_t*);
  // want is the return code and size the expected length. The size matters only where want is 0,
  // since a failed call must leave the length alone.
  struct Case {
    const char* name;
    Piece f;
    Bytes bytes;
    int32_t want;
    uint32_t size;
  };
  // The cases sit on both sides of a limit. Linkage data is descriptor_length - 7 bytes: 7 gives
  // an empty success, while 6 would wrap to 4294967295. Audio text needs 9 bytes before it, or 12
  // with a second language, so length 10 leaves one character. In the last case the five name
  // bytes are in the buffer but lie beyond the descriptor's end.
  const Case cases[] = {
      {"linkage private data, length 6",
       LinkageDescriptor_getPrivateDataByte,
       {0x4A, 6, 0, 1, 0, 2, 0, 3, 0xAA},
       -1,
       0},
      {"linkage private data, length 7", LinkageDescriptor_getPrivateDataByte, {0x4A, 7, 0, 1, 0, 2, 0, 3, 4}, 0, 0},
      {"logo characters, length 0", LogoTransmissionDescriptor_getLogoChar, {0xCF, 0, 0x03}, -1, 0},
      {"logo characters, length 1", LogoTransmissionDescriptor_getLogoChar, {0xCF, 1, 0x03}, 0, 0},
      {"component text, length 5", ComponentDescriptor_getText, {0x50, 5, 0, 0, 0, 'j', 'p', 'n'}, -1, 0},
      {"audio text, length 8", AudioComponentDescriptor_getText, {0xC4, 8, 0, 0, 0, 0, 0, 0x00, 'j', 'p', 'n'}, -1, 0},
      {"audio text, multi-lingual, length 11",
       AudioComponentDescriptor_getText,
       {0xC4, 11, 0, 0, 0, 0, 0, 0x80, 'j', 'p', 'n', 'e', 'n', 'g'},
       -1,
       0},
      {"audio text, length 10",
       AudioComponentDescriptor_getText,
       {0xC4, 10, 0, 0, 0, 0, 0, 0, 'j', 'p', 'n', 'A'},
       0,
       1},
      {"ca private data, length 3", CaDescriptor_getPrivateDataByte, {0x09, 3, 0, 5, 0xE1, 0x00}, -1, 0},
      {"ca private data, length 4", CaDescriptor_getPrivateDataByte, {0x09, 4, 0, 5, 0xE1, 0x00}, 0, 0},
      {"access control private data, length 3",
       AccessControlDescriptor_getPrivateDataByte,
       {0xF6, 3, 0, 5, 0xE1, 0x00},
       -1,
       0},
      {"data component info, length 1", DataComponentDescriptor_getAdditionalDataComponentInfo, {0xFD, 1, 0, 8}, -1, 0},
      {"data component info, length 2", DataComponentDescriptor_getAdditionalDataComponentInfo, {0xFD, 2, 0, 8}, 0, 0},
      {"text past the descriptor",
       ServiceDescriptor_getServiceName,
       {0x48, 3, 1, 0, 5, 'a', 'b', 'c', 'd', 'e'},
       -1,
       0},
  };
  for (const Case& c : cases) {
    const uint8_t* p = nullptr;
    // A marker value that none of the cases expects, used to see whether a failed call wrote a
    // length.
    uint32_t n = 0xDEAD;
    EXPECT_EQ(c.f(c.bytes.data(), len(c.bytes), &p, &n), c.want) << c.name;
    // On failure the marker must still be there, so a caller that ignores the return code does not
    // receive a plausible length.
    EXPECT_EQ(n, c.want == 0 ? c.size : 0xDEADu) << c.name;
  }
}

// The modules start after the tag and length (2 bytes), the fixed fields (17) and the module count
// (2). In each module the id and size take 6 bytes, then comes the length of its info. That gives
// the offset overwritten below.
TEST(FieldParsers, DownloadModuleLoopStaysInsideTheDescriptor) {
  const tsgen::DownloadModule modules[] = {{1, 100}, {2, 200}};
  Bytes dl = tsgen::download_content_descriptor(false, 300, 7, 0xFFFFFFFF, 0, 0x79, modules, "");
  // Module 0's module_info_length claims more bytes than the descriptor holds.
  dl[2 + 17 + 2 + 6] = 0xF0;
  uint32_t count = 0;
  uint16_t id = 0;
  // The count itself is intact, yet it is refused, because it is accepted only if the modules it
  // announces fit in the descriptor.
  EXPECT_EQ(DownloadContentDescriptor_getNumberOfModules(dl.data(), len(dl), &count), -1);
  // Module 1 can be found only by stepping over module 0's info, whose length is now wrong.
  EXPECT_EQ(DownloadContentDescriptor_getModuleId(dl.data(), len(dl), 1, &id), -1);
  CDownloadContentDescriptor d;
  bound(d, dl);
  uint8_t info = 9;
  // The object turns the parser's failure into a null pointer and sets the length to 0, replacing
  // the 9 put there before.
  EXPECT_EQ(d.getModuleInfo(0, &info), nullptr);
  EXPECT_EQ(info, 0);
  // A module count far above what the descriptor holds.
  Bytes many = tsgen::download_content_descriptor(false, 300, 7, 0xFFFFFFFF, 0, 0x79, modules, "");
  // Overwrites the high byte of the 16-bit count, so 2 becomes 0xFF02, or 65282 modules.
  many[2 + 17] = 0xFF;
  EXPECT_EQ(DownloadContentDescriptor_getNumberOfModules(many.data(), len(many), &count), -1);
}

}  // namespace

namespace {

// The BML selector: where the carousel information sits for each form of the entry point.
TEST(FieldParsers, BmlSelectorPlacesItsCarouselInformation) {
  // carousel_at is the offset in the selector where the carousel information must be found, or -1
  // where the parser has to fail.
  struct Case {
    const char* name;
    Bytes selector;
    int32_t carousel_at;
  };
  // Without an entry point the information follows the first byte. With one there is a second byte
  // of flags: 0x40 means default versions and adds nothing, otherwise the BML version adds 4 bytes
  // (2 + 4 = 6), and 0x80 adds 4 more for XML (10). The last case ends exactly where the
  // information should begin.
  const Case cases[] = {
      {"no entry point", {0x00, 0x51, 0x80}, 1},
      {"entry point, default version", {0x35, 0x40, 0x52, 0x40}, 2},
      {"entry point, bml versions", {0x25, 0x00, 0, 1, 0, 2, 0x53, 0xC0}, 6},
      {"entry point, bml and xml versions", {0x25, 0x80, 0, 1, 0, 2, 0, 3, 0, 4, 0x54, 0x00}, 10},
      {"transmission format 1", {0x40, 0x51, 0x80}, -1},
      {"carousel information cut off", {0x25, 0x00, 0, 1, 0, 2}, -1},
  };
  for (const Case& c : cases) {
    uint8_t info = 0, storable = 0;
    const int32_t rc = AdditionalAribBxmlInfo_getCarouselInfo(c.selector.data(), len(c.selector), &info);
    EXPECT_EQ(rc, c.carousel_at < 0 ? -1 : 0) << c.name;
    // The offset must be known not to be negative before it is cast to size_t; -1 would become a
    // huge index.
    if (c.carousel_at >= 0) {
      EXPECT_EQ(info, c.selector[size_t(c.carousel_at)]) << c.name;
      if (size_t(c.carousel_at) + 1 < c.selector.size()) {
        ASSERT_EQ(AdditionalAribBxmlInfo_getFileStorableFlag(c.selector.data(), len(c.selector), &storable), 0);
        // The flag is bit 6 of the byte after the carousel information: 0x40 and 0xC0 give 1, 0x80
        // and 0x00 give 0.
        EXPECT_EQ(storable, (c.selector[size_t(c.carousel_at) + 1] >> 6) & 1) << c.name;
      }
    }
  }
  uint8_t v = 0xEE;
  const Bytes no_entry{0x00, 0x51, 0x80};
  EXPECT_EQ(AdditionalAribBxmlInfo_getDocumentResolution(no_entry.data(), len(no_entry), &v), -1);
  // The document resolution belongs to the entry point, so without one the call fails and leaves
  // the value as it was.
  EXPECT_EQ(v, 0xEE);
  const Bytes entry{0x25, 0x00, 0x00, 0x01, 0x00, 0x02, 0x53, 0xC0};
  ASSERT_EQ(AdditionalAribBxmlInfo_getDocumentResolution(entry.data(), len(entry), &v), 0);
  // The resolution is the low nibble of the first byte, 0x25.
  EXPECT_EQ(v, 5);
  uint16_t minor = 0;
  ASSERT_EQ(AdditionalAribBxmlInfo_getBmlMinorVersion(entry.data(), len(entry), &minor), 0);
  EXPECT_EQ(minor, 2);
  // Through the data content descriptor that carries it as its selector.
  Bytes dc{0xC7, 0, 0x00, 0x0C, 0x40, uint8_t(entry.size())};
  // The selector goes directly behind its own length byte, the last of the six header bytes.
  dc.insert(dc.end(), entry.begin(), entry.end());
  // No component references, then the language code and an empty text. These fields follow the
  // selector, so reading the language below also checks that the selector is skipped by its
  // length.
  dc.insert(dc.end(), {0x00, 'j', 'p', 'n', 0x00});
  // Filled in last, when the size is final: 6 + 8 + 5 = 19 bytes, less the tag and length bytes,
  // gives 17.
  dc[1] = uint8_t(dc.size() - 2);
  CDataContentDescriptor d;
  // Bound only after the last insert, since a growing vector may move its bytes and the object
  // keeps the pointer.
  bound(d, dc);
  EXPECT_EQ(d.getDataComponentID(), 0x000C);
  EXPECT_EQ(d.getEntryComponent(), 0x40);
  EXPECT_EQ(d.getSelectorLength(), entry.size());
  EXPECT_EQ(d.getDocumentResolution(), 5);
  // The three letters are packed with the first one highest: 'j', 'p', 'n' are 0x6A, 0x70, 0x6E.
  EXPECT_EQ(d.getISO639LanguageCode(), 0x6A706Eu);
}

// The selector starts with the number of languages, followed by four bytes for each: one with the
// language tag in its top three bits, then the code. 0x3F >> 5 gives tag 1 for the second
// language.
TEST(FieldParsers, CaptionSelectorLanguages) {
  const Bytes selector{0x02, 0x1F, 'j', 'p', 'n', 0x3F, 'e', 'n', 'g'};
  Bytes dc{0xC7, 0, 0x00, 0x08, 0x30, uint8_t(selector.size())};
  dc.insert(dc.end(), selector.begin(), selector.end());
  dc.insert(dc.end(), {0x00, 'j', 'p', 'n', 0x00});
  // The total is 6 + 9 + 5 = 20 bytes, so the length is 18.
  dc[1] = uint8_t(dc.size() - 2);
  CDataContentDescriptor d;
  bound(d, dc);
  EXPECT_EQ(d.getNumOfLanguages(), 2);
  EXPECT_EQ(d.getLanguageTag(1), 1);
  EXPECT_EQ(d.getISO639LanguageCodeOfCaption(1), 0x656E67u);
  EXPECT_EQ(d.getISO639LanguageCodeOfCaption(2), 0u);  // beyond num_languages
  uint32_t code = 0;
  // The parser function takes the selector alone, not the whole descriptor. Five bytes hold the
  // count and the first language, so the second one is announced but not there, and the call must
  // fail instead of reading on.
  EXPECT_EQ(DataContentDescriptor_getISO639LanguageCodeOfCaption(selector.data(), 5, 1, &code), -1);  // cut short
}

}  // namespace
