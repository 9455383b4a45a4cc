// Fuzz target: a directory's data as the FID index walks it. The input is the directory data
// behind a small in-memory extent access; CFIDs indexes it (once as a read-only directory, once
// as a writable one that may trim zero padding), every name found is looked up and read again,
// and the walk of a directory enumerator steps through it. Outside bytes must never lead a
// reader outside the data, into a walk without end or into a wrong FID length.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "disc-writer/udf/fids.h"
#include "disc-writer/udf/udf_descriptor.h"

namespace {

// The directory data in memory: reads inside it, a size that may only shrink, no blocks.
class MemoryExtents : public CRefCountImpl, public IExtentAccess {
 public:
  MemoryExtents(const uint8_t* data, size_t size) : m_data(data, data + size) {}
  ODFS_REFCOUNT_FORWARDS
  EXTENT_TYPE GetExtentType() override { return EXTENT_TYPE_SHORT; }
  unsigned GetAllocateFlags() override { return 0; }
  unsigned SetAllocateFlags(unsigned flags) override { return flags; }
  unsigned char GetMPAWriteParam() override { return 0; }
  ODFS_ERROR SetMPAWriteParam(unsigned char) override { return ODFS_SUCCESS; }
  ODFS_ERROR Read(unsigned long long offset, unsigned char* buffer, unsigned length, unsigned* read) override {
    if (read) *read = 0;
    if (length && offset >= m_data.size()) return ODFS_E_END_OF_FILE;
    const size_t n = std::min<size_t>(length, m_data.size() - offset);
    std::memcpy(buffer, m_data.data() + offset, n);
    if (read) *read = static_cast<unsigned>(n);
    return ODFS_SUCCESS;
  }
  ODFS_ERROR Write(unsigned long long, const unsigned char*, unsigned, unsigned*) override { return ODFS_E_READ_ONLY_MEDIUM; }
  ODFS_ERROR GetAddressFromOffset(unsigned long long offset, LBAddress& out) override {
    out.m_uLBNumber = static_cast<uint32_t>(offset / 2048);
    return ODFS_SUCCESS;
  }
  ODFS::CMyList<CRegion>& GetRegionList() override { return m_regions; }
  ODFS_ERROR SetSize(unsigned long long size) override {
    if (size > m_data.size()) return ODFS_E_CANNOT_GROW;
    m_data.resize(size);
    return ODFS_SUCCESS;
  }
  unsigned long long GetSize() override { return m_data.size(); }
  unsigned long long GetDistanceToNextBlockBoundary(unsigned long long) override { return 0; }
  unsigned char IsModified() override { return 0; }
  ODFS_ERROR FlushCache() override { return ODFS_SUCCESS; }
  ODFS_ERROR ReleaseUnrecordedTail() override { return ODFS_SUCCESS; }

 private:
  std::vector<uint8_t> m_data;
  ODFS::CMyList<CRegion> m_regions;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  for (unsigned char writable : {0, 1}) {
    CAutoRefPtr<MemoryExtents> dir(new MemoryExtents(data, size));
    ODFS_ERROR err = ODFS_SUCCESS;
    CAutoRefPtr<CFIDs> fids(new CFIDs(nullptr, dir, writable, err));
    if (!writable && dir->GetSize() != size) std::abort();  // a read-only directory is never changed
    if (err == ODFS_SUCCESS) {
      // Every FID the walk indexed is found again where it was.
      unsigned long long offset = 0;
      ODFS::CMyArray<unsigned char> buffer(128);
      unsigned found = 0;
      while (CFIDs::ReadFIDAndStepNext(dir, buffer, offset) == ODFS_SUCCESS) {
        if (offset > dir->GetSize()) std::abort();
        ++found;
      }
      if (fids->GetFIDCount() > found) std::abort();
    }
    // The walk of an enumerator: each step moves forward, within the data.
    unsigned long long offset = 0;
    ODFS::CMyArray<unsigned char> buffer(128);
    for (;;) {
      const unsigned long long before = offset;
      if (CFIDs::ReadFIDAndStepNext(dir, buffer, offset) != ODFS_SUCCESS) break;
      if (offset <= before || offset > dir->GetSize() || buffer.GetSize() != offset - before) std::abort();
      unsigned char characteristics = 0;
      LBAddress icb;
      const unsigned lfi = buffer[FID_L_FI];
      const unsigned liu = udf_get16(&buffer[FID_L_IU]);
      if (FID_HEADER + liu + lfi > buffer.GetSize()) std::abort();
      std::wstring name;
      if (lfi && udf_get_dstring(name, &buffer[FID_HEADER + liu], lfi) && !name.empty())
        fids->FindFID(name, characteristics, icb);
    }
  }
  return 0;
}
