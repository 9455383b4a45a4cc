// The Io model's task, lifecycle, mutes and volume, backlight, minute counters, preset
// buffers with their partitions, picture and sound application, and its debug-shell rows.
#include "tuner-server/models/live/model/io/io_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tuner-server/device/av/pd_small.h"
#include "tuner-server/device/services/io_main.h"
#include "tuner-server/device/services/pd_common.h"
#include "tuner-server/models/core/debug_shell.h"
#include "tuner-server/events/init_setting.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/live/model/dtv/reservation/reservation_manager.h"
#include "tuner-server/models/live/model/io/io_internal.h"
#include "tuner-server/runtime/core/pmo_flight.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

namespace io {

// Built on first use, so getters called before Initialize find the default values and null preset
// buffers instead of an unbuilt object.
Model& model() {
    static Model m;
    return m;
}

// A null member means the real device function is used; this is the state outside tests.
IoModelTestHooks& hooks() {
    static IoModelTestHooks h{};
    return h;
}

uint32_t set_audio_volume(uint32_t volume) {
    return hooks().set_audio_volume != nullptr ? hooks().set_audio_volume(volume)
                                               : DRTPF_PD_Output_SetAudioVolume(volume);
}

// Guards the mutes, the volume, the hooks and the panel switch. It is not recursive: code that
// holds it must call the _locked functions, not DRTPF_Model_Io_SetAudioMute and its like, which
// lock it themselves.
std::mutex& control_mutex() {
    static std::mutex m;
    return m;
}

uint8_t pref_u8(uint32_t offset) {
    uint8_t v = 0;
    DRTPF_Model_Pref_GetData(offset, &v, 1);
    return v;
}
void pref_set_u8(uint32_t offset, uint8_t value) { DRTPF_Model_Pref_SetData(offset, &value, 1); }
void pref_flush() { DRTPF_Model_Pref_Flush(); }

// Records lie 20 bytes apart: record 4 starts at 848 + 80 = 928. The record starts zeroed, so a
// read that delivers nothing yields zeros.
SettingsRecord read_record(uint32_t n) {
    SettingsRecord r{};
    DRTPF_Model_Pref_GetData(kPrefSettingsRecord + 20 * n, &r, sizeof r);
    return r;
}
// Writes without a flush; callers that need the record kept call pref_flush afterwards.
void write_record(uint32_t n, const SettingsRecord& record) {
    DRTPF_Model_Pref_SetData(kPrefSettingsRecord + 20 * n, &record, sizeof record);
}

uint32_t privcfg(uint32_t item, uint32_t fallback) {
    uint32_t v = fallback;
    // The fallback is set again on failure, in case the failing call wrote to v.
    if (drtpf_model_peers().privcfg_get_effective(item, &v) != 0) v = fallback;
    return v;
}

// The reply carries the request's transaction id and response queue, which let the dispatcher
// route it back. Without a model queue it is dropped silently.
void send_reply(const _event_t& request, uint64_t p0, uint64_t p1, uint64_t p2, uint64_t p3, uint64_t p4) {
    _event_t r;
    drtpfevent_initialize(&r, drtpfevent_reply_type(request.header.type), request.header.transactionId,
                          request.header.responseMsq, p0, p1, p2, p3, p4);
    if (gModelQueue.load() > 0) drtpfevent_post(gModelQueue.load(), r);
}

// An originated event has transaction 0 and no response queue, so it asks for no answer.
void send_event(uint32_t type, uint64_t p0, uint64_t p1, uint64_t p2, uint64_t p3, uint64_t p4) {
    _event_t e;
    drtpfevent_initialize(&e, type, 0, 0, p0, p1, p2, p3, p4);
    if (gModelQueue.load() > 0) drtpfevent_post(gModelQueue.load(), e);
}

namespace {

constexpr uint32_t kPartitionTotalTime = 55;
constexpr uint32_t kStepVolume = 0;

int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); }

// Takes the connector lock, and is called with the preset lock held; the connector lock therefore
// comes after the preset lock in the order.
IoTerminalDetect terminal_detect() {
    Model& m = model();
    std::shared_lock<std::shared_mutex> lk(m.connectorLock);
    IoTerminalDetect d;
    d.d = m.connector[1] == 1;
    d.s = m.connector[2] == 1;
    d.cvbs1 = m.connector[3] == 1;
    d.cvbs2 = m.connector[4] == 1;
    return d;
}

const uint8_t* initset() { return DRTPF_PD_InitSet_Block(); }
uint32_t initset_word(uint32_t offset) {
    const uint8_t* b = initset();
    if (b == nullptr) return 0;
    // Put together byte by byte, lowest first, so the result depends on neither alignment nor host
    // byte order: 56 05 00 00 gives 0x0556 = 1366. A missing block reads as 0.
    return uint32_t(b[offset]) | uint32_t(b[offset + 1]) << 8 | uint32_t(b[offset + 2]) << 16 |
           uint32_t(b[offset + 3]) << 24;
}

// ---- partitions ----

bool read_partition(uint32_t partition, void* buf, uint32_t size) {
    const int32_t h = pmo_mtd_open(0, partition, PMO_MTD_MODE_READ);
    if (h < 0) return false;
    // The handle is closed whether or not the read worked. After a false result the buffer may be
    // partly filled, so callers clear it again.
    const bool ok = pmo_mtd_read(uint32_t(h), 0, buf, size) == 0;
    pmo_mtd_close(uint32_t(h));
    return ok;
}

int32_t write_partition(uint32_t partition, const void* buf, uint32_t size) {
    const int32_t h = pmo_mtd_open(0, partition, PMO_MTD_MODE_WRITE);
    if (h < 0) return h;
    const int32_t r = pmo_mtd_write(uint32_t(h), 0, buf, size);
    const int32_t c = pmo_mtd_close(uint32_t(h));
    // The write's error takes precedence; a failing close is reported when the write itself went
    // well.
    return r != 0 ? r : c;
}

// saveTotalTime.
void save_total_time() {
    Model& m = model();
    // The counters are copied under the lock and written after it is released, so readers do not
    // wait for the flash. The order, backlight then on time, must match the read in Initialize.
    uint32_t data[2];
    {
        std::shared_lock<std::shared_mutex> lk(m.totalLock);
        data[0] = m.totalBacklight;
        data[1] = m.totalOn;
    }
    if (write_partition(kPartitionTotalTime, data, sizeof data) != 0) IO_LOG("fail to save total time\n");
}

// ---- presets ----

// reloadSpecifiedPreset, under the preset write lock.
int32_t reload_preset_locked(uint32_t partition) {
    const IoPresetPartition* p = io_preset_partition(partition);
    if (p == nullptr) {
        IO_LOG("invalid partition (%d) is specified\n", partition);
        return -1;
    }
    char* path = DRTPF_PD_PathGenerator_Create(p->defaultFile);
    FILE* f = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (f == nullptr) {
        // The path is still needed for this message, so it is freed afterwards here and at once on
        // the success way.
        IO_LOG("fail to open %s\n", path != nullptr ? path : p->defaultFile);
        DRTPF_PD_PathGenerator_Free(path);
        return -1;
    }
    DRTPF_PD_PathGenerator_Free(path);
    // Partition numbers are consecutive, so the distance from the first one is the buffer index:
    // 43 gives 0 and 48 gives 5.
    IoPresetFile& buf = *model().preset[partition - kIoPresetFirstPartition];
    std::memset(&buf, 0, sizeof buf);
    const size_t n = std::fread(&buf, 1, sizeof buf, f);  // a short file leaves zeros
    (void)n;
    std::fclose(f);
    DRTPF_PD_InitSet_OverWrite_IoPreset(partition);
    // Comes last so that the flash receives the buffer as the overwrite call left it. If the write
    // fails, the buffer in memory still holds the defaults.
    return write_partition(partition, &buf, sizeof buf);
}

void reload_all_locked() {
    // The results are ignored on purpose of going on: one partition that fails does not keep the
    // others from being reloaded.
    for (uint32_t p = kIoPresetFirstPartition; p < kIoPresetVconfPartition; ++p) reload_preset_locked(p);
    reload_preset_locked(kIoPresetVconfPartition);
}

// loadSpecifiedPreset over all seven, under the preset write lock.
void load_presets_locked() {
    Model& m = model();
    for (uint32_t i = 0; i < kIoPresetFiles; ++i) {
        const IoPresetPartition& p = kIoPresetPartitions[i];
        std::memset(m.preset[i].get(), 0, sizeof(IoPresetFile));
        if (!read_partition(p.partition, m.preset[i].get(), sizeof(IoPresetFile))) {
            IO_LOG("not found %s\n", p.flashFile);
            std::memset(m.preset[i].get(), 0, sizeof(IoPresetFile));
            reload_preset_locked(p.partition);
            // A buffer just taken from its default file skips the identifier test.
            continue;
        }
        const char* id = DRTPF_PD_GetPRODUCTFWID(nullptr, nullptr);
        // One byte longer than the stored field and zeroed, so that strcmp finds an end even when
        // the identifier fills the field.
        char have[sizeof(IoPresetFile::identifier) + 1] = {};
        std::memcpy(have, main_preset().identifier, sizeof main_preset().identifier);
        // A null product identifier counts as a mismatch and leads to the full reload.
        if (id != nullptr && std::strcmp(have, id) == 0) continue;
        IO_LOG("PRODUCTFWID changed '%s' -> '%s'\n", have, id != nullptr ? id : "");
        // Every buffer is fresh from its default now: reading the rest again changes nothing.
        reload_all_locked();
        return;
    }
}

