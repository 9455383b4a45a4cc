// The initial-setting block: 4,096 bytes of 32-bit little-endian words describing the product
// (the first 2,048 bytes, pfInfo: panel, front end, log levels, names, signal thresholds)
// and the initial values of user settings. Built from the defaults on the first start and
// saved as the 4,112-byte record "/setting/init_setting.bin" ("QVX " before and after the
// block) once a field is changed and saved; later starts load that record.
#pragma once

#include <cstdint>

inline constexpr uint32_t kInitSetSize = 4096;
inline constexpr uint32_t kInitSetPfInfoSize = 2048;
inline constexpr uint32_t kInitSetRecordSize = 4112;
inline constexpr const char* kInitSetSavedName = "/setting/init_setting.bin";

// The saved record.
struct InitSetRecord {
    uint8_t magic[4];
    uint8_t block[kInitSetSize];
    uint8_t zero[8];
    uint8_t magic_end[4];
};
static_assert(sizeof(InitSetRecord) == kInitSetRecordSize);

// Field offsets other modules read.
inline constexpr uint32_t kInitSetSelectDemod1 = 480;
inline constexpr uint32_t kInitSetSelectTuner1 = 488;
inline constexpr uint32_t kInitSetEnableQuickStart = 2384;
inline constexpr uint32_t kInitSetDefaultRecQuality = 2876;

extern "C" {
// Sets up the lock; loads the saved record, or writes the defaults when there is none (a
// record that is not 4,112 bytes with both magics counts as none). Nothing is saved.
uint32_t DRTPF_PD_InitSet_Initialize(void);
// Writes the defaults into the block.
uint32_t DRTPF_PD_InitSet_InitInstance(void);
// Saves the record: 0, or 0x8000000a when the save failed.
uint32_t DRTPF_PD_InitSet_Save(void);
// The block's address; readers read in place, writers use the calls below and Save.
uint32_t DRTPF_PD_InitSet_GetInitialSettingPointer(const uint8_t** out);
void DRTPF_PD_InitSet_GetInitialSetting(uint8_t* dst);
void DRTPF_PD_InitSet_GetPfInfo(uint8_t* dst);
void DRTPF_PD_InitSet_SetInitialSetting(const uint8_t* src);
void DRTPF_PD_InitSet_SetPfInfo(const uint8_t* src);
void DRTPF_PD_InitSet_WriteLock(void);
void DRTPF_PD_InitSet_WriteUnlock(void);
// Copies the initial values into an 8,186-byte preference block (the caller holds its lock).
uint32_t DRTPF_PD_InitSet_OverWrite_Preference(uint8_t* pref);
uint32_t DRTPF_PD_InitSet_OverWrite_HotelMode(void);
uint32_t DRTPF_PD_InitSet_OverWrite_IoPreset(uint32_t io_preset);
}

// The block as start-up reads it (the registry's initset_block service).
const uint8_t* DRTPF_PD_InitSet_Block(void);

// Console commands: "showinitset", "initwrnor <file>", "initrdnor".
void show_init_set(void);
// Saves a 4,096-byte file as the record (the block in memory stays): 0, or the failure.
uint32_t init_set_write_nor(const char* path);
void init_set_read_nor(void);
