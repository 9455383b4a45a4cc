// Carousel download: the DOWNLOADING state of the download model. Leaves live viewing, tunes
// to the channel of a DSM-CC data carousel, finds its PID through the PAT and the PMT and
// collects the announced modules: kind 0 the single software-update module, written to the
// file store with the marker of the software-update phase; kind 1 the high-definition logo
// modules of BS, then of CS.
//
// The update file and its marker are only stored. The firmware updater's hooks fail on this
// host (the system model's updater calls are stubs), so nothing unpacks or runs the module.
#include <cstring>
#include <vector>

#include "tuner-server/broadcast/section/section.h"
#include "tuner-server/device/services/pd_common.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/epg/download_internal.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

namespace download {

namespace {

constexpr uint32_t kPrefDownloadPermission = 2573;
constexpr uint32_t kModuleTable = 512;
constexpr uint64_t kDdbFilter = 27;  // the download carousel's DDB filter id

const char* const kSdLogoNames[] = {"LOGO-00",    "LOGO-01",    "LOGO-03",    "LOGO-04",
                                    "CS_LOGO-00", "CS_LOGO-01", "CS_LOGO-03", "CS_LOGO-04"};

int32_t budget_ms() {
    Model& m = model();
    if (m.currentDLType == 1) return 1200000;
    return static_cast<int32_t>(m.nowDlSchedule.duration * 1000u + 300000u);
}

void stop_all_filters() {
    const uint64_t p[] = {0, 0, 3};
    SendRequestEvent(DEMUX_REQUEST_STOP_FILTER, p, 3);
}

void leave_downloading() {
    // The budget of one download never reaches into the next.
    pmo_stopwatch_stop(&model().diiTimerId);
    ChangeStatus(kDownloadIdle);
}

void ErrProcessInDl() {
    Model& m = model();
    const uint64_t p[] = {1, m.currentDLType};
    SendNotifyEvent(M_NOTIFY_DOWNLOAD_PROGRESS, p, 2);
    if (m.currentDLType == 0) {
        SetNextSchedule();
        WaitSaveFinish();
    }
    leave_downloading();
}

void clear_module_table() {
    Model& m = model();
    m.dliNumberOfModules = 0;
    m.dliBlockSize = 0;
    std::memset(m.dlDii, 0, sizeof m.dlDii);
    m.remainModulesNumber = 0;
    m.isGetDii = 0;
}

bool wave_is_bs() { return model().correntLogoDlInfo == model().bs; }

void BsCsLogoupadte(int skipBS) {
    Model& m = model();
    BsLogoList* next = nullptr;
    if (skipBS == 0 && m.bs->info.valid) {
        DL_LOG("---- BS ロゴ取得開始 ----\n");
        next = m.bs;
    } else if (m.cs->info.valid) {
        DL_LOG("---- CS ロゴ取得開始 ----\n");
        next = m.cs;
    }
    if (!next) {
        WaitSaveFinish();
        const uint64_t p[] = {4};
        SendNotifyEvent(M_NOTIFY_DOWNLOAD_PROGRESS, p, 1);
        leave_downloading();
        return;
    }
    m.correntLogoDlInfo = next;
    // The BS channel list serves both waves: the CS logos ride on a BS transport stream.
    uint32_t mhz = 0;
    if (download_neighbours().find_ts_frequency(2, 0xFFFF, next->info.ts_id, &mhz) != 0) {
        DL_LOG("[WARN] no BS channel of ts_id 0x%04x\n", next->info.ts_id);
        ErrProcessInDl();
        return;
    }
    const uint64_t p[] = {mhz, next->info.ts_id, 0, download_neighbours().watch_unit()};
    SendRequestEvent(TUNER_REQUEST_START_TRANSFER, p, 4);
}

// The elementary PID of the first stream of the stored PMT on `pmt_pid` whose stream
// identifier carries the component tag.
bool SearchDIIPidFromPMT(uint16_t pmt_pid, uint8_t component_tag, uint16_t* out_pid) {
    void* p = nullptr;
    if (Section_GetSection(pmt_pid, 4, &p) != 0 || p == nullptr) return false;
    const pmt_t& pmt = *static_cast<const pmt_t*>(p);
    bool found = false;
    for (uint32_t i = 0; i < pmt.numberOfEs && i < SECTION_PMT_STREAMS_MAX; ++i) {
        const streamIdentifier_t* si = pmt.es[i].streamIdentifier;
        if (si && si->component_tag == component_tag) {
            *out_pid = pmt.es[i].elementary_PID;
            found = true;
            break;
        }
    }
    Section_ReleaseSection(pmt_pid, 4);
    return found;
}

// The name of a module from its info bytes: the first Name descriptor (tag 0x02), read only
// within the info bytes.
bool module_is_needed(const dii_module_t& mod) {
    const uint32_t len = mod.moduleInfoLength < SECTION_DII_MODULE_INFO_MAX ? mod.moduleInfoLength
                                                                            : SECTION_DII_MODULE_INFO_MAX;
    uint32_t at = 0;
    while (at + 2 <= len) {
        const uint8_t tag = mod.moduleInfo[at];
        const uint32_t dlen = mod.moduleInfo[at + 1];
        if (at + 2 + dlen > len) break;
        if (tag == 0x02) {
            const char* name = reinterpret_cast<const char*>(mod.moduleInfo + at + 2);
            for (const char* sd : kSdLogoNames)
                if (std::strlen(sd) == dlen && std::memcmp(sd, name, dlen) == 0) return false;
            return true;
        }
        at += 2 + dlen;
    }
    return true;
}

void handle_dii(const _event_t& e) {
    Model& m = model();
    const uint16_t pid = static_cast<uint16_t>(e.params[2]);
    void* p = nullptr;
    if (Section_GetSection(pid, 26, &p) != 0 || p == nullptr) {
        DL_LOG("[WARN] DII取得失敗\n");
        return;
    }
    const diiData_t& dii = *static_cast<const diiData_t*>(p);
    if (dii.descriptorCount == 0 || dii.compatibility == nullptr || dii.compatibility[0] == nullptr) {
        DL_LOG("[WARN] DIIに必要なDescriptorが不足していた\n");
        Section_ReleaseSection(pid, 26);
        return;
    }
    bool accept;
    if (m.currentDLType == 1) {
        const LogoDlInfo& info = m.correntLogoDlInfo->info;
        accept = dii.downloadId == info.download_id && dii.compatibility[0]->version == info.target_version;
    } else {
        accept = dii.downloadId == m.nowDlSchedule.download_id;
    }
    if (!accept) {
        DL_LOG("DownloadId不正 [0x%08X][0x%04X]\n", unsigned(dii.downloadId), dii.compatibility[0]->version);
        Section_ReleaseSection(pid, 26);
        return;
    }
    // The module table holds 512 modules: a DII announcing more is refused as a whole, so no
    // entry beyond the table is written and no module is half-known.
    if (dii.numberOfModules > kModuleTable || (dii.numberOfModules > 0 && dii.modules == nullptr)) {
        DL_LOG("[WARN] DII announces %u modules (table of %u): refused\n", unsigned(dii.numberOfModules),
               unsigned(kModuleTable));
        Section_ReleaseSection(pid, 26);
        return;
    }
    DL_LOG("チェック OK\n");
    clear_module_table();
    m.dliNumberOfModules = dii.numberOfModules;
    m.dliBlockSize = dii.blockSize;
    uint32_t needed = 0;
    for (uint32_t i = 0; i < dii.numberOfModules; ++i) {
        const dii_module_t* mod = dii.modules[i];
        if (!mod) {
            m.dlDii[i] = {0xFFFF, 1, 0};
            continue;
        }
        const bool need = m.currentDLType != 1 || module_is_needed(*mod);
        m.dlDii[i] = {mod->moduleId, uint16_t(need ? 0 : 1), mod->moduleSize};
        if (need) ++needed;
    }
    m.remainModulesNumber = needed;
    m.isGetDii = 1;
    Section_ReleaseSection(pid, 26);
}

// Assembles a module by the sizes stored with it: every block blockSize bytes but the last,
// which holds moduleSize - (blocks - 1) * blockSize. A module whose stored sizes disagree
// with its blocks is refused.
bool assemble(const module_t& mod, std::vector<uint8_t>* out) {
    const uint32_t bs = mod.blockSize;
    if (bs == 0 || mod.blockData == nullptr) return false;
    const uint32_t blocks = mod.blocksReceived;
    if (blocks == 0 || uint64_t(blocks - 1) * bs >= mod.moduleSize || uint64_t(blocks) * bs < mod.moduleSize) {
        if (mod.moduleSize != 0 || blocks > 1) return false;
        out->clear();
        return true;
    }
    out->assign(mod.moduleSize, 0);
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint32_t n = b + 1 == blocks ? mod.moduleSize - (blocks - 1) * bs : bs;
        if (!mod.blockData[b]) return false;
        std::memcpy(out->data() + b * bs, mod.blockData[b], n);
    }
    return true;
}

// Takes the complete module from the section manager; false when it is not (yet) there.
bool take_module(uint16_t module_id, std::vector<uint8_t>* out) {
    void* p = nullptr;
    if (Section_GetModule(module_id, 27, &p) != 0 || p == nullptr) {
        DL_LOG("[WARN] DDB取得失敗\n");
        return false;
    }
    const bool ok = assemble(*static_cast<const module_t*>(p), out);
    Section_ReleaseModule(p, 27);
    if (!ok) DL_LOG("[WARN] module 0x%04x: blocks do not match its stored sizes\n", module_id);
    return ok;
}

bool write_update(const std::vector<uint8_t>& data) {
    DL_LOG("Updateファイル作成\n");
    int32_t h = pmo_mtd_file_open(kUpdateFile, PMO_MTD_FILE_WRITE);
    if (h < 0) {
        DL_LOG("[ERR] DLData Open ERROR hdl[%d]\n", int(h));
        return false;
    }
    const int32_t w = data.empty() ? 0 : pmo_mtd_file_write(h, data.data(), uint32_t(data.size()));
    pmo_mtd_file_close(h);
    if (w != int32_t(data.size())) {
        DL_LOG("[ERR] DLData Write ERROR ans[%d]\n", int(w));
        return false;
    }
    DL_LOG("OAD識別ファイル作成\n");
    h = pmo_mtd_file_open(kOadMarker, PMO_MTD_FILE_WRITE);
    if (h < 0) {
        DL_LOG("[ERR] OAD識別ファイル作成失敗\n");
        pmo_mtd_delete_file(kUpdateFile);
        return false;
    }
    _pmo_datetime_t when{};
    pmo_time_to_datetime(pmo_time_getsystem(), &when);
    if (pmo_mtd_file_write(h, &when, sizeof when) != int32_t(sizeof when))
        DL_LOG("[ERR] ファーム更新の時刻をファイルに記録できない！\n");
    pmo_mtd_file_close(h);
    return true;
}

void handle_ddb(const _event_t& e) {
    Model& m = model();
    const uint16_t module_id = static_cast<uint16_t>(e.params[4]);
    if (!m.isGetDii) {
        DL_LOG("[ERR] DII 未取得\n");
        return;
    }
    Model::ModuleSlot* slot = nullptr;
    for (uint32_t i = 0; i < m.dliNumberOfModules && i < kModuleTable; ++i) {
        if (m.dlDii[i].module_id == module_id) {
            slot = &m.dlDii[i];
            break;
        }
    }
    if (!slot || slot->taken) {
        DL_LOG("取得済みDDB or 不必要なDDBだった\n");
        return;
    }
    std::vector<uint8_t> data;
    if (m.currentDLType == 1) {
        if (!take_module(module_id, &data)) return;
        if (m.remainModulesNumber > 0) --m.remainModulesNumber;
        slot->taken = 1;
        StoreLogoModule(m.correntLogoDlInfo, data.data(), uint32_t(data.size()));
        if (m.remainModulesNumber == 0) {
            DL_LOG("全てのモジュールがそろった\n");
            stop_all_filters();
            CompleteLogoDownload(m.correntLogoDlInfo);
            pmo_stopwatch_stop(&m.diiTimerId);
            clear_module_table();
            BsCsLogoupadte(0);
        }
        return;
    }
    if (m.remainModulesNumber != 1) {
        DL_LOG("[ERR] SWアップデートの場合はモジュール数１\n");
        return;
    }
    if (!take_module(module_id, &data)) return;
    slot->taken = 1;
    m.remainModulesNumber = 0;
    stop_all_filters();
    // A failure leaves the download to its time budget.
    if (!write_update(data)) return;
    const uint64_t p[] = {4};
    SendNotifyEvent(M_NOTIFY_DOWNLOAD_PROGRESS, p, 1);
    SetNextSchedule();
    WaitSaveFinish();
    leave_downloading();
}

}  // namespace

