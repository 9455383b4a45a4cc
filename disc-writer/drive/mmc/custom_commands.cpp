#include "disc-writer/drive/mmc/custom_commands.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/drive/mmc/drive_print.h"

namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return static_cast<uint32_t>(be16(p)) << 16 | be16(p + 2); }

// Kilobytes per second of 1x for the current profile.
uint32_t speed_unit(uint32_t profile, const uint8_t* capability) {
  if ((profile >= 0x10 && profile <= 0x16) || profile == 0x1A || profile == 0x1B || profile == 0x2A || profile == 0x2B)
    return 1385;
  if ((profile >= 0x40 && profile <= 0x43) || profile == 0x50 || profile == 0x51 || profile == 0x53) return 4495;
  if (profile == 0) return (capability[0] & 0x08) ? 1385 : 150;  // reads DVD-ROM
  return 150;
}

}  // namespace

uint32_t GetSpeedFlag(uint32_t speed, uint32_t unit) {
  if (unit == 0) return 0;
  const unsigned tenths = static_cast<unsigned>(std::floor((speed + 0.5) * 10.0 / unit));
  if (tenths == 24) return 1u << 31;
  if (tenths > 599) return 0;
  const unsigned m = tenths / 10;
  if (m == 0) return 0;
  if (m <= 3) return 1u << (m - 1);
  return 1u << (m / 2 + 1);
}

bool CustomCommands::getProfileList(SProfileList* list) {
  if (!list) return false;
  uint8_t data[128] = {};
  if (!mmc_.GetConfiguration(0, data, sizeof data)) return false;
  list->uCurrentProfile = be16(data + 6);
  list->byCurrent = data[10] & 1;
  return true;
}

bool CustomCommands::GetMediumStatus(SMediumStatus* status) {
  if (!status) return false;
  SProfileList list{};
  if (getProfileList(&list)) {
    status->uCurrentProfile = list.uCurrentProfile;
  } else {
    uint32_t profile = 0xFFFF;
    profileListConcoction(0, &profile);
    status->uCurrentProfile = profile;
  }
  return true;
}

bool CustomCommands::profileListConcoction(uint8_t mediaType, uint32_t* profile) {
  if (!profile) return false;
  *profile = 0xFFFF;
  uint8_t data[4100] = {};
  if (!mmc_.ReadDiscStructure(mediaType, 0, 0, 0, data, sizeof data)) return false;
  switch (data[4] >> 4) {
    case 0: *profile = 0x0010; break;
    case 1: *profile = 0x0012; break;
    case 2: *profile = 0x0011; break;
    case 3: *profile = 0x0014; break;
    case 9: *profile = 0x001A; break;
    case 10: *profile = 0x001B; break;
    default: break;
  }
  return true;
}

bool CustomCommands::getNumberOfLayers(uint8_t mediaType, uint32_t* layers) {
  if (!layers) return false;
  uint8_t data[4100] = {};
  if (!mmc_.ReadDiscStructure(mediaType, 0, 0, 0, data, sizeof data)) return false;
  // DVD: physical format byte 2 bits 6-5, plus one. BD: the disc information's layer count,
  // upper four bits of its byte 12.
  *layers = mediaType == 0 ? ((data[6] >> 5) & 3) + 1u : static_cast<uint32_t>(data[4 + 12] >> 4);
  return true;
}

bool CustomCommands::checkBDProperty(BD_PROP feature) {
  uint8_t data[128] = {};
  return mmc_.GetConfiguration(feature, data, sizeof data) && be16(data + 8) == feature;
}

bool CustomCommands::checkIncrementalStreamWritable() {
  uint8_t data[128] = {};
  if (!mmc_.GetConfiguration(0x0021, data, sizeof data)) return false;
  return data[9] == 0x21 && (data[16] == 0 || data[16] == 1 || data[16] == 16);
}

bool CustomCommands::getPerformance(SPerformance* performance, bool write) {
  if (!performance) return false;
  std::memset(performance, 0, sizeof *performance);
  uint8_t data[2048] = {};
  const bool ok = mmc_.GetPerformance(static_cast<uint8_t>(0x10 + (write ? 4 : 0)), 0, 20, 0, data, sizeof data);
  if (ok && be32(data) >= 20) {
    performance->uStartLBA = be32(data + 8);
    performance->uStartPerformance = be32(data + 12);
    performance->uEndLBA = be32(data + 16);
    performance->uEndPerformance = be32(data + 20);
  }
  return ok;
}

