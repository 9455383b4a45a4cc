// Fixture of the settings tests: a fresh runtime on a test clock that stands still, empty
// saved data, the server's bundle (whose resources hold the generated default preference
// block), the preference manager loaded and its task running, and a fake dispatcher queue.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"
#include "tools/testing/testing.h"
#include "tuner-server/events/init_setting.h"
#include "tuner-server/models/core/mail_storage.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/core/privcfg.h"
#include "tuner-server/models/core/tests/models_fixture.h"
#include "tuner-server/runtime/macpd/macpd_host.h"

class Settings : public ModelCore {
protected:
    void SetUp() override {
        ModelCore::SetUp();
        unblock_saves();
        quarn::Bundle::set_main(quarn::Bundle("tavrel.Quarn-Server", quarn::install::resources_dir()));
        quarn::UserDefaults::reset_standard();
        MacPD_resetHostState();
        MacPD_removeAllSaveData();
        DRTPF_Model_Pref_Reset();
        pmo_clock_inject(1700000000, 0);
        gModelQueue = fake_queue(kModelQueueName, 200);
        ASSERT_EQ(DRTPF_PD_InitSet_Initialize(), 0u);
        start_pref();
    }
    void TearDown() override {
        DRTPF_Model_PrivCfg_Stop();
        DRTPF_Model_Mail_Stop();
        DRTPF_Model_Pref_Stop();
        ModelCore::TearDown();
        DRTPF_Model_Pref_Reset();
        unblock_saves();
        quarn::UserDefaults::reset_standard();
        quarn::Bundle::reset_main();
    }

    static void start_pref() {
        ASSERT_EQ(DRTPF_Model_Pref_Initialize(), 0u);
        ASSERT_EQ(DRTPF_Model_Pref_Spawn(), 0u);
    }
    // What the next process finds: the manager forgets its block, the defaults are read back
    // from their file.
    static void restart_pref() {
        DRTPF_Model_Pref_Stop();
        DRTPF_Model_Pref_Reset();
        quarn::UserDefaults::reset_standard();
        start_pref();
    }

    // A plain file where the defaults directory belongs stops every save, root's too.
    static std::string defaults_dir() { return quarn::paths::defaults_dir(); }
    static void block_saves() {
        quarn::testing::remove_tree(defaults_dir());
        FILE* f = std::fopen(defaults_dir().c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    static void unblock_saves() {
        struct stat st;
        if (::stat(defaults_dir().c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            std::remove(defaults_dir().c_str());
    }

    // The saved block's bytes, or empty when nothing is saved.
    static std::vector<uint8_t> saved_block() {
        uint32_t length = 0;
        if (!MacPD_isExistSavedData(kPrefSavedName, &length)) return {};
        std::vector<uint8_t> bytes(length);
        uint32_t got = 0;
        MacPD_LoadData(kPrefSavedName, bytes.data(), length, &got);
        bytes.resize(got);
        return bytes;
    }
    static int saved_counter() {
        const std::vector<uint8_t> b = saved_block();
        return b.size() > 1 ? b[1] : -1;
    }

    static uint8_t pref_byte(uint32_t offset) {
        uint8_t b = 0xEE;
        EXPECT_EQ(DRTPF_Model_Pref_GetData(offset, &b, 1), 0u);
        return b;
    }
    static uint32_t pref_word(uint32_t offset) {
        uint32_t v = 0xEEEEEEEE;
        EXPECT_EQ(DRTPF_Model_Pref_GetData(offset, &v, 4), 0u);
        return v;
    }
    static void set_byte(uint32_t offset, uint8_t value) {
        ASSERT_EQ(DRTPF_Model_Pref_SetData(offset, &value, 1), 0u);
    }

    // Waits until the preference task has taken every message and sits in a wait with a
    // fixed deadline, so that the test clock can be moved on.
    static void settle() {
        ASSERT_TRUE(eventually([] {
            return pmo_msgq_count(g_pref_queue.load()) == 0 && pmo_clock_waiters() > 0;
        }));
    }
    // Waits until the task has handled everything sent so far (a flush request is answered
    // after all that came before it).
    static void sync_pref() {
        _event_t e = event(M_PREF_REQUEST_FLUSH, 0x51, 9);
        ASSERT_EQ(drtpfevent_post(g_pref_queue.load(), e), 0u);
        _event_t reply{};
        ASSERT_TRUE(take(gModelQueue.load(), &reply));
        ASSERT_EQ(reply.header.transactionId, 0x51);
    }
};