// preset_flush.
void save_presets() {
    Model& m = model();
    // A shared lock is enough, because the buffers are only read here. It keeps setters out until
    // the last partition is written.
    std::shared_lock<std::shared_mutex> lk(m.presetLock);
    for (uint32_t i = 0; i < kIoPresetFiles; ++i)
        write_partition(kIoPresetPartitions[i].partition, m.preset[i].get(), sizeof(IoPresetFile));
}

void build_steps() {
    Model& m = model();
    // Row 0 serves the volume, rows 1 to 6 the picture items 0 to 5 (item + 1), and rows 7 and 8
    // treble and bass (7 + item).
    for (uint32_t i = 0; i < 9; ++i) io_preset_pref_steps(i, m.steps[i]);
}

// ---- start-up settings ----

void setup_io() {
    Model& m = model();
    {
        std::lock_guard<std::mutex> lk(control_mutex());
        // Starts with no user mute but with the automatic mute on, so the set stays silent until a
        // caller lifts it through DRTPF_Model_Io_SetAudioMute(0).
        m.userMute = 0;
        m.autoMute = 1;
        const uint32_t hotel = privcfg(kPrivCfgHotelDefaultVolume, 255);
        // 255 means that no hotel default is set. Otherwise it replaces the last volume at each
        // start and each Clear.
        if (hotel != 255) {
            pref_set_u8(kPrefLastVolume, uint8_t(hotel));
            pref_flush();
        }
        // With the automatic mute on, step 0 makes no device call. It just clamps the saved volume
        // to 0 to 100 and stores it again.
        change_volume_locked(0, nullptr);
    }
    if (pref_u8(kPrefAudioSurround) == 1) DRTPF_PD_Output_SetAudioSurround(1);
    if (pref_u8(kPrefAudioDigitalOutput) == 2) DRTPF_PD_Output_SetTsSpdifAacBitstream(1);
    send_event(M_SUBMICOM_REQUEST_EDID_SELECT, pref_u8(kPrefHdmi) == 1 ? 1 : 2);
    std::unique_lock<std::shared_mutex> lk(m.pcLock);
    // The byte is read as signed before clamping: 0xF6 is -10 and stays -10. Taken as unsigned it
    // would be 246 and end up at 50.
    m.pc.horizontal = int8_t(clampi(int8_t(pref_u8(kPrefPcX)), -50, 50));
    m.pc.vertical = int8_t(clampi(int8_t(pref_u8(kPrefPcY)), -50, 50));
}

// ---- requests ----

void handle_backlight_request(const _event_t& e) {
    Model& m = model();
    if (e.params[1] != 2) {
        send_reply(e, DRTPF_ERR_BAD_ARGUMENT);
        return;
    }
    const uint32_t on = e.params[0] != 0 ? 1 : 0;
    uint32_t result = 0;
    {
        // The backlight lock is taken before the control mutex, which SetPanelBackLight takes
        // inside. CheckBacklight uses the same order.
        std::unique_lock<std::shared_mutex> lk(m.backlightLock);
        if (on != m.backlightState) {
            // The state follows the device only on success, so the same request can be sent again
            // after a failure. A request for the state already held replies 0 without a device
            // call.
            if (DRTPF_Model_Io_SetPanelBackLight(on) == 0)
                m.backlightState = on;
            else
                result = DRTPF_ERR_DEPENDENCY;
        }
    }
    send_reply(e, result);
}

void handle_pqc(const _event_t& e) {
    Model& m = model();
    const uint8_t flag = uint8_t(e.params[0]);
    {
        // Released before the video lock is taken, because change_video_mode locks the presets
        // itself.
        std::unique_lock<std::shared_mutex> lk(m.presetLock);
        m.pqcDisable = flag;
        IO_LOG("PQC DISABLE : %d\n", flag);
    }
    {
        std::unique_lock<std::shared_mutex> lk(m.videoLock);
        if (flag == 0) {
            m.pqcEnabled = true;
            // Applies the current picture mode again, from the settings record that the video
            // parameters name.
            change_video_mode(m.video.pictureMode, m.video.target);
        }
    }
    send_reply(e, 0);
}

void handle_reset(const _event_t& e) {
    Model& m = model();
    const uint64_t what = e.params[0];
    // Maps the reset code to a partition: 2 gives 44, 7 gives 43 and 9 gives 49. A 0 marks codes
    // without a partition of their own; 0 and 1 are handled before the lookup, and 8 does nothing.
    static constexpr uint32_t kPartitionOf[10] = {0, 0, 44, 45, 46, 47, 48, 43, 0, 49};
    if (what == 0 || what == 1) {
        if (what == 1) {
            std::unique_lock<std::shared_mutex> lk(m.presetLock);
            reload_all_locked();
        }
        IO_LOG("preset reset (%d)\n", int(what));
        return;
    }
    if (what > 9 || kPartitionOf[what] == 0) return;
    {
        std::unique_lock<std::shared_mutex> lk(m.presetLock);
        reload_preset_locked(kPartitionOf[what]);
    }
    // Of the reset codes, 2 is the one that is answered.
    if (what == 2) send_reply(e, 0);
}

void handle_auto_contrast(const _event_t& e) {
    Model& m = model();
    {
        std::unique_lock<std::shared_mutex> lk(m.presetLock);
        // Changes the buffer in memory; the flash gets it when the presets are saved.
        main_preset().autoContrastOff = uint8_t(e.params[0]);
        IO_LOG("AutoContrast DISABLE : %d\n", int(uint8_t(e.params[0])));
    }
    send_reply(e, 0);
}

// One pass of the task's loop after a receive: the minute counters.
void count_minutes(_pmo_stopwatch_t* minute) {
    Model& m = model();
    if (pmo_stopwatch_ask(minute) != PMO_STOPWATCH_EXPIRED) return;
    // Whole minutes count and the rest is dropped, as the stopwatch starts afresh below: 125000 ms
    // gives 2.
    const uint32_t minutes = uint32_t(pmo_stopwatch_elapse_msec(minute)) / 60000u;
    pmo_stopwatch_stop(minute);
    uint32_t on = 0;
    DRTPF_PD_Output_GetPanelBackLight(&on);
    {
        // Released before save_total_time, which takes the same lock.
        std::unique_lock<std::shared_mutex> lk(m.totalLock);
        m.totalOn += minutes;
        if (on != 0) m.totalBacklight += minutes;
    }
    m.unsavedMinutes += minutes;
    // Limits the flash writes to one for each 60 counted minutes. The remainder is carried over:
    // 61 gives one save and leaves 1.
    while (m.unsavedMinutes > 59) {
        save_total_time();
        m.unsavedMinutes -= 60;
    }
    pmo_stopwatch_start(minute);
}

// Runs the model's event loop: waits for a message, counts minutes, handles the message and gives
// external inputs a tick about every 200 ms.
void io_task(_pmo_taskinfo_t* task) {
    Model& m = model();
    _pmo_stopwatch_t minute;
    pmo_stopwatch_init(&minute, 60000);
    // Waits until the task leaves state 0 or a stop is asked for. The condition is tested again
    // after each return from the wait.
    while (task->state.load() == 0 && !m.stop.load())
        pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
    pmo_stopwatch_start(&minute);
    // What is left of the current 200 ms period. A message shortens it by the time waited and
    // spent: one that arrives after 50 ms and takes 10 ms to handle leaves 140. A steady stream of
    // messages thus cannot keep putting off the tick.
    int32_t timeout = 200;
    while (!m.stop.load()) {
        // Handling took longer than the period had left. The queue is then read with a timeout of
        // 0, and the tick comes as soon as no message is waiting.
        if (timeout < 0) {
            IO_TRACE("interval < 0 (%d)\n", timeout);
            timeout = 0;
        }
        _pmo_stopwatch_t interval;
        pmo_stopwatch_init(&interval, timeout);
        pmo_stopwatch_start(&interval);
        _event_t e;
        const bool got = pmo_msgq_read_timed(gIoQueue.load(), &e, timeout) == 1;
        // Tested right after the read, so the empty event that Stop posts to wake the task is not
        // handled as a message.
        if (m.stop.load()) break;
        bool tick = false;
        if (got) {
            IO_TRACE("receive event %08x\n", e.header.type);
        } else {
            // Tuner and analogue inputs have no signal check to run, so the period passes without
            // a tick for them.
            if ((m.input.load() & 0x80) != 0) {
                IO_TRACE("check Ex input\n");
                tick = true;
            }
            // Starts a new period here, so the time the tick itself takes is deducted from the
            // next wait.
            pmo_stopwatch_init(&interval, 200);
            pmo_stopwatch_start(&interval);
            timeout = 200;
        }
        count_minutes(&minute);
        if (got) io_model_handle_event(e);
        if (tick) io_model_tick();
        // After a message the stopwatch still covers the wait before it; after a timeout it covers
        // only the work since the restart above.
        timeout -= pmo_stopwatch_elapse_msec(&interval);
    }
}

}  // namespace

// ---- mute and volume ----

uint32_t change_volume_locked(int32_t step, int32_t* value) {
    Model& m = model();
    const int32_t volume = clampi(int32_t(pref_u8(kPrefLastVolume)) + step, 0, 100);
    const uint32_t hotelMax = privcfg(kPrivCfgHotelMaxVolume, 255);
    // The hotel limit applies to the device alone. With a volume of 60 and a limit of 40 the
    // device plays at 40, while 60 is stored and returned. The fallback of 255 lies above the
    // range and so limits nothing.
    const int32_t applied = int32_t(hotelMax) < volume ? int32_t(hotelMax) : volume;
    int32_t pd = 0;
    {
        std::shared_lock<std::shared_mutex> lk(m.presetLock);
        // Before the presets exist pd stays 0, which is silence.
        if (m.preset[0]) pd = io_scale_non_linear_to_pd(applied, m.steps[kStepVolume], main_preset().volumeCurve);
    }
    if (applied != volume) IO_LOG("volume (hotel mode) pref=%d, hotel=%d, pd=%d\n", volume, int(hotelMax), pd);
    // Under the automatic mute only the preference changes. Turning down under a user mute also
    // just stores the value, so the sound does not come back.
    if (m.autoMute == 0 && (step >= 0 || m.userMute == 0)) {
        const uint32_t r = set_audio_volume(uint32_t(pd));
        // Leaves before the preference is written: a volume the device refused is not remembered.
        if (r != 0) return r;
        // Turning up ends the user mute, and its saved flag, once the scaled value is audible; a
        // pd of 0 keeps it.
        if (pd > 0 && m.userMute != 0) {
            m.userMute = 0;
            pref_set_u8(kPrefSaveMute, 0);
        }
    }
    pref_set_u8(kPrefLastVolume, uint8_t(volume));
    if (value != nullptr) *value = volume;
    return 0;
}

