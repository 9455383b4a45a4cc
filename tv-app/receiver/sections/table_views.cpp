#include "tv-app/receiver/sections/table_views.h"

#include "tv-app/receiver/runtime/private_section.h"
#include "tv-app/receiver/sections/descriptor_parsers.h"
#include "tv-app/receiver/sections/psi_tables.h"
#include "tv-app/receiver/sections/si_tables.h"
#include "tv-app/receiver/sections/view_read.h"

using namespace quarn::receiver;

using quarn::receiver::sections::bind_in_loop;

namespace {

// The first descriptor with `tag` of a loop that `accept` takes, tried through a temporary
// object of the caller's class.
template <typename D, typename Accept>
bool bind_matching(const uint8_t* loop, uint32_t size, uint8_t tag, D* d, Accept accept) {
  for (int32_t i = 0;; ++i) {
    const uint8_t* found = nullptr;
    uint32_t found_size = 0;
    if (getDescriptorFromDescriptors(loop, size, static_cast<int16_t>(tag), i, &found, &found_size) != 0) return false;
    D candidate;
    candidate.bind(found, found_size);
    if (accept(candidate)) return d->bind(found, found_size) == 0;
  }
}

}  // namespace

// ---------------------------------------------------------------- CSection

uint8_t CSection::getTableId() const { QV_SECTION_FIELD(uint8_t, PrivateSection_getTableId, 0xFF); }
uint16_t CSection::getTableIdExtension() const { QV_SECTION_FIELD(uint16_t, PrivateSection_getTableIdExtension, 0); }
uint8_t CSection::getVersionNumber() const { QV_SECTION_FIELD(uint8_t, PrivateSection_getVersionNumber, 0); }
uint8_t CSection::getSectionNumber() const { QV_SECTION_FIELD(uint8_t, PrivateSection_getSectionNumber, 0xFF); }
uint8_t CSection::getLastSectionNumber() const { QV_SECTION_FIELD(uint8_t, PrivateSection_getLastSectionNumber, 0xFF); }
uint16_t CSection::getPrivateSectionLength() const {
  QV_SECTION_FIELD(uint16_t, PrivateSection_getPrivateSectionLength, 0xFFFF);
}

uint32_t CSection::getPrivateData(const uint8_t** data, uint32_t* size) const {
  return PrivateSection_getPrivateData(bytes(), length(), data, size) == 0 ? 0 : kSectionNoLoop;
}

uint32_t CSection::getLoopHandle(uint32_t index, LoopHandle* handle) const {
  if (!handle || (*handle != kLoopHandleUnset && (*handle < 0x10000u || *handle > 0x1FFFFu))) return kSectionBadHandle;
  *handle = 0x10000u | (index & 0xFFFFu);
  return 0;
}

uint32_t CSection::getIndex(LoopHandle handle) const { return handle >= kLoopHandleUnset ? 0 : handle & 0xFFFFu; }

uint32_t CSection::handleFor(uint32_t index, uint32_t count, LoopHandle* handle) const {
  if (index >= count) return kSectionBadArgument;
  return CSection::getLoopHandle(index, handle);
}

// ---------------------------------------------------------------- CPat

uint16_t CPat::getTransportStreamId() const { QV_SECTION_FIELD(uint16_t, PAT_getTransportStreamId, 0); }
uint32_t CPat::getProgramLoopHandle(uint32_t index, LoopHandle* handle) const {
  return handleFor(index, getNumberOfLoopEntities(), handle);
}
uint32_t CPat::getNumberOfLoopEntities() const { QV_SECTION_FIELD(uint32_t, PAT_getNumberOfLoopEntities, 0); }
uint16_t CPat::getProgramNumber(LoopHandle handle) const {
  QV_SECTION_FIELD(uint16_t, PAT_getProgramNumber, 0, entry(handle));
}
uint16_t CPat::getPID(LoopHandle handle) const { QV_SECTION_FIELD(uint16_t, PAT_getPID, 0xFFFF, entry(handle)); }

// ---------------------------------------------------------------- CPmt

