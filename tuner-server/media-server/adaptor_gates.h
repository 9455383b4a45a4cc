// The media-server back end's busy gates and its system-manager, log-sender and recorder
// adaptors (their tables are declared with the proxy's connections in media_server_adaptors.h).
//
// A gate answers 0 when the tuner may be disturbed for the purpose given, else the code that
// goes back to the media server (the table below), or for the system-manager and recorder
// gates a small busy number: 1 reset, 2 channel scan, 3 EPG scan, 4 board scan, 7 firmware
// update. Gates never fail and take no lock: the run flags are single atomic bytes.
#pragma once

#include <cstdint>

inline constexpr uint32_t kDmsBadArgument = 402;
inline constexpr uint32_t kDmsActionFailed = 501;
inline constexpr uint32_t kDmsArgumentMismatch = 600;
inline constexpr uint32_t kDmsNotImplemented = 602;
inline constexpr uint32_t kDmsNoQueueSlot = 603;
inline constexpr uint32_t kDmsUpdateCheckFailed = 801;
inline constexpr uint32_t kDmsBusyResetting = 810;
inline constexpr uint32_t kDmsBusyRecorder = 811;
inline constexpr uint32_t kDmsBusyChScan = 812;
inline constexpr uint32_t kDmsBusyEpgScan = 813;
inline constexpr uint32_t kDmsBusyBoardScan = 814;
inline constexpr uint32_t kDmsBusyViewing = 815;
inline constexpr uint32_t kDmsBusyFirmware = 816;
inline constexpr uint32_t kDmsBusyRecStartStop = 817;
inline constexpr uint32_t kDmsBusySystemChanging = 818;
inline constexpr uint32_t kDmsNoChScan = 820;
inline constexpr uint32_t kDmsNoEpgScan = 821;
inline constexpr uint32_t kDmsNoBoardScan = 822;
inline constexpr uint32_t kDmsNoFirmwareUpdate = 837;

// Busy numbers of the system-manager and recorder gates; 8 is the parental lock of a live start.
inline constexpr uint32_t kDmsQueryBusyResetting = 1;
inline constexpr uint32_t kDmsQueryBusyChScanning = 2;
inline constexpr uint32_t kDmsQueryBusyEpgScanning = 3;
inline constexpr uint32_t kDmsQueryBusyBoardScanning = 4;
inline constexpr uint32_t kDmsQueryBusyFirmware = 7;
inline constexpr uint32_t kDmsQueryParentalLock = 8;

// Purposes of the system-manager and recorder gates.
inline constexpr uint32_t kDmsPurposeLiveStart = 11;
inline constexpr uint32_t kDmsPurposeLiveStop = 12;
inline constexpr uint32_t kDmsPurposePlayOutOpen = 13;

// Posted to the back end's queue when the play-out's status changes: parameter 0 the status,
// parameter 1 its second word.
inline constexpr uint32_t M_NOTIFY_RECORDER_PLAYTSOUT_STATUS_CHANGE = 0x2021009B;

uint32_t DmsQueryState_Initialize();
// Vendor control purposes: 0 firmware update, 1/2 channel-scan start/cancel, 4/5 EPG-scan
// start/stop, 6/7 board-scan start/stop, 8 network setting, 9 drive format, 10 reset of all
// settings, 14/15 tuning start/stop, 16 remote firmware update, 17 update trigger, 19
// streaming channel; any other purpose answers 0.
uint32_t DmsQueryState_For_X_BriscaControl(uint32_t purpose);
uint32_t DmsQueryState_For_SystemManagerAdaptor(uint32_t purpose);
uint32_t DmsQueryState_For_RecorderAdaptor(uint32_t purpose);
// Purpose 258 is the creation of a reservation.
uint32_t DmsQueryState_For_X_ScheduledRecording(uint32_t purpose);
uint32_t DmsQueryState_For_Ombrel(uint32_t purpose);

// A live open of the contents controller runs, from the parse of its name to its end. While
// one runs, or while the system model has a live start posted to it that it has not taken yet,
// the vendor gate answers 818 as in states 1 to 3: the live start was asked for first, and a
// scan or update started now would be cancelled by it or would have to give way to it. The
// control point asks again on that answer.
void DmsQueryState_LiveOpenBegins();
void DmsQueryState_LiveOpenEnds();

// Forgets the initial-setting values the adaptors read once (tests).
void DmsAdaptors_ResetForTest();
