// The mail storage: up to three mail accounts (1 broadcast mail, 2 download and receiver
// messages, 3 recording messages), each a list of mails, oldest first, over a fixed pool of
// records in the account's own memory zone; a mail beyond the pool drops the oldest one.
// Producers create their account, add mails and commit the account to saved data; readers
// walk the list between GetMail and ReleaseMail. The model "MailStorage" (module 0x87) serves
// commit and read-status requests on its own task; everything else runs on the caller's task.
//
// Locks: the global account-list lock, then the account's lock, always in that order.
// DRTPF_Model_Mail_Stop ends the task and must come before the runtime is reset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tuner-server/runtime/core/pmo_time.h"

inline constexpr uint32_t kModelLogMail = 0x87;
inline constexpr int32_t kMailQueueSlots = 10;
inline constexpr uint32_t kMailZoneSize = 40960;
inline constexpr uint32_t kMailAccountZoneSize = 4096;
inline constexpr uint32_t kMailSavedHeaderSize = 256;

// Given at creation and saved with the account.
struct DRTPF_MailAccountDesc_t {
    uint8_t account_type;    // 1 to 3
    uint8_t character_type;  // of the texts
    uint8_t reserved[2];
    uint32_t mail_pool_num;  // mails the account holds
};
static_assert(sizeof(DRTPF_MailAccountDesc_t) == 8);

// One mail as producers give it and the saved form stores it (the text reference carries no
// meaning when saved).
struct DRTPF_MailDesc_t {
    uint32_t mail_id;
    _pmo_datetime_t receive_time;
    uint32_t read_flg;  // 0 unread
    uint32_t params[5];
    uint32_t message_length;
    uint32_t reserved0;
    const uint8_t* message;
    uint8_t mail_type;
    uint8_t ident[2];
    uint8_t reserved1[5];
};
static_assert(sizeof(_pmo_datetime_t) == 28);
static_assert(offsetof(DRTPF_MailDesc_t, read_flg) == 32);
static_assert(offsetof(DRTPF_MailDesc_t, message_length) == 56);
static_assert(offsetof(DRTPF_MailDesc_t, message) == 64);
static_assert(offsetof(DRTPF_MailDesc_t, mail_type) == 72);
static_assert(sizeof(DRTPF_MailDesc_t) == 80);

// A stored mail, linked into its account's list.
struct DRTPF_MailRecord_t {
    DRTPF_MailRecord_t* pPrev;
    DRTPF_MailRecord_t* pNext;
    DRTPF_MailDesc_t mail;
};

extern "C" {
// Creates the zones and the lock, loads the saved accounts and creates the queue.
uint32_t DRTPF_Model_Mail_Initialize(void);
uint32_t DRTPF_Model_Mail_Spawn(void);
uint32_t DRTPF_Model_Mail_Finalize(void);
uint32_t DRTPF_Model_Mail_GetStatus(void);
// Removes the saved accounts and every account in memory.
uint32_t DRTPF_Model_Mail_Clear(void);
// 0; 0x80000001 for a null descriptor, a type outside 1 to 3, a pool of 0 or one that does
// not fit the account's zone; 0x80000003 when the type has an account already.
uint32_t DRTPF_Model_Mail_Create(const DRTPF_MailAccountDesc_t* desc);
uint32_t DRTPF_Model_Mail_Add(uint32_t account_type, const DRTPF_MailDesc_t* mail, uint32_t* out_id);
uint32_t DRTPF_Model_Mail_Add_withTime(uint32_t account_type, const DRTPF_MailDesc_t* mail,
                                       const _pmo_datetime_t* time, uint32_t* out_id);
uint32_t DRTPF_Model_Mail_Delete(uint32_t account_type, uint32_t mail_id);
uint32_t DRTPF_Model_Mail_AllDelete(uint32_t account_type);
uint32_t DRTPF_Model_Mail_TypeDelete(uint32_t account_type, uint32_t mail_type);
// Saves the account: 0, 0x80000001 without the account, 0x80000004 without memory for the
// saved form, 0x8000000a when the save failed.
uint32_t DRTPF_Model_Mail_Commit(uint32_t account_type);
uint32_t DRTPF_Model_Mail_SetReadStatus(uint32_t account_type, uint32_t mail_id, uint32_t read_flg);
uint32_t DRTPF_Model_Mail_GetAccount(uint32_t account_type, DRTPF_MailAccountDesc_t* out);
uint32_t DRTPF_Model_Mail_GetMailNum(uint32_t account_type);
uint32_t DRTPF_Model_Mail_GetUnreadMailNum(uint32_t account_type);
// 0 with the first mail and the account's lock held for reading until ReleaseMail;
// 0x80000002 (nothing held) when the account has no mail.
uint32_t DRTPF_Model_Mail_GetMail(uint32_t account_type, DRTPF_MailRecord_t** out);
uint32_t DRTPF_Model_Mail_ReleaseMail(uint32_t account_type);
uint32_t DRTPF_Model_Mail_DeleteAccount(uint32_t account_type);
uint32_t DRTPF_Model_Mail_Delete_all_rec_mail(void);
}

// Console: delete a mail type from the accounts that hold it, commit and notify.
void deletemailtype(uint32_t mail_type);
// Ends the task and waits for it.
void DRTPF_Model_Mail_Stop(void);
