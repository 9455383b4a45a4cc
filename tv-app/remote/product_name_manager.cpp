/*
 * Keeps one current tuner model code and resolves it, by linear search of two static tables, to a
 * model row and then to the option row which that model names. The constructor takes the code from
 * the user defaults; setConnectedTunerModelName replaces it and writes it back for a known model.
 * The getters read the cached row pointers under the instance lock and fall back to fixed answers
 * where no row is selected. The pointers stay valid because the tables are function-local statics
 * that are never changed.
 */
#include "tv-app/remote/product_name_manager.h"

#include <stdio.h>

#include "platform/defaults/user_defaults.h"
#include "tv-app/remote/network_interfaces.h"

namespace mirsk {

namespace {
constexpr bool Y = true, N = false;
// Guards creation and reset of g_shared only; the state inside a manager has its own lock_.
std::mutex g_sharedLock;
std::unique_ptr<ProductNameManager> g_shared;
}  // namespace

// Rows are filled by position, so the values must follow the field order of Model; two swapped
// flags would still compile. The last column must equal an optionName in options(), since the two
// tables are joined by comparing text.
const std::vector<ProductNameManager::Model>& ProductNameManager::models() {
  // code, shown, rec, quality, remote, versatile, wifi, retail, atten, disc, net tuner,
  // tuners, max contents, max reservations, firmware, option set
  static const std::vector<Model> table{
      {"NTX-D602", "対応パソコン", Y, N, N, N, N, Y, N, N, N, 2, 10000, 300, N, "Option_1"},
      {"NTX-D603", "対応パソコン", Y, N, N, N, N, Y, N, N, N, 2, 10000, 300, N, "Option_6"},
      {"NTX-M100", "NTX-M100", Y, Y, N, N, N, Y, Y, Y, N, 2, 10000, 300, N, "Option_2"},
      {"NTX-S100", "Vekta Recorder", Y, N, Y, Y, N, Y, N, N, N, 2, 500, 100, N, "Option_3"},
      {"NTX-A200W", "NTX-A200W", Y, N, Y, Y, N, Y, Y, N, Y, 2, 500, 100, Y, "Default"},
      {"NTX-A210W", "NTX-A210W", Y, N, Y, Y, N, Y, Y, N, Y, 2, 500, 100, Y, "Default"},
      {"NTX-A150", "NTX-A150", Y, N, Y, Y, N, Y, Y, N, Y, 1, 500, 100, Y, "Default"},
      {"NTX-A220CW", "NTX-A220CW", Y, N, Y, Y, N, Y, Y, N, Y, 2, 10000, 100, Y, "Option_4"},
      {"NTX-B900T", "NTX-B900T", Y, Y, Y, Y, N, Y, Y, N, Y, 3, 10000, 200, N, "Option_5"},
  };
  return table;
}

// The "Default" row also serves while no model is known, because recRsvOptionNameLocked then
// returns that name.
const std::vector<ProductNameManager::Option>& ProductNameManager::options() {
  // name, label, repeat limited, follow, protect, max minutes, daily folder, manual, multi,
  // cloud, disk transcode, cloud transcode, choose storage
  static const std::vector<Option> table{
      {"Default", Y, N, Y, Y, 720, N, Y, N, N, N, N, N},
      {"Option_1", N, Y, N, N, 1439, Y, N, Y, N, N, N, N},
      {"Option_2", Y, N, Y, Y, 720, N, Y, Y, N, N, N, N},
      {"Option_3", Y, N, Y, Y, 720, N, N, Y, N, N, N, N},
      {"Option_4", Y, N, Y, Y, 720, Y, Y, N, Y, N, Y, Y},
      {"Option_5", Y, N, Y, Y, 720, Y, Y, Y, Y, Y, Y, Y},
      {"Option_6", N, Y, N, N, 1439, Y, N, Y, Y, N, N, N},
  };
  return table;
}

// The lock covers only the lookup. The returned reference must not be kept across
// resetSharedInstance, which destroys the object.
ProductNameManager& ProductNameManager::sharedInstance() {
  std::lock_guard<std::mutex> g(g_sharedLock);
  if (!g_shared) g_shared = std::make_unique<ProductNameManager>();
  return *g_shared;
}

void ProductNameManager::resetSharedInstance() {
  std::lock_guard<std::mutex> g(g_sharedLock);
  g_shared.reset();
}

ProductNameManager::ProductNameManager() {
  quarn::UserDefaults& defaults = quarn::UserDefaults::standard();
  // The stored code counts only when a "UDN" string is present too. Otherwise code_ stays empty
  // and the limits are 500 contents and 100 reservations.
  if (defaults.string("UDN")) code_ = defaults.string(kUDKeyForPairedTunerModel);
  if (code_)
    for (const Model& m : models())
      if (*code_ == m.modelName) {
        model_ = &m;
        break;
      }
  const std::string name = recRsvOptionNameLocked();
  for (const Option& o : options())
    if (name == o.optionName) {
      option_ = &o;
      break;
    }
}

// The code is kept even when the table lacks it, but model_ and the stored defaults change only
// for a code that was found.
void ProductNameManager::setConnectedTunerModelName(const std::string& code) {
  const Model* found = nullptr;
  for (const Model& m : models())
    if (code == m.modelName) {
      found = &m;
      break;
    }
  // Asked before taking the lock: the readiness query may reach the tuner server.
  const bool local = found && code == "NTX-M100" && isTunerServerReady();
  std::lock_guard<std::mutex> g(lock_);
  code_ = code;
  if (found) {
    model_ = found;
    quarn::UserDefaults& defaults = quarn::UserDefaults::standard();
    defaults.set(kUDKeyForPairedTunerModel, quarn::Value(code));
    defaults.set(kUDKeyForPairedInLocalTuner, quarn::Value(local));
  }
  // Must follow the update of model_, which supplies the name: NTX-A220CW gives "Option_4", whose
  // row allows 720 minutes and cloud recording.
  const std::string name = recRsvOptionNameLocked();
  for (const Option& o : options())
    if (name == o.optionName) {
      option_ = &o;
      break;
    }
}

std::optional<std::string> ProductNameManager::connectedTunerModelName() const {
  std::lock_guard<std::mutex> g(lock_);
  return code_;
}

std::set<std::string> ProductNameManager::modelNameSet() {
  std::set<std::string> names;
  for (const Model& m : models()) names.insert(m.modelName);
  return names;
}

// Model codes are tried first, then shown names, so a shown name comes back unchanged: "NTX-S100"
// and "Vekta Recorder" both give "Vekta Recorder". A name in neither column gives nullopt.
std::optional<std::string> ProductNameManager::shownNameFromModelName(const std::string& name) {
  for (const Model& m : models())
    if (name == m.modelName) return std::string(m.shownName);
  for (const Model& m : models())
    if (name == m.shownName) return std::string(m.shownName);
  return std::nullopt;
}

std::optional<std::string> ProductNameManager::connectedTunerShownName() const {
  std::lock_guard<std::mutex> g(lock_);
  if (!model_) return std::nullopt;
  return std::string(model_->shownName);
}

// The member pointer picks the column, so one locked accessor serves the bool fields of Model.
// Without a model the answer is false.
bool ProductNameManager::flag(bool Model::*field) const {
  std::lock_guard<std::mutex> g(lock_);
  return model_ && model_->*field;
}

// The names used in models() and "Default" all have rows, so the constructor selects one; absent
// covers a name without a row.
bool ProductNameManager::option(bool Option::*field, bool absent) const {
  std::lock_guard<std::mutex> g(lock_);
  return option_ ? option_->*field : absent;
}

uint8_t ProductNameManager::connectedTunerTunerCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return model_ ? model_->tunerCount : 0;
}

