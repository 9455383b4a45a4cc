#include <cstring>
#include <string>

#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/models/core/tests/settings_fixture.h"

namespace {

class MailStorage : public Settings {
protected:
    void SetUp() override {
        Settings::SetUp();
        ASSERT_EQ(DRTPF_Model_Mail_Initialize(), 0u);
    }
    static uint32_t create(uint8_t type, uint32_t pool = 20) {
        DRTPF_MailAccountDesc_t d{type, 4, {0, 0}, pool};
        return DRTPF_Model_Mail_Create(&d);
    }
    static uint32_t add(uint32_t type, const std::string& text, uint8_t mail_type = 2,
                        uint32_t* id = nullptr) {
        DRTPF_MailDesc_t m{};
        m.message_length = uint32_t(text.size());
        m.message = reinterpret_cast<const uint8_t*>(text.data());
        m.mail_type = mail_type;
        m.ident[0] = m.ident[1] = 0xFF;
        uint32_t dummy = 0;
        return DRTPF_Model_Mail_Add(type, &m, id ? id : &dummy);
    }
    // Ids and texts of an account, oldest first.
    static std::vector<std::pair<uint32_t, std::string>> mails(uint32_t type) {
        std::vector<std::pair<uint32_t, std::string>> out;
        DRTPF_MailRecord_t* r = nullptr;
        if (DRTPF_Model_Mail_GetMail(type, &r) != 0) return out;
        for (; r; r = r->pNext)
            out.emplace_back(r->mail.mail_id,
                             std::string(reinterpret_cast<const char*>(r->mail.message),
                                         r->mail.message_length));
        DRTPF_Model_Mail_ReleaseMail(type);
        return out;
    }
    // The next process: a fresh runtime that loads what was committed.
    void restart() {
        DRTPF_Model_Pref_Stop();
        pmo_runtime_reset();
        ASSERT_EQ(pmo_libinit(), 0);
        quarn::UserDefaults::reset_standard();
        gModelQueue = fake_queue(kModelQueueName, 200);
        start_pref();
        ASSERT_EQ(DRTPF_Model_Mail_Initialize(), 0u);
    }
};

TEST_F(MailStorage, TheTwentyFirstMailDropsTheOldest) {
    ASSERT_EQ(create(2), 0u);
    for (int i = 0; i < 21; ++i) ASSERT_EQ(add(2, "mail " + std::to_string(i)), 0u) << i;
    const auto list = mails(2);
    ASSERT_EQ(list.size(), 20u);
    EXPECT_EQ(list.front(), std::make_pair(1u, std::string("mail 1")));
    EXPECT_EQ(list.back(), std::make_pair(20u, std::string("mail 20")));
    EXPECT_EQ(DRTPF_Model_Mail_GetMailNum(2), 20u);
    EXPECT_EQ(DRTPF_Model_Mail_GetUnreadMailNum(2), 20u);
}

TEST_F(MailStorage, IdsAndMailsContinueAfterARestart) {
    ASSERT_EQ(create(1), 0u);
    ASSERT_EQ(create(3), 0u);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(add(1, "broadcast " + std::to_string(i), 1), 0u);
    ASSERT_EQ(DRTPF_Model_Mail_SetReadStatus(1, 1, 1), 0u);
    ASSERT_EQ(DRTPF_Model_Mail_Delete(1, 0), 0u);
    ASSERT_EQ(DRTPF_Model_Mail_Commit(1), 0u);
    ASSERT_EQ(add(3, "never committed", 9), 0u);
    restart();
    EXPECT_EQ(mails(1), (std::vector<std::pair<uint32_t, std::string>>{{1, "broadcast 1"},
                                                                       {2, "broadcast 2"}}));
    EXPECT_EQ(DRTPF_Model_Mail_GetUnreadMailNum(1), 1u);
    uint32_t id = 0;
    ASSERT_EQ(add(1, "after", 1, &id), 0u);
    EXPECT_EQ(id, 3u);
    DRTPF_MailAccountDesc_t d{};
    EXPECT_EQ(DRTPF_Model_Mail_GetAccount(1, &d), 0u);
    EXPECT_EQ(d.mail_pool_num, 20u);
    EXPECT_EQ(DRTPF_Model_Mail_GetMailNum(3), 0u);  // account 3 was never committed
    EXPECT_EQ(add(3, "x"), DRTPF_ERR_BAD_ARGUMENT);
}

TEST_F(MailStorage, FailedCommitIsReported) {
    ASSERT_EQ(create(2), 0u);
    ASSERT_EQ(add(2, "hello"), 0u);
    block_saves();
    EXPECT_EQ(DRTPF_Model_Mail_Commit(2), DRTPF_ERR_DEPENDENCY);
    EXPECT_EQ(DRTPF_Model_Mail_DeleteAccount(2), DRTPF_ERR_DEPENDENCY);
    EXPECT_EQ(DRTPF_Model_Mail_Commit(1), DRTPF_ERR_BAD_ARGUMENT);  // no such account
}

TEST_F(MailStorage, CreateRefusesWhatHasNoNameOrPool) {
    EXPECT_EQ(DRTPF_Model_Mail_Create(nullptr), DRTPF_ERR_BAD_ARGUMENT);
    struct Case {
        uint8_t type;
        uint32_t pool, result;
    } cases[] = {
        {0, 20, DRTPF_ERR_BAD_ARGUMENT}, {4, 20, DRTPF_ERR_BAD_ARGUMENT},
        {1, 0, DRTPF_ERR_BAD_ARGUMENT},  {1, 427, DRTPF_ERR_BAD_ARGUMENT},
        {1, 426, 0},                     {1, 20, DRTPF_ERR_BUSY},
    };
    for (const Case& c : cases) EXPECT_EQ(create(c.type, c.pool), c.result) << int(c.type) << "," << c.pool;
}

// Builds a saved entry: header, then (descriptor, text) per mail.
std::vector<uint8_t> entry(uint8_t first, uint8_t type, const std::vector<std::string>& texts,
                           size_t cut = 0) {
    std::vector<uint8_t> b(kMailSavedHeaderSize, 0xFF);
    std::memset(b.data(), 0, 12);
    b[0] = first;
    const uint32_t n = uint32_t(texts.size()), next = 50;
    std::memcpy(&b[4], &n, 4);
    std::memcpy(&b[8], &next, 4);
    DRTPF_MailAccountDesc_t d{type, 4, {0, 0}, 20};
    std::memcpy(&b[12], &d, sizeof d);
    uint32_t id = 40;
    for (const std::string& t : texts) {
        DRTPF_MailDesc_t m{};
        m.mail_id = id++;
        m.message_length = uint32_t(t.size());
        m.mail_type = 3;
        const auto* p = reinterpret_cast<const uint8_t*>(&m);
        b.insert(b.end(), p, p + sizeof m);
        b.insert(b.end(), t.begin(), t.end());
    }
    b.erase(b.end() - std::ptrdiff_t(cut), b.end());
    return b;
}

TEST_F(MailStorage, DamagedSavedEntries) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool account;
        size_t mails;
    } cases[] = {
        {"whole", entry(0x7F, 2, {"one", "two"}), true, 2},
        {"first byte", entry(0x7E, 2, {"one"}), false, 0},
        {"short", std::vector<uint8_t>(255, 0x7F), false, 0},
        {"other type", entry(0x7F, 1, {"one"}), false, 0},
        {"last text cut", entry(0x7F, 2, {"one", "two"}, 1), true, 1},
        {"last descriptor cut", entry(0x7F, 2, {"one", "two"}, 70), true, 1},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(MacPD_SaveData("/data/MailDownload.data", c.bytes.data(), uint32_t(c.bytes.size())));
        restart();
        DRTPF_MailAccountDesc_t d{};
        EXPECT_EQ(DRTPF_Model_Mail_GetAccount(2, &d) == 0, c.account) << c.what;
        EXPECT_EQ(DRTPF_Model_Mail_GetMailNum(2), c.mails) << c.what;
        if (c.mails) {
            EXPECT_EQ(mails(2).front(), std::make_pair(40u, std::string("one"))) << c.what;
        }
        uint32_t id = 0;
        if (c.account) {
            ASSERT_EQ(add(2, "new", 2, &id), 0u);
            EXPECT_EQ(id, 50u) << c.what;  // the saved next id
        }
    }
}

