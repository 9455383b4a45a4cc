// The vendor control adaptor: the back end of the media server's vendor service (type-4
// connections). Channel, EPG and board scans with their progress items, the firmware update
// (the URL is only kept: the updater hooks of this build fail, so nothing is fetched or run),
// the reset of all settings and the drive format, and the DMS event handler that follows the
// models' replies and notifications.
//
// Actions that wait for a model's answer wait at most a bounded time (501 after it); a late
// answer is dropped. A request that finds no queue slot is not sent: the action answers 603
// and its run flag is undone.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tuner-server/media-server/brisca_control_flags.h"
#include "tuner-server/events/dms_peers.h"
#include "tuner-server/proxy/models/media_server_adaptors.h"

struct _event_t;

// Report containers of the scans' progress items.
inline constexpr const char* kBzcChannelScanContainer = "33201";
inline constexpr const char* kBzcEpgScanContainer = "33200";
inline constexpr const char* kBzcBoardScanContainer = "33202";
// Progress items of the content-directory information manager.
enum : uint32_t {
  kBzcItemChScanState = 0,
  kBzcItemChScanPercent = 1,
  kBzcItemEpgScanState = 2,
  kBzcItemEpgScanPercent = 3,
  kBzcItemBoardScanState = 4,
  kBzcItemBoardScanPercent = 5,
};
inline constexpr uint32_t kBzcChScanDefaultSteps = 113;
inline constexpr uint32_t kBzcBoardTextMax = kBriscaBoardTextBytes;
inline constexpr uint32_t kBzcAnswerTimeoutMs = 30000;
// The area code in the preference block (2 bytes).
inline constexpr uint32_t kBzcPrefAreaCode = 2562;

extern "C" {
uint32_t X_BriscaControlAdaptor_InitializeAdaptor(void);
uint32_t X_BriscaControl_ReceiveEvent(const _event_t* event);
uint32_t X_BriscaControl_PollingWaitUpdateTrigger(void);
void X_BriscaControl_ClearChannelScanningFlag(uint32_t state);
void X_BriscaControl_ClearEpgScanningFlag(uint32_t state);

uint32_t X_BriscaControl_X_UpdateFirmware(void*, const char* mode, const char* url);
uint32_t X_BriscaControl_X_UpdateFirmwareRemote(void*, const char* mode, const char* url, char* id);
uint32_t X_BriscaControl_X_TriggerUpdate(void*, const char* id);
uint32_t X_BriscaControl_X_StartChannelScan(void*, const char* wave, const char* range,
                                            const char* freq_list, const char* tsid_list,
                                            const char* scan_type, const char* area_code,
                                            char* container, char* scan_id);
uint32_t X_BriscaControl_X_CancelChannelScan(void*, const char* scan_id);
uint32_t X_BriscaControl_X_StopChannelScan(void*, const char* scan_id);
uint32_t X_BriscaControl_X_StartEpgScan(void*, const char* wave, const char* range,
                                        const char* tsid_list, char* container, char* scan_id);
uint32_t X_BriscaControl_X_StopEpgScan(void*, const char* scan_id);
uint32_t X_BriscaControl_X_StartBoardScan(void*, char* container, char* scan_id);
uint32_t X_BriscaControl_X_StopBoardScan(void*, const char* scan_id, char* result, char* count);
uint32_t X_BriscaControl_X_FormatDrive(void*);
uint32_t X_BriscaControl_X_ResetAll(void*, const char* clear_type);
// Asks the system model to prepare the restart that applies a new network setting and waits
// for its answer (bounded): 0, 501 without an answer, 603 without a queue slot.
uint32_t X_BriscaControl_RequestRebootForSetting(void);
// Asks the antenna model to switch the antenna power and waits for its answer (bounded): 0,
// 501 when it failed or stayed silent, 603 without a queue slot.
uint32_t X_BriscaControl_RequestAntennaPower(uint32_t on);

// The antenna tuning's watch timer (brisca_control_tuning.cpp): add one of 10 s unless one is
// held; delete the held one. 0 or -1.
uint32_t X_BriscaControl_setPollingTimer(void);
uint32_t X_BriscaControl_cancelStopTimer(void);
// The watch timer ran out (its time-up reached the DMS event handler): the tuning ends.
void X_BriscaControl_OnTuningTimeUp(void);
}
// How long an action waits for a model's answer, in milliseconds.
uint32_t bzc_answer_timeout_ms();
// Creates the queue of the timer model's replies; called by the adaptor's initialisation.
uint32_t X_BriscaControl_InitializeTuning();
uint32_t X_BriscaControl_TuningTimerIdForTest();
// The tuning, tuner, transcoder, user-account and report actions of the table.
void X_BriscaControl_FillTuningActions(X_BriscaControlAdaptorTable* table);
// The setting and status actions of the table (brisca_control_settings.cpp).
void X_BriscaControl_FillSettingActions(X_BriscaControlAdaptorTable* table);

// The scans' state (tests).
struct BzcScanState {
  uint32_t channelScanId, epgScanId, boardScanId, firmwareUpdateId;
  uint32_t chScanMax, chScanProgress, chScanPercent, epgScanPercent;
};
BzcScanState X_BriscaControl_ScanStateForTest();
// Every counter, flag and result back to 0; the answer bound (0 = kBzcAnswerTimeoutMs).
void X_BriscaControl_ResetForTest(uint32_t answer_timeout_ms = 0);
// The board list as the vendor adaptor formats it: entries "<id>i</id>\r\n<title>…</title>\r\n
// <text>…</text>\r\n" while the whole stays within kBzcBoardTextMax bytes; titles and texts are
// 8-unit code, converted to UTF-8 and XML-escaped.
std::string X_BriscaControl_BoardText(const dms_board_entry_t* entries, uint32_t count);
// The same from titles and texts already in UTF-8.
std::string X_BriscaControl_BoardTextOfUtf8(const std::vector<std::pair<std::string, std::string>>& entries);