void ResetCarousel() {
    Model& m = model();
    m.currentDLType = 0;
    m.nowDlSchedule = ScheduleEntry{};
    m.correntLogoDlInfo = nullptr;
    pmo_stopwatch_init(&m.diiTimerId, 1200000);
    pmo_stopwatch_stop(&m.diiTimerId);
    clear_module_table();
}

void FuncS00E03(const _event_t& e) {
    Model& m = model();
    const uint64_t kind = e.params[0];
    const uint64_t stop_playing[] = {0};
    if (kind == 1) {
        m.currentDLType = 1;
        const bool need = m.bs->info.valid || m.cs->info.valid;
        DL_LOG("IsNeedBsCsLogoDownload = %d\n", int(need));
        if (!need) {
            SendReplyEvent(e, kDownloadRefused);
            return;
        }
    } else if (kind == 0) {
        m.currentDLType = 0;
        uint8_t permission = 1;
        if (const uint32_t ans = DRTPF_Model_Pref_GetData(kPrefDownloadPermission, &permission, 1); ans != 0) {
            DL_LOG("[WARN] ans [%d]\n", int(ans));
            permission = 1;
        }
        if (!ScheduleTop(&m.nowDlSchedule)) {
            DL_LOG("スケジュールが存在していないので中止\n");
            SendReplyEvent(e, kDownloadRefused);
            return;
        }
        if (permission == 0) {
            DL_LOG("ダウンロード不許可なので中止\n");
            SetNextSchedule();
            SendReplyEvent(e, kDownloadRefused);
            return;
        }
        if (m.nowDlSchedule.new_version == DRTPF_PD_GetContentsVersion()) {
            DL_LOG("すでに更新済みなので、中止\n");
            SendReplyEvent(e, kDownloadRefused);
            SetNextSchedule();
            return;
        }
    } else {
        return;
    }
    clear_module_table();
    m.correntLogoDlInfo = nullptr;
    SendRequestEvent(M_DTVPLAYER_REQUEST_SELECT_CHANNEL, stop_playing, 1);
    SendReplyEvent(e, kDownloadDone);
    ChangeStatus(kDownloadDownloading);
}

