// The preference block: the tuner server's 8,186-byte store of user settings and last-used
// state, addressed by byte offset. The first 8,180 bytes are saved as the saved-data entry
// "/setting/SettingInfo.data"; the 6-byte tail is never saved. Writes to a fixed set of
// frequently changed items are saved late, 2,000 ms after the last such write, by the task
// "PrefManager_Task", so a run of channel changes or volume steps costs one save.
//
// The layout is a stored format: every structure below is packed and checked by size.
// Initialize must come before any other call; DRTPF_Model_Pref_Stop ends the task and must
// come before the runtime is reset.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct prefDownload_M_t {
    uint8_t download_frequencyVersion[126];
    uint8_t download_sdttWeakVersion;
    uint8_t download_canClearAutoScanON;
    uint8_t download_makerID;
    uint8_t download_modelID;
    uint32_t download_frequencyListUpdateTime;
};
struct prefChannelInfo_t {
    uint16_t serviceID;
    uint16_t channelIndex;
};
struct prefLast_USED_t {
    uint8_t last_display_mode;
    uint8_t last_volume;
    uint8_t lase_display_size_SD;
    uint8_t lase_display_size_HD;
    uint8_t lase_display_size_PC;
    prefChannelInfo_t last_TR_channel_info;
    prefChannelInfo_t last_BS_channel_info;
    prefChannelInfo_t last_CS_channel_info;
    uint8_t last_ANALOG_channel;
    uint8_t last_broadcast_mode;
};
struct prefHotelModeSetting_t {
    uint16_t password;
    uint8_t enabled;
    uint8_t enable_button;
    uint8_t enable_remocon;
    uint8_t default_input;
    uint8_t default_achannel;
    uint8_t osd;
    uint8_t enable_menu;
    uint8_t max_volume;
    uint8_t default_volume;
    uint8_t startup_state;
    uint8_t startup_logo;
    uint8_t enable_timer;
    uint8_t enable_select;
    uint8_t input_manual_skip[16];
    uint8_t enable_rec;
};
struct prefVideoUser_t {
    uint8_t backlight, blackLevel, colorChroma, hue, sharpness, contrast, colorTemperature;
};
struct prefAudioUser_t {
    uint8_t high, low, balance;
};
struct prefDispModeDataManager_t {
    uint8_t video_imagequalityMode;
    uint8_t video_mpeg_NR;
    uint8_t video_3DNR;
    uint8_t video_dynamic_gamma;
    uint8_t video_auto_wide;
    uint8_t video_film_mode;
    uint8_t video_base_mode;
    prefVideoUser_t video_user;
    uint8_t audio_timbreMode;
    prefAudioUser_t audio_user;
    uint8_t input_name;
    uint8_t input_manual_skip;
};
struct prefPowerSave_t {
    uint8_t enable;
    uint32_t off_time;
    uint32_t notice_time;
};
struct prefTimerDataManager_t {
    uint8_t other_on_timer_switch;
    uint8_t other_on_timer_date;
    uint32_t other_on_timer_timer;
    uint8_t other_on_timer_broadcastType;
    uint16_t other_on_timer_channel;
    uint8_t other_on_timer_volume;
};
struct prefParental_t {
    uint8_t parental_level;
    uint16_t password;
};
struct prefWiFiAp_t {
    char ssid[33];
    char pass_phrase[65];
    uint16_t security;
    uint8_t channel;  // the station mode's frequency range
};
struct prefWiFi_t {
    prefWiFiAp_t ap_2G_mode;
    prefWiFiAp_t ap_5G_mode;
    prefWiFiAp_t st_mode;
    uint8_t ap_freqrange;
    uint8_t dhcpc_on;
    uint8_t ip[4];
    uint8_t mask[4];
    uint8_t gateway[4];
    uint8_t dns[4];
    uint8_t wifi_mode;
    uint8_t wifi_auto_mode;
};
struct prefOmbrel_t {
    uint8_t type;
    char user_account[200];
    char user_passward[200];
    uint32_t interval;
};
struct prefTransCode_t {
    uint8_t mode;
    uint32_t resolution;
    uint32_t video_bitrate;
    uint8_t dual_monoral;
};
struct prefAttConfig_t {
    uint8_t is_valid, is_on, level_reversed, gpio_port;
};
struct prefFeldraOutside_t {
    uint8_t feldra_field_enable;
    uint32_t type;
    char udp_static[76];
    char tcp_static[76];
};
struct prefViewBookingInfo_t {
    uint32_t starttime;
    uint16_t service_id;
    uint16_t event_id;
    uint8_t wave_id;
    uint8_t event_name_length;
    char event_name[98];
};
struct prefNoSave_t {
    uint32_t nSave_sleep_timer;
    uint8_t nSave_Mute;
    uint8_t last;
};