// No code gives 500, a known model gives its table value (10000 for NTX-M100), and a code without
// a model gives 0.
uint32_t ProductNameManager::maxContents() const {
  std::lock_guard<std::mutex> g(lock_);
  if (!code_) return 500;
  return model_ ? model_->maxContents : 0;
}

uint32_t ProductNameManager::maxReservations() const {
  std::lock_guard<std::mutex> g(lock_);
  if (!code_) return 100;
  return model_ ? model_->maxReservations : 0;
}

// Compares the code itself, so it can answer for "NTX-KQ730", which has no row in models().
bool ProductNameManager::isKQ730() const {
  std::lock_guard<std::mutex> g(lock_);
  return code_ && (*code_ == "NTX-KQ730" || *code_ == "NTX-M100");
}

bool ProductNameManager::isB900T() const {
  std::lock_guard<std::mutex> g(lock_);
  return code_ && *code_ == "NTX-B900T";
}

// The caller holds lock_, except in the constructor, where no other thread can see the object yet.
// Locking here would lock a non-recursive mutex twice.
std::string ProductNameManager::recRsvOptionNameLocked() const {
  return model_ ? model_->recRsvOptionName : "Default";
}

std::string ProductNameManager::recRsvOptionName() const {
  std::lock_guard<std::mutex> g(lock_);
  return recRsvOptionNameLocked();
}

// False without a model and for models whose row names "Default", such as NTX-A150.
bool ProductNameManager::useRecRsvOption() const {
  std::lock_guard<std::mutex> g(lock_);
  return model_ && recRsvOptionNameLocked() != "Default";
}

uint32_t ProductNameManager::maxRecordMinutes() const {
  std::lock_guard<std::mutex> g(lock_);
  return option_ ? option_->maxRecordMinutes : 719;
}

}  // namespace mirsk
