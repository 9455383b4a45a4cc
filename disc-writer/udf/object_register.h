// The register of the ICBs open on one logical volume: one in-memory ICB object per ICB block.
// Opening an ICB asks the register first; a second registration of a block is refused. The
// register holds no references: each ICB registers itself when it opens and unregisters itself
// when it is destroyed. No lock of its own: the logical volume's lock covers every call; the
// register hands that lock (CVolumeLock) to the file and directory objects of its ICBs, which
// take it before their own, so that writes through them and the volume's operations never run
// at once.
#pragma once

#include <cstdint>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/my_lock.h"
#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/base/odfs/ref_count.h"

class CICB;

// The recursive lock of one logical volume, shared by reference.
class CVolumeLock : public CRefCountImpl {
 public:
  ODFS::CMyLock m_lock;
};

class IObjectRegister : public virtual IRefCount {
 public:
  // ODFS_E_STILL_OPEN when the key is registered already (the first object stays).
  virtual ODFS_ERROR RegisterObject(uint32_t key, CICB* icb) = 0;
  // ODFS_E_INVALID_ARG unless the key holds this very object.
  virtual ODFS_ERROR UnregisterObject(uint32_t key, CICB* icb) = 0;
  // The object under the key, or null.
  virtual CICB* GetRegisteredObject(uint32_t key) const = 0;
  // Tells every registered ICB to write itself back (after the volume was fixed up); 0.
  virtual ODFS_ERROR NotifyFixup() = 0;
  // The volume's lock, null when the register belongs to no volume.
  virtual CVolumeLock* GetVolumeLock() const { return nullptr; }
};

class CObjectRegister : public CRefCountImpl, public IObjectRegister {
 public:
  explicit CObjectRegister(CVolumeLock* volumeLock = nullptr) : m_pVolumeLock(volumeLock) {}
  ODFS_REFCOUNT_FORWARDS

  ODFS_ERROR RegisterObject(uint32_t key, CICB* icb) override;
  ODFS_ERROR UnregisterObject(uint32_t key, CICB* icb) override;
  CICB* GetRegisteredObject(uint32_t key) const override;
  ODFS_ERROR NotifyFixup() override;

  uint32_t GetCount() const { return m_map.GetCount(); }
  CVolumeLock* GetVolumeLock() const override { return m_pVolumeLock; }

 private:
  // Keyed by the ICB's logical block number, bucket = key modulo 13.
  ODFS::CMap<CICB*, 13u> m_map;
  CAutoRefPtr<CVolumeLock> m_pVolumeLock;
};