struct preferencesData_t {
    // BLOCK0: download manager
    uint8_t version;
    uint8_t saveCounter;
    prefDownload_M_t donwloadManager_data;
    uint8_t reserved_block0[120];
    // BLOCK1
    prefLast_USED_t lastUsed_info;
    uint8_t reserved_block1[237];
    // BLOCK2
    prefHotelModeSetting_t hotelMode_setting;
    uint8_t log_sender_level_user;
    uint8_t log_sender_level_factory;
    uint8_t unused_546;
    uint8_t reserved_block2[221];
    // BLOCK3
    uint8_t set_videoObjectMode[16];
    uint8_t set_audioObjectMode[16];
    uint8_t set_displayObjectMode[16];
    uint8_t set_filmModeObjectMode[16];
    uint8_t set_dynamicGammaObjectMode[16];
    prefDispModeDataManager_t dispModeData[16];
    uint8_t reserved_block3[624];
    // BLOCK4
    uint8_t displayMode_HD[16];
    uint8_t displayMode_SD[16];
    uint8_t overscan_HD;
    uint8_t overscan_SD;
    uint8_t force_displayMode;
    uint8_t hdmlNativeFormat[4];
    uint8_t reserved_block4[217];
    // BLOCK5
    uint8_t audio_digital_output;
    uint8_t audio_surround;
    uint8_t dualmono_model;
    uint8_t dualmono_atv;
    uint8_t force_mono;
    uint8_t reserved_block5[251];
    // BLOCK6
    uint8_t caption_selecter;
    uint8_t other_superimpose;
    uint8_t other_emergency_info;
    uint8_t fastboot_emergency_info;
    uint32_t fastboot_information;
    uint8_t other_electric_power;
    uint8_t lastBackLight;
    uint8_t other_autoOff_nosignal;
    uint32_t other_autoOff_nosignal_off_time;
    uint32_t other_autoOff_nosignal_notice_time;
    uint8_t other_autoOff_noOperation;
    uint32_t other_autoOff_noOperation_off_time;
    uint32_t other_autoOff_noOperation_notice_time;
    prefPowerSave_t powerSave;
    prefTimerDataManager_t other_timer_data;
    uint32_t ontimer_settime;
    uint8_t other_x_position;
    uint8_t other_y_position;
    uint8_t other_hdmi;
    uint8_t other_input_auto_skip;
    uint8_t photo_slideshow_speed;
    uint8_t reserved_block6[200];
    // BLOCK7
    uint8_t initialization_wideArea;
    uint8_t initialization_area;
    uint16_t initialization_dtv_area;
    uint8_t initialization_channel_CHFCATV;
    uint8_t initialization_digtial_autochannelswitcher;
    uint8_t initialization_postalCode[7];
    uint8_t download_permission;
    prefParental_t parental_setting;
    uint8_t antenna_electrity_power;
    uint8_t initialization_beep;
    prefWiFi_t wifi;
    prefOmbrel_t ombrel;
    prefTransCode_t transcode;
    uint8_t watch_tv_with_rec_tuner;
    prefAttConfig_t att_config;
    uint8_t antena_lna;
    uint8_t param_store[32];
    uint32_t default_rec_quality;
    prefFeldraOutside_t feldra_outside;
    uint8_t detachable_rec_param;
    uint8_t reserved_block7[67];
    // BLOCK8
    uint8_t epg_displayMode;
    uint8_t epg_epg_fontSize;
    uint32_t epg_lastEpgCollectionDate;
    uint8_t view_book_count;
    prefViewBookingInfo_t view_book_info[20];
    uint8_t reserved_block8[905];
    // BLOCK9
    uint16_t factory_password;
    uint16_t factory_manufacture_password;
    uint8_t reserved_block9[252];
    uint8_t end_dummy;
    uint8_t reserved[1267];
    prefNoSave_t no_save_data;
};
#pragma pack(pop)

static_assert(sizeof(prefDownload_M_t) == 134);
static_assert(sizeof(prefLast_USED_t) == 19);
static_assert(sizeof(prefHotelModeSetting_t) == 32);
static_assert(sizeof(prefDispModeDataManager_t) == 20);
static_assert(sizeof(prefTimerDataManager_t) == 10);
static_assert(sizeof(prefAttConfig_t) == 4);
static_assert(sizeof(prefWiFi_t) == 323);
static_assert(sizeof(prefOmbrel_t) == 405);
static_assert(sizeof(prefTransCode_t) == 10);
static_assert(sizeof(prefViewBookingInfo_t) == 108);
static_assert(sizeof(prefNoSave_t) == 6);
static_assert(sizeof(preferencesData_t) == 8186);