uint16_t CPmt::getProgramNumber() const { QV_SECTION_FIELD(uint16_t, PMT_getProgramNumber, 0); }
uint32_t CPmt::getEsLoopHandle(uint32_t index, LoopHandle* handle) const {
  return handleFor(index, getNumberOfLoopEntities(), handle);
}
uint32_t CPmt::getNumberOfLoopEntities() const { QV_SECTION_FIELD(uint32_t, PMT_getNumberOfESLoopEntities, 0); }
uint16_t CPmt::getPCRPID() const { QV_SECTION_FIELD(uint16_t, PMT_getPCRPID, 0xFFFF); }
uint16_t CPmt::getECMPID() const {
  const uint8_t* d = nullptr;
  uint32_t size = 0;
  uint16_t pid = 0;
  if (PMTUtil_getCaDescriptor(bytes(), length(), 0x0005, &d, &size) != 0 || CaDescriptor_getCA_PID(d, size, &pid) != 0)
    return 0x1FFF;
  return pid;
}
uint8_t CPmt::getStreamType(LoopHandle handle) const {
  QV_SECTION_FIELD(uint8_t, PMT_getStreamType, 0xFF, entry(handle));
}
uint16_t CPmt::getElementaryPID(LoopHandle handle) const {
  QV_SECTION_FIELD(uint16_t, PMT_getElementaryPID, 0xFFFF, entry(handle));
}
uint8_t CPmt::getComponentTag(LoopHandle handle) const {
  QV_SECTION_FIELD(uint8_t, PMTUtil_getComponentTag, 0xFF, entry(handle));
}
uint8_t CPmt::getParentalRate(uint16_t caSystemId) const {
  const uint8_t* d = nullptr;
  uint32_t size = 0;
  const uint8_t* data = nullptr;
  uint32_t n = 0;
  if (PMTUtil_getCaDescriptor(bytes(), length(), caSystemId, &d, &size) != 0 ||
      CaDescriptor_getPrivateDataByte(d, size, &data, &n) != 0 || n == 0)
    return 0;
  return data[0];
}

uint32_t CPmt::esDescriptor(LoopHandle handle, uint8_t tag, uint32_t index, CDescriptor* d) const {
  const uint8_t* loop = nullptr;
  uint32_t size = 0;
  if (PMT_getESLoopDescriptors(bytes(), length(), entry(handle), &loop, &size) != 0 ||
      !bind_in_loop(loop, size, tag, index, d))
    return kSectionNothingMore;
  return 0;
}
uint32_t CPmt::programDescriptor(uint8_t tag, uint32_t index, CDescriptor* d) const {
  const uint8_t* loop = nullptr;
  uint32_t size = 0;
  if (PMT_getProgramLoopDescriptors(bytes(), length(), &loop, &size) != 0 || !bind_in_loop(loop, size, tag, index, d))
    return kSectionNothingMore;
  return 0;
}
uint32_t CPmt::getDescriptor(LoopHandle h, CCADescriptor* d, uint32_t index) const {
  return esDescriptor(h, 0x09, index, d);
}
uint32_t CPmt::getDescriptor(LoopHandle h, CDigitalCopyControlDescriptor* d) const {
  return esDescriptor(h, 0xC1, 0, d);
}
uint32_t CPmt::getDescriptor(LoopHandle h, CHierarchicalTransmissionDescriptor* d) const {
  return esDescriptor(h, 0xC0, 0, d);
}
uint32_t CPmt::getDescriptor(LoopHandle h, CTargetRegionDescriptor* d) const { return esDescriptor(h, 0xC6, 0, d); }
uint32_t CPmt::getDescriptor(LoopHandle h, CDataComponentDescriptor* d) const { return esDescriptor(h, 0xFD, 0, d); }
uint32_t CPmt::getDescriptor(CCADescriptor* d, uint32_t index) const { return programDescriptor(0x09, index, d); }
uint32_t CPmt::getDescriptor(CDigitalCopyControlDescriptor* d) const { return programDescriptor(0xC1, 0, d); }
uint32_t CPmt::getDescriptor(CContentAvailabilityDescriptor* d) const { return programDescriptor(0xDE, 0, d); }
uint32_t CPmt::getDescriptor(CAccessControlDescriptor* d, uint16_t caSystemId) const {
  const uint8_t* loop = nullptr;
  uint32_t size = 0;
  if (!d || PMT_getProgramLoopDescriptors(bytes(), length(), &loop, &size) != 0 ||
      !bind_matching(loop, size, 0xF6, d, [&](const CAccessControlDescriptor& c) {
        return c.getCASystemId() == caSystemId && c.getTransmissionType() == 7;
      }))
    return kSectionNothingMore;
  return 0;
}
uint32_t CPmt::getDescriptorMmbiCas(CCADescriptor* d, uint16_t caSystemId) const {
  const uint8_t* loop = nullptr;
  uint32_t size = 0;
  if (!d || PMT_getProgramLoopDescriptors(bytes(), length(), &loop, &size) != 0 ||
      !bind_matching(loop, size, 0x09, d, [&](const CCADescriptor& c) { return c.getCASystemId() == caSystemId; }))
    return kSectionNothingMore;
  return 0;
}

