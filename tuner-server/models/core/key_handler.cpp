#include "tuner-server/models/core/key_handler.h"

#include "tuner-server/models/core/dispatcher_log.h"
#include "tuner-server/models/core/headless_view.h"
#include "tuner-server/models/core/key_tables.h"
#include "tuner-server/events/model_event_catalogue.h"

key_kind key_kind_of(uint32_t type) {
    switch (type) {
        case M_NOTIFY_MICOM_ANN_IR_EVENT: return key_kind::ir;
        case M_NOTIFY_MICOM_ANN_KEY_EVENT: return key_kind::key1;
        case M_NOTIFY_MICOM_ANN_KEY2_EVENT: return key_kind::key2;
        default: return key_kind::none;
    }
}

uint32_t key_type_of(key_kind kind) {
    switch (kind) {
        case key_kind::ir: return M_NOTIFY_MICOM_ANN_IR_EVENT;
        case key_kind::key1: return M_NOTIFY_MICOM_ANN_KEY_EVENT;
        case key_kind::key2: return M_NOTIFY_MICOM_ANN_KEY2_EVENT;
        default: return 0;
    }
}

namespace {
constexpr int idx(key_kind kind) { return static_cast<int>(kind); }
}  // namespace

ModelKeyHandler::ModelKeyHandler(key_handler_env_t env) : env_(std::move(env)) {}

void ModelKeyHandler::start() {
    for (HoldWatch& watch : hold_) watch = HoldWatch{};
    thin_start_ = env_.now_ms();
    thin_last_ = 0;
}

uint8_t ModelKeyHandler::repeating(key_kind kind) const {
    return kind == key_kind::none ? 0 : repeating_[idx(kind)].load(std::memory_order_relaxed);
}

void ModelKeyHandler::set_repeating(key_kind kind, uint8_t value) {
    std::lock_guard<std::mutex> hold(repeat_lock_);
    repeating_[idx(kind)].store(value, std::memory_order_relaxed);
}

bool ModelKeyHandler::is_release_during_repeat(const _event_t& event) const {
    return static_cast<uint32_t>(event.params[1]) == kKeyStateRelease &&
           (repeating(key_kind::ir) || repeating(key_kind::key1) || repeating(key_kind::key2));
}

uint32_t ModelKeyHandler::set_thin_down_interval(uint32_t ms) {
    if (ms != 0) thin_interval_.store(ms);
    return thin_interval_.load();
}

uint32_t ModelKeyHandler::hold_reading(key_kind kind) const {
    const HoldWatch& watch = hold_[idx(kind)];
    return watch.running ? env_.now_ms() - watch.start : 0;
}

// While a device key 1 is held, only device keys 1 count; while (only) a device key 2 is
// held, remote-control keys do not.
bool ModelKeyHandler::other_key_blocks(key_kind kind) const {
    if (repeating(key_kind::key1)) return kind != key_kind::key1;
    return repeating(key_kind::key2) && kind == key_kind::ir;
}

void ModelKeyHandler::dispatch_with_state(const _event_t& event, uint32_t state) {
    if (event.header.type == 0) return;  // nothing saved
    _event_t copy = event;
    copy.params[1] = state;
    env_.dispatch(copy);
}

void ModelKeyHandler::on_event(const _event_t& event) {
    const key_kind kind = key_kind_of(event.header.type);
    if (kind == key_kind::none) {
        DISP_KEY_LOG("keyhandle_task : invalid event %08x\n", event.header.type);
        partition_check();
        return;
    }
    const uint32_t code = static_cast<uint32_t>(event.params[0]);
    const uint32_t state = static_cast<uint32_t>(event.params[1]);
    last_code_ = code;
    const bool repeatable = key_repeat_lookup(code) != nullptr;

    if (state == kKeyStatePress) {
        const uint32_t t = env_.now_ms() - thin_start_;
        if (t > thin_last_ && t - thin_last_ < thin_interval_.load()) {
            thin_flag_ = true;
            DISP_KEY_LOG("thin down key event %x (%u/%u)\n", code, t, thin_last_);
            if (!repeatable) return;
            DISP_KEY_LOG(" => autorepeat?\n");
        } else {
            thin_last_ = t;
            if (!other_key_blocks(kind)) {
                DISP_KEY_LOG("dispatch 0x%08X\n", code);
                env_.dispatch(event);
            }
        }
    } else if (thin_flag_) {
        // The release (or repeat mark) of a thinned-out press goes nowhere either.
        thin_flag_ = false;
        if (!repeatable) return;
    } else {
        DISP_KEY_LOG("dispatch 0x%08X\n", code);
        env_.dispatch(event);
    }
    bookkeeping(event, kind);
    partition_check();
}

