// Software-update schedule from the terrestrial SDTT, the wake-up before each entry, the
// update notices of the mail storage and the two files that mark the software-update phase.
#include <cstring>
#include <vector>

#include "tuner-server/broadcast/section/section.h"
#include "tuner-server/device/services/pd_common.h"
#include "tuner-server/models/core/mail_storage.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/models/epg/download_internal.h"
#include "tuner-server/models/epg/epg_intake.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

namespace download {

namespace {

constexpr uint64_t kListAnchor = 0x5343484544554C45ull;  // any value no entry link takes

const char kCompletedHead[] =
    "新しいソフトウェアに更新しました\nソフトウェアが更新されました。\n新しいソフトウェアのバージョンは\n";
const char kCompletedTail[] = "\nです。\n";
const char kFailed[] =
    "ダウンロードできませんでした\n次の原因が考えられます\n・気象条件による受信信号レベルの劣化\n・停電\n";
const char kFailedExtended[] =
    "ダウンロードできませんでした\n次の原因が考えられます\n・気象条件による受信信号レベルの劣化\n・停電\n"
    "・ダウンロード中の電源　オン\n";
static_assert(sizeof(kCompletedHead) - 1 == 144);
static_assert(sizeof(kCompletedTail) - 1 == 11);
static_assert(sizeof(kFailed) == 143);
static_assert(sizeof(kFailedExtended) == 186);

uint32_t now() { return static_cast<uint32_t>(pmo_time_getsystem()); }

void remove_head() {
    ScheduleList& s = model().schedule;
    if (s.count == 0) return;
    std::memmove(&s.entry[0], &s.entry[1], sizeof(ScheduleEntry) * (s.count - 1));
    --s.count;
    s.entry[s.count] = ScheduleEntry{};
}

// The versions that a content's version_indicator makes a target of target_version.
bool is_target(uint8_t indicator, uint16_t target, uint16_t current) {
    switch (indicator) {
        case 0: return true;
        case 1: return current > 4095 || current >= target;
        case 2: return current > 4095 || current <= target;
        case 3: return current == target;
        default: return false;
    }
}

// Inserts when the start lies in the next 48 hours; otherwise the entry goes back to the pool.
void insert_in_window(const ScheduleEntry& entry) {
    const uint32_t t = now();
    if (t < entry.startTime && entry.startTime < t + 172800u)
        InsertScheduleList(entry);
    else
        DL_LOG("更新時間が過去なのでエントリを戻す\n");
}

void add_mail(uint32_t account, const uint8_t* text, uint32_t length, uint8_t kind, uint8_t id0,
              uint8_t id1, const _pmo_datetime_t* when) {
    DRTPF_MailDesc_t mail{};
    mail.message_length = length;
    mail.message = text;
    mail.mail_type = kind;
    mail.ident[0] = id0;
    mail.ident[1] = id1;
    uint32_t id = 0;
    const uint32_t ans = when ? DRTPF_Model_Mail_Add_withTime(account, &mail, when, &id)
                              : DRTPF_Model_Mail_Add(account, &mail, &id);
    DL_LOG("ans = 0x%x, mailId = 0x%X\n", unsigned(ans), unsigned(id));
    DRTPF_Model_Mail_Commit(account);
}

}  // namespace

void InitScheduleList() { model().schedule = ScheduleList{}; }

bool ScheduleTop(ScheduleEntry* out) {
    const ScheduleList& s = model().schedule;
    if (s.count == 0) return false;
    if (out) *out = s.entry[0];
    return true;
}
uint32_t ScheduleCount() { return model().schedule.count; }

void InsertScheduleList(const ScheduleEntry& entry) {
    ScheduleList& s = model().schedule;
    uint32_t at = 0;
    while (at < s.count && s.entry[at].startTime < entry.startTime) ++at;
    if (at < s.count && s.entry[at].startTime == entry.startTime) {
        s.entry[at] = entry;  // the later one written takes the place
        return;
    }
    if (s.count >= kScheduleEntries) return;
    std::memmove(&s.entry[at + 1], &s.entry[at], sizeof(ScheduleEntry) * (s.count - at));
    s.entry[at] = entry;
    ++s.count;
}

void SetWakeupTimer(const ScheduleEntry& entry) {
    // Timer 2 of the sub-microcontroller, two minutes ahead. On this host the
    // sub-microcontroller programs no wake-up; it only receives the request.
    const uint64_t p[] = {2, uint64_t(entry.startTime - 120u), 1, 0, 3};
    SendRequestEvent(M_SUBMICOM_REQUEST_TIMER, p, 5);
}

void SetTopSchedule() {
    ScheduleList& s = model().schedule;
    const uint16_t current = DRTPF_PD_GetContentsVersion();
    while (s.count > 0 && s.entry[0].new_version == current) {
        DL_LOG("更新済みなので、削除\n");
        remove_head();
    }
    if (s.count > 0) SetWakeupTimer(s.entry[0]);
    SendSubTaskRequest(kSaveSchedule);
}

void SetNextSchedule() {
    remove_head();
    SetTopSchedule();
}

void CheckSchedule() {
    ScheduleList& s = model().schedule;
    const uint32_t t = now();
    bool removed = false;
    while (s.count > 0 && s.entry[0].startTime <= t) {
        DL_LOG("スケジュール時刻がすでに過ぎているので、削除\n");
        remove_head();
        removed = true;
    }
    model().clockSet = false;
    if (removed) SetTopSchedule();
}

void LoadScheduleList() {
    Model& m = model();
    pmo_rwl_write_lock(&m.scheduleList_lock);
    InitScheduleList();
    pmo_rwl_write_unlock(&m.scheduleList_lock);
    uint32_t length = 0;
    if (!MacPD_isExistSavedData(kScheduleSaved, &length) || length == 0) {
        DL_LOG("ScheduleListが存在しない\n");
        return;
    }
    if (length > kScheduleStoredMax) {
        DL_LOG("\nScheduleListが壊れていた size = %u\n", unsigned(length));
        return;
    }
    std::vector<uint8_t> buf(kScheduleStoredMax, 0);
    uint32_t got = 0;
    MacPD_LoadData(kScheduleSaved, buf.data(), kScheduleStoredMax, &got);
    pmo_rwl_write_lock(&m.scheduleList_lock);
    std::memcpy(&m.schedule.frequency, buf.data(), sizeof(FrequencyTable));
    if (m.schedule.frequency.count > 16) m.schedule.frequency.count = 16;
    ScheduleEntry first{};
    std::memcpy(&first, buf.data() + kScheduleHeader, sizeof first);
    if (first.next != 0 && got >= kScheduleHeader + sizeof(ScheduleEntry)) {
        for (uint32_t i = 0; i < kScheduleEntries; ++i) {
            const uint32_t at = kScheduleHeader + i * sizeof(ScheduleEntry);
            if (at + sizeof(ScheduleEntry) > got) break;
            ScheduleEntry e{};
            std::memcpy(&e, buf.data() + at, sizeof e);
            m.schedule.entry[m.schedule.count++] = e;
            if (e.next == first.prev) break;
        }
    }
    pmo_rwl_write_unlock(&m.scheduleList_lock);
}

// All 24 entries are stored: the loader reads up to 24.
void SaveScheduleList() {
    Model& m = model();
    std::vector<uint8_t> buf(kScheduleStoredMax, 0);
    pmo_rwl_read_lock(&m.scheduleList_lock);
    std::memcpy(buf.data(), &m.schedule.frequency, sizeof(FrequencyTable));
    const uint32_t n = m.schedule.count;
    for (uint32_t i = 0; i < n; ++i) {
        ScheduleEntry e = m.schedule.entry[i];
        e.prev = i == 0 ? kListAnchor : i;
        e.next = i + 1 == n ? kListAnchor : i + 2;
        std::memcpy(buf.data() + kScheduleHeader + i * sizeof(ScheduleEntry), &e, sizeof e);
    }
    pmo_rwl_read_unlock(&m.scheduleList_lock);
    PrintScheduleList();
    MacPD_SaveData(kScheduleSaved, buf.data(), kScheduleHeader + n * uint32_t(sizeof(ScheduleEntry)));
}

void HandleSdttWeak(const _event_t& e) {
    Model& m = model();
    const uint16_t ext = static_cast<uint16_t>(e.params[4]);
    void* p = nullptr;
    if (Section_GetSubTable(ext, 19, &p) != 0 || p == nullptr) {
        DL_LOG("[WARN] SDTT取得失敗\n");
        return;
    }
    const sdtt_t& t = *static_cast<const sdtt_t*>(p);
    if (t.maker_id != DRTPF_PD_GetMakerId() || t.model_id != DRTPF_PD_GetModelId()) {
        DL_LOG("maker_id or model_idが正しくない [0x%02x] [0x%02x]\n", t.maker_id, t.model_id);
        Section_ReleaseSubTable(p, 19);
        return;
    }
    if (t.version_number == m.trSdttWeakVersion) {
        DL_LOG("すでに受け取ったSDTTを受信した trSdttWeakVersion = 0x%04x\n", m.trSdttWeakVersion);
    } else {
        m.trSdttWeakVersion = t.version_number;
        if (t.transport_stream_id != 0xFFFC || t.original_network_id != 0x7FFF ||
            t.service_id != 0xFFF0) {
            DL_LOG("[WARN] original_network_id or transport_stream_id or service_idが正しくない\n");
        } else {
            const uint16_t current = DRTPF_PD_GetContentsVersion();
            bool any = false;
            bool first = true;
            for (uint32_t c = 0; c < t.num_of_contents && c < SECTION_SDTT_CONTENTS_MAX; ++c) {
                const sdttContentsData_t* content = t.contents[c];
                if (!content || !is_target(content->version_indicator, content->target_version, current))
                    continue;
                any = true;
                const download_content_descriptor_t* dcd =
                    content->numberOfDownloadContent > 0 && content->downloadContent
                        ? content->downloadContent[0]
                        : nullptr;
                if (first && dcd && dcd->text_info_flag == 1) {
                    const ScheduleList& s = m.schedule;
                    if (s.count == 0 || s.entry[s.count - 1].download_id != dcd->download_id) {
                        uint8_t text[SECTION_SDTT_TEXT_MAX + 1] = {};
                        const uint32_t n = dcd->text_length;
                        std::memcpy(text, dcd->text, n);
                        SendMailForSoftUpdate(text, n + 1);
                    }
                }
                first = false;
                for (uint32_t i = 0; i < content->numberOfSchedule && i < SECTION_SDTT_SCHEDULES_MAX; ++i) {
                    if (m.schedule.count >= kScheduleEntries) {
                        DL_LOG("空リストが無かった\n");
                        break;
                    }
                    ScheduleEntry entry{};
                    entry.kind = 1;
                    entry.service_id = 0xFFF0;
                    entry.new_version = content->new_version;
                    if (dcd) {
                        entry.download_id = dcd->download_id;
                        entry.component_tag = dcd->component_tag;
                    }
                    entry.startTime = epg::get_epg_noptime(content->schedule[i].start_time);
                    entry.duration = epg::get_epg_sec(content->schedule[i].duration);
                    insert_in_window(entry);
                    const uint8_t shift = content->schedule_timeshift_information;
                    if (shift >= 1 && shift <= 12) {
                        if (m.schedule.count >= kScheduleEntries) {
                            DL_LOG("[WARN] 空リストが無かった\n");
                            break;
                        }
                        ScheduleEntry again = entry;
                        again.service_id = 0xFFF1;
                        again.startTime = entry.startTime + shift * 3600u;
                        insert_in_window(again);
                    }
                }
            }
            if (any) SendSubTaskRequest(kSaveSchedule | kSaveSetting);
        }
    }
    m.requestSDTTFlag = 0;
    const uint64_t stop[] = {0x23, 19, 0};
    SendRequestEvent(DEMUX_REQUEST_STOP_FILTER, stop, 3);
    if (m.schedule.count > 0) SetWakeupTimer(m.schedule.entry[0]);
    Section_ReleaseSubTable(p, 19);
}

void SendMailForSoftUpdate(const uint8_t* text, uint32_t length) {
    _pmo_datetime_t when{};
    bool have = false;
    const int32_t h = pmo_mtd_file_open(kOadMarker, PMO_MTD_FILE_READ);
    if (h >= 0) {
        have = pmo_mtd_file_read(h, &when, sizeof when) == int32_t(sizeof when);
        pmo_mtd_file_close(h);
    }
    if (!have) DL_LOG("can not get update time from %s\n", kOadMarker);
    add_mail(2, text, length, 2, 0xFF, 0xFF, have ? &when : nullptr);
    const uint64_t account[] = {2};
    SendNotifyEvent(M_NOTIFY_MAIL_RECEIVED, account, 1);
}

void SendMailFailed(const uint8_t* text, uint32_t length, uint8_t kind) {
    add_mail(2, text, length, kind, 0xFF, 0, nullptr);
}

void DeleteOadFiles() {
    const int32_t a = pmo_mtd_delete_file(kOadMarker);
    const int32_t b = pmo_mtd_delete_file(kUpdateFile);
    (void)a;
    (void)b;
}

}  // namespace download

