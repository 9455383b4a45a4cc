// The bulletin-board model (module 0x13): collects the CS broadcasters' bulletin board from
// the NBIT. A scan (M_BOARD_REQUEST_START) stops live viewing, tunes the requested transport
// stream for the board titles (NBIT reference) and the BIT, then the SI prime transport
// stream for the texts (NBIT messages), releases the tuner and announces the end with
// M_NOTIFY_BOARD_COMPLETED; a stop request is answered instead. One task "BoardManagerMain"
// on the queue "Board" (10 events); everything it sends goes to gDtvQueue. The list is read
// between DRTPF_Model_Board_GetBoardInfoList and DRTPF_Model_Board_ReleaseBoardInfoList.
#pragma once

#include <cstdint>

#include "tuner-server/events/dms_peers.h"
#include "tuner-server/events/model_event.h"

inline constexpr uint32_t kBoardLogModule = 0x13;
inline constexpr uint32_t kBoards = 50;
inline constexpr uint32_t kBoardTitleBytes = 40;
inline constexpr uint32_t kBoardTextBytes = 400;
inline constexpr uint32_t kBoardFailed = 0x8000003F;

struct BoardInfo_t {
    uint16_t information_id;
    uint8_t title_length;
    uint8_t title[kBoardTitleBytes];  // ARIB 8-unit code
    uint8_t reserved;
    uint16_t text_length;
    uint8_t reserved2[2];
    uint8_t text[kBoardTextBytes];  // ARIB 8-unit code
};
static_assert(sizeof(BoardInfo_t) == 448);

struct BoardInfoList_t {
    uint8_t numberOfBoards;
    uint8_t reserved;
    BoardInfo_t board[kBoards];
};
static_assert(sizeof(BoardInfoList_t) == 22402);

// States.
enum board_state_t : uint32_t {
    BOARD_IDLE = 0,
    BOARD_WAIT_PLAYER_STOP = 1,
    BOARD_TUNING_REQUESTED_TS = 2,
    BOARD_TUNING_PRIME_TS = 3,
    BOARD_STOPPING_TRANSFER = 4,
    BOARD_MESSAGE_FILTER = 5,
    BOARD_REFERENCE_FILTERS = 6,
    BOARD_STOPPING_FILTERS = 7,
    BOARD_STOP_REQUESTED = 8,
};

uint32_t Board_Initialize();
uint32_t Board_Spawn();
uint32_t Board_SendEvent(const _event_t* event);
uint32_t Board_Finalize();
uint32_t Board_Clear();
// Ends the task and waits for it (process stop, tests).
void Board_Stop();

// 0 with *out at the list and its read lock held, or 0x80000001 for a null out.
uint32_t DRTPF_Model_Board_GetBoardInfoList(const BoardInfoList_t** out);
uint32_t DRTPF_Model_Board_ReleaseBoardInfoList();
// The list as the media server's board peer reads it: one entry per board with an information
// id, pointing into the list, whose read lock is held until Board_ReleaseDmsBoardList on the
// same thread. 0, or the list's error.
uint32_t Board_GetDmsBoardList(const dms_board_entry_t** entries, uint32_t* count);
void Board_ReleaseDmsBoardList();
// Logs every entry with its texts in UTF-8; the debug-shell command "board".
void PrintBoardInfo();
// The frequency of the CS channel-list entry with both ids.
uint32_t GetFrequency(uint16_t network_id, uint16_t ts_id, uint32_t* out_mhz);
int32_t DbgSh_RegisterBoardRows();

// ---- For tests ----
void board_model_handle_event(const _event_t& event);
uint32_t board_state();
