#include "disc-writer/drive/media/medium.h"

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/drive/controller/device_controller.h"
#include "disc-writer/drive/media/medium_kinds.h"

namespace {

constexpr ODFS_MEDIUM_CLASS kClasses[] = {
    {ODFS_MEDIUM_TYPE_DVD_ROM, "CDVDROM", 16, 1},     {ODFS_MEDIUM_TYPE_DVD_R, "CDVDR", 16, 0},
    {ODFS_MEDIUM_TYPE_DVD_RAM, "CDVDRAM", 16, 0},     {ODFS_MEDIUM_TYPE_DVD_RW_RO, "CDVDRW", 16, 0},
    {ODFS_MEDIUM_TYPE_DVD_RW_SEQ, "CDVDRW", 16, 0},   {ODFS_MEDIUM_TYPE_DVD_R_DL_SEQ, "CDVDR", 16, 0},
    {ODFS_MEDIUM_TYPE_DVD_R_DL_JUMP, "CDVDR", 16, 0}, {ODFS_MEDIUM_TYPE_DVD_PLUS_RW, "CDVDPRW", 16, 0},
    {ODFS_MEDIUM_TYPE_DVD_PLUS_R, "CDVDPR", 16, 0},   {ODFS_MEDIUM_TYPE_DVD_PLUS_RW_DL, "CDVDPRW", 16, 0},
    {ODFS_MEDIUM_TYPE_DVD_PLUS_R_DL, "CDVDPR", 16, 0}, {ODFS_MEDIUM_TYPE_BD_ROM, "CBDROM", 32, 1},
    {ODFS_MEDIUM_TYPE_BD_R_SRM, "CBDR", 32, 0},       {ODFS_MEDIUM_TYPE_BD_R_RRM, "CBDR", 32, 0},
    {ODFS_MEDIUM_TYPE_BD_RE, "CBDRE", 32, 0},
};

}  // namespace

const ODFS_MEDIUM_CLASS* FindMediumClass(ODFS_MEDIUM_TYPE type) {
  for (const ODFS_MEDIUM_CLASS& c : kClasses)
    if (c.eType == type) return &c;
  return nullptr;
}

IMedium* CMedium::CreateMedium(IMMDriveInternal* drive, CDeviceController* controller, ODFS::CMyLock& lock,
                               unsigned char readOnly, ODFS_ERROR& err) {
  if (!drive || !controller) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMedium::CreateMedium()!!");
    err = ODFS_E_INVALID_ARG;
    return nullptr;
  }
  uint8_t config[128] = {};
  const int hr = controller->GetConfiguration(0, config, sizeof config);
  if (hr != 0) {
    err = HRESULT_TO_ODFS_ERROR(static_cast<uint32_t>(hr));
    return nullptr;
  }
  const ODFS_MEDIUM_TYPE profile = static_cast<ODFS_MEDIUM_TYPE>(config[6] << 8 | config[7]);
  if (profile == ODFS_MEDIUM_TYPE_NONE || profile == ODFS_MEDIUM_TYPE_UNKNOWN) {
    CDebugLog::DebugLog(2, "No Medium in CMedium::CreateMedium()!!");
    err = ODFS_E_NO_MEDIUM;
    return nullptr;
  }
  if (!FindMediumClass(profile)) {
    CDebugLog::DebugLog(2, "Unsupported Medium in CMedium::CreateMedium()[mediumType=%04x]!!", profile);
    err = ODFS_E_UNSUPPORTED_MEDIUM;
    return nullptr;
  }
  err = ODFS_SUCCESS;
  IMedium* medium = NewMediumOfKind(profile, drive, controller, lock, readOnly, err);
  if (!medium) {
    CDebugLog::DebugLog(1, "No memory in CMedium::CreateMedium()!!");
    if (err == ODFS_SUCCESS) err = ODFS_E_NO_MEMORY;
  }
  return medium;
}