// Area bases.
inline constexpr uint32_t LAST_USED_INFO_BASE = 256;
inline constexpr uint32_t HOTEL_MODE_BASE = 512;
inline constexpr uint32_t SET_DISP_MODE_VIDEO_TARGET = 768;
inline constexpr uint32_t DISPLAYMODE_HD_BASE = 1792;
inline constexpr uint32_t AUDIO_DIGITAL_OUTPUT = 2048;
inline constexpr uint32_t CAPTION_SELECTER = 2304;
inline constexpr uint32_t SETTING_WIDEAREA = 2560;
inline constexpr uint32_t EPG_DISPLAY_MODE = 3584;
inline constexpr uint32_t SETTING_FACTORY_PASSWORD = 6656;
inline constexpr uint32_t END_DUMMY_BASE = 6912;
inline constexpr uint32_t NO_SAVE_INFO_BASE = 8180;
static_assert(offsetof(preferencesData_t, lastUsed_info) == LAST_USED_INFO_BASE);
static_assert(offsetof(preferencesData_t, hotelMode_setting) == HOTEL_MODE_BASE);
static_assert(offsetof(preferencesData_t, set_videoObjectMode) == SET_DISP_MODE_VIDEO_TARGET);
static_assert(offsetof(preferencesData_t, displayMode_HD) == DISPLAYMODE_HD_BASE);
static_assert(offsetof(preferencesData_t, audio_digital_output) == AUDIO_DIGITAL_OUTPUT);
static_assert(offsetof(preferencesData_t, caption_selecter) == CAPTION_SELECTER);
static_assert(offsetof(preferencesData_t, initialization_wideArea) == SETTING_WIDEAREA);
static_assert(offsetof(preferencesData_t, epg_displayMode) == EPG_DISPLAY_MODE);
static_assert(offsetof(preferencesData_t, factory_password) == SETTING_FACTORY_PASSWORD);
static_assert(offsetof(preferencesData_t, end_dummy) == END_DUMMY_BASE);
static_assert(offsetof(preferencesData_t, no_save_data) == NO_SAVE_INFO_BASE);
// Items whose offsets other modules name.
static_assert(offsetof(preferencesData_t, dispModeData) == 848);
static_assert(offsetof(preferencesData_t, fastboot_information) == 2308);
static_assert(offsetof(preferencesData_t, ontimer_settime) == 2351);
static_assert(offsetof(preferencesData_t, wifi) == 2579);
static_assert(offsetof(preferencesData_t, ombrel) == 2902);
static_assert(offsetof(preferencesData_t, transcode) == 3307);
static_assert(offsetof(preferencesData_t, default_rec_quality) == 3355);
static_assert(offsetof(preferencesData_t, feldra_outside) == 3359);
static_assert(offsetof(preferencesData_t, detachable_rec_param) == 3516);
static_assert(offsetof(preferencesData_t, view_book_info) == 3591);

inline constexpr uint32_t kPrefBlockSize = 8186;
inline constexpr uint32_t kPrefSavedSize = 8180;
inline constexpr uint32_t kPrefLateDeadlineMs = 2000;
inline constexpr int32_t kPrefQueueSlots = 20;
inline constexpr uint32_t kModelLogPref = 0x84;
inline constexpr const char* kPrefSavedName = "/setting/SettingInfo.data";

inline constexpr uint32_t DRTPF_PREF_OFFSET_SETTING_HOTEL_DEFAULT_ACHANNEL = 518;
inline constexpr uint32_t DRTPF_PREF_OFFSET_SETTING_ANTENNA_LNB_POWER = 2577;
inline constexpr uint32_t DRTPF_PREF_OFFSET_SETTING_ANTENNA_BEEP = 2578;
inline constexpr uint32_t DRTPF_PREF_OFFSET_SETTING_OMBREL_TYPE = 2902;
inline constexpr uint32_t DRTPF_PREF_OFFSET_SETTING_OMBREL_USER_ACCOUNT = 2903;

// The deadline message the manager posts to its own queue: type 1, params[0] the deadline in
// milliseconds, or -1 to cancel it.
inline constexpr uint32_t kPrefDeadlineEvent = 1;

extern "C" {
uint32_t DRTPF_Model_Pref_Initialize(void);
uint32_t DRTPF_Model_Pref_Spawn(void);
// 0, or 0x80000001 for a null buffer or a range outside the 8,186 bytes.
uint32_t DRTPF_Model_Pref_GetData(uint32_t offset, void* dst, uint32_t len);
uint32_t DRTPF_Model_Pref_SetData(uint32_t offset, const void* src, uint32_t len);
// Saves when dirty: 0, or 0x8000000a when the save failed (the block stays dirty and the
// next flush tries again).
uint32_t DRTPF_Model_Pref_Flush(void);
// Defaults with the initial-setting overlay, saved: 0 or 0x8000000a.
uint32_t DRTPF_Model_Pref_Clear(void);
// Applies a setting file to the block in memory.
uint32_t DRTPF_Model_Pref_LoadSetting(const char* path);
// Final save: any pending late write is saved now.
uint32_t DRTPF_Model_Pref_Finalize(void);
}
uint32_t Pref_GetData_WithoutLock(uint32_t offset, void* dst, uint32_t len);
uint32_t Pref_SetData_WithoutLock(uint32_t offset, const void* src, uint32_t len);

// Final save, then ends the task and waits for it.
void DRTPF_Model_Pref_Stop(void);
// Forgets the block and every flag (tests); the task must be stopped.
void DRTPF_Model_Pref_Reset(void);

// Console commands: "prefp", "showpref", "setpref <line>".
void showpref_params(void);
void showpref(void);
void setpref(const char* line);
