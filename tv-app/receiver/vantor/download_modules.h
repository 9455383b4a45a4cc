// The records of the broadcast's common-data downloads and the views that read them:
// CDownloadTriggerInfo holds one SDTT section (a download trigger), CDownloadedModule one
// module's bytes, and the five reader classes interpret a module's bytes in place (logos of
// the terrestrial CDT and of the BS/CS carousels, genre and keyword tables, terrestrial
// frequency-change information). All fields are big-endian. Every accessor checks the bytes it
// reads against the module size and answers 0 (or null) when the data is too short; none
// allocates. Pointers a reader hands out point into its buffer and live as long as it.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/sections/descriptors.h"
#include "tv-app/receiver/vantor/vantor_program_table.h"

// The download kinds: 0-5 CDT logos per logo type, 6/7 frequency information of the area and
// of its wide area, 8 GENRE, 9 FEATURE, 10 KEYWORD, 11-16 LOGO-00..05, 17 CS_GENRE,
// 18 CS_KEYWORD, 19-24 CS_LOGO-00..05.
typedef int32_t VantorDownloadType;
constexpr VantorDownloadType kVantorDownloadTypeCount = 25;

constexpr uint32_t kDownloadTriggerNoMemory = 0xC003000Au;
constexpr uint32_t kDownloadedModuleNoRoom = 0xC006000Au;
constexpr uint32_t kLogoConvertRefused = 0xC0040004u;
// Bytes the palette chunks add to a logo: PLTE of 256 entries (780) and tRNS of 256 (268).
constexpr uint32_t kLogoPaletteChunksSize = 1048;

class CDownloadTriggerInfo {
 public:
  explicit CDownloadTriggerInfo(VantorDownloadType type) : type_(type) {}
  ~CDownloadTriggerInfo() { delete[] data_; }
  CDownloadTriggerInfo(const CDownloadTriggerInfo&) = delete;
  CDownloadTriggerInfo& operator=(const CDownloadTriggerInfo&) = delete;

  // Replaces the buffer by one of `size` bytes for the caller to fill; 0xC003000A when
  // memory runs out (the trigger is then empty).
  uint32_t alloc(uint32_t size);
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  uint32_t size() const { return size_; }
  VantorDownloadType type() const { return type_; }

  uint16_t getServiceId() const;
  // The fields of the SDTT's first content loop (0 when unreadable).
  uint16_t getTargetVersion() const;
  uint16_t getNewVersion() const;
  uint8_t getDownloadLevel() const;
  uint8_t getVersionIndicator() const;
  // Binds `out` to the index-th download content descriptor of the first content loop: 0,
  // 0xC0020028 when there is none, or another failure.
  uint32_t getDownloadContentDescriptor(uint32_t index, CDownloadContentDescriptor* out) const;

 private:
  VantorDownloadType type_;
  uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
};

class CDownloadedModule {
 public:
  explicit CDownloadedModule(VantorDownloadType type) : type_(type) {}
  virtual ~CDownloadedModule() { delete[] data_; }
  CDownloadedModule(const CDownloadedModule&) = delete;
  CDownloadedModule& operator=(const CDownloadedModule&) = delete;

  // Frees the buffer and allocates `size` bytes; 0xC006000A (size 0) when memory runs out.
  uint32_t initialize(uint32_t size);
  // 0xC006000A when offset + length exceeds the size.
  uint32_t copy(const uint8_t* data, uint32_t length, uint32_t offset);
  const uint8_t* data() const { return data_; }
  uint32_t size() const { return size_; }
  VantorDownloadType type() const { return type_; }

 protected:
  // Checked reads: 0 when the bytes at `offset` lie past the size.
  bool fits(uint32_t offset, uint32_t length) const;
  uint8_t u8(uint32_t offset) const;
  uint16_t u16(uint32_t offset) const;
  uint32_t u24(uint32_t offset) const;

 private:
  VantorDownloadType type_;
  uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
};

