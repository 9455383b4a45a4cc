#include "tuner-server/runtime/macpd/ud_access.h"

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/value_json.h"

using quarn::Array;
using quarn::Bundle;
using quarn::Data;
using quarn::Dictionary;
using quarn::UserDefaults;
using quarn::Value;

namespace {

UserDefaults& ud() { return UserDefaults::standard(); }

// Typed views of one value, shared by the user-defaults and constants readers.
std::optional<std::string> as_string(const Value& v) { return v.string_value(); }
std::optional<Data> as_data(const Value& v) {
  if (const Data* d = v.data()) return *d;
  return std::nullopt;
}
std::optional<Array> as_array(const Value& v) {
  if (const Array* a = v.array()) return *a;
  return std::nullopt;
}
std::optional<Dictionary> as_dictionary(const Value& v) {
  if (const Dictionary* d = v.dictionary()) return *d;
  return std::nullopt;
}
std::optional<UDStringList> as_string_array(const Value& v) { return v.string_list(); }
int32_t as_int32(const Value& v) { return static_cast<int32_t>(v.to_integer()); }

// A loaded constants dictionary; `loaded` stays true after a failed load too, so a missing
// resource is looked for once.
struct Constants {
  bool loaded = false;
  std::unique_ptr<Dictionary> dict;
};

std::mutex g_consts_mutex;
Constants g_main_consts;
Constants g_bundle_consts;

const Dictionary* load_constants(Constants& c, const Bundle& bundle) {
  std::lock_guard<std::mutex> lock(g_consts_mutex);
  if (!c.loaded) {
    c.loaded = true;
    std::string path = bundle.path_for_resource("Constants", "json");
    std::ifstream in(path);
    if (!path.empty() && in) {
      std::stringstream ss;
      ss << in.rdbuf();
      Value v;
      if (quarn::from_json(ss.str(), &v) && v.dictionary()) {
        c.dict = std::make_unique<Dictionary>(*v.dictionary());
      }
    }
  }
  return c.dict.get();
}

Value lookup(const Dictionary* d, const std::string& key) {
  if (!d) return Value();
  auto it = d->find(key);
  return it == d->end() ? Value() : it->second;
}

Value const_object(const std::string& key) { return lookup(UDConsts(), key); }
Value bundle_object(const std::string& key, const Bundle& b) {
  return lookup(UDConstsInBundle(b), key);
}

}  // namespace

Value UDObject(const std::string& key) { return ud().object(key); }
std::optional<std::string> UDString(const std::string& key) { return as_string(UDObject(key)); }
std::optional<Data> UDData(const std::string& key) { return as_data(UDObject(key)); }
std::optional<Array> UDArray(const std::string& key) { return as_array(UDObject(key)); }
std::optional<Dictionary> UDDictionary(const std::string& key) {
  return as_dictionary(UDObject(key));
}
std::optional<UDStringList> UDStringArray(const std::string& key) {
  return as_string_array(UDObject(key));
}
int64_t UDInteger(const std::string& key) { return UDObject(key).to_integer(); }
bool UDBool(const std::string& key) { return UDObject(key).to_bool(); }
float UDFloat(const std::string& key) { return static_cast<float>(UDObject(key).to_real()); }

Value UDObjectWithDefault(const std::string& key, const Value& def) {
  Value v = UDObject(key);
  return v.is_null() ? def : v;
}
std::optional<std::string> UDStringWithDefault(const std::string& key, const std::string& def) {
  return as_string(UDObjectWithDefault(key, def));
}
std::optional<Data> UDDataWithDefault(const std::string& key, const Data& def) {
  return as_data(UDObjectWithDefault(key, def));
}
std::optional<Array> UDArrayWithDefault(const std::string& key, const Array& def) {
  return as_array(UDObjectWithDefault(key, def));
}
std::optional<Dictionary> UDDictionaryWithDefault(const std::string& key, const Dictionary& def) {
  return as_dictionary(UDObjectWithDefault(key, def));
}
std::optional<UDStringList> UDStringArrayWithDefault(const std::string& key,
                                                     const UDStringList& def) {
  Array a(def.begin(), def.end());
  return as_string_array(UDObjectWithDefault(key, a));
}
int64_t UDIntegerWithDefault(const std::string& key, int32_t def) {
  return UDObjectWithDefault(key, def).to_integer();
}
bool UDBoolWithDefault(const std::string& key, bool def) {
  return UDObjectWithDefault(key, def).to_bool();
}
float UDFloatWithDefault(const std::string& key, float def) {
  return static_cast<float>(UDObjectWithDefault(key, def).to_real());
}

