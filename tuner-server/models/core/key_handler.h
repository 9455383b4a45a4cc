// The key task's logic: repeats held keys, thins out presses that come too fast and
// recognises key combinations, handing every resulting key to `dispatch`. It owns no thread:
// the task feeds it each received key event or receive time-out and waits for timeout()
// milliseconds before the next. Time comes from `now_ms`, so it runs on any clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "tuner-server/events/model_event.h"

enum class key_kind : int { ir = 0, key1 = 1, key2 = 2, none = 3 };

// Kind of a key notification (remote control, device keys 1, device keys 2), else none.
key_kind key_kind_of(uint32_t type);
// The notification type of a key kind.
uint32_t key_type_of(key_kind kind);

struct key_handler_env_t {
    std::function<uint32_t()> now_ms;                 // monotonic milliseconds
    std::function<void(const _event_t&)> dispatch;    // one key on to the view or system
    std::function<bool()> partition_mounted;
    std::function<int32_t()> view_key_count;          // keys waiting in the view key queue
    std::function<int32_t()> model_queue_count;       // events waiting in gModelQueue
};

class ModelKeyHandler {
public:
    explicit ModelKeyHandler(key_handler_env_t env);
    ModelKeyHandler(const ModelKeyHandler&) = delete;
    ModelKeyHandler& operator=(const ModelKeyHandler&) = delete;

    // Starts the thinning stopwatch; called once when the task starts.
    void start();
    void on_event(const _event_t& event);
    void on_timeout();
    // Milliseconds to wait for the next key; -1 for no limit.
    int32_t timeout() const { return timeout_; }

    // 1 while a key of that kind is held. Written under the repeat lock, read without it.
    uint8_t repeating(key_kind kind) const;
    // A release (state 0) while any kind of key is held.
    bool is_release_during_repeat(const _event_t& event) const;

    // A non-zero value becomes the thinning interval; returns the interval in force.
    uint32_t set_thin_down_interval(uint32_t ms);

private:
    struct HoldWatch {
        bool running = false;
        uint32_t start = 0;
        uint32_t code = 0;
    };

    uint32_t hold_reading(key_kind kind) const;
    void dispatch_with_state(const _event_t& event, uint32_t state);
    void bookkeeping(const _event_t& event, key_kind kind);
    void emit_repeat();
    void partition_check();
    bool other_key_blocks(key_kind kind) const;
    void set_repeating(key_kind kind, uint8_t value);

    key_handler_env_t env_;
    std::mutex repeat_lock_;  // _autoRepeatLock
    std::atomic<uint8_t> repeating_[3] = {0, 0, 0};
    std::atomic<uint32_t> thin_interval_{300};
    uint32_t thin_start_ = 0;
    uint32_t thin_last_ = 0;
    bool thin_flag_ = false;

    HoldWatch hold_[3];
    _event_t saved_{};
    uint32_t last_code_ = 0;  // code of the last key event received
    int32_t timeout_ = -1;
    bool repeat_pending_ = true;
    uint32_t repeat_count_ = 0;
    bool skip_ = false;
    bool mounted_seen_ = false;
};
