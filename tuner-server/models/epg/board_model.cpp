// The bulletin-board model's task and its scan state machine.
#include "tuner-server/models/epg/board_model.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "tuner-server/broadcast/aribtext/eight_unit_utf8.h"
#include "tuner-server/broadcast/section/section.h"
#include "tuner-server/models/core/debug_shell.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/epg/download_model.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_sync.h"
#include "tuner-server/runtime/core/pmo_task.h"

// The do/while wrapper makes the macro a single statement, which the unbraced if lines below
// depend on. Arguments are evaluated only when the log level is reached.
#define BOARD_LOG(fmt, ...)                                                        \
    do {                                                                           \
        if (model_log_level(kBoardLogModule) >= 1)                                 \
            pmo_printf("M_EPG %s[%4d]: " fmt, __func__, __LINE__, ##__VA_ARGS__);  \
    } while (0)

namespace {

// Filter numbers handed to the demux and returned in params[1] of a section event. The reference
// and message filters share pid 0x25, so on_section needs this number, not the pid, to tell the
// two passes apart.
constexpr uint8_t kFilterBit = 10;
constexpr uint8_t kFilterMessage = 24;
constexpr uint8_t kFilterReference = 25;

// State, result, stored and the prime ids track one scan and are written by Board_Initialize and
// the event handlers. The list is what other threads read, and list_lock guards it between scan
// and readers.
struct BoardModel {
    std::atomic<int32_t> queue{0};
    int32_t task = -1;
    std::atomic<bool> stop{false};
    uint32_t state = BOARD_IDLE;
    // 0xFFFFFFFF marks an id not yet received; it cannot be mistaken for a 16-bit id.
    uint32_t prime_ts = 0xFFFFFFFF;
    uint32_t prime_network = 0xFFFFFFFF;
    uint32_t result = 0;
    // The request still owed an answer: first the start request, later replaced by a stop request
    // if one arrives.
    _event_t stored{};
    _pmo_rwl_t list_lock{};
    bool lock_made = false;
    BoardInfoList_t list{};
};
BoardModel g;

// Puts this model's queue number in the event header, since the scan advances on the replies to
// these requests. Completion notices carry 0 there because no answer is expected.
void send_request(uint32_t type, uint64_t p0, uint64_t p1, uint64_t p2, uint64_t p3) {
    _event_t e{};
    drtpfevent_initialize(&e, type, 0, static_cast<uint16_t>(g.queue.load()), p0, p1, p2, p3, 0);
    drtpfevent_post(gDtvQueue, e);
}

void SendReplyEvent(const _event_t& request, uint32_t result) {
    _event_t reply{};
    drtpfevent_make_reply(&reply, request, result);
    BOARD_LOG("send %s: params[0]=0x%x\n", dbg_print_event_str(reply.header.type), unsigned(result));
    drtpfevent_post(gDtvQueue, reply);
}

void SendNotifyBoardCompleted(uint32_t result) {
    PrintBoardInfo();
    _event_t e{};
    drtpfevent_initialize(&e, M_NOTIFY_BOARD_COMPLETED, 0, 0, result, 0, 0, 0, 0);
    drtpfevent_post(gDtvQueue, e);
}

void stop_all_filters() { send_request(DEMUX_REQUEST_STOP_FILTER, 0, 0, 3, 0); }
void start_filter(uint64_t pid, uint64_t filter, uint64_t timeout) {
    send_request(DEMUX_REQUEST_START_FILTER, pid, filter, timeout, 0);
}
void start_transfer(uint32_t mhz, uint32_t ts_id) {
    send_request(TUNER_REQUEST_START_TRANSFER, mhz, ts_id, 0, download_neighbours().watch_unit());
}
void stop_transfer() { send_request(TUNER_REQUEST_STOP_TRANSFER, download_neighbours().watch_unit(), 0, 0, 0); }

// Zeroes whole entries, which later steps count on: an entry the reference pass skips keeps
// information_id 0, and a board without text keeps length 0.
void clear_list() {
    pmo_rwl_write_lock(&g.list_lock);
    std::memset(&g.list, 0, sizeof g.list);
    pmo_rwl_write_unlock(&g.list_lock);
}

// Must be called without list_lock held, because the notification first prints the list and takes
// the read lock to do so.
void finish(uint32_t result) {
    g.result = result;
    g.state = BOARD_IDLE;
    SendNotifyBoardCompleted(result);
}

// Ends a scan early from the reference stage with result 0 rather than kBoardFailed. The filters
// are stopped first; their reply leads to stopping the transfer, and that reply to finish.
void StopNBitRef() {
    g.result = 0;
    g.state = BOARD_STOPPING_FILTERS;
    stop_all_filters();
}

// Second half of the scan: tunes to the transport stream named by the BIT, where the message texts
// are read. Needs both prime ids, so callers check or set them first.
void StartNBitMsg() {
    uint32_t mhz = 0;
    if (GetFrequency(static_cast<uint16_t>(g.prime_network), static_cast<uint16_t>(g.prime_ts), &mhz) != 0) {
        finish(kBoardFailed);
        return;
    }
    g.state = BOARD_TUNING_PRIME_TS;
    start_transfer(mhz, g.prime_ts);
}

// True once on_bit has stored both ids; on_reference uses it to see whether the other half of the
// reference stage is done.
bool prime_known() { return g.prime_ts != 0xFFFFFFFF && g.prime_network != 0xFFFFFFFF; }

void on_reference(uint32_t result) {
    if (result == 1 || result == 2) {
        StopNBitRef();
        return;
    }
    void* p = nullptr;
    // Held from fetching the section until the copy ends, so readers never see a half-filled list.
    // Each exit below has to unlock, and also release the section once it was obtained.
    pmo_rwl_write_lock(&g.list_lock);
    const uint32_t r = Section_GetSection(0x25, kFilterReference, &p);
    if (r != 0 || p == nullptr) {
        pmo_rwl_write_unlock(&g.list_lock);
        BOARD_LOG("Section_GetSection: failed 0x%x\n", unsigned(r));
        StopNBitRef();
        return;
    }
    const nbit_t& nbit = *static_cast<const nbit_t*>(p);
    if (nbit.numberOfBoardData == 0) {
        Section_ReleaseSection(0x25, kFilterReference);
        pmo_rwl_write_unlock(&g.list_lock);
        BOARD_LOG("NBIT[ref] numberOfBoardData == 0\n");
        StopNBitRef();
        return;
    }
    // The list holds 50 boards and 40-byte titles: more is dropped with a log.
    uint32_t boards = nbit.numberOfBoardData;
    if (boards > kBoards) {
        BOARD_LOG("[WARN] NBIT[ref] numberOfBoardData(%u) > %u\n", unsigned(boards), unsigned(kBoards));
        boards = kBoards;
    }
    // The cap above also keeps the count within its 8-bit field.
    g.list.numberOfBoards = static_cast<uint8_t>(boards);
    for (uint32_t i = 0; i < boards && i < SECTION_BOARDS_MAX; ++i) {
        const nbitBoardData_t& b = nbit.boards[i];
        // Skipped boards keep their index, because on_message compares both tables position by
        // position. Ids 5, 0, 7 fill entries 0 and 2 and leave entry 1 zeroed.
        if (b.information_id == 0 || b.information_id == 0xFFFF) continue;
        if (b.numberOfBoardInformationDescriptor > 1)
            BOARD_LOG("[ERR] NBIT[ref] numberOfBoardInformationDescriptor(%d) > 1\n",
                      int(b.numberOfBoardInformationDescriptor));
        BoardInfo_t& entry = g.list.board[i];
        entry.information_id = b.information_id;
        const board_information_descriptor_t* d =
            b.numberOfBoardInformationDescriptor > 0 ? b.boardInformation[0] : nullptr;
        if (!d) continue;
        uint32_t n = d->title_length;
        if (n > kBoardTitleBytes) {
            BOARD_LOG("[WARN] title of %u bytes cut to %u\n", unsigned(n), unsigned(kBoardTitleBytes));
            n = kBoardTitleBytes;
        }
        entry.title_length = static_cast<uint8_t>(n);
        std::memcpy(entry.title, d->title, n);
    }
    Section_ReleaseSection(0x25, kFilterReference);
    pmo_rwl_write_unlock(&g.list_lock);
    // The BIT and the reference NBIT may arrive in either order, and whichever handler finishes
    // second starts the message stage. The list must be unlocked by now: a failed frequency lookup
    // goes through finish, which takes the read lock.
    if (prime_known()) StartNBitMsg();
}

void on_bit(uint32_t result) {
    if (result == 1 || result == 2) {
        StopNBitRef();
        return;
    }
    void* p = nullptr;
    if (Section_GetSection(0x24, kFilterBit, &p) != 0 || p == nullptr) {
        StopNBitRef();
        return;
    }
    const bit_t& bit = *static_cast<const bit_t*>(p);
    if (!bit.SIPrimeTs) {
        Section_ReleaseSection(0x24, kFilterBit);
        BOARD_LOG("SI_prime_ts_descriptor not found\n");
        StopNBitRef();
        return;
    }
    // Both ids are copied before the section is released, since bit points into the section's
    // data.
    g.prime_network = bit.SIPrimeTs->SI_prime_ts_network_id;
    g.prime_ts = bit.SIPrimeTs->SI_prime_transport_stream_id;
    Section_ReleaseSection(0x24, kFilterBit);
    BOARD_LOG("SI_prime_ts: network_id=0x%x, ts_id=0x%x\n", unsigned(g.prime_network), unsigned(g.prime_ts));
    pmo_rwl_read_lock(&g.list_lock);
    // A count above 0 means on_reference has already stored the boards; with 0, it starts the
    // message stage itself when it gets there.
    const bool boards = g.list.numberOfBoards > 0;
    pmo_rwl_read_unlock(&g.list_lock);
    if (boards) StartNBitMsg();
}

void on_message(uint32_t result) {
    // With other results the section is not read, and the list keeps the titles from the reference
    // pass without texts. Every path goes on to stop the transfer.
    if (result == 0 || result == 0x80000000u) {
        void* p = nullptr;
        bool bad = false;
        pmo_rwl_write_lock(&g.list_lock);
        if (Section_GetSection(0x25, kFilterMessage, &p) != 0 || p == nullptr) {
            bad = true;
        } else {
            const nbit_t& nbit = *static_cast<const nbit_t*>(p);
            const uint32_t have = nbit.numberOfBoardData > kBoards ? kBoards : nbit.numberOfBoardData;
            // Texts are matched to titles by index, so both tables must describe the same boards.
            // Three boards in the reference and two in the message table count as a mismatch.
            if (have != g.list.numberOfBoards) {
                BOARD_LOG("NBIT[ref] numberOfBoardData(%d) != NBIT[msg] numberOfBoardData(%d)\n",
                          int(g.list.numberOfBoards), int(nbit.numberOfBoardData));
                bad = true;
            }
            for (uint32_t i = 0; !bad && i < have && i < SECTION_BOARDS_MAX; ++i) {
                const nbitBoardData_t& b = nbit.boards[i];
                if (b.information_id == 0 || b.information_id == 0xFFFF) continue;
                BoardInfo_t& entry = g.list.board[i];
                // An entry skipped in the reference pass has id 0, so a real id at that position
                // is a mismatch too.
                if (b.information_id != entry.information_id) {
                    BOARD_LOG("NBIT[ref] information_id(%d) != NBIT[msg] information_id(%d)\n",
                              int(entry.information_id), int(b.information_id));
                    bad = true;
                    break;
                }
                if (b.numberOfBoardInformationDescriptor > 2)
                    BOARD_LOG("[ERR] NBIT[msg] numberOfBoardInformationDescriptor(%d) > 2\n",
                              int(b.numberOfBoardInformationDescriptor));
                // The first descriptor's text, then the second's, within the entry's 400 bytes.
                uint32_t length = 0;
                for (uint32_t k = 0; k < 2 && k < b.numberOfBoardInformationDescriptor; ++k) {
                    const board_information_descriptor_t* d = b.boardInformation[k];
                    if (!d) continue;
                    uint32_t n = d->text_length;
                    if (n > SECTION_BOARD_TEXT_MAX) n = SECTION_BOARD_TEXT_MAX;
                    if (length + n > kBoardTextBytes) {
                        BOARD_LOG("[WARN] text of board %d cut to %u bytes\n", int(b.information_id),
                                  unsigned(kBoardTextBytes));
                        // Keeps the part that still fits: with 220 bytes stored and 200 more to
                        // come, n drops to 180 and the entry is exactly full at 400.
                        n = kBoardTextBytes - length;
                    }
                    std::memcpy(entry.text + length, d->text, n);
                    length += n;
                }
                entry.text_length = static_cast<uint16_t>(length);
            }
            Section_ReleaseSection(0x25, kFilterMessage);
        }
        // Clears everything instead of leaving some boards with text and others without, so after
        // a mismatch readers find an empty list.
        if (bad) std::memset(&g.list, 0, sizeof g.list);
        pmo_rwl_write_unlock(&g.list_lock);
    }
    g.state = BOARD_STOPPING_TRANSFER;
    stop_transfer();
}

void on_section(const _event_t& e) {
    // A section that arrives after a stop request is ignored; acting on it could tune again while
    // the stop is still waiting for its replies.
    if (g.state == BOARD_STOP_REQUESTED) return;
    const uint32_t result = static_cast<uint32_t>(e.params[0]);
    switch (e.params[1]) {
        case kFilterReference: on_reference(result); break;
        case kFilterBit: on_bit(result); break;
        case kFilterMessage: on_message(result); break;
        default:
            BOARD_LOG("NOTIFY_SECTION_UPDATE_SECTION: unknown section 0x%x\n", unsigned(e.params[1]));
            break;
    }
}

// The player's answer opens the scan. The start request is answered with 0 here even when no
// frequency is found; that failure reaches the requester only through the completion notice.
void on_select_channel_reply() {
    if (g.state == BOARD_WAIT_PLAYER_STOP) {
        uint32_t mhz = 0;
        const uint16_t network = static_cast<uint16_t>(g.stored.params[0]);
        const uint16_t ts = static_cast<uint16_t>(g.stored.params[1]);
        if (GetFrequency(network, ts, &mhz) != 0) {
            BOARD_LOG("M_DTVPLAYER_REPLY_SELECT_CHANNEL: cannot find frequency\n");
            SendReplyEvent(g.stored, 0);
            finish(kBoardFailed);
            return;
        }
        start_transfer(mhz, ts);
        SendReplyEvent(g.stored, 0);
        g.state = BOARD_TUNING_REQUESTED_TS;
    } else if (g.state == BOARD_STOP_REQUESTED) {
        g.state = BOARD_IDLE;
        SendReplyEvent(g.stored, g.result);
    } else {
        SendReplyEvent(g.stored, DRTPF_ERR_WRONG_STATE);
    }
}

void on_start_transfer_reply(uint32_t result) {
    if (g.state == BOARD_STOP_REQUESTED) {
        // The stop came while tuning was under way. A transfer that did start must be stopped
        // before the stop request is answered; one that failed leaves nothing to undo, so the
        // answer goes out at once.
        if (result == 0) {
            stop_transfer();
        } else {
            g.state = BOARD_IDLE;
            g.result = kBoardFailed;
            SendReplyEvent(g.stored, g.result);
        }
        return;
    }
    if (result != 0) {
        finish(kBoardFailed);
        return;
    }
    if (g.state == BOARD_TUNING_REQUESTED_TS) {
        g.state = BOARD_REFERENCE_FILTERS;
        // Both filters run side by side, and the state stays BOARD_REFERENCE_FILTERS until the two
        // handlers have their data or one gives up.
        start_filter(0x24, kFilterBit, 21000);
        start_filter(0x25, kFilterReference, 11000);
    } else if (g.state == BOARD_TUNING_PRIME_TS) {
        g.state = BOARD_MESSAGE_FILTER;
        start_filter(0x25, kFilterMessage, 11000);
    } else {
        BOARD_LOG("TUNER_REPLY_START_TRANSFER: invalid state %d\n", int(g.state));
    }
}

void BoardMain(_pmo_taskinfo_t* self) {
    while (self->state.load() == PMO_TASK_STATE_HELD && !g.stop)
        pmo_task_wait_while(self, PMO_TASK_STATE_HELD);
    while (!g.stop) {
        void* slot = pmo_msgq_receive_timed(g.queue, -1);
        // Nothing was received, so there is no slot to copy or release; go round and check the
        // stop flag again.
        if (!slot) continue;
        _event_t e;
        std::memcpy(&e, slot, sizeof e);
        pmo_msgq_release(g.queue);
        // Checked after the receive because the event may be the blank one from Board_Stop, sent
        // only to end the wait.
        if (g.stop) break;
        board_model_handle_event(e);
    }
}

uint32_t default_frequency(uint16_t network_id, uint16_t ts_id, uint32_t* mhz) {
    return download_neighbours().find_ts_frequency(3, network_id, ts_id, mhz);
}

}  // namespace

uint32_t GetFrequency(uint16_t network_id, uint16_t ts_id, uint32_t* out_mhz) {
    const uint32_t r = default_frequency(network_id, ts_id, out_mhz);
    if (r != 0)
        BOARD_LOG("GetFrequency: network_id=%d, ts_id=0x%x not found\n", int(network_id), unsigned(ts_id));
    return r;
}

// Drives the scan one reply at a time: player answer, tune to the requested stream, reference
// filters, tune to the prime stream, message filter, stop transfer, finish. Each step sends its
// request and records in g.state which answer it waits for, so no handler blocks. A reply is
// judged by the state in force when it arrives.
void board_model_handle_event(const _event_t& e) {
    switch (e.header.type) {
        case M_BOARD_REQUEST_START:
            // One scan at a time: a second start is refused immediately and leaves the running
            // scan and its stored request untouched.
            if (g.state != BOARD_IDLE) {
                BOARD_LOG("M_BOARD_REQUEST_START: invalid state %d\n", int(g.state));
                SendReplyEvent(e, DRTPF_ERR_WRONG_STATE);
                return;
            }
            g.prime_ts = 0xFFFFFFFF;
            g.prime_network = 0xFFFFFFFF;
            clear_list();
            send_request(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 0, 0, 0, 0);
            g.stored = e;
            g.state = BOARD_WAIT_PLAYER_STOP;
            return;
        case M_BOARD_REQUEST_STOP:
            if (g.state == BOARD_IDLE) {
                BOARD_LOG("M_BOARD_REQUEST_STOP: invalid state %d\n", int(g.state));
                SendReplyEvent(e, 0);
                return;
            }
            // Only running filters need an explicit stop. In the other states a reply is already
            // on its way, and its handler sees BOARD_STOP_REQUESTED, undoes what is left and
            // answers the stored stop request.
            if (g.state == BOARD_MESSAGE_FILTER || g.state == BOARD_REFERENCE_FILTERS) stop_all_filters();
            g.result = 0;
            g.stored = e;
            g.state = BOARD_STOP_REQUESTED;
            return;
        case M_DTVPLAYER_REPLY_SELECT_CHANNEL: on_select_channel_reply(); return;
        case TUNER_REPLY_START_TRANSFER: on_start_transfer_reply(static_cast<uint32_t>(e.params[0])); return;
        case TUNER_REPLY_STOP_TRANSFER:
            if (g.state == BOARD_STOPPING_TRANSFER) {
                finish(g.result);
            } else if (g.state == BOARD_STOP_REQUESTED) {
                g.state = BOARD_IDLE;
                SendReplyEvent(g.stored, g.result);
            } else {
                BOARD_LOG("TUNER_REPLY_STOP_TRANSFER: invalid state %d\n", int(g.state));
                finish(g.result);
            }
            return;
        case DEMUX_REPLY_START_FILTER: BOARD_LOG("DEMUX_REPLY_START_FILTER\n"); return;
        case DEMUX_REPLY_STOP_FILTER:
            if (g.state == BOARD_STOPPING_FILTERS) {
                // The transfer is stopped only after the demux has confirmed that the filters are
                // stopped.
                g.state = BOARD_STOPPING_TRANSFER;
                stop_transfer();
            } else if (g.state == BOARD_STOP_REQUESTED) {
                stop_transfer();
            } else {
                BOARD_LOG("DEMUX_REPLY_STOP_FILTER: invalid state %d\n", int(g.state));
            }
            return;
        case NOTIFY_SECTION_UPDATE_SECTION: on_section(e); return;
        default: BOARD_LOG("unknown event (type=0x%x)\n", unsigned(e.header.type)); return;
    }
}

uint32_t board_state() { return g.state; }

uint32_t Board_Initialize() {
    g.stop = false;
    g.task = -1;
    g.state = BOARD_IDLE;
    g.prime_ts = g.prime_network = 0xFFFFFFFF;
    g.result = 0;
    g.stored = _event_t{};
    // The lock is set up once per process; a repeated Initialize keeps it, as resetting a lock a
    // reader holds would lose track of that reader.
    if (!g.lock_made) {
        pmo_rwl_init(&g.list_lock);
        g.lock_made = true;
    }
    std::memset(&g.list, 0, sizeof g.list);
    const int32_t q = pmo_msgq_create(kModelEventSize, 10, "Board");
    if (q < 1) return DRTPF_ERR_NO_MEMORY;
    g.queue = q;
    return 0;
}

uint32_t Board_Spawn() {
    if (g.queue < 1) return DRTPF_ERR_WRONG_STATE;
    g.task = pmo_task_create("BoardManagerMain", BoardMain, PMO_TASK_STATE_HELD, 4, 1024);
    return g.task >= 0 ? 0 : DRTPF_ERR_NO_MEMORY;
}

// Before the queue exists the event is dropped and 0 is still returned, so success does not prove
// delivery.
uint32_t Board_SendEvent(const _event_t* event) {
    if (!event) return DRTPF_ERR_BAD_ARGUMENT;
    if (g.queue < 1) return 0;
    drtpfevent_post(g.queue, *event);
    return 0;
}

// Flag first, then wake, then join: the task waits without a time limit and would not notice the
// flag by itself. With task at -1 a repeated call does nothing.
void Board_Stop() {
    if (g.task < 0) return;
    g.stop = true;
    const _event_t wake{};
    pmo_msgq_write(g.queue, &wake);
    pmo_task_join(g.task);
    g.task = -1;
}

uint32_t Board_Finalize() {
    Board_Stop();
    return 0;
}
// Leaves the list and any running scan as they are; the next start request empties the list.
uint32_t Board_Clear() { return 0; }

// On success it returns with the read lock held, and the caller must pair it with
// ReleaseBoardInfoList. Until then the scan blocks wherever it writes the list, which holds up the
// model's task. A null argument takes no lock and must not be released.
uint32_t DRTPF_Model_Board_GetBoardInfoList(const BoardInfoList_t** out) {
    if (!out) {
        BOARD_LOG("boardInfoList == NULL\n");
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    pmo_rwl_read_lock(&g.list_lock);
    *out = &g.list;
    return 0;
}

uint32_t DRTPF_Model_Board_ReleaseBoardInfoList() {
    pmo_rwl_read_unlock(&g.list_lock);
    return 0;
}

// A result of 0 leaves the read lock held, even for a count of 0, so Board_ReleaseDmsBoardList
// must follow. The array is reused by the same thread's next call, so its contents should not be
// kept beyond that.
uint32_t Board_GetDmsBoardList(const dms_board_entry_t** entries, uint32_t* count) {
    if (!entries || !count) return DRTPF_ERR_BAD_ARGUMENT;
    // Each reader thread has its own entries: the list's lock is shared between readers.
    thread_local std::vector<dms_board_entry_t> out;
    const BoardInfoList_t* list = nullptr;
    if (const uint32_t rc = DRTPF_Model_Board_GetBoardInfoList(&list); rc != 0) return rc;
    out.clear();
    for (uint32_t i = 0; i < list->numberOfBoards && i < kBoards; ++i) {
        const BoardInfo_t& b = list->board[i];
        // Passes over positions the reference pass left empty, so the count can be lower than
        // numberOfBoards.
        if (b.information_id == 0) continue;
        out.push_back({b.title, std::min<uint32_t>(b.title_length, kBoardTitleBytes), b.text,
                       std::min<uint32_t>(b.text_length, kBoardTextBytes)});
    }
    *entries = out.data();
    *count = static_cast<uint32_t>(out.size());
    return 0;
}

void Board_ReleaseDmsBoardList() { DRTPF_Model_Board_ReleaseBoardInfoList(); }

// Takes the read lock itself, so it must not be called by a thread that holds the write lock.
void PrintBoardInfo() {
    pmo_rwl_read_lock(&g.list_lock);
    if (g.list.numberOfBoards == 0) pmo_printf("no messages\n");
    char text[1201];
    for (uint32_t i = 0; i < g.list.numberOfBoards && i < kBoards; ++i) {
        const BoardInfo_t& b = g.list.board[i];
        pmo_printf("[id %d]\n", int(b.information_id));
        EightUnitCodeToUTF8(text, sizeof text, b.title, b.title_length);
        pmo_printf("title: %s\n", text);
        EightUnitCodeToUTF8(text, sizeof text, b.text, b.text_length);
        pmo_printf("text:%s\n", text);
    }
    pmo_rwl_read_unlock(&g.list_lock);
}

namespace {
int64_t c_board(const dbgsh_args_t&) {
    PrintBoardInfo();
    return 0;
}
const shell_entry_t kRows[] = {{0, 0, "board", c_board, nullptr, 0}};
}  // namespace

// The row count is taken from the array, so a new shell word needs only a new row in kRows.
int32_t DbgSh_RegisterBoardRows() { return pmo_dbgsh_register(kRows, sizeof kRows / sizeof kRows[0]); }
