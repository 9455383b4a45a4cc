/*
 * Stands in for the filter and AV hardware behind the demux manager, so a test can script device
 * results and inspect the calls made. SetUp creates the shared state in g_filters and g_av, then
 * installs kScripted, whose plain functions reach that state through the two pointers. A test
 * writes a section into a filter's ring and queues a result; the demux collects it through
 * f_get_result, and its events are read back from the two dispatcher queues. Mutexes and condition
 * variables in the state hand results from the test to a waiting demux task.
 */
#include "tuner-server/broadcast/demux/tests/demux_fixture.h"
#include "platform/broadcast/crc.h"

#include <chrono>
#include <cstring>

#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/runtime/core/pmo_lib.h"
#include "tuner-server/runtime/core/pmo_msgq.h"

namespace demux_test {

namespace {

// Set from SetUp to TearDown; the device functions dereference it without a null check.
ScriptedFilters *g_filters = nullptr;
ScriptedAv *g_av = nullptr;
// The addresses of these five bytes serve as AV handles, and index_of gets the decoder index back
// by subtraction. Nothing here reads through such a handle.
char g_av_handles[5];

// Forward distance with wrap: from 900 to 100 in a ring of 1000 is 200. Equal positions give 0, so
// a write position that has reached the limit counts as no room, not as an empty ring.
uint32_t ring_dist(uint32_t from, uint32_t to, uint32_t len) { return to >= from ? to - from : to + len - from; }

template <typename Pred>
bool wait_until(std::unique_lock<std::mutex> &lk, std::condition_variable &cv, uint32_t timeout_ms, Pred pred) {
    // 0xFFFFFFFF means no deadline, so the wait ends only once the predicate holds. The caller
    // must already hold lk.
    if (timeout_ms == 0xFFFFFFFFu) {
        cv.wait(lk, pred);
        return true;
    }
    return cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), pred);
}

// Filter controller.
int32_t f_alloc(uint8_t id, uint64_t offset, uint64_t size, pd_filter_handle_t **out) {
    auto &s = *g_filters;
    // f() creates the entry on first use. Map nodes don't move when other ids are added, so the
    // handle pointer given out here and stored in results stays valid.
    auto &f = s.f(id);
    f.handle.filterId = id;
    f.handle.bufOffset = offset;
    f.handle.bufSize = size;
    f.handle.kind = id <= 1 ? PD_FILTER_KIND_PES : id == 102 ? PD_FILTER_KIND_PCR : PD_FILTER_KIND_SECTION;
    *out = &f.handle;
    return 0;
}
uint8_t *f_convert(uint64_t offset) { return g_filters->buffer.data() + offset; }
int32_t f_set_user(pd_filter_handle_t *h, void *u) {
    h->userData = u;
    return 0;
}
void *f_get_user(pd_filter_handle_t *h) { return h->userData; }
int32_t f_set_data(pd_filter_handle_t *h, const uint8_t *m, const uint8_t *k, const uint8_t *o) {
    std::lock_guard<std::mutex> lk(g_filters->mu);
    auto &f = g_filters->f(h->filterId);
    std::memcpy(f.match, m, 16);
    std::memcpy(f.mask, k, 16);
    std::memcpy(f.mode, o, 16);
    return 0;
}
int32_t f_start(pd_filter_handle_t *h, uint32_t pid) {
    std::lock_guard<std::mutex> lk(g_filters->mu);
    auto &f = g_filters->f(h->filterId);
    // 0xFFFF keeps the PID from an earlier start.
    if (pid != 0xFFFF) h->pid = pid;
    // Recorded before the scripted result is returned, so a start that is made to fail is counted
    // too.
    f.started = true;
    f.starts++;
    return g_filters->start_result;
}
int32_t f_stop(pd_filter_handle_t *h) {
    std::lock_guard<std::mutex> lk(g_filters->mu);
    auto &f = g_filters->f(h->filterId);
    f.started = false;
    f.stops++;
    return 0;
}
int32_t f_modify(pd_filter_handle_t *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    g_filters->modifies++;
    return 0;
}
int32_t f_enabled(pd_filter_handle_t *) { return 1; }
int32_t f_get_result(pd_filter_result_t *out, uint32_t timeout_ms) {
    auto &s = *g_filters;
    std::unique_lock<std::mutex> lk(s.mu);
    if (!wait_until(lk, s.cv, timeout_ms, [&] { return !s.results.empty() || s.escapes > 0; }))
        return PD_FILTER_ERR_TIMEOUT;
    // Queued results go out before a pending escape is honoured, so an escape doesn't discard
    // sections already announced.
    if (!s.results.empty()) {
        *out = s.results.front();
        s.results.pop_front();
        return 0;
    }
    // Escapes are counted, not flagged: each one ends one call, even if it was posted before the
    // wait began.
    s.escapes--;
    return PD_FILTER_ERR_NOT_AVAILABLE;
}
int32_t f_result_current(const pd_filter_result_t *r) {
    if (r->handle == nullptr || r->kind == PD_FILTER_KIND_PCR) return 1;
    std::lock_guard<std::mutex> lk(g_filters->mu);
    // A result carries the re-arm count from when it was queued. One queued at count 1 is stale
    // once f_set_buffer has raised the count to 2.
    return g_filters->f(r->handle->filterId).rearms == r->rearms ? 1 : 0;
}
int32_t f_escape() {
    std::lock_guard<std::mutex> lk(g_filters->mu);
    g_filters->escapes++;
    g_filters->cv.notify_all();
    return 0;
}
int32_t f_set_buffer(pd_filter_handle_t *h, uint32_t wp, uint32_t adv) {
    std::lock_guard<std::mutex> lk(g_filters->mu);
    auto &f = g_filters->f(h->filterId);
    // 0xFFFFFFFF leaves the write position alone and doesn't count as a re-arm, so queued results
    // stay current when only the limit moves.
    if (wp != 0xFFFFFFFFu) {
        f.wp = wp;
        f.rearms++;
    }
    // The limit advances modulo the ring: 900 plus 200 in a ring of 1000 gives 100. From the unset
    // value 0xFFFFFFFF the 32-bit sum wraps, so a first advance of 1000 in a ring of 4096 gives
    // 999.
    if (adv != 0xFFFFFFFFu && adv != 0) f.limit = uint32_t(f.limit + adv) % uint32_t(h->bufSize);
    return 0;
}

