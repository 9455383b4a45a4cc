/*
 * Runs ARIB captions for two records, subtitle (0) and superimpose (1), each a small state machine
 * driven from one task. CaptionManagerMain reads the queue, caption_handle_event translates an
 * event into a cell index per record, and run_cell acts on it according to the record's state. PES
 * data is copied, parsed into pooled data units and posted to the view as a transfer, whose reply
 * brings the memory back to the pools. Caption_SendEvent and Caption_Stop share the PES counters
 * with the task so that demux records go back in delivery order. Caption_Initialize has to run
 * before Caption_Spawn, since it creates the zones, pools and queue the task uses.
 */
#include "tuner-server/models/live/model/dtv/caption/caption_manager.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>

#include "tuner-server/broadcast/aribtext/arib_text.h"
#include "platform/broadcast/aribtext_tables.h"
#include "tuner-server/broadcast/aribtext/sjis_unicode.h"
#include "tuner-server/broadcast/demux/demux.h"
#include "tuner-server/broadcast/section/section.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_mzone.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"

// The level is tested before the arguments are formatted, so a suppressed message costs one
// comparison. The do/while form keeps the macro a single statement after an unbraced if.
#define CAP_LOG(level, fmt, ...)                                                    \
    do {                                                                            \
        if (model_log_level(DRTPF_MODULE_CAPTION) >= (level))                       \
            pmo_printf("%s_%4d: " fmt, __func__, __LINE__, ##__VA_ARGS__);          \
    } while (0)

namespace {

constexpr uint8_t kNoEvent = 255;
// The largest int32_t, so the search for the shortest wait in CaptionManagerMain treats a timer
// that is off as later than one that is running.
constexpr int32_t kTimerOff = 0x7FFFFFFF;
// A real group id is a byte shifted right by two, at most 63, so 255 cannot be mistaken for one.
// Its upper nibble, 15, also differs from that of each real id, so same_set is false against it.
constexpr uint8_t kGroupNone = 255;

// Event indexes of the cell table.
enum : uint8_t { E00, E01, E02, E03, E04, E05, E06, E07, E08 };

struct LanguageEntry {
    uint8_t language_tag, DMF, format, rollup_mode;
    uint32_t ISO_639_language_code;
};

struct CaptionRecord {
    uint8_t kind = 0;
    // 0 idle; 1 started without a filter; 2 waiting for the start-filter reply; 3 waiting for the
    // stop-filter reply; 4 receiving; 5 waiting for the view before the filter is stopped; 6
    // waiting for the view before moving to another PID; 7 waiting for the view before a language
    // selection is answered. PES data is parsed in 4 and 7 and discarded in the others.
    uint8_t state = 0;
    uint8_t timing = 0;
    // 0 means off, otherwise the 1-based number of a language entry. InitializeData leaves it
    // alone, so the choice outlives a stop and a new start.
    uint8_t language = 0;
    uint16_t PID = kCaptionNoPid;
    // The 33-bit time stamp in two words: bit 32 in the first, bits 31 to 0 in the second. A
    // packet without a time stamp leaves the former value in place.
    uint32_t PTS[2] = {0, 0};
    uint8_t groupId = kGroupNone;
    uint8_t managementTMD = 0;
    uint8_t languageCount = 0;
    LanguageEntry languages[kCaptionLanguageEntries] = {};
    uint8_t statementTMD = 0;
    uint8_t stmHour = 0, stmMinute = 0, stmSecond = 0;
    uint16_t stmMillisecond = 0;
    // Units of the packet being parsed, owned by the record until SendEventRequestUpdateCaption
    // moves them into a transfer. chainTail is null exactly when chain is, which lets
    // DataUnitParse append without walking the list.
    CaptionDataUnit* chain = nullptr;
    CaptionDataUnit* chainTail = nullptr;
    // Non-zero when the last parsed packet was management data. It selects which language entry
    // and TMD go into a transfer, and it makes the main loop arm the record's timeout.
    uint32_t managementInPes = 0;
    // Set by cell_start and cleared by the first data unit that reaches the parser. It asks for a
    // format reset and marks that packet's update as the first one.
    uint32_t firstAfterStart = 0;
    _event_t pendingSelect{};
    // A copy of the last update sent to the view. Its transaction id tells the reply that a
    // waiting state needs from replies to earlier updates.
    _event_t updateRequest{};
    uint16_t selectTransactionId = 0;
    int32_t timer = kTimerOff;
    // The getters called from other tasks take it shared; set_state and clear_management take it
    // exclusively. The cells read the state without it because they run on the task that changes
    // the state.
    mutable std::shared_mutex lock;
};

struct PmtData {
    uint16_t subtitlePid = kCaptionNoPid, superimposePid = kCaptionNoPid;
    uint8_t superimposeTiming = 0;
};

uint32_t no_current(caption_current_t*) { return DRTPF_ERR_DEPENDENCY; }
uint32_t na_data(void*, uint8_t** out, uint32_t* length) {
    if (out) *out = nullptr;
    if (length) *length = 0;
    return DRTPF_ERR_DEPENDENCY;
}
uint32_t na_release(void*) { return DRTPF_ERR_DEPENDENCY; }
uint32_t na_section(uint16_t, uint8_t, void** out) {
    if (out) *out = nullptr;
    return DRTPF_ERR_DEPENDENCY;
}
void na_release_section(uint16_t, uint8_t) {}

uint32_t demux_get(void* h, uint8_t** out, uint32_t* length) {
    return Demux_GetData(static_cast<demux_data_t*>(h), out, length);
}
uint32_t demux_release(void* h) { return Demux_ReleaseData(static_cast<demux_data_t*>(h)); }
uint32_t section_get(uint16_t pid, uint8_t filter, void** out) { return Section_GetSection(pid, filter, out); }
void section_release(uint16_t pid, uint8_t filter) { Section_ReleaseSection(pid, filter); }

const caption_sources_t kPlaybackNone = {no_current, na_data, na_release, na_section, na_release_section};

// PES records are given back in the order they were delivered: the demux takes a give-back as
// that of every record of the filter before it, and may write over them. A record the sender
// cannot queue (the queue is busy) is therefore held while older ones are still queued, and
// given back once the task (or the stop) is done with them.
struct PesOrder {
    struct Held {
        void* handle;
        uint32_t (*release)(void*);
        uint64_t after;  // given back once `taken` reaches it
    };
    std::mutex mutex;
    uint64_t queued = 0;  // PES events put in the queue
    uint64_t taken = 0;   // of them, those the task (or the stop) is done with
    std::deque<Held> held;
};

struct CaptionModel {
    CaptionRecord records[2];
    PmtData pmt;
    // The start and stop requests still to be answered; a header type of 0 means none. They are
    // kept for the model as a whole, as both records must get there before the reply goes out.
    _event_t storedStart{};
    _event_t storedStop{};
    pmo_time_t timerBase = 0;
    std::atomic<bool> playback{false};  // read by Caption_SendEvent on the sender's task
    caption_sources_t live{no_current, demux_get, demux_release, section_get, section_release};
    caption_sources_t playbackSources = kPlaybackNone;
    int32_t zoneCtrl = 0, zoneData = 0, zonePes = 0;
    CaptionTransfer* freeTransfers = nullptr;
    CaptionDataUnit* freeDataUnits = nullptr;
    uint8_t* spare[kCaptionSpareBuffers] = {};
    uint32_t spareCount = 0;
    uint16_t transactionId = 1;
    int32_t queue = 0;
    int32_t task = -1;
    std::atomic<bool> stop{false};
    caption_update_observer_t observer = nullptr;
    void* observerUser = nullptr;
    PesOrder pes;
};
CaptionModel g_cap;

// Picks the data source by the current mode, so playback must be set before anything is fetched
// for a new start.
const caption_sources_t& sources() { return g_cap.playback ? g_cap.playbackSources : g_cap.live; }
uint16_t pmt_pid(uint8_t kind) { return kind == 0 ? g_cap.pmt.subtitlePid : g_cap.pmt.superimposePid; }
// The upper nibble of a group id names the set and the lower one the language: 0x21 and 0x20
// belong together, 0x01 and 0x20 do not.
bool same_set(uint8_t a, uint8_t b) { return (a >> 4) == (b >> 4); }

void* zone_alloc(int32_t zone, uint32_t size) {
    void* p = pmo_mzone_alloc(zone, static_cast<int32_t>(size));
    if (p == nullptr) pmo_printf("%s_%4d: memory nothing [%2d : 0x%08x]!\n", __func__, __LINE__, zone, size);
    return p;
}

// ---- Pools ----

bool add_transfer() {
    auto* t = static_cast<CaptionTransfer*>(zone_alloc(g_cap.zoneCtrl, sizeof(CaptionTransfer)));
    if (t == nullptr) return false;
    std::memset(t, 0, sizeof *t);
    t->link = g_cap.freeTransfers;
    g_cap.freeTransfers = t;
    return true;
}

// A failed buffer allocation still leaves the record on the free list, with a null buffer;
// GetDataUnit tests for that before it hands the record out.
bool add_data_unit() {
    auto* u = static_cast<CaptionDataUnit*>(zone_alloc(g_cap.zoneCtrl, sizeof(CaptionDataUnit)));
    if (u == nullptr) return false;
    std::memset(u, 0, sizeof *u);
    u->buffer = static_cast<uint8_t*>(zone_alloc(g_cap.zoneData, kCaptionBufferSize));
    u->bufferLength = kCaptionBufferSize;
    u->link = g_cap.freeDataUnits;
    g_cap.freeDataUnits = u;
    return true;
}

// Takes a unit from the free list, growing the pool by one when the list is empty. The buffer is
// zeroed and the length reset because a unit comes back with the contents of its last use.
CaptionDataUnit* GetDataUnit() {
    if (g_cap.freeDataUnits == nullptr && !add_data_unit()) return nullptr;
    CaptionDataUnit* u = g_cap.freeDataUnits;
    g_cap.freeDataUnits = u->link;
    u->link = nullptr;
    if (u->buffer == nullptr) {
        // A record that lost its buffer is not handed out.
        u->link = g_cap.freeDataUnits;
        g_cap.freeDataUnits = u;
        return nullptr;
    }
    std::memset(u->buffer, 0, kCaptionBufferSize);
    u->dataLength = 0;
    u->data_unit_parameter = 0;
    return u;
}

// A length other than the standard size marks a buffer that DataUnitParse allocated for one large
// unit. It is freed and replaced by one from the spare stack, so units on the free list are back
// to the standard size. Which spare is taken does not matter, as the parked buffers are equally
// large.
void ReleaseDataUnit(CaptionDataUnit* u) {
    if (u == nullptr) return;
    if (u->bufferLength != kCaptionBufferSize) {
        if (u->buffer != nullptr) pmo_mzone_free(g_cap.zoneData, u->buffer);
        if (g_cap.spareCount > 0) {
            u->buffer = g_cap.spare[--g_cap.spareCount];
        } else {
            CAP_LOG(1, "unused buf memory is nothing!\n");
            u->buffer = nullptr;
        }
        u->bufferLength = kCaptionBufferSize;
    }
    u->link = g_cap.freeDataUnits;
    g_cap.freeDataUnits = u;
}

void release_chain(CaptionDataUnit* head) {
    while (head != nullptr) {
        // The link is read first because ReleaseDataUnit reuses it for the free list.
        CaptionDataUnit* next = head->link;
        ReleaseDataUnit(head);
        head = next;
    }
}

CaptionTransfer* GetTransferViewData() {
    if (g_cap.freeTransfers == nullptr && !add_transfer()) return nullptr;
    CaptionTransfer* t = g_cap.freeTransfers;
    g_cap.freeTransfers = t->link;
    std::memset(t, 0, sizeof *t);
    return t;
}

// Takes back a transfer together with the units chained to it; a null pointer from the view is
// logged and otherwise ignored.
void ReleaseTransferViewData(CaptionTransfer* t) {
    if (t == nullptr) {
        pmo_printf("[%s(%d)] reply param from view is illegal!\n", __func__, __LINE__);
        return;
    }
    release_chain(t->chain);
    t->chain = nullptr;
    t->link = g_cap.freeTransfers;
    g_cap.freeTransfers = t;
}

// ---- Events out ----

void send(uint32_t type, uint64_t p0, uint64_t p1, uint64_t p2 = 0, uint64_t p3 = 0, _event_t* out = nullptr) {
    _event_t e;
    drtpfevent_initialize(&e, type, g_cap.transactionId, static_cast<uint16_t>(g_cap.queue), p0, p1, p2, p3, 0);
    g_cap.transactionId = drtpfevent_next_transaction(g_cap.transactionId);
    if (out != nullptr) *out = e;
    drtpfevent_post(gDtvQueue.load(), e);
}

void reply(const _event_t& request, uint32_t result) {
    _event_t r;
    drtpfevent_make_reply(&r, request, result);
    drtpfevent_post(gDtvQueue.load(), r);
}

void post_status(const CaptionRecord& r) { send(NOTIFY_CAPTION_UPDATE_STATUS, r.kind, r.language); }

void clear_chain(CaptionRecord& r) {
    release_chain(r.chain);
    r.chain = r.chainTail = nullptr;
}

void clear_management(CaptionRecord& r) {
    std::unique_lock<std::shared_mutex> hold(r.lock);
    r.managementTMD = 0;
    r.languageCount = 0;
    std::memset(r.languages, 0, sizeof r.languages);
    r.statementTMD = 0;
    r.stmHour = r.stmMinute = r.stmSecond = 0;
    r.stmMillisecond = 0;
}

// The mutex is not recursive, so this must not be called while the record's lock is held.
void set_state(CaptionRecord& r, uint8_t state) {
    std::unique_lock<std::shared_mutex> hold(r.lock);
    r.state = state;
}

// The stored language entry of a data group, or none for a language the last management data
// did not announce (beyond its count) or that is beyond the two kept entries.
const LanguageEntry* group_language(const CaptionRecord& r) {
    const uint8_t low = r.groupId & 0x0F;
    const uint32_t index = low == 0 ? 0 : low - 1u;
    if (low != 0 && index >= r.languageCount) return nullptr;
    return index < kCaptionLanguageEntries ? &r.languages[index] : nullptr;
}

// Builds a transfer from the record and hands it, with the data unit chain, to the view. The view
// owns both until its reply returns the pointer in params[1]. The clearing kinds drop the language
// data and the chain first, so their transfer carries no units.
void SendEventRequestUpdateCaption(CaptionRecord& r, uint8_t kind) {
    if (kind == CAPTION_UPDATE_CLEAR || kind == 2 || kind == CAPTION_UPDATE_STOP) {
        clear_management(r);
        clear_chain(r);
    }
    CaptionTransfer* t = GetTransferViewData();
    if (t == nullptr) {
        CAP_LOG(1, "GetTransferViewData failed\n");
        return;
    }
    {
        std::shared_lock<std::shared_mutex> hold(r.lock);
        const bool management = r.managementInPes != 0;
        // Management data has no language of its own, so the first announced one supplies the
        // format. If no entry is found the fields keep the zeros that GetTransferViewData wrote.
        const LanguageEntry* lang = management ? &r.languages[0] : group_language(r);
        if (lang != nullptr) {
            t->DMF = lang->DMF;
            t->format = lang->format;
            t->rollup_mode = lang->rollup_mode;
        }
        t->TMD = management ? r.managementTMD : r.statementTMD;
        // The statement time counts for superimpose data with timing 2. The milliseconds are
        // copied as two bytes in host order at STM[4]; STM[3] stays 0.
        if (r.kind == 1 && r.timing == 2) {
            t->STM[0] = r.stmHour;
            t->STM[1] = r.stmMinute;
            t->STM[2] = r.stmSecond;
            std::memcpy(&t->STM[4], &r.stmMillisecond, sizeof r.stmMillisecond);
        }
    }
    t->updateKind = kind;
    t->PTS[0] = r.PTS[0];
    t->PTS[1] = r.PTS[1];
    t->chain = r.chain;
    t->playback = g_cap.playback ? 1 : 0;
    // The chain now belongs to the transfer. Left in the record, it would be released a second
    // time by the next clear_chain.
    r.chain = r.chainTail = nullptr;
    // The observer is called before the event is posted, so it sees the transfer before the view
    // can.
    if (g_cap.observer != nullptr) g_cap.observer(r.kind, t, g_cap.observerUser);
    send(V_MANAGER_REQUEST_UPDATE_CAPTION, r.kind, reinterpret_cast<uintptr_t>(t), 0, 0, &r.updateRequest);
}

// ---- Filters ----

bool start_filter(CaptionRecord& r) {
    const uint16_t pid = pmt_pid(r.kind);
    {
        std::unique_lock<std::shared_mutex> hold(r.lock);
        r.PID = pid;
        if (r.kind == 1) r.timing = g_cap.pmt.superimposeTiming;
    }
    if (pid == kCaptionNoPid) return false;
    set_state(r, 2);
    send(g_cap.playback ? RECORDER_REQUEST_START_FILTER : DEMUX_REQUEST_START_FILTER, pid, r.kind, 0, 1);
    return true;
}

void stop_filter(CaptionRecord& r) {
    set_state(r, 3);
    send(g_cap.playback ? RECORDER_REQUEST_STOP_FILTER : DEMUX_REQUEST_STOP_FILTER, 0xFFFF, r.kind);
}

// ---- Selection ----

void SendEventReplySelectCaption(const _event_t& request, CaptionRecord& r, bool force) {
    _event_t out = request;
    out.header.type = drtpfevent_reply_type(request.header.type);
    bool accepted = false;
    {
        std::unique_lock<std::shared_mutex> hold(r.lock);
        const bool considered = force || (r.kind == 1 && (r.state == 0 || r.state == 1));
        if (!considered) {
            out.params[0] = DRTPF_ERR_WRONG_STATE;  // the other parameters as requested
        } else {
            // The parameter is cut to 32 bits so that 0xFFFFFFFF reads as -1, the request for the
            // next language.
            const int32_t p1 = static_cast<int32_t>(static_cast<uint32_t>(request.params[1]));
            // An index outside -1 (next) .. the announced count is refused, never stored.
            const bool inRange = p1 >= -1 && p1 <= static_cast<int32_t>(r.languageCount);
            accepted = inRange && (r.languageCount >= 1 || r.kind == 1);
            // The next language cycles through off as well. With two languages, 0 goes to 1, 1 to
            // 2, and 2 to (2 + 1) % 3 = 0. A superimpose record with no languages yet can only end
            // up at 0.
            if (accepted)
                r.language = p1 == -1 ? static_cast<uint8_t>((r.language + 1) % (r.languageCount + 1))
                                      : static_cast<uint8_t>(p1);
            out.params[0] = accepted ? 0 : DRTPF_ERR_WRONG_STATE;
            out.params[1] = request.params[0];
            out.params[2] = r.language;
            if (!accepted) out.params[3] = 0;
            else if (r.language == 0) out.params[3] = kCaptionLanguageOff;
            else if (r.language <= kCaptionLanguageEntries) out.params[3] = r.languages[r.language - 1].ISO_639_language_code;
            else out.params[3] = 0;
        }
    }
    // Done after the lock is released, so getters on other tasks do not wait for the preference
    // store. CaptionManagerInitialize reads the value back from the same key.
    if (accepted) {
        const uint8_t v = r.language;
        DRTPF_Model_Pref_SetData(kPrefCaptionLanguage + r.kind, &v, 1);
        DRTPF_Model_Pref_Flush();
    }
    drtpfevent_post(gDtvQueue.load(), out);
    // request may be a reference to pendingSelect itself, so it is cleared only after its last
    // use.
    r.pendingSelect = _event_t{};
}

// ---- PES ----

struct Cursor {
    const uint8_t* p;
    size_t n;
    size_t at = 0;
    bool has(size_t k) const { return at + k <= n; }
    uint8_t u8(size_t off) const { return p[at + off]; }
    uint32_t u16(size_t off) const { return (uint32_t(p[at + off]) << 8) | p[at + off + 1]; }
    uint32_t u24(size_t off) const { return (uint32_t(p[at + off]) << 16) | (uint32_t(p[at + off + 1]) << 8) | p[at + off + 2]; }
};

// Upper estimate of the output for one data unit, used to decide whether the standard buffer will
// do. A 0x20 unit of 100 bytes counts as 50 * 62 = 3100 bytes, and an odd last byte adds nothing.
// Parameters not listed give 0 and keep the standard buffer.
uint32_t needed_size(uint8_t parameter, uint32_t size) {
    switch (parameter) {
        case 0x30:
        case 0x31: return size + 12;
        case 0x35: return size + 44;
        case 0x20: return (size / 2) * 62;
        default: return 0;
    }
}

// kStop means no memory for this unit: the caller ends the loop and still presents the units
// already converted. kError means the parser refused the data, and the packet's whole chain is
// dropped.
enum class UnitResult { kOk, kStop, kError };

// Converts one data unit into a pooled record appended to the record's chain.
UnitResult DataUnitParse(CaptionRecord& r, uint8_t parameter, const uint8_t* data, uint32_t size, bool newManagement) {
    CaptionDataUnit* u = GetDataUnit();
    if (u == nullptr) return UnitResult::kStop;
    const uint32_t need = needed_size(parameter, size);
    if (need > kCaptionBufferSize) {
        // Tested before the large buffer is allocated, because the unit's own buffer needs a free
        // place on the spare stack.
        if (g_cap.spareCount >= kCaptionSpareBuffers) {
            CAP_LOG(1, "replace unused buf memory is full!\n");
            ReleaseDataUnit(u);
            return UnitResult::kStop;
        }
        auto* big = static_cast<uint8_t*>(zone_alloc(g_cap.zoneData, need));
        if (big == nullptr) {
            ReleaseDataUnit(u);
            return UnitResult::kStop;
        }
        // The standard buffer is parked for whichever large unit is released next. From here on
        // bufferLength differs from the standard size, which is how ReleaseDataUnit knows the
        // buffer has to be freed.
        g_cap.spare[g_cap.spareCount++] = u->buffer;
        u->buffer = big;
        u->bufferLength = need;
    }
    uint32_t flags = r.kind;
    if (r.managementInPes) flags |= ARIBTEXT_TYPE_FORMAT_KEEPING;
    if (r.groupId != kGroupNone) {
        const LanguageEntry* lang = r.managementInPes ? &r.languages[0] : group_language(r);
        if (lang != nullptr && lang->rollup_mode == 1) flags |= ARIBTEXT_TYPE_ROLLUP;
    }
    if (newManagement || r.firstAfterStart) flags |= ARIBTEXT_TYPE_FORMAT_RESET;
    // Cleared per data unit, so after a start just the first unit carries the reset flag, while
    // new management data sets it on each of its units. parse_packet has already saved the value
    // to choose the update kind.
    r.firstAfterStart = 0;
    static const uint8_t kNothing = 0;
    size_t count = 0;
    // An empty unit arrives with a null pointer; the parser is given the address of a dummy byte
    // with size 0 instead.
    const uint32_t rc = DRTPF_DataUnitParser_Parse(static_cast<int32_t>(flags), parameter, data != nullptr ? data : &kNothing,
                                                   size, u->buffer, u->bufferLength, &count);
    if (rc != 0) {
        CAP_LOG(1, "parse pes <DataUnitParser> [0x%08x]!\n", rc);
        ReleaseDataUnit(u);
        return UnitResult::kError;
    }
    u->data_unit_parameter = parameter;
    u->dataLength = static_cast<uint32_t>(count);
    if (r.chainTail != nullptr) r.chainTail->link = u;
    else r.chain = u;
    r.chainTail = u;
    return UnitResult::kOk;
}

// Parses one PES packet at c.at; advances c.at to the next one. False on an error (the
// caller drops the rest of the copy).
bool parse_packet(CaptionRecord& r, Cursor& c) {
    {
        std::unique_lock<std::shared_mutex> hold(r.lock);
        r.managementInPes = 0;
        r.statementTMD = 0;
        r.stmHour = r.stmMinute = r.stmSecond = 0;
        r.stmMillisecond = 0;
    }
    clear_chain(r);
    // Read now because DataUnitParse clears the flag before the update at the end is sent.
    const bool first = r.firstAfterStart != 0;
    const size_t remaining = c.n - c.at;
    // The start code, stream id and packet length take six bytes, so anything shorter cannot be
    // examined.
    if (remaining <= 5 || remaining > kCaptionPesMax) return false;
    if (c.u8(0) != 0 || c.u8(1) != 0 || c.u8(2) != 1) return false;
    const uint8_t stream_id = c.u8(3);
    const uint32_t PES_packet_length = c.u16(4);
    if (6 + static_cast<size_t>(PES_packet_length) > remaining) return false;
    const size_t pesEnd = c.at + 6 + PES_packet_length;
    size_t at = c.at + 6;
    if (r.kind == 0) {
        if (stream_id != 0xBD || at + 3 > pesEnd) {
            CAP_LOG(1, "parse pes <stream_id> [0x%08x]!\n", stream_id);
            return false;
        }
        const uint8_t flags = c.p[at + 1];
        const uint8_t hlen = c.p[at + 2];
        // Three header bytes and five time stamp bytes must fit, hence more than 7.
        if ((flags & 0x80) != 0 && pesEnd - at > 7) {
            const uint8_t* t = c.p + at + 3;
            r.PTS[0] = (t[0] >> 3) & 1;
            // The 33 bits are spread over five bytes with marker bits between them. For 21 00 05
            // BF 21 the parts are 2 << 15 = 65536, 191 << 7 = 24448 and 16, together 90000, which
            // is one second at 90 kHz.
            r.PTS[1] = (uint32_t((t[0] >> 1) & 3) << 30) | (uint32_t(t[1]) << 22) | (uint32_t(t[2] >> 1) << 15) |
                       (uint32_t(t[3]) << 7) | (t[4] >> 1);
        }
        at += 3 + hlen;
    } else if (stream_id != 0xBF) {
        CAP_LOG(1, "parse pes <stream_id> [0x%08x]!\n", stream_id);
        return false;
    }
    // PES data packet header: data_identifier, private_stream_id, header length.
    if (at + 3 > pesEnd) return false;
    at += 3 + (c.p[at + 2] & 0x0F);
    // Data group.
    if (at + 5 > pesEnd) return false;
    // The low two bits are not part of the id: a byte of 0x84 gives 0x21, language 1 of set 2.
    const uint8_t gid = c.p[at] >> 2;
    const uint32_t data_group_size = (uint32_t(c.p[at + 3]) << 8) | c.p[at + 4];
    const size_t gdata = at + 5;
    if (gdata + data_group_size > pesEnd) return false;
    const size_t gend = gdata + data_group_size;
    const uint8_t prev = r.groupId;
    const bool statement = (gid & 0x0F) >= 1 && (gid & 0x0F) <= 8;
    // Without management data the languages are unknown. Returning before groupId is stored
    // matters: otherwise the first management data of that set would be taken for a repeat.
    if (statement && prev == kGroupNone) return false;
    r.groupId = gid;
    c.at = gend + 2;  // the data group's CRC_16 follows
    uint8_t kind = CAPTION_UPDATE_PRESENT;
    bool newManagement = false;
    bool skipStatementBodies = false;
    size_t loop = 0, loopLen = 0;
    if ((gid & 0x0F) == 0) {
        if (gdata + 2 > gend) return false;
        const uint8_t tmd = c.p[gdata] >> 6;
        const uint8_t count = c.p[gdata + 1];
        // Two bytes of header, five per language and three for the loop length: two languages need
        // 15 bytes. Languages beyond the kept entries count here too, as the loop starts after all
        // of them.
        if (gdata + 5 + 5 * size_t(count) > gend) return false;
        {
            // The table is stored before the test for a repeat below. After a timeout has cleared
            // the languages, a repeat of the same set thus fills them in again, although nothing
            // is presented.
            std::unique_lock<std::shared_mutex> hold(r.lock);
            r.managementTMD = tmd;
            r.languageCount = count;
            for (uint32_t i = 0; i < kCaptionLanguageEntries; ++i) {
                LanguageEntry& e = r.languages[i];
                if (i >= count) {
                    e = LanguageEntry{};
                    continue;
                }
                const uint8_t* b = c.p + gdata + 2 + 5 * i;
                e.language_tag = b[0] >> 5;
                // The byte holds one DMF for reception and one for playback. A first byte of 0x28
                // gives tag 1, with DMF 2 when live and 0 in playback.
                e.DMF = g_cap.playback ? (b[0] & 3) : ((b[0] >> 2) & 3);
                e.ISO_639_language_code = (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
                e.format = b[4] >> 4;
                e.rollup_mode = b[4] & 3;
            }
        }
        loop = gdata + 2 + 5 * size_t(count);
        loopLen = (uint32_t(c.p[loop]) << 16) | (uint32_t(c.p[loop + 1]) << 8) | c.p[loop + 2];
        loop += 3;
        // Management data of the set already in use is not new. It ends here if it follows
        // management data or has no units; after a statement its units are still handled, except
        // the 0x20 ones.
        if (prev != kGroupNone && same_set(prev, gid)) {
            if ((prev & 0x0F) != 0 && loopLen != 0) {
                skipStatementBodies = true;
            } else {
                r.managementInPes = 1;
                return true;  // a repeat of the same set: nothing to present
            }
        } else {
            newManagement = true;
            kind = CAPTION_UPDATE_NEW_MANAGEMENT;
        }
        r.managementInPes = 1;
        if (loop + loopLen > gend) return false;
    } else {
        uint8_t count = 0, selected = 0;
        const LanguageEntry* lang = nullptr;
        {
            std::shared_lock<std::shared_mutex> hold(r.lock);
            lang = group_language(r);
            count = r.languageCount;
            // A stored choice beyond what this programme announces counts as off for the test
            // below, but the setting itself is kept.
            selected = r.language > count ? 0 : r.language;
        }
        const uint8_t groupLanguage = gid & 0x0F;
        if (count == 0) {
            CAP_LOG(3, "parse pes <num_language> language is none\n");
            return false;
        }
        if (!same_set(prev, gid)) {
            CAP_LOG(3, "data_group_id is different\n");
            return false;
        }
        if (lang == nullptr) {
            // A statement of a language the management data did not announce, or of one
            // beyond the two kept entries.
            CAP_LOG(3, "parse pes <language> beyond the stored entries\n");
            return false;
        }
        // A statement in a language other than the selected one passes in one case: nothing is
        // selected, it is language 1 and its DMF is not 2. With selected 0, group 1 passes and
        // group 2 does not; with selected 2, group 1 is refused.
        if (groupLanguage != selected) {
            if (lang->DMF == 2) {
                CAP_LOG(3, "parse pes <DMF> off or language is different\n");
                return false;
            }
            if (groupLanguage == 2 || selected != 0) {
                CAP_LOG(3, "parse pes <DMF> language is different\n");
                return false;
            }
        }
        if (gdata + 1 > gend) return false;
        const uint8_t tmd = c.p[gdata] >> 6;
        size_t at2 = gdata + 1;
        if (tmd != 0) {
            if (at2 + 5 > gend) return false;
            const uint8_t* b = c.p + gdata;
            std::unique_lock<std::shared_mutex> hold(r.lock);
            // The time is BCD, two digits per byte, with the third millisecond digit in the upper
            // half of the last byte. The bytes 12 34 56 78 90 give 12:34:56 and 7 * 100 + 8 * 10 +
            // 9 = 789 ms.
            r.stmHour = static_cast<uint8_t>((b[1] >> 4) * 10 + (b[1] & 0xF));
            r.stmMinute = static_cast<uint8_t>((b[2] >> 4) * 10 + (b[2] & 0xF));
            r.stmSecond = static_cast<uint8_t>((b[3] >> 4) * 10 + (b[3] & 0xF));
            r.stmMillisecond = static_cast<uint16_t>((b[4] >> 4) * 100 + (b[4] & 0xF) * 10 + (b[5] >> 4));
            at2 += 5;
        }
        {
            std::unique_lock<std::shared_mutex> hold(r.lock);
            r.statementTMD = tmd;
        }
        if (g_cap.playback && tmd != 0) return false;
        if (at2 + 3 > gend) return false;
        loopLen = (uint32_t(c.p[at2]) << 16) | (uint32_t(c.p[at2 + 1]) << 8) | c.p[at2 + 2];
        loop = at2 + 3;
        if (loop + loopLen > gend) return false;
    }
    // Data units.
    if (loopLen == 0) {
        if (DataUnitParse(r, 0x20, nullptr, 0, newManagement) == UnitResult::kError) return false;
    }
    size_t u = loop;
    const size_t uend = loop + loopLen;
    while (u < uend) {
        // A unit starts with the separator, its parameter and a three-byte size, five bytes in
        // all. Losing the separator means the following sizes cannot be relied on, so the whole
        // packet is given up.
        if (u + 5 > uend || c.p[u] != 0x1F) {
            CAP_LOG(1, "parse pes <unit_separator> [0x%08x]!\n", u < uend ? c.p[u] : 0u);
            clear_chain(r);
            return false;
        }
        const uint8_t parameter = c.p[u + 1];
        const uint32_t size = (uint32_t(c.p[u + 2]) << 16) | (uint32_t(c.p[u + 3]) << 8) | c.p[u + 4];
        if (u + 5 + size > uend) {
            clear_chain(r);
            return false;
        }
        if (!(skipStatementBodies && parameter == 0x20)) {
            const UnitResult res = DataUnitParse(r, parameter, c.p + u + 5, size, newManagement);
            if (res == UnitResult::kError) {
                clear_chain(r);
                return false;
            }
            if (res == UnitResult::kStop) break;
        }
        u += 5 + size;
    }
    // Reached with no units when all were skipped or the first one found no memory. The false
    // return also drops any packets left in the copy.
    if (r.chain == nullptr) return false;
    SendEventRequestUpdateCaption(r, first ? static_cast<uint8_t>(CAPTION_UPDATE_FIRST) : kind);
    return true;
}

// Copies the PES data so that the demux record can go back before parsing starts, then parses the
// packets one after another. The record is released on each path, including those where fetching
// it failed or gave no data.
void SendEventRequestUpdateCaptionReceivedUpdatePES(CaptionRecord& r, const _event_t& e) {
    void* handle = reinterpret_cast<void*>(static_cast<uintptr_t>(e.params[0]));
    uint8_t* data = nullptr;
    uint32_t length = 0;
    const caption_sources_t& src = sources();
    if (src.get_data(handle, &data, &length) != 0 || data == nullptr || length == 0) {
        src.release_data(handle);
        return;
    }
    if (length > kCaptionPesMax) {
        src.release_data(handle);
        CAP_LOG(1, "Receive illegal PES!!\n");
        return;
    }
    auto* copy = static_cast<uint8_t*>(zone_alloc(g_cap.zonePes, length));
    if (copy == nullptr) {
        src.release_data(handle);
        CAP_LOG(1, "Receive illegal PES!!\n");
        return;
    }
    std::memcpy(copy, data, length);
    src.release_data(handle);
    // Each successful parse_packet moves the position past its data group, so the loop advances; a
    // failure ends it, as the start of the next packet is then unknown.
    Cursor c{copy, length};
    while (c.at < c.n) {
        if (!parse_packet(r, c)) {
            clear_chain(r);
            CAP_LOG(2, "parse pes <don't display caption> NOTE!\n");
            break;
        }
    }
    pmo_mzone_free(g_cap.zonePes, copy);
}

void discard_pes(const _event_t& e) {
    void* handle = reinterpret_cast<void*>(static_cast<uintptr_t>(e.params[0]));
    uint8_t* data = nullptr;
    uint32_t length = 0;
    sources().get_data(handle, &data, &length);
    sources().release_data(handle);
    CAP_LOG(2, "Unexpected PES data have been upped. data released immediately.\n");
}

// ---- PMT ----

uint32_t ParsePMT() {
    caption_current_t cur{};
    if (sources().get_current(&cur) != 0) return DRTPF_ERR_DEPENDENCY;
    if (cur.restricted != 0) {
        g_cap.pmt.subtitlePid = g_cap.pmt.superimposePid = kCaptionNoPid;
        for (CaptionRecord& r : g_cap.records) {
            std::unique_lock<std::shared_mutex> hold(r.lock);
            r.languageCount = 0;
        }
        return 0;
    }
    void* rec = nullptr;
    if (sources().get_section(0, kCaptionFilterSection, &rec) != 0 || rec == nullptr) return DRTPF_ERR_DEPENDENCY;
    const pmt_t* pmt = static_cast<const pmt_t*>(rec);
    g_cap.pmt.subtitlePid = g_cap.pmt.superimposePid = kCaptionNoPid;
    // Gives 0 when the component is absent, 1 when the PMT entry at that index has the same tag
    // and PID, and -1 when they differ.
    const auto check = [&](uint16_t pid, uint8_t tag, uint8_t index) -> int {
        if (pid == kCaptionNoPid || index >= pmt->numberOfEs) return 0;
        const pmtEs_t& es = pmt->es[index];
        if (es.streamIdentifier == nullptr || es.streamIdentifier->component_tag != tag || es.elementary_PID != pid) return -1;
        return 1;
    };
    const int sub = check(cur.subtitle_pid, cur.subtitle_tag, cur.subtitle_es_index);
    const int sup = check(cur.superimpose_pid, cur.superimpose_tag, cur.superimpose_es_index);
    if (sub < 0 || sup < 0) {
        sources().release_section(0, kCaptionFilterSection);
        return DRTPF_ERR_DEPENDENCY;
    }
    if (sub > 0) g_cap.pmt.subtitlePid = cur.subtitle_pid;
    if (sup > 0) {
        g_cap.pmt.superimposePid = cur.superimpose_pid;
        // The timing is the low two bits of the last additional byte, so a final byte of 0x3E
        // gives 2. Without a matching data component the former timing stays.
        const dataComponent_t* dc = pmt->es[cur.superimpose_es_index].dataComponent;
        if (dc != nullptr && dc->data_component_id == 0x0008 && dc->additionalLength > 0)
            g_cap.pmt.superimposeTiming = dc->additional_data_component_info[dc->additionalLength - 1] & 3;
    }
    // Must come after the last use of pmt, which points into the section record.
    sources().release_section(0, kCaptionFilterSection);
    // A record without a component announces no languages, so the language getters do not report
    // those of the previous service.
    if (sub <= 0) {
        std::unique_lock<std::shared_mutex> hold(g_cap.records[0].lock);
        g_cap.records[0].languageCount = 0;
    }
    if (sup <= 0) {
        std::unique_lock<std::shared_mutex> hold(g_cap.records[1].lock);
        g_cap.records[1].languageCount = 0;
    }
    CAP_LOG(3, "subtitle PID 0x%04x, superimpose PID 0x%04x, timing %u\n", g_cap.pmt.subtitlePid,
            g_cap.pmt.superimposePid, g_cap.pmt.superimposeTiming);
    return 0;
}

// Returns both records to idle and forgets pending requests, timers and PIDs. It runs at
// initialization and again once both records have stopped.
void InitializeData() {
    for (uint8_t k = 0; k < 2; ++k) {
        CaptionRecord& r = g_cap.records[k];
        clear_chain(r);
        std::unique_lock<std::shared_mutex> hold(r.lock);
        r.kind = k;
        r.state = 0;
        r.timing = 0;
        r.PID = kCaptionNoPid;
        r.PTS[0] = r.PTS[1] = 0;
        r.groupId = kGroupNone;
        r.managementTMD = r.languageCount = r.statementTMD = 0;
        std::memset(r.languages, 0, sizeof r.languages);
        r.stmHour = r.stmMinute = r.stmSecond = 0;
        r.stmMillisecond = 0;
        r.managementInPes = 0;
        r.firstAfterStart = 0;
        r.pendingSelect = _event_t{};
        r.updateRequest = _event_t{};
        r.timer = kTimerOff;
    }
    // Buffers parked on the spare stack belong to data units still with the view; they come
    // back with them.
    g_cap.spareCount = 0;
    g_cap.timerBase = 0;
    g_cap.storedStart = _event_t{};
    g_cap.storedStop = _event_t{};
    g_cap.pmt = PmtData{};
    DRTPF_DataUnitParser_Init(0);
}

// ---- Cells ----

void release_reply(const _event_t* e) {
    if (e != nullptr) ReleaseTransferViewData(reinterpret_cast<CaptionTransfer*>(static_cast<uintptr_t>(e->params[1])));
}

// True only for the reply to the most recent update. Replies to older updates still return their
// transfers but do not move the state on.
bool reply_matches(const CaptionRecord& r, const _event_t* e) {
    return e != nullptr && r.updateRequest.header.type != 0 && e->header.transactionId == r.updateRequest.header.transactionId;
}

// The same stop event reaches both records; the first one stores it and the second finds it
// stored.
void store_stop(const _event_t* e) {
    if (g_cap.storedStop.header.type == 0 && e != nullptr) g_cap.storedStop = *e;
}

void cell_start(CaptionRecord& r, const _event_t* e) {
    if (g_cap.storedStart.header.type == 0 && e != nullptr) g_cap.storedStart = *e;
    set_state(r, 1);
    // The start is answered when the second record has left state 0. It does not wait for the
    // filters, and a record without a PID counts as started.
    if (g_cap.records[0].state != 0 && g_cap.records[1].state != 0 && g_cap.storedStart.header.type != 0) {
        reply(g_cap.storedStart, 0);
        g_cap.storedStart = _event_t{};
    }
    if (r.PID != pmt_pid(r.kind)) start_filter(r);
    r.firstAfterStart = 1;
}

void cell_stop_view(CaptionRecord& r, const _event_t* e) {
    store_stop(e);
    set_state(r, 5);
    SendEventRequestUpdateCaption(r, CAPTION_UPDATE_STOP);
}

// Moves a running record to a new PID in two steps: the view is cleared first, and the filter is
// started on the new PID when its reply arrives in state 6.
void cell_changed(CaptionRecord& r) {
    if (r.PID != pmt_pid(r.kind)) {
        set_state(r, 6);
        SendEventRequestUpdateCaption(r, CAPTION_UPDATE_CLEAR);
    }
}

// Answers a waiting selection with an error: force is false, and in state 7 the selection is not
// considered. Callers do this before they store a new request or leave the state.
void refuse_pending(CaptionRecord& r) {
    if (r.pendingSelect.header.type != 0) SendEventReplySelectCaption(r.pendingSelect, r, false);
}

void run_cell(CaptionRecord& r, uint8_t index, const _event_t* e) {
    const uint8_t s = r.state;
    const auto illegal = [&] {
        pmo_printf("%s_%4d: illegal cell func! state=%d, type=%d\n", __func__, __LINE__, s,
                   e != nullptr ? static_cast<int>(e->header.type) : -1);
    };
    const auto ignore = [&] { CAP_LOG(3, "ignore cell func!\n"); };
    switch (index) {
        case E00:
            // While captions are running a selection waits for the view. The id of this update is
            // kept apart from updateRequest, because PES data handled in state 7 sends further
            // updates and overwrites that one.
            if (s == 4) {
                set_state(r, 7);
                r.pendingSelect = *e;
                SendEventRequestUpdateCaption(r, CAPTION_UPDATE_NEW_MANAGEMENT);
                r.selectTransactionId = r.updateRequest.header.transactionId;
            } else if (s == 7) {
                refuse_pending(r);
                r.pendingSelect = *e;
            } else {
                SendEventReplySelectCaption(*e, r, false);
            }
            return;
        case E01:
            if (s == 0) cell_start(r, e);
            else illegal();
            return;
        case E02:
            switch (s) {
                case 0:
                    // Both records receive the stop, so record 0 alone answers when there is
                    // nothing to stop.
                    if (r.kind == 0) reply(*e, 0);
                    return;
                case 1:
                case 2:
                    store_stop(e);
                    // Sent even in state 1, where no filter runs, because the stop-filter reply is
                    // what brings the record back to 0.
                    stop_filter(r);
                    return;
                case 3:
                case 5:
                    if (g_cap.storedStop.header.type != 0) {
                        reply(g_cap.storedStop, 0);
                        g_cap.storedStop = *e;
                    }
                    return;
                case 4:
                case 6: cell_stop_view(r, e); return;
                case 7:
                    refuse_pending(r);
                    cell_stop_view(r, e);
                    return;
            }
            return;
        case E03:
            switch (s) {
                // A service may gain captions after the start: the record waits in state 1 and
                // starts its filter when a component update brings a PID.
                case 1:
                    if (r.PID != pmt_pid(r.kind)) start_filter(r);
                    return;
                case 4: cell_changed(r); return;
                case 7:
                    if (r.PID != pmt_pid(r.kind)) {
                        refuse_pending(r);
                        cell_changed(r);
                    }
                    return;
                default: ignore(); return;
            }
        case E04:
            if (s == 4 || s == 7) SendEventRequestUpdateCaptionReceivedUpdatePES(r, *e);
            else discard_pes(*e);
            return;
        case E05:
            // Done before any test of the state, so the transfer and its data units return to the
            // pools even when the reply is late or does not match.
            release_reply(e);
            if (s == 5 && reply_matches(r, e)) {
                stop_filter(r);
            } else if (s == 6 && reply_matches(r, e)) {
                if (!start_filter(r)) set_state(r, 1);
                post_status(r);
            } else if (s == 7 && e != nullptr && e->header.transactionId == r.selectTransactionId) {
                set_state(r, 4);
                const _event_t pending = r.pendingSelect;
                if (pending.header.type != 0) SendEventReplySelectCaption(pending, r, true);
                post_status(r);
            }
            return;
        case E06:
            if (s == 2) {
                // Component updates are ignored in state 2, so the PID is compared again here. If
                // it moved from 0x130 to 0x138 in the meantime, the filter is requested for 0x138
                // and the record stays in 2.
                if (r.PID == pmt_pid(r.kind)) {
                    set_state(r, 4);
                } else if (!start_filter(r)) {
                    set_state(r, 1);
                }
                post_status(r);
            } else if (s == 3) {
                ignore();
            } else {
                illegal();
            }
            return;
        case E07:
            if (s == 3) {
                set_state(r, 0);
                // The first record to stop finds the other one not yet idle and does nothing more.
                // The second answers the stored stop, and must do so before InitializeData erases
                // it.
                if (g_cap.records[0].state == 0 && g_cap.records[1].state == 0) {
                    if (g_cap.storedStop.header.type != 0) reply(g_cap.storedStop, 0);
                    InitializeData();
                }
            } else {
                illegal();
            }
            return;
        case E08:
            // The timeout cell has no event, so nothing here may use e. Clearing also drops the
            // language table, so statements are refused until management data arrives again.
            if (s == 0) illegal();
            else if (s == 4) SendEventRequestUpdateCaption(r, CAPTION_UPDATE_CLEAR);
            else if (s == 7) {
                refuse_pending(r);
                set_state(r, 4);
                SendEventRequestUpdateCaption(r, CAPTION_UPDATE_CLEAR);
            } else ignore();
            return;
        default: return;
    }
}

// Gives the cell index for each record, or kNoEvent. Start, stop and component updates go to both
// records; the rest name one record, and a number above 1 is dropped, or refused with a reply for
// a selection.
void translate(const _event_t& e, uint8_t idx[2]) {
    idx[0] = idx[1] = kNoEvent;
    const uint32_t type = e.header.type;
    const uint32_t kind = drtpfevent_kind(type);
    if (kind == kEventKindRequest && drtpfevent_module(type) == DRTPF_MODULE_CAPTION) {
        switch (drtpfevent_command(type)) {
            case 0:
                if (e.params[0] < 2) idx[e.params[0]] = E00;
                else reply(e, DRTPF_ERR_BAD_ARGUMENT);
                return;
            case 1: idx[0] = idx[1] = E01; return;
            case 2: idx[0] = idx[1] = E02; return;
            default: return;
        }
    }
    if (type == NOTIFY_UPDATE_CURRENT_COMPONENT) {
        idx[0] = idx[1] = E03;
        return;
    }
    if (type == NOTIFY_DEMUX_UPDATE_PES) {
        if (e.params[2] < 2) idx[e.params[2]] = E04;
        return;
    }
    if (kind == kEventKindReply) {
        // The record's number sits in params[0] of a reply from the view and in params[1] of a
        // filter reply, so the sending side has to be settled first.
        const uint32_t source = drtpfevent_direction(type) >> 4;
        if (source != kEventSideModel) {
            if (e.params[0] < 2) idx[e.params[0]] = E05;
        } else if (type == DEMUX_REPLY_START_FILTER || type == RECORDER_REPLY_START_FILTER) {
            if (e.params[1] < 2) idx[e.params[1]] = E06;
        } else if (e.params[1] < 2) {
            idx[e.params[1]] = E07;
        }
    }
}

void* pes_handle(const _event_t& e) { return reinterpret_cast<void*>(static_cast<uintptr_t>(e.params[0])); }

// Gives back the held records whose older ones are all back; under the order's mutex, so that
// the give-backs keep their order.
void give_back_due_locked() {
    PesOrder& o = g_cap.pes;
    // An entry becomes due when the task has finished as many PES events as were queued at the
    // time it was held. With 5 queued and 3 taken it waits for two more; entries held behind it
    // wait at least as long.
    while (!o.held.empty() && o.held.front().after <= o.taken) {
        const PesOrder::Held h = o.held.front();
        o.held.pop_front();
        h.release(h.handle);
    }
}

// The task is done with one queued PES event (its record is back).
void pes_taken() {
    std::lock_guard<std::mutex> hold(g_cap.pes.mutex);
    ++g_cap.pes.taken;
    give_back_due_locked();
}

// A queued PES event that will not be handled: its record is given back unread.
void give_back_queued_pes(const _event_t& e) {
    std::lock_guard<std::mutex> hold(g_cap.pes.mutex);
    sources().release_data(pes_handle(e));
    ++g_cap.pes.taken;
    give_back_due_locked();
}

// A PES event the queue does not take: its record is given back now when no older one is
// queued, else held until they are back. Under the order's mutex.
void drop_pes_locked(const _event_t& e) {
    PesOrder& o = g_cap.pes;
    const caption_sources_t& src = sources();
    // The release function is stored with the handle because a new start may switch between live
    // and playback before the record is given back.
    if (o.taken >= o.queued && o.held.empty()) src.release_data(pes_handle(e));
    else o.held.push_back({pes_handle(e), src.release_data, o.queued});
}

// Milliseconds left of a timer that started at timerBase, not below 0. With a timer of 5000 and 2
// seconds gone, 5000 - 2 * 1000 = 3000 are left.
int32_t remaining_ms(const CaptionRecord& r, pmo_time_t now) {
    if (r.timer == kTimerOff) return kTimerOff;
    const int64_t left = static_cast<int64_t>(r.timer) - (now - g_cap.timerBase) * 1000;
    return left > 0 ? static_cast<int32_t>(left) : 0;
}

void CaptionManagerMain(_pmo_taskinfo_t* task) {
    while (task->state.load() == 0 && !g_cap.stop.load())
        pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
    bool delivered = false;
    while (!g_cap.stop.load()) {
        const pmo_time_t now = pmo_time_getsystem();
        if (delivered) {
            // Timers are relative to timerBase, which moves on below, so they are recomputed
            // first. A record whose last packet was management data gets the full time again after
            // an event; the other keeps what is left of its own.
            for (CaptionRecord& r : g_cap.records)
                r.timer = r.managementInPes ? kCaptionManagementTimeoutMs : remaining_ms(r, now);
        }
        g_cap.timerBase = now;
        int32_t wait = kTimerOff;
        for (const CaptionRecord& r : g_cap.records)
            if (r.timer < wait) wait = r.timer;
        _event_t e;
        const int32_t got = pmo_msgq_read_timed(g_cap.queue, &e, wait == kTimerOff ? PMO_MSGQ_WAIT_FOREVER : wait);
        if (g_cap.stop.load()) {
            // This event has already left the queue, so the clean-up in Caption_Stop will not find
            // it and it has to be given back here.
            if (got == 1 && e.header.type == NOTIFY_DEMUX_UPDATE_PES) give_back_queued_pes(e);
            break;
        }
        if (got == 1) {
            delivered = true;
            caption_handle_event(e);
            // Counted only after the handler has released the record; counting earlier could let a
            // newer held record go back before this one.
            if (e.header.type == NOTIFY_DEMUX_UPDATE_PES) pes_taken();
        } else {
            delivered = false;
            const pmo_time_t later = pmo_time_getsystem();
            caption_handle_timeout(remaining_ms(g_cap.records[0], later) == 0, remaining_ms(g_cap.records[1], later) == 0);
        }
    }
}

}  // namespace

void caption_handle_event(const _event_t& e) {
    uint8_t idx[2];
    translate(e, idx);
    if (idx[0] == E01) {
        // Set before ParsePMT, which reads through the sources of the chosen mode. A failure there
        // is not passed on: the records still start and wait in state 1 for a component update.
        g_cap.playback = e.params[0] == 1;
        CAP_LOG(3, "%s\n", g_cap.playback ? "CaptionManager start in PLAYBACK mode" : "CaptionManager start in RECEIVE mode");
        ParsePMT();
    } else if (idx[0] == E03) {
        if (e.params[0] == 1) {
            if (ParsePMT() != 0) return;
        } else {
            // The value 16 resets what the view shows, with a stop followed by a first update for
            // each record, and leaves the states and filters as they are. Values other than 1 and
            // 16 have no effect.
            if (e.params[0] == 16) {
                for (CaptionRecord& r : g_cap.records) {
                    clear_chain(r);
                    clear_management(r);
                    SendEventRequestUpdateCaption(r, CAPTION_UPDATE_STOP);
                    SendEventRequestUpdateCaption(r, CAPTION_UPDATE_FIRST);
                }
            }
            return;
        }
    }
    for (uint8_t k = 0; k < 2; ++k)
        if (idx[k] != kNoEvent) run_cell(g_cap.records[k], idx[k], &e);
}

void caption_handle_timeout(bool subtitle, bool superimpose) {
    if (subtitle) run_cell(g_cap.records[0], E08, nullptr);
    if (superimpose) run_cell(g_cap.records[1], E08, nullptr);
    // Left set, a timer would run out again after another full period without any new event. The
    // next event arms it again if the record's last packet was management data.
    for (CaptionRecord& r : g_cap.records) r.timer = kTimerOff;
}

uint32_t CaptionManagerInitialize() {
    g_cap.freeTransfers = nullptr;
    g_cap.freeDataUnits = nullptr;
    for (uint32_t i = 0; i < kCaptionInitialTransfers; ++i) add_transfer();
    for (uint32_t i = 0; i < kCaptionInitialDataUnits; ++i) add_data_unit();
    // Must come before InitializeData, whose clear_chain would otherwise put units from the old
    // zone contents on the new free list.
    for (CaptionRecord& r : g_cap.records) r.chain = r.chainTail = nullptr;  // the zones were reset
    InitializeData();
    for (uint8_t k = 0; k < 2; ++k) {
        uint8_t v = 0;
        if (DRTPF_Model_Pref_GetData(kPrefCaptionLanguage + k, &v, 1) == 0) g_cap.records[k].language = v;
    }
    return 0;
}

// Creates the zones, then the pools that draw on them, then the queue. The zone results are
// combined by OR, so a non-zero return says that something failed but not which. A queue that
// could not be created is stored as 0.
uint32_t Caption_Initialize() {
    g_cap.stop = false;
    g_cap.task = -1;
    g_cap.transactionId = 1;
    g_cap.playback = false;
    const _pmo_mzone_config_t ctrl{nullptr, PMO_MZONE_TYPE_HEAP, 4096, 0, 4096};
    const _pmo_mzone_config_t data{nullptr, PMO_MZONE_TYPE_HEAP, 786432, 524288, 1835008};
    const _pmo_mzone_config_t pes{nullptr, PMO_MZONE_TYPE_HEAP, 32768, 0, 32768};
    uint32_t r = 0;
    r |= static_cast<uint32_t>(pmo_mzone_create("CaptionManager_ctrl", &ctrl, &g_cap.zoneCtrl));
    r |= static_cast<uint32_t>(pmo_mzone_create("CaptionManager_data", &data, &g_cap.zoneData));
    r |= static_cast<uint32_t>(pmo_mzone_create("CaptionManager_pes", &pes, &g_cap.zonePes));
    CaptionManagerInitialize();
    const int32_t q = pmo_msgq_create(kModelEventSize, kCaptionQueueSlots, kCaptionQueueName);
    g_cap.queue = q > 0 ? q : 0;
    {
        std::lock_guard<std::mutex> hold(g_cap.pes.mutex);
        g_cap.pes.queued = g_cap.pes.taken = 0;
        g_cap.pes.held.clear();
    }
    return r;
}

uint32_t Caption_Spawn() {
    g_cap.task = pmo_task_create("CaptionManagerMain", CaptionManagerMain, 0, 0, 1024);
    return 0;
}

uint32_t Caption_Finalize() { return 0; }

// Resetting the zones invalidates the pools at once, so the free lists are rebuilt from nothing.
// The task must not be working on captions at that time, as no lock covers the pools.
uint32_t Caption_Clear() {
    pmo_mzone_reset(g_cap.zoneCtrl);
    pmo_mzone_reset(g_cap.zoneData);
    pmo_mzone_reset(g_cap.zonePes);
    for (CaptionRecord& r : g_cap.records) r.chain = r.chainTail = nullptr;
    return CaptionManagerInitialize();
}

// Stops and joins the task before it empties the queue, so there is a single reader at any time.
// The flag is set first, so that the task leaves its loop when the wake event arrives.
void Caption_Stop() {
    g_cap.stop = true;
    if (g_cap.task >= 0) {
        const _event_t wake{};
        drtpfevent_post_wake(g_cap.queue, wake);
        pmo_task_join(g_cap.task);
    }
    g_cap.task = -1;
    // Nothing reads the queue any more: the PES records still queued are given back in order,
    // then those held behind them; senders blocked on a full queue are let go, and later events
    // are dropped (see the SendEvent).
    {
        std::lock_guard<std::mutex> hold(g_cap.pes.mutex);
        _event_t e;
        while (pmo_msgq_read_timed(g_cap.queue, &e, 0) == 1) {
            if (e.header.type != NOTIFY_DEMUX_UPDATE_PES) continue;
            sources().release_data(pes_handle(e));
            ++g_cap.pes.taken;
        }
        if (g_cap.pes.taken < g_cap.pes.queued) g_cap.pes.taken = g_cap.pes.queued;  // none is left queued
        give_back_due_locked();
    }
    pmo_msgq_clear(g_cap.queue);
}

uint32_t Caption_SendEvent(const _event_t* event) {
    if (event == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    if (event->header.type == NOTIFY_DEMUX_UPDATE_PES) {
        // PES data never takes the second half of the queue. The caption task posts its updates
        // to the DTV dispatcher, which is the sender here: with the queue full of PES the
        // dispatcher would wait for room while the caption task waits for room in the
        // dispatcher's queue. PES that come faster than captions are shown are given back unread
        // instead, in order (see PesOrder). The post never waits, so that it may be made under
        // the order's mutex.
        std::lock_guard<std::mutex> hold(g_cap.pes.mutex);
        // Stopped (checked under the mutex, so that the stop's give-back sees every event
        // queued before): the record is left alone, as the demux, stopped after the caption
        // model, may already have taken its records and filters back.
        if (g_cap.stop.load()) return 0;
        if (pmo_msgq_count(g_cap.queue) >= kCaptionQueueSlots / 2) {
            drop_pes_locked(*event);
            CAP_LOG(1, "PES dropped: caption queue busy\n");
            return 0;
        }
        void* slot = pmo_msgq_try_claim_base(g_cap.queue, 0);
        if (slot == nullptr) {
            drop_pes_locked(*event);
            return 0;
        }
        std::memcpy(slot, event, sizeof(*event));
        pmo_msgq_send_base(g_cap.queue, 0);
        // Raised after the event is visible to the task, yet taken cannot run ahead of it, because
        // pes_taken needs the mutex held here.
        ++g_cap.pes.queued;
        return 0;
    }
    if (g_cap.stop.load()) return 0;  // stopped: nobody would read it
    drtpfevent_post(g_cap.queue, *event);
    return 0;
}

// For a PES event that its sender could not deliver to this model: the record is given back in the
// same order as dropped ones.
uint32_t Caption_GiveBack(const _event_t* event) {
    if (event == nullptr || event->header.type != NOTIFY_DEMUX_UPDATE_PES) return DRTPF_ERR_BAD_ARGUMENT;
    std::lock_guard<std::mutex> hold(g_cap.pes.mutex);
    if (g_cap.stop.load()) return 0;  // as in Caption_SendEvent: the demux may have it back
    drop_pes_locked(*event);
    return 0;
}

uint32_t Caption_GetStatus(uint32_t* state) {
    std::shared_lock<std::shared_mutex> a(g_cap.records[0].lock);
    std::shared_lock<std::shared_mutex> b(g_cap.records[1].lock);
    const uint32_t v = (g_cap.records[0].state != 0 || g_cap.records[1].state != 0) ? 1 : 0;
    if (state != nullptr) *state = v;
    return 0;
}

// Index 0 is the entry for off and 1 onwards are the announced languages. An index above the
// announced count gives 0, because unused entries are kept zeroed.
uint32_t DRTPF_Model_Caption_GetLanguageCode(uint32_t kind, uint32_t index) {
    if (kind > 1) return 0;
    if (index == 0) return kCaptionLanguageOff;
    if (index > kCaptionLanguageEntries) return 0;
    const CaptionRecord& r = g_cap.records[kind];
    std::shared_lock<std::shared_mutex> hold(r.lock);
    return r.languageCount != 0 ? r.languages[index - 1].ISO_639_language_code : 0;
}

uint32_t DRTPF_Model_Caption_GetLanguage(uint32_t kind) {
    if (kind > 1) return 0;
    std::shared_lock<std::shared_mutex> hold(g_cap.records[kind].lock);
    return g_cap.records[kind].language;
}

uint32_t DRTPF_Model_Caption_GetLanguageEx(uint32_t kind) {
    if (kind > 1) return 0;
    const CaptionRecord& r = g_cap.records[kind];
    std::shared_lock<std::shared_mutex> hold(r.lock);
    // Reports the language only while captions are running, which includes the waits for a PID
    // change or a selection. DRTPF_Model_Caption_GetLanguage returns the stored setting in any
    // state.
    return (r.state == 4 || r.state == 6 || r.state == 7) ? r.language : 0;
}

uint32_t DRTPF_Model_Caption_GetLanguageNum(uint32_t kind) {
    if (kind > 1) return 0;
    std::shared_lock<std::shared_mutex> hold(g_cap.records[kind].lock);
    return g_cap.records[kind].languageCount;
}

void caption_set_live_current_source(uint32_t (*get_current)(caption_current_t* out)) {
    g_cap.live.get_current = get_current != nullptr ? get_current : no_current;
}

void caption_set_playback_sources(const caption_sources_t* s) { g_cap.playbackSources = s != nullptr ? *s : kPlaybackNone; }

void caption_set_update_observer(caption_update_observer_t observer, void* user) {
    g_cap.observer = observer;
    g_cap.observerUser = user;
}

namespace {
// Appends one code point in UTF-8, from one to four bytes. U+3042 takes the three-byte form and
// becomes E3 81 82.
void put_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}
}  // namespace

// Joins the text of a transfer's units. The caller must still own the transfer, as the chain is
// walked in place and goes back to the pool with the view's reply.
std::string caption_transfer_text_utf8(const CaptionTransfer* transfer) {
    std::string out;
    if (transfer == nullptr) return out;
    for (const CaptionDataUnit* u = transfer->chain; u != nullptr; u = u->link) {
        if (u->data_unit_parameter == 0x30 || u->data_unit_parameter == 0x31 || u->data_unit_parameter == 0x35) continue;
        size_t at = 0;
        while (u->buffer != nullptr && at + sizeof(TextInfo) <= u->dataLength) {
            // Copied out because the records have varying sizes and may start at an address not
            // aligned for TextInfo.
            TextInfo info;
            std::memcpy(&info, u->buffer + at, sizeof info);
            // A size smaller than the header would let the loop stand still or move by too little,
            // and one past the data would read beyond it, so the unit ends here.
            if (info.size < sizeof(TextInfo) || at + info.size > u->dataLength) break;
            const uint8_t* text = u->buffer + at + sizeof(TextInfo);
            // A text length that does not fit in its own record counts as empty; the record is
            // skipped and the next one is still read.
            const size_t len = info.text_length <= info.size - sizeof(TextInfo) ? info.text_length : 0;
            if ((info.flags_b & TEXTINFO_B_SYMBOLS) != 0) {
                for (size_t i = 0; i + 1 < len; i += 2)
                    put_utf8(out, quarn::broadcast::aribtext::entry_symbol_unicode(static_cast<uint16_t>(text[i] | (text[i + 1] << 8))));
            } else if (len > 0) {
                uint16_t units[512];
                size_t n = 0;
                if (DRTPF_GFX_SJIS2Unicode(text, len, units, sizeof units, &n) == 0) {
                    for (size_t i = 0; i < n; ++i) {
                        char32_t c = units[i];
                        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) {
                            // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000
                            // + (0x3D << 10) + 0x200 = 0x1F600.
                            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                            ++i;
                        }
                        put_utf8(out, c);
                    }
                }
            }
            at += info.size;
        }
    }
    return out;
}

caption_record_view_t caption_record(uint32_t kind) {
    const CaptionRecord& r = g_cap.records[kind & 1];
    std::shared_lock<std::shared_mutex> hold(r.lock);
    return {r.state, r.language, r.languageCount, r.groupId, r.timing, r.PID, r.managementInPes};
}

// Counts by walking the free lists without a lock, so the numbers are steady only while the
// caption task is not using the pools.
caption_pool_view_t caption_pools() {
    caption_pool_view_t v{0, 0, g_cap.spareCount};
    for (const CaptionTransfer* t = g_cap.freeTransfers; t != nullptr; t = t->link) v.freeTransfers++;
    for (const CaptionDataUnit* u = g_cap.freeDataUnits; u != nullptr; u = u->link) v.freeDataUnits++;
    return v;
}