TEST_F(MailStorage, EmptyListsAndDeletions) {
    ASSERT_EQ(create(2), 0u);
    DRTPF_MailRecord_t* r = nullptr;
    EXPECT_EQ(DRTPF_Model_Mail_GetMail(2, &r), DRTPF_ERR_WRONG_STATE);
    EXPECT_EQ(add(2, "a", 4), 0u);  // no lock was left held
    EXPECT_EQ(add(2, "b", 5), 0u);
    EXPECT_EQ(add(2, "c", 4), 0u);
    EXPECT_EQ(DRTPF_Model_Mail_TypeDelete(2, 8), DRTPF_ERR_BAD_ARGUMENT);
    EXPECT_EQ(DRTPF_Model_Mail_GetMailNum(2), 3u);
    EXPECT_EQ(DRTPF_Model_Mail_TypeDelete(2, 4), 0u);
    EXPECT_EQ(mails(2), (std::vector<std::pair<uint32_t, std::string>>{{1, "b"}}));
    EXPECT_EQ(DRTPF_Model_Mail_Delete(2, 7), DRTPF_ERR_BAD_ARGUMENT);
    EXPECT_EQ(DRTPF_Model_Mail_AllDelete(2), 0u);
    EXPECT_EQ(DRTPF_Model_Mail_AllDelete(2), DRTPF_ERR_BAD_ARGUMENT);
    ASSERT_EQ(add(2, "d"), 0u);
    ASSERT_EQ(DRTPF_Model_Mail_Commit(2), 0u);
    ASSERT_EQ(DRTPF_Model_Mail_Clear(), 0u);
    for (uint32_t type = 1; type <= 3; ++type) EXPECT_EQ(add(type, "x"), DRTPF_ERR_BAD_ARGUMENT);
    EXPECT_FALSE(MacPD_isExistSavedData("/data/MailDownload.data", nullptr));
    EXPECT_EQ(create(2), 0u);
}