// AV controller.
uint32_t index_of(pd_av_handle_t *h) { return uint32_t(reinterpret_cast<char *>(h) - g_av_handles); }
int32_t a_alloc(uint8_t i, pd_av_handle_t **out) {
    *out = av_handle(i);
    return 0;
}
int32_t a_start(pd_av_handle_t *h, uint32_t pid, uint16_t tr) {
    std::lock_guard<std::mutex> lk(g_av->mu);
    g_av->calls.push_back({index_of(h), true, pid, tr});
    // The call is logged either way, but the status changes only when the scripted result is
    // success.
    if (g_av->start_result == 0) g_av->status[index_of(h)] = 1;
    return g_av->start_result;
}
int32_t a_stop(pd_av_handle_t *h) {
    std::lock_guard<std::mutex> lk(g_av->mu);
    g_av->calls.push_back({index_of(h), false, 0, 0});
    if (g_av->stop_result == 0) g_av->status[index_of(h)] = 0;
    return g_av->stop_result;
}
int32_t a_get_note(pd_av_handle_t **h, uint8_t *code, uint64_t *value, uint32_t timeout_ms) {
    auto &s = *g_av;
    std::unique_lock<std::mutex> lk(s.mu);
    if (!wait_until(lk, s.cv, timeout_ms, [&] { return !s.notes.empty(); })) return PD_AV_TIMEOUT;
    auto [i, c, v] = s.notes.front();
    s.notes.pop_front();
    *h = av_handle(i);
    *code = c;
    *value = v;
    return 0;
}
uint8_t a_status(pd_av_handle_t *h) {
    std::lock_guard<std::mutex> lk(g_av->mu);
    return g_av->status[index_of(h)];
}
uint8_t a_displayed(pd_av_handle_t *, uint32_t *pts) {
    std::lock_guard<std::mutex> lk(g_av->mu);
    if (pts) *pts = g_av->pts;
    // The step is added after the value is handed out, even when pts is null: from 100 with step
    // 10, successive queries give 100, then 110.
    g_av->pts += g_av->pts_step;
    return g_av->displayed;
}
int32_t a_picture(pd_av_picture_info_t *o) {
    *o = {3, 2, 0, 0, 1920, 1080, 1920, 1080};
    return 0;
}
int32_t a_audio(pd_av_audio_info_t *o) {
    *o = {3, 2};
    return 0;
}
int32_t a_mute(pd_av_handle_t *, uint32_t) { return 0; }
int32_t a_dual(pd_av_handle_t *, uint32_t) { return 0; }
int32_t a_add(pd_av_handle_t *, void **buf, uint32_t size, uint32_t *id) {
    std::lock_guard<std::mutex> lk(g_av->mu);
    if (g_av->add_result != 0) return g_av->add_result;
    *id = g_av->next_clip++;
    // Each clip has its own vector under a fresh id, sized once, so the pointer handed out holds
    // until a_remove erases it.
    auto &b = g_av->buffers[*id];
    b.resize(size);
    *buf = b.data();
    return 0;
}
int32_t a_remove(pd_av_handle_t *, uint32_t id) {
    std::lock_guard<std::mutex> lk(g_av->mu);
    g_av->buffers.erase(id);
    return 0;
}
pd_av_filter_t *a_filter(pd_av_handle_t *) { return nullptr; }
void a_set_user(pd_av_handle_t *, uintptr_t) {}
void o_connect() {}
void o_fs(uint32_t) {}
void o_ch(uint32_t) {}
void o_spdif(uint32_t) {}
int32_t p_stc(pd_filter_handle_t *, uint32_t control) {
    g_filters->stc_controls.push_back(control);
    return 0;
}