// Keeps two separate causes of silence, the user's and the automatic one, and gives sound back
// when both are 0. The caller holds the control mutex.
uint32_t change_mute_locked(uint32_t mute, bool byUser) {
    Model& m = model();
    uint32_t effective = mute;
    if (byUser) {
        m.userMute = mute;
        pref_set_u8(kPrefSaveMute, mute != 0 ? 1 : 0);
        // The user's part is tested on its own below, so the automatic one is taken here. Lifting
        // the user mute while autoMute is 1 therefore still sets volume 0.
        effective = m.autoMute;
    } else {
        m.autoMute = mute;
    }
    // The device layer's volume takes no mute argument; volume 0 is the mute.
    if (effective != 0 || m.userMute != 0) return set_audio_volume(0);
    const uint8_t input = m.input.load();
    // In the no-signal state these inputs stay silent although both mutes are off. Input and state
    // are read as atomics because select_input calls in here with their locks held.
    if (m.state.load() == 3 && (input == kIoInputAtv || input == kIoInputHdmi2 || input == kIoInputHdmi1))
        return 0;
    // Step 0 brings back the stored volume.
    return change_volume_locked(0, nullptr);
}

// ---- settings records and presets ----

uint32_t settings_index(uint8_t input) {
    // Chooses the settings record for an input. The digital broadcast inputs and R1 share record
    // 8, and unknown codes use the common record 0.
    switch (input) {
        case kIoInputLine1: return 1;
        case kIoInputLine2: return 2;
        case kIoInputLine3: return 3;
        case kIoInputHdmi1: return 4;
        case kIoInputHdmi2: return 5;
        case kIoInputPc: return 6;
        case kIoInputAtv: return 7;
        case kIoInputTr:
        case kIoInputBs:
        case kIoInputCs:
        case kIoInputR1: return 8;
        case kIoInputPhoto: return 11;
        case 136: return 13;
        case 137: return 14;
        case 138: return 15;
        default: return 0;
    }
}

uint8_t current_preset_source() {
    const uint8_t input = model().input.load();
    if (input >= 136 && input <= 138) IO_TRACE("input %d uses the hdmi1 presets\n", input);
    // The plug flags take part because some inputs have more than one connector. Input is read as
    // an atomic, so this can be called with the preset lock held.
    return io_preset_source_of_input(input, terminal_detect());
}

namespace {

constexpr const char* kPictureNames[kIoPictureItems] = {"backlight", "blackLevel", "saturation", "hue",
                                                        "sharpness", "contrast",   "colorTemp"};

// Returns a pointer into the live parameters, so the caller holds the video lock while using it.
// Numbers above 6 would also land on the colour temperature; callers check the range first.
uint8_t* picture_value(IoVideoParameters& v, uint32_t item) {
    switch (item) {
        case 0: return &v.backlight;
        case 1: return &v.blackLevel;
        case 2: return &v.colour;
        case 3: return &v.hue;
        case 4: return &v.sharpness;
        case 5: return &v.contrast;
        default: return &v.colourTemperature;
    }
}

// The curve of a picture item for the current source and picture mode (zeros without one).
void picture_curve(uint32_t item, int8_t curve[8]) {
    Model& m = model();
    std::memset(curve, 0, 8);
    std::shared_lock<std::shared_mutex> lk(m.presetLock);
    if (!m.preset[2]) return;
    io_preset_get_picture_curve(vnlinear_preset(), current_preset_source(),
                                io_picture_curve_mode(m.video.pictureMode), item, curve);
}

uint32_t panel_value(int32_t value) {
    Model& m = model();
    int8_t curve[8];
    picture_curve(0, curve);
    const int32_t v = io_scale_non_linear_to_pd(value, m.steps[1], curve);
    // Taken after picture_curve has released it: the same thread must not lock a shared_mutex
    // twice.
    std::shared_lock<std::shared_mutex> lk(m.presetLock);
    const uint8_t floor = m.preset[0] ? main_preset().backlightFloor : 0;
    return uint32_t(io_backlight_panel_value(v, floor, pref_u8(kPrefElectricPower) != 0));
}

}  // namespace

// Moves one picture item by a step and applies it; a step of 0 applies the present value again.
// The caller holds the video lock exclusively, but not the preset lock, which is taken inside.
uint32_t change_picture_item(uint32_t item, int32_t step, SettingsRecord* record, int32_t* value) {
    Model& m = model();
    if (item >= kIoPictureItems) return DRTPF_ERR_BAD_ARGUMENT;
    uint8_t* current = picture_value(m.video, item);
    if (item == 6) {  // change_temperature: the colour temperature goes to no device here
        if (value != nullptr) *value = *current;
        return 0;
    }
    // The range table has the volume in row 0, so the picture items start at row 1. A result
    // outside the range stops at its end.
    const int32_t next = io_preset_clamp(item + 1, int32_t(*current) + step);
    if (item == 0) {  // change_backlight
        const uint32_t panel = panel_value(next);
        DRTPF_PD_PanelControll(panel);
        // The panel level is remembered, not the setting, so load_backlight_setting can restore it
        // at start-up without the curves.
        pref_set_u8(kPrefLastBackLight, uint8_t(panel));
    } else {
        int8_t curve[8];
        picture_curve(item, curve);
        // For items 1 to 5 the scaled value goes to the trace; the setting itself is what is kept.
        const int32_t pd = io_scale_non_linear_to_pd(next, m.steps[item + 1], curve);
        IO_TRACE("  non-liear scale %s -> pref=%d, pd=%d src=%d mode=%d\n", kPictureNames[item], next, pd,
                 current_preset_source(), m.video.pictureMode);
    }
    *current = uint8_t(next);
    // Changes the caller's copy of the record; storing it with write_record is left to the caller.
    if (record != nullptr) record->user[item] = uint8_t(next);
    if (value != nullptr) *value = next;
    return 0;
}

// Works like change_picture_item for treble (0), bass (1) and balance (2), but reports a device
// error and then leaves parameters and record unchanged. The caller holds the audio lock
// exclusively.
uint32_t change_sound_item(uint32_t item, int32_t step, SettingsRecord* record, int32_t* value) {
    Model& m = model();
    if (item >= kIoSoundItems) return DRTPF_ERR_BAD_ARGUMENT;
    int32_t current = item == 0 ? m.audio.treble : item == 1 ? m.audio.bass : m.audio.balance;
    // Rows 7, 8 and 9 of the range table are treble, bass and balance.
    const int32_t next = io_preset_clamp(7 + item, current + step);
    uint32_t r = 0;
    if (item == 2) {
        r = DRTPF_PD_Output_SetAudioBalance(uint32_t(int32_t(io_balance_to_pd(next))));
    } else {
        int8_t curve[8] = {};
        {
            std::shared_lock<std::shared_mutex> lk(m.presetLock);
            if (m.preset[3])
                io_preset_get_sound_curve(anlinear_preset(), current_preset_source(),
                                          io_sound_curve_mode(m.audio.soundMode), item, curve);
        }
        const uint32_t pd = uint32_t(io_scale_non_linear_to_pd(next, m.steps[7 + item], curve));
        // The device takes bass and treble in one call, so the one that is not changing is sent
        // with its last accepted value.
        const uint32_t bass = item == 1 ? pd : m.lastBassPd, treble = item == 0 ? pd : m.lastTreblePd;
        r = DRTPF_PD_Output_SetAudioBassTreble(bass, treble);
        // Stored on success only, so a refused value is not sent again along with the other item.
        if (r == 0) {
            m.lastBassPd = bass;
            m.lastTreblePd = treble;
        }
    }
    if (r != 0) return r;
    if (item == 0) m.audio.treble = uint8_t(next);
    if (item == 1) m.audio.bass = uint8_t(next);
    if (item == 2) m.audio.balance = int8_t(next);
    if (record != nullptr) {
        if (item == 0) record->treble = uint8_t(next);
        if (item == 1) record->bass = uint8_t(next);
        if (item == 2) record->balance = int8_t(next);
    }
    if (value != nullptr) *value = next;
    return 0;
}

// __resetVideoUserMode: the user values become the current source's "dynamic" preset values.
void reset_video_user(uint32_t record) {
    Model& m = model();
    SettingsRecord r = read_record(record);
    int8_t v[7] = {};
    {
        std::shared_lock<std::shared_mutex> lk(m.presetLock);
        if (m.preset[4]) io_preset_get_video_values(vpreset_preset(), current_preset_source(), 0, v);
    }
    // The getter's order is black level, contrast, sharpness, saturation, hue, backlight,
    // colour temperature; the record's is backlight, black level, colour, hue, sharpness,
    // contrast, colour temperature.
    const int8_t user[7] = {v[5], v[0], v[3], v[4], v[2], v[1], v[6]};
    for (int i = 0; i < 7; ++i) r.user[i] = uint8_t(user[i]);
    // Mode 0, the one the values were just taken from, becomes the base mode.
    r.baseMode = 0;
    write_record(record, r);
    pref_flush();
}

