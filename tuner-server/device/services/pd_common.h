// Common part of the device layer: initialisation and shut-down of every device module in a
// fixed order, the per-module console levels, the server's version and its text forms, the
// product, maker and model identities of the initial-setting block, the unique identities
// kept in the saved data, the product generation counter, two preference resets, the self
// tests and the resource reader (gzip or plain files below the store root).
//
// The version record and the identities copied from the initial-setting block are written
// by DRTPF_PD_LoadIdentity (part of DRTPF_PD_Initialize); DRTPF_PD_ResetCommonForTests clears
// them again.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tuner-server/proxy/models/device_services.h"
#include "tuner-server/proxy/proxy_records.h"

// Device module numbers: the index into g_pd_log.
enum {
    PD_ID_COMMON = 1,
    PD_ID_CMD_EXECUTOR = 2,
    PD_ID_COMMUNICATION = 3,
    PD_ID_DATA_MOUNTER = 4,
    PD_ID_LEGACYIFS = 5,
    PD_ID_PATH_GENERATOR = 6,
    PD_ID_RESOURCE_READER = 7,
    PD_ID_TSPLAYER = 16,
    PD_ID_AV_CONTROLLER = 17,
    PD_ID_FILTER_CONTROLLER = 18,
    PD_ID_PLAYER_CONTROLLER = 20,
    PD_ID_TUNER_CONTROLLER = 21,
    PD_ID_JPEG_CONTROLLER = 22,
    PD_ID_USB_CONTROLLER = 23,
    PD_ID_IO_CONTROLLER = 33,
    PD_ID_IO_MAIN = 34,
    PD_ID_EMMA_VAL = 35,
    PD_ID_EMMA_PQC = 36,
    PD_ID_EMMA_VDEC = 37,
    PD_ID_EMMA_IPC = 38,
    PD_ID_EMMA_HDRX = 39,
    PD_ID_AN16903 = 48,
    PD_ID_TAS5710 = 49,
    PD_ID_MSP4448G = 50,
    PD_ID_AN27013A = 51,
    PD_ID_SUT_UJ111Z = 52,
    PD_ID_MXL68X = 64,
    PD_ID_HME_HSCT_E401 = 65,
};
#define PD_LOG_MODULE_COUNT 67

// Per-module levels: a module prints its optional lines while its byte is not 0.
extern uint8_t g_pd_log[PD_LOG_MODULE_COUNT];

// Device-layer results.
#define PD_RET_OK 0u
#define PD_RET_BAD_ARG 0x80000001u
#define PD_RET_NOT_NOW 0x80000002u
#define PD_RET_TS_OUT_STATE 0x80000003u
#define PD_RET_NO_MEMORY 0x80000004u
#define PD_RET_TIMEOUT 0x80000009u
#define PD_RET_FAILURE 0x8000000Au
#define PD_RET_NOT_AVAILABLE 0x8000003Fu

// Names and lengths of the unique identities in the platform layer's identity store.
#define PD_UID_PCB_NAME "setting/sn_pcb.data"
#define PD_UID_PCB_LEN 33
#define PD_UID_PRODUCT_NAME "setting/sn_product.data"
#define PD_UID_PRODUCT_LEN 12
#define PD_UID_SERVER_NAME "setting/server_id.data"
#define PD_UID_SERVER_LEN 16
#define PD_UID_WIFI_NAME "setting/initial_wifi_setting.data"
#define PD_UID_WIFI_LEN 131
#define PD_PRODUCT_GENERATION_NAME "/setting/product_generation.data"

// Initialisation and shut-down.
uint32_t DRTPF_PD_Initialize(void);
// The version record and the product, maker and model identities alone, for a process that
// runs the models without the device modules' start (the section filters match SDTTs by the
// maker and model read here).
void DRTPF_PD_LoadIdentity(void);
uint32_t DRTPF_PD_Finalize(void);
void DRTPF_PD_SetLogLevel(uint32_t module, uint32_t level);