// ---------------------------------------------------------------- CCat

namespace {
template <typename D, typename Accept>
uint32_t cat_descriptor(const CSection& cat, uint8_t tag, D* d, Accept accept) {
  if (!d) return kSectionBadArgument;
  const uint8_t* loop = nullptr;
  uint32_t size = 0;
  if (CAT_getDescriptors(cat.bytes(), cat.length(), &loop, &size) != 0) return kSectionNoLoop;
  return bind_matching(loop, size, tag, d, accept) ? 0 : kSectionNoMatch;
}
}  // namespace

uint32_t CCat::getDescriptor(CCADescriptor* d, uint16_t caSystemId) const {
  return cat_descriptor(*this, 0x09, d, [&](const CCADescriptor& c) { return c.getCASystemId() == caSystemId; });
}
uint32_t CCat::getDescriptor(CCAServiceDescriptor* d, uint16_t caSystemId) const {
  return cat_descriptor(*this, 0xCC, d, [&](const CCAServiceDescriptor& c) { return c.getCASystemId() == caSystemId; });
}
uint32_t CCat::getDescriptor(CAccessControlDescriptor* d, uint16_t caSystemId) const {
  return cat_descriptor(*this, 0xF6, d, [&](const CAccessControlDescriptor& c) {
    return c.getCASystemId() == caSystemId && c.getTransmissionType() == 7;
  });
}

// ---------------------------------------------------------------- CNit

uint16_t CNit::getNetworkId() const { QV_SECTION_FIELD(uint16_t, NIT_getNetworkId, 0); }
uint32_t CNit::getLengthOfNetworkDescriptors() const {
  const uint8_t* loop = nullptr;
  uint32_t size = 0;
  return NIT_getNetworkLoopDescriptors(bytes(), length(), &loop, &size) == 0 ? size : 0;
}
uint32_t CNit::getNumberOfNetworkDescriptors() const {
  QV_SECTION_FIELD(uint32_t, NIT_getNumberOfNetworkLoopDescriptors, 0);
}
uint32_t CNit::getNumberOfTSLoopEntities() const { QV_SECTION_FIELD(uint32_t, NIT_getNumberOfTSLoopEntities, 0); }
uint32_t CNit::getTSLoopHandle(uint32_t index, LoopHandle* handle) const {
  return handleFor(index, getNumberOfTSLoopEntities(), handle);
}
uint16_t CNit::getTransportStreamId(LoopHandle handle) const {
  QV_SECTION_FIELD(uint16_t, NIT_getTransportStreamId, 0, entry(handle));
}
uint16_t CNit::getOriginalNetworkId(LoopHandle handle) const {
  QV_SECTION_FIELD(uint16_t, NIT_getOriginalNetworkId, 0, entry(handle));
}

namespace {
uint32_t nit_network(const CSection& nit, uint8_t tag, uint32_t index, CDescriptor* d, uint32_t absent) {
  const uint8_t* loop = nullptr;
  uint32_t size = 0;
  if (!d || NIT_getNetworkLoopDescriptors(nit.bytes(), nit.length(), &loop, &size) != 0) return kSectionNoLoop;
  return bind_in_loop(loop, size, tag, index, d) ? 0 : absent;
}
uint32_t nit_ts(const CSection& nit, int32_t entry, uint8_t tag, CDescriptor* d, uint32_t absent) {
  const uint8_t* loop = nullptr;
  uint32_t size = 0;
  if (!d || NIT_getTSLoopDescriptors(nit.bytes(), nit.length(), entry, &loop, &size) != 0) return kSectionNoLoop;
  return bind_in_loop(loop, size, tag, 0, d) ? 0 : absent;
}
}  // namespace

