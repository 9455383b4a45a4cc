#include "tuner-server/models/epg/epg_update_all.h"

#include <cstring>

#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/core/system_model.h"
#include "tuner-server/models/epg/epg_data.h"
#include "tuner-server/models/epg/epg_log.h"
#include "tuner-server/models/epg/epg_model.h"
#include "tuner-server/models/epg/epg_persist.h"
#include "tuner-server/broadcast/section/section.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"
#include "tuner-server/models/live/model/dtv/tuner/tuner_manager.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace epg {
namespace {

constexpr uint32_t kListRecordSize = kChannelListRecordSize;

struct TsEntry {
    uint16_t transport_stream_id;
    uint16_t frequency;
};

struct UpdateAll {
    uint32_t kind = 0;
    uint8_t remaining_waves = 0;
    TsEntry table[kEpgUpdateMaxTs]{};
    uint32_t count = 0;
    int32_t index = -1;
    bool awaiting_input = false;
    uint32_t notice_time = 0;
    uint32_t notice_counter = 0;
    uint32_t section_counter = 0;
    uint32_t lock_resends = 0;
    uint32_t release_resends = 0;
    _pmo_stopwatch_t stopwatch{};
    uint32_t timeouts = 0;
    bool section_seen = false;
};
UpdateAll u;

bool is_dtv(uint32_t wave) { return wave >= 1 && wave <= 3; }
uint8_t next_wave(uint8_t wave) { return wave >= 3 ? 1 : static_cast<uint8_t>(wave + 1); }

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Tuning frequency of a channel record in MHz, from its band information.
uint16_t tuning_frequency(const uint8_t* record, uint8_t wave) {
    DtvChannelInfo channel;
    std::memcpy(&channel, record, sizeof(channel));
    BandInfo band{};
    return static_cast<uint16_t>(DRTPF_Model_DtvScanner_GetBandInfoFromChInfo(&channel, &band, wave));
}

// Number of channels of the wave, or -1 when its list cannot be read.
int32_t channel_count(uint8_t wave) {
    const model_peers_t& p = drtpf_model_peers();
    const uint8_t* list = nullptr;
    if (p.scanner_get_channel_list(&list, wave) != 0) {
        EPG_LOG("[ERR] can not get channel list\n");
        return -1;
    }
    int32_t n = -1;
    if (!list)
        EPG_LOG("[ERR] can not get channel list (channel_list == NULL)\n");
    else
        n = static_cast<int32_t>(le32(list));
    p.scanner_release_channel_list();
    return n;
}

// get_all_channel_list: the transport-stream table of the current wave.
void build_table() {
    std::memset(u.table, 0, sizeof(u.table));
    u.count = 0;
    const uint8_t wave = epg_current_wave();
    const model_peers_t& p = drtpf_model_peers();
    const uint8_t* list = nullptr;
    if (!is_dtv(wave) || p.scanner_get_channel_list(&list, wave) != 0) {
        EPG_LOG("[ERR] can not get channel list\n");
        return;
    }
    if (list) {
        const uint32_t n = le32(list);
        u.count = n < kEpgUpdateMaxTs ? n : kEpgUpdateMaxTs;
        for (uint32_t i = 0; i < u.count; ++i) {
            const uint8_t* ch = list + 4 + i * kListRecordSize;
            u.table[i].transport_stream_id = le16(ch + 2);
            u.table[i].frequency = tuning_frequency(ch, wave);
            EPG_LOG("[UP] [ts_info] index:[%2d], ts_id:[0x%04X], freq:[%d]\n",
                    static_cast<int>(i), u.table[i].transport_stream_id, u.table[i].frequency);
        }
    } else {
        EPG_LOG("[ERR] can not get channel list\n");
    }
    p.scanner_release_channel_list();
}

void post_progress(int32_t queue, uint32_t status, uint32_t done, uint16_t tsid) {
    _event_t e{};
    drtpfevent_initialize(&e, M_NOTIFY_EPG_UPDATE_PROGRESS, 0, 0, status, done,
                          u.count * kEpgUpdateUnits, tsid, 0);
    drtpfevent_post(queue, e);
}
uint32_t done_units() { return static_cast<uint32_t>(u.index + 1) * kEpgUpdateUnits; }
void post_finished(int32_t queue) { post_progress(queue, kEpgUpdateStatusFinished, done_units(), 0); }

void send_stop_play() { epg_model_send_request(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 0, 0, 0, 0, 0); }
void select_input(uint8_t wave) {
    epg_model_send_request(M_IO_REQUEST_SELECT_INPUT_SOURCE, wave, 0, 0, 0, 0);
}

// The request names the wave it tunes: the scan may have switched the input itself, and the
// system model's input source (the tuner's default) does not follow such a switch.
void send_start_transfer() {
    const TsEntry& ts = u.table[u.index];
    const uint8_t wave = epg_current_wave();
    epg_model_send_request(TUNER_REQUEST_START_TRANSFER, ts.frequency,
                           wave == 1 ? 0 : ts.transport_stream_id, 0,
                           DRTPF_Model_Tuner_GetWatchUnitNo(), wave);
}
void send_stop_transfer() {
    epg_model_send_request(TUNER_REQUEST_STOP_TRANSFER, DRTPF_Model_Tuner_GetWatchUnitNo(), 0, 0,
                           0, 0);
}

// start_tuner: a clean section store, then the current entry's transfer.
void start_tuner() {
    Section_ClearAllSection();
    send_start_transfer();
    EPG_LOG("[UP]  TsNum=[%d] TS_id=0x%04x Freq=%d\n", u.index,
            u.table[u.index].transport_stream_id, u.table[u.index].frequency);
}

void end_with_failure(const char* why) {
    u.lock_resends = 0;
    u.release_resends = 0;
    u.remaining_waves = 0;
    epg_model_set_status(kEpgIdle);
    post_finished(gDtvQueue);
    EPG_LOG("[UP] ---------%s\n", why);
}

void stop_collecting() {
    epg_model_set_status(kEpgUpdateStopping);
    epg_model_stop_filter();
    send_stop_transfer();
}

uint32_t result_of(const _event_t& reply) { return static_cast<uint32_t>(reply.params[0]); }

void log_error(const _event_t& reply) {
    EPG_LOG("[ERR] error type = 0x%08x, param[0] = 0x%08x\n", reply.header.type, result_of(reply));
}

uint8_t input_source() {
    uint8_t source = 0;
    DRTPF_Model_System_GetInputSource(&source);
    return source;
}

}  // namespace