TEST_F(MailStorage, ConsoleTypeDeletionCommitsAndNotifies) {
    gDtvQueue = fake_queue(kDtvQueueName, 20);
    ASSERT_EQ(create(1), 0u);
    ASSERT_EQ(create(2), 0u);
    ASSERT_EQ(add(1, "x", 0), 0u);
    ASSERT_EQ(add(2, "y", 0), 0u);
    deletemailtype(12);
    EXPECT_EQ(pmo_msgq_count(gDtvQueue.load()), 0);
    deletemailtype(0);
    EXPECT_EQ(DRTPF_Model_Mail_GetMailNum(1) + DRTPF_Model_Mail_GetMailNum(2), 0u);
    _event_t e{};
    ASSERT_TRUE(take(gDtvQueue.load(), &e));
    EXPECT_EQ(e.header.type, M_NOTIFY_MAIL_RECEIVED);
    EXPECT_EQ(e.params[0], 2u);
    ASSERT_TRUE(take(gDtvQueue.load(), &e));
    EXPECT_EQ(e.params[0], 1u);
    EXPECT_TRUE(MacPD_isExistSavedData("/data/MailBroadcast.data", nullptr));
}

TEST_F(MailStorage, TaskServesCommitAndReadStatus) {
    ASSERT_EQ(create(3), 0u);
    ASSERT_EQ(add(3, "rec", 9), 0u);
    ASSERT_EQ(DRTPF_Model_Mail_Spawn(), 0u);
    pmo_taskset_setstat(0, 1);
    ASSERT_EQ(drtpfevent_post(gMailQueue.load(), event(M_MAIL_REQUEST_SET_READSTATUS, 5, 30, 3, 0, 1, 6, 7)), 0u);
    _event_t e{};
    ASSERT_TRUE(take(gModelQueue.load(), &e));
    EXPECT_EQ(e.header.type, M_MAIL_REPLY_SET_READSTATUS);
    EXPECT_EQ(e.header.transactionId, 5);
    EXPECT_EQ(e.params[0], 0u);
    EXPECT_EQ(e.params[3], 6u);
    EXPECT_EQ(e.params[4], 7u);
    EXPECT_EQ(DRTPF_Model_Mail_GetUnreadMailNum(3), 0u);
    ASSERT_EQ(drtpfevent_post(gMailQueue.load(), event(M_MAIL_REQUEST_COMMIT, 6, 30, 3)), 0u);
    ASSERT_TRUE(take(gModelQueue.load(), &e));
    EXPECT_EQ(e.header.type, M_MAIL_REPLY_COMMIT);
    EXPECT_EQ(e.params[0], 0u);
    EXPECT_TRUE(MacPD_isExistSavedData("/data/MailRecKey.data", nullptr));
}

}  // namespace
