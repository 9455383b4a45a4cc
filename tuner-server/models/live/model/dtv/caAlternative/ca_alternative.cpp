/*
 * Remembers which services the SDT links to as alternatives and offers one when the current
 * service is unavailable. Section updates reach caalt_handle_event through the task's queue, and
 * ParseSDT files the linkages in a cache ordered by latest refresh. An unavailable notice looks
 * the current service up there: a hit becomes the shared result and is announced to the DTV queue,
 * a miss sets state 2 so that the next parsed SDT tries again. Other threads fetch the result and
 * its message through the getters, under mutexes.
 */
#include "tuner-server/models/live/model/dtv/caAlternative/ca_alternative.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "tuner-server/broadcast/section/section.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"

inline constexpr uint32_t kModuleCaAlternative = 0x11;

#define CA_LOG(level, fmt, ...)                                                      \
    do {                                                                             \
        if (model_log_level(kModuleCaAlternative) >= (level))                        \
            pmo_printf("%s_%4d: " fmt, __func__, __LINE__, ##__VA_ARGS__);           \
    } while (0)
// Only prints; execution goes on after it.
#define CA_ASSERT() pmo_printf("%s_%4d: ASSERT\n", __func__, __LINE__)

namespace {

// A source service and its replacement, as a list node. src_sid 0xFFFF marks an empty entry;
// message is 0 for none, otherwise a slot number counted from 1.
struct Linkage {
    Linkage* next = nullptr;
    Linkage* prev = nullptr;
    uint16_t src_onid = 0, src_tsid = 0, src_sid = 0xFFFF;
    uint16_t dst_onid = 0, dst_tsid = 0, dst_sid = 0xFFFF;
    uint8_t message = 0;
};

// The text has no terminator and may fill the array, so readers must go by length.
struct Message {
    uint32_t length = 0;
    uint8_t text[kCaAltMessageMax] = {};
};

uint32_t no_current_service(uint16_t*, uint16_t*, uint16_t*) { return DRTPF_ERR_DEPENDENCY; }

struct CaAlt {
    Linkage cache[kCaAltLinkages];
    Linkage* head = nullptr;
    Message messages[kCaAltMessages];
    std::mutex messageMutex;
    std::mutex resultLock;  // the notified result, read by the live player's task
    uint16_t dst_onid = 0, dst_tsid = 0, dst_sid = 0xFFFF;
    uint8_t messageType = 0;
    uint64_t notifiedErrorId = 0, notifiedReturnCode = 0;
    // 0 stopped, 1 started, 2 waiting for an SDT after a lookup that found nothing.
    std::atomic<uint32_t> state{0};
    int32_t queue = 0;
    int32_t task = -1;
    std::atomic<bool> stop{false};
    std::atomic<caalt_current_service_t> current{no_current_service};
};
CaAlt g_ca;

// Links the array into one list in index order with all entries empty. Until this has run, head is
// null.
void ClearCache() {
    {
        std::lock_guard<std::mutex> hold(g_ca.messageMutex);
        for (Message& m : g_ca.messages) m.length = 0;
    }
    for (uint32_t i = 0; i < kCaAltLinkages; ++i) {
        Linkage& l = g_ca.cache[i];
        l = Linkage{};
        l.prev = i > 0 ? &g_ca.cache[i - 1] : nullptr;
        l.next = i + 1 < kCaAltLinkages ? &g_ca.cache[i + 1] : nullptr;
    }
    g_ca.head = &g_ca.cache[0];
}

void ClearResult() {
    // The getters take dst_sid 0xFFFF as no result and messageType 0 as no message.
    std::lock_guard<std::mutex> hold(g_ca.resultLock);
    g_ca.dst_onid = g_ca.dst_tsid = 0;
    g_ca.dst_sid = 0xFFFF;
    g_ca.messageType = 0;
}

// Keeps the latest refreshed entry first. Filled entries thus stay in front of empty ones, and a
// walk may stop at the first empty entry.
void move_to_head(Linkage* l) {
    // Linking the head in front of itself would close the list into a loop.
    if (l == g_ca.head) return;
    if (l->prev != nullptr) l->prev->next = l->next;
    if (l->next != nullptr) l->next->prev = l->prev;
    l->prev = nullptr;
    l->next = g_ca.head;
    g_ca.head->prev = l;
    g_ca.head = l;
}

// The first empty entry or the first with this source; failing both, the last entry.
Linkage* entry_for(uint16_t onid, uint16_t tsid, uint16_t sid) {
    // In a full cache the last entry is the one refreshed longest ago, and it is overwritten.
    // Lookups do not reorder the list, so they do not keep an entry alive.
    Linkage* last = g_ca.head;
    for (Linkage* l = g_ca.head; l != nullptr; l = l->next) {
        if (l->src_sid == 0xFFFF) return l;
        if (l->src_sid == sid && l->src_onid == onid && l->src_tsid == tsid) return l;
        last = l;
    }
    return last;
}

void post(uint32_t type, uint64_t p0, uint64_t p1, uint64_t p2 = 0) {
    _event_t e;
    drtpfevent_initialize(&e, type, 0, static_cast<uint16_t>(g_ca.queue), p0, p1, p2, 0, 0);
    drtpfevent_post(gDtvQueue.load(), e);
}

// Returns true once a table was read, even one without linkages. Each return after a successful
// get releases the section, so everything needed is copied out before that.
bool ParseSDT(uint8_t filter, uint16_t pid, uint16_t onid, uint16_t tsid) {
    void* rec = nullptr;
    if (Section_GetSection(pid, filter, &rec) != 0 || rec == nullptr) {
        CA_LOG(2, "no SDT (filter %u)\n", filter);
        return false;
    }
    const sdt_t* sdt = static_cast<const sdt_t*>(rec);
    // Linkages are filed under the onid passed in, so a table of another network must be turned
    // away.
    if (sdt->original_network_id != onid) {
        CA_LOG(1, "original_network_id mismatch (sdt: 0x%04x, cur: 0x%04x)\n", sdt->original_network_id, onid);
        Section_ReleaseSection(pid, filter);
        return false;
    }
    for (uint32_t i = 0; i < sdt->numberOfServiceData && i < SECTION_SERVICES_MAX; ++i) {
        const sdtServiceData_t& s = sdt->serviceData[i];
        if (s.linkage == nullptr) continue;
        const linkage_descriptor_t& d = *s.linkage;
        Linkage* l = entry_for(onid, tsid, s.service_id);
        l->src_onid = onid;
        l->src_tsid = tsid;
        l->src_sid = s.service_id;
        l->dst_onid = d.original_network_id;
        l->dst_tsid = d.transport_stream_id;
        l->dst_sid = d.service_id;
        l->message = 0;
        const uint32_t priv = d.privateDataLength < SECTION_LINKAGE_PRIVATE_MAX ? d.privateDataLength
                                                                                 : SECTION_LINKAGE_PRIVATE_MAX;
        // The first private byte picks the message slot; 0 or a number beyond the slots leaves the
        // linkage without a message. With 21 bytes and first byte 1, the 20 that follow go to
        // messages[0]. A single byte only refers to the slot and leaves its text alone.
        if (priv > 0 && d.private_data_byte[0] <= kCaAltMessages) {
            l->message = d.private_data_byte[0];
            if (l->message != 0 && priv > 1) {
                // A message longer than its slot is cut at the slot's 160 bytes.
                uint32_t n = priv - 1;
                if (n > kCaAltMessageMax) n = kCaAltMessageMax;
                // A caller of the message getter holds this mutex while it uses the text, so the
                // copy waits for its release.
                std::lock_guard<std::mutex> hold(g_ca.messageMutex);
                Message& m = g_ca.messages[l->message - 1];
                std::memcpy(m.text, &d.private_data_byte[1], n);
                m.length = n;
            }
        }
        move_to_head(l);
    }
    Section_ReleaseSection(pid, filter);
    return true;
}

bool FindCacheForCurrentService(uint16_t onid, uint16_t tsid, uint16_t sid) {
    for (Linkage* l = g_ca.head; l != nullptr && l->src_sid != 0xFFFF; l = l->next) {
        if (l->src_onid == onid && l->src_tsid == tsid && l->src_sid == sid) {
            // One lock around all four fields, so that readers get ids and message number of the
            // same linkage.
            std::lock_guard<std::mutex> hold(g_ca.resultLock);
            g_ca.dst_onid = l->dst_onid;
            g_ca.dst_tsid = l->dst_tsid;
            g_ca.dst_sid = l->dst_sid;
            g_ca.messageType = l->message;
            return true;
        }
    }
    return false;
}

void reply(const _event_t& request) {
    _event_t r;
    drtpfevent_make_reply(&r, request, 0);
    drtpfevent_post(gDtvQueue.load(), r);
}

void CaAlternativeMain(_pmo_taskinfo_t* task) {
    while (task->state.load() == 0 && !g_ca.stop.load())
        pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
    while (!g_ca.stop.load()) {
        _event_t e;
        if (pmo_msgq_read_timed(g_ca.queue, &e, PMO_MSGQ_WAIT_FOREVER) != 1) continue;
        // The empty wake event of CaAlternative_Stop must not reach the handler.
        if (g_ca.stop.load()) break;
        caalt_handle_event(e);
    }
}

}  // namespace

void caalt_handle_event(const _event_t& e) {
    uint16_t onid = 0, tsid = 0, sid = 0;
    // Asks for the ids while the event is handled, as the service may have changed while it was
    // queued.
    const auto current = [&] {
        if (g_ca.current.load()(&onid, &tsid, &sid) == 0) return true;
        CA_LOG(2, "no current event info\n");
        return false;
    };
    switch (e.header.type) {
        case CAALTERNATIVE_REQUEST_START:
            if (g_ca.state.load() != 0) CA_ASSERT();
            g_ca.state = 1;
            ClearResult();
            // Answered before the parse, so the requester does not wait for it. An SDT already
            // held is then used without waiting for an update.
            reply(e);
            if (current()) ParseSDT(kCaAltSdtActualFilter, kCaAltSdtPid, onid, tsid);
            break;
        case CAALTERNATIVE_REQUEST_STOP:
            g_ca.state = 0;
            reply(e);
            break;
        case NOTIFY_SECTION_UPDATE_SECTION: {
            // The top bit is masked off, so 0x80000000 passes as status 0 while 0x80000001 does
            // not.
            const uint32_t status = static_cast<uint32_t>(e.params[0]) & 0x7FFFFFFFu;
            if (e.params[1] != kCaAltSdtActualFilter || status != 0) break;
            if (!current()) break;
            if (ParseSDT(kCaAltSdtActualFilter, static_cast<uint16_t>(e.params[2]), onid, tsid) && g_ca.state.load() == 2) {
                // The saved ids of the earlier notice are sent if this table brought a linkage.
                // Found or not, the state returns to 1, so a notice gets one retry.
                if (FindCacheForCurrentService(onid, tsid, sid))
                    post(M_NOTIFY_CA_ALTERNATIVE_SERVICE, g_ca.notifiedErrorId, g_ca.notifiedReturnCode);
                g_ca.state = 1;
            }
            break;
        }
        case NOTIFY_CA_SERVICE_UNAVAILABLE: {
            // A nonzero first parameter is passed on as an error alone, with no lookup.
            if (e.params[0] != 0) {
                post(M_NOTIFY_ERROR_EVENT, e.params[0], e.params[1], e.params[2]);
                break;
            }
            // Kept for the retry in state 2, when this event is gone.
            g_ca.notifiedErrorId = e.params[1];
            g_ca.notifiedReturnCode = e.params[2];
            if (current() && FindCacheForCurrentService(onid, tsid, sid)) {
                // On a hit the alternative is posted ahead of the error; on a miss the error goes
                // out alone.
                post(M_NOTIFY_CA_ALTERNATIVE_SERVICE, e.params[1], e.params[2]);
                post(M_NOTIFY_ERROR_EVENT, 0, e.params[1], e.params[2]);
            } else {
                post(M_NOTIFY_ERROR_EVENT, 0, e.params[1], e.params[2]);
                g_ca.state = 2;
            }
            break;
        }
        default:
            CA_LOG(1, "invalid event type (%d)\n", static_cast<int>(e.header.type));
            CA_ASSERT();
            break;
    }
}

uint32_t CaAlternative_Initialize() {
    g_ca.stop = false;
    g_ca.task = -1;
    g_ca.state = 0;
    const int32_t q = pmo_msgq_create(kModelEventSize, kCaAltQueueSlots, kCaAltQueueName);
    g_ca.queue = q > 0 ? q : 0;
    ClearCache();
    ClearResult();
    return 0;
}

uint32_t CaAlternative_Spawn() {
    g_ca.task = pmo_task_create("CaAlternative", CaAlternativeMain, 0, 0, 1024);
    return 0;
}

uint32_t CaAlternative_Finalize() { return 0; }

uint32_t CaAlternative_Clear() {
    ClearCache();
    ClearResult();
    return 0;
}

void CaAlternative_Stop() {
    // Set before the wake event, so that the woken task sees it and ends.
    g_ca.stop = true;
    if (g_ca.task >= 0) {
        const _event_t wake{};
        drtpfevent_post_wake(g_ca.queue, wake);
        pmo_task_join(g_ca.task);
    }
    g_ca.task = -1;
    // Nothing reads the queue any more: senders blocked on a full queue are let go, and later
    // events are dropped (see the SendEvent).
    pmo_msgq_clear(g_ca.queue);
}

uint32_t CaAlternative_SendEvent(const _event_t* event) {
    if (event == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    if (g_ca.stop.load()) return 0;  // stopped: nobody would read it
    drtpfevent_post(g_ca.queue, *event);
    return 0;
}

uint32_t CaAlternative_GetAlternativeService(uint16_t* onid, uint16_t* tsid, uint16_t* sid) {
    std::lock_guard<std::mutex> hold(g_ca.resultLock);
    // Tested before the pointers, so without a result null pointers also give
    // DRTPF_ERR_DEPENDENCY.
    if (g_ca.dst_sid == 0xFFFF) return DRTPF_ERR_DEPENDENCY;
    if (onid == nullptr || tsid == nullptr || sid == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    *onid = g_ca.dst_onid;
    *tsid = g_ca.dst_tsid;
    *sid = g_ca.dst_sid;
    return 0;
}

// On success the message mutex stays locked and text points into the slot, so the caller must call
// DRTPF_Model_CaAlternative_ReleaseMessage on the same thread. After an error nothing is locked
// and there must be no release.
uint32_t DRTPF_Model_CaAlternative_GetMessage(const uint8_t** text, uint32_t* length) {
    uint8_t type = 0;
    {
        std::lock_guard<std::mutex> hold(g_ca.resultLock);
        type = g_ca.messageType;
    }
    if (type == 0) return DRTPF_ERR_DEPENDENCY;
    if (text == nullptr || length == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    g_ca.messageMutex.lock();
    const Message& m = g_ca.messages[type - 1];
    *text = m.text;
    *length = m.length;
    return 0;
}

void DRTPF_Model_CaAlternative_ReleaseMessage() { g_ca.messageMutex.unlock(); }

void CaAlternative_SetCurrentServiceSource(caalt_current_service_t source) {
    // Null brings the default back, so the stored pointer can be called without a test.
    g_ca.current = source != nullptr ? source : no_current_service;
}

uint32_t caalt_state() { return g_ca.state.load(); }

// Lists the latest refreshed linkage first and stops at max or at the first empty entry.
uint32_t caalt_linkages(caalt_linkage_view_t* out, uint32_t max) {
    uint32_t n = 0;
    for (Linkage* l = g_ca.head; l != nullptr && l->src_sid != 0xFFFF && n < max; l = l->next)
        out[n++] = {l->src_onid, l->src_tsid, l->src_sid, l->dst_onid, l->dst_tsid, l->dst_sid, l->message};
    return n;
}
