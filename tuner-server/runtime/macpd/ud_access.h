// Small free functions over the process's user defaults, the constants shipped in a bundle
// and the machine-wide preferences. Keys name settings; absent keys and values of another
// type read as no value (null, nullopt, 0, false, 0.0). The constants come from the resource
// "Constants.json" of the main bundle (UDConst*) or of the first bundle named to an InBundle
// function, loaded once and kept. The machine-wide preferences are the domain of the main
// bundle's identifier in paths::machine_defaults_dir().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace quarn {
class Bundle;
}

using UDStringList = std::vector<std::string>;

// Plain reads.
quarn::Value UDObject(const std::string& key);
std::optional<std::string> UDString(const std::string& key);  // a number reads as its text
std::optional<quarn::Data> UDData(const std::string& key);
std::optional<quarn::Array> UDArray(const std::string& key);
std::optional<quarn::Dictionary> UDDictionary(const std::string& key);
std::optional<UDStringList> UDStringArray(const std::string& key);
int64_t UDInteger(const std::string& key);
bool UDBool(const std::string& key);
float UDFloat(const std::string& key);

// Reads with a default: the default only when the key holds no value at all; a value of
// another type still gives the typed read's "no value".
quarn::Value UDObjectWithDefault(const std::string& key, const quarn::Value& def);
std::optional<std::string> UDStringWithDefault(const std::string& key, const std::string& def);
std::optional<quarn::Data> UDDataWithDefault(const std::string& key, const quarn::Data& def);
std::optional<quarn::Array> UDArrayWithDefault(const std::string& key, const quarn::Array& def);
std::optional<quarn::Dictionary> UDDictionaryWithDefault(const std::string& key,
                                                         const quarn::Dictionary& def);
std::optional<UDStringList> UDStringArrayWithDefault(const std::string& key,
                                                     const UDStringList& def);
int64_t UDIntegerWithDefault(const std::string& key, int32_t def);
bool UDBoolWithDefault(const std::string& key, bool def);
float UDFloatWithDefault(const std::string& key, float def);

// Writes (value first, then key) and removal.
void UDSetObject(const quarn::Value& value, const std::string& key);
void UDSetString(const std::string& value, const std::string& key);
void UDSetInteger(int32_t value, const std::string& key);
void UDSetBool(bool value, const std::string& key);
void UDSetFloat(float value, const std::string& key);
void UDRemoveObject(const std::string& key);
// Removes the whole persistent domain of the main bundle's identifier.
void UDRemoveAllObjects();
// True when the defaults were written out.
bool UDSynchronize();

// Constants of the main bundle; UDConsts() is null when the resource is missing.
const quarn::Dictionary* UDConsts();
quarn::Value UDConstObject(const std::string& key);
std::optional<std::string> UDConstString(const std::string& key);
std::optional<quarn::Data> UDConstData(const std::string& key);
std::optional<quarn::Array> UDConstArray(const std::string& key);
std::optional<quarn::Dictionary> UDConstDictionary(const std::string& key);
std::optional<UDStringList> UDConstStringArray(const std::string& key);
int32_t UDConstInteger(const std::string& key);
bool UDConstBool(const std::string& key);
float UDConstFloat(const std::string& key);

// Constants of the bundle named at the first call; every later call answers from that
// bundle whatever bundle it names.
const quarn::Dictionary* UDConstsInBundle(const quarn::Bundle& bundle);
quarn::Value UDConstObjectInBundle(const std::string& key, const quarn::Bundle& bundle);
std::optional<std::string> UDConstStringInBundle(const std::string& key,
                                                 const quarn::Bundle& bundle);
std::optional<quarn::Data> UDConstDataInBundle(const std::string& key, const quarn::Bundle& bundle);
std::optional<quarn::Array> UDConstArrayInBundle(const std::string& key,
                                                 const quarn::Bundle& bundle);
std::optional<quarn::Dictionary> UDConstDictionaryInBundle(const std::string& key,
                                                           const quarn::Bundle& bundle);
std::optional<UDStringList> UDConstStringArrayInBundle(const std::string& key,
                                                       const quarn::Bundle& bundle);
// The same function under the name older callers use.
inline std::optional<UDStringList> UDConstsInBundletringArrayInBundle(
    const std::string& key, const quarn::Bundle& bundle) {
  return UDConstStringArrayInBundle(key, bundle);
}
int32_t UDConstIntegerInBundle(const std::string& key, const quarn::Bundle& bundle);
bool UDConstBoolInBundle(const std::string& key, const quarn::Bundle& bundle);
float UDConstFloatInBundle(const std::string& key, const quarn::Bundle& bundle);

// Machine-wide settings: a value found machine-wide moves into the user defaults (and is
// removed machine-wide when this process may write there); the user-defaults value is read.
quarn::Value AUDObject(const std::string& key);
bool AUDContainsObject(const std::string& key);
quarn::Value AUDObjectWithDefault(const std::string& key, const quarn::Value& def);
int32_t AUDInteger(const std::string& key);
int32_t AUDIntegerWithDefault(const std::string& key, int32_t def);
void AUDSetObject(const quarn::Value& value, const std::string& key);
void AUDSetInteger(int32_t value, const std::string& key);

// Forgets both loaded constants dictionaries (tests).
void UDResetConstantsCaches();
