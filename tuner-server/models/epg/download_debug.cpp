// The download model's debug-shell rows.
#include <cstring>

#include "tuner-server/models/core/debug_shell.h"
#include "tuner-server/models/epg/download_internal.h"

namespace {

using download::SendMailForSoftUpdate;

int64_t c_mailupdated(const dbgsh_args_t&) {
    DRTPF_Model_Download_SendSoftUpdateMail();
    return 0;
}
int64_t c_mailupdate(const dbgsh_args_t&) {
    static const char kText[] = "ソフトウェア更新予定テスト\n本文。";
    static_assert(sizeof kText == 50);
    SendMailForSoftUpdate(reinterpret_cast<const uint8_t*>(kText), sizeof kText);
    return 0;
}
int64_t c_mailfailed(const dbgsh_args_t& a) {
    DRTPF_Model_Download_SendDownloadFailedMail(static_cast<uint32_t>(a.n[0]));
    return 0;
}
int64_t c_mailfrequpdate(const dbgsh_args_t&) {
    sendTestMailForFrequencyUpdate();
    return 0;
}
int64_t c_oadsched(const dbgsh_args_t&) {
    PrintScheduleList();
    return 0;
}
int64_t c_printlogo(const dbgsh_args_t& a) {
    PrintLogoListOneMode(static_cast<uint32_t>(a.n[0]));
    return 0;
}

const shell_entry_t kRows[] = {
    {0, 0, "mailupdated", c_mailupdated, nullptr, 0},
    {0, 0, "mailupdate", c_mailupdate, nullptr, 0},
    {1, 0, "mailfailed", c_mailfailed, nullptr, 0},
    {0, 0, "mailfrequpdate", c_mailfrequpdate, nullptr, 0},
    {0, 0, "oadsched", c_oadsched, nullptr, 0},
    {1, 0, "printlogo", c_printlogo, nullptr, 0},
};

}  // namespace

int32_t DbgSh_RegisterDownloadRows() { return pmo_dbgsh_register(kRows, sizeof kRows / sizeof kRows[0]); }