using namespace download;

int DRTPF_Model_Download_IsOadPhase() { return pmo_mtd_file_exist(kOadMarker) > 0 ? 1 : 0; }

uint32_t DRTPF_Model_Download_ClearOadPhase() {
    const int32_t a = pmo_mtd_delete_file(kOadMarker);
    const int32_t b = pmo_mtd_delete_file(kUpdateFile);
    if (a != 0 || b != 0) DL_LOG("ファイル削除失敗[%d]\n", int(a | b));
    return static_cast<uint32_t>(a | b);
}

void DRTPF_Model_Download_SendSoftUpdateMail() {
    char version[256] = {};
    uint32_t vlen = 0;
    DRTPF_PD_GetVersionString(version, &vlen);
    // The notice's length is an 8-bit count: the version is cut so the whole text fits.
    const uint32_t head = sizeof(kCompletedHead) - 1, tail = sizeof(kCompletedTail) - 1;
    if (vlen > 255 - head - tail) vlen = 255 - head - tail;
    std::vector<uint8_t> text(head + vlen + tail + 1, 0);
    std::memcpy(text.data(), kCompletedHead, head);
    std::memcpy(text.data() + head, version, vlen);
    std::memcpy(text.data() + head + vlen, kCompletedTail, tail);
    add_mail(2, text.data(), head + vlen + tail, 3, 0, 0, nullptr);
    const uint64_t account[] = {2};
    SendNotifyEvent(M_NOTIFY_MAIL_RECEIVED, account, 1);
}

void DRTPF_Model_Download_SendDownloadFailedMail(uint32_t kind) {
    if (kind == 1)
        SendMailFailed(reinterpret_cast<const uint8_t*>(kFailed), sizeof kFailed, 4);
    else if (kind == 2)
        SendMailFailed(reinterpret_cast<const uint8_t*>(kFailedExtended), sizeof kFailedExtended, 5);
    else
        DL_LOG("invalid condition.\n");
}

void DRTPF_Model_Download_UpdateClk() { model().clockSet = true; }

void PrintScheduleList() {
    const ScheduleList& s = model().schedule;
    pmo_printf("schedule list: %u entries, %u frequency periods\n", unsigned(s.count),
               unsigned(s.frequency.count));
    for (uint32_t i = 0; i < s.count; ++i) {
        const ScheduleEntry& e = s.entry[i];
        pmo_printf("  [%2u] start %u duration %u download_id 0x%08x service 0x%04x version 0x%03x tag 0x%02x\n",
                   unsigned(i), unsigned(e.startTime), unsigned(e.duration), unsigned(e.download_id),
                   e.service_id, e.new_version, e.component_tag);
    }
}