// The audio counterpart of reset_video_user: fills the record from sound mode 0 of the current
// source and flushes it.
void reset_audio_user(uint32_t record) {
    Model& m = model();
    SettingsRecord r = read_record(record);
    int8_t v[2] = {};
    {
        std::shared_lock<std::shared_mutex> lk(m.presetLock);
        if (m.preset[5]) io_preset_get_audio_values(apreset_preset(), current_preset_source(), 0, v);
    }
    r.bass = uint8_t(v[0]);
    r.treble = uint8_t(v[1]);
    r.balance = 0;
    int8_t balance = 0;
    {
        std::shared_lock<std::shared_mutex> lk(m.presetLock);
        const uint8_t src = current_preset_source();
        // The source is checked against the table size before it is used as an index. Without a
        // matching source the balance is 0.
        if (m.preset[5] && src < kIoPresetSources) balance = apreset_preset().sources[src].sound[0][2].value;
    }
    r.balance = balance;
    write_record(record, r);
    pref_flush();
}

// Loads the seven values of a mode into the live parameters and applies them. User mode takes them
// from the settings record, the others from the presets. The caller holds the video lock
// exclusively and must not hold the preset lock.
uint32_t change_video_mode(uint32_t mode, uint32_t record) {
    Model& m = model();
    if (mode > kIoUserMode) return DRTPF_ERR_BAD_ARGUMENT;
    uint8_t values[7];
    if (mode == kIoUserMode) {
        SettingsRecord r = read_record(record);
        // A colour temperature of 0 marks a record whose user values were never filled in. A
        // zeroed record, for example, is first set from the presets and then read again.
        if (r.user[6] == 0) {
            reset_video_user(record);
            r = read_record(record);
        }
        std::memcpy(values, r.user, 7);
        m.video.baseMode = r.baseMode;
    } else {
        int8_t v[7] = {};
        {
            std::shared_lock<std::shared_mutex> lk(m.presetLock);
            if (m.preset[4]) io_preset_get_video_values(vpreset_preset(), current_preset_source(), mode, v);
        }
        // The same reordering as in reset_video_user: the getter's sixth value, backlight, comes
        // first.
        const int8_t ordered[7] = {v[5], v[0], v[3], v[4], v[2], v[1], v[6]};
        for (int i = 0; i < 7; ++i) values[i] = uint8_t(ordered[i]);
        m.video.baseMode = uint8_t(mode);
    }
    m.video.pictureMode = uint8_t(mode);
    for (uint32_t i = 0; i < kIoPictureItems; ++i) *picture_value(m.video, i) = values[i];
    // The six items are applied with step 0, which also clamps them. The null record keeps the
    // stored user values untouched.
    for (uint32_t i = 0; i < 6; ++i) change_picture_item(i, 0, nullptr, nullptr);
    // Makes the backlight level stored by item 0 permanent.
    pref_flush();
    return 0;
}

uint32_t change_audio_mode(uint32_t mode, uint32_t record) {
    Model& m = model();
    if (mode > kIoUserMode) return DRTPF_ERR_BAD_ARGUMENT;
    if (mode == kIoUserMode) {
        SettingsRecord r = read_record(record);
        // Treble above 50 marks a record without user values; 255, for example, leads to the reset
        // and a second read.
        if (r.treble > 50) {
            reset_audio_user(record);
            r = read_record(record);
        }
        m.audio.treble = r.treble;
        m.audio.bass = r.bass;
        m.audio.balance = r.balance;
    } else {
        int8_t v[2] = {};
        int8_t balance = 0;
        {
            std::shared_lock<std::shared_mutex> lk(m.presetLock);
            const uint8_t src = current_preset_source();
            if (m.preset[5]) {
                io_preset_get_audio_values(apreset_preset(), src, mode, v);
                if (src < kIoPresetSources)
                    balance = apreset_preset().sources[src].sound[io_sound_preset_mode(mode)][2].value;
            }
        }
        m.audio.bass = uint8_t(v[0]);
        m.audio.treble = uint8_t(v[1]);
        m.audio.balance = balance;
    }
    m.audio.soundMode = uint8_t(mode);
    // The single bar calls all three, even when one fails. The result is 0 when all succeed; with
    // several failures it is a mix of their codes and fit only for a test against 0.
    return change_sound_item(0, 0, nullptr, nullptr) | change_sound_item(1, 0, nullptr, nullptr) |
           change_sound_item(2, 0, nullptr, nullptr);
}

// __loadBackLightSetting.
void load_backlight_setting() {
    Model& m = model();
    uint8_t level = pref_u8(kPrefLastBackLight);
    // Bit 7 set means that no usable level is stored: 255 makes the level be worked out from the
    // presets, while 100 goes to the panel as it is.
    if ((level & 0x80) != 0) {
        uint32_t mode = read_record(0).pictureMode;
        // A mode outside the preset table, such as the user mode, is replaced by the normal mode
        // before it is used as an index.
        if (mode >= kIoPictureModes) mode = kIoPictureNormal;
        int32_t v = 0;
        uint8_t floor = 0;
        {
            std::shared_lock<std::shared_mutex> lk(m.presetLock);
            if (m.preset[0]) {
                // Uses the main preset's slot for source 0 and item 0, the backlight, so neither
                // the current input nor the video lock is needed.
                const IoPresetSlot* slot = io_preset_picture_slot(main_preset(), 0, mode, 0);
                v = io_scale_non_linear_to_pd(slot->value, m.steps[1], slot->curve);
                floor = main_preset().backlightFloor;
            }
        }
        level = uint8_t(io_backlight_panel_value(v, floor, pref_u8(kPrefElectricPower) != 0));
        pref_set_u8(kPrefLastBackLight, level);
    }
    DRTPF_PD_PanelControll(level);
}

// Works out the panel level again from the unchanged setting, after the power preference or a
// curve has changed.
void reapply_backlight() {
    Model& m = model();
    std::unique_lock<std::shared_mutex> lk(m.videoLock);
    change_picture_item(0, 0, nullptr, nullptr);
}

// Sets the live records back to their defaults, with the locks taken one after another and not
// nested.
void reset_parameter_records() {
    Model& m = model();
    {
        std::unique_lock<std::shared_mutex> lk(m.videoLock);
        m.video = IoVideoParameters{};
        // 255 is no valid mode, so it shows that no mode has been applied yet.
        m.video.baseMode = 255;
        m.pqcEnabled = true;
    }
    {
        std::unique_lock<std::shared_mutex> lk(m.displayLock);
        m.display = IoDisplayParameters{};
        m.picture = IoPictureInfo{};
        m.cycleDisplayMode = 0;
    }
    {
        std::unique_lock<std::shared_mutex> lk(m.audioLock);
        m.audio = IoAudioParameters{};
        m.lastBassPd = m.lastTreblePd = 0;
    }
    std::unique_lock<std::shared_mutex> lk(m.pcLock);
    m.pc = IoPcParameters{};
}

// M_IO_REQUEST_SET_PRESET.
void handle_set_preset(const _event_t& e) {
    Model& m = model();
    const uint64_t item = e.params[0];
    const uint32_t p1 = uint32_t(e.params[1]), p2 = uint32_t(e.params[2]);
    const void* p3 = reinterpret_cast<const void*>(uintptr_t(e.params[3]));
    uint32_t result = 0;
    switch (item) {
        case 0: save_presets(); break;
        case 1: {
            const auto* entry = static_cast<const DRTPF_ColorTemp_t*>(p3);
            std::unique_lock<std::shared_mutex> lk(m.presetLock);
            DRTPF_ColorTemp_t none{};
            // A missing entry is taken as one of zeros.
            result = io_preset_adjust_color_temp(ctemp_preset(), p1, p2, entry ? *entry : none,
                                                 current_preset_source(), m.factory,
                                                 io_preset_white_balance_base(m.wbBase));
            break;
        }
        case 2: {
            if (p3 == nullptr) {
                result = DRTPF_ERR_BAD_ARGUMENT;
                break;
            }
            {
                std::unique_lock<std::shared_mutex> lk(m.presetLock);
                result = io_preset_set_picture_curve(vnlinear_preset(), p1, p2, static_cast<const int8_t*>(p3),
                                                     uint32_t(e.params[4]), current_preset_source(), m.factory);
            }
            // Applied again only when the curve was accepted. The video lock is taken after the
            // preset lock is gone, since change_picture_item takes them in the order video, then
            // preset.
            if (result == 0) {
                std::unique_lock<std::shared_mutex> lk(m.videoLock);
                change_picture_item(p2, 0, nullptr, nullptr);
            }
            break;
        }
        case 3: {
            if (p3 == nullptr) {
                result = DRTPF_ERR_BAD_ARGUMENT;
                break;
            }
            {
                std::unique_lock<std::shared_mutex> lk(m.presetLock);
                result = io_preset_set_sound_curve(anlinear_preset(), current_preset_source(), p1, p2,
                                                   static_cast<const int8_t*>(p3));
            }
            if (result == 0) {
                std::unique_lock<std::shared_mutex> lk(m.audioLock);
                change_sound_item(p2, 0, nullptr, nullptr);
            }
            break;
        }
        case 4: {
            // This item carries its pointer in the second parameter; items 5 to 7 use the third
            // and items 1 to 3 the fourth.
            const auto* curve = reinterpret_cast<const int8_t*>(uintptr_t(e.params[1]));
            if (curve == nullptr) {
                result = DRTPF_ERR_BAD_ARGUMENT;
                break;
            }
            {
                std::unique_lock<std::shared_mutex> lk(m.presetLock);
                std::memcpy(main_preset().volumeCurve, curve, 8);
            }
            // The preset lock has ended with the block above. Taking the control mutex under it
            // would reverse the order used by change_volume_locked.
            std::lock_guard<std::mutex> lk(control_mutex());
            change_volume_locked(0, nullptr);
            break;
        }
        case 5:
        case 6: {
            const auto* values = reinterpret_cast<const int8_t*>(uintptr_t(e.params[2]));
            if (values == nullptr) {
                result = DRTPF_ERR_BAD_ARGUMENT;
                break;
            }
            {
                std::unique_lock<std::shared_mutex> lk(m.presetLock);
                result = item == 5 ? io_preset_set_video_values(vpreset_preset(), current_preset_source(), p1, values)
                                   : io_preset_set_audio_values(apreset_preset(), current_preset_source(), p1, values);
            }
            if (result != 0) break;
            if (item == 5) {
                std::unique_lock<std::shared_mutex> lk(m.videoLock);
                // Switches the picture to the mode just edited, even if another one was in use;
                // the sound branch below does the same.
                result = change_video_mode(p1, m.video.target);
            } else {
                std::unique_lock<std::shared_mutex> lk(m.audioLock);
                result = change_audio_mode(p1, m.audio.target);
            }
            break;
        }
        case 7: {
            const auto* curve = reinterpret_cast<const int8_t*>(uintptr_t(e.params[2]));
            if (curve == nullptr) {
                result = DRTPF_ERR_BAD_ARGUMENT;
                break;
            }
            {
                std::unique_lock<std::shared_mutex> lk(m.presetLock);
                // 2 picks the second curve and other values pick the first. The getter counts from
                // 0, so its index 1 is the same curve as 2 here.
                std::memcpy(p1 == 2 ? main_preset().ecoCurve2 : main_preset().ecoCurve1, curve, 8);
            }
            // The backlight goes through the video lock, which is never taken under the
            // control mutex.
            reapply_backlight();
            break;
        }
        default: result = DRTPF_ERR_BAD_ARGUMENT; break;
    }
    // Sent after the work is done, at which point the sender may release its data. The echoed
    // parameters let it match the answer.
    send_reply(e, result, item, e.params[2], e.params[3], e.params[4]);
}

}  // namespace io

