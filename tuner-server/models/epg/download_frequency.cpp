// Frequency-change periods of the terrestrial channels from the SDTT on PID 0x28: the table
// kept with the schedule list, the broadcast-mail notice and the time of the next
// frequency-list update that the channel scanner reads.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "tuner-server/broadcast/section/section.h"
#include "tuner-server/models/core/mail_storage.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/epg/download_internal.h"
#include "tuner-server/models/epg/epg_intake.h"

namespace download {

namespace {

constexpr uint32_t kPrefFrequencyVersion = 2;
constexpr uint32_t kPrefSdttWeakVersion = 128;
constexpr uint32_t kPrefCanClearAutoScan = 129;
constexpr uint32_t kPrefFrequencyUpdateTime = 132;
constexpr uint32_t kAreaVersions = 63;

const char kNoticeHead[] =
    "チャンネル自動更新予告\n下記の期間に地上デジタル放送のチャンネルが変更される予定です。\n";
static_assert(sizeof(kNoticeHead) - 1 == 128);

uint32_t now() { return static_cast<uint32_t>(pmo_time_getsystem()); }

uint16_t version_of(uint32_t area) {
    uint16_t v = 0;
    std::memcpy(&v, model().frequencyVersion + 2 * area, 2);
    return v;
}
void set_version(uint32_t area, uint16_t v) { std::memcpy(model().frequencyVersion + 2 * area, &v, 2); }

// Runtime seconds of 00:00 of an MJD date.
uint32_t day_start(uint16_t mjd) {
    const uint8_t t[5] = {uint8_t(mjd >> 8), uint8_t(mjd & 0xFF), 0, 0, 0};
    return epg::get_epg_noptime(t);
}

struct Period {
    uint16_t mjd;
    uint8_t days;
};

}  // namespace

void LoadSettingData() {
    Model& m = model();
    const bool ok = DRTPF_Model_Pref_GetData(kPrefFrequencyVersion, m.frequencyVersion, 126) == 0 &&
                    DRTPF_Model_Pref_GetData(kPrefSdttWeakVersion, &m.trSdttWeakVersion, 1) == 0 &&
                    DRTPF_Model_Pref_GetData(kPrefCanClearAutoScan, &m.canClearAutoScanOn, 1) == 0;
    if (!ok) {
        DL_LOG("DlSettingDataが壊れていた\n");
        std::memset(m.frequencyVersion, 0xFF, sizeof m.frequencyVersion);
        m.trSdttWeakVersion = 0x20;
        m.canClearAutoScanOn = 0;
    }
}

void SaveSettingData() {
    Model& m = model();
    DRTPF_Model_Pref_SetData(kPrefFrequencyVersion, m.frequencyVersion, 126);
    DRTPF_Model_Pref_SetData(kPrefSdttWeakVersion, &m.trSdttWeakVersion, 1);
    DRTPF_Model_Pref_SetData(kPrefCanClearAutoScan, &m.canClearAutoScanOn, 1);
    DRTPF_Model_Pref_Flush();
}

void SendMailForFrequencyUpdate(const FrequencyTable& table) {
    uint32_t latest = 0;
    for (uint32_t i = 0; i < table.count && i < 16; ++i)
        latest = std::max(latest, table.period[i].start + table.period[i].days * 86400u);
    if (latest <= now()) {
        DL_LOG("周波数変更予定が過去なのでお知らせメッセージを出さない\n");
        return;
    }
    std::string text(kNoticeHead);
    for (uint32_t i = 0; i < table.count && i < 16; ++i) {
        const FrequencyPeriod& p = table.period[i];
        _pmo_datetime_t a{}, b{};
        pmo_time_to_datetime(p.start, &a);
        char line[64];
        if (p.days <= 1) {
            std::snprintf(line, sizeof line, "%d/%2d/%2d\n ", int(a.year), int(a.month), int(a.day));
        } else {
            pmo_time_to_datetime(p.start + (p.days - 1u) * 86400u, &b);
            std::snprintf(line, sizeof line, "%d/%2d/%2d～%d/%2d/%2d\n ", int(a.year), int(a.month),
                          int(a.day), int(b.year), int(b.month), int(b.day));
        }
        text += line;
    }
    DRTPF_MailDesc_t mail{};
    mail.message_length = static_cast<uint32_t>(text.size());
    mail.message = reinterpret_cast<const uint8_t*>(text.c_str());  // the zero byte follows
    mail.mail_type = 1;
    mail.ident[0] = 0xFF;
    mail.ident[1] = 0xFF;
    uint32_t id = 0;
    const uint32_t ans = DRTPF_Model_Mail_Add(1, &mail, &id);
    DL_LOG("ans = 0x%x, mailId = %d\n", unsigned(ans), int(id));
    DRTPF_Model_Mail_Commit(1);
    const uint64_t account[] = {1};
    SendNotifyEvent(M_NOTIFY_MAIL_RECEIVED, account, 1);
}

void HandleSdttStandard(const _event_t& e) {
    Model& m = model();
    const uint16_t ext = static_cast<uint16_t>(e.params[4]);
    void* p = nullptr;
    if (Section_GetSubTable(ext, 20, &p) != 0 || p == nullptr) {
        DL_LOG("[WARN] SDTT取得失敗\n");
        return;
    }
    const sdtt_t& t = *static_cast<const sdtt_t*>(p);
    if (t.maker_id != 0xFF || t.model_id != 0xF8) {
        DL_LOG("[WARN] maker_id, model_idの不一致 [0x%04x, 0x%04x != 0x%04x, 0x%04x]\n", t.maker_id,
               t.model_id, 0xFF, 0xF8);
        Section_ReleaseSubTable(p, 20);
        return;
    }
    uint16_t area = 0, wide = 0;
    download_neighbours().get_area_code(&area, &wide);
    Period collected[16];
    uint32_t n = 0;
    bool need = false;
    const sdttContentsData_t* content = t.num_of_contents == 1 ? t.contents[0] : nullptr;
    if (content && content->downloadContent) {
        for (uint32_t d = 0; d < content->numberOfDownloadContent; ++d) {
            const download_content_descriptor_t* dcd = content->downloadContent[d];
            if (!dcd) continue;
            for (uint32_t i = 0; i < dcd->num_of_modules && i < SECTION_SDTT_MODULES_MAX; ++i) {
                const moduleInformation_t* mod = dcd->modules[i];
                if (!mod || mod->module_id < 64) continue;
                const uint32_t code = mod->module_id - 64u;
                // The version table holds area codes 0 to 62; other modules are not ours.
                if (code >= kAreaVersions) continue;
                if (!((area != 0 && code == area) || (wide != 0 && code == wide))) continue;
                const uint8_t* info = mod->module_info;
                const uint32_t have = std::min<uint32_t>(mod->module_info_length, SECTION_SDTT_MODULE_INFO_MAX);
                if (have < 4) continue;
                if (version_of(code) != info[3]) {
                    set_version(code, info[3]);
                    need = true;
                }
                const uint32_t L = info[1];
                if (info[0] != 0xC3 || L <= 2) continue;
                // Periods are read only within the descriptor and the module info bytes.
                const uint32_t end = std::min<uint32_t>(L + 2, have);
                for (uint32_t at = 4; at + 3 <= end; at += 3) {
                    if (n >= 16) {
                        DL_LOG("[ERR] 周波数スケジュール数不正値\n");
                        break;
                    }
                    collected[n++] = {uint16_t((info[at] << 8) | info[at + 1]), info[at + 2]};
                }
            }
        }
    }
    FrequencyTable table{};
    if (n > 0) {
        std::stable_sort(collected, collected + n, [](const Period& a, const Period& b) { return a.mjd < b.mjd; });
        for (uint32_t i = 0; i < n; ++i) {
            if (table.count > 0 && collected[i].mjd == collected[i - 1].mjd) {
                FrequencyPeriod& last = table.period[table.count - 1];
                last.days = std::max(last.days, collected[i].days);
                continue;
            }
            FrequencyPeriod& fp = table.period[table.count++];
            fp.start = day_start(collected[i].mjd);
            fp.days = collected[i].days;
        }
    }
    if (need && table.count > 0) {
        SendMailForFrequencyUpdate(table);
        SendSubTaskRequest(kSaveSetting);
    }
    const uint64_t stop[] = {0x28, 20, 0};
    SendRequestEvent(DEMUX_REQUEST_STOP_FILTER, stop, 3);

    uint32_t stored = 0;
    if (DRTPF_Model_Pref_GetData(kPrefFrequencyUpdateTime, &stored, 4) != 0) stored = 0;
    const uint32_t t_now = now();
    if (stored == 0 || stored >= t_now) {
        for (uint32_t i = 0; i < table.count; ++i) {
            const FrequencyPeriod& fp = table.period[i];
            if (fp.start + (fp.days + 1u) * 86400u > t_now) {
                if (fp.start != stored) {
                    DRTPF_Model_Pref_SetData(kPrefFrequencyUpdateTime, &fp.start, 4);
                    DRTPF_Model_Pref_Flush();
                    if (m.canClearAutoScanOn == 1) {
                        m.canClearAutoScanOn = 0;
                        SendSubTaskRequest(kSaveSetting);
                    }
                }
                break;
            }
        }
    } else {
        DL_LOG("Update時刻設定済み\n");
    }
    if (table.count > 0) {
        bool changed;
        pmo_rwl_write_lock(&m.scheduleList_lock);
        changed = std::memcmp(&table, &m.schedule.frequency, sizeof table) != 0;
        if (changed) m.schedule.frequency = table;
        pmo_rwl_write_unlock(&m.scheduleList_lock);
        if (changed) {
            DL_LOG("周波数リスト更新スケジュールリストが更新された\n");
            SendSubTaskRequest(kSaveSchedule);
        }
    }
    Section_ReleaseSubTable(p, 20);
}

void CheckFrequencyListUpdateTime() {
    Model& m = model();
    const FrequencyTable& t = m.schedule.frequency;
    const uint32_t end = t.count == 0 ? 0 : t.period[0].start + (t.period[0].days + 1u) * 86400u;
    const uint32_t t_now = now();
    DL_LOG("nowTime [%d] endTime[%d]\n", int(t_now), int(end));
    if (end < t_now && m.canClearAutoScanOn == 0) {
        DL_LOG("canClearAutoScanOn  0 -> 1\n");
        m.canClearAutoScanOn = 1;
        SendSubTaskRequest(kSaveSetting);
    }
}

}  // namespace download

void sendTestMailForFrequencyUpdate() {
    using namespace download;
    FrequencyTable t{};
    const uint32_t n = static_cast<uint32_t>(pmo_time_getsystem());
    t.count = 2;
    t.period[0] = {n + 86400u, 1, {}};
    t.period[1] = {n + 345600u, 2, {}};
    SendMailForFrequencyUpdate(t);
}
