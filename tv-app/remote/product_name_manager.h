// ProductNameManager: the fixed table of the nine network tuner models and the seven
// recording and reservation option sets, the paired model (restored from the user defaults
// "UDN" and "UDKeyForPairedTunerModel") and the capability answers derived from it.
// Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mirsk {

// Read by the constructor and written by setConnectedTunerModelName, so the pairing survives a
// restart.
inline constexpr const char* kUDKeyForPairedTunerModel = "UDKeyForPairedTunerModel";
// A bool written with each known pairing: true only for NTX-M100 while its tuner server is ready.
// This class does not read it back.
inline constexpr const char* kUDKeyForPairedInLocalTuner = "UDKeyForPairedInLocalTuner";

// Each call locks on its own, so two getters in a row may straddle a change of model made by
// another thread. Answers that must belong together need coordination by the caller.
class ProductNameManager {
 public:
  // Filled by position from models(): a field added or moved here needs the same change in each
  // row. The strings are literals with static lifetime, so rows can be shared by pointer.
  struct Model {
    const char* modelName;
    const char* shownName;  // the model code where the table gives none
    bool recordable, recordingQualitySettable, remotable, varsatilable, hasWiFi, isRetail,
        hasAttenuator, discBurnable, isBrisca;
    uint8_t tunerCount;
    uint32_t maxContents, maxReservations;
    bool firmwareUpdatable;
    // Key into options(), compared as text with optionName.
    const char* recRsvOptionName;
  };
  // Also filled by position, from options(). Several models may share one row, as those naming
  // "Default" do.
  struct Option {
    const char* optionName;
    bool isLabelSupported, isRepeatTypeLimited, followProgramSettable, isProtectAtRsvSupported;
    // In minutes; the rows hold 720 (twelve hours) or 1439 (one minute short of a day).
    uint32_t maxRecordMinutes;
    bool useDailyContentsFolder, isManualRecEnabled, isMultiRecSupported, isCloudRecSupported,
        isHddTranscodeRecSupported, isCloudTranscodeRecSupported, canSelectRecordStorage;
  };
  static const std::vector<Model>& models();
  static const std::vector<Option>& options();

  static ProductNameManager& sharedInstance();
  // Drops the shared instance so the next sharedInstance reads the defaults again (tests).
  static void resetSharedInstance();

  // Restores the paired model from the standard user defaults.
  ProductNameManager();

  void setConnectedTunerModelName(const std::string& code);
  std::optional<std::string> connectedTunerModelName() const;
  static std::set<std::string> modelNameSet();
  static std::optional<std::string> shownNameFromModelName(const std::string& name);
  std::optional<std::string> connectedTunerShownName() const;

  // These getters differ only in the member pointer handed to flag(), and they answer false while
  // no model is known.
  bool connectedTunerRecordable() const { return flag(&Model::recordable); }
  bool connectedTunerRecordingQualitySettable() const { return flag(&Model::recordingQualitySettable); }
  bool connectedTunerRemotable() const { return flag(&Model::remotable); }
  bool connectedTunerVarsatilable() const { return flag(&Model::varsatilable); }
  bool connectedTunerHasWiFi() const { return flag(&Model::hasWiFi); }
  bool connectedTunerIsRetail() const { return flag(&Model::isRetail); }
  bool connectedTunerHasAttenuator() const { return flag(&Model::hasAttenuator); }
  bool connectedTunerDiscBurnable() const { return flag(&Model::discBurnable); }
  bool connectedTunerIsBrisca() const { return flag(&Model::isBrisca); }
  bool connectedTunerFirmwareUpdatable() const { return flag(&Model::firmwareUpdatable); }
  uint8_t connectedTunerTunerCount() const;

  uint32_t maxContents() const;
  uint32_t maxReservations() const;
  bool isKQ730() const;
  bool isB900T() const;
  std::string recRsvOptionName() const;
  bool useRecRsvOption() const;

  // The second argument is the answer when no option row is selected. The values given in this
  // group equal those of the "Default" row, so keep both in step when changing one.
  bool isLabelSupportd() const { return option(&Option::isLabelSupported, true); }
  bool isRepeatTypeLimited() const { return option(&Option::isRepeatTypeLimited, false); }
  bool followProgramSettable() const { return option(&Option::followProgramSettable, true); }
  bool isProtectAtRsvSupported() const { return option(&Option::isProtectAtRsvSupported, true); }
  uint32_t maxRecordMinutes() const;
  bool useDailyContentsFolder() const { return option(&Option::useDailyContentsFolder, false); }
  bool isManualRecEnabled() const { return option(&Option::isManualRecEnabled, true); }
  bool isMultiRecSupported() const { return option(&Option::isMultiRecSupported, false); }
  bool isCloudRecSupported() const { return option(&Option::isCloudRecSupported, false); }
  bool isHddTranscodeRecSupported() const { return option(&Option::isHddTranscodeRecSupported, false); }
  bool isCloudTranscodeRecording() const { return option(&Option::isCloudTranscodeRecSupported, false); }
  bool canSelectRecordStorage() const { return option(&Option::canSelectRecordStorage, false); }

 private:
  // Takes lock_ itself, so it must not be called with the lock held; the same goes for option().
  bool flag(bool Model::*field) const;
  bool option(bool Option::*field, bool absent) const;
  std::string recRsvOptionNameLocked() const;

  // Mutable so that const getters can lock it; guards code_, model_ and option_.
  mutable std::mutex lock_;
  // Empty while nothing is paired. It may hold a code that has no row in models().
  std::optional<std::string> code_;
  // Borrowed from models(), never deleted; null until a known code is seen.
  const Model* model_ = nullptr;
  // Borrowed from options() and looked up again whenever a code is set.
  const Option* option_ = nullptr;
};

}  // namespace mirsk
