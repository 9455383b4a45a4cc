// Network part of the device layer: the main network interface, the loopback answers of the
// address queries (the tuner server serves the media server on the same computer), the
// Wi-Fi and link checks of the embedded receiver's device files, and the network and Wi-Fi
// settings kept in the preference block.
//
// Interface names: the receiver's rules speak of "en*" interfaces and the loopback "lo0".
// On Linux the wired (eth*, en*) and wireless (wl*) interfaces take the place of "en*", and
// "lo" the place of "lo0" (see pd_comm_usable_name in the source).
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "tuner-server/runtime/core/pmo_sync.h"

// Network configuration record.
struct DRTPF_PD_NetworkConfig_t {
    char ssid_2g[33];
    char passphrase_2g[65];
    uint8_t channel_2g;
    uint16_t item_2g;
    char ssid_5g[33];
    char passphrase_5g[65];
    uint8_t channel_5g;
    uint16_t item_5g;
    char ssid_st[33];
    char passphrase_st[65];
    uint16_t item_st;
    uint8_t st_band;
    uint8_t ap_band;
    uint8_t dhcp;
    uint8_t ip[4];
    uint8_t mask[4];
    uint8_t gateway[4];
    uint8_t dns[4];
    uint8_t wifi_mode;
    uint8_t auto_mode;
};

// A request that can be cancelled: its reader-writer lock and cancel flag.
struct DRTPF_PD_CommRequest_t {
    _pmo_rwl_t lock;
    int32_t cancel;
};

uint32_t DRTPF_PD_Communication_Initialize(void);
uint32_t DRTPF_PD_Communication_Finalize(void);
uint32_t DRTPF_PD_Communication_Stop(void);
uint32_t DRTPF_PD_Communication_Start(void);
uint32_t DRTPF_PD_Communication_Cancel(DRTPF_PD_CommRequest_t* request);
uint32_t DRTPF_PD_Communication_GetMacAddress(uint8_t out[6]);
uint32_t DRTPF_PD_Communication_GetIPAddressWithInterfaceValue(const char* ifname, uint32_t* out);
uint32_t DRTPF_PD_Communication_GetIPAddressWithInterface(const char* ifname, char* buf);
int32_t SetMainIfaName(char* buf);
const char* GetMainIfaName(void);
const char* DRTPF_PD_Communication_MainInterfaceName(void);
uint32_t DRTPF_PD_GetNetworkConfig(DRTPF_PD_NetworkConfig_t* config);
void DRTPF_PD_Communication_PrintNetworkInfo(void);
uint32_t DRTPF_PD_Communication_DebugSetNetworkMode(uint32_t auto_mode, uint32_t wifi_mode);
uint32_t DRTPF_PD_Communication_DebugSetApFreqRange(uint32_t band);
uint32_t DRTPF_PD_Communication_DebugSetStMode(uint32_t band, const char* ssid, const char* passphrase);
void DRTPF_PD_Communication_DebugSetStMode_Help(void);
uint32_t DRTPF_PD_Communication_CheckFinishSettingDns(void);
uint32_t DRTPF_PD_Communication_IsAnyAvailableNetwarkInterface(int32_t* flag);
uint32_t DRTPF_PD_Communication_GetDefaultGateway(char* buf, const char* ifname);
uint32_t DRTPF_PD_Communication_TrafficPolicing(uint32_t a, uint32_t b);
uint32_t DRTPF_PD_Communication_TrafficPolicingChangeIpAddr(uint32_t a);
uint32_t DRTPF_PD_Communication_ForceTrafficPolicing(uint32_t a);
void DRTPF_PD_Communication_StartLinkMonitoring(void);
void DRTPF_PD_Communication_EnableQvjfclientDebugLog(uint32_t on);
void changeTypeMask(uint32_t mask);
void changeUdpStatic(const char* text);
void changeTcpStatic(const char* text);

uint32_t DRTPF_PD_Wifi_Initialize(void);
uint32_t DRTPF_PD_Wifi_SetSSID(uint32_t index, const char* text, uint32_t length);
uint32_t DRTPF_PD_Wifi_SetPassward(const char* text, uint32_t length);
uint32_t DRTPF_PD_Wifi_Read_SSID(uint32_t index, char buf[33]);
uint32_t DRTPF_PD_Wifi_Read_PASSWD(uint32_t index, char buf[65]);
uint32_t DRTPF_PD_Wifi_Reset(void);
uint32_t DRTPF_PD_Wifi_GetMacAddress(uint32_t index, uint8_t out[6]);
uint32_t DRTPF_PD_Wifi_IsConnectedWLAN(int32_t* flag);
uint32_t DRTPF_PD_Wifi_IsSuddenDeathWLAN(void);
int32_t getWlanDevNum(void);
uint32_t DRTPF_PD_Wifi_GetSTWifiStatus(void* unused, int32_t* a, int32_t* b, int32_t* c, int32_t* d);

// ---- Host plumbing ----
// The start options the module reads: the network interface name (-i) and the root file
// system flag (0 = NFS).
void DRTPF_PD_Communication_SetStartOptions(const char* ifname, int32_t rootfs);
// Prefix of every /sys and /proc path the module reads ("" = the host's own).
void DRTPF_PD_Communication_SetSysRoot(const char* root);
// One IPv4 entry of the system's interface list.
struct PdIfAddr {
    std::string name;
    uint32_t address;  // network order
};
// Replaces getifaddrs (false = the list cannot be read); empty restores it.
void DRTPF_PD_Communication_SetInterfaceSource(std::function<bool(std::vector<PdIfAddr>*)> source);
// Back to the state at load (tests).
void DRTPF_PD_Communication_ResetForTests(void);
