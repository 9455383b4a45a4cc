// Fixture of the download and board models: a fresh runtime on a test clock running from
// 2026-12-16 09:00 Japan time, the file store, empty saved data, the preference block and the
// mail storage loaded, the section manager running, and gDtvQueue as a queue the test reads.
// The model's handlers are called directly, as its main task would; its saving sub task runs.
// The neighbours (tuner lock, channel lists, area) are scripted by the test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"
#include "tools/tsgen/sections.h"
#include "tuner-server/broadcast/demux/demux.h"
#include "tuner-server/broadcast/section/section.h"
#include "tuner-server/broadcast/section/section_notify.h"
#include "tuner-server/models/core/mail_storage.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/epg/board_model.h"
#include "tuner-server/models/epg/download_model.h"
#include "tuner-server/runtime/core/pmo_lib.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

namespace dltest {

using Bytes = std::vector<uint8_t>;
namespace tg = quarn::tsgen;

// 2026-12-16 00:00:00 UTC = 09:00 Japan time.
inline constexpr int64_t kUtcNow = 1797379200;
inline constexpr int64_t kJstNow = kUtcNow + 32400;

// One entry of the stored schedule list as its file holds it.
struct StoredEntry {
    uint32_t start, duration, download_id;
    uint16_t service_id, version;
    uint8_t tag;
    bool operator==(const StoredEntry&) const = default;
};
// The entries of the stored schedule list, in their order.
inline std::vector<StoredEntry> stored_schedule() {
    uint8_t buf[1200] = {};
    uint32_t got = 0;
    MacPD_LoadData("/data/Download_LogoScheduleList.data", buf, sizeof buf, &got);
    std::vector<StoredEntry> out;
    for (uint32_t at = 168; at + 40 <= got; at += 40) {
        StoredEntry e{};
        std::memcpy(&e.start, buf + at + 20, 4);
        std::memcpy(&e.duration, buf + at + 24, 4);
        std::memcpy(&e.download_id, buf + at + 28, 4);
        std::memcpy(&e.service_id, buf + at + 32, 2);
        std::memcpy(&e.version, buf + at + 34, 2);
        e.tag = buf[at + 36];
        out.push_back(e);
    }
    if (got != 0) EXPECT_EQ(got, 168 + 40 * out.size());
    return out;
}

struct Scripted {
    uint32_t lock = 2;
    uint8_t source = 1;
    uint16_t area = 13, wide = 0;
    // (wave, network, ts) -> MHz; terrestrial service -> (MHz, index)
    std::vector<std::tuple<uint8_t, uint16_t, uint16_t, uint32_t>> ts;
    std::vector<std::tuple<uint16_t, uint32_t, uint32_t>> services;
};
inline Scripted g_script;

inline uint32_t s_lock(uint32_t) { return g_script.lock; }
inline uint32_t s_unit() { return 0; }
inline uint32_t s_ts(uint8_t wave, uint16_t network, uint16_t ts, uint32_t* mhz) {
    for (auto& [w, n, t, f] : g_script.ts)
        if (w == wave && t == ts && (network == 0xFFFF || n == network)) {
            *mhz = f;
            return 0;
        }
    return DRTPF_ERR_BAD_ARGUMENT;
}
inline uint32_t s_service(uint16_t sid, uint32_t* mhz, uint32_t* index) {
    for (auto& [s, f, i] : g_script.services)
        if (s == sid) {
            *mhz = f;
            *index = i;
            return 0;
        }
    return DRTPF_ERR_BAD_ARGUMENT;
}
inline void s_area(uint16_t* a, uint16_t* w) {
    *a = g_script.area;
    *w = g_script.wide;
}
inline uint32_t s_source(uint8_t* source) {
    *source = g_script.source;
    return 0;
}

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_script = Scripted{};
        ASSERT_EQ(pmo_libinit(), 0);
        pmo_clock_inject(kUtcNow, 1);  // real speed: waits for notifications time out
        quarn::Bundle::set_main(quarn::Bundle("tavrel.Quarn-Server", quarn::install::resources_dir()));
        quarn::UserDefaults::reset_standard();
        MacPD_resetHostState();
        MacPD_removeAllSaveData();
        ASSERT_EQ(pmo_mtd_libinit(), 0);
        DRTPF_Model_Pref_Reset();
        ASSERT_EQ(DRTPF_Model_Pref_Initialize(), 0u);
        ASSERT_EQ(DRTPF_Model_Pref_Spawn(), 0u);
        ASSERT_EQ(DRTPF_Model_Mail_Initialize(), 0u);
        gDtvQueue = pmo_msgq_create(kModelEventSize, 200, "DtvDispatcher");
        ASSERT_GT(gDtvQueue.load(), 0);
        ASSERT_EQ(Section_Initialize(), 0u);
        ASSERT_EQ(Section_Spawn(), 0u);
        model_peers_t peers{};
        peers.system_get_input_source = s_source;
        DRTPF_Model_SetPeers(peers);
        download_neighbours_t n{s_lock, s_unit, s_ts, s_service, s_area};
        Download_SetNeighbours(n);
        start_model();
    }
    void TearDown() override {
        stop_model();
        Section_Shutdown();
        DRTPF_Model_Mail_Stop();
        DRTPF_Model_Pref_Stop();
        DRTPF_Model_ResetQueueIds();
        DRTPF_Model_ResetPeers();
        Download_ResetNeighbours();
        pmo_mtd_finalize();
        pmo_clock_release();
        pmo_runtime_reset();
        DRTPF_Model_Pref_Reset();
        quarn::UserDefaults::reset_standard();
        quarn::Bundle::reset_main();
    }
    void start_model() {
        ASSERT_EQ(Download_Initialize(), 0u);
        ASSERT_EQ(download_spawn_subtask_for_test(), 0u);
        download_start_up();
        download_wait_save();
        drain();
    }
    void stop_model() { Download_Finalize(); }
    // The next process: what the model stored is all it finds.
    void restart_model() {
        stop_model();
        start_model();
    }

    // Everything the models sent so far.
    std::vector<_event_t> drain() {
        std::vector<_event_t> out;
        _event_t e;
        while (pmo_msgq_read_timed(gDtvQueue.load(), &e, 0) == 1) out.push_back(e);
        return out;
    }
    static std::vector<_event_t> of_type(const std::vector<_event_t>& all, uint32_t type) {
        std::vector<_event_t> out;
        for (const _event_t& e : all)
            if (e.header.type == type) out.push_back(e);
        return out;
    }
    static _event_t event(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0, uint64_t p3 = 0,
                          uint64_t p4 = 0, uint16_t txn = 7, uint16_t resp = 33) {
        _event_t e;
        drtpfevent_initialize(&e, type, txn, resp, p0, p1, p2, p3, p4);
        return e;
    }

    // Hands a section to the section manager as the demux would; the notification the section
    // manager sent (type 0 when none came). Other events queued before it are kept in `held`.
    _event_t deliver(uint8_t filter_id, const Bytes& s, uint16_t pid, int ms = 2000) {
        Bytes copy = s;
        demux_data_t data{};
        data.section = copy.data();
        data.length = uint32_t(copy.size());
        _event_t e;
        drtpfevent_initialize(&e, kNotifyDemuxReceiveSection, 0, 0, reinterpret_cast<uintptr_t>(&data), pid,
                              filter_id, 0, 0);
        EXPECT_EQ(Section_SendEvent(&e), 0u);
        for (;;) {
            _event_t got{};
            if (pmo_msgq_read_timed(gDtvQueue.load(), &got, ms) != 1) return _event_t{};
            if (got.header.type == kNotifySectionUpdateSection) return got;
            held.push_back(got);
        }
    }
    // Delivers every section; the last notification.
    _event_t deliver_all(uint8_t filter_id, const std::vector<tg::Section>& sections, uint16_t pid) {
        _event_t last{};
        for (const tg::Section& s : sections) last = deliver(filter_id, Bytes(s.begin(), s.end()), pid);
        return last;
    }

    // The mails of an account: (kind, text).
    static std::vector<std::pair<uint8_t, std::string>> mails(uint32_t account) {
        std::vector<std::pair<uint8_t, std::string>> out;
        DRTPF_MailRecord_t* r = nullptr;
        if (DRTPF_Model_Mail_GetMail(account, &r) != 0) return out;
        for (; r; r = r->pNext)
            out.emplace_back(r->mail.mail_type, std::string(reinterpret_cast<const char*>(r->mail.message),
                                                            r->mail.message_length));
        DRTPF_Model_Mail_ReleaseMail(account);
        return out;
    }
    static Bytes store_file(const char* name) {
        Bytes out;
        const int32_t h = pmo_mtd_file_open(name, PMO_MTD_FILE_READ);
        if (h < 0) return out;
        uint8_t buf[4096];
        for (;;) {
            const int32_t n = pmo_mtd_file_read(h, buf, sizeof buf);
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        pmo_mtd_file_close(h);
        return out;
    }

    std::vector<_event_t> held;
};

}  // namespace dltest