void FuncS02E06(const _event_t& e) {
    if (e.params[0] != 0) {
        ErrProcessInDl();
        return;
    }
    DL_LOG("入力ソース切替\n");
    const uint64_t p[] = {model().currentDLType == 1 ? 2u : 1u, 0};
    SendRequestEvent(M_IO_REQUEST_SELECT_INPUT_SOURCE, p, 2);
}

void FuncS02E11(const _event_t& e) {
    Model& m = model();
    if (e.params[0] != 0) {
        ErrProcessInDl();
        return;
    }
    if (m.currentDLType == 1) {
        BsCsLogoupadte(0);
        return;
    }
    uint32_t mhz = 0, index = 0;
    if (download_neighbours().find_service_frequency(m.nowDlSchedule.service_id, &mhz, &index) != 0 ||
        index >= 113) {
        ErrProcessInDl();
        return;
    }
    DL_LOG("チューナを設定する 周波数 = %d MHz\n", int(mhz));
    const uint64_t p[] = {mhz, 0, 0, download_neighbours().watch_unit()};
    SendRequestEvent(TUNER_REQUEST_START_TRANSFER, p, 4);
}

void FuncS02E07(const _event_t& e) {
    if (e.params[0] != 0) {
        ErrProcessInDl();
        return;
    }
    DL_LOG("PAT要求\n");
    const uint64_t p[] = {0, 2, 50000, 0, 0};
    SendRequestEvent(DEMUX_REQUEST_START_FILTER, p, 5);
}

