/*
 * Runs the section and descriptor parsers over one block of bytes, whatever table or descriptor it
 * really holds, and folds their answers into one number. walk_section tries the free functions
 * table by table, then passes the same bytes to walk_views, which lays the view classes over them.
 * Descriptor loops from the PMT, LDT and SDTT go through loop_descriptors, which calls
 * walk_descriptor for each descriptor and adds its sum to that of the section. The order of the
 * calls is part of the result, so adding or moving one changes the number for the same bytes.
 */
#include "tv-app/receiver/sections/tests/psisi_walk.h"

#include "tv-app/receiver/runtime/private_section.h"
#include "tv-app/receiver/sections/arib_tables.h"
#include "tv-app/receiver/sections/arib_views.h"
#include "tv-app/receiver/sections/descriptor_parsers.h"
#include "tv-app/receiver/sections/psi_tables.h"
#include "tv-app/receiver/sections/si_tables.h"
#include "tv-app/receiver/sections/table_views.h"

namespace psisi {

namespace {

constexpr int32_t kMore = 3;  // indexes tried past the announced count

// An order-dependent running sum: adding 1 and then 2 gives 33, adding 2 and then 1 gives 63. It
// is unsigned, so overflow wraps around and is well defined. A leading 0 leaves no trace, as the
// sum starts at 0.
struct Sum {
  uint64_t v = 0;
  void add(uint64_t x) { v = v * 31 + x; }
  // Reads every byte of a piece, so that a bad pointer or length shows. (The piece's call must
  // come first: its length is an out-parameter.)
  void piece(const uint8_t* p, uint32_t n) {
    // A null pointer adds nothing, whatever n says, so callers can pass on the result of a view
    // getter that found no data without testing it first.
    if (!p) return;
    for (uint32_t i = 0; i < n; ++i) add(p[i]);
  }
};

// Calls a getter whose last parameter is a T* and adds the value only if it answers 0. T must be
// the exact type the getter writes, as its address is passed without a cast. The macro expects a
// Sum named sum in scope, and the do/while makes it one statement, so it can be the whole body of
// a for without braces.
#define F(fn, T, ...)                                       \
  do {                                                      \
    T out{};                                                \
    if (fn(__VA_ARGS__, &out) == 0) sum.add(uint64_t(out)); \
  } while (0)
#define P(fn, ...)                                     \
  do {                                                 \
    const uint8_t* p = nullptr;                        \
    uint32_t n = 0;                                    \
    if (fn(__VA_ARGS__, &p, &n) == 0) sum.piece(p, n); \
  } while (0)
// For getters that write the length through a uint8_t*, such as those for the EIT and TOT times; a
// pointer to the wider n of P would not convert.
#define P8(fn, ...)                                    \
  do {                                                 \
    const uint8_t* p = nullptr;                        \
    uint8_t n = 0;                                     \
    if (fn(__VA_ARGS__, &p, &n) == 0) sum.piece(p, n); \
  } while (0)

// Asks for descriptor 0, 1, 2 and so on until a call fails, and for no more than 64, which bounds
// the work for a loop packed with tiny descriptors. walk_descriptor never calls back into this
// function, so nesting ends there.
void loop_descriptors(Sum& sum, const uint8_t* loop, uint32_t size) {
  for (int32_t i = 0; i < 64; ++i) {
    const uint8_t* d = nullptr;
    uint32_t n = 0;
    if (getDescriptorFromDescriptors(loop, size, -1, i, &d, &n) != 0) break;
    sum.add(walk_descriptor(d, n));
  }
}

// Gives a view the addresses of a pointer and a length, which live here beside it. The bytes
// themselves are not owned and must outlive the object. Copying a Held would copy a view that may
// still point at the p and len of the first one, so each is built in place as a local. p and len
// are declared before view so that they are set by the time it is constructed.
template <typename View>
struct Held {
  Held(const uint8_t* b, uint32_t n) : p(b), len(n) {}
  const uint8_t* p;
  uint32_t len;
  View view{&p, &len};
};

// Lays each view over the same bytes without looking at the table id, so most views here see a
// section of a foreign table and have to cope with counts and lengths that mean something else.
// Each block has its own Held, so no view's state passes to the next.
void walk_views(Sum& sum, const uint8_t* s, uint32_t length) {
  Held<CSection> base(s, length);
  sum.add(base.view.getTableId() + base.view.getTableIdExtension() + base.view.getVersionNumber() +
          base.view.getSectionNumber() + base.view.getLastSectionNumber() + base.view.getPrivateSectionLength());
  {
    Held<CPat> h(s, length);
    // The handle carries the index in its low bits with 0x10000 set above it: i = 2 gives 0x10002.
    // The limit of 300 keeps the index clear of that bit and bounds the work when a foreign table
    // yields a huge count. For a count of 2 the loop tries 0 to 4, the last three past the end.
    for (uint32_t i = 0; i < h.view.getNumberOfLoopEntities() + kMore && i < 300; ++i)
      sum.add(h.view.getProgramNumber(0x10000 | i) + h.view.getPID(0x10000 | i));
  }
  {
    Held<CPmt> h(s, length);
    sum.add(h.view.getPCRPID() + h.view.getECMPID() + h.view.getParentalRate() + h.view.getMmbiParentalRate());
    for (uint32_t i = 0; i < h.view.getNumberOfLoopEntities() + kMore && i < 300; ++i) {
      const LoopHandle l = 0x10000 | i;
      sum.add(h.view.getStreamType(l) + h.view.getElementaryPID(l) + h.view.getComponentTag(l));
      // The descriptor objects are new on each pass, so nothing bound for one stream can answer
      // for the next. Their getters run only after getDescriptor has answered 0, that is, once
      // there is something bound to read.
      CCADescriptor ca;
      CDataComponentDescriptor data;
      CTargetRegionDescriptor region;
      CHierarchicalTransmissionDescriptor hier;
      CDigitalCopyControlDescriptor copy;
      if (h.view.getDescriptor(l, &ca, 0) == 0) sum.add(ca.getCAPID() + ca.getEmmTransferType());
      if (h.view.getDescriptor(l, &data) == 0) sum.add(data.getAdditionalDataComponentInfoLength());
      if (h.view.getDescriptor(l, &region) == 0) sum.add(region.getRegionSpecType());
      if (h.view.getDescriptor(l, &hier) == 0) sum.add(hier.getReferencePID());
      if (h.view.getDescriptor(l, &copy) == 0) sum.add(copy.getNumberOfComponentControlLoops());
    }
    CAccessControlDescriptor ac;
    CContentAvailabilityDescriptor avail;
    CCADescriptor ca;
    // These lookups take no loop handle: they ask for descriptors of the PMT as a whole, not of
    // one stream.
    if (h.view.getDescriptor(&ac, 0x0005) == 0) sum.add(ac.getPid());
    if (h.view.getDescriptor(&avail) == 0) sum.add(avail.getRetentionState());
    if (h.view.getDescriptorMmbiCas(&ca, 0x000F) == 0) sum.add(ca.getCAPID());
  }
  {
    Held<CCat> h(s, length);
    CCADescriptor ca;
    CCAServiceDescriptor service;
    CAccessControlDescriptor ac;
    if (h.view.getDescriptor(&ca, 0x0005) == 0) sum.add(ca.getCAPID());
    if (h.view.getDescriptor(&service, 0x0005) == 0) sum.add(service.getNumberOfService());
    if (h.view.getDescriptor(&ac, 0x0005) == 0) sum.add(ac.getPid());
  }
  {
    Held<CNit> h(s, length);
    sum.add(h.view.getNetworkId() + h.view.getLengthOfNetworkDescriptors() + h.view.getNumberOfNetworkDescriptors());
    for (uint32_t i = 0; i < h.view.getNumberOfTSLoopEntities() + kMore && i < 300; ++i) {
      const LoopHandle l = 0x10000 | i;
      sum.add(h.view.getTransportStreamId(l) + h.view.getOriginalNetworkId(l));
      CServiceListDescriptor list;
      CSatelliteDeliverySystemDescriptor sat;
      CTsInformationDescriptor info;
      if (h.view.getDescriptor(l, &list) == 0) sum.add(list.getNumberOfService());
      if (h.view.getDescriptor(l, &sat) == 0) sum.add(sat.getFrequency());
      if (h.view.getDescriptor(l, &info) == 0) sum.add(info.getTransmissionTypeCount());
    }
  }
  {
    Held<CSdt> h(s, length);
    for (uint32_t i = 0; i < h.view.getNumberOfServiceLoopEntities() + kMore && i < 300; ++i) {
      const LoopHandle l = 0x10000 | i;
      sum.add(h.view.getServiceId(l) + h.view.getH_EITFlag(l) + h.view.getRunningStatus(l) +
              h.view.getDescriptorsLoopLength(l));
      CServiceDescriptor service;
      CLogoTransmissionDescriptor logo;
      CLinkageDescriptor link;
      CCAContractInfoDescriptor contract;
      if (h.view.getDescriptor(l, &service) == 0) sum.add(service.getServiceNameLength());
      if (h.view.getDescriptor(l, &logo) == 0) sum.add(logo.getLogoId());
      if (h.view.getDescriptor(l, &link) == 0) sum.add(link.getLinkageType());
      if (h.view.getDescriptor(l, &contract, 0) == 0) sum.add(contract.getCAUnitId());
    }
  }
  {
    Held<CEit> h(s, length);
    for (uint32_t i = 0; i < h.view.getNumberOfLoopEntities() + kMore && i < 300; ++i) {
      const LoopHandle l = 0x10000 | i;
      uint8_t n = 0;
      uint32_t count = 0;
      {
        // The call and the use of n are separate statements because the evaluation order of
        // function arguments is not fixed: in a single call to piece, n could be read before the
        // getter had written it.
        const uint8_t* q = h.view.getStartTime(l, &n);
        sum.piece(q, n);
      }
      {
        const uint8_t* q = h.view.getDuration(l, &n);
        sum.piece(q, n);
      }
      sum.add(h.view.getEventId(l) + h.view.getLengthOfDescriptorsLoopInEvent(l, &count) + count);
      CShortEventDescriptor event;
      CComponentDescriptor component;
      CAudioComponentDescriptor audio;
      // bindDescriptor reports success as true, the opposite of getDescriptor, where 0 means
      // success. Mixing up the two tests would run the getters on a descriptor that was not bound.
      if (h.view.bindDescriptor(l, 0, &event)) sum.add(event.getISO639LanguageCode());
      if (h.view.bindDescriptor(l, 0, &component)) sum.add(component.getComponentTag());
      if (h.view.bindDescriptor(l, 0, &audio)) sum.add(audio.getISO639LanguageCode2());
    }
  }
  {
    Held<CTot> h(s, length);
    unsigned char n = 0;
    {
      const uint8_t* q = h.view.getJstTime(&n);
      sum.piece(q, n);
    }
  }
  {
    Held<CBit> h(s, length);
    sum.add(h.view.getFirstDescriptorsLength() + h.view.getNumberOfFirstDescriptors());
    CSiParameterDescriptor params;
    CSiPrimeTsDescriptor prime;
    // Both lookups search the first loop of the table; those in the for below take a handle and
    // search the loop of one broadcaster.
    if (h.view.getDescriptor(&params) == 0) sum.add(params.get_EIT_ScheduleBasicRange(1));
    if (h.view.getDescriptor(&prime) == 0) sum.add(prime.getTSID());
    for (uint32_t i = 0; i < h.view.getNumberOfLoopEntities() + kMore && i < 300; ++i) {
      const LoopHandle l = 0x10000 | i;
      CExtendedBroadcasterDescriptor ext;
      CServiceListDescriptor list;
      sum.add(h.view.getBroadcasterId(l));
      if (h.view.getDescriptor(l, &ext) == 0) sum.add(ext.getBroadcasterId(0));
      if (h.view.getDescriptor(l, &list) == 0) sum.add(list.getServiceId(0));
    }
  }
  {
    Held<CNbit> h(s, length);
    for (uint32_t i = 0; i < h.view.getNumberOfLoopEntities() + kMore && i < 300; ++i) {
      const LoopHandle l = 0x10000 | i;
      sum.add(h.view.getInformationId(l) + h.view.getNumberOfKeys(l));
      // Goes one key past the count: with 3 keys k runs from 0 to 3. The key index is packed into
      // a handle in the same way as the entry index, and the entry may itself be past the end.
      for (uint32_t k = 0; k < h.view.getNumberOfKeys(l) + 1u; ++k) sum.add(h.view.getKeyId(l, 0x10000 | k));
      CBoardInformationDescriptor board;
      if (h.view.getDescriptor(l, &board, 0) == 0) {
        uint32_t n = 0;
        {
          const uint8_t* q = board.getTitle(&n);
          sum.piece(q, n);
        }
      }
    }
  }
  {
    Held<CLdt> h(s, length);
    for (uint32_t i = 0; i < h.view.getNumberOfLoopEntities() + kMore && i < 300; ++i) {
      const LoopHandle l = 0x10000 | i;
      CExtendedEventDescriptor ext;
      sum.add(h.view.getDescriptionId(l));
      if (h.view.getDescriptor(l, &ext, 0) == 0) sum.add(ext.getNumberOfItems());
    }
  }
  {
    Held<CSdtt> h(s, length);
    for (uint32_t i = 0; i < h.view.getNumberOfLoopEntities() + kMore && i < 300; ++i) {
      const LoopHandle l = 0x10000 | i;
      uint32_t n = 0;
      sum.add(h.view.getGroupId(l) + h.view.getNewVersion(l) + h.view.getNumberOfScheduleEntries(l));
      {
        // Schedule 0 is asked for whatever the number of schedule entries is, so a content with
        // none is tried as well.
        const uint8_t* q = h.view.getStartTime(l, 0, &n);
        sum.piece(q, n);
      }
      {
        const uint8_t* q = h.view.getDuration(l, 0, &n);
        sum.piece(q, n);
      }
      CDownloadContentDescriptor dl;
      if (h.view.getDescriptor(l, &dl, 0) == 0) {
        uint8_t info = 0;
        // One module past the count is tried, and the limit of 300 holds here too, as the number
        // of modules comes from the bytes. The module getters take the bare index, without
        // 0x10000.
        for (uint32_t m = 0; m < dl.getNumOfModules() + 1 && m < 300; ++m) {
          sum.add(dl.getModuleId(m) + dl.getModuleSize(m));
          {
            const uint8_t* q = dl.getModuleInfo(static_cast<int>(m), &info);
            sum.piece(q, info);
          }
        }
      }
    }
  }
  {
    Held<CCdt> h(s, length);
    uint32_t n = 0;
    sum.add(h.view.getLogoId() + h.view.getLogoVersion() + h.view.getLogoType());
    {
      const uint8_t* q = h.view.getLogoData(&n);
      sum.piece(q, n);
    }
    {
      const uint8_t* q = h.view.getDataModuleByte(&n);
      sum.piece(q, n);
    }
  }
  {
    Held<CEmmIndividualMessage> h(s, length);
    for (uint32_t i = 0; i < h.view.getNumberOfLoopEntities() + kMore && i < 300; ++i) {
      const LoopHandle l = 0x10000 | i;
      uint32_t n = 0;
      sum.add(h.view.getCardId(l) + h.view.getMessageId(l));
      {
        const uint8_t* q = h.view.getMessageArea(l, &n);
        sum.piece(q, n);
      }
    }
  }
  {
    Held<CEmmCommonMessage> h(s, length);
    uint32_t n = 0;
    sum.add(h.view.getFormatNumber());
    {
      const uint8_t* q = h.view.getMessageArea(&n);
      sum.piece(q, n);
    }
  }
  {
    // This view gets the whole section, whereas the DII functions in walk_section get just the
    // private data inside it. The two must not be swapped when a call is added to either place.
    Held<CDsmccDii> h(s, length);
    uint32_t n = 0;
    sum.add(h.view.getDownloadId() + h.view.getBlockSize() + h.view.getPrivateDataLength());
    {
      const uint8_t* q = h.view.getCompatibilityDescriptor(&n);
      sum.piece(q, n);
    }
    {
      const uint8_t* q = h.view.getPrivateDataByte(&n);
      sum.piece(q, n);
    }
    for (uint32_t m = 0; m < h.view.getNumberOfModules() + 1u && m < 300; ++m) {
      sum.add(h.view.getModuleId(m) + h.view.getModuleSize(m));
      {
        const uint8_t* q = h.view.getModuleInfoByte(m, &n);
        sum.piece(q, n);
      }
    }
  }
}

}  // namespace

// Takes any bytes and any length, and does not look at the table id or at the outcome of the
// validity checks before going on. Every table's getters are therefore tried on input that was
// never declared valid for them.
uint64_t walk_section(const uint8_t* s, uint32_t length) {
  Sum sum;
  int32_t verdict = 0;
  using Check = int32_t (*)(const uint8_t*, uint32_t, int32_t*);
  static const Check kChecks[] = {PAT_checkValidity,
                                  PMT_checkValidity,
                                  CAT_checkValidity,
                                  NIT_checkValidity,
                                  SDT_checkValidity,
                                  EIT_checkValidity,
                                  TOT_checkValidity,
                                  BIT_checkValidity,
                                  NBIT_checkValidity,
                                  LDT_checkValidity,
                                  SDTT_checkValidity,
                                  CDT_checkValidity,
                                  EMMIndividualMessage_checkValidity,
                                  EMMCommonMessage_checkValidity,
                                  DII_checkValidity};
  // The cast to uint32_t keeps a negative verdict from being sign-extended to 64 bits: -1 is added
  // as 4294967295.
  for (Check c : kChecks)
    if (c(s, length, &verdict) == 0) sum.add(uint32_t(verdict));

  // PAT, PMT, CAT
  uint32_t count = 0;
  // Here a failed count skips the loop. The tables below ignore the result of the count call
  // instead and start from count = 0, so even then the indexes 0 to 2 are tried.
  if (PAT_getNumberOfLoopEntities(s, length, &count) == 0)
    for (int32_t i = 0; i < int32_t(count) + kMore; ++i) {
      F(PAT_getProgramNumber, uint16_t, s, length, i);
      F(PAT_getPID, uint16_t, s, length, i);
    }
  P(PMT_getProgramLoopDescriptors, s, length);
  {
    const uint8_t* loop = nullptr;
    uint32_t size = 0;
    // The same loop that was just read as raw bytes is now split into descriptors, which brings
    // the descriptor parsers in.
    if (PMT_getProgramLoopDescriptors(s, length, &loop, &size) == 0) loop_descriptors(sum, loop, size);
  }
  // count is shared by all the tables, so it is cleared before each use. Otherwise a count call
  // that fails without writing would leave the number of the previous table in force.
  count = 0;
  PMT_getNumberOfESLoopEntities(s, length, &count);
  for (int32_t i = 0; i < int32_t(count) + kMore; ++i) {
    F(PMT_getStreamType, uint8_t, s, length, i);
    F(PMT_getElementaryPID, uint16_t, s, length, i);
    F(PMTUtil_getComponentTag, uint8_t, s, length, i);
    F(PMT_getNumberOfESLoopDescriptors, uint32_t, s, length, i);
    const uint8_t* loop = nullptr;
    uint32_t size = 0;
    if (PMT_getESLoopDescriptors(s, length, i, &loop, &size) == 0) loop_descriptors(sum, loop, size);
    P(PMT_getESLoopDescriptor, s, length, i, 0);
  }
  P(PMTUtil_getCaDescriptor, s, length, 0x0005);
  count = 0;
  CAT_getNumberOfDescriptors(s, length, &count);
  for (int32_t i = 0; i < int32_t(count) + kMore; ++i) P(CAT_getNetworkLoopDescriptor, s, length, i);

  // NIT, SDT, EIT, TOT, BIT
  count = 0;
  NIT_getNumberOfNetworkLoopDescriptors(s, length, &count);
  for (int32_t i = 0; i < int32_t(count) + kMore; ++i) P(NIT_getNetworkLoopDescriptor, s, length, i);
  count = 0;
  NIT_getNumberOfTSLoopEntities(s, length, &count);
  // Both levels run past their end. For an entry that does not exist, d stays 0 if the call fails
  // without writing, and the descriptor getter is still tried with three indexes, so a bad entry
  // index meets it as well as a bad descriptor index.
  for (int32_t e = 0; e < int32_t(count) + kMore; ++e) {
    F(NIT_getTransportStreamId, uint16_t, s, length, e);
    F(NIT_getOriginalNetworkId, uint16_t, s, length, e);
    uint32_t d = 0;
    NIT_getNumberOfTSLoopDescriptors(s, length, e, &d);
    for (int32_t i = 0; i < int32_t(d) + kMore; ++i) P(NIT_getTSLoopDescriptor, s, length, e, i);
  }
  count = 0;
  SDT_getNumberOfServiceLoopEntities(s, length, &count);
  for (int32_t e = 0; e < int32_t(count) + kMore; ++e) {
    F(SDT_getServiceId, uint16_t, s, length, e);
    F(SDT_getEITUserDefinedFlags, uint8_t, s, length, e);
    F(SDT_getFreeCAMode, uint8_t, s, length, e);
    uint32_t d = 0;
    SDT_getNumberOfServiceLoopDescriptors(s, length, e, &d);
    for (int32_t i = 0; i < int32_t(d) + kMore; ++i) P(SDT_getServiceLoopDescriptor, s, length, e, i);
  }
  count = 0;
  EIT_getNumberOfEventLoopEntities(s, length, &count);
  for (int32_t e = 0; e < int32_t(count) + kMore; ++e) {
    F(EIT_getEventId, uint16_t, s, length, e);
    P8(EIT_getStartTime, s, length, e);
    P8(EIT_getDuration, s, length, e);
    F(EIT_getRunningStatus, uint8_t, s, length, e);
    uint32_t d = 0;
    EIT_getNumberOfEventLoopDescriptors(s, length, e, &d);
    for (int32_t i = 0; i < int32_t(d) + kMore; ++i) P(EIT_getEventLoopDescriptor, s, length, e, i);
  }
  P8(TOT_getJST_Time, s, length);
  count = 0;
  TOT_getNumberOfDescriptors(s, length, &count);
  for (int32_t i = 0; i < int32_t(count) + kMore; ++i) P(TOT_getDescriptor, s, length, i);
  count = 0;
  BIT_getNumberOfFirstLoopDescriptors(s, length, &count);
  for (int32_t i = 0; i < int32_t(count) + kMore; ++i) P(BIT_getFirstLoopDescriptor, s, length, i);
  count = 0;
  BIT_getNumberOfBroadcasterLoopEntities(s, length, &count);
  for (int32_t e = 0; e < int32_t(count) + kMore; ++e) {
    F(BIT_getBroadcasterId, uint8_t, s, length, e);
    uint32_t d = 0;
    BIT_getNumberOfBroadcasterLoopDescriptors(s, length, e, &d);
    for (int32_t i = 0; i < int32_t(d) + kMore; ++i) P(BIT_getBroadcasterLoopDescriptor, s, length, e, i);
  }

  // NBIT, LDT, SDTT, CDT, EMM, DII
  count = 0;
  NBIT_getNumberOfInformationLoopEntities(s, length, &count);
  for (int32_t e = 0; e < int32_t(count) + kMore; ++e) {
    F(NBIT_getInformationID, uint16_t, s, length, e);
    F(NBIT_getNumberOfKeys, uint8_t, s, length, e);
    // Four keys are tried for each entry whatever its own number of keys is, so an entry with
    // fewer is read past its list.
    for (int32_t k = 0; k < 4; ++k) F(NBIT_getKeyID, uint16_t, s, length, e, k);
    F(NBIT_getNumberOfDescriptor, uint16_t, s, length, e);
    P(NBIT_getContentsLoopDescriptors, s, length, e);
  }
  count = 0;
  LDT_getNumberOfDescriptionIdLoopEntities(s, length, &count);
  for (int32_t e = 0; e < int32_t(count) + kMore; ++e) {
    F(LDT_getDescriptionId, uint16_t, s, length, e);
    const uint8_t* loop = nullptr;
    uint32_t size = 0;
    if (LDT_getDescriptionIdLoopDescriptors(s, length, e, &loop, &size) == 0) loop_descriptors(sum, loop, size);
  }
  // This getter writes a uint8_t, so the shared count cannot be used. The type also bounds the
  // loop: 255 contents and the 3 extra make 258 passes.
  uint8_t contents = 0;
  SDTT_getNumberOfContents(s, length, &contents);
  for (int32_t c = 0; c < int32_t(contents) + kMore; ++c) {
    F(SDTT_getGroup, uint8_t, s, length, c);
    F(SDTT_getNewVersion, uint16_t, s, length, c);
    F(SDTT_getContentDescriptionLength, uint16_t, s, length, c);
    for (int32_t k = 0; k < 3; ++k) {
      P(SDTT_getStartTime, s, length, c, k);
      P(SDTT_getDuration, s, length, c, k);
    }
    const uint8_t* loop = nullptr;
    uint32_t size = 0;
    if (SDTT_getContentsLoopDescriptors(s, length, c, &loop, &size) == 0) {
      // The loop is read as raw bytes as well as descriptor by descriptor, because
      // loop_descriptors stops at the first one it cannot get and would leave the rest of the loop
      // unread.
      sum.piece(loop, size);
      loop_descriptors(sum, loop, size);
    }
  }
  F(CDT_getLogoType, uint8_t, s, length);
  F(CDT_getLogoId, uint16_t, s, length);
  P(CDT_getLogoData, s, length);
  P(CDT_getDataModuleByte, s, length);
  count = 0;
  EMMIndividualMessage_getNumberOfEmmLoopEntities(s, length, &count);
  for (int32_t e = 0; e < int32_t(count) + kMore; ++e) {
    F(EMMIndividualMessage_getCardId, uint64_t, s, length, e);
    F(EMMIndividualMessage_getMessageControl, uint8_t, s, length, e);
    P(EMMIndividualMessage_getMessageArea, s, length, e);
  }
  P(EMMCommonMessage_getMessageArea, s, length);
  {
    const uint8_t* m = nullptr;
    uint32_t size = 0;
    // The DII functions work on the message inside the section, so m and size replace s and length
    // from here on. If the private data cannot be found, all of them are skipped.
    if (PrivateSection_getPrivateData(s, length, &m, &size) == 0) {
      uint16_t modules = 0;
      F(DII_getDownloadId, uint32_t, m, size);
      P(DII_getCompatibilityDescriptor, m, size);
      P(DII_getPrivateDataByte, m, size);
      DII_getNumberOfModules(m, size, &modules);
      // modules is a separate uint16_t because that is what the getter writes. It starts at 0, so
      // three indexes are tried even if the call fails without writing.
      for (int32_t k = 0; k < int32_t(modules) + kMore; ++k) {
        F(DII_getModuleSize, uint32_t, m, size, k);
        P(DII_getModuleInfoByte, m, size, k);
      }
    }
  }
  walk_views(sum, s, length);
  return sum.v;
}

// Treats the same bytes as each kind of descriptor in turn without looking at the tag, so the
// parsers also meet descriptors that are not theirs. The caller's Sum is not touched: the result
// is a sum of its own, which loop_descriptors adds as one value.
uint64_t walk_descriptor(const uint8_t* d, uint32_t n) {
  Sum sum;
  // Starts at -1 so that the getters meet a negative index too, and goes on to 7 without asking
  // for a count; indexes past the end count as failures and add nothing.
  for (int32_t i = -1; i < 8; ++i) {
    F(ExtendedBroadcasterDescriptor_getAffiliationId, uint8_t, d, n, i);
    F(ExtendedBroadcasterDescriptor_getOriginalNetworkId, uint16_t, d, n, i);
    F(ExtendedBroadcasterDescriptor_getBroadcasterId, uint8_t, d, n, i);
    F(LDTLinkageDescriptor_getDescriptionId, uint16_t, d, n, i);
    F(LDTLinkageDescriptor_getDescriptionType, uint8_t, d, n, i);
    F(ContentDescriptor_getNibble, uint8_t, d, n, i);
    F(ContentDescriptor_getUserNibble, uint8_t, d, n, i);
    P(ExtendedEventDescriptor_getItemDescription, d, n, i);
    P(ExtendedEventDescriptor_getItem, d, n, i);
    F(EventGroupDescriptor_getServiceId, uint16_t, d, n, i);
    F(EventGroupDescriptor_getEventId, uint16_t, d, n, i);
    F(EventGroupDescriptor_getOtherNetworkEventId, uint16_t, d, n, i);
    F(ParentalRateDescriptor_getCountryCode, uint32_t, d, n, i);
    F(TerrestrialDeliverySystemDescriptor_getFrequency, uint16_t, d, n, i);
    F(CaServiceDescriptor_getServiceId, uint16_t, d, n, i);
    F(ServiceListDescriptor_getServiceId, uint16_t, d, n, i);
    F(ServiceListDescriptor_getServiceType, uint8_t, d, n, i);
    F(TsInformationDescriptor_getTransmissionTypeInfo, uint8_t, d, n, i);
    F(TsInformationDescriptor_getNumOfService, uint8_t, d, n, i);
    // i serves as both the transmission type and the service index, so the pairs tried are 0 and
    // 0, 1 and 1 and so on, never service 1 of type 0.
    F(TsInformationDescriptor_getServiceId, uint16_t, d, n, i, i);
    F(SIParameterDescriptor_getTableId, uint8_t, d, n, i);
    P(SIParameterDescriptor_getTableDescription, d, n, i);
    F(DownloadContentDescriptor_getModuleId, uint16_t, d, n, i);
    F(DownloadContentDescriptor_getModuleSize, uint32_t, d, n, i);
    P(DownloadContentDescriptor_getModuleInfo, d, n, i);
    F(DigitalCopyControlDescriptor_getComponentTag, uint8_t, d, n, i);
    F(DigitalCopyControlDescriptor_getComponentMaximumBitRate, uint8_t, d, n, i);
  }
  P(ExtendedBroadcasterDescriptor_getPrivateDataByte, d, n);
  P(LinkageDescriptor_getPrivateDataByte, d, n);
  P(ShortEventDescriptor_getEventName, d, n);
  P(ShortEventDescriptor_getText, d, n);
  F(ExtendedEventDescriptor_getNumberOfItems, uint32_t, d, n);
  P(ExtendedEventDescriptor_getText, d, n);
  P(ComponentDescriptor_getText, d, n);
  F(AudioComponentDescriptor_getISO639LanguageCode2, uint32_t, d, n);
  P(AudioComponentDescriptor_getText, d, n);
  P(ServiceDescriptor_getServiceProviderName, d, n);
  P(ServiceDescriptor_getServiceName, d, n);
  F(EventGroupDescriptor_getOtherNetworkEventCount, uint32_t, d, n);
  P(BoardInformationDescriptor_getTitle, d, n);
  P(BoardInformationDescriptor_getText, d, n);
  F(SatelliteDeliverySystemDescriptor_getSymbolRate, uint32_t, d, n);
  P(TargetRegionDescriptor_getBsPrefectureSpec, d, n);
  F(LogoTransmissionDescriptor_getLogoId, uint16_t, d, n);
  F(LogoTransmissionDescriptor_getDownloadDataId, uint16_t, d, n);
  P(LogoTransmissionDescriptor_getLogoChar, d, n);
  F(CaServiceDescriptor_getNumberOfService, uint32_t, d, n);
  P(TsInformationDescriptor_getTsName, d, n);
  F(DataComponentDescriptor_getDataComponentId, uint16_t, d, n);
  P(DataComponentDescriptor_getAdditionalDataComponentInfo, d, n);
  F(StreamIdentifierDescriptor_getComponentTag, uint8_t, d, n);
  P(SystemManagementDescriptor_getAdditionalIdentificationInfo, d, n);
  F(SIParameterDescriptor_getNumberOfTableIdLoops, uint32_t, d, n);
  P(DownloadContentDescriptor_getCompatibilityDescriptor, d, n);
  P(DownloadContentDescriptor_getPrivateData, d, n);
  F(DownloadContentDescriptor_getISO639LanguageCode, uint32_t, d, n);
  P(DownloadContentDescriptor_getText, d, n);
  P(CaDescriptor_getPrivateDataByte, d, n);
  P(AccessControlDescriptor_getPrivateDataByte, d, n);
  P(CaContractInfoDescriptor_getComponentTag, d, n);
  P(CaContractInfoDescriptor_getContractVerificationInfo, d, n);
  P(CaContractInfoDescriptor_getFeeName, d, n);
  F(DigitalCopyControlDescriptor_getNumberOfComponentControlLoops, uint32_t, d, n);
  F(ContentAvailabilityDescriptor_getRetentionState, uint8_t, d, n);
  P(DataContentDescriptor_getSelectorByte, d, n);
  P(DataContentDescriptor_getComponentRef, d, n);
  F(DataContentDescriptor_getISO639LanguageCode, uint32_t, d, n);
  P(DataContentDescriptor_getText, d, n);
  // The descriptor body as a data content selector.
  if (n > 2) {
    F(AdditionalAribBxmlInfo_getDocumentResolution, uint8_t, d + 2, n - 2);
    F(AdditionalAribBxmlInfo_getBmlMinorVersion, uint16_t, d + 2, n - 2);
    F(AdditionalAribBxmlInfo_getFileStorableFlag, uint8_t, d + 2, n - 2);
    for (int32_t i = -1; i < 4; ++i) F(DataContentDescriptor_getISO639LanguageCodeOfCaption, uint32_t, d + 2, n - 2, i);
  }
  CDataContentDescriptor data;
  // The class is asked only after bind has answered 0. The same holds for the three classes at the
  // end, since getters on an unbound object would have no bytes to go by.
  if (data.bind(d, n) == 0) sum.add(data.getDocumentResolution() + data.getISO639LanguageCodeOfCaption(0));
  // A table description given as the whole descriptor body, for the schedule-range walk.
  if (n > 2)
    for (uint8_t media = 0; media < 4; ++media)
      F(SIParameterDescriptor_EIT_getEitScheduleRange, uint8_t, d + 2, n - 2, media);
  // The classes over the same bytes.
  CSiParameterDescriptor params;
  if (params.bind(d, n) == 0) sum.add(params.get_EIT_ScheduleBasicRange(1) + params.get_EIT_ScheduleExtensionRange(2));
  CDownloadContentDescriptor dl;
  if (dl.bind(d, n) == 0) {
    uint32_t size = 0;
    {
      const uint8_t* q = dl.getText(&size);
      sum.piece(q, size);
    }
    sum.add(dl.getNumOfModules());
  }
  CSatelliteDeliverySystemDescriptor sat;
  // The frequency goes on into the static conversion, so that function also meets whatever value
  // foreign bytes yield.
  if (sat.bind(d, n) == 0) sum.add(CSatelliteDeliverySystemDescriptor::toFrequency(sat.getFrequency(), 1));
  return sum.v;
}

}  // namespace psisi
