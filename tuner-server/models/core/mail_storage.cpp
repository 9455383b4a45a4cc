#include "tuner-server/models/core/mail_storage.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "tuner-server/events/model_event.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_mzone.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_sync.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/macpd/macpd_host.h"

#define MAIL_LOG(level, ...)                                       \
    do {                                                           \
        if (model_log_level(kModelLogMail) >= (level)) pmo_printf(__VA_ARGS__); \
    } while (0)

namespace {

struct Account {
    Account* next;
    DRTPF_MailAccountDesc_t desc;
    uint32_t current_mail_list_num;
    uint32_t current_mail_id;
    int32_t memory_zone_id;
    DRTPF_MailRecord_t* pMail_list;
    DRTPF_MailRecord_t* pMail_pool;
    _pmo_rwl_t lock;
};

struct Mail {
    _pmo_rwl_t lock{};  // the account list
    int32_t account_zone = 0;
    Account* accounts = nullptr;
    int32_t task = -1;
    std::atomic<bool> stop{false};
};
Mail g_mail;

const char* saved_name(uint32_t type) {
    switch (type) {
        case 1: return "/data/MailBroadcast.data";
        case 2: return "/data/MailDownload.data";
        case 3: return "/data/MailRecKey.data";
        default: return nullptr;
    }
}

// Zone allocations are rounded up to 32 bytes.
constexpr uint32_t kRecordBytes = (sizeof(DRTPF_MailRecord_t) + 31) / 32 * 32;

void memory_nothing(int32_t zone, uint32_t size) {
    pmo_printf("%s_%4d: [ASSERT] ", "mail_storage.cpp", __LINE__);
    pmo_printf("memory nothing [%2d : 0x%08x]!\n", zone, size);
}

Account* find_locked(uint32_t type) {
    for (Account* a = g_mail.accounts; a; a = a->next)
        if (a->desc.account_type == type) return a;
    return nullptr;
}

bool desc_ok(const DRTPF_MailAccountDesc_t& d) {
    return saved_name(d.account_type) != nullptr && d.mail_pool_num > 0 &&
           uint64_t(d.mail_pool_num) * kRecordBytes <= kMailZoneSize;
}

// Makes an account (not yet listed); 0 with *out, else the failure.
uint32_t create_account(const DRTPF_MailAccountDesc_t& d, Account** out) {
    if (!desc_ok(d)) return DRTPF_ERR_BAD_ARGUMENT;
    auto* a = static_cast<Account*>(pmo_mzone_alloc(g_mail.account_zone, sizeof(Account)));
    if (!a) {
        memory_nothing(g_mail.account_zone, sizeof(Account));
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    std::memset(a, 0, sizeof *a);
    a->desc = d;
    char name[32];
    std::snprintf(name, sizeof name, "Mail_storage%02x", d.account_type);
    _pmo_mzone_config_t config{nullptr, 2, int32_t(kMailZoneSize), 0, int32_t(kMailZoneSize)};
    if (pmo_mzone_create(name, &config, &a->memory_zone_id) != 0) {
        pmo_mzone_free(g_mail.account_zone, a);
        return DRTPF_ERR_NO_MEMORY;
    }
    for (uint32_t i = 0; i < d.mail_pool_num; ++i) {
        auto* r = static_cast<DRTPF_MailRecord_t*>(
            pmo_mzone_alloc(a->memory_zone_id, int32_t(sizeof(DRTPF_MailRecord_t))));
        if (!r) {
            memory_nothing(a->memory_zone_id, sizeof(DRTPF_MailRecord_t));
            pmo_mzone_delete(a->memory_zone_id);
            pmo_mzone_free(g_mail.account_zone, a);
            return DRTPF_ERR_NO_MEMORY;
        }
        std::memset(r, 0, sizeof *r);
        r->pNext = a->pMail_pool;
        a->pMail_pool = r;
    }
    pmo_rwl_init(&a->lock);
    *out = a;
    return 0;
}

void append_locked(Account* a) {
    Account** p = &g_mail.accounts;
    while (*p) p = &(*p)->next;
    *p = a;
}

// Unlinks a mail and puts its record back at the front of the pool (both locks held).
void remove_mail_locked(Account* a, DRTPF_MailRecord_t* r) {
    if (r->pPrev) r->pPrev->pNext = r->pNext;
    else a->pMail_list = r->pNext;
    if (r->pNext) r->pNext->pPrev = r->pPrev;
    if (r->mail.message) pmo_mzone_free(a->memory_zone_id, const_cast<uint8_t*>(r->mail.message));
    std::memset(r, 0, sizeof *r);
    r->pNext = a->pMail_pool;
    a->pMail_pool = r;
    --a->current_mail_list_num;
}

// Adds a mail (both locks held). A loaded mail keeps its id, time and read flag.
uint32_t add_locked(Account* a, const DRTPF_MailDesc_t& mail, const _pmo_datetime_t* time,
                    bool loading, uint32_t* out_id) {
    if (mail.message_length && !mail.message) return DRTPF_ERR_BAD_ARGUMENT;
    if (!a->pMail_pool && a->pMail_list) remove_mail_locked(a, a->pMail_list);  // drop the oldest
    DRTPF_MailRecord_t* r = a->pMail_pool;
    if (!r) return DRTPF_ERR_BAD_ARGUMENT;
    a->pMail_pool = r->pNext;
    std::memset(r, 0, sizeof *r);
    r->mail = mail;
    r->mail.message = nullptr;
    if (!loading) {
        r->mail.mail_id = a->current_mail_id++;
        r->mail.read_flg = 0;
        if (time) {
            r->mail.receive_time = *time;
        } else {
            pmo_time_to_datetime(pmo_time_getsystem(), &r->mail.receive_time);
        }
    }
    if (mail.message_length) {
        void* text = mail.message_length <= uint32_t(INT32_MAX)
                         ? pmo_mzone_alloc(a->memory_zone_id, int32_t(mail.message_length))
                         : nullptr;
        if (!text) {
            memory_nothing(a->memory_zone_id, mail.message_length);
            r->pNext = a->pMail_pool;
            a->pMail_pool = r;
            return DRTPF_ERR_BAD_ARGUMENT;
        }
        std::memcpy(text, mail.message, mail.message_length);
        r->mail.message = static_cast<uint8_t*>(text);
    }
    DRTPF_MailRecord_t** tail = &a->pMail_list;
    DRTPF_MailRecord_t* prev = nullptr;
    while (*tail) {
        prev = *tail;
        tail = &(*tail)->pNext;
    }
    r->pPrev = prev;
    r->pNext = nullptr;
    *tail = r;
    ++a->current_mail_list_num;
    if (out_id) *out_id = r->mail.mail_id;
    return 0;
}

uint32_t read32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Loads one saved account; a missing, short or damaged entry gives none.
void load_account(uint32_t type) {
    const char* name = saved_name(type);
    uint32_t length = 0;
    if (!MacPD_isExistSavedData(name, &length) || length < kMailSavedHeaderSize) return;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[length]);
    if (!buf) return;
    uint32_t got = 0;
    MacPD_LoadData(name, buf.get(), length, &got);
    if (got < kMailSavedHeaderSize || buf[0] != 0x7F) return;
    DRTPF_MailAccountDesc_t desc;
    std::memcpy(&desc, buf.get() + 12, sizeof desc);
    if (desc.account_type != type) return;  // the entry names another account
    Account* a = nullptr;
    if (create_account(desc, &a) != 0) return;
    const uint32_t count = read32(buf.get() + 4);
    uint32_t pos = kMailSavedHeaderSize, loaded = 0;
    while (loaded < count && got - pos >= sizeof(DRTPF_MailDesc_t)) {
        DRTPF_MailDesc_t mail;
        std::memcpy(&mail, buf.get() + pos, sizeof mail);
        pos += sizeof mail;
        if (got - pos < mail.message_length) break;  // text cut short
        mail.message = mail.message_length ? buf.get() + pos : nullptr;
        pos += mail.message_length;
        if (add_locked(a, mail, nullptr, true, nullptr) != 0) break;
        ++loaded;
    }
    a->current_mail_id = read32(buf.get() + 8);
    append_locked(a);
}

void load_all_locked() {
    for (uint32_t type = 1; type <= 3; ++type) load_account(type);
}

void notify_received(uint32_t type) {
    const int32_t q = gDtvQueue.load();
    if (q < 1) return;
    _event_t e;
    drtpfevent_initialize(&e, M_NOTIFY_MAIL_RECEIVED, 0, 0, type, 0, 0, 0, 0);
    drtpfevent_post(q, e);
}

void reply(const _event_t& request, uint32_t result) {
    _event_t out;
    drtpfevent_make_reply(&out, request, result);
    out.params[3] = request.params[3];
    out.params[4] = request.params[4];
    MAIL_LOG(3, "########## MAIL_STORAGE Send Event Reply ##########\n");
    drtpfevent_post(gModelQueue.load(), out);
}

void mail_task(_pmo_taskinfo_t* task) {
    while (task->state.load() == 0 && !g_mail.stop.load())
        pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
    while (!g_mail.stop.load()) {
        _event_t e;
        if (pmo_msgq_read_timed(gMailQueue.load(), &e, -1) != 1) continue;
        if (g_mail.stop.load()) break;
        MAIL_LOG(3, "########## MAIL_STORAGE Receive Event ##########\n");
        const uint32_t type = uint32_t(e.params[0]);
        if (e.header.type == M_MAIL_REQUEST_COMMIT) {
            reply(e, DRTPF_Model_Mail_Commit(type));
        } else if (e.header.type == M_MAIL_REQUEST_SET_READSTATUS) {
            reply(e, DRTPF_Model_Mail_SetReadStatus(type, uint32_t(e.params[1]),
                                                    uint32_t(e.params[2])));
        }
    }
}

}  // namespace