uint32_t CNit::getDescriptor(CNetworkNameDescriptor* d) const { return nit_network(*this, 0x40, 0, d, kSectionNoLoop); }
uint32_t CNit::getDescriptor(CCaEmmTsDescriptor* d, uint32_t index) const {
  return nit_network(*this, 0xCA, index, d, kSectionNotInLoop);
}
uint32_t CNit::getDescriptor(CSystemManagementDescriptor* d) const {
  return nit_network(*this, 0xFE, 0, d, kSectionNoLoop);
}
uint32_t CNit::getDescriptor(LoopHandle h, CServiceListDescriptor* d) const {
  return nit_ts(*this, entry(h), 0x41, d, kSectionNoLoop);
}
uint32_t CNit::getDescriptor(LoopHandle h, CTsInformationDescriptor* d) const {
  return nit_ts(*this, entry(h), 0xCD, d, kSectionNotInLoop);
}
uint32_t CNit::getDescriptor(LoopHandle h, CTerrestrialDeliverySystemDescriptor* d) const {
  return nit_ts(*this, entry(h), 0xFA, d, kSectionNotInLoop);
}
uint32_t CNit::getDescriptor(LoopHandle h, CSatelliteDeliverySystemDescriptor* d) const {
  return nit_ts(*this, entry(h), 0x43, d, kSectionNotInLoop);
}

// ---------------------------------------------------------------- CSdt

uint16_t CSdt::getTransportStreamId() const { QV_SECTION_FIELD(uint16_t, SDT_getTransportStreamId, 0); }
uint16_t CSdt::getOriginalNetworkId() const { QV_SECTION_FIELD(uint16_t, SDT_getOriginalNetworkId, 0); }
uint32_t CSdt::getServiceLoopHandle(uint32_t index, LoopHandle* handle) const {
  return handleFor(index, getNumberOfServiceLoopEntities(), handle);
}
uint32_t CSdt::getNumberOfServiceLoopEntities() const {
  QV_SECTION_FIELD(uint32_t, SDT_getNumberOfServiceLoopEntities, 0);
}
uint16_t CSdt::getServiceId(LoopHandle h) const { QV_SECTION_FIELD(uint16_t, SDT_getServiceId, 0, entry(h)); }
uint8_t CSdt::getEITUserDefinedFlags(LoopHandle h) const {
  QV_SECTION_FIELD(uint8_t, SDT_getEITUserDefinedFlags, 0, entry(h));
}
uint8_t CSdt::getH_EITFlag(LoopHandle h) const {
  uint8_t flags = 0, v = 0;
  if (SDT_getEITUserDefinedFlags(bytes(), length(), entry(h), &flags) != 0) return 0;
  SDT_getHEITFlag(flags, &v);
  return v;
}
uint8_t CSdt::getM_EITFlag(LoopHandle h) const {
  uint8_t flags = 0, v = 0;
  if (SDT_getEITUserDefinedFlags(bytes(), length(), entry(h), &flags) != 0) return 0;
  SDT_getMEITFlag(flags, &v);
  return v;
}
uint8_t CSdt::getL_EITFlag(LoopHandle h) const {
  uint8_t flags = 0, v = 0;
  if (SDT_getEITUserDefinedFlags(bytes(), length(), entry(h), &flags) != 0) return 0;
  SDT_getLEITFlag(flags, &v);
  return v;
}
uint8_t CSdt::getEITScheduleFlag(LoopHandle h) const { QV_SECTION_FIELD(uint8_t, SDT_getEITScheduleFlag, 0, entry(h)); }
uint8_t CSdt::getEITPresentFollowingFlag(LoopHandle h) const {
  QV_SECTION_FIELD(uint8_t, SDT_getEITPresentFollowingFlag, 0, entry(h));
}
uint8_t CSdt::getRunningStatus(LoopHandle h) const { QV_SECTION_FIELD(uint8_t, SDT_getRunningStatus, 0, entry(h)); }
uint8_t CSdt::getFreeCAMode(LoopHandle h) const { QV_SECTION_FIELD(uint8_t, SDT_getFreeCAMode, 0, entry(h)); }
uint32_t CSdt::getDescriptorsLoopLength(LoopHandle h) const {
  const uint8_t* loop = nullptr;
  uint32_t size = 0;
  return SDT_getServiceLoopDescriptors(bytes(), length(), entry(h), &loop, &size) == 0 ? size : 0;
}

namespace {
uint32_t sdt_descriptor(const CSection& sdt, int32_t entry, uint8_t tag, uint32_t index, CDescriptor* d,
                        uint32_t absent) {
  const uint8_t* loop = nullptr;
  uint32_t size = 0;
  if (SDT_getServiceLoopDescriptors(sdt.bytes(), sdt.length(), entry, &loop, &size) != 0 ||
      !bind_in_loop(loop, size, tag, index, d))
    return absent;
  return 0;
}
}  // namespace