void ModelKeyHandler::bookkeeping(const _event_t& event, key_kind kind) {
    const uint32_t code = static_cast<uint32_t>(event.params[0]);
    const uint32_t state = static_cast<uint32_t>(event.params[1]);
    if (state == kKeyStateRelease) {
        DISP_KEY_LOG("end autorepeat %6d %6d %6d\n", hold_reading(key_kind::ir),
                     hold_reading(key_kind::key1), hold_reading(key_kind::key2));
        hold_[idx(kind)] = HoldWatch{};
        const bool key1 = repeating(key_kind::key1);
        const bool key2 = repeating(key_kind::key2);
        if ((key1 && kind == key_kind::key1) || (!key1 && key2 && kind != key_kind::ir) ||
            (!key1 && !key2 && repeating(key_kind::ir))) {
            saved_ = _event_t{};
            timeout_ = -1;
        }
        set_repeating(kind, 0);
    } else if (state == kKeyStatePress) {
        set_repeating(kind, 1);
        int32_t delay = -1;
        if (const key_repeat_row_t* row = key_repeat_lookup(code)) {
            delay = row->firstDelayMs;
            static const char* const kStart[] = {"start count ir\n", "start count key1\n",
                                                 "start count key2\n"};
            DISP_KEY_LOG("%s", kStart[idx(kind)]);
            hold_[idx(kind)] = HoldWatch{true, env_.now_ms(), code};
        }
        if (!other_key_blocks(kind)) {
            saved_ = event;
            repeat_pending_ = true;
            timeout_ = delay;
            DISP_KEY_LOG("timeout = %d\n", timeout_);
        }
    }
}

void ModelKeyHandler::on_timeout() {
    if (repeat_pending_) {
        // The first delay has passed: repeats now come at the row's interval.
        const key_repeat_row_t* row = key_repeat_lookup(last_code_);
        timeout_ = row != nullptr ? row->intervalMs : -1;
        if (thin_flag_) {
            // A thinned-out press that is still held counts after all.
            DISP_KEY_LOG(" ==> autorepeat start\n");
            DISP_KEY_LOG("dispatch 0x%08X\n", static_cast<uint32_t>(saved_.params[0]));
            dispatch_with_state(saved_, kKeyStatePress);
            thin_flag_ = false;
            repeat_pending_ = false;
            repeat_count_ = 0;
            return;
        }
        repeat_count_ = 1;
        emit_repeat();
    } else {
        ++repeat_count_;
        // A long hold while the queues back up emits every other repeat only.
        if (repeat_count_ >= 100 && repeat_count_ % 20 == 0) {
            skip_ = env_.view_key_count() > 50 || env_.model_queue_count() > 100;
            DISP_KEY_LOG("== skip flag %d (%d)==\n", skip_ ? 1 : 0, repeat_count_);
        }
        if (!(skip_ && (repeat_count_ & 1u))) emit_repeat();
    }
    partition_check();
}

void ModelKeyHandler::emit_repeat() {
    DISP_KEY_LOG("\tautorepeating... 0x%08X 0x%08X 0x%08X\n", hold_[0].code, hold_[1].code,
                 hold_[2].code);
    DISP_KEY_LOG("\tautorepeating...   %8d   %8d   %8d\n", hold_reading(key_kind::ir),
                 hold_reading(key_kind::key1), hold_reading(key_kind::key2));
    bool combined = false;
    for (size_t i = 0; i < kCombinationRows && !combined; ++i) {
        const key_combination_row_t& row = _multipleKeyTbl[i];
        const uint32_t ir_held = hold_reading(key_kind::ir);
        const uint32_t key1_held = hold_reading(key_kind::key1);
        if (hold_[idx(key_kind::ir)].code != row.irCode || ir_held <= uint32_t(row.holdMs) ||
            hold_[idx(key_kind::key1)].code != row.key1Code || key1_held <= uint32_t(row.holdMs)) {
            continue;
        }
        DISP_KEY_LOG("%d %d %d [%d]0x%08X\n", ir_held, key1_held, row.holdMs, int(i),
                     row.combinedCode);
        DISP_KEY_LOG("tmp_multiple_code = 0x%08X\n", row.combinedCode);
        dispatch_with_state(saved_, kKeyStateRelease);
        _event_t key;
        drtpfevent_initialize(&key, M_NOTIFY_MICOM_ANN_IR_EVENT, 0, 0, row.combinedCode,
                              kKeyStatePress, 0, 0, 0);
        env_.dispatch(key);
        key.params[1] = kKeyStateRelease;
        env_.dispatch(key);
        saved_ = _event_t{};
        timeout_ = -1;
        combined = true;
    }
    if (!combined) {
        const key_repeat_row_t* row = key_repeat_lookup(last_code_);
        if (row != nullptr && row->repeated) {
            dispatch_with_state(saved_, kKeyStateRepeatFirst);
            dispatch_with_state(saved_, kKeyStateRepeatSecond);
        }
    }
    repeat_pending_ = false;
}

// Until the storage partition is mounted, a pending repeat waits twice as long each pass.
void ModelKeyHandler::partition_check() {
    if (mounted_seen_) return;
    if (env_.partition_mounted()) {
        mounted_seen_ = true;
        return;
    }
    if (repeat_pending_ && timeout_ >= 0) {
        const int64_t doubled = int64_t(timeout_) * 2;
        timeout_ = doubled >= 0x7FFFFFFF ? -1 : int32_t(doubled);
    }
}