// Filled by position, so the order must follow the members of demux_device_ops_t. Swapping entries
// of the same signature, such as a_mute and a_dual, would still compile.
const demux_device_ops_t kScripted = {
    f_alloc, f_convert, f_set_user, f_get_user,  f_set_data, f_start, f_stop,   f_modify,  f_enabled,
    f_get_result, f_result_current, f_escape, f_set_buffer, a_alloc, a_start, a_stop, a_get_note, a_status,
    a_displayed, a_picture, a_audio, a_mute, a_dual, a_add, a_remove, a_filter, a_set_user, o_connect, o_fs,
    o_ch, o_spdif, p_stc,
};

}  // namespace

uint32_t crc32_bits(const uint8_t *data, size_t len) { return quarn::broadcast::crc32_mpeg2(data, len); }

std::vector<uint8_t> section(uint8_t table_id, uint16_t ext, uint8_t version, uint8_t number, uint8_t last,
                             const std::vector<uint8_t> &body) {
    // The version has five bits: 3 gives 0xC7, and higher bits are lost in bits that are already
    // set.
    std::vector<uint8_t> s = {table_id, 0, 0, uint8_t(ext >> 8), uint8_t(ext), uint8_t(0xC1 | (version << 1)),
                              number, last};
    for (uint8_t b : body) s.push_back(b);
    // Counts what follows the first three bytes, including the CRC not yet appended: an empty body
    // gives 8 + 4 - 3 = 9, for 12 bytes in all. It must be filled in before the CRC is computed
    // over it.
    const size_t length = s.size() + 4 - 3;
    s[1] = uint8_t(0xB0 | (length >> 8));
    s[2] = uint8_t(length);
    const uint32_t crc = crc32_bits(s.data(), s.size());
    for (int i = 3; i >= 0; i--) s.push_back(uint8_t(crc >> (8 * i)));
    return s;
}

std::vector<uint8_t> section_of_length(uint8_t table_id, uint32_t length, uint8_t number, uint8_t last) {
    // Twelve bytes are header and CRC, so 1024 gives a body of 1012. The subtraction is unsigned,
    // so length must be at least 12.
    return section(table_id, 1, 0, number, last, std::vector<uint8_t>(length - 12, 0x5A));
}

uint8_t *ScriptedFilters::ring(uint32_t id) { return buffer.data() + f(id).handle.bufOffset; }

uint32_t ScriptedFilters::write(uint32_t id, const std::vector<uint8_t> &bytes, bool do_announce) {
    uint32_t end;
    {
        std::lock_guard<std::mutex> lk(mu);
        auto &fl = f(id);
        const uint32_t size = uint32_t(fl.handle.bufSize);
        // With the write position at 900 and the limit at 100 in a ring of 1000, 200 bytes fit and
        // 201 don't. A refused section leaves the ring untouched, queues a near-full result and
        // returns 0xFFFFFFFF.
        if (fl.limit != 0xFFFFFFFFu && ring_dist(fl.wp, fl.limit, size) < bytes.size()) {
            results.push_back({PD_FILTER_KIND_SECTION, PD_FILTER_STATUS_NEAR_FULL, &fl.handle, 0, fl.rearms});
            cv.notify_all();
            return 0xFFFFFFFFu;
        }
        uint8_t *r = ring(id);
        for (size_t i = 0; i < bytes.size(); i++) r[(fl.wp + i) % size] = bytes[i];
        fl.wp = uint32_t((fl.wp + bytes.size()) % size);
        end = fl.wp;
    }
    // Called after the block above has released mu, because announce locks the same non-recursive
    // mutex.
    if (do_announce) announce(id, PD_FILTER_STATUS_SECTION, end);
    return end;
}

