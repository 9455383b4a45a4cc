/*
 * Runs the antenna adjustment as two tasks that talk through queues. Requests arrive in the main
 * queue, where handle_main drives the state machine; a step that needs the player stopped or the
 * tone changed keeps its request in pending and replies when the answer event comes back. When the
 * queue stays quiet for the measuring interval, on_timeout checks the LNB, takes a reading and
 * asks the beep task for a tone if the level calls for one. Antenna_Initialize must create the
 * queues before Antenna_Spawn starts the tasks, and Antenna_Stop joins them.
 */
#include "tuner-server/models/live/model/dtv/antenna/antenna_manager.h"

#include <atomic>
#include <cstring>

#include "tuner-server/device/av/pd_av.h"
#include "tuner-server/device/live/platform_tuner.h"
#include "tuner-server/device/services/io_main.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"
#include "tuner-server/proxy/models/model_services.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"

// The arguments are evaluated only when the module's log level is high enough, so they must have
// no side effects.
#define ANT_LOG(level, fmt, ...)                                                        \
    do {                                                                                \
        if (model_log_level(DRTPF_MODULE_ANTENNA) >= (level))                          \
            pmo_printf("ANTENNA [%4d] " fmt, __LINE__, ##__VA_ARGS__);                 \
    } while (0)
#define ANT_ERR(fmt, ...)                                                               \
    do {                                                                                \
        if (model_log_level(DRTPF_MODULE_ANTENNA) >= 1)                                \
            pmo_printf("ANTENNA [%4d] ERROR " fmt, __LINE__, ##__VA_ARGS__);           \
    } while (0)

namespace {

constexpr uint32_t kSetValueLnb = 0, kSetValueBeep = 1;
constexpr uint32_t kStartKindFourColumn = 0, kStartKindFrequency = 1;

// pending and watch are plain because, once the tasks run, only the main task touches the first
// and only the beep task the second. The levels, the frequency and the beep flags are atomic
// because antenna_view may read them from another thread.
struct Antenna {
    int32_t mainQueue = 0, beepQueue = 0;
    int32_t mainTask = -1, beepTask = -1;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> measureMs{kAntennaMeasureMs};
    pd_av_handle_t* tone = nullptr;
    uint16_t transaction = 0;

    // Main task.
    std::atomic<uint32_t> state{ANTENNA_MAIN_STATE_IDLE};
    // The request whose reply is held back until the player or the beep task has answered.
    _event_t pending{};
    std::atomic<uint32_t> frequency{0};
    std::atomic<uint8_t> level{kAntennaLevelUnknown}, previous{kAntennaLevelUnknown},
        maximum{kAntennaLevelUnknown};
    std::atomic<int32_t> shortDetected{0};

    // Beep task.
    std::atomic<bool> beeping{false}, audible{false};
    _pmo_stopwatch_t watch{};
};
Antenna g_ant;

// A failed read gives 0, so to a caller that passes no ok an unreadable preference looks like a
// setting that is off.
uint8_t pref_byte(uint32_t offset, bool* ok = nullptr) {
    uint8_t v = 0;
    const bool read = DRTPF_Model_Pref_GetData(offset, &v, 1) == 0;
    if (ok) *ok = read;
    return read ? v : 0;
}

void post_dtv(const _event_t& e) { drtpfevent_post(gDtvQueue, e); }

// A notification answers no request, hence the zero transaction id and response queue.
void notify(uint32_t type, uint64_t p0, uint64_t p1, uint64_t p2) {
    _event_t e;
    drtpfevent_initialize(&e, type, 0, 0, p0, p1, p2, 0, 0);
    post_dtv(e);
}

// Replies to a kept request through the DTV dispatcher: its transaction id and response
// queue, the reply type, the two parameters.
void reply(const _event_t& request, uint64_t p0, uint64_t p1 = 0) {
    _event_t r;
    drtpfevent_make_reply(&r, request, static_cast<uint32_t>(p0));
    r.params[1] = p1;
    post_dtv(r);
}

uint16_t next_transaction() {
    g_ant.transaction = drtpfevent_next_transaction(g_ant.transaction);
    return g_ant.transaction;
}

// LNB power change: device, preference, flush, notification; the first failure ends it.
uint32_t set_lnb_power(uint32_t power) {
    // The device goes first, so that a refused switch leaves the stored setting as it was.
    if (DRTPF_PD_Tuner_SetLNB_Power(0, power != 0 ? 1 : 0) != 0) {
        ANT_ERR("DRTPF_PD_Tuner_SetLNB_Power: failed\n");
        return DRTPF_ERR_DEPENDENCY;
    }
    const uint8_t v = static_cast<uint8_t>(power);
    if (DRTPF_Model_Pref_SetData(DRTPF_PREF_OFFSET_SETTING_ANTENNA_LNB_POWER, &v, 1) != 0) {
        ANT_ERR("DRTPF_Model_Pref_SetData: failed\n");
        return DRTPF_ERR_DEPENDENCY;
    }
    if (DRTPF_Model_Pref_Flush() != 0) {
        ANT_ERR("DRTPF_Model_Pref_Flush: failed\n");
        return DRTPF_ERR_DEPENDENCY;
    }
    // First parameter 0 marks an LNB change; on_timeout sends the same event with 1 for a level
    // change.
    notify(M_NOTIFY_ANTENNA_UPDATE_STATUS, 0, power, 0);
    return 0;
}

// The frequency a start or select-channel request names: kind 1 a frequency, kind 0 the
// four-column number p2 x 1000 + p1 of a service of the current input source.
uint32_t frequency_of(const _event_t& e, uint32_t* mhz) {
    const uint32_t kind = static_cast<uint32_t>(e.params[0]);
    if (kind == kStartKindFrequency) {
        *mhz = static_cast<uint16_t>(e.params[1]);
        return 0;
    }
    if (kind != kStartKindFourColumn) {
        ANT_ERR("%s: invalid type %d\n", "SetFrequency", kind);
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    // For example p2 = 1 and p1 = 101 name service 1101.
    const uint16_t number = static_cast<uint16_t>(e.params[2] * 1000 + e.params[1]);
    const uint8_t source = model_peer_input_source();
    const uint8_t* services = nullptr;
    const uint32_t rs = DRTPF_Model_DtvScanner_GetServiceList(&services, source);
    if (rs != 0) return rs;
    int32_t channelIndex = -1;
    const ServiceInfoList* sl = as_service_list(services);
    for (uint32_t i = 0; i < sl->count && i < kServiceListCapacity; ++i)
        if (sl->services[i].fourColumnNumber == number) {
            channelIndex = sl->services[i].channelInfoIndex;
            break;
        }
    // The index has been copied out, so the list is released here for the found and the not-found
    // case alike; sl must not be used below.
    DRT_Model_DtvScanner_ReleaseServiceList();
    if (channelIndex < 0) {
        ANT_ERR("Convert4ColumnNumberToFreq: service %d not found\n", number);
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    const uint8_t* channels = nullptr;
    const uint32_t rc = DRTPF_Model_DtvScanner_GetChannelList(&channels, source);
    if (rc != 0) return rc;
    const ChannelInfoList* cl = as_channel_list(channels);
    uint32_t result = DRTPF_ERR_BAD_ARGUMENT;
    // The index comes from the other list, so it is checked against both the count and the array's
    // capacity before use.
    if (static_cast<uint32_t>(channelIndex) < cl->count &&
        static_cast<uint32_t>(channelIndex) < kChannelListCapacity) {
        BandInfo band{};
        *mhz = DRTPF_Model_DtvScanner_GetBandInfoFromChInfo(&cl->channels[channelIndex], &band, source);
        result = 0;
    } else {
        ANT_ERR("Convert4ColumnNumberToFreq: service %d not found\n", number);
    }
    DRT_Model_DtvScanner_ReleaseChannelList();
    return result;
}

// Makes the next reading count as a first one: it differs from the unknown level, so it is
// reported even at 0, and antenna_tone_for gives a tone for it whatever its value.
void reset_levels() {
    g_ant.level = kAntennaLevelUnknown;
    g_ant.previous = kAntennaLevelUnknown;
    g_ant.maximum = kAntennaLevelUnknown;
}

// locked is ignored here; on_timeout asks for the lock at each reading and takes level 0 while
// there is none.
bool tune() {
    uint8_t locked = 0;
    return DRTPF_PD_Tuner_SetChannel(0, g_ant.frequency, &locked) == 0;
}

// handle_beep answers each of these into the main queue, and handle_beep_reply decides by the
// current state whether the answer matters.
void beep_request(uint32_t on, uint32_t tone) {
    _event_t e;
    drtpfevent_initialize(&e, M_ANTENNA_REQUEST_SET_VALUE, next_transaction(),
                          static_cast<uint16_t>(g_ant.mainQueue), kSetValueBeep, on, tone, 0, 0);
    drtpfevent_post(g_ant.beepQueue, e);
}

// First half of a start: asks the player to stop with a select-channel request whose parameters
// are all 0. handle_player_reply does the tuning.
void handle_start(const _event_t& e) {
    if (g_ant.state != ANTENNA_MAIN_STATE_IDLE) {
        ANT_ERR("M_ANTENNA_REQUEST_START: invalid state %d\n", g_ant.state.load());
        reply(e, DRTPF_ERR_WRONG_STATE);
        return;
    }
    uint32_t mhz = 0;
    // Settled before the player is stopped, so an unknown service number is refused without
    // disturbing playback.
    const uint32_t r = frequency_of(e, &mhz);
    if (r != 0) {
        reply(e, r);
        return;
    }
    g_ant.frequency = mhz;
    _event_t stop;
    drtpfevent_initialize(&stop, M_DTVPLAYER_REQUEST_SELECT_CHANNEL, next_transaction(),
                          static_cast<uint16_t>(g_ant.mainQueue), 0, 0, 0, 0, 0);
    post_dtv(stop);
    // The delayed reply is made from this copy, as e is a local of the main loop and gone by then.
    g_ant.pending = e;
    g_ant.state = ANTENNA_MAIN_STATE_WAIT_PLAYER_STOP;
}

void handle_player_reply() {
    if (g_ant.state != ANTENNA_MAIN_STATE_WAIT_PLAYER_STOP) {
        ANT_ERR("HandleMainReplySelectChannel: invalid state %d\n", g_ant.state.load());
        // After a stop request during the wait the state is STOPPING: the start is answered as
        // refused, nothing is tuned, and the model is idle again.
        g_ant.state = ANTENNA_MAIN_STATE_IDLE;
        reply(g_ant.pending, DRTPF_ERR_REFUSED);
        return;
    }
    if (tune()) {
        // Cleared before measuring begins, so that the maximum does not carry over from an earlier
        // channel.
        reset_levels();
        g_ant.state = ANTENNA_MAIN_STATE_LEVEL_MEASURING;
        reply(g_ant.pending, 0);
    } else {
        // Back to idle, so that the failed start does not leave the model waiting for a
        // player reply that will never come.
        g_ant.state = ANTENNA_MAIN_STATE_IDLE;
        reply(g_ant.pending, DRTPF_ERR_DEPENDENCY);
    }
}

void handle_select_channel(const _event_t& e) {
    const uint32_t s = g_ant.state;
    if (s != ANTENNA_MAIN_STATE_WAIT_BEEP && s != ANTENNA_MAIN_STATE_LEVEL_MEASURING) {
        ANT_ERR("M_ANTENNA_REQUEST_SELECT_CHANNEL: invalid state %d\n", s);
        reply(e, DRTPF_ERR_WRONG_STATE);
        return;
    }
    uint32_t mhz = 0;
    const uint32_t r = frequency_of(e, &mhz);
    if (r != 0) {
        reply(e, r);
        return;
    }
    g_ant.frequency = mhz;
    g_ant.pending = e;
    // Sent whether or not a tone is playing; handle_beep confirms an off request in both cases,
    // and the tuning waits for that answer.
    beep_request(0, 0);
    g_ant.state = ANTENNA_MAIN_STATE_WAIT_TONE_STOP;
}

void handle_stop(const _event_t& e) {
    switch (g_ant.state.load()) {
        case ANTENNA_MAIN_STATE_IDLE: reply(e, 0); break;
        // The player's answer is still to come and pending holds the start it belongs to. So
        // pending is left alone, this request is refused at once, and handle_player_reply takes
        // the model back to idle.
        case ANTENNA_MAIN_STATE_WAIT_PLAYER_STOP:
            g_ant.state = ANTENNA_MAIN_STATE_STOPPING;
            reply(e, DRTPF_ERR_WRONG_STATE);
            break;
        // A tone-off request is already on its way, so no second one is sent; its answer now
        // completes the stop.
        case ANTENNA_MAIN_STATE_WAIT_TONE_STOP:
            g_ant.pending = e;
            g_ant.state = ANTENNA_MAIN_STATE_STOPPING;
            break;
        case ANTENNA_MAIN_STATE_STOPPING:
            ANT_ERR("M_ANTENNA_REQUEST_STOP: now stopping %d\n", g_ant.state.load());
            reply(e, DRTPF_ERR_WRONG_STATE);
            break;
        default:  // 2 and 3
            g_ant.pending = e;
            beep_request(0, 0);
            g_ant.state = ANTENNA_MAIN_STATE_STOPPING;
            break;
    }
}

// Replies carry the kind in the first parameter and the result in the second, unlike start and
// stop replies, whose first parameter is the result.
void handle_set_value(const _event_t& e) {
    const uint32_t kind = static_cast<uint32_t>(e.params[0]);
    if (kind == kSetValueLnb) {
        reply(e, 0, set_lnb_power(static_cast<uint32_t>(e.params[1])));
        return;
    }
    if (kind != kSetValueBeep) {
        ANT_ERR("M_ANTENNA_REQUEST_SET_VALUE: unknown type %d\n", kind);
        reply(e, kind, DRTPF_ERR_BAD_ARGUMENT);
        return;
    }
    const uint8_t on = static_cast<uint8_t>(e.params[1]);
    // Stored before the state is looked at, so the setting can also be changed outside measuring,
    // and on_timeout reads it later.
    if (DRTPF_Model_Pref_SetData(DRTPF_PREF_OFFSET_SETTING_ANTENNA_BEEP, &on, 1) != 0 ||
        DRTPF_Model_Pref_Flush() != 0) {
        reply(e, 1, DRTPF_ERR_DEPENDENCY);
        return;
    }
    if (g_ant.state != ANTENNA_MAIN_STATE_LEVEL_MEASURING) {
        ANT_LOG(2, "M_ANTENNA_REQUEST_SET_VALUE: is not ANTENNA_MAIN_STATE_LEVEL_MEASURING state %d\n",
                g_ant.state.load());
        reply(e, 1, 0);
        return;
    }
    if (on != 0) {
        const uint8_t level = g_ant.level;
        // No reading since the tune: storing the setting is enough, because the first reading
        // starts the tone through antenna_tone_for.
        if (level == kAntennaLevelUnknown) {
            reply(e, 1, 0);
            return;
        }
        // A known level must start the tone here, as on_timeout would ask for one only at the next
        // crossing of 50. Level 49 gives 1000 Hz, level 50 gives 1400 Hz.
        beep_request(1, level < 50 ? kAntennaToneLowHz : kAntennaToneHighHz);
    } else {
        beep_request(0, 0);
    }
    g_ant.pending = e;
    g_ant.state = ANTENNA_MAIN_STATE_WAIT_BEEP;
}

// Also receives the answers to the tones that on_timeout asked for; these normally find the
// measuring state and need no action.
void handle_beep_reply(const _event_t& e) {
    const bool toneOff = e.params[1] == 0;
    switch (g_ant.state.load()) {
        case ANTENNA_MAIN_STATE_STOPPING:
            // A tone-on answer from an earlier request can still arrive here; only a tone-off
            // answer ends the wait.
            if (!toneOff) return;
            g_ant.state = ANTENNA_MAIN_STATE_IDLE;
            reply(g_ant.pending, 0);
            return;
        case ANTENNA_MAIN_STATE_WAIT_TONE_STOP:
            if (!toneOff) return;
            {
                const bool tuned = tune();
                if (tuned) reset_levels();
                // Measuring goes on (on the old carrier after a failed tune), so that the
                // screen can select again or stop.
                g_ant.state = ANTENNA_MAIN_STATE_LEVEL_MEASURING;
                reply(g_ant.pending, tuned ? 0 : DRTPF_ERR_DEPENDENCY);
            }
            return;
        case ANTENNA_MAIN_STATE_WAIT_BEEP:
            g_ant.state = ANTENNA_MAIN_STATE_LEVEL_MEASURING;
            reply(g_ant.pending, g_ant.pending.params[0], 0);
            return;
        default: return;
    }
}

void handle_main(const _event_t& e) {
    switch (e.header.type) {
        case M_ANTENNA_REQUEST_START: handle_start(e); break;
        case M_DTVPLAYER_REPLY_SELECT_CHANNEL: handle_player_reply(); break;
        case M_ANTENNA_REQUEST_SELECT_CHANNEL: handle_select_channel(e); break;
        case M_ANTENNA_REQUEST_STOP: handle_stop(e); break;
        case M_ANTENNA_REQUEST_SET_VALUE: handle_set_value(e); break;
        case M_ANTENNA_REPLY_SET_VALUE: handle_beep_reply(e); break;
        // Nothing waits for the answer to the LNB request that Antenna_Finalize posts.
        case M_SUBMICOM_REPLY_LNB: break;
        default: ANT_LOG(2, "unknown event (type=0x%x)\n", e.header.type); break;
    }
}

// One receive time-out of the main task: the LNB watch, and in state 3 one measurement.
void on_timeout() {
    // Watched only while the stored power is on. After a short, set_lnb_power(0) clears that
    // setting, so later time-outs skip the check and the error is not repeated.
    if (pref_byte(DRTPF_PREF_OFFSET_SETTING_ANTENNA_LNB_POWER) != 0) {
        uint8_t shorted = 0;
        if (DRTPF_PD_Tuner_GetLNB_Short(0, &shorted) == 0 && shorted != 0) {
            // Latched as well, so that a caller of DRTPF_Model_Antenna_GetLNBShortDetected can
            // learn of it later.
            g_ant.shortDetected = 1;
            notify(M_NOTIFY_ERROR_EVENT, 0, kAntennaErrLnbShort, 0);
            set_lnb_power(0);
        }
    }
    if (g_ant.state != ANTENNA_MAIN_STATE_LEVEL_MEASURING) return;
    const uint8_t previous = g_ant.level;
    g_ant.previous = previous;
    uint8_t locked = 0;
    int32_t ber = 0;
    uint32_t cn = 0;
    uint8_t level = 0;
    // The reads stop at the first failure, and a missing lock counts as one; level then stays 0.
    // The BER value is not used, but its read must succeed.
    const bool ok = DRTPF_PD_Tuner_GetSyncStatus(0, &locked) == 0 && locked != 0 &&
                    DRTPF_PD_Tuner_GetBER(0, &ber) == 0 && DRTPF_PD_Tuner_GetCN(0, &cn) == 0;
    if (ok) {
        level = antenna_level_from_cn(cn, model_peer_input_source());
        // The unknown value 0xFF is above every percentage, so it is tested by itself; the
        // comparison alone would never replace it.
        if (g_ant.maximum == kAntennaLevelUnknown || g_ant.maximum < level) g_ant.maximum = level;
    } else if (g_ant.maximum == kAntennaLevelUnknown) {
        g_ant.maximum = 0;
    }
    g_ant.level = level;
    // Readings 40, 40, 55 after a tune give two notifications: 40 with maximum 40, then 55 with
    // maximum 55.
    if (level != previous) notify(M_NOTIFY_ANTENNA_UPDATE_STATUS, 1, level, g_ant.maximum);
    // The beep task repeats a tone by itself, so a request is needed only for the first reading
    // and when the pitch changes. The same three readings ask for 1000 Hz, nothing, then 1400 Hz.
    const uint32_t tone = antenna_tone_for(previous, level);
    if (tone == 0) return;
    if (pref_byte(DRTPF_PREF_OFFSET_SETTING_ANTENNA_BEEP) != 0) beep_request(1, tone);
}

void AntennaManagerMain(_pmo_taskinfo_t* task) {
    // The stop flag is tested too, so that Antenna_Stop can end a task that is still held.
    while (task->state.load() == 0 && !g_ant.stop.load())
        pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
    while (!g_ant.stop.load()) {
        const uint32_t s = g_ant.state;
        // The other states wait for an answer event, so they read without a time limit, and the
        // LNB watch pauses meanwhile.
        const bool timed = s == ANTENNA_MAIN_STATE_IDLE || s == ANTENNA_MAIN_STATE_LEVEL_MEASURING;
        _event_t e;
        const int32_t got = pmo_msgq_read_timed(
            g_ant.mainQueue, &e, timed ? static_cast<int32_t>(g_ant.measureMs.load()) : PMO_MSGQ_WAIT_FOREVER);
        // Tested before the event is handled, because the wake event of Antenna_Stop is empty and
        // not meant for handle_main.
        if (g_ant.stop.load()) break;
        if (got == 1) handle_main(e);
        else on_timeout();
    }
}

// Waits, bounded, for the tone's start or stop notification; the device may send none.
void wait_tone(uint8_t expected) {
    uint8_t code = 0;
    for (;;) {
        // Notifications with another code are skipped, and each of them starts a new wait.
        if (DRTPF_PD_Av_GetToneNotification(&code, kAntennaToneNotifyWaitMs) != PD_AV_OK) {
            ANT_LOG(2, "tone notification %d did not come\n", expected);
            return;
        }
        if (code == expected) return;
    }
}

// Waits until ms have passed since the stopwatch started.
void wait_since_start(uint32_t ms) {
    const int32_t spent = pmo_stopwatch_elapse_msec(&g_ant.watch);
    // With ms = 500 and 120 ms spent it sleeps 380 ms; a negative elapsed time skips the wait.
    if (spent >= 0 && static_cast<uint32_t>(spent) < ms) pmo_task_delay(ms - spent);
}

void set_audio_mute(uint32_t mute) { drtpf_model_peers().io_set_audio_mute(mute); }

// While beeping, the device tone runs on without a break; the beat comes from switching the audio
// mute.
void toggle_beep() {
    if (pmo_stopwatch_ask(&g_ant.watch) != PMO_STOPWATCH_STOPPED) {
        // Waits out the rest of the current half, so that an early call does not shorten it.
        wait_since_start(kAntennaBeepHalfMs);
        pmo_stopwatch_stop(&g_ant.watch);
    }
    pmo_stopwatch_start(&g_ant.watch);
    if (g_ant.audible) {
        set_audio_mute(1);
        g_ant.audible = false;
    } else {
        set_audio_mute(0);
        g_ant.audible = true;
    }
}

void stop_tone() {
    DRTPF_PD_Av_Stop(g_ant.tone);
    wait_tone(PD_AV_TONE_STOPPED);
}

// The answer goes out only after the device work and the wait for its notification; the main task
// relies on this order when it tunes after a tone-off answer.
void handle_beep(const _event_t& e) {
    if (e.header.type != M_ANTENNA_REQUEST_SET_VALUE) {
        ANT_LOG(2, "unkonwn event (type=0x%x)\n", e.header.type);
        return;
    }
    if (e.params[0] != kSetValueBeep) return;
    if (e.params[1] != 0) {
        if (g_ant.beeping) {
            // The current half gets at least 400 ms before the old tone is cut for the new pitch.
            wait_since_start(400);
            stop_tone();
        }
        DRTPF_PD_Av_Start(g_ant.tone, static_cast<uint32_t>(e.params[2]), 0);
        wait_tone(PD_AV_TONE_STARTED);
        g_ant.beeping = true;
        toggle_beep();
    } else {
        // Without a tone the device is left alone, but the answer below is still sent, since the
        // main task may be waiting for it.
        if (g_ant.beeping) stop_tone();
        g_ant.beeping = false;
        g_ant.audible = false;
        pmo_stopwatch_stop(&g_ant.watch);
    }
    _event_t r;
    drtpfevent_make_reply(&r, e, 0);
    r.params[1] = e.params[1] != 0 ? 1 : 0;
    drtpfevent_post(g_ant.mainQueue, r);
}

void AntennaManagerBeep(_pmo_taskinfo_t* task) {
    while (task->state.load() == 0 && !g_ant.stop.load())
        pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
    while (!g_ant.stop.load()) {
        _event_t e;
        // Without a tone the task sleeps until a request comes; with one, the time-out is the
        // beat.
        const int32_t got = pmo_msgq_read_timed(
            g_ant.beepQueue, &e,
            g_ant.beeping ? static_cast<int32_t>(kAntennaBeepHalfMs) : PMO_MSGQ_WAIT_FOREVER);
        if (g_ant.stop.load()) break;
        if (got == 1) handle_beep(e);
        else if (g_ant.beeping) toggle_beep();
    }
}

}  // namespace

// On source 1, C/N 20 gives 3 x 20 - 10 = 50, and C/N 37 gives 101, capped to 100. On source 2,
// C/N 10 already gives 50. The cut at 3 also keeps the unsigned subtraction from wrapping, as 3 x
// 3 - 10 is below zero.
uint8_t antenna_level_from_cn(uint32_t cn, uint8_t source) {
    uint32_t level;
    if (source == 2 || source == 3) level = 5 * cn;
    else level = cn <= 3 ? 0 : 3 * cn - 10;
    return static_cast<uint8_t>(level > 100 ? 100 : level);
}

uint32_t antenna_tone_for(uint8_t previous, uint8_t level) {
    // Has to come first: 0xFF would otherwise pass as a level above 50, and a good first reading
    // would stay silent.
    if (previous == kAntennaLevelUnknown) return level < 50 ? kAntennaToneLowHz : kAntennaToneHighHz;
    // 49 to 50 gives the high tone, 50 to 49 the low one, 60 to 90 none.
    if (previous < 50 && level >= 50) return kAntennaToneHighHz;
    if (previous >= 50 && level < 50) return kAntennaToneLowHz;
    return 0;
}

// Only a missing queue makes this fail; tone handle and audio errors are logged and start-up goes
// on.
uint32_t Antenna_Initialize() {
    g_ant.stop = false;
    g_ant.mainTask = g_ant.beepTask = -1;
    g_ant.state = ANTENNA_MAIN_STATE_IDLE;
    g_ant.pending = _event_t{};
    g_ant.transaction = 0;
    g_ant.beeping = g_ant.audible = false;
    g_ant.shortDetected = 0;
    g_ant.frequency = 0;
    const int32_t m = pmo_msgq_create(kModelEventSize, kAntennaQueueSlots, kAntennaMainQueueName);
    const int32_t b = pmo_msgq_create(kModelEventSize, kAntennaQueueSlots, kAntennaBeepQueueName);
    // 0 marks a queue that could not be created, and Antenna_Spawn refuses to start with it.
    g_ant.mainQueue = m > 0 ? m : 0;
    g_ant.beepQueue = b > 0 ? b : 0;
    int32_t r = DRTPF_PD_Av_AllocAvHandle(PD_AV_INDEX_TONE, &g_ant.tone);
    if (r != 0) ANT_ERR("DRTPF_PD_Av_AllocAvHandle: error 0x%x\n", r);
    r = static_cast<int32_t>(DRTPF_PD_Output_ConnectAudio(1));
    if (r != 0) ANT_ERR("DRTPF_PD_Output_ConnectAudio: error 0x%x\n", r);
    // Brings the hardware in line with the stored setting; an unreadable one means power off.
    DRTPF_PD_Tuner_SetLNB_Power(0, pref_byte(DRTPF_PREF_OFFSET_SETTING_ANTENNA_LNB_POWER) != 0);
    reset_levels();
    pmo_stopwatch_init(&g_ant.watch, static_cast<int32_t>(kAntennaBeepHalfMs));
    return (m > 0 && b > 0) ? 0 : DRTPF_ERR_NO_MEMORY;
}

uint32_t Antenna_Spawn() {
    if (g_ant.mainQueue <= 0 || g_ant.beepQueue <= 0) return DRTPF_ERR_WRONG_STATE;
    g_ant.mainTask = pmo_task_create("AntennaManagerMain", AntennaManagerMain, 0, 0, 1024);
    g_ant.beepTask = pmo_task_create("AntennaManagerBeep", AntennaManagerBeep, 0, 0, 1024);
    return (g_ant.mainTask < 0 || g_ant.beepTask < 0) ? DRTPF_ERR_NO_MEMORY : 0;
}

// Posts the request and does not wait for an answer; the tasks run on until Antenna_Stop.
uint32_t Antenna_Finalize() {
    _event_t e;
    drtpfevent_initialize(&e, M_SUBMICOM_REQUEST_LNB, next_transaction(),
                          static_cast<uint16_t>(g_ant.mainQueue), 2, 0, 0, 0, 0);
    post_dtv(e);
    return 0;
}

// Applies the stored LNB setting again and forgets the levels; the state, the queues and the tasks
// are not touched.
uint32_t Antenna_Clear() {
    DRTPF_PD_Tuner_SetLNB_Power(0, pref_byte(DRTPF_PREF_OFFSET_SETTING_ANTENNA_LNB_POWER) != 0);
    reset_levels();
    return 0;
}

uint32_t Antenna_SendEvent(const _event_t* event) {
    if (event == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    drtpfevent_post(g_ant.mainQueue, *event);
    return 0;
}

void Antenna_Stop() {
    // Set before the wake events, so that a woken task sees it and leaves its loop.
    g_ant.stop = true;
    const _event_t wake{};
    if (g_ant.mainTask >= 0) {
        drtpfevent_post_wake(g_ant.mainQueue, wake);
        pmo_task_join(g_ant.mainTask);
    }
    if (g_ant.beepTask >= 0) {
        drtpfevent_post_wake(g_ant.beepQueue, wake);
        pmo_task_join(g_ant.beepTask);
    }
    // With both ids at -1 a second call joins nothing.
    g_ant.mainTask = g_ant.beepTask = -1;
}

uint32_t DRTPF_Model_Antenna_GetLNB(int32_t* lnb) {
    if (lnb == nullptr) {
        ANT_ERR("lnb == NULL\n");
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    bool ok = false;
    const uint8_t v = pref_byte(DRTPF_PREF_OFFSET_SETTING_ANTENNA_LNB_POWER, &ok);
    // Here a failed read is told apart from a stored 0, and the caller's value is left as it was.
    if (!ok) return DRTPF_ERR_DEPENDENCY;
    *lnb = v;
    return 0;
}

uint32_t DRTPF_Model_Antenna_GetBeep(int32_t* beep) {
    if (beep == nullptr) {
        ANT_ERR("beep == NULL\n");
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    bool ok = false;
    const uint8_t v = pref_byte(DRTPF_PREF_OFFSET_SETTING_ANTENNA_BEEP, &ok);
    if (!ok) return DRTPF_ERR_DEPENDENCY;
    *beep = v;
    return 0;
}

int32_t DRTPF_Model_Antenna_GetLNBShortDetected(int32_t* detected) {
    // Reads and clears in one atomic step, so a short latched at the same moment is not lost. A
    // second call gives 0 until the next short. The pointer may be null.
    const int32_t v = g_ant.shortDetected.exchange(0);
    if (detected) *detected = v;
    return v;
}

// Runs on the caller's thread, not through the main queue.
uint32_t DRTPF_Model_Antenna_SetLNBPower(uint32_t on) { return set_lnb_power(on); }

// The fields are loaded one after another, so a view taken during a change may mix old and new
// values.
antenna_view_t antenna_view() {
    return {g_ant.state.load(), g_ant.level.load(), g_ant.previous.load(), g_ant.maximum.load(),
            g_ant.frequency.load(), g_ant.beeping.load(), g_ant.audible.load()};
}

// Takes effect at the next queue read; a wait already running keeps its length.
void antenna_set_measure_interval_for_test(uint32_t ms) { g_ant.measureMs = ms; }
