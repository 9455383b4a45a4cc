#include <gtest/gtest.h>

#include <vector>

#include "tuner-server/models/core/headless_view.h"
#include "tuner-server/models/core/key_handler.h"
#include "tuner-server/events/model_event_catalogue.h"

namespace {

struct Key {
    uint32_t type, code, state;
    bool operator==(const Key&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Key& k) {
    return os << std::hex << "{" << k.type << " " << k.code << " " << k.state << "}";
}

// Drives the key logic on a test clock: `run_until` stands in for the task's timed receive.
class KeyHandlerTest : public ::testing::Test {
protected:
    KeyHandlerTest()
        : keys({[this] { return now; },
                [this](const _event_t& e) {
                    dispatched.push_back({e.header.type, uint32_t(e.params[0]), uint32_t(e.params[1])});
                },
                [this] { return mounted; }, [] { return 0; },
                [this] { return model_queue_depth; }}) {
        now = 10000;
        keys.start();
        now += 1000;  // clear of the thinning window of the start
    }

    void key(uint32_t type, uint32_t code, uint32_t state) {
        _event_t e;
        drtpfevent_initialize(&e, type, 0, 0, code, state, 0, 0, 0);
        keys.on_event(e);
        since = now;
    }
    void press(uint32_t code, uint32_t type = M_NOTIFY_MICOM_ANN_IR_EVENT) { key(type, code, 1); }
    void release(uint32_t code, uint32_t type = M_NOTIFY_MICOM_ANN_IR_EVENT) { key(type, code, 0); }

    // Lets `ms` pass, firing every receive time-out that falls due on the way.
    void run_for(uint32_t ms) {
        const uint32_t end = now + ms;
        while (keys.timeout() >= 0 && since + uint32_t(keys.timeout()) <= end) {
            now = since + uint32_t(keys.timeout());
            keys.on_timeout();
            since = now;
        }
        now = end;
    }
    void advance(uint32_t ms) { now += ms; }

    static Key ir(uint32_t code, uint32_t state) { return {M_NOTIFY_MICOM_ANN_IR_EVENT, code, state}; }