void ScriptedFilters::announce(uint32_t id, uint32_t status, uint32_t end_pos) {
    std::lock_guard<std::mutex> lk(mu);
    auto &fl = f(id);
    results.push_back({uint32_t(fl.handle.kind), status, &fl.handle, end_pos, fl.rearms});
    cv.notify_all();
}

void ScriptedAv::notify(uint32_t index, uint8_t code, uint64_t value) {
    std::lock_guard<std::mutex> lk(mu);
    notes.emplace_back(index, code, value);
    cv.notify_all();
}

size_t ScriptedAv::count(uint32_t index, bool start) {
    std::lock_guard<std::mutex> lk(mu);
    size_t n = 0;
    for (auto &c : calls) n += c.index == index && c.start == start;
    return n;
}

ScriptedFilters &filters() { return *g_filters; }
ScriptedAv &av() { return *g_av; }
// index must be 0 to 4.
pd_av_handle_t *av_handle(uint32_t index) { return reinterpret_cast<pd_av_handle_t *>(&g_av_handles[index]); }

void DemuxTest::SetUp() {
    ASSERT_EQ(pmo_libinit(), 0);
    gDtvQueue = pmo_msgq_create(kModelEventSize, 200, "DtvDispatcher");
    gDtvSubQueue = pmo_msgq_create(kModelEventSize, 200, "DtvDispatcherSub");
    g_filters = new ScriptedFilters;
    g_filters->buffer.assign(PD_FILTER_BUFFER_SIZE, 0);
    g_av = new ScriptedAv;
    // Installed after both state objects exist, since the scripted functions use them at once.
    Demux_SetDeviceOps(&kScripted);
    DRTPF_Model_ResetPeers();
}

void DemuxTest::TearDown() {
    // Shutdown comes first, while the scripted functions and their state are still there for any
    // device call it makes.
    Demux_Shutdown();
    Demux_SetDeviceOps(nullptr);
    DRTPF_Model_ResetPeers();
    DRTPF_Model_ResetQueueIds();
    pmo_runtime_reset();
    delete g_filters;
    delete g_av;
    g_filters = nullptr;
    g_av = nullptr;
}

void DemuxTest::start_demux(bool spawn) {
    // A failed ASSERT returns from this helper only; the calling test runs on unless it checks for
    // a fatal failure.
    ASSERT_EQ(Demux_Initialize(), 0u);
    if (spawn) {
        ASSERT_EQ(Demux_Spawn(), 0u);
    }
    spawned_ = spawn;
}

bool DemuxTest::next_main(_event_t *out, int ms) { return pmo_msgq_read_timed(gDtvQueue.load(), out, ms) == 1; }
bool DemuxTest::next_sub(_event_t *out, int ms) { return pmo_msgq_read_timed(gDtvSubQueue.load(), out, ms) == 1; }

bool DemuxTest::wait_main(uint32_t type, _event_t *out, int ms) {
    // Events set aside by an earlier wait are searched first, so replies may be awaited in a
    // different order from their arrival.
    for (auto it = seen_.begin(); it != seen_.end(); ++it)
        if (it->header.type == type) {
            *out = *it;
            seen_.erase(it);
            return true;
        }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        _event_t e;
        // Reads in 50 ms slices so that the deadline is checked again even when the queue stays
        // silent.
        if (!next_main(&e, 50)) continue;
        if (e.header.type == type) {
            *out = e;
            return true;
        }
        seen_.push_back(e);
    }
    return false;
}

uint32_t DemuxTest::request(uint32_t type, uint64_t p0, uint64_t p1, uint64_t p2, uint64_t p3, uint64_t p4) {
    _event_t e;
    const uint16_t tr = transaction_++;
    drtpfevent_initialize(&e, type, tr, 0, p0, p1, p2, p3, p4);
    // 0xDEADBEEF stands for both a failed send and a missing reply, keeping them apart from the 0
    // that tests expect on success.
    if (Demux_SendEvent(&e) != 0) return 0xDEADBEEF;
    _event_t reply;
    if (!wait_main(drtpfevent_reply_type(type), &reply)) return 0xDEADBEEF;
    // Replies are matched by type alone, so this check catches one left over from an earlier
    // request.
    EXPECT_EQ(reply.header.transactionId, tr);
    return uint32_t(reply.params[0]);
}

uint32_t DemuxTest::start_filter(uint8_t id, uint16_t pid, uint32_t timeout, uint32_t repeat, uint32_t user) {
    // The event carries the PID first and the filter id second, the reverse of this function's
    // arguments.
    return request(0x80220301u, pid, id, timeout, repeat, user);
}

}  // namespace demux_test