uint32_t CSdt::getDescriptor(LoopHandle h, CServiceDescriptor* d) const {
  return sdt_descriptor(*this, entry(h), 0x48, 0, d, kSectionNoLoop);
}
uint32_t CSdt::getDescriptor(LoopHandle h, CDigitalCopyControlDescriptor* d) const {
  return sdt_descriptor(*this, entry(h), 0xC1, 0, d, kSectionNoLoop);
}
uint32_t CSdt::getDescriptor(LoopHandle h, CLinkageDescriptor* d) const {
  return sdt_descriptor(*this, entry(h), 0x4A, 0, d, kSectionNoLoop);
}
uint32_t CSdt::getDescriptor(LoopHandle h, CLogoTransmissionDescriptor* d) const {
  return sdt_descriptor(*this, entry(h), 0xCF, 0, d, kSectionNothingMore);
}
uint32_t CSdt::getDescriptor(LoopHandle h, CCAContractInfoDescriptor* d, uint32_t index) const {
  return sdt_descriptor(*this, entry(h), 0xCB, index, d, kSectionNoLoop);
}

// ---------------------------------------------------------------- CEit

uint16_t CEit::getServiceId() const { QV_SECTION_FIELD(uint16_t, EIT_getServiceId, 0); }
uint16_t CEit::getTransportStreamId() const { QV_SECTION_FIELD(uint16_t, EIT_getTransportStreamId, 0); }
uint16_t CEit::getOriginalNetworkId() const { QV_SECTION_FIELD(uint16_t, EIT_getOriginalNetworkId, 0); }
uint8_t CEit::getSegmentLastSectionNumber() const { QV_SECTION_FIELD(uint8_t, EIT_getSegmentLastSectionNumber, 0); }
uint8_t CEit::getLastTableId() const { QV_SECTION_FIELD(uint8_t, EIT_getLastTableId, 0); }
uint32_t CEit::getNumberOfLoopEntities() const { QV_SECTION_FIELD(uint32_t, EIT_getNumberOfEventLoopEntities, 0); }
uint32_t CEit::getLoopHandle(uint32_t index, LoopHandle* handle) const {
  return handleFor(index, getNumberOfLoopEntities(), handle);
}
uint16_t CEit::getEventId(LoopHandle h) const { QV_SECTION_FIELD(uint16_t, EIT_getEventId, 0, entry(h)); }
const uint8_t* CEit::getStartTime(LoopHandle h, uint8_t* length) const {
  const uint8_t* p = nullptr;
  uint8_t n = 0;
  if (EIT_getStartTime(bytes(), this->length(), entry(h), &p, &n) != 0) return nullptr;
  if (length) *length = n;
  return p;
}
const uint8_t* CEit::getDuration(LoopHandle h, uint8_t* length) const {
  const uint8_t* p = nullptr;
  uint8_t n = 0;
  if (EIT_getDuration(bytes(), this->length(), entry(h), &p, &n) != 0) return nullptr;
  if (length) *length = n;
  return p;
}
uint8_t CEit::getRunningStatus(LoopHandle h) const { QV_SECTION_FIELD(uint8_t, EIT_getRunningStatus, 0, entry(h)); }
uint8_t CEit::getFreeCAMode(LoopHandle h) const { QV_SECTION_FIELD(uint8_t, EIT_getFreeCAMode, 0, entry(h)); }
uint32_t CEit::getLengthOfDescriptorsLoopInEvent(LoopHandle h, uint32_t* count) const {
  const uint8_t* loop = nullptr;
  uint32_t size = 0;
  if (EIT_getEventLoopDescriptors(bytes(), length(), entry(h), &loop, &size) != 0) {
    if (count) *count = 0;
    return 0;
  }
  if (count) *count = quarn::receiver::sections::count_loop_descriptors(loop, size);
  return size;
}
bool CEit::getDescriptorSet(LoopHandle h, uint32_t n, const uint8_t** out, uint32_t* size) const {
  return n <= 0x7FFFFFFFu &&
         EIT_getEventLoopDescriptor(bytes(), length(), entry(h), static_cast<int32_t>(n), out, size) == 0;
}
bool CEit::findDescriptorInDescriptorSet(LoopHandle h, uint32_t n, const uint8_t** out, uint32_t* size,
                                         uint8_t tag) const {
  const uint8_t* loop = nullptr;
  uint32_t loop_size = 0;
  return n <= 0x7FFFFFFFu && EIT_getEventLoopDescriptors(bytes(), length(), entry(h), &loop, &loop_size) == 0 &&
         getDescriptorFromDescriptors(loop, loop_size, static_cast<int16_t>(tag), static_cast<int32_t>(n), out, size) ==
             0;
}
namespace {
bool eit_bind(const CEit& eit, LoopHandle h, uint32_t n, uint8_t tag, CDescriptor* d) {
  const uint8_t* found = nullptr;
  uint32_t size = 0;
  return d && eit.findDescriptorInDescriptorSet(h, n, &found, &size, tag) && d->bind(found, size) == 0;
}
}  // namespace
bool CEit::bindDescriptor(LoopHandle h, uint32_t n, CShortEventDescriptor* d) const {
  return eit_bind(*this, h, n, 0x4D, d);
}
bool CEit::bindDescriptor(LoopHandle h, uint32_t n, CComponentDescriptor* d) const {
  return eit_bind(*this, h, n, 0x50, d);
}
bool CEit::bindDescriptor(LoopHandle h, uint32_t n, CAudioComponentDescriptor* d) const {
  return eit_bind(*this, h, n, 0xC4, d);
}