// Version texts. Each buffer function writes a zero-terminated text within size bytes.
void DRTPF_PD_GetMainVersionString(char* buf, uint32_t size, uint32_t* len);
void DRTPF_PD_GetKernelVersionString(char* buf, uint32_t size, uint32_t* len);
// buf holds at least 128 bytes.
void DRTPF_PD_GetVersionString(char* buf, uint32_t* len);
void DRTPF_PD_GetFullVersionString(char* buf, uint32_t* len);
void DRTPF_PD_GetMajorMinorSubminorVersionString(char* buf, uint32_t size, uint32_t* len);
uint32_t DRTPF_PD_GetSimpleVersionString(char* buf, uint32_t size);
int32_t DRTPF_PD_GetKernelVersion(void);
// The sub-microcontroller's four revision bytes.
uint32_t DRTPF_PD_GetSubmicomVersion(uint8_t out[4]);
void DRTPF_PD_GetSubmicomVersionString(char* buf, uint32_t size, uint32_t* len);
uint16_t DRTPF_PD_GetContentsVersion(void);
// major, minor, subminor, release stage (a character), release number.
uint32_t DRTPF_PD_GetMainVersion(uint8_t out[5]);
const char* DRTPF_PD_GetMainVersionPlusSuffix(uint8_t out[5], const char** suffix);
const char* DRTPF_PD_GetPRODUCTFWID(int32_t* number, int32_t* use_default);
// buf holds at least 64 bytes.
uint32_t DRTPF_PD_GetProductInfoString(char* buf);
uint32_t DRTPF_PD_GetPanelInfoString(char* buf);
uint8_t DRTPF_PD_GetMakerId(void);
uint8_t DRTPF_PD_GetModelId(void);
void show_identifier(void);

// Unique identities. Getters answer -1 when nothing is stored.
int32_t DRTPF_PD_SetPcbUniqueId(const char id[PD_UID_PCB_LEN]);
int32_t DRTPF_PD_GetPcbUniqueId(char id[PD_UID_PCB_LEN]);
int32_t DRTPF_PD_SetProductUniqueId(const char id[PD_UID_PRODUCT_LEN]);
// Writes at most size bytes (callers give 16), always zero-terminated when size > 0.
int32_t DRTPF_PD_GetProductUniqueId(char* id, uint32_t size);
void DRTPF_PD_SetTessimkey(const char* text);
int32_t DRTPF_PD_SetServerUniqueId(const uint8_t id[PD_UID_SERVER_LEN]);
// DRTPF_PD_GetServerUniqueId: tuner-server/proxy/models/device_services.h.
int32_t DRTPF_PD_GenerateServerUniqueId(uint8_t id[PD_UID_SERVER_LEN]);
int32_t DRTPF_PD_GetServerUniqueIdString(const uint8_t id[PD_UID_SERVER_LEN], char* text);
int32_t DRTPF_PD_SetInitialWifiUniqueData(const uint8_t data[PD_UID_WIFI_LEN]);
int32_t DRTPF_PD_GetInitialWifiUniqueData(uint8_t data[PD_UID_WIFI_LEN]);

// Product generation, resets, self tests and settings.
uint32_t DRTPF_PD_GetProductGeneration(int32_t* out);
void DRTPF_PD_IncreaseProductGeneration(void);
void DRTPF_PD_ShowProductGeneration_DBG(void);
void DRTPF_PD_IncreaseProductGeneration_DBG(void);
void DRTPF_PD_ClearProductGeneration_DBG(void);
uint32_t DRTPF_PD_Reset_OmbrelInfo(void);
uint32_t DRTPF_PD_Reset_TransCodeConfig(void);
void SetRemoteControlUserInfo_Debug(uint32_t type, const char* account, const char* password,
                                    uint32_t value);
uint32_t DRTPF_PD_CheckEnableOutsideDelivery(void);
uint32_t DRTPF_PD_SelfTest_OfdmCheck(void);
uint32_t DRTPF_PD_SelfTest_AdcCheck(uint32_t kind);
uint32_t DRTPF_PD_SelfTest_CodecCheck(void);
uint32_t DRTPF_PD_SelfTest_ModemIC(void);

// Resource reader. A resource is a gzip stream (or the same bytes plain): a 32-bit
// little-endian data size, then the data. The name is taken below the store root.
typedef void* pd_resource_t;
pd_resource_t DRTPF_PD_ResourceReader_open(const char* name, uint32_t* size);
int32_t DRTPF_PD_ResourceReader_read(pd_resource_t stream, void* buf, uint32_t count);
int32_t DRTPF_PD_ResourceReader_seek(pd_resource_t stream, uint32_t position);
void DRTPF_PD_ResourceReader_close(pd_resource_t stream);

// Clears the version record, the copied identities and the cached firmware id (tests).
void DRTPF_PD_ResetCommonForTests(void);
