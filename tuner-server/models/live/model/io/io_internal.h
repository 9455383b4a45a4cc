// The Io model's state shared by its three sources (the model and its presets, input
// selection, output configuration). Not for other modules.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "tuner-server/events/model_event.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/models/live/model/io/io_model.h"
#include "tuner-server/models/live/model/io/io_preset_data.h"
#include "tuner-server/runtime/core/pmo_printf.h"

#define IO_LOG(fmt, ...)                                                                 \
    do {                                                                                 \
        if (model_log_level(DRTPF_MODULE_IO) >= 1)                                       \
            pmo_printf("IOManager [%4d]: " fmt, __LINE__, ##__VA_ARGS__);                \
    } while (0)
#define IO_TRACE(fmt, ...)                                                               \
    do {                                                                                 \
        if (model_log_level(DRTPF_MODULE_IO) >= 4)                                       \
            pmo_printf("IOManager [%4d]: " fmt, __LINE__, ##__VA_ARGS__);                \
    } while (0)

namespace io {

// Preference offsets.
inline constexpr uint32_t kPrefLastVolume = 257;
inline constexpr uint32_t kPrefLastDisplaySizePc = 260;
inline constexpr uint32_t kPrefVideoTarget = 768;
inline constexpr uint32_t kPrefAudioTarget = 784;
inline constexpr uint32_t kPrefDisplayTarget = 800;
inline constexpr uint32_t kPrefFilmModeTarget = 816;
inline constexpr uint32_t kPrefDynamicGammaTarget = 832;
inline constexpr uint32_t kPrefSettingsRecord = 848;  // + 20 n
inline constexpr uint32_t kPrefDisplayModeHd = 1792;
inline constexpr uint32_t kPrefDisplayModeSd = 1808;
inline constexpr uint32_t kPrefForceDisplayMode = 1826;
inline constexpr uint32_t kPrefAudioDigitalOutput = 2048;
inline constexpr uint32_t kPrefAudioSurround = 2049;
inline constexpr uint32_t kPrefElectricPower = 2312;
inline constexpr uint32_t kPrefLastBackLight = 2313;
inline constexpr uint32_t kPrefPcX = 2355;
inline constexpr uint32_t kPrefPcY = 2356;
inline constexpr uint32_t kPrefHdmi = 2357;
inline constexpr uint32_t kPrefSaveMute = 8184;
inline constexpr uint32_t kPrivCfgHotelMaxVolume = 521;
inline constexpr uint32_t kPrivCfgHotelDefaultVolume = 522;

// The 20-byte settings record of an input (record 0 is the common one).
struct SettingsRecord {
    uint8_t pictureMode, mpegNr, nr3d, dynamicGamma, autoWide, filmMode, baseMode;
    uint8_t user[7];  // backlight, black level, colour, hue, sharpness, contrast, colour temp
    uint8_t soundMode, treble, bass;
    int8_t balance;
    uint8_t inputName, manualSkip;
};
static_assert(sizeof(SettingsRecord) == 20);

inline constexpr uint32_t kLedSlots = 11;

struct Model {
    // Locks (see io_model.h for their order).
    std::shared_mutex stateLock, inputLock, displayLock, audioLock, pcLock, videoLock, connectorLock,
        presetLock, backlightLock, totalLock;
    std::mutex changeSourceMutex;

    // Input selection (under the input and state locks; the atomics let the mute rule read them
    // under the control mutex without taking those locks).
    std::atomic<uint8_t> input{0};
    std::atomic<uint32_t> state{0};
    uint8_t tunerSource = 6;
    uint8_t pendingError = 0;
    int32_t errorCount = 0;
    uint8_t connector[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};

    // Parameter records.
    IoVideoParameters video{};
    IoDisplayParameters display{};
    uint8_t cycleDisplayMode = 0;
    IoPictureInfo picture{};
    IoAudioParameters audio{};
    IoPcParameters pc{};
    bool pqcEnabled = true;
    uint32_t lastBassPd = 0, lastTreblePd = 0;
    std::atomic<uint32_t> lastDisplayValue{0xFFFFFFFFu};  // DRTPF_Model_Io_GetDisplayReso's last display value

    // Mutes (control mutex).
    uint32_t userMute = 0, autoMute = 1;
    bool firstBacklightDone = false;
    // Backlight control state (backlight lock).
    uint32_t backlightState = 1;
    // Totals (total lock).
    uint32_t totalBacklight = 0, totalOn = 0;

    // Presets (preset lock): the seven buffers in partition order 43 to 49.
    std::unique_ptr<IoPresetFile> preset[kIoPresetFiles];
    IoFactoryOffsets factory{};
    uint8_t pqcDisable = 0;
    uint32_t wbBase = 7;
    int8_t steps[9][kIoCurvePoints] = {};

    // Task.
    int32_t task = -1;
    std::atomic<bool> stop{false};
    uint32_t unsavedMinutes = 0;
    bool initialized = false;
};

Model& model();
// The hooks in force (io_model_set_test_hooks).
IoModelTestHooks& hooks();
uint32_t set_audio_volume(uint32_t volume);
// The control mutex and the LED causes: constant-initialised, usable before Initialize.
std::mutex& control_mutex();

// Preset buffers by partition.
inline IoPresetFile& main_preset() { return *model().preset[0]; }
inline IoPresetFile& ctemp_preset() { return *model().preset[1]; }
inline IoPresetFile& vnlinear_preset() { return *model().preset[2]; }
inline IoPresetFile& anlinear_preset() { return *model().preset[3]; }
inline IoPresetFile& vpreset_preset() { return *model().preset[4]; }
inline IoPresetFile& apreset_preset() { return *model().preset[5]; }

// Preferences and the private configuration.
uint8_t pref_u8(uint32_t offset);
void pref_set_u8(uint32_t offset, uint8_t value);
void pref_flush();
SettingsRecord read_record(uint32_t n);
void write_record(uint32_t n, const SettingsRecord& record);
uint32_t privcfg(uint32_t item, uint32_t fallback);

// Sending: replies and originated events go to the model dispatcher's queue.
void send_reply(const _event_t& request, uint64_t p0, uint64_t p1 = 0, uint64_t p2 = 0, uint64_t p3 = 0,
                uint64_t p4 = 0);
void send_event(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0, uint64_t p3 = 0,
                uint64_t p4 = 0);

// Mutes and volume (io_model.cpp), under the control mutex.
uint32_t change_mute_locked(uint32_t mute, bool byUser);
uint32_t change_volume_locked(int32_t step, int32_t* value);

// Presets and picture/sound application (io_model.cpp).
uint8_t current_preset_source();
uint32_t settings_index(uint8_t input);
uint32_t change_video_mode(uint32_t mode, uint32_t record);  // under the video write lock
uint32_t change_audio_mode(uint32_t mode, uint32_t record);  // under the audio write lock
// Picture item 0 (backlight) to 6 (colour temperature) by step; settings record or null, value out.
uint32_t change_picture_item(uint32_t item, int32_t step, SettingsRecord* record, int32_t* value);
uint32_t change_sound_item(uint32_t item, int32_t step, SettingsRecord* record, int32_t* value);
void reset_video_user(uint32_t record);
void reset_audio_user(uint32_t record);
void load_backlight_setting();
void reapply_backlight();
void handle_set_preset(const _event_t& event);
void reset_parameter_records();

// Input selection (io_input.cpp).
void input_reset(bool connectors);
void input_dispatch(uint32_t eventIndex, const _event_t& event);
void refresh_picture_info_locked();

// Output configuration (io_output.cpp), run by the configure cells.
void set_output_configuration(const _event_t& event);
void led_reset();
void led_view(uint32_t out[kLedSlots]);

}  // namespace io