extern "C" {

uint32_t DRTPF_Model_Mail_Initialize(void) {
    g_mail.accounts = nullptr;
    g_mail.stop = false;
    g_mail.task = -1;
    pmo_rwl_init(&g_mail.lock);
    _pmo_mzone_config_t config{nullptr, 2, int32_t(kMailAccountZoneSize), 0,
                               int32_t(kMailAccountZoneSize)};
    if (pmo_mzone_create("Mail_storage_account", &config, &g_mail.account_zone) != 0) {
        g_mail.account_zone = 0;
        return DRTPF_ERR_NO_MEMORY;
    }
    pmo_rwl_write_lock(&g_mail.lock);
    load_all_locked();
    pmo_rwl_write_unlock(&g_mail.lock);
    const int32_t q = pmo_msgq_create(kModelEventSize, kMailQueueSlots, kMailQueueName);
    gMailQueue = q > 0 ? q : 0;
    return 0;
}

uint32_t DRTPF_Model_Mail_Spawn(void) {
    if (gMailQueue.load() < 1) return DRTPF_ERR_WRONG_STATE;
    g_mail.task = pmo_task_create("MailStorage", mail_task, 0, 0, 1024);
    return g_mail.task < 0 ? DRTPF_ERR_NO_MEMORY : 0;
}

uint32_t DRTPF_Model_Mail_Finalize(void) { return 0; }
uint32_t DRTPF_Model_Mail_GetStatus(void) { return DRTPF_ERR_WRONG_STATE; }

uint32_t DRTPF_Model_Mail_Clear(void) {
    for (uint32_t type = 1; type <= 3; ++type) MacPD_removeSaveData(saved_name(type));
    pmo_rwl_write_lock(&g_mail.lock);
    for (Account* a = g_mail.accounts; a;) {
        Account* next = a->next;
        pmo_mzone_delete(a->memory_zone_id);
        pmo_rwl_destroy(&a->lock);
        a = next;
    }
    g_mail.accounts = nullptr;
    pmo_mzone_reset(g_mail.account_zone);
    load_all_locked();
    pmo_rwl_write_unlock(&g_mail.lock);
    return 0;
}

uint32_t DRTPF_Model_Mail_Create(const DRTPF_MailAccountDesc_t* desc) {
    if (!desc) return DRTPF_ERR_BAD_ARGUMENT;
    pmo_rwl_write_lock(&g_mail.lock);
    uint32_t r = DRTPF_ERR_BUSY;
    if (!find_locked(desc->account_type)) {
        Account* a = nullptr;
        r = create_account(*desc, &a);
        if (r == 0) append_locked(a);
    }
    pmo_rwl_write_unlock(&g_mail.lock);
    return r;
}

uint32_t DRTPF_Model_Mail_Add_withTime(uint32_t account_type, const DRTPF_MailDesc_t* mail,
                                       const _pmo_datetime_t* time, uint32_t* out_id) {
    pmo_rwl_write_lock(&g_mail.lock);
    Account* a = find_locked(account_type);
    uint32_t r = DRTPF_ERR_BAD_ARGUMENT;
    if (a && mail) {
        pmo_rwl_write_lock(&a->lock);
        r = add_locked(a, *mail, time, false, out_id);
        pmo_rwl_write_unlock(&a->lock);
    }
    pmo_rwl_write_unlock(&g_mail.lock);
    return r;
}

uint32_t DRTPF_Model_Mail_Add(uint32_t account_type, const DRTPF_MailDesc_t* mail, uint32_t* out_id) {
    return DRTPF_Model_Mail_Add_withTime(account_type, mail, nullptr, out_id);
}

uint32_t DRTPF_Model_Mail_Delete(uint32_t account_type, uint32_t mail_id) {
    pmo_rwl_write_lock(&g_mail.lock);
    uint32_t r = DRTPF_ERR_BAD_ARGUMENT;
    if (Account* a = find_locked(account_type)) {
        pmo_rwl_write_lock(&a->lock);
        for (DRTPF_MailRecord_t* m = a->pMail_list; m; m = m->pNext)
            if (m->mail.mail_id == mail_id) {
                remove_mail_locked(a, m);
                r = 0;
                break;
            }
        pmo_rwl_write_unlock(&a->lock);
    }
    pmo_rwl_write_unlock(&g_mail.lock);
    return r;
}

uint32_t DRTPF_Model_Mail_AllDelete(uint32_t account_type) {
    pmo_rwl_write_lock(&g_mail.lock);
    uint32_t r = DRTPF_ERR_BAD_ARGUMENT;
    if (Account* a = find_locked(account_type)) {
        pmo_rwl_write_lock(&a->lock);
        while (a->pMail_list) {
            remove_mail_locked(a, a->pMail_list);
            r = 0;
        }
        pmo_rwl_write_unlock(&a->lock);
    }
    pmo_rwl_write_unlock(&g_mail.lock);
    return r;
}

uint32_t DRTPF_Model_Mail_TypeDelete(uint32_t account_type, uint32_t mail_type) {
    pmo_rwl_write_lock(&g_mail.lock);
    uint32_t r = DRTPF_ERR_BAD_ARGUMENT;
    if (Account* a = find_locked(account_type)) {
        pmo_rwl_write_lock(&a->lock);
        for (DRTPF_MailRecord_t* m = a->pMail_list; m;) {
            DRTPF_MailRecord_t* next = m->pNext;
            if (m->mail.mail_type == uint8_t(mail_type)) {
                remove_mail_locked(a, m);
                r = 0;
            }
            m = next;
        }
        pmo_rwl_write_unlock(&a->lock);
    }
    pmo_rwl_write_unlock(&g_mail.lock);
    return r;
}

uint32_t DRTPF_Model_Mail_Commit(uint32_t account_type) {
    pmo_rwl_read_lock(&g_mail.lock);
    Account* a = find_locked(account_type);
    if (!a) {
        pmo_rwl_read_unlock(&g_mail.lock);
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    uint64_t size = kMailSavedHeaderSize;
    for (const DRTPF_MailRecord_t* m = a->pMail_list; m; m = m->pNext)
        size += sizeof(DRTPF_MailDesc_t) + m->mail.message_length;
    std::unique_ptr<uint8_t[]> buf(size <= UINT32_MAX ? new (std::nothrow) uint8_t[size] : nullptr);
    if (!buf) {
        pmo_rwl_read_unlock(&g_mail.lock);
        return DRTPF_ERR_NO_MEMORY;
    }
    uint8_t* p = buf.get();
    std::memset(p, 0, 12);
    p[0] = 0x7F;
    std::memcpy(p + 4, &a->current_mail_list_num, 4);
    std::memcpy(p + 8, &a->current_mail_id, 4);
    std::memcpy(p + 12, &a->desc, sizeof a->desc);
    std::memset(p + 20, 0xFF, kMailSavedHeaderSize - 20);
    uint64_t pos = kMailSavedHeaderSize;
    for (const DRTPF_MailRecord_t* m = a->pMail_list; m; m = m->pNext) {
        DRTPF_MailDesc_t saved = m->mail;
        saved.message = nullptr;  // a reference means nothing outside this process
        std::memcpy(p + pos, &saved, sizeof saved);
        pos += sizeof saved;
        if (m->mail.message_length) std::memcpy(p + pos, m->mail.message, m->mail.message_length);
        pos += m->mail.message_length;
    }
    pmo_rwl_read_unlock(&g_mail.lock);
    return MacPD_SaveData(saved_name(account_type), p, uint32_t(size)) ? 0 : DRTPF_ERR_DEPENDENCY;
}

uint32_t DRTPF_Model_Mail_SetReadStatus(uint32_t account_type, uint32_t mail_id, uint32_t read_flg) {
    pmo_rwl_write_lock(&g_mail.lock);
    uint32_t r = DRTPF_ERR_BAD_ARGUMENT;
    if (Account* a = find_locked(account_type)) {
        pmo_rwl_write_lock(&a->lock);
        for (DRTPF_MailRecord_t* m = a->pMail_list; m; m = m->pNext)
            if (m->mail.mail_id == mail_id) {
                m->mail.read_flg = read_flg;
                r = 0;
                break;
            }
        pmo_rwl_write_unlock(&a->lock);
    }
    pmo_rwl_write_unlock(&g_mail.lock);
    return r;
}

uint32_t DRTPF_Model_Mail_GetAccount(uint32_t account_type, DRTPF_MailAccountDesc_t* out) {
    if (!out) return DRTPF_ERR_BAD_ARGUMENT;
    pmo_rwl_read_lock(&g_mail.lock);
    Account* a = find_locked(account_type);
    if (a) *out = a->desc;
    pmo_rwl_read_unlock(&g_mail.lock);
    return a ? 0 : DRTPF_ERR_BAD_ARGUMENT;
}

uint32_t DRTPF_Model_Mail_GetMailNum(uint32_t account_type) {
    pmo_rwl_read_lock(&g_mail.lock);
    Account* a = find_locked(account_type);
    const uint32_t n = a ? a->current_mail_list_num : 0;
    pmo_rwl_read_unlock(&g_mail.lock);
    return n;
}

uint32_t DRTPF_Model_Mail_GetUnreadMailNum(uint32_t account_type) {
    pmo_rwl_read_lock(&g_mail.lock);
    uint32_t n = 0;
    if (Account* a = find_locked(account_type))
        for (const DRTPF_MailRecord_t* m = a->pMail_list; m; m = m->pNext) n += m->mail.read_flg == 0;
    pmo_rwl_read_unlock(&g_mail.lock);
    return n;
}

uint32_t DRTPF_Model_Mail_GetMail(uint32_t account_type, DRTPF_MailRecord_t** out) {
    if (!out) return DRTPF_ERR_BAD_ARGUMENT;
    *out = nullptr;
    pmo_rwl_read_lock(&g_mail.lock);
    Account* a = find_locked(account_type);
    if (a) pmo_rwl_read_lock(&a->lock);
    pmo_rwl_read_unlock(&g_mail.lock);
    if (!a) return DRTPF_ERR_WRONG_STATE;
    if (!a->pMail_list) {
        pmo_rwl_read_unlock(&a->lock);
        return DRTPF_ERR_WRONG_STATE;
    }
    *out = a->pMail_list;
    return 0;
}

uint32_t DRTPF_Model_Mail_ReleaseMail(uint32_t account_type) {
    pmo_rwl_read_lock(&g_mail.lock);
    Account* a = find_locked(account_type);
    pmo_rwl_read_unlock(&g_mail.lock);
    if (!a) return DRTPF_ERR_BAD_ARGUMENT;
    pmo_rwl_read_unlock(&a->lock);
    return 0;
}

uint32_t DRTPF_Model_Mail_DeleteAccount(uint32_t account_type) {
    static const char* const kNames[] = {"BROADCAST", "DOWNLOAD", "REC"};
    if (account_type >= 1 && account_type <= 3) pmo_printf("DELETE ALL %s MAIL\n", kNames[account_type - 1]);
    else pmo_printf("arg_err\n");
    DRTPF_Model_Mail_AllDelete(account_type);
    return DRTPF_Model_Mail_Commit(account_type);
}

uint32_t DRTPF_Model_Mail_Delete_all_rec_mail(void) { return DRTPF_Model_Mail_DeleteAccount(3); }

}  // extern "C"

void deletemailtype(uint32_t mail_type) {
    if (mail_type > 11) return;
    auto drop = [mail_type](uint32_t account) {
        DRTPF_Model_Mail_TypeDelete(account, mail_type);
        DRTPF_Model_Mail_Commit(account);
        notify_received(account);
    };
    switch (mail_type) {
        case 0: drop(2); drop(1); break;
        case 1: case 6: case 7: drop(1); break;
        case 9: case 10: case 11: drop(3); break;
        default: drop(2); break;
    }
}

void DRTPF_Model_Mail_Stop(void) {
    if (g_mail.task < 0) return;
    g_mail.stop = true;
    const _event_t wake{};
    drtpfevent_post_wake(gMailQueue.load(), wake);
    pmo_task_join(g_mail.task);
    g_mail.task = -1;
}
