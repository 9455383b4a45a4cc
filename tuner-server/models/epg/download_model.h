// The download model (module 0x0c): keeps the broadcasters' logos, learns the software-update
// schedule and the frequency-change periods from the SDTT, writes the update and frequency
// notices, and downloads software updates and BS/CS logos from data carousels. Two tasks:
// "DownloadManager" runs every handler of the three-state table on events of its queue
// "DownloadManager" (10 events, 2 s receive time-out as the tick), "DownloadSubTask" only
// saves the logo lists, the schedule list and the setting data on request. Everything the
// model sends goes to the DTV dispatcher's queue gDtvQueue.
//
// Lifetime: Download_Initialize, Download_Spawn (tasks released by the start-up),
// Download_Stop, Download_Finalize. Download_Finalize waits for a running or pending save, so
// the next process finds what this one stored.
#pragma once

#include <cstdint>

#include "tuner-server/events/model_event.h"

inline constexpr uint32_t kDownloadLogModule = 0x0c;

// States and the status read while saving.
inline constexpr uint32_t kDownloadIdle = 0;
inline constexpr uint32_t kDownloadWorking = 1;
inline constexpr uint32_t kDownloadDownloading = 2;
inline constexpr uint32_t kDownloadSaving = 4;

// Results the model puts into its replies.
inline constexpr uint32_t kDownloadDone = 0;
inline constexpr uint32_t kDownloadWrongState = 1;
inline constexpr uint32_t kDownloadRefused = 2;

// Save requests of the sub task.
inline constexpr uint32_t kSaveTrLogo = 1;
inline constexpr uint32_t kSaveBsLogo = 2;
inline constexpr uint32_t kSaveCsLogo = 4;
inline constexpr uint32_t kSaveSchedule = 8;
inline constexpr uint32_t kSaveSetting = 16;

inline constexpr int32_t kDownloadQueueSlots = 10;
inline constexpr int32_t kDownloadReceiveTimeoutMs = 2000;
inline constexpr int32_t kSdttRepeatMs = 3600000;

// What the model asks of the tuner manager and the channel scanner. The tuner manager and the
// channel scanner run in other libraries; the start-up installs their functions here. Until
// then the tuner reports no lock on unit 0 and every frequency lookup fails.
struct download_neighbours_t {
    // Lock status of a tuner unit (0 no lock) and the unit used for watching.
    uint32_t (*tuner_status)(uint32_t unit);
    uint32_t (*watch_unit)();
    // Tuning frequency in MHz of the channel-list entry of `wave` (1 terrestrial, 2 BS, 3 CS)
    // with the transport stream id (and network id, 0xFFFF any); 0, or an error.
    uint32_t (*find_ts_frequency)(uint8_t wave, uint16_t network_id, uint16_t ts_id,
                                  uint32_t* mhz);
    // Terrestrial: the frequency of the channel of the service with that id and the smallest
    // four-digit service number, with its frequency index; 0, or an error.
    uint32_t (*find_service_frequency)(uint16_t service_id, uint32_t* mhz, uint32_t* index);
    // The receiver's area number and wide-area number (1 to 62, 0 none).
    void (*get_area_code)(uint16_t* area, uint16_t* wide);
};
// Installs the non-null entries; null entries keep what is installed.
void Download_SetNeighbours(const download_neighbours_t& neighbours);
void Download_ResetNeighbours();
const download_neighbours_t& download_neighbours();
// The channel scanner's frequency lookups and area codes over the channel lists (the tuner
// entries left null).
download_neighbours_t download_channel_list_neighbours();
// Joins the download and bulletin-board models to the DTV dispatcher and installs every
// neighbour the download model asks: the channel lists' lookups and the tuner manager's lock
// status and watch unit. Without the tuner's lock status a start request waits for a lock
// that is never reported, so the live player's start of its companions never completes.
// Every process that runs the models calls this once before the dispatcher starts.
void Download_RegisterModels();

// ---- Called by the DTV dispatcher ----
uint32_t Download_Initialize();
uint32_t Download_Spawn();
uint32_t Download_SendEvent(const _event_t* event);
uint32_t Download_Finalize();
uint32_t Download_Clear();
// Ends both tasks and waits for them (process stop, tests).
void Download_Stop();
// 4 while a save is pending or runs, else the state.
uint32_t Download_GetStatus(uint32_t* out);
uint32_t download_status_word();

// ---- For the system model ----
int DRTPF_Model_Download_IsOadPhase();
uint32_t DRTPF_Model_Download_ClearOadPhase();
void DRTPF_Model_Download_SendSoftUpdateMail();
void DRTPF_Model_Download_SendDownloadFailedMail(uint32_t kind);
void DRTPF_Model_Download_UpdateClk();

// ---- Logos, for the media server's virtual files ----
// Image size (0 none) with *out_data at the image; wave -1 is the current input source. The
// wave's read lock is held on return whenever the wave and the type are valid, until the
// matching release names the same wave.
uint32_t DRT_Model_Download_GetLogoData(uint16_t service_id, uint32_t type,
                                        const uint8_t** out_data, int32_t wave);
uint32_t DRT_Model_Download_GetLogoDataOfAMode(uint16_t service_id, uint32_t type,
                                               const uint8_t** out_data, int32_t wave);
// 1, or 0 for an invalid wave. Wave -1 releases the wave that the last get of -1 resolved.
uint32_t DRT_Model_Download_ReleaseLogoData(int32_t wave);
uint32_t DRT_Model_Download_ReleaseLogoDataOfAMode(int32_t wave);

// ---- Debug shell ----
void sendTestMailForFrequencyUpdate();
void PrintScheduleList();
void PrintLogoListOneMode(uint32_t wave);
// Adds "mailupdated", "mailupdate", "mailfailed", "mailfrequpdate" and "oadsched".
int32_t DbgSh_RegisterDownloadRows();

// ---- For tests ----
// Runs one received event as the main task does.
void download_model_handle_event(const _event_t& event);
// Creates only the saving sub task, running (the handlers are then called directly).
uint32_t download_spawn_subtask_for_test();
uint32_t download_state();
int32_t download_queue_for_test();
void download_set_state_for_test(uint32_t state);
// Runs the main task's start-up (step 2 to 4: empty, load, cancel the wake-up, top schedule).
void download_start_up();
// Waits until no save is pending or running (at most 10 s of real time).
void download_wait_save();
// The sub task's marks around one save, for a save the test holds open.
void download_begin_save_for_test();
void download_end_save_for_test();