void epga_reset() { u = UpdateAll{}; }

void epga_start(const _event_t& request) {
    const uint32_t kind = static_cast<uint32_t>(request.params[0]);
    u.awaiting_input = false;
    epg_model_clear_saved();
    if (kind == kEpgUpdateAll1Wave) {
        EPG_LOG("[UP] EPG_UPDATE_ALL_1_WAVE\n");
        const uint8_t source = input_source();
        if (source != epg_current_wave()) {
            epg_set_current_wave(source);
            if (is_dtv(source)) {
                set_load_request();
                wait_load_finish();
            }
        }
    } else if (kind == kEpgUpdateAll3Wave) {
        EPG_LOG("[UP] EPG_UPDATE_ALL_3_WAVE\n");
        u.remaining_waves = 3;
        uint8_t wave = epg_current_wave();
        uint8_t source = 0;
        if (is_dtv(wave)) {
            source = input_source();
        } else {
            wave = 1;
        }
        while (channel_count(wave) <= 0) {
            EPG_LOG("[UP] 放送波 %u には放送局が全くないので EPG取得処理を行わない\n", wave);
            wave = next_wave(wave);
            if (--u.remaining_waves == 0) {
                EPG_LOG("[UP] 放送局が全くないので EPG取得処理を行わない\n");
                epg_model_send_reply(request, 0x80000001u);
                return;
            }
        }
        epg_set_current_wave(wave);
        if (wave != source) {
            select_input(wave);
            u.awaiting_input = true;
        }
    } else if (kind == kEpgUpdateSelect1Wave) {
        EPG_LOG("[UP] EPG_UPDATE_SELECT_1_WAVE\n");
        const uint32_t wave = static_cast<uint32_t>(request.params[1]);
        if (!is_dtv(wave)) {
            EPG_LOG("[ERR] wave %d is not dtv\n", static_cast<int>(wave));
            epg_model_send_reply(request, 0x80000001u);
            return;
        }
        if (wave != input_source()) {
            select_input(static_cast<uint8_t>(wave));
            u.awaiting_input = true;
        }
        epg_set_current_wave(static_cast<uint8_t>(wave));
    } else {
        EPG_LOG("[UP] EPG_UPDATE_xxxxxxxxx\n");
        epg_model_send_reply(request, 0x80000001u);
        return;
    }
    u.kind = kind;
    epg_model_set_status(kEpgUpdateStarting);
    build_table();
    u.index = -1;
    if (!u.awaiting_input) send_stop_play();
    epg_model_send_reply(request, 0);
}