// A logo PNG with the palette chunks inserted after its IHDR (its first 33 bytes): with a null
// `out` only *size is set to the needed size; a buffer smaller than *size says is refused.
// Logo data shorter than 33 bytes, a missing logo and a result above 65,535 bytes are refused.
// Answers 0 or 0xC0040004.
uint32_t LogoConvertToPng(const uint8_t* logo, uint32_t logoSize, uint8_t* out, uint16_t* size);
// The 1,048 bytes of the PLTE (128 common fixed colours, then black) and tRNS chunks.
const uint8_t* LogoPaletteChunks();

class CLogoDataModuleT : public CDownloadedModule {
 public:
  using CDownloadedModule::CDownloadedModule;
  uint8_t getNumberOfServices() const { return u8(0); }
  uint16_t getOriginalNetworkId(uint8_t i) const { return u16(1 + 6u * i); }
  uint16_t getTransportStreamId(uint8_t i) const { return u16(3 + 6u * i); }
  uint16_t getServiceId(uint8_t i) const { return u16(5 + 6u * i); }
  uint8_t getLogoType() const { return u8(head() + 2); }
  uint16_t getLogoId() const { return u16(head() + 3) & 0x1FF; }
  uint16_t getLogoVersion() const { return u16(head() + 5) & 0xFFF; }
  const uint8_t* getLogoData(uint16_t* size) const;
  uint32_t convertLogoDataToPng(uint8_t* out, uint16_t* size) const;

 private:
  uint32_t head() const { return 1 + 6u * getNumberOfServices(); }
};

class CLogoDataModuleS : public CDownloadedModule {
 public:
  using CDownloadedModule::CDownloadedModule;
  uint8_t getLogoType() const { return u8(0); }
  uint16_t getNumberOfLoop() const { return fits(0, 3) ? u16(1) : 0; }
  // 0 when the loop is beyond the count or a loop before it runs past the data.
  uint32_t getLoopHeadOffset(uint16_t loop) const;
  uint16_t getLogoId(uint16_t loop) const;
  uint8_t getNumberOfServices(uint16_t loop) const;
  uint16_t getOriginalNetworkId(uint16_t loop, uint8_t i) const { return entry(loop, i, 0); }
  uint16_t getTransportStreamId(uint16_t loop, uint8_t i) const { return entry(loop, i, 2); }
  uint16_t getServiceId(uint16_t loop, uint8_t i) const { return entry(loop, i, 4); }
  const uint8_t* getLogoData(uint16_t loop, uint16_t* size) const;
  uint32_t convertLogoDataToPng(uint16_t loop, uint8_t* out, uint16_t* size) const;

 private:
  uint16_t entry(uint16_t loop, uint8_t i, uint32_t field) const;
};

class CCommonTableDataModule : public CDownloadedModule {
 public:
  using CDownloadedModule::CDownloadedModule;
  uint8_t getNumberOfLoop() const { return u8(0); }
  uint32_t getLoopHeadOffset(uint8_t loop) const;
  uint8_t getTableCode(uint8_t loop) const;
  const uint8_t* getLevel1Name(uint8_t loop, uint8_t* length) const;
  const uint8_t* getLevel2Name(uint8_t loop, uint8_t* length) const;
};

class CKeywordTableDataModule : public CDownloadedModule {
 public:
  using CDownloadedModule::CDownloadedModule;
  uint8_t getNumberOfLoop() const { return u8(0); }
  uint32_t getLoopHeadOffset(uint8_t loop) const;
  const uint8_t* getNameChar(uint8_t loop, uint8_t* length) const;
};

