// MMC commands composed into the drive-level queries of the layers above: device detail
// (identity, capabilities, write speeds, write performance), device condition (readiness,
// medium event, tray), current profile, and the fixed-size sector reads and writes (16-sector
// ECC blocks of DVD, 32-sector clusters of BD).
#pragma once

#include <cstdint>

#include "disc-writer/drive/mmc/mmc.h"

// A speed in kilobytes per second as one bit of a speed set, for the 1x unit given (1385 DVD,
// 4495 BD, 150 CD): 2.4x is bit 31; 1x, 2x, 3x bits 0-2; m x from 4 on bit m / 2 + 1 (4x and 5x
// share bit 3, up to 58x and 59x on bit 30); below 1x and from 60x on no bit.
uint32_t GetSpeedFlag(uint32_t speed, uint32_t unit);

class CustomCommands {
 public:
  using BD_PROP = uint16_t;  // a feature number

  // The capability page is asked again while the drive answers unit attention, at most this
  // often (100 ms apart), so a drive that always does cannot hold its callers.
  static constexpr int kAbilityTries = 50;

  explicit CustomCommands(MMC& mmc) : mmc_(mmc) {}

  bool GetLastErrorInfo(SLastErrorInfo* info) const { return mmc_.GetLastErrorInfo(info); }
  bool GetDeviceDetail(SDeviceDetail* detail);
  bool GetDeviceCondition(SDeviceCondition* condition);
  bool GetMediumStatus(SMediumStatus* status);
  bool getProfileList(SProfileList* list);
  bool profileListConcoction(uint8_t mediaType, uint32_t* profile);
  bool getNumberOfLayers(uint8_t mediaType, uint32_t* layers);
  bool checkBDProperty(BD_PROP feature);
  bool checkIncrementalStreamWritable();
  bool getPerformance(SPerformance* performance, bool write);
  bool readAbility(SAbility* ability, SSpeed* speed);

  bool ReadECCUnit(uint32_t lba, uint8_t* buffer) { return mmc_.read(lba, buffer, 16); }
  bool ReadClusterUnit(uint32_t lba, uint8_t* buffer) { return mmc_.read(lba, buffer, 32); }
  bool Write2ECCUnit(uint32_t lba, const uint8_t* buffer, uint8_t flags1, uint8_t flags10) {
    return mmc_.write(lba, buffer, 16, true, flags1, flags10);
  }
  bool Write2ClusterUnit(uint32_t lba, const uint8_t* buffer, uint8_t flags1, uint8_t flags10) {
    return mmc_.write(lba, buffer, 32, true, flags1, flags10);
  }
  // A streaming WRITE(12) of one cluster; the mode and flag are not used.
  bool WriteClusterUnit(uint32_t lba, const uint8_t* buffer, ECC_WRITE_MODE, bool) {
    return mmc_.write(lba, buffer, 32, true, 0, 0x80);
  }

 private:
  MMC& mmc_;
};