void epga_input_reply(const _event_t&) {
    set_load_request();
    wait_load_finish();
    if (u.awaiting_input) {
        send_stop_play();
        u.awaiting_input = false;
    }
}

void epga_req_freq(const _event_t& reply) {
    if (result_of(reply) != 0) {
        log_error(reply);
        if (reply.header.type == M_DTVPLAYER_REPLY_SELECT_CHANNEL) {
            end_with_failure("can not stop play");
        } else if (u.release_resends >= kEpgUpdateMaxResends) {
            end_with_failure("can not lock tuner");
        } else {
            EPG_LOG("[UP] can not unlock tuner\n");
            send_stop_transfer();
            ++u.release_resends;
        }
        return;
    }
    u.release_resends = 0;
    epg_model_set_status(kEpgUpdateTuning);
    if (u.count > 0 && u.index + 1 < static_cast<int32_t>(u.count)) {
        ++u.index;
        u.notice_counter = 0;
        start_tuner();
        return;
    }
    epg_model_set_status(kEpgIdle);
    EPG_LOG("[UP] #############################\n# END EPG_UPDATE_ALL\n");
    set_save_request();
    wait_save_finish();
    drtpf_model_peers().recorder_update_reservations(epg_current_wave());
    if (u.remaining_waves > 0) --u.remaining_waves;
    while (u.remaining_waves > 0) {
        const uint8_t wave = next_wave(epg_current_wave());
        epg_set_current_wave(wave);
        if (channel_count(wave) > 0) {
            epg_model_set_status(kEpgUpdateTuning);
            select_input(wave);
            u.index = 0;
            u.count = 0;
            u.notice_counter = 0;
            return;
        }
        EPG_LOG("[UP] 放送波 %u には放送局が全くないので EPG取得処理を行わない\n", wave);
        --u.remaining_waves;
    }
    post_finished(gDtvQueue);
    if (u.kind == kEpgUpdateAll3Wave) {
        const uint32_t now = pmo_time_getsystem();
        uint8_t bytes[4] = {static_cast<uint8_t>(now), static_cast<uint8_t>(now >> 8),
                            static_cast<uint8_t>(now >> 16), static_cast<uint8_t>(now >> 24)};
        DRTPF_Model_Pref_SetData(kPrefLastEpgUpdateAll, bytes, sizeof(bytes));
        DRTPF_Model_Pref_Flush();
    }
}

void epga_change_wave(const _event_t& reply) {
    if (result_of(reply) != 0) {
        EPG_LOG("[ERR] can not change wave now\n");
        return;
    }
    build_table();
    set_load_request();
    wait_load_finish();
    if (u.count == 0) {
        // The list emptied meanwhile: the scan ends here instead of tuning a missing entry.
        end_with_failure("can not lock tuner");
        return;
    }
    u.index = 0;
    start_tuner();
}

void epga_req_eit(const _event_t& reply) {
    if (result_of(reply) == 0) {
        u.lock_resends = 0;
        epg_model_set_status(kEpgUpdateCollecting);
        EPG_LOG("[UP] tuner locked\n");
        epg_model_start_filter();
        pmo_stopwatch_init(&u.stopwatch, kEpgUpdateTsStopwatchMs);
        pmo_stopwatch_start(&u.stopwatch);
        u.section_seen = false;
        u.timeouts = 0;
        u.notice_time = pmo_time_getsystem();
        return;
    }
    EPG_LOG("[UP] can not lock tuner\n");
    if (u.lock_resends >= kEpgUpdateMaxResends) {
        end_with_failure("can not lock tuner");
        return;
    }
    send_start_transfer();
    ++u.lock_resends;
}

void epga_stop(const _event_t& request) {
    epg_model_set_status(kEpgIdle);
    epg_model_stop_filter();
    send_stop_transfer();
    u.remaining_waves = 0;
    epg_model_send_reply(request, 0);
    post_finished(gModelQueue);
}

void epga_section_notice() {
    u.timeouts = 0;
    u.section_seen = true;
}

