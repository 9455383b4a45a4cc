/*
 * Two structures are kept in step here: m_entries mirrors the table on the disc, in disc order and
 * with its free and defective spares, while m_map holds just the live relocations for quick
 * lookup. LoadSparingTable fills both, GetSparedAddress reads the map, and AssignNewSparedAddress
 * and SetSparedAddressAsDefected change both and set m_bModified. CSparedMediumAccess drives this:
 * its constructor loads the table, its packet calls translate addresses, and FlushMediumCache
 * writes a changed table out. The partition start has to be set before addresses are translated,
 * because the map is keyed by places relative to it.
 */
#include "disc-writer/udf/sparing.h"

#include <algorithm>
#include <cstring>

#include "disc-writer/base/odfs/debug_log.h"

namespace {

constexpr unsigned kSector = 2048;
constexpr unsigned kHeader = sizeof(udf_sparing_table);
const char kSparingIdentifier[] = "*UDF Sparing Table";

}  // namespace

// The count comes from the map and is capped at four locations. The loop runs to GetSize() and not
// to copies, so a failed Resize leaves fewer tables and no write past the array.
CSparingTable::CSparingTable(const udf_sparable_partition_map& map)
    : m_uTableSize(map.size_of_each_sparing_table.get()), m_uPacketLength(map.packet_length.get()) {
  const unsigned copies = std::min<unsigned>(map.number_of_sparing_tables, 4);
  m_locations.Resize(copies);
  for (unsigned i = 0; i < m_locations.GetSize(); ++i) m_locations[i] = map.locations_of_sparing_tables[i].get();
}

// Relocation works on whole packets, so the lookup uses the packet's first block and adds the
// offset back. With partition start 288 and packet length 32, block 330 is relative 42, offset 10,
// key 32; a spare at 1024 gives 1034. Blocks before the partition, and packets without a
// relocation, come back unchanged.
unsigned CSparingTable::GetSparedAddress(unsigned block) {
  if (!m_uPacketLength || block < m_uPartitionStart) return block;
  const unsigned relative = block - m_uPartitionStart;
  const unsigned offset = relative % m_uPacketLength;
  if (const unsigned* spare = m_map.Get(relative - offset)) return *spare + offset;
  return block;
}

// Returns the sector in the spare that matches block, not the spare's start. A packet that already
// has a spare must first lose it through SetSparedAddressAsDefected, or two entries would name the
// same packet; WritePacket keeps that order.
unsigned CSparingTable::AssignNewSparedAddress(unsigned block) {
  if (!m_uPacketLength || block < m_uPartitionStart) return 0xFFFFFFFFu;
  const unsigned relative = block - m_uPartitionStart;
  const unsigned offset = relative % m_uPacketLength;
  for (unsigned i = 0; i < m_entries.GetSize(); ++i) {
    SPARING_TABLE_ELEMENT& e = m_entries[i];
    if (e.uOriginalLocation != SPARING_AVAILABLE || e.uMappedLocation >= SPARING_DEFECTIVE) continue;
    // The map is changed before the entry: if Set fails, the entry still stands as available and
    // the table is not marked as modified.
    if (!m_map.Set(relative - offset, e.uMappedLocation)) return 0xFFFFFFFFu;
    e.uOriginalLocation = relative - offset;
    m_bModified = 1;
    return e.uMappedLocation + offset;
  }
  return 0xFFFFFFFFu;
}

// Any sector of the spare will do, as it is rounded down to a packet boundary of the medium: with
// length 32, 1034 becomes 1024. The entry keeps its mapped location but can't be handed out again,
// since AssignNewSparedAddress takes only available ones.
ODFS_ERROR CSparingTable::SetSparedAddressAsDefected(unsigned spareBlock) {
  const unsigned start = m_uPacketLength ? spareBlock - spareBlock % m_uPacketLength : spareBlock;
  for (unsigned i = 0; i < m_entries.GetSize(); ++i) {
    SPARING_TABLE_ELEMENT& e = m_entries[i];
    if (e.uMappedLocation != start) continue;
    // Free and defective markers lie above SPARING_MAX_RELOCATED and have no key in the map. After
    // the delete the packet translates to its own place until a new spare is assigned.
    if (e.uOriginalLocation <= SPARING_MAX_RELOCATED) m_map.Delete(e.uOriginalLocation);
    e.uOriginalLocation = SPARING_DEFECTIVE;
    m_bModified = 1;
    return ODFS_SUCCESS;
  }
  CDebugLog::DebugLog(1, "Invalid Address in CSparingTable::SetSparedAddressAsDefected(0x%08x)!!", spareBlock);
  return ODFS_E_INVALID_ADDRESS;
}