// ---------------------------------------------------------------- CTot

const unsigned char* CTot::getJstTime(unsigned char* size) const {
  const uint8_t* p = nullptr;
  uint8_t n = 0;
  if (TOT_getJST_Time(bytes(), length(), &p, &n) != 0) return nullptr;
  if (size) *size = n;
  return p;
}

// ---------------------------------------------------------------- CBit

uint16_t CBit::getOriginalNetworkId() const { QV_SECTION_FIELD(uint16_t, BIT_getOriginalNetworkId, 0); }
uint32_t CBit::getFirstDescriptorsLength() const {
  const uint8_t* loop = nullptr;
  uint32_t size = 0;
  return BIT_getFirstLoopDescriptors(bytes(), length(), &loop, &size) == 0 ? size : 0;
}
uint32_t CBit::getNumberOfFirstDescriptors() const {
  QV_SECTION_FIELD(uint32_t, BIT_getNumberOfFirstLoopDescriptors, 0);
}
uint32_t CBit::getLoopHandle(uint32_t index, LoopHandle* handle) const {
  return handleFor(index, getNumberOfLoopEntities(), handle);
}
uint32_t CBit::getNumberOfLoopEntities() const {
  QV_SECTION_FIELD(uint32_t, BIT_getNumberOfBroadcasterLoopEntities, 0);
}
uint8_t CBit::getBroadcasterId(LoopHandle h) const { QV_SECTION_FIELD(uint8_t, BIT_getBroadcasterId, 0, entry(h)); }

namespace {
uint32_t bit_first(const CSection& bit, uint8_t tag, CDescriptor* d) {
  const uint8_t* loop = nullptr;
  uint32_t size = 0;
  if (BIT_getFirstLoopDescriptors(bit.bytes(), bit.length(), &loop, &size) != 0) return kSectionNoLoop;
  return bind_in_loop(loop, size, tag, 0, d) ? 0 : kSectionNoLoop;
}
uint32_t bit_broadcaster(const CSection& bit, int32_t entry, uint8_t tag, CDescriptor* d, uint32_t absent) {
  const uint8_t* loop = nullptr;
  uint32_t size = 0;
  if (BIT_getBroadcasterLoopDescriptors(bit.bytes(), bit.length(), entry, &loop, &size) != 0) return kSectionNoLoop;
  return bind_in_loop(loop, size, tag, 0, d) ? 0 : absent;
}
}  // namespace

uint32_t CBit::getDescriptor(CSiParameterDescriptor* d) const { return bit_first(*this, 0xD7, d); }
uint32_t CBit::getDescriptor(CSiPrimeTsDescriptor* d) const { return bit_first(*this, 0xDA, d); }
uint32_t CBit::getDescriptor(LoopHandle h, CSiParameterDescriptor* d) const {
  return bit_broadcaster(*this, entry(h), 0xD7, d, kSectionNoLoop);
}
uint32_t CBit::getDescriptor(LoopHandle h, CExtendedBroadcasterDescriptor* d) const {
  return bit_broadcaster(*this, entry(h), 0xCE, d, kSectionNotInLoop);
}
uint32_t CBit::getDescriptor(LoopHandle h, CServiceListDescriptor* d) const {
  return bit_broadcaster(*this, entry(h), 0x41, d, kSectionNotInLoop);
}
