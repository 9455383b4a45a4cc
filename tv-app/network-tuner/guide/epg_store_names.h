// The store's source spells the guide-model names of the tuner server; these macros give
// every one of them the NtEpg_ prefix at link level, so that a program linking the tuner
// server's guide model as well has no clash. Included by the store's own source only.
#pragma once

#define Epg_Initialize NtEpg_Epg_Initialize
#define Epg_Finalize NtEpg_Epg_Finalize
#define Sub_Epg_Finalize NtEpg_Sub_Epg_Finalize
#define load_epg_data NtEpg_load_epg_data
#define increment_epg_data NtEpg_increment_epg_data
#define clear_epg_data NtEpg_clear_epg_data
#define DRTPF_Model_EPG_GetEpgEvent NtEpg_DRTPF_Model_EPG_GetEpgEvent
#define DRTPF_Model_EPG_ReleaseEpgEvent NtEpg_DRTPF_Model_EPG_ReleaseEpgEvent
#define DRTPF_Model_EPG_GetEpgEvent_WithoutLock NtEpg_DRTPF_Model_EPG_GetEpgEvent_WithoutLock
#define DRTPF_Model_EPG_LockEpgData NtEpg_DRTPF_Model_EPG_LockEpgData
#define DRTPF_Model_EPG_UnLockEpgData NtEpg_DRTPF_Model_EPG_UnLockEpgData
#define DRTPF_Model_EPG_GetEpgService NtEpg_DRTPF_Model_EPG_GetEpgService
#define DRTPF_Model_EPG_ReleaseEpgService NtEpg_DRTPF_Model_EPG_ReleaseEpgService
#define remove_service NtEpg_remove_service
#define remove_event NtEpg_remove_event
#define free_pf_event NtEpg_free_pf_event
#define show4byte NtEpg_show4byte
#define Epg_BaseDay NtEpg_Epg_BaseDay
#define Epg_SetClock NtEpg_Epg_SetClock