bool CustomCommands::readAbility(SAbility* ability, SSpeed* speed) {
  if (!ability || !speed) return false;
  std::memset(ability, 0, sizeof *ability);
  std::memset(speed, 0, sizeof *speed);
  constexpr size_t kPage = 8;  // the page follows the 8-byte mode parameter header
  uint8_t data[512] = {};
  uint16_t modeDataLength = 0;
  for (int tries = 1;; ++tries) {
    if (mmc_.ModeSense(0x2A, 0, data, sizeof data, &modeDataLength) && modeDataLength != 0) break;
    SLastErrorInfo last{};
    mmc_.GetLastErrorInfo(&last);
    if (last.uSenseKey != 6 || tries >= kAbilityTries) return false;
    tolva::sleep_for(std::chrono::milliseconds(100));
  }
  const uint8_t* page = data + kPage;
  std::memcpy(ability->abCapability, page + 2, sizeof ability->abCapability);
  ability->wBufferSize = be16(page + 12);
  ability->bBDRead = checkBDProperty(0x40);
  ability->bBDWrite = checkBDProperty(0x41);
  ability->bBDRPseudoOverwrite = checkBDProperty(0x38);
  ability->bIncrementalStreamWritable = checkIncrementalStreamWritable();
  SProfileList list{};
  if (!getProfileList(&list)) return false;
  const uint32_t unit = speed_unit(list.uCurrentProfile, ability->abCapability);
  // The descriptors the drive counts, as far as they lie wholly in what it returned and in
  // the buffer: a drive's count may run past both.
  const size_t returned = std::min<size_t>(sizeof data, modeDataLength + 2u);
  const unsigned count = be16(page + 30);
  uint32_t set = 0;
  for (unsigned i = 0; i < count; ++i) {
    const size_t at = kPage + 32 + 4 * static_cast<size_t>(i);
    if (at + 4 > returned) break;
    set |= GetSpeedFlag(be16(data + at + 2), unit);
  }
  speed->auSpeed[0] = speed->auSpeed[1] = speed->auSpeed[2] = set;
  speed->auSpeed[3] = list.uCurrentProfile == 0x000A ? set : 0;
  speed->auSpeed[4] = list.uCurrentProfile != 0 ? set : 0;
  return true;
}

bool CustomCommands::GetDeviceDetail(SDeviceDetail* detail) {
  if (!detail) return false;
  std::memset(detail, 0, sizeof *detail);
  detail->byConstant = 32;
  const bool inquired = mmc_.inquiry(&detail->inquiry);
  if (!readAbility(&detail->ability, &detail->speed)) return false;
  getPerformance(&detail->performance, true);
  return inquired;
}

bool CustomCommands::GetDeviceCondition(SDeviceCondition* condition) {
  if (!condition) return false;
  condition->uAdditionalSenseCode = 0xFFFF;
  condition->uTaskStatus = 0xFF;
  condition->uMediaEvent = 0;
  condition->byTrayOpen = 0;
  mmc_.TestUnitReady();
  if (mmc_.lastResult() != 0) {
    DevCtrl::DrivePrint("ODFileSystem: TestUnitReady() failed.\n");
    return false;
  }
  const SCSICommandExecutor::ReturnStatus& s = mmc_.returnStatus();
  condition->uAdditionalSenseCode = static_cast<uint32_t>(s.senseData[12]) << 8 | s.senseData[13];
  condition->uTaskStatus = s.taskStatus;
  SMediaEvent event{};
  if (mmc_.getEventNotification(&event)) {
    condition->uMediaEvent = event.uEventCode;
    condition->byTrayOpen = event.byDoorOpen;
    return true;
  }
  condition->uMediaEvent = 5;
  uint8_t mechanism[48] = {};
  const bool ok = mmc_.mechanismStatus(mechanism, sizeof mechanism);
  if (ok) condition->byTrayOpen = (mechanism[1] >> 4) & 1;
  return ok;
}