class CTerrestrialFrequencyInformationModule : public CDownloadedModule {
 public:
  using CDownloadedModule::CDownloadedModule;
  uint8_t getAreaCode() const { return u8(0); }
  uint16_t getModuleLength() const { return fits(0, 3) ? u16(1) : 0; }
  uint8_t getModuleDataVersion() const { return fits(0, 4) ? u8(3) : 0; }
  uint16_t getNumOfNetworkLoop() const { return fits(0, 6) ? u16(4) & 0xFFF : 0; }
  uint32_t getNetworkLoopHeadOffset(uint16_t n) const;
  uint16_t getNetworkId(uint16_t n) const { return at16(n, 0); }
  uint16_t getTransportStreamId(uint16_t n) const { return at16(n, 2); }
  uint8_t getVersionNumber(uint16_t n) const { return at8(n, 4); }
  uint16_t getTerrestrialBroadcasterId(uint16_t n) const { return at16(n, 5); }
  uint8_t getNumberOfAffiliationId(uint16_t n) const { return at8(n, 7) & 0x0F; }
  uint8_t getAffiliationId(uint16_t n, uint8_t k) const;
  uint8_t getNumOfSchedule(uint16_t n) const;
  uint32_t getScheduleLoopHeadOffset(uint16_t n, uint16_t s) const;
  uint16_t getStartDate(uint16_t n, uint8_t s) const;
  uint8_t getDuration(uint16_t n, uint8_t s) const;
  uint16_t getNumOfDetailInformation(uint16_t n, uint8_t s) const;
  uint32_t getTransmitterId(uint16_t n, uint8_t s, uint16_t d) const { return u24(detail(n, s, d, 0, 3)); }
  uint32_t getZipCode(uint16_t n, uint8_t s, uint16_t d) const { return u24(detail(n, s, d, 3, 3)); }
  uint8_t getChangeDate(uint16_t n, uint8_t s, uint16_t d) const { return u8(detail(n, s, d, 6, 1)); }
  uint8_t getChangeTime(uint16_t n, uint8_t s, uint16_t d) const { return u8(detail(n, s, d, 7, 1)); }
  uint8_t getSimulDuration(uint16_t n, uint8_t s, uint16_t d) const { return u8(detail(n, s, d, 8, 1)); }
  uint8_t getOldPhysicalCh(uint16_t n, uint8_t s, uint16_t d) const { return u8(detail(n, s, d, 9, 1)); }
  uint8_t getOldTransmissionPower(uint16_t n, uint8_t s, uint16_t d) const { return u8(detail(n, s, d, 10, 1)); }
  uint8_t getNewPhysicalCh(uint16_t n, uint8_t s, uint16_t d) const { return u8(detail(n, s, d, 11, 1)); }
  uint8_t getNewTransmissionPower(uint16_t n, uint8_t s, uint16_t d) const { return u8(detail(n, s, d, 12, 1)); }
  uint16_t getNumOfUnchangeTransmitter(uint16_t n) const;
  uint32_t getTransmitterId(uint16_t n, uint16_t u) const { return u24(unchanged(n, u, 0, 3)); }
  uint32_t getZipCode(uint16_t n, uint16_t u) const { return u24(unchanged(n, u, 3, 3)); }
  uint8_t getPhysicalCh(uint16_t n, uint16_t u) const { return u8(unchanged(n, u, 6, 1)); }
  uint8_t getTransmissionPower(uint16_t n, uint16_t u) const { return u8(unchanged(n, u, 7, 1)); }
  const uint8_t* getTextChar(uint16_t n, uint8_t* length) const;

 private:
  uint8_t at8(uint16_t n, uint32_t field) const;
  uint16_t at16(uint16_t n, uint32_t field) const;
  // The offset after the network loop's schedules (the unchanged-transmitter count), 0 when
  // the loop does not reach it.
  uint32_t afterSchedules(uint16_t n) const;
  // Offsets of a field of a detail or unchanged-transmitter entry; an offset past the data
  // (which reads as 0) when the entry is not there.
  uint32_t detail(uint16_t n, uint8_t s, uint16_t d, uint32_t field, uint32_t length) const;
  uint32_t unchanged(uint16_t n, uint16_t u, uint32_t field, uint32_t length) const;
};