void epga_section_stored(int table_id) {
    if (u.index < 0 || u.index >= static_cast<int32_t>(u.count)) return;
    ++u.section_counter;
    const uint16_t tsid = u.table[u.index].transport_stream_id;
    if (table_id >= 0x50 && table_id <= 0x57 &&
        epga_is_complete(epg_store_of(epg_current_wave()), tsid)) {
        post_progress(gDtvQueue, kEpgUpdateStatusUpdating, done_units(), tsid);
        EPG_LOG("[UP] -----------updated TS[%d]\n", u.index);
        stop_collecting();
        u.section_counter = 0;
        return;
    }
    const uint32_t now = pmo_time_getsystem();
    if (now - u.notice_time > kEpgUpdateNoticeSeconds) {
        post_progress(gDtvQueue, kEpgUpdateStatusUpdating,
                      static_cast<uint32_t>(u.index) * kEpgUpdateUnits + u.notice_counter + 1,
                      tsid);
        u.section_counter = 0;
        u.notice_time = now;
        ++u.notice_counter;
    }
}

void epga_receive_timeout() {
    const uint32_t before = u.timeouts++;
    const bool silent = before > 0 && !u.section_seen;
    if (!silent && pmo_stopwatch_ask(&u.stopwatch) != PMO_STOPWATCH_EXPIRED) return;
    u.timeouts = 0;
    stop_collecting();
    const uint16_t tsid =
        u.index >= 0 && u.index < static_cast<int32_t>(u.count) ? u.table[u.index].transport_stream_id
                                                                : 0;
    post_progress(gDtvQueue, kEpgUpdateStatusGiveUp, done_units(), tsid);
    EPG_LOG("[UP] -----------give up to update TS[%d]\n", u.index);
    pmo_stopwatch_start(&u.stopwatch);
    u.section_seen = false;
}

int epga_is_complete(epgSubData_t* store, uint16_t transport_stream_id) {
    const uint32_t now = epg_now();
    const uint32_t now_segment = (now % kDaySeconds) / 10800;
    const model_peers_t& p = drtpf_model_peers();
    const uint8_t* services = nullptr;
    const bool got_list = p.scanner_get_service_list(&services, store->wave) == 0;
    const bool have_list = got_list && services;
    uint32_t matching = 0, examined = 0;
    int complete = 1;
    pmo_rwl_read_lock(epg_data_lock());
    epgTsList_t* ts = get_ts(store, transport_stream_id);
    if (!ts || !ts->service_top || ts->service_nums == 0) complete = 0;
    uint32_t seen = 0;
    for (epgServiceList_t* s = ts ? ts->service_top : nullptr; complete && s && seen < ts->service_nums;
         s = s->next, ++seen) {
        uint8_t type = 0;
        bool found = false;
        if (have_list) {
            const uint32_t n = le32(services);
            for (uint32_t i = 0; i < n && i < 300; ++i) {
                const uint8_t* rec = services + 4 + i * kListRecordSize;
                if (le16(rec + 2) == s->service_id) {
                    type = rec[8];
                    found = true;
                    break;
                }
            }
        }
        if (!found || (type != 0x01 && type != 0xA5)) continue;
        const int32_t r0 = s->segment_list[0][now_segment].version;
        const int32_t r1 = s->segment_list[4][0].version;
        if (r0 < 0 || r1 < 0) {
            complete = 0;
            break;
        }
        for (uint32_t i = now_segment; i < 64; ++i) {
            ++examined;
            const epgSegment_t& seg = s->segment_list[i / 8][i % 8];
            const int32_t want = i <= 31 ? r0 : r1;
            const uint32_t day = seg.receive_time - seg.receive_time % kDaySeconds;
            if (seg.version != want || day != store->data_day) {
                complete = 0;
                continue;
            }
            ++matching;
        }
    }
    if (complete && ts && seen == 0) complete = 0;
    pmo_rwl_read_unlock(epg_data_lock());
    if (got_list) p.scanner_release_service_list();
    EPG_LOG("ts_id:[0x%04X], section count : %d / %d complete = %d\n", transport_stream_id,
            static_cast<int>(matching), static_cast<int>(examined), complete);
    return complete;
}

uint32_t epga_ts_count() { return u.count; }
int32_t epga_ts_index() { return u.index; }
uint16_t epga_ts_id(uint32_t index) { return index < kEpgUpdateMaxTs ? u.table[index].transport_stream_id : 0; }
uint16_t epga_ts_frequency(uint32_t index) { return index < kEpgUpdateMaxTs ? u.table[index].frequency : 0; }

}  // namespace epg
