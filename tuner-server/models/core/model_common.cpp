#include "tuner-server/models/core/model_common.h"

#include <cstring>

#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/runtime/core/pmo_printf.h"

namespace {

uint32_t read_u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
uint16_t read_u16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A list held for the life of the object: the get in the constructor, the release in the
// destructor, so every return path gives back exactly what it took.
class HeldList {
public:
    using Get = uint32_t (*)(const uint8_t**, uint8_t);
    using Release = void (*)();
    HeldList(Get get, Release release, uint8_t wave) : release_(release) {
        if (get(&list_, wave) != 0 || list_ == nullptr) list_ = nullptr;
    }
    ~HeldList() {
        if (list_ != nullptr) release_();
    }
    HeldList(const HeldList&) = delete;
    HeldList& operator=(const HeldList&) = delete;

    bool ok() const { return list_ != nullptr; }
    uint32_t count() const { return ok() ? read_u32(list_) : 0; }
    const uint8_t* entry(uint32_t i) const { return list_ + 4 + i * kModelListEntrySize; }
    // Index of the first service entry with that id, or -1.
    int64_t find_service(uint16_t serviceId) const {
        for (uint32_t i = 0; i < count(); ++i)
            if (read_u16(entry(i) + 2) == serviceId) return i;
        return -1;
    }

private:
    const uint8_t* list_ = nullptr;
    Release release_;
};

HeldList service_list(uint8_t wave) {
    const model_peers_t& p = drtpf_model_peers();
    return HeldList(p.scanner_get_service_list, p.scanner_release_service_list, wave);
}

}  // namespace

uint32_t DRTPF_Model_SearchChannelIndex(uint16_t serviceId, uint8_t wave) {
    HeldList services = service_list(wave);
    const int64_t i = services.find_service(serviceId);
    return i < 0 ? kModelSearchNotFound : read_u16(services.entry(uint32_t(i)));
}

uint32_t DRTPF_Model_SearchServiceAndChannelInfo(uint16_t serviceId, uint8_t wave,
                                                 const uint8_t** serviceOut,
                                                 const uint8_t** channelOut) {
    const model_peers_t& p = drtpf_model_peers();
    HeldList services = service_list(wave);
    HeldList channels(p.scanner_get_channel_list, p.scanner_release_channel_list, wave);
    const int64_t i = services.find_service(serviceId);
    if (i < 0 || !channels.ok()) return kModelSearchNotFound;
    const uint8_t* service = services.entry(uint32_t(i));
    const uint16_t index = read_u16(service);
    // The channel index comes from the scanner's saved list: one beyond the channel list
    // would hand out memory that is not a channel record.
    if (index >= channels.count()) return kModelSearchNotFound;
    if (serviceOut) *serviceOut = service;
    if (channelOut) *channelOut = channels.entry(index);
    return 0;
}

uint32_t DRTPF_Model_SearchRemoconNum(uint16_t serviceId, uint8_t wave, uint8_t* keyOut) {
    if (keyOut) *keyOut = 0;
    {
        HeldList services = service_list(wave);
        if (services.find_service(serviceId) < 0) return kModelSearchNotFound;
    }
    const model_peers_t& p = drtpf_model_peers();
    const uint16_t* keys = nullptr;
    if (p.player_get_remocon_key_list(&keys, wave) != 0 || keys == nullptr) return 0;
    for (uint32_t k = 0; k < kRemoconKeys; ++k)
        if (keys[k] == serviceId) {
            if (keyOut) *keyOut = uint8_t(k + 1);
            break;
        }
    p.player_release_remocon_key_list();
    return 0;
}

int DRTPF_Model_ServiceExists(uint8_t wave, uint16_t serviceId) {
    HeldList services = service_list(wave);
    return services.find_service(serviceId) >= 0 ? 1 : 0;
}

uint8_t DRTPF_Model_GetWideAreaCodeFromAreaCode(uint8_t a) {
    if (a >= 10 && a <= 16) return 4;
    if (a >= 23 && a <= 29) return 1;
    if (a == 33 || a == 38 || a == 39) return 3;
    if (a >= 40 && a <= 45) return 2;
    if (a == 47 || a == 52) return 5;
    if (a == 48 || a == 49) return 6;
    return 0;
}

uint16_t AreaCodeToEWSAreaCode(uint8_t number) {
    static constexpr uint16_t kCodes[63] = {
        0,     0x5A5, 0x8D5, 0x72A, 0,     0x553, 0x699, 0,     0,     0,     // 0-9
        0x16B, 0x16B, 0x16B, 0x16B, 0x16B, 0x16B, 0x16B, 0x758, 0xAC6, 0xE4C, // 10-19
        0x5D4, 0x1AE, 0x467, 0xAAC, 0x56C, 0x98B, 0xC69, 0x1C7, 0xE38, 0x64B, // 20-29
        0x9D2, 0x4CE, 0xD4A, 0x966, 0x6A6, 0xA5A, 0x92D, 0x539, 0x2DC, 0xA65, // 30-39
        0xCB2, 0x59A, 0x674, 0x396, 0xA93, 0xCE4, 0xB31, 0x2B5, 0x31B, 0xD23, // 40-49
        0xB98, 0x19D, 0x9B4, 0xE62, 0x2E3, 0x62D, 0x8A7, 0xA2B, 0xD45, 0xD1C, // 50-59
        0xC8D, 0x959, 0x372};                                                 // 60-62
    return number < 63 ? kCodes[number] : 0;
}

void DRTPF_Model_GetAreaCodeForEWS(uint16_t* areaCodeOut, uint16_t* wideAreaCodeOut) {
    uint16_t value = 0;
    if (DRTPF_Model_Pref_GetData(kPrefAreaNumber, &value, sizeof value) != 0) {
        if (areaCodeOut) *areaCodeOut = 0;
        if (wideAreaCodeOut) *wideAreaCodeOut = 0;
        if (g_model_log[1] & 0x0F) pmo_printf("%s_%4d: ", "\033[31m[ERR]\033[0m", __LINE__);
        pmo_printf("Areacodeが壊れていた\n");
        return;
    }
    const uint8_t a = uint8_t(value & 0xFF);
    const uint16_t code = AreaCodeToEWSAreaCode(a);
    const uint16_t wide = AreaCodeToEWSAreaCode(DRTPF_Model_GetWideAreaCodeFromAreaCode(a));
    if (areaCodeOut) *areaCodeOut = code;
    if (wideAreaCodeOut) *wideAreaCodeOut = wide;
    if ((g_model_log[1] & 0x0F) >= 3) {
        pmo_printf("__dtvAreaCode [0x%02X]\n", a);
        pmo_printf("EWSAreaCode [0x%02X], EWSWideAreaCode [0x%02X]\n", code, wide);
    }
}

void DRTPF_Model_GetAreaCommonCodeForEWS(uint16_t* out) {
    if (out) *out = kEwsAreaCommonCode;
}