using namespace io;

// ---- events ----

void io_model_handle_event(const _event_t& e) {
    switch (e.header.type) {
        case M_IO_REQUEST_SELECT_INPUT_SOURCE: input_dispatch(0, e); return;
        case M_IO_REQUEST_SET_OUTPUT_CONFIGURATION: input_dispatch(4, e); return;
        case M_NOTIFY_MICOM_ANN_PLUG_EVENT: input_dispatch(1, e); return;
        case M_NOTIFY_MICOM_ANN_VMODE_EVENT:
        case NOTIFY_DEMUX_VIDEO_INFO_CHANGED: input_dispatch(3, e); return;
        case M_IO_REQUEST_SET_PRESET: handle_set_preset(e); return;
        case M_IO_REQUEST_SET_BACKLIGHT: handle_backlight_request(e); return;
        case M_IO_REQUEST_SET_PQC_DISABLE: handle_pqc(e); return;
        case M_IO_REQUEST_RESET: handle_reset(e); return;
        case M_IO_REQUEST_SET_AUTO_CONTRAST_DISABLE: handle_auto_contrast(e); return;
        case M_SYSTEM_REPLY_CLEAR: {
            IO_LOG("Reboot prepare\n");
            _event_t r;
            // Names this model's own queue as the response queue, so the answer arrives back here
            // and leads to the reset in the next case.
            drtpfevent_initialize(&r, M_SYSTEM_REQUEST_PREPARE_FOR_REBOOT, 0, uint16_t(gIoQueue.load()), 0, 0, 0,
                                  0, 0);
            if (gModelQueue.load() > 0) drtpfevent_post(gModelQueue.load(), r);
            return;
        }
        case M_SYSTEM_REPLY_PREPARE_FOR_REBOOT:
            IO_LOG("Reboot !!\n");
            pmo_task_delay(50);
            // Must come before the reset, after which this code no longer runs.
            flight_record_finalize();
            DRTPF_PD_IO_SelfReset();
            return;
        default: return;
    }
}

// The tick has no data; the handlers it reaches do not look at the event.
void io_model_tick() { input_dispatch(2, _event_t{}); }

// ---- lifecycle ----

uint32_t DRTPF_Model_Io_Initialize() {
    Model& m = model();
    send_event(M_SUBMICOM_REQUEST_AMP, 3, 0);
    if (initset_word(12) == 1)
        DRTPF_PD_Output_SetPanelSize(1366, 768, 0, 0);
    else
        DRTPF_PD_Output_SetPanelSize(1920, 1080, 0, 0);
    m.wbBase = initset_word(2760);
    input_reset(true);
    reset_parameter_records();
    {
        std::unique_lock<std::shared_mutex> lk(m.presetLock);
        m.factory = IoFactoryOffsets{};
        m.pqcDisable = 0;
        // Allocated on the first call and merely cleared later, so pointers to the buffers stay
        // valid over a second Initialize.
        for (auto& p : m.preset) {
            if (!p) p = std::make_unique<IoPresetFile>();
            std::memset(p.get(), 0, sizeof(IoPresetFile));
        }
    }
    // Fills the step tables that the volume, picture and sound scaling read, before any of them is
    // used by Spawn.
    build_steps();
    {
        uint32_t data[2] = {0, 0};
        // Both counters go back to 0 on failure, as the read may have filled part of the array.
        if (!read_partition(kPartitionTotalTime, data, sizeof data)) data[0] = data[1] = 0;
        std::unique_lock<std::shared_mutex> lk(m.totalLock);
        m.totalBacklight = data[0];
        m.totalOn = data[1];
    }
    m.unsavedMinutes = 0;
    {
        std::unique_lock<std::shared_mutex> lk(m.presetLock);
        load_presets_locked();
    }
    {
        std::lock_guard<std::mutex> lk(control_mutex());
        m.firstBacklightDone = false;
    }
    {
        std::unique_lock<std::shared_mutex> lk(m.backlightLock);
        m.backlightState = 1;
    }
    // Clears the flag that Stop leaves set. A task spawned while it is still set would end at
    // once.
    m.stop = false;
    m.task = -1;
    if (gIoQueue.load() <= 0) {
        const int32_t q = pmo_msgq_create(kModelEventSize, kIoQueueSlots, kIoQueueName);
        // Leaves without setting initialized, so Spawn refuses and Clear does nothing.
        if (q <= 0) return DRTPF_ERR_NO_MEMORY;
        gIoQueue = q;
    }
    m.initialized = true;
    return 0;
}

