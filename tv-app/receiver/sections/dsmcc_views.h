// Table views of the DSM-CC DownloadDataBlock and descriptor-list sections (see table_views.h
// for what a view is and what must outlive it).
#pragma once

#include <stdint.h>

#include "tv-app/receiver/sections/table_views.h"

class CDsmccDdb : public CSection {
 public:
  using CSection::CSection;
  CDsmccDdb() : CSection(&bytes_, &size_) {}  // an empty view (a missing block)
  uint32_t getDownloadId() const;         // 0
  uint8_t getAdaptationLength() const;    // 0
  uint16_t getModuleId() const;           // 0xFFFF
  uint8_t getModuleVersion() const;       // 0xFF
  uint16_t getBlockNumber() const;        // 0xFFFF
  // The block's data up to the CRC_32; null when unreadable.
  const uint8_t* getBlockData(uint32_t* size) const;

 private:
  const uint8_t* bytes_ = nullptr;
  uint32_t size_ = 0;
};

class CDsmccDescriptorList : public CSection {
 public:
  using CSection::CSection;
  // The descriptors between the header and the CRC_32; null when unreadable.
  const uint8_t* getDescriptors(uint32_t* size) const;
};