void FuncS02E05(const _event_t& e) {
    if (e.params[0] != 0) ErrProcessInDl();
}

void FuncS02E08(const _event_t& e) {
    Model& m = model();
    if (e.params[0] != 0 && e.params[1] == kDdbFilter && !m.isGetDii) {
        // A block refused before this collection accepted its DII is no part of it: a block of
        // the previous wave's carousel still queued when the stop of its filters cleared the
        // stored sections (the section manager then finds no module for it). Its notice with
        // result 0 is ignored too ("DII 未取得").
        DL_LOG("[WARN] DDB before the DII refused: ignored\n");
        return;
    }
    if (e.params[0] != 0) {
        DL_LOG("[WARN] セクション受信エラー\n");
        if (m.currentDLType == 1 && m.correntLogoDlInfo && wave_is_bs()) {
            stop_all_filters();
            pmo_stopwatch_stop(&m.diiTimerId);
            clear_module_table();
            BsCsLogoupadte(1);
        } else {
            ErrProcessInDl();
        }
        return;
    }
    switch (e.params[1]) {
        case 2: {
            const uint16_t sid =
                m.currentDLType == 1 ? m.correntLogoDlInfo->info.service_id : m.nowDlSchedule.service_id;
            void* p = nullptr;
            if (Section_GetSection(0, 2, &p) != 0 || p == nullptr) {
                DL_LOG("PAT取得失敗\n");
                ErrProcessInDl();
                return;
            }
            const pat_t& pat = *static_cast<const pat_t*>(p);
            int32_t pmt_pid = -1;
            for (uint32_t i = 0; i < pat.numberOfPrograms && i < SECTION_PAT_PROGRAMS_MAX; ++i)
                if (pat.programs[i].program_number == sid) pmt_pid = pat.programs[i].PID;
            Section_ReleaseSection(0, 2);
            if (pmt_pid < 0) {
                DL_LOG("PMTのPIDが見つからなかった\n");
                ErrProcessInDl();
                return;
            }
            DL_LOG("PMT要求\n");
            const uint64_t req[] = {uint64_t(pmt_pid), 4, 50000, 0, sid};
            SendRequestEvent(DEMUX_REQUEST_START_FILTER, req, 5);
            return;
        }
        case 4: {
            const uint16_t pmt_pid = static_cast<uint16_t>(e.params[2]);
            uint16_t pid = 0;
            bool found;
            if (m.currentDLType == 1) {
                found = SearchDIIPidFromPMT(pmt_pid, m.correntLogoDlInfo->info.component_tag, &pid);
                if (!found && wave_is_bs() && m.cs->info.valid) {
                    DL_LOG("BS用のDIIのPIDが見つからなかったので、CSのほうでリトライする\n");
                    m.correntLogoDlInfo = m.cs;
                    found = SearchDIIPidFromPMT(pmt_pid, m.cs->info.component_tag, &pid);
                }
            } else {
                found = SearchDIIPidFromPMT(pmt_pid, m.nowDlSchedule.component_tag, &pid);
            }
            if (!found) {
                DL_LOG("DIIのPIDが見つからなかった\n");
                ErrProcessInDl();
                return;
            }
            Section_ClearAllSection();
            const int32_t budget = budget_ms();
            const uint64_t dii[] = {pid, 26, uint64_t(budget), 1, 0};
            SendRequestEvent(DEMUX_REQUEST_START_FILTER, dii, 5);
            const uint64_t ddb[] = {pid, 27, uint64_t(budget), 1, 0};
            SendRequestEvent(DEMUX_REQUEST_START_FILTER, ddb, 5);
            m.isGetDii = 0;
            pmo_stopwatch_init(&m.diiTimerId, budget);
            pmo_stopwatch_start(&m.diiTimerId);
            return;
        }
        case 26: handle_dii(e); return;
        case 27: handle_ddb(e); return;
        default: return;
    }
}

void FuncS02E00(const _event_t&) {
    if (pmo_stopwatch_ask(&model().diiTimerId) == PMO_STOPWATCH_EXPIRED) {
        DL_LOG("[WARN] ダウンロードタイムアウト\n");
        stop_all_filters();
        ErrProcessInDl();
    }
}

void FuncS02E04(const _event_t& e) {
    stop_all_filters();
    SendReplyEvent(e, kDownloadDone);
    DL_LOG("DL中止\n");
    if (model().currentDLType == 0) SetNextSchedule();
    WaitSaveFinish();
    leave_downloading();
}

}  // namespace download