// Takes 8-byte pairs of original and mapped location and stores them from firstIndex on, so that a
// table spread over several packets can be added piece by piece. Every pair goes into m_entries,
// markers included, but only a pair of two real addresses becomes a relocation in m_map.
void CSparingTable::RegisterSparingInfo(const unsigned char* data, unsigned length, unsigned firstIndex) {
  const unsigned count = length / 8;
  for (unsigned i = 0; i < count && firstIndex + i < m_entries.GetSize(); ++i) {
    SPARING_TABLE_ELEMENT& e = m_entries[firstIndex + i];
    e.uOriginalLocation = udf_get32(data + 8 * i);
    e.uMappedLocation = udf_get32(data + 8 * i + 4);
    if (e.uOriginalLocation <= SPARING_MAX_RELOCATED && e.uMappedLocation <= SPARING_MAX_RELOCATED)
      m_map.Set(e.uOriginalLocation, e.uMappedLocation);
  }
}

ODFS_ERROR CSparingTable::LoadOne(IMediumPacketAccess* medium, unsigned location) {
  const unsigned n = medium->GetPacketLength();
  if (!n) return ODFS_E_INCONSISTENT_VOLUME;
  CSectorBuffer buffer(n);
  if (buffer.GetCount() != n) {
    CDebugLog::DebugLog(1, "No memory in CSparingTable::LoadSparingTable()(1)!!");
    return ODFS_E_NO_MEMORY;
  }
  ODFS_ERROR err = medium->ReadPacket(location, buffer.GetData(), ODFS_ACCESS_DIRECT);
  if (err != ODFS_SUCCESS) return err;
  const unsigned char* data = buffer.GetData();
  const unsigned bytes = n * kSector;
  // A copy counts only as a sound sparing table descriptor whose entries fit the table size: a
  // zeroed or foreign sector must not replace the relocations of the other copies.
  const auto* table = reinterpret_cast<const udf_sparing_table*>(data);
  // The count is copied out because later packets are read into the same buffer and overwrite the
  // descriptor.
  const unsigned entries = table->reallocation_table_length.get();
  // Computed in 64 bits so that a large count can't wrap round and pass the comparison with
  // m_uTableSize.
  const uint64_t need = kHeader + 8ull * entries;
  if (table->tag.tag_identifier.get() != UDF_TAG_SPARING_TABLE ||
      !udf_check_descriptor_validity(&table->tag, bytes) ||
      std::memcmp(table->sparing_identifier.identifier, kSparingIdentifier, sizeof(kSparingIdentifier) - 1) != 0 ||
      need > m_uTableSize) {
    CDebugLog::DebugLog(1, "Inconsistent Volume Info in CSparingTable::LoadSparingTable()!!");
    return ODFS_E_INCONSISTENT_VOLUME;
  }
  m_entries.Resize(entries);
  if (m_entries.GetSize() != entries) {
    CDebugLog::DebugLog(1, "No memory in CSparingTable::LoadSparingTable()(2)!!");
    return ODFS_E_NO_MEMORY;
  }
  // The first packet shares its space with the header; the packets after it hold entries alone. A
  // 16-block packet of those has room for 32768 / 8 = 4096 entries, and none straddles two
  // packets.
  unsigned first = std::min<unsigned>(entries * 8, bytes - kHeader);
  RegisterSparingInfo(data + kHeader, first, 0);
  unsigned done = first / 8;
  for (unsigned at = location + n; done < entries; at += n) {
    err = medium->ReadPacket(at, buffer.GetData(), ODFS_ACCESS_DIRECT);
    if (err != ODFS_SUCCESS) return err;
    const unsigned part = std::min<unsigned>((entries - done) * 8, bytes);
    RegisterSparingInfo(data, part, done);
    done += part / 8;
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CSparingTable::LoadSparingTable(IMediumPacketAccess* medium) {
  if (!medium) {
    CDebugLog::DebugLog(1, "Invalid Arg in CSparingTable::LoadSparingTable()!!");
    return ODFS_E_INVALID_ARG;
  }
  // A map that names no tables is not an error: the table stays empty and every address translates
  // to itself.
  if (!m_locations.GetSize()) return ODFS_SUCCESS;
  ODFS_ERROR err = ODFS_E_INCONSISTENT_VOLUME;
  for (unsigned i = 0; i < m_locations.GetSize(); ++i) {
    // Each attempt starts empty, because a copy can fail in a later packet after its first entries
    // were registered, and those must not mix with the next copy's.
    m_map.RemoveAll();
    m_entries.Resize(0);
    err = LoadOne(medium, m_locations[i]);
    if (err == ODFS_SUCCESS) {
      m_bModified = 0;
      return ODFS_SUCCESS;
    }
  }
  m_map.RemoveAll();
  m_entries.Resize(0);
  return err;
}

// Rounds size up to sectors and then to packets. For 70000 bytes and n = 32, c is 35 sectors, k is
// 2 packets and the buffer gets 64 sectors. An n of 0 yields k = 0 and is reported as
// ODFS_E_NO_MEMORY, like a failed Resize.
ODFS_ERROR CSparingTable::SizeForPackets(IMediumPacketAccess* medium, CSectorBuffer& buffer, unsigned size,
                                         const char* operation, unsigned& n, unsigned& k) {
  n = m_uPacketLength ? m_uPacketLength : medium->GetPacketLength();
  const unsigned c = (size + kSector - 1) / kSector;
  k = n ? (c + n - 1) / n : 0;
  buffer.Resize(k * n);
  if (!n || buffer.GetCount() != k * n) {
    CDebugLog::DebugLog(1, "No memory in CSparingTable::%s()!!", operation);
    return ODFS_E_NO_MEMORY;
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CSparingTable::WriteSparingTable(IMediumPacketAccess* medium, unsigned location, CSectorBuffer& buffer,
                                            unsigned size) {
  unsigned n = 0, k = 0;
  const ODFS_ERROR sized = SizeForPackets(medium, buffer, size, "WriteSparingTable", n, k);
  if (sized != ODFS_SUCCESS) return sized;
  // Clears the tail between the table's end and the end of the last packet, since packets are
  // written whole.
  std::memset(buffer.GetData() + size, 0, static_cast<size_t>(k) * n * kSector - size);
  for (unsigned j = 0; j < k; ++j) {
    const ODFS_ERROR err = medium->WritePacket(location + j * n, buffer.GetData() + static_cast<size_t>(j) * n * kSector,
                                               ODFS_ACCESS_DIRECT, 0);
    if (err != ODFS_SUCCESS) return err;
  }
  return ODFS_SUCCESS;
}

// Reads the raw bytes only; m_entries and m_map stay as they are.
ODFS_ERROR CSparingTable::ReadSparingTable(IMediumPacketAccess* medium, unsigned location, CSectorBuffer& buffer,
                                           unsigned size) {
  unsigned n = 0, k = 0;
  const ODFS_ERROR sized = SizeForPackets(medium, buffer, size, "ReadSparingTable", n, k);
  if (sized != ODFS_SUCCESS) return sized;
  for (unsigned j = 0; j < k; ++j) {
    const ODFS_ERROR err =
        medium->ReadPacket(location + j * n, buffer.GetData() + static_cast<size_t>(j) * n * kSector, ODFS_ACCESS_DIRECT);
    if (err != ODFS_SUCCESS) return err;
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CSparingTable::DumpSparingTable(IMediumPacketAccess* medium, unsigned short serial,
                                           unsigned short udfRevision) {
  if (!medium) return ODFS_E_INVALID_ARG;
  const unsigned bytes = kHeader + 8 * m_entries.GetSize();
  const unsigned size = std::max(bytes, m_uTableSize);
  const unsigned n = m_uPacketLength ? m_uPacketLength : medium->GetPacketLength();
  // The same rounding as in SizeForPackets, so WriteSparingTable resizes the filled buffer to the
  // count it already has.
  const unsigned blocks = ((size + kSector - 1) / kSector + n - 1) / n * n;
  for (unsigned i = 0; i < m_locations.GetSize(); ++i) {
    CSectorBuffer buffer(blocks);
    if (buffer.GetCount() != blocks) {
      CDebugLog::DebugLog(1, "No memory in CSparingTable::DumpSparingTable()!!");
      return ODFS_E_NO_MEMORY;
    }
    std::memset(buffer.GetData(), 0, static_cast<size_t>(blocks) * kSector);
    for (unsigned e = 0; e < m_entries.GetSize(); ++e) {
      udf_put32(buffer.GetData() + kHeader + 8 * e, m_entries[e].uOriginalLocation);
      udf_put32(buffer.GetData() + kHeader + 8 * e + 4, m_entries[e].uMappedLocation);
    }
    // The buffer is built anew for each copy because the descriptor takes the copy's index and
    // location.
    udf_set_sparing_table(*reinterpret_cast<udf_sparing_table*>(buffer.GetData()), serial,
                          static_cast<unsigned short>(m_entries.GetSize()), i, m_locations[i], udfRevision);
    const ODFS_ERROR err = WriteSparingTable(medium, m_locations[i], buffer, size);
    if (err != ODFS_SUCCESS) return err;
  }
  // Reached only when every copy was written. After an error the flag stays set, so the next flush
  // writes all copies again.
  m_bModified = 0;
  return ODFS_SUCCESS;
}

// Lists the original places of relocated packets as runs, joining an entry only to the run just
// before it; the entries are not sorted. With partition start 288, length 32 and originals 0, 32
// and 96, the result is 64 sectors at 288 and 32 at 384.
ODFS_ERROR CSparingTable::GetDefectiveBlocks(ODFS::CMyArray<USB_SECTOR_BLOCK>& out) {
  out.Resize(0);
  for (unsigned i = 0; i < m_entries.GetSize(); ++i) {
    const SPARING_TABLE_ELEMENT& e = m_entries[i];
    if (e.uOriginalLocation > SPARING_MAX_RELOCATED || e.uMappedLocation > SPARING_MAX_RELOCATED) continue;
    // Sectors of the medium, as every packet access answers them.
    const uint64_t at = static_cast<uint64_t>(e.uOriginalLocation) + m_uPartitionStart;
    if (at > 0xFFFFFFFFull) continue;
    const unsigned n = out.GetSize();
    if (n && out[n - 1].uStart + out[n - 1].uCount == at) {
      out[n - 1].uCount += m_uPacketLength;
      continue;
    }
    out.Resize(n + 1);
    if (out.GetSize() != n + 1) {
      CDebugLog::DebugLog(1, "No memory in CSparingTable::GetDefectiveBlocks()!!");
      return ODFS_E_NO_MEMORY;
    }
    out[n] = USB_SECTOR_BLOCK{static_cast<uint32_t>(at), m_uPacketLength};
  }
  return ODFS_SUCCESS;
}

void CSparingTable::SetSparablePartitionMap(udf_sparable_partition_map& map, unsigned short partitionNumber,
                                            unsigned short udfRevision) {
  udf_set_sparable_partition_map(map, partitionNumber, m_uTableSize, m_locations,
                                 static_cast<unsigned short>(m_uPacketLength), udfRevision);
}

// The other methods use both pointers without a check, so the object must not be used after
// ODFS_E_INVALID_ARG.
CSparedMediumAccess::CSparedMediumAccess(IMediumPacketAccess* medium, CSparingTable* table, unsigned short serial,
                                         unsigned short udfRevision, ODFS_ERROR& error)
    : m_pMedium(medium), m_pTable(table), m_wSerial(serial), m_wRevision(udfRevision) {
  if (!medium || !table) {
    CDebugLog::DebugLog(1, "Invalid Arg in CSparedMediumAccess::CSparedMediumAccess()!!");
    error = ODFS_E_INVALID_ARG;
    return;
  }
  error = table->LoadSparingTable(medium);
}

ODFS_ERROR CSparedMediumAccess::ReadPacket(unsigned lba, unsigned char* data, unsigned accessMode) {
  return m_pMedium->ReadPacket(m_pTable->GetSparedAddress(lba), data, accessMode);
}

ODFS_ERROR CSparedMediumAccess::WritePacket(unsigned lba, const unsigned char* data, unsigned accessMode,
                                            unsigned char writeFlags) {
  unsigned s = m_pTable->GetSparedAddress(lba);
  ODFS_ERROR err = m_pMedium->WritePacket(s, data, accessMode, writeFlags);
  // Only a write error leads to a relocation; other errors go straight back, and
  // ODFS_WRITE_NO_REALLOCATION turns relocation off for this call.
  if ((writeFlags & ODFS_WRITE_NO_REALLOCATION) || err != ODFS_E_WRITE_ERROR) return err;
  do {
    // When s equals lba the packet failed at its own place and there is no spare to retire. On
    // later rounds s is the spare that just failed. Each round uses up one entry, so the loop ends
    // with a success, another error or no spare left.
    if (s != lba) {
      const ODFS_ERROR marked = m_pTable->SetSparedAddressAsDefected(s);
      if (marked != ODFS_SUCCESS) return marked;
    }
    s = m_pTable->AssignNewSparedAddress(lba);
    if (s == 0xFFFFFFFFu) {
      CDebugLog::DebugLog(1, "No Spare Block in CSparedMediumAccess::WritePacket(0x%08x)!!", lba);
      return ODFS_E_NO_SPARE_BLOCK;
    }
    err = m_pMedium->WritePacket(s, data, accessMode, writeFlags);
  } while (err == ODFS_E_WRITE_ERROR);
  return err;
}

// The table goes out before the flush so that the flush covers its packets too. It is written
// through m_pMedium directly, so its locations are not translated.
ODFS_ERROR CSparedMediumAccess::FlushMediumCache() {
  if (m_pTable->IsModified()) {
    const ODFS_ERROR err = m_pTable->DumpSparingTable(m_pMedium, m_wSerial, m_wRevision);
    if (err != ODFS_SUCCESS) return err;
  }
  return m_pMedium->FlushMediumCache();
}