uint32_t DRTPF_Model_Io_Spawn() {
    Model& m = model();
    if (!m.initialized || gIoQueue.load() <= 0) return DRTPF_ERR_WRONG_STATE;
    // Runs before the task exists, so volume, mutes and outputs are settled when the first event
    // is handled.
    setup_io();
    m.task = pmo_task_create("IoManager", io_task, 0, 0, 1024 * 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    return m.task < 0 ? DRTPF_ERR_NO_MEMORY : 0;
}

uint32_t DRTPF_Model_Io_Finalize() {
    // Without the test, counters never read from the flash would overwrite the stored totals with
    // zeros.
    if (model().initialized) save_total_time();
    send_event(M_SUBMICOM_REQUEST_AMP, 3, 1);
    return 0;
}

uint32_t DRTPF_Model_Io_Clear() {
    if (!model().initialized) return 0;
    // The plug flags are kept: the connectors have not changed, and a new plug event need not
    // follow.
    input_reset(false);
    reset_parameter_records();
    setup_io();
    load_backlight_setting();
    return 0;
}

// The flag is set first, then an empty event ends the wait on the queue, then the task is joined.
// Without the wake the task would notice the stop only at its next timeout. Calling it without a
// task just sets the flag.
void DRTPF_Model_Io_Stop() {
    Model& m = model();
    m.stop = true;
    if (m.task >= 0) {
        const _event_t wake{};
        drtpfevent_post_wake(gIoQueue.load(), wake);
        pmo_task_join(m.task);
    }
    m.task = -1;
}

// ---- direct functions ----

uint32_t DRTPF_Model_Io_SetAudioMute(uint32_t mute) {
    // Unmuting is refused unless the system state is 1 to 4; muting is accepted in every state.
    // The state is asked for before the control mutex is taken.
    if (mute == 0) {
        const uint8_t state = model_peer_system_state();
        if (state < 1 || state > 4) return DRTPF_ERR_WRONG_STATE;
    }
    std::lock_guard<std::mutex> lk(control_mutex());
    return change_mute_locked(mute, false);
}

uint32_t DRTPF_Model_Io_SetVideoMute(uint32_t mute) {
    std::lock_guard<std::mutex> lk(control_mutex());
    return DRTPF_PD_Output_SetVideoMute(mute);
}

// The first switch-on restores the stored level instead of a plain on, and reports 0. Later calls
// just switch the panel. An off before the first on does not use up that step.
uint32_t DRTPF_Model_Io_SetPanelBackLight(uint32_t on) {
    Model& m = model();
    std::lock_guard<std::mutex> lk(control_mutex());
    if (on == 0 || m.firstBacklightDone) return DRTPF_PD_Output_SetPanelBackLight(on != 0 ? 1 : 0);
    load_backlight_setting();
    m.firstBacklightDone = true;
    return 0;
}

uint32_t DRTPF_Model_Io_IsPanelBackLightOn() {
    Model& m = model();
    std::shared_lock<std::shared_mutex> lk(m.backlightLock);
    return m.backlightState != 0 ? 1 : 0;
}

uint32_t DRTPF_Model_Io_CheckBacklight() {
    Model& m = model();
    std::unique_lock<std::shared_mutex> lk(m.backlightLock);
    // Does nothing while the backlight is on. Otherwise it is switched on and the state is set to
    // 1 whatever the device answered; the result is passed to the caller.
    if (m.backlightState != 0) return 0;
    const uint32_t r = DRTPF_Model_Io_SetPanelBackLight(1);
    m.backlightState = 1;
    return r;
}

uint32_t DRTPF_Model_Io_GetTotalBackLightTime() {
    Model& m = model();
    std::shared_lock<std::shared_mutex> lk(m.totalLock);
    return m.totalBacklight;
}

uint32_t DRTPF_Model_Io_GetTotalOnTime() {
    Model& m = model();
    uint32_t on;
    {
        std::shared_lock<std::shared_mutex> lk(m.totalLock);
        on = m.totalOn;
    }
    // Reading the on time also stores both totals. The lock is released first, because
    // save_total_time takes it again.
    save_total_time();
    return on;
}

uint32_t DRTPF_Model_Io_SaveTotalTime() {
    save_total_time();
    return 0;
}

uint32_t DRTPF_Model_Io_Get_IsQvjfClientLogon() { return 0; }
uint32_t DRTPF_Model_Io_SetAudioAmp() { return 0; }
uint32_t DRTPF_Model_Io_GetPresetSum() { return 0; }
uint32_t DRTPF_Model_Io_SetPanelBackLightTemp() { return 0; }
void DRTPF_Model_Io_EnableResetSwitchTestDB() {}

namespace {

// The parameter getters: input 0 or the current input, read under the input lock.
template <typename Record>
uint32_t copy_parameters(uint8_t input, uint8_t* out, std::shared_mutex& lock, const Record& record) {
    Model& m = model();
    std::shared_lock<std::shared_mutex> in(m.inputLock);
    // The records describe the selected input only, so another one is refused; 0 stands for the
    // current one. The input lock is held to the end, so the input cannot change before the copy
    // is made.
    if (input != 0 && input != m.input.load()) return DRTPF_ERR_REFUSED;
    if (out == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    std::shared_lock<std::shared_mutex> lk(lock);
    // Copies the whole record, so the caller's array must be as large as the size each getter
    // declares.
    std::memcpy(out, &record, sizeof record);
    return 0;
}

}  // namespace

uint32_t DRTPF_Model_Io_GetVideoParameters(uint8_t input, uint8_t out[29]) {
    return copy_parameters(input, out, model().videoLock, model().video);
}
uint32_t DRTPF_Model_Io_GetDisplayParameters(uint8_t input, uint8_t out[4]) {
    return copy_parameters(input, out, model().displayLock, model().display);
}
uint32_t DRTPF_Model_Io_GetAudioParameters(uint8_t input, uint8_t out[8]) {
    return copy_parameters(input, out, model().audioLock, model().audio);
}
uint32_t DRTPF_Model_Io_GetPCParameters(uint8_t out[4]) {
    Model& m = model();
    if (out == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    std::shared_lock<std::shared_mutex> lk(m.pcLock);
    std::memcpy(out, &m.pc, sizeof m.pc);
    return 0;
}

// Answers from the manual-skip setting of the input's record, not from the plug flags. An unknown
// input is judged by record 0.
uint32_t DRTPF_Model_Io_IsInserted(uint8_t input) {
    return read_record(settings_index(input)).manualSkip == 0 ? 1 : 0;
}

uint32_t DRTPF_Model_Io_IsHwInserted(uint32_t hw) {
    Model& m = model();
    // Hardware inputs 6 composite 1, 7 composite 2, 8 S, 9 D, 10 PC and their flags.
    static constexpr int kFlag[5] = {3, 4, 2, 1, 0};
    // Checked before 6 is subtracted for the index. A flag still at 0xFF answers 0.
    if (hw < 6 || hw > 10) return 0;
    std::shared_lock<std::shared_mutex> lk(m.connectorLock);
    return m.connector[kFlag[hw - 6]] == 1 ? 1 : 0;
}

uint8_t DRTPF_Model_Io_ConvertHwToSystemInput(uint32_t hw) {
    // Several hardware inputs share a system input: 6 and 9 (composite 1 and D) give 129, 7 and 8
    // (composite 2 and S) give 130. Numbers above 12 give 0.
    static constexpr uint8_t kInputs[13] = {1, 2, 3, 132, 133, 4, 129, 130, 130, 129, 131, 135, 5};
    return hw <= 12 ? kInputs[hw] : 0;
}

uint32_t DRTPF_Model_Io_ConvertDTunerSource(uint32_t code, uint32_t* out) {
    const bool ok = code >= 1 && code <= 4;
    // The output is written on failure too, with 0, and may be null.
    if (out != nullptr) *out = ok ? code : 0;
    return ok ? 0 : DRTPF_ERR_BAD_ARGUMENT;
}

// ---- preset getters and setters ----

namespace {

// Runs f on a preset buffer under the preset lock; refused before Initialize.
template <typename F>
uint32_t with_presets(bool write, F f) {
    Model& m = model();
    if (write) {
        std::unique_lock<std::shared_mutex> lk(m.presetLock);
        return m.preset[0] ? f(m) : DRTPF_ERR_WRONG_STATE;
    }
    std::shared_lock<std::shared_mutex> lk(m.presetLock);
    return m.preset[0] ? f(m) : DRTPF_ERR_WRONG_STATE;
}

}  // namespace

uint32_t DRTPF_Model_Io_GetPresetColorTemp(uint8_t level, DRTPF_ColorTemp_t* entry, uint8_t* source) {
    return with_presets(false, [&](Model&) -> uint32_t {
        const uint8_t src = current_preset_source();
        // Reported before the checks, so a caller learns the source even when the call then fails.
        if (source != nullptr) *source = src;
        if (src >= kIoPresetSources) return kIoPresetNoSource;
        const DRTPF_ColorTemp_t* e = io_preset_color_temp(ctemp_preset(), src, level);
        if (e == nullptr || entry == nullptr) return kIoPresetOutOfRange;
        *entry = *e;
        return 0;
    });
}

uint32_t DRTPF_Model_Io_GetPresetColorTempForSettingSource(uint8_t level, DRTPF_ColorTemp_t* entry, uint8_t input) {
    return with_presets(false, [&](Model&) -> uint32_t {
        const DRTPF_ColorTemp_t* e =
            io_preset_color_temp(ctemp_preset(), io_preset_source_of_input(input, terminal_detect()), level);
        if (e == nullptr || entry == nullptr) return kIoPresetOutOfRange;
        *entry = *e;
        return 0;
    });
}

// Overwrites the entry in memory under the exclusive lock. It neither applies the values to the
// picture nor writes the partition; preset item 0 saves them.
uint32_t DRTPF_Model_Io_SetPresetColorTempForSettingSource(uint8_t level, const DRTPF_ColorTemp_t* entry,
                                                           uint8_t input) {
    return with_presets(true, [&](Model&) -> uint32_t {
        DRTPF_ColorTemp_t* e =
            io_preset_color_temp(ctemp_preset(), io_preset_source_of_input(input, terminal_detect()), level);
        if (e == nullptr || entry == nullptr) return kIoPresetOutOfRange;
        *e = *entry;
        return 0;
    });
}

uint32_t DRTPF_Model_Io_SetPresetColorTemp_FactOffset(uint8_t level, uint8_t source, uint8_t index, int16_t value) {
    return with_presets(true, [&](Model& m) -> uint32_t {
        if (level >= kIoColorTempLevels || source >= kIoPresetSources) return kIoPresetOutOfRange;
        // Entries 0 to 5 can carry an offset; a higher index changes nothing and still returns 0.
        // The offsets live in memory and are cleared by Initialize.
        if (index <= 5) m.factory.colorTemp[source][level].v[index] = value;
        return 0;
    });
}

uint32_t DRTPF_Model_Io_GetPresetColorTemp_FactOffset(uint8_t level, DRTPF_ColorTemp_t* rec, uint8_t source) {
    return with_presets(false, [&](Model& m) -> uint32_t {
        if (level >= kIoColorTempLevels || source >= kIoPresetSources || rec == nullptr) return kIoPresetOutOfRange;
        *rec = m.factory.colorTemp[source][level];
        return 0;
    });
}

// Keeps one contrast offset for each preset source, apart from the preset buffers, so saving the
// presets does not store it.
uint32_t DRTPF_Model_Io_SetPresetNlContStep5_FactOffset(uint32_t source, int8_t value) {
    return with_presets(true, [&](Model& m) -> uint32_t {
        if (source >= kIoPresetSources) return kIoPresetOutOfRange;
        m.factory.contrastStep5[source] = value;
        return 0;
    });
}

uint32_t DRTPF_Model_Io_GetPresetNlContStep5_FactOffset(uint32_t source, int8_t* value) {
    return with_presets(false, [&](Model& m) -> uint32_t {
        if (source >= kIoPresetSources || value == nullptr) return kIoPresetOutOfRange;
        *value = m.factory.contrastStep5[source];
        return 0;
    });
}

uint32_t DRTPF_Model_Io_GetPresetVideoNonlinear(uint32_t mode, uint32_t item, uint8_t out[8], uint8_t* source) {
    return with_presets(false, [&](Model&) -> uint32_t {
        const uint8_t src = current_preset_source();
        if (source != nullptr) *source = src;
        if (out == nullptr) return kIoPresetOutOfRange;
        // The caller's array must hold eight bytes. They are signed values passed through an
        // unsigned type: a byte of 254 means -2.
        return io_preset_get_picture_curve(vnlinear_preset(), src, mode, item, reinterpret_cast<int8_t*>(out));
    });
}

uint32_t DRTPF_Model_Io_GetPresetAudioNonlinear(uint32_t mode, uint32_t item, uint8_t out[8], uint8_t* source) {
    return with_presets(false, [&](Model&) -> uint32_t {
        const uint8_t src = current_preset_source();
        if (source != nullptr) *source = src;
        if (out == nullptr) return kIoPresetOutOfRange;
        return io_preset_get_sound_curve(anlinear_preset(), src, mode, item, reinterpret_cast<int8_t*>(out));
    });
}

uint32_t DRTPF_Model_Io_GetPresetVolumeNonlinear(uint8_t out[8]) {
    return with_presets(false, [&](Model&) -> uint32_t {
        if (out == nullptr) return kIoPresetOutOfRange;
        std::memcpy(out, main_preset().volumeCurve, 8);
        return 0;
    });
}

uint32_t DRTPF_Model_Io_GetPresetVideoPreset(uint32_t mode, int8_t out[7], uint8_t* source) {
    return with_presets(false, [&](Model&) -> uint32_t {
        const uint8_t src = current_preset_source();
        if (source != nullptr) *source = src;
        if (out == nullptr) return kIoPresetOutOfRange;
        return io_preset_get_video_values(vpreset_preset(), src, mode, out);
    });
}

uint32_t DRTPF_Model_Io_GetPresetAudioPreset(uint32_t mode, int8_t out[2], uint8_t* source) {
    return with_presets(false, [&](Model&) -> uint32_t {
        const uint8_t src = current_preset_source();
        if (source != nullptr) *source = src;
        if (out == nullptr) return kIoPresetOutOfRange;
        return io_preset_get_audio_values(apreset_preset(), src, mode, out);
    });
}

uint32_t DRTPF_Model_Io_GetPresetBacklightEcoNonlinear(uint32_t index, uint8_t out[8]) {
    return with_presets(false, [&](Model&) -> uint32_t {
        if (index > 1 || out == nullptr) return kIoPresetOutOfRange;
        // Index 0 is the first curve and 1 the second, while preset item 7 selects the second with
        // 2.
        std::memcpy(out, index == 0 ? main_preset().ecoCurve1 : main_preset().ecoCurve2, 8);
        return 0;
    });
}

uint32_t DRTPF_Model_Io_IsPqcDisable() {
    Model& m = model();
    // Locks directly instead of using with_presets, since the flag does not depend on the buffers
    // and can be read before Initialize.
    std::shared_lock<std::shared_mutex> lk(m.presetLock);
    return m.pqcDisable;
}

uint32_t DRTPF_Model_Io_IsAutoContrastDisable() {
    // Before Initialize the wrong-state code comes back, so the result is not limited to 0 and 1.
    return with_presets(false, [](Model&) -> uint32_t { return main_preset().autoContrastOff != 0 ? 1 : 0; });
}

uint32_t DRTPF_Model_Io_SetPanelBackLightValue(int32_t value) {
    uint32_t panel;
    {
        std::shared_lock<std::shared_mutex> lk(model().videoLock);  // the picture mode's curve
        // The value is clamped as a backlight setting and scaled with the current mode's curve.
        // The setting in the video parameters is left alone, so the next reapply_backlight returns
        // to it.
        panel = panel_value(io_preset_clamp(1, value));
    }
    const uint32_t r = DRTPF_PD_PanelControll(panel);
    pref_set_u8(kPrefLastBackLight, uint8_t(panel));
    return r;
}

// ---- debug shell ----

namespace {

// The shell hands its requests to the Io queue instead of calling the handlers, which keeps them
// on the Io task. Without a queue the request is dropped.
void post_request(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0, uint64_t p3 = 0) {
    _event_t e;
    drtpfevent_initialize(&e, type, 0, 0, p0, p1, p2, p3, 0);
    if (gIoQueue.load() > 0) drtpfevent_post(gIoQueue.load(), e);
}

int64_t cmd_showio(const dbgsh_args_t&) {
    Model& m = model();
    // The records are copied under their own locks, one after another, so no two of these locks
    // are held together.
    IoVideoParameters v;
    IoAudioParameters a;
    IoPcParameters pc;
    {
        std::shared_lock<std::shared_mutex> lk(m.videoLock);
        v = m.video;
    }
    {
        std::shared_lock<std::shared_mutex> lk(m.audioLock);
        a = m.audio;
    }
    {
        std::shared_lock<std::shared_mutex> lk(m.pcLock);
        pc = m.pc;
    }
    pmo_printf("io setting ================\n");
    struct Row {
        const char* name;
        int32_t value;
        uint32_t range;
    };
    const Row rows[] = {{"backlight", v.backlight, 1}, {"black level", v.blackLevel, 2},
                        {"chroma(cgain)", v.colour, 3}, {"hue", v.hue, 4},
                        {"sharpness", v.sharpness, 5},  {"contrast", v.contrast, 6},
                        {"high", a.treble, 7},          {"low", a.bass, 8},
                        {"balance", a.balance, 9},      {"hpos", pc.horizontal, 10},
                        {"vpos", pc.vertical, 11}};
    // Taken again for panel_value, which reads the picture mode and relies on its caller for this
    // lock.
    std::shared_lock<std::shared_mutex> video(m.videoLock);  // the picture mode's curve
    for (const Row& r : rows) {
        const IoPrefRange& range = kIoPrefRangeTable[r.range];
        // The backlight row shows the real panel level; the others are scaled to about 0 to 128.
        // With a range of 0 to 100, a value of 50 gives 50 * 128 / 101 = 63.
        int32_t device = r.range == 1 ? int32_t(panel_value(r.value))
                                      : r.value * 128 / (range.maximum - range.minimum + 1);
        // Negative settings, such as a balance to one side, are shown as 0.
        if (device < 0) device = 0;
        pmo_printf("  %-16s %4d %4d (%4d/%4d)\n", r.name, r.value, device, range.minimum, range.maximum);
    }
    return 0;
}

int64_t cmd_checkinput(const dbgsh_args_t&) {
    Model& m = model();
    std::shared_lock<std::shared_mutex> lk(m.connectorLock);
    // 1 means plugged and 0 unplugged; 255 shows that no plug event has come yet.
    pmo_printf("CVBS1 : %d\n", m.connector[3]);
    pmo_printf("CVBS2 : %d\n", m.connector[4]);
    pmo_printf("D     : %d\n", m.connector[1]);
    pmo_printf("S     : %d\n", m.connector[2]);
    pmo_printf("PC    : %d\n", m.connector[0]);
    return 0;
}

void print_curve(const char* label, const int8_t* c) {
    pmo_printf("    %-12s %4d %4d %4d %4d %4d\n", label, c[0], c[1], c[2], c[3], c[4]);
}

// Takes no lock: cmd_preset holds the preset lock and has checked the buffers and the source
// number.
void dump_source(uint32_t s) {
    Model& m = model();
    static constexpr const char* kModes[4] = {"dynamic", "normal", "cinema", "game"};
    static constexpr const char* kSound[3] = {"treble", "bass", "balance"};
    static constexpr const char* kLevels[3] = {"low", "std", "high"};
    pmo_printf("[%s]\n", io_preset_source_name(uint8_t(s)));
    for (uint32_t mode = 0; mode < kIoPictureModes; ++mode) {
        pmo_printf("  %s\n", kModes[mode]);
        for (uint32_t i = 0; i < kIoPictureItems; ++i) {
            pmo_printf("    %-12s %4d\n", kPictureNames[i], vpreset_preset().sources[s].picture[mode][i].value);
            print_curve("", vnlinear_preset().sources[s].picture[mode][i].curve);
        }
    }
    for (uint32_t mode = 0; mode < kIoSoundModes; ++mode)
        for (uint32_t i = 0; i < kIoSoundItems; ++i) {
            pmo_printf("    %-12s %4d\n", kSound[i], apreset_preset().sources[s].sound[mode][i].value);
            print_curve("", anlinear_preset().sources[s].sound[mode][i].curve);
        }
    for (uint32_t l = 0; l < kIoColorTempLevels; ++l) {
        const DRTPF_ColorTemp_t& e = ctemp_preset().sources[s].colorTemp[l];
        const DRTPF_ColorTemp_t& f = m.factory.colorTemp[s][l];
        pmo_printf("  ctemp %-4s gain %d %d %d ofs %d %d %d raw %d %d %d fact %d %d %d %d %d %d\n", kLevels[l],
                   e.v[0], e.v[1], e.v[2], e.v[3], e.v[4], e.v[5], e.v[6], e.v[7], e.v[8], f.v[0], f.v[1], f.v[2],
                   f.v[3], f.v[4], f.v[5]);
    }
}

int64_t cmd_preset(const dbgsh_args_t& a) {
    Model& m = model();
    // No argument or 255 dumps every source and then the common values; another number must name
    // an existing source and prints that one alone.
    const int64_t which = a.count > 0 ? a.n[0] : 255;
    std::shared_lock<std::shared_mutex> lk(m.presetLock);
    if (!m.preset[0]) return -1;
    if (which != 255) {
        if (which < 0 || which >= int64_t(kIoPresetSources)) return -1;
        dump_source(uint32_t(which));
        return 0;
    }
    for (uint32_t s = 0; s < kIoPresetSources; ++s) dump_source(s);
    // One byte more than the stored identifier, so the text ends even when its 32 bytes are in
    // full use.
    char id[33] = {};
    std::memcpy(id, main_preset().identifier, 32);
    print_curve("volume", main_preset().volumeCurve);
    pmo_printf("  identifier   %s\n", id);
    pmo_printf("  backLightEco %d\n", main_preset().backlightFloor);
    pmo_printf("  autoContrastOff %d\n", main_preset().autoContrastOff);
    print_curve("eco1", main_preset().ecoCurve1);
    print_curve("eco2", main_preset().ecoCurve2);
    return 0;
}

int64_t cmd_presetvconf(const dbgsh_args_t& a) {
    Model& m = model();
    static constexpr uint32_t kN[5] = {12, 36, 47, 22, 25};
    static constexpr const char* kNames[5] = {"film mode", "dynamic gamma", "block noise reduction",
                                              "mosquito noise reduction", "3D noise reduction"};
    const int64_t section = a.count > 0 ? a.n[0] : 0;
    std::shared_lock<std::shared_mutex> lk(m.presetLock);
    if (!m.preset[6]) return -1;
    const auto* words = reinterpret_cast<const uint8_t*>(m.preset[6].get());
    uint32_t at = 0;
    for (uint32_t s = 0; s < 5; ++s) {
        // A section holds one default word and six levels of kN words. Film mode takes 1 + 6 * 12
        // = 73 words, so dynamic gamma starts at word 73, and the next section at 73 + 217 = 290.
        const uint32_t count = 1 + 6 * kN[s];
        if (section == 0 || section == int64_t(s + 1)) {
            int32_t def;
            // Copied instead of read through an int pointer, as the buffer is addressed as bytes
            // and has another type.
            std::memcpy(&def, words + at * 4, 4);
            pmo_printf("%s: default %d\n", kNames[s], def);
            for (uint32_t level = 0; level < 6; ++level) {
                pmo_printf("  [%u]", level);
                for (uint32_t i = 0; i < kN[s]; ++i) {
                    int32_t v;
                    std::memcpy(&v, words + (at + 1 + level * kN[s] + i) * 4, 4);
                    pmo_printf(" %d", v);
                }
                pmo_printf("\n");
            }
        }
        // Advances over skipped sections too; otherwise a single section after the first would be
        // read from the wrong place.
        at += count;
    }
    return 0;
}

int64_t cmd_backlightmode(const dbgsh_args_t& a) {
    pref_set_u8(kPrefElectricPower, uint8_t(a.n[0]));
    // The preference must be written first, because panel_value reads it when it works out the new
    // level.
    reapply_backlight();
    return 0;
}

int64_t cmd_setallvideoquality(const dbgsh_args_t& a) { return DRTPF_IO_CommitVideoQualityMode(uint32_t(a.n[0])); }
int64_t cmd_setdisp(const dbgsh_args_t& a) { return DRTPF_Io_Set_display_mode(uint32_t(a.n[0])); }
int64_t cmd_showledcause(const dbgsh_args_t&) {
    DRTPF_Model_Io_ShowLedCause_DBG();
    return 0;
}
int64_t cmd_freset(const dbgsh_args_t& a) {
    post_request(M_IO_REQUEST_RESET, uint64_t(a.n[0]));
    return 0;
}
int64_t cmd_ioflush(const dbgsh_args_t&) {
    // Item 0 makes the Io task write the preset buffers to their partitions.
    post_request(M_IO_REQUEST_SET_PRESET, 0);
    return 0;
}

// setgain / setofs / setrawofs: one of the three triples of the current source's entry. The
// entry must outlive the request: the Io task reads it when it serves the item.
DRTPF_ColorTemp_t g_debug_entry{};
// Arguments are the level, a value passed on as the request's second parameter, and three numbers.
// The entry is read first, so the six numbers outside the chosen triple keep their values. first
// is 0 for gain, 3 for offset and 6 for raw offset.
int64_t set_triple(const dbgsh_args_t& a, int first) {
    const uint8_t level = uint8_t(a.n[0]);
    uint8_t src = 0;
    DRTPF_ColorTemp_t e{};
    if (DRTPF_Model_Io_GetPresetColorTemp(level, &e, &src) != 0) return -1;
    for (int i = 0; i < 3; ++i) e.v[first + i] = int16_t(a.n[2 + i]);
    g_debug_entry = e;
    post_request(M_IO_REQUEST_SET_PRESET, 1, uint64_t(a.n[1]), level, uint64_t(uintptr_t(&g_debug_entry)));
    return 0;
}
int64_t cmd_setgain(const dbgsh_args_t& a) { return set_triple(a, 0); }
int64_t cmd_setofs(const dbgsh_args_t& a) { return set_triple(a, 3); }
int64_t cmd_setrawofs(const dbgsh_args_t& a) { return set_triple(a, 6); }
int64_t cmd_setpqcoff(const dbgsh_args_t& a) {
    post_request(M_IO_REQUEST_SET_PQC_DISABLE, uint64_t(a.n[0]));
    return 0;
}
int64_t cmd_totaltime(const dbgsh_args_t&) {
    pmo_printf("backLight time = %d\n", DRTPF_Model_Io_GetTotalBackLightTime());
    // This call also stores the totals, as DRTPF_Model_Io_GetTotalOnTime does so on each read.
    pmo_printf("on time        = %d\n", DRTPF_Model_Io_GetTotalOnTime());
    return 0;
}
int64_t cmd_totaltimeclear(const dbgsh_args_t&) {
    Model& m = model();
    {
        std::unique_lock<std::shared_mutex> lk(m.totalLock);
        m.totalBacklight = m.totalOn = 0;
    }
    // Saved at once, so that a restart does not bring the old totals back. The lock has ended with
    // the block above.
    save_total_time();
    return 0;
}

int64_t cmd_issession(const dbgsh_args_t&) {
    pmo_printf(DRTPF_Model_Io_Get_IsQvjfClientLogon() != 0 ? "logon session server\n" : "not logon session server\n");
    return 0;
}

// The viewing reminders: the list, and a service's programmes reminded of from a time
// (a quoted "hh:mm" today or "yyyy/mm/dd_hh:mm") for that many days.
int64_t cmd_vrshowinfo(const dbgsh_args_t&) {
    vrshowinfo();
    return 0;
}
int64_t cmd_vrallevents(const dbgsh_args_t& a) {
    return vrallevents(uint16_t(a.n[0]), a.s[1], int32_t(a.n[2]));
}

const shell_entry_t kRows[] = {
    {0, 0, "showio", cmd_showio, nullptr, 0},
    {0, 0, "checkinput", cmd_checkinput, nullptr, 0},
    {1, 0, "preset", cmd_preset, nullptr, 0},
    {1, 0, "presetvconf", cmd_presetvconf, nullptr, 0},
    {1, 0, "backlightmode", cmd_backlightmode, nullptr, 0},
    {1, 0, "setallvideoquality", cmd_setallvideoquality, nullptr, 0},
    {1, 0, "setdisp", cmd_setdisp, nullptr, 0},
    {0, 0, "showledcause", cmd_showledcause, nullptr, 0},
    {1, 0, "freset", cmd_freset, nullptr, 0},
    {0, 0, "ioflush", cmd_ioflush, nullptr, 0},
    {5, 0, "setgain", cmd_setgain, nullptr, 0},
    {5, 0, "setofs", cmd_setofs, nullptr, 0},
    {5, 0, "setrawofs", cmd_setrawofs, nullptr, 0},
    {1, 0, "setpqcoff", cmd_setpqcoff, nullptr, 0},
    {0, 0, "totalTime", cmd_totaltime, nullptr, 0},
    {0, 0, "totalTimeClear", cmd_totaltimeclear, nullptr, 0},
    {0, 0, "issession", cmd_issession, nullptr, 0},
    {3, 1, "vrallevents", cmd_vrallevents, nullptr, 0},
    {0, 0, "vrshowinfo", cmd_vrshowinfo, nullptr, 0},
};

}  // namespace

int32_t DbgSh_RegisterIoRows() { return pmo_dbgsh_register(kRows, sizeof kRows / sizeof kRows[0]); }

// ---- tests ----

IoModelView io_model_view() {
    Model& m = model();
    IoModelView v{};
    {
        // The same order as in select_input, input before state; the reverse order could deadlock
        // with it.
        std::shared_lock<std::shared_mutex> in(m.inputLock);
        std::shared_lock<std::shared_mutex> st(m.stateLock);
        v.input = m.input.load();
        v.state = m.state.load();
        v.tunerSource = m.tunerSource;
        v.pendingError = m.pendingError;
        v.errorCount = m.errorCount;
    }
    {
        std::lock_guard<std::mutex> lk(control_mutex());
        v.userMute = m.userMute;
        v.autoMute = m.autoMute;
    }
    {
        std::shared_lock<std::shared_mutex> lk(m.totalLock);
        v.totalBacklight = m.totalBacklight;
        v.totalOn = m.totalOn;
    }
    {
        std::shared_lock<std::shared_mutex> lk(m.connectorLock);
        std::memcpy(v.connector, m.connector, sizeof v.connector);
    }
    led_view(v.ledCause);
    return v;
}

void io_model_reset_for_tests() {
    Model& m = model();
    // Comes first: once the task has ended, the plain writes further down have no competing reader
    // in the loop.
    DRTPF_Model_Io_Stop();
    input_reset(true);
    reset_parameter_records();
    {
        std::lock_guard<std::mutex> lk(control_mutex());
        m.userMute = 0;
        m.autoMute = 1;
        m.firstBacklightDone = false;
    }
    {
        std::unique_lock<std::shared_mutex> lk(m.presetLock);
        // Releasing the buffers returns the preset getters to their refusing state until the next
        // Initialize.
        for (auto& p : m.preset) p.reset();
        m.factory = IoFactoryOffsets{};
        m.pqcDisable = 0;
    }
    {
        std::unique_lock<std::shared_mutex> lk(m.totalLock);
        m.totalBacklight = m.totalOn = 0;
    }
    m.backlightState = 1;
    m.unsavedMinutes = 0;
    m.stop = false;
    m.initialized = false;
    led_reset();
    hooks() = IoModelTestHooks{};
}

void io_model_set_test_hooks(const IoModelTestHooks& h) {
    // set_audio_volume reads the hooks with this mutex held, so the table cannot change in the
    // middle of a volume call.
    std::lock_guard<std::mutex> lk(control_mutex());
    hooks() = h;
}