void UDSetObject(const Value& value, const std::string& key) { ud().set(key, value); }
void UDSetString(const std::string& value, const std::string& key) { ud().set(key, value); }
void UDSetInteger(int32_t value, const std::string& key) { ud().set(key, value); }
void UDSetBool(bool value, const std::string& key) { ud().set(key, value); }
void UDSetFloat(float value, const std::string& key) { ud().set(key, value); }
void UDRemoveObject(const std::string& key) { ud().remove(key); }
void UDRemoveAllObjects() { ud().remove_domain(); }
bool UDSynchronize() { return ud().synchronize(); }

const Dictionary* UDConsts() { return load_constants(g_main_consts, Bundle::main()); }
Value UDConstObject(const std::string& key) { return const_object(key); }
std::optional<std::string> UDConstString(const std::string& key) {
  Value v = const_object(key);
  if (const std::string* s = v.string()) return *s;
  return std::nullopt;
}
std::optional<Data> UDConstData(const std::string& key) { return as_data(const_object(key)); }
std::optional<Array> UDConstArray(const std::string& key) { return as_array(const_object(key)); }
std::optional<Dictionary> UDConstDictionary(const std::string& key) {
  return as_dictionary(const_object(key));
}
std::optional<UDStringList> UDConstStringArray(const std::string& key) {
  return as_string_array(const_object(key));
}
int32_t UDConstInteger(const std::string& key) { return as_int32(const_object(key)); }
bool UDConstBool(const std::string& key) { return const_object(key).to_bool(); }
float UDConstFloat(const std::string& key) {
  return static_cast<float>(const_object(key).to_real());
}

const Dictionary* UDConstsInBundle(const Bundle& bundle) {
  return load_constants(g_bundle_consts, bundle);
}
Value UDConstObjectInBundle(const std::string& key, const Bundle& b) {
  return bundle_object(key, b);
}
std::optional<std::string> UDConstStringInBundle(const std::string& key, const Bundle& b) {
  Value v = bundle_object(key, b);
  if (const std::string* s = v.string()) return *s;
  return std::nullopt;
}
std::optional<Data> UDConstDataInBundle(const std::string& key, const Bundle& b) {
  return as_data(bundle_object(key, b));
}
std::optional<Array> UDConstArrayInBundle(const std::string& key, const Bundle& b) {
  return as_array(bundle_object(key, b));
}
std::optional<Dictionary> UDConstDictionaryInBundle(const std::string& key, const Bundle& b) {
  return as_dictionary(bundle_object(key, b));
}
std::optional<UDStringList> UDConstStringArrayInBundle(const std::string& key, const Bundle& b) {
  return as_string_array(bundle_object(key, b));
}
int32_t UDConstIntegerInBundle(const std::string& key, const Bundle& b) {
  return as_int32(bundle_object(key, b));
}
bool UDConstBoolInBundle(const std::string& key, const Bundle& b) {
  return bundle_object(key, b).to_bool();
}
float UDConstFloatInBundle(const std::string& key, const Bundle& b) {
  return static_cast<float>(bundle_object(key, b).to_real());
}

Value AUDObject(const std::string& key) {
  std::string id = Bundle::main().identifier();
  if (!key.empty() && !id.empty()) {
    // A fresh view each time: a removal that could not be written must not linger in memory,
    // so the value is found (and moved) again at the next read.
    UserDefaults machine(id, quarn::paths::machine_defaults_dir());
    Value found;
    if (machine.synchronize()) {
      found = machine.object(key);
      machine.synchronize();
    }
    if (!found.is_null()) {
      UDSetObject(found, key);
      if (machine.synchronize()) {
        machine.remove(key);
        // Without the right to change the machine-wide domain it stays as it is.
        if (!machine.synchronize()) machine.discard_changes();
      }
    }
  }
  return UDObject(key);
}

bool AUDContainsObject(const std::string& key) { return !AUDObject(key).is_null(); }

Value AUDObjectWithDefault(const std::string& key, const Value& def) {
  Value v = AUDObject(key);
  return v.is_null() ? def : v;
}

int32_t AUDInteger(const std::string& key) { return as_int32(AUDObject(key)); }

int32_t AUDIntegerWithDefault(const std::string& key, int32_t def) {
  return as_int32(AUDObjectWithDefault(key, Value(def)));
}

void AUDSetObject(const Value& value, const std::string& key) { UDSetObject(value, key); }
void AUDSetInteger(int32_t value, const std::string& key) { UDSetObject(Value(value), key); }

void UDResetConstantsCaches() {
  std::lock_guard<std::mutex> lock(g_consts_mutex);
  g_main_consts = Constants{};
  g_bundle_consts = Constants{};
}