    uint32_t now = 0;
    uint32_t since = 0;  // the current receive wait began here
    bool mounted = true;
    int32_t model_queue_depth = 0;
    std::vector<Key> dispatched;
    ModelKeyHandler keys;
};

TEST_F(KeyHandlerTest, CodeOutsideRepeatTableNeverRepeats) {
    press(0x44);
    EXPECT_EQ(keys.timeout(), -1);
    run_for(5000);
    release(0x44);
    EXPECT_EQ(dispatched, (std::vector<Key>{ir(0x44, 1), ir(0x44, 0)}));
}

TEST_F(KeyHandlerTest, HeldKeyRepeatsAfterFirstDelayAtItsInterval) {
    press(0x20);  // first delay 500 ms, interval 100 ms, repeated
    EXPECT_EQ(keys.timeout(), 500);
    EXPECT_EQ(keys.repeating(key_kind::ir), 1);
    run_for(499);
    EXPECT_EQ(dispatched.size(), 1u);
    run_for(1 + 200);  // first repeat at 500, then two more at 600 and 700
    release(0x20);
    const std::vector<Key> want = {
        ir(0x20, 1),
        ir(0x20, kKeyStateRepeatFirst), ir(0x20, kKeyStateRepeatSecond),
        ir(0x20, kKeyStateRepeatFirst), ir(0x20, kKeyStateRepeatSecond),
        ir(0x20, kKeyStateRepeatFirst), ir(0x20, kKeyStateRepeatSecond),
        ir(0x20, 0),
    };
    EXPECT_EQ(dispatched, want);
    EXPECT_EQ(keys.timeout(), -1);
    EXPECT_EQ(keys.repeating(key_kind::ir), 0);
}

// After 100 repeats the key task looks at the queues every 20 repeats; while they back up
// it sends only every other repeat.
TEST_F(KeyHandlerTest, LongHoldThinsRepeatsWhileQueuesBackUp) {
    model_queue_depth = 101;
    press(0x20);
    auto repeats_over = [&](uint32_t ms) {
        const size_t before = dispatched.size();
        run_for(ms);
        return (dispatched.size() - before) / 2;
    };
    EXPECT_EQ(repeats_over(500 + 98 * 100), 99u);  // repeats 1 to 99: all sent
    EXPECT_EQ(repeats_over(21 * 100), 11u);        // 100 to 120: the even ones only
    model_queue_depth = 0;
    EXPECT_EQ(repeats_over(20 * 100), 10u);        // 121 to 140: looked at again at 140
    EXPECT_EQ(repeats_over(10 * 100), 10u);
}

TEST_F(KeyHandlerTest, HeldKeyOfUnrepeatedRowSendsNoRepeats) {
    press(0x05);  // in the table, but not repeated to the view
    run_for(3000);
    EXPECT_EQ(dispatched, (std::vector<Key>{ir(0x05, 1)}));
}

TEST_F(KeyHandlerTest, FastSecondPressHeldPastDelayIsDeliveredLate) {
    press(0x20);
    advance(100);
    release(0x20);
    advance(100);
    press(0x20);  // 200 ms after the first press: thinned out
    EXPECT_EQ(dispatched, (std::vector<Key>{ir(0x20, 1), ir(0x20, 0)}));
    run_for(500);  // held past the first delay: the press counts after all
    EXPECT_EQ(dispatched.back(), ir(0x20, 1));
    run_for(100);  // and repeats follow at the interval
    EXPECT_EQ(dispatched.back(), ir(0x20, kKeyStateRepeatSecond));
}

TEST_F(KeyHandlerTest, FastSecondPressReleasedEarlyVanishes) {
    press(0x20);
    advance(100);
    release(0x20);
    advance(100);
    press(0x20);
    advance(100);
    release(0x20);  // neither this press nor its release reaches the view
    run_for(3000);
    EXPECT_EQ(dispatched, (std::vector<Key>{ir(0x20, 1), ir(0x20, 0)}));
}

TEST_F(KeyHandlerTest, FastPressOfCodeOutsideTableIsDropped) {
    press(0x44);
    advance(50);
    release(0x44);
    advance(50);
    press(0x45);
    advance(50);
    release(0x45);  // the flag set by the thinned press swallows this release
    EXPECT_EQ(dispatched, (std::vector<Key>{ir(0x44, 1), ir(0x44, 0)}));
    advance(1000);
    press(0x46);
    EXPECT_EQ(dispatched.back(), ir(0x46, 1));
}

TEST_F(KeyHandlerTest, ThinDownIntervalCanBeChanged) {
    EXPECT_EQ(keys.set_thin_down_interval(0), 300u);
    EXPECT_EQ(keys.set_thin_down_interval(50), 50u);
    press(0x44);
    advance(60);
    release(0x44);
    press(0x45);
    EXPECT_EQ(dispatched.back(), ir(0x45, 1));
}

TEST_F(KeyHandlerTest, HeldRemoteAndButtonCombineIntoOneCode) {
    struct Case {
        uint32_t ir_code, combined;
    } cases[] = {{0x03, 0x227}, {0x09, 0xF0}};
    for (const Case& c : cases) {
        dispatched.clear();
        press(c.ir_code);
        advance(500);
        press(0x60, M_NOTIFY_MICOM_ANN_KEY_EVENT);
        run_for(1900);  // the remote key is held 2400 ms, the button only 1900 ms
        EXPECT_EQ(dispatched.size(), 2u);
        run_for(200);
        const std::vector<Key> want = {
            ir(c.ir_code, 1),
            {M_NOTIFY_MICOM_ANN_KEY_EVENT, 0x60, 1},
            {M_NOTIFY_MICOM_ANN_KEY_EVENT, 0x60, 0},  // the saved key is released
            ir(c.combined, 1),
            ir(c.combined, 0),
        };
        EXPECT_EQ(dispatched, want);
        EXPECT_EQ(keys.timeout(), -1);
        release(0x60, M_NOTIFY_MICOM_ANN_KEY_EVENT);
        release(c.ir_code);
        advance(1000);
    }
}

TEST_F(KeyHandlerTest, HeldButtonHoldsBackRemoteKeys) {
    press(0x60, M_NOTIFY_MICOM_ANN_KEY_EVENT);
    advance(400);
    press(0x44);  // a remote-control press while a device key 1 is held
    EXPECT_EQ(dispatched, (std::vector<Key>{{M_NOTIFY_MICOM_ANN_KEY_EVENT, 0x60, 1}}));
    EXPECT_EQ(keys.repeating(key_kind::ir), 1);
    _event_t release_event;
    drtpfevent_initialize(&release_event, M_NOTIFY_MICOM_ANN_IR_EVENT, 0, 0, 0x44, 0, 0, 0, 0);
    EXPECT_TRUE(keys.is_release_during_repeat(release_event));
}

TEST_F(KeyHandlerTest, UnmountedPartitionStretchesTheFirstDelay) {
    mounted = false;
    press(0x20);
    EXPECT_EQ(keys.timeout(), 1000);  // 500 doubled while the partition is not mounted
    mounted = true;
    release(0x20);
    advance(1000);
    press(0x21);
    EXPECT_EQ(keys.timeout(), 500);  // once seen mounted, never asked again
}

}  // namespace
