#include "disc-writer/udf/object_register.h"

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/udf/icb.h"

ODFS_ERROR CObjectRegister::RegisterObject(uint32_t key, CICB* icb) {
  if (m_map.Get(key)) {
    CDebugLog::DebugLog(1, "CObjectRegister::RegisterObject(0x%08x): ICB is yet opened!!", key);
    return ODFS_E_STILL_OPEN;
  }
  if (!m_map.Set(key, icb)) {
    CDebugLog::DebugLog(1, "No memory in CObjectRegister::RegisterObject()!!");
    return ODFS_E_NO_MEMORY;
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CObjectRegister::UnregisterObject(uint32_t key, CICB* icb) {
  CICB** held = m_map.Get(key);
  if (!held || *held != icb) {
    CDebugLog::DebugLog(1, "Invalid Arg in CObjectRegister::UnregisterObject(0x%08x, .)!!", key);
    return ODFS_E_INVALID_ARG;
  }
  m_map.Delete(key);
  return ODFS_SUCCESS;
}

CICB* CObjectRegister::GetRegisteredObject(uint32_t key) const {
  CICB* const* held = m_map.Get(key);
  return held ? *held : nullptr;
}

ODFS_ERROR CObjectRegister::NotifyFixup() {
  // Writing an ICB back neither registers nor unregisters one, so the walk stays valid.
  m_map.ForEach([](ODFS::CMap<CICB*, 13u>::MAP_ELEMENT& e) { e.value->UpdateICB(); });
  return ODFS_SUCCESS;
}
