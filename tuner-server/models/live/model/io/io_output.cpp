// Output configuration of the Io model: the settings targets loaded on an input change, the
// output-configuration items, the display-mode cycle, the picture information and video-format
// names, the picture modes of all settings records, and the front-panel LED causes.
#include <cstring>

#include "tuner-server/broadcast/demux/demux.h"
#include "tuner-server/device/av/pd_av.h"
#include "tuner-server/device/services/io_main.h"
#include "tuner-server/events/init_setting.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/live/model/io/io_internal.h"

namespace io {
namespace {

// Input 0 (kIoInputNone) passes this test too, because it is below 4. With no input selected, the
// picture is therefore refreshed and reported as for a tuner. DRTPF_Model_Io_GetDisplayReso does
// its own test, starting at 1, and sends input 0 down the external path instead.
bool tuner_input(uint8_t input) { return input <= 3 || input == 5; }
// On these inputs the display-mode cycle ignores autoWide and chooses by size class alone.
bool pc_or_hdmi(uint8_t input) {
    return input == kIoInputPc || input == kIoInputHdmi1 || input == kIoInputHdmi2;
}

// __checkConfigAvailable: on the PC input only items 5 to 11 and 33.
bool config_available(uint32_t item, uint8_t input) {
    // Only the picture branch of set_output_configuration acts on this answer. Sound, display and
    // position items run on the PC input whatever it returns.
    if (input != kIoInputPc) return true;
    return (item >= 5 && item <= 11) || item == 33;
}

// A target byte must be 0 (the common record) or n (the input's own record); a broken one is
// replaced by `fallback` and written back. True when it was broken (the caller logs it).
bool checked_target(uint32_t offset, uint32_t n, uint8_t fallback, uint8_t* target) {
    *target = pref_u8(offset);
    // When the byte is broken, *target keeps the broken value so that the caller can log it. The
    // caller must then put the fallback into its own copy; the preferences already hold it. With n
    // = 4, a stored 0 or 4 is accepted and a stored 7 is replaced.
    if (*target == 0 || *target == n) return false;
    pref_set_u8(offset, fallback);
    pref_flush();
    return true;
}

// A target works as a flag: 0 picks the common record, and a nonzero value picks the input's own
// record n, whatever the value is.
uint32_t record_of(uint8_t target, uint32_t n) { return target != 0 ? n : 0; }

// changeVideoTarget, under the video write lock.
void change_video_target(uint8_t input) {
    // The caller must set m.video.target first, because it decides which record is read here. The
    // same holds for the film-mode, display and audio counterparts below with their own target
    // fields.
    Model& m = model();
    const uint32_t n = settings_index(input);
    const uint32_t rec = record_of(m.video.target, n);
    SettingsRecord r = read_record(rec);
    // The mode is repaired in the record before change_video_mode runs, so that call never
    // receives a mode above kIoUserMode from here.
    if (r.pictureMode > kIoUserMode) {
        IO_LOG("WARN: video setting mode is broken (%d). force to set default\n", r.pictureMode);
        r.pictureMode = 0;
        write_record(rec, r);
        pref_flush();
    }
    change_video_mode(r.pictureMode, rec);
    // The record is read again after the mode change, so the noise-reduction values come from its
    // present content and not from the copy taken before.
    r = read_record(rec);
    // MPEG noise reduction is taken from the record only for the digital tuner inputs. Analogue
    // TV, line and HDMI inputs force it to 0 but keep 3D noise reduction, and the remaining inputs
    // get 0 for both. Just the values in force change; the record keeps its own, so they return
    // when a tuner input is loaded again.
    switch (input) {
        case kIoInputTr:
        case kIoInputBs:
        case kIoInputCs:
        case kIoInputR1:
            m.video.mpegNr = r.mpegNr;
            m.video.nr3d = r.nr3d;
            break;
        case kIoInputAtv:
        case kIoInputLine1:
        case kIoInputLine2:
        case kIoInputHdmi1:
        case kIoInputHdmi2:
        case kIoInputLine3:
            m.video.mpegNr = 0;
            m.video.nr3d = r.nr3d;
            break;
        default:
            if (input >= 136 && input <= 138) IO_LOG("not support yet\n");
            m.video.mpegNr = m.video.nr3d = 0;
            break;
    }
}

// changeFilmModeTarget, under the video write lock.
void change_film_mode_target(uint8_t input) {
    Model& m = model();
    // The PC input keeps the film mode that was in force before. This matches config_available,
    // which refuses the film-mode items 30 and 31 there.
    if (input == kIoInputPc) return;
    m.video.filmMode = read_record(record_of(m.video.filmModeTarget, settings_index(input))).filmMode;
}

// changeDispTarget, under the display write lock.
void change_disp_target(uint8_t input) {
    Model& m = model();
    const uint32_t n = settings_index(input);
    m.display.autoWide = read_record(record_of(m.display.target, n)).autoWide;
    IO_TRACE("  autowide = %s\n", m.display.autoWide ? "ON" : "OFF");
    // The PC input has one stored size of its own. A tuner input with a 0 by 0 picture uses the HD
    // slot, in line with config_display_mode, which treats such a picture as size class 2. Other
    // cases take the SD slot for this input.
    if (input == kIoInputPc)
        m.display.displayMode = pref_u8(kPrefLastDisplaySizePc);
    else if (tuner_input(input) && m.picture.width == 0 && m.picture.height == 0)
        m.display.displayMode = pref_u8(kPrefDisplayModeHd + n);
    else
        m.display.displayMode = pref_u8(kPrefDisplayModeSd + n);
}

// changeAudioTarget, under the audio write lock.
uint32_t change_audio_target(uint8_t input) {
    // The result of change_audio_mode is passed on: item 17 stores the new target only when it is
    // 0, while DRTPF_Model_Io_LoadOutputConfiguration ignores it.
    Model& m = model();
    const uint32_t rec = record_of(m.audio.target, settings_index(input));
    SettingsRecord r = read_record(rec);
    if (r.soundMode > kIoUserMode) {
        IO_LOG("WARN: audio setting mode is broken. force to set default\n");
        r.soundMode = 0;
        write_record(rec, r);
        pref_flush();
    }
    return change_audio_mode(r.soundMode, rec);
}

// These are the display-mode codes in the order a step visits them. The order is what the user
// sees when stepping, and config_display_mode passes each length by hand, so a changed list needs
// its use() calls changed too.
constexpr uint8_t kCyclePc[] = {5, 3, 1};
constexpr uint8_t kCycleHd[] = {6, 7, 2, 4};
constexpr uint8_t kCycleHdOfSd[] = {3, 2, 4};
constexpr uint8_t kCycleSd[] = {1, 3, 4};

// Item 28: forced mode or one step of the display-mode cycle, under the display write lock.
uint32_t config_display_mode(uint8_t input, int32_t step, uint32_t p2, uint64_t* value) {
    Model& m = model();
    const uint32_t n = settings_index(input);
    // A step of 0 with a nonzero p2 stores a forced mode from 1 to 7. The display mode in force
    // does not move, and the reply carries that unchanged mode.
    if (step == 0 && p2 != 0) {
        if (p2 < 1 || p2 > 7) return DRTPF_ERR_BAD_ARGUMENT;
        pref_set_u8(kPrefForceDisplayMode, uint8_t(p2));
        pref_flush();
        IO_LOG("force display mode %d\n", int(p2));
        *value = m.display.displayMode;
        return 0;
    }
    // Local copies are used because a tuner input without a picture is handled as kind 3, size
    // class 2. Further down the kind is written back to m.picture, but the size class is not.
    uint8_t kind = m.picture.kind, size = m.picture.sizeClass;
    if (tuner_input(input) && m.picture.width == 0 && m.picture.height == 0) {
        kind = 3;
        size = 2;
    }
    const uint8_t* cycle;
    uint32_t length;
    auto use = [&](const uint8_t* c, uint32_t l) {
        cycle = c;
        length = l;
    };
    // Auto-wide counts only when the input is neither PC nor HDMI. It decides both which cycle is
    // used and where the current mode is read from.
    const bool followWide = !pc_or_hdmi(input) && m.display.autoWide != 0;
    uint32_t prefOffset;
    if (size == 3) {
        use(kCyclePc, 3);
        if (m.display.autoWide == 0) kind = 5;
        prefOffset = kPrefLastDisplaySizePc;
    } else if (size == 1 || size == 2) {
        // With auto-wide followed, the picture kind picks the cycle: kind 3 gives an HD cycle and
        // other kinds the SD one, even at size class 2. Without it, the size class alone decides
        // and the kind is overwritten to match. The preference slot follows the size class in both
        // cases.
        if (followWide && kind != 5) {
            if (kind == 3)
                size == 2 ? use(kCycleHd, 4) : use(kCycleHdOfSd, 3);
            else
                use(kCycleSd, 3);
        } else if (size == 2) {
            kind = 3;
            use(kCycleHd, 4);
        } else {
            kind = 2;
            use(kCycleSd, 3);
        }
        prefOffset = size == 2 ? kPrefDisplayModeHd + n : kPrefDisplayModeSd + n;
    } else {
        // This exit comes before m.picture.kind is written, so an unknown size class leaves the
        // model as it was.
        IO_LOG("%s invalid size %d\n", "checkDisplayMode", size);
        return DRTPF_ERR_DEPENDENCY;
    }
    m.picture.kind = kind;
    // While auto-wide is followed, the mode in force is the starting point; otherwise it is the
    // stored preference for this input and size class.
    const uint8_t current =
        followWide && kind != 5 ? m.display.displayMode : pref_u8(prefOffset);
    // A mode that is not in the cycle counts as position 0. In the SD cycle {1, 3, 4}, mode 5 with
    // a step of 1 therefore goes to mode 3.
    uint32_t position = 0;
    for (uint32_t i = 0; i < length; ++i)
        if (cycle[i] == current) position = i;
    // The step is taken modulo the length first, so any step stays inside the cycle.
    const int32_t len = int32_t(length);
    // In C++ the remainder of a negative step is negative or zero, hence the added length. In the
    // HD cycle {6, 7, 2, 4}, step -1 from mode 6 gives (-1 + 4 + 0) % 4 = 3, which is mode 4. Step
    // 9 gives (1 + 4 + 0) % 4 = 1, which is mode 7.
    const int32_t next = ((step % len) + len + int32_t(position)) % len;
    m.display.displayMode = cycle[next];
    IO_TRACE("current %d (%d)\n", current, int(position));
    IO_TRACE("  ==> %d (%d)\n", m.display.displayMode, next);
    *value = m.display.displayMode;
    return 0;
}

// Items 5 to 11 and 19 to 21 in a preset mode first copy the values in force into the record's
// user fields and switch to the user mode.
uint32_t picture_item(uint32_t item, int32_t step, uint32_t rec, uint64_t* value) {
    // The caller holds the video write lock and passes the item already reduced by 5, so 0 to 6
    // arrive here, one for each of the seven user fields.
    Model& m = model();
    SettingsRecord r = read_record(rec);
    // Copying the values in force first means that the user mode starts from the picture now on
    // screen, and only the item being changed differs from it. baseMode keeps the preset those
    // values came from.
    if (m.video.pictureMode != kIoUserMode) {
        IO_LOG("  force to change user mode\n");
        const uint8_t v[7] = {m.video.backlight, m.video.blackLevel, m.video.colour,           m.video.hue,
                              m.video.sharpness, m.video.contrast,   m.video.colourTemperature};
        std::memcpy(r.user, v, 7);
        r.baseMode = m.video.pictureMode;
        r.pictureMode = kIoUserMode;
        m.video.pictureMode = kIoUserMode;
        m.video.baseMode = r.baseMode;
    }
    int32_t next = 0;
    const uint32_t result = change_picture_item(item, step, &r, &next);
    // The edited copy reaches the preferences only when the change succeeded. A refused change
    // leaves the stored record as it was and *value untouched.
    if (result == 0) {
        write_record(rec, r);
        pref_flush();
        *value = uint64_t(next);
    }
    return result;
}

// Works like picture_item for treble, bass and balance, under the audio write lock. The item
// arrives reduced by 19, so it runs from 0 to 2. Sound has no base mode to remember.
uint32_t sound_item(uint32_t item, int32_t step, uint32_t rec, uint64_t* value) {
    Model& m = model();
    SettingsRecord r = read_record(rec);
    if (m.audio.soundMode != kIoUserMode) {
        IO_LOG("  force to change user mode\n");
        r.treble = m.audio.treble;
        r.bass = m.audio.bass;
        r.balance = m.audio.balance;
        r.soundMode = kIoUserMode;
        m.audio.soundMode = kIoUserMode;
    }
    int32_t next = 0;
    const uint32_t result = change_sound_item(item, step, &r, &next);
    if (result == 0) {
        write_record(rec, r);
        pref_flush();
        *value = uint64_t(int64_t(next));
    }
    return result;
}

// The test hook, when set, takes the place of the device call. The pattern must stay below 256, or
// it would run into the LED number: LED 3 with pattern 9 becomes 0x309.
void set_led(uint32_t led, uint32_t pattern) {
    if (hooks().set_led != nullptr) {
        hooks().set_led(led, pattern);
        return;
    }
    // The device layer takes one word: the LED number above the pattern.
    DRTPF_PD_Output_SetLEDPattern((led << 8) | pattern);
}

// A cause is a slot number in the upper bits and a value in the low byte, so slot 3 starts at
// 0x300. The initial values, labels, last values and g_led share one slot order and must be
// changed together.
constexpr uint32_t kLedInitial[kLedSlots] = {0x000, 0x100, 0x200, 0x300, 0x400, 0x500,
                                            0x600, 0x700, 0x800, 0x900, 0xA00};
constexpr const char* kLedLabels[kLedSlots] = {"power",   "reset",         "systemErr",
                                               "fwUpdate", "wifiConnect",  "netLink",
                                               "sessionServer", "simpleAuthantication", "streamPlay",
                                               "rec",     "recRsv"};
// The highest cause accepted in each slot. No lower bound is needed, because the slot is taken
// from the cause itself and its lowest value is then slot << 8.
constexpr uint32_t kLedLast[kLedSlots] = {0x002, 0x102, 0x201, 0x303, 0x401, 0x503,
                                          0x602, 0x702, 0x801, 0x901, 0xA01};
// Guarded by the control mutex; constant-initialised so causes can be set before Initialize.
uint32_t g_led[kLedSlots] = {0x000, 0x100, 0x200, 0x300, 0x400, 0x500, 0x600, 0x700, 0x800, 0x900, 0xA00};

// Group 0 is also the answer when there is no settings block. It selects which LEDs
// apply_led_locked drives: 0 and 1 for group 0, 2 and 3 for groups 1 and 2. Other groups drive
// none.
uint32_t led_group() {
    const uint8_t* b = DRTPF_PD_InitSet_Block();
    return b != nullptr ? b[2912] : 0;
}

// The LED calls of the causes in force, under the control mutex.
void apply_led_locked(uint32_t group) {
    // All slots are read and the first matching cause wins, so the order of the tests is the
    // priority. Changing one cause may therefore show no difference while a stronger one is in
    // force.
    const uint32_t power = g_led[0], reset = g_led[1], sysErr = g_led[2], fw = g_led[3], wifi = g_led[4],
                   net = g_led[5], session = g_led[6], auth = g_led[7], stream = g_led[8], rec = g_led[9],
                   rsv = g_led[10];
    if (group == 0) {
        if (power == 0x001) {
            set_led(0, 0), set_led(1, 0);
        } else if (reset == 0x102) {
            set_led(0, 6), set_led(1, 0);
        } else if (reset == 0x101) {
            set_led(0, 0), set_led(1, 0);
        } else if (sysErr == 0x201 || net == 0x501) {
            set_led(0, 5), set_led(1, 0);
        } else if (fw == 0x302 || fw == 0x303) {
            set_led(0, 6), set_led(1, 6);
        } else if (fw == 0x301) {
            set_led(0, 3), set_led(1, 3);
        } else {
            // The two LEDs are chosen separately here: LED 0 shows Wi-Fi, LED 1 shows recording
            // before reservation before streaming. With wifi 0x401, rec 0x901 and stream 0x801,
            // LED 0 gets pattern 2 and LED 1 gets pattern 1.
            if (wifi == 0x401) set_led(0, 2);
            else if (wifi == 0x400) set_led(0, 1);
            if (rec == 0x901) set_led(1, 1);
            else if (rsv == 0xA01) set_led(1, 3);
            else if (stream == 0x801) set_led(1, 2);
            else if (stream == 0x800) set_led(1, 0);
        }
        return;
    }
    if (group != 1 && group != 2) return;
    // For this power cause LED 2 alone is set, and LED 3 keeps its last pattern. The
    // firmware-update causes after it set both LEDs and hide everything below them.
    if (power == 0x001) {
        set_led(2, 1);
        return;
    }
    if (fw == 0x301) {
        set_led(2, 3), set_led(3, 3);
        return;
    }
    if (fw == 0x303) {
        set_led(2, 5), set_led(3, 9);
        return;
    }
    if (fw == 0x302) {
        set_led(2, 6), set_led(3, 6);
        return;
    }
    // With power at its initial 0x000 and no reset or system error in force, LED 2 is not touched
    // at all.
    if (reset == 0x102) set_led(2, 6);
    else if (reset == 0x101) set_led(2, 0);
    else if (sysErr == 0x201) set_led(2, 5);
    else if (power != 0) set_led(2, 2);
    // Groups 1 and 2 differ only in LED 3. Group 1 shows recording, then authentication, then the
    // network state, where 0x503 splits by session into pattern 2 or 3; a net value of 0x500
    // leaves the LED alone. Group 2 uses the same recording, reservation and streaming order as
    // group 0.
    if (group == 1) {
        if (rec == 0x901) set_led(3, 1);
        else if (auth == 0x702) set_led(3, 5);
        else if (net == 0x503) set_led(3, session == 0x601 ? 2 : 3);
        else if (net == 0x502) set_led(3, 7);
        else if (net == 0x501) set_led(3, 0);
    } else {
        if (rec == 0x901) set_led(3, 1);
        else if (rsv == 0xA01) set_led(3, 3);
        else if (stream == 0x801) set_led(3, 2);
        else if (stream == 0x800) set_led(3, 0);
    }
}

}  // namespace

// Only the stored causes go back to their initial values; no LED call is made. This is also what
// releases the causes that DRTPF_Model_Io_SetLedPatternCouse otherwise holds.
void led_reset() {
    std::lock_guard<std::mutex> lk(control_mutex());
    std::memcpy(g_led, kLedInitial, sizeof g_led);
}

// Copies the slots out under the mutex, so a caller can print or compare them without holding it.
void led_view(uint32_t out[kLedSlots]) {
    std::lock_guard<std::mutex> lk(control_mutex());
    std::memcpy(out, g_led, sizeof g_led);
}

// setOutputConfiguration.
void set_output_configuration(const _event_t& e) {
    // Each event ends in exactly one reply. The locks live inside the case blocks, so they are
    // released before send_reply runs. params[1] is read as signed because steps can be negative;
    // params[2] matters to item 28 alone.
    Model& m = model();
    const uint32_t item = uint32_t(e.params[0]);
    const int32_t arg = int32_t(int64_t(e.params[1]));
    const uint8_t input = m.input.load();
    const uint32_t n = settings_index(input);
    uint32_t result = 0;
    uint64_t p1 = item, p2 = 0, p3 = 0;
    const bool available = config_available(item, input);
    switch (item) {
        case 0:
            result = DRTPF_Model_Pref_Flush();
            p1 = 0;
            break;
        case 1: {
            int32_t v = 0;
            std::lock_guard<std::mutex> lk(control_mutex());
            // p2 carries the new volume only when the change succeeded; otherwise it stays 0.
            if (change_volume_locked(arg, &v) == 0) p2 = uint64_t(v);
            result = 0;
            break;
        }
        case 2: {
            std::lock_guard<std::mutex> lk(control_mutex());
            // A negative argument lowers the stored volume by one without calling
            // change_mute_locked, and answers p2 = 1 with the new volume in p3. The byte is
            // widened before the subtraction, so a stored 0 reaches the clamp as -1 and not as
            // 255.
            if (arg < 0) {
                const uint8_t v = uint8_t(io_preset_clamp(0, int32_t(pref_u8(kPrefLastVolume)) - 1));
                pref_set_u8(kPrefLastVolume, v);
                p2 = 1;
                p3 = v;
            } else {
                result = change_mute_locked(uint32_t(arg), true);
                p2 = uint64_t(arg);
                p3 = pref_u8(kPrefLastVolume);
            }
            break;
        }
        case 3:
        case 4:
        case 5: case 6: case 7: case 8: case 9: case 10: case 11:
        case 12:
        case 13:
        case 14:
        case 30:
        case 31:
        case 32:
        case 33: {
            std::unique_lock<std::shared_mutex> lk(m.videoLock);
            // This record follows the picture target. Film mode and dynamic gamma have targets of
            // their own and work out their record separately in items 31 and 33.
            const uint32_t rec = record_of(m.video.target, n);
            if (!available) {
                // A refused target item (3, 30 or 32) still reports the target in force in p2, so
                // the requester learns the present value.
                result = (item == 13 || item == 14) ? DRTPF_ERR_BAD_ARGUMENT : DRTPF_ERR_WRONG_STATE;
                p2 = item == 3 ? m.video.target : item == 30 ? m.video.filmModeTarget
                                                              : item == 32 ? m.video.dynamicGammaTarget : 0;
                break;
            }
            if (item >= 4 && item <= 12 && input == 0) {
                result = DRTPF_ERR_WRONG_STATE;
                break;
            }
            if (item == 3) {
                // The model's target is set first because change_video_target reads it to find the
                // record; the preference is stored afterwards.
                m.video.target = uint8_t(arg);
                change_video_target(input);
                pref_set_u8(kPrefVideoTarget + n, uint8_t(arg));
                pref_flush();
                p2 = m.video.target;
            } else if (item == 4) {
                // The range is tested on the signed argument before it is narrowed to a byte,
                // since 256 would otherwise turn into mode 0.
                if (arg < 0 || arg > int32_t(kIoUserMode)) {
                    result = DRTPF_ERR_BAD_ARGUMENT;
                    p2 = m.video.pictureMode;
                    break;
                }
                result = change_video_mode(uint32_t(arg), record_of(m.video.target, n));
                SettingsRecord r = read_record(rec);
                r.pictureMode = uint8_t(arg);
                write_record(rec, r);
                p2 = uint64_t(arg);
            } else if (item <= 11) {
                result = picture_item(item - 5, arg, rec, &p2);
            } else if (item == 12) {
                if (m.video.pictureMode != kIoUserMode) {
                    result = DRTPF_ERR_BAD_ARGUMENT;
                } else {
                    // The record's user values are reset first, then the user mode is applied
                    // again from that record to bring them into force.
                    reset_video_user(rec);
                    result = change_video_mode(kIoUserMode, rec);
                }
            } else if (item == 13 || item == 14) {
                SettingsRecord r = read_record(rec);
                (item == 13 ? r.mpegNr : r.nr3d) = uint8_t(arg);
                (item == 13 ? m.video.mpegNr : m.video.nr3d) = uint8_t(arg);
                write_record(rec, r);
                p2 = uint64_t(arg);
            } else if (item == 30) {
                m.video.filmModeTarget = uint8_t(arg);
                change_film_mode_target(input);
                pref_set_u8(kPrefFilmModeTarget + n, uint8_t(arg));
                pref_flush();
                p2 = m.video.filmModeTarget;
            } else if (item == 31) {
                // The film-mode target may differ from the picture target. With the picture target
                // at n and the film-mode target at 0, a new film mode goes into the common record
                // 0.
                const uint32_t fr = record_of(m.video.filmModeTarget, n);
                SettingsRecord r = read_record(fr);
                r.filmMode = uint8_t(arg);
                m.video.filmMode = uint8_t(arg);
                write_record(fr, r);
                pref_flush();
                p2 = uint64_t(arg);
            } else if (item == 32) {
                m.video.dynamicGammaTarget = uint8_t(arg);
                pref_set_u8(kPrefDynamicGammaTarget + n, uint8_t(arg));
                pref_flush();
                p2 = m.video.dynamicGammaTarget;
            } else {  // 33
                const uint32_t gr = record_of(m.video.dynamicGammaTarget, n);
                SettingsRecord r = read_record(gr);
                r.dynamicGamma = uint8_t(arg);
                write_record(gr, r);
                pref_flush();
                p2 = uint64_t(arg);
            }
            break;
        }
        case 15:
        case 16:
        case 28: {
            // The input lock is taken before the display lock, as the nesting order demands, and
            // is held shared because the input is not changed here.
            std::shared_lock<std::shared_mutex> in(m.inputLock);
            std::unique_lock<std::shared_mutex> lk(m.displayLock);
            if (item == 15) {
                m.display.target = uint8_t(arg);
                change_disp_target(input);
                if (tuner_input(input)) refresh_picture_info_locked();
                pref_set_u8(kPrefDisplayTarget + n, uint8_t(arg));
                pref_flush();
                p2 = m.display.target;
            } else if (item == 16) {
                m.display.autoWide = uint8_t(arg);
                if (tuner_input(input)) refresh_picture_info_locked();
                const uint32_t rec = record_of(m.display.target, n);
                SettingsRecord r = read_record(rec);
                r.autoWide = uint8_t(arg);
                write_record(rec, r);
                pref_flush();
                p2 = uint64_t(arg);
            } else {
                result = config_display_mode(input, arg, uint32_t(e.params[2]), &p2);
            }
            break;
        }
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
        case 22: {
            std::unique_lock<std::shared_mutex> lk(m.audioLock);
            const uint32_t rec = record_of(m.audio.target, n);
            if (item == 17) {
                m.audio.target = uint8_t(arg);
                result = change_audio_target(input);
                // The target goes into the preferences only after the sound mode of its record was
                // applied. p2 reports the model's target in either case.
                if (result == 0) {
                    pref_set_u8(kPrefAudioTarget + n, uint8_t(arg));
                    pref_flush();
                }
                p2 = m.audio.target;
            } else if (item == 18) {
                if (arg < 0 || arg > int32_t(kIoUserMode)) {
                    result = DRTPF_ERR_BAD_ARGUMENT;
                    p2 = m.audio.soundMode;
                    break;
                }
                result = change_audio_mode(uint32_t(arg), rec);
                if (result == 0) {
                    SettingsRecord r = read_record(rec);
                    r.soundMode = uint8_t(arg);
                    write_record(rec, r);
                }
                p2 = uint64_t(arg);
            } else if (item <= 21) {
                result = sound_item(item - 19, arg, rec, &p2);
            } else if (m.audio.soundMode != kIoUserMode) {
                result = DRTPF_ERR_BAD_ARGUMENT;
            } else {
                reset_audio_user(rec);
                result = change_audio_mode(kIoUserMode, rec);
            }
            break;
        }
        case 23:
        case 24: {
            const bool surround = item == 23;
            // The two settings switch on at different values: surround at 1, the AAC bitstream at
            // 2. The argument itself is stored, not the 0 or 1 given to the device, and only once
            // the device call returned 0.
            result = surround ? DRTPF_PD_Output_SetAudioSurround(arg == 1 ? 1 : 0)
                              : DRTPF_PD_Output_SetTsSpdifAacBitstream(arg == 2 ? 1 : 0);
            if (result == 0) {
                pref_set_u8(surround ? kPrefAudioSurround : kPrefAudioDigitalOutput, uint8_t(arg));
                pref_flush();
            }
            p2 = uint64_t(arg);
            break;
        }
        case 25:
        case 26: {
            const uint32_t offset = item == 25 ? kPrefPcX : kPrefPcY;
            int8_t next;
            {
                // The two locks are taken one after the other, never together. The stored byte is
                // read as signed: 0xFE is -2, so a step of 1 gives -1, kept as 0xFF if the clamp
                // lets it through. The reply is sign-extended so that -1 arrives as -1.
                std::unique_lock<std::shared_mutex> lk(m.pcLock);
                int8_t& pos = item == 25 ? m.pc.horizontal : m.pc.vertical;
                next = int8_t(io_preset_clamp(item == 25 ? 10 : 11, int32_t(int8_t(pref_u8(offset))) + arg));
                pos = next;
            }
            {
                std::unique_lock<std::shared_mutex> lk(m.displayLock);
                pref_set_u8(offset, uint8_t(next));
            }
            p2 = uint64_t(int64_t(next));
            break;
        }
        case 27:
            // Stored before the backlight is reapplied, so the new setting is already in the
            // preferences when reapply_backlight runs.
            pref_set_u8(kPrefElectricPower, uint8_t(arg));
            reapply_backlight();
            pref_flush();
            p2 = uint64_t(arg);
            break;
        case 29: {
            // The EDID request goes out whichever input is selected, but the audio source is
            // switched only while HDMI 1 is the current input. On other inputs the result stays 0
            // and the setting is simply stored.
            send_event(M_SUBMICOM_REQUEST_EDID_SELECT, arg == 1 ? 1 : 2);
            if (input == kIoInputHdmi1) result = DRTPF_PD_Input_SelectSrcAudio(arg == 1 ? 13 : 12);
            if (result == 0) {
                pref_set_u8(kPrefHdmi, uint8_t(arg));
                pref_flush();
            }
            p2 = uint64_t(arg);
            break;
        }
        default: result = DRTPF_ERR_BAD_ARGUMENT; break;
    }
    send_reply(e, result, p1, p2, p3, 0);
}

}  // namespace io

using namespace io;

uint32_t DRTPF_Model_Io_LoadOutputConfiguration() {
    Model& m = model();
    // Holding the input lock shared to the end keeps the input, and so n, fixed while every group
    // is loaded. The video and display locks are each released before the next one is taken.
    std::lock_guard<std::mutex> cs(m.changeSourceMutex);
    std::shared_lock<std::shared_mutex> in(m.inputLock);
    const uint8_t input = m.input.load();
    const uint32_t n = settings_index(input);
    uint8_t t = 0;
    {
        std::unique_lock<std::shared_mutex> lk(m.videoLock);
        if (checked_target(kPrefVideoTarget + n, n, uint8_t(n), &t)) {
            IO_LOG("WARN: video setting target is broken (%d). force to set default (%d)\n", t, int(n));
            t = uint8_t(n);
        }
        m.video.target = t;
        change_video_target(input);
        // A broken film-mode or dynamic-gamma target falls back to 0, the common record, whereas
        // picture, display and audio targets fall back to n, the input's own record.
        if (checked_target(kPrefFilmModeTarget + n, n, 0, &t)) {
            IO_LOG("WARN: film mode setting target is broken (%d). force to set default (0)\n", t);
            t = 0;
        }
        m.video.filmModeTarget = t;
        change_film_mode_target(input);
        if (checked_target(kPrefDynamicGammaTarget + n, n, 0, &t)) t = 0;
        m.video.dynamicGammaTarget = t;
    }
    {
        std::unique_lock<std::shared_mutex> lk(m.displayLock);
        if (checked_target(kPrefDisplayTarget + n, n, uint8_t(n), &t)) {
            IO_LOG("WARN: display mode setting target is broken. force to set default\n");
            t = uint8_t(n);
        }
        m.display.target = t;
        change_disp_target(input);
    }
    std::unique_lock<std::shared_mutex> lk(m.audioLock);
    if (checked_target(kPrefAudioTarget + n, n, uint8_t(n), &t)) {
        IO_LOG("WARN: audio setting target is broken. force to set default\n");
        t = uint8_t(n);
    }
    m.audio.target = t;
    change_audio_target(input);
    return 0;
}

uint32_t DRTPF_Model_Io_GetPictureInfo(IoPictureInfo* out) {
    Model& m = model();
    if (out == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    std::shared_lock<std::shared_mutex> in(m.inputLock);
    const uint8_t input = m.input.load();
    if (tuner_input(input)) {
        // The display lock is exclusive here because refresh_picture_info_locked may update
        // m.picture. The external path below only reads it and takes the lock shared.
        std::unique_lock<std::shared_mutex> lk(m.displayLock);
        refresh_picture_info_locked();
        *out = m.picture;
        // Only the caller's copy gets size class 2; the model's picture keeps the value it had.
        if (out->width == 0 && out->height == 0) {
            IO_TRACE("NO Video BML Stream(ex. BS777)\n");
            out->sizeClass = 2;
        }
        return 0;
    }
    DRTPF_PD_InputSrcStatus_t status{};
    DRTPF_PD_Input_GetSrcStatus(&status);
    std::shared_lock<std::shared_mutex> lk(m.displayLock);
    // Signal codes 0 and 90 both count as no signal, and the caller then gets an all-zero record
    // instead of the last known picture.
    if (status.signal != 0 && status.signal != 90)
        *out = m.picture;
    else
        *out = IoPictureInfo{};
    return 0;
}

// Input 0 means the current input; another input than the current one is refused with a text. The
// caller's buffer needs at least 16 bytes: the longest names, such as "SXGA(1280x1024)", have 15
// characters plus the terminator.
uint32_t DRTPF_Model_Io_GetDisplayReso(uint8_t input, char* text, uint32_t noCheck) {
    Model& m = model();
    if (text == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    std::shared_lock<std::shared_mutex> in(m.inputLock);
    const uint8_t current = m.input.load();
    if (input != 0 && input != current) {
        std::strcpy(text, "No Support");
        return DRTPF_ERR_REFUSED;
    }
    uint32_t code = 0;
    if (current >= 1 && (current <= 3 || current == 5)) {
        IoPictureInfo p;
        {
            std::shared_lock<std::shared_mutex> lk(m.displayLock);
            p = m.picture;
        }
        const bool progressive = p.scan == 1;
        // The height and scan choose the code: 480 interlaced gives 11 (480i), 720 progressive
        // gives 14 (720p), 1080 interlaced gives 13 (1080i). An interlaced height from 577 to 1079
        // has no name here and gets 90.
        if (p.height <= 576)
            code = progressive ? 12 : 11;
        else if (p.height <= 1079)
            code = progressive ? 14 : 90;
        else
            code = progressive ? 15 : 13;
        if (noCheck == 0) {
            pd_av_handle_t* handle = Demux_GetAvHandle(3);
            uint32_t display = 0;
            if (handle != nullptr) display = DRTPF_PD_Av_IsDisplayVideo(handle, nullptr);
            // The exchange also remembers the value for the next call. With noCheck 0, the
            // measured format is reported only when the display value differs from the previous
            // such call; a repeat, a missing handle or code 90 reports 480i. A missing handle
            // leaves the remembered value alone.
            const bool unchanged = handle != nullptr && m.lastDisplayValue.exchange(display) == display;
            if (handle == nullptr || unchanged || code == 90) code = 11;
        }
    } else {
        DRTPF_PD_InputSrcStatus_t status{};
        DRTPF_PD_Input_GetCurrentStatus(&status);
        code = status.signal;
        if (current >= 136 && current <= 138) IO_LOG("not support yet\n");
        // With noCheck 0, an external input without signal reports a default format: 480i, or
        // 640x480 on the PC input. "NO Signal" then remains for inputs without a default here,
        // such as the photo input, and for codes not in the table below.
        if (noCheck == 0 && (code == 0 || code == 90)) {
            if (current == kIoInputAtv || current == kIoInputLine1 || current == kIoInputLine2 ||
                current == kIoInputHdmi1 || current == kIoInputHdmi2 || current == kIoInputLine3)
                code = 11;
            else if (current == kIoInputPc)
                code = 21;
        }
    }
    const char* name;
    switch (code) {
        case 1:
        case 11: name = "480i"; break;
        case 12: name = "480p"; break;
        case 13: name = "1080i"; break;
        case 14: name = "720p"; break;
        case 15: name = "1080p"; break;
        case 16: name = "24p"; break;
        case 21: name = "VGA(640x480)"; break;
        case 22: name = "SVGA(800x600)"; break;
        case 23: name = "XGA(1024x768)"; break;
        case 24: name = "WXGA(1280x768)"; break;
        case 25: name = "WXGA(1360x768)"; break;
        case 26: name = "VGA(720x400)"; break;
        case 27: name = "WXGA(1280x720)"; break;
        case 28: name = "SXGA(1280x1024)"; break;
        case 29: name = "FHD(1920x1080)"; break;
        case 41: name = "(1366x768)"; break;
        case 42: name = "WXGA+(1440x900)"; break;
        default: name = "NO Signal"; break;
    }
    std::strcpy(text, name);
    return 0;
}

uint32_t DRTPF_Io_Set_display_mode(uint32_t mode) {
    Model& m = model();
    std::unique_lock<std::shared_mutex> lk(m.displayLock);
    // Only the mode in force changes. Nothing is stored, so the next change_disp_target brings the
    // stored mode back.
    m.display.displayMode = uint8_t(mode);
    return 0;
}

namespace {

// _inputSourceTable.
constexpr uint8_t kInputSourceTable[15] = {1, 2, 3, 4, 129, 130, 131, 132, 133, 134, 135, 5, 136, 137, 138};

// Settings records lie 20 bytes apart and the mode is the byte at the start of each one, so record
// 3 is read 60 bytes after record 0.
bool read_mode(uint32_t record, uint8_t* mode) {
    return DRTPF_Model_Pref_GetData(kPrefSettingsRecord + 20 * record, mode, 1) == 0;
}
bool write_mode(uint32_t record, uint8_t mode) {
    return DRTPF_Model_Pref_SetData(kPrefSettingsRecord + 20 * record, &mode, 1) == 0;
}

}  // namespace

uint32_t DRTPF_IO_GetVideoQualityMode(uint8_t modes[kIoVideoQualityModes]) {
    if (modes == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    // Entries 0 to 14 follow kInputSourceTable and entry 16 is the common record. Entry 15 belongs
    // to no input and stays 0. After a failed read, the entries read so far remain in the array.
    std::memset(modes, 0, kIoVideoQualityModes);
    for (uint32_t k = 0; k < 15; ++k)
        if (!read_mode(settings_index(kInputSourceTable[k]), &modes[k])) return DRTPF_ERR_BAD_ARGUMENT;
    return read_mode(0, &modes[16]) ? 0 : DRTPF_ERR_BAD_ARGUMENT;
}

uint32_t DRTPF_IO_setVideoQualityMode(const uint8_t modes[kIoVideoQualityModes]) {
    if (modes == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lk(control_mutex());
    // The common record is written first and a failure stops the run, so records written before it
    // keep their new mode. modes[15] is ignored. The modes in force do not change here; a stored
    // mode above kIoUserMode is set to 0 when change_video_target next loads that record.
    if (!write_mode(0, modes[16])) return DRTPF_ERR_BAD_ARGUMENT;
    for (uint32_t k = 0; k < 15; ++k)
        if (!write_mode(settings_index(kInputSourceTable[k]), modes[k])) return DRTPF_ERR_BAD_ARGUMENT;
    return 0;
}

uint32_t DRTPF_IO_CommitVideoQualityMode(uint32_t mode) {
    std::lock_guard<std::mutex> lk(control_mutex());
    // Gives the common record and the records of the 15 listed inputs the same mode, in the same
    // order and with the same stop on failure as DRTPF_IO_setVideoQualityMode.
    if (!write_mode(0, uint8_t(mode))) return DRTPF_ERR_BAD_ARGUMENT;
    for (uint32_t k = 0; k < 15; ++k)
        if (!write_mode(settings_index(kInputSourceTable[k]), uint8_t(mode))) return DRTPF_ERR_BAD_ARGUMENT;
    return 0;
}

uint32_t DRTPF_Model_Io_SetLedPatternCouse(uint32_t cause) {
    const uint32_t slot = cause >> 8;
    // The slot is tested first, which keeps the index into kLedLast inside the array. 0x303
    // passes, while 0x304 and 0xB00 are dropped and still return 0.
    if (slot >= kLedSlots || cause > kLedLast[slot]) return 0;  // outside the groups' ranges
    const uint32_t group = led_group();
    std::lock_guard<std::mutex> lk(control_mutex());
    const uint32_t held = g_led[slot];
    bool store;
    // Some causes hold once set: reset 0x102, system error 0x201, authentication 0x702, firmware
    // update 0x302 and 0x303, and in group 0 also network 0x501. For example, 0x301 may be
    // followed by 0x303, but a later 0x300 is then ignored.
    switch (slot) {
        case 1: store = held != 0x102; break;
        case 2: store = held != 0x201; break;
        case 3: store = held == 0x300 || held == 0x301; break;
        case 5: store = group != 0 || held != 0x501; break;
        case 7: store = held != 0x702; break;
        default: store = true; break;
    }
    // Setting a cause that is already in force ends here, so repeated calls neither log nor send
    // the LED patterns again.
    if (!store || held == cause) return 0;
    g_led[slot] = cause;
    IO_LOG(" ---> Change LED Pattern Cause. set cause = 0x%08x \n", cause);
    for (uint32_t i = 0; i < kLedSlots; ++i) IO_LOG("   %-22s 0x%03x\n", kLedLabels[i], g_led[i]);
    apply_led_locked(group);
    return 0;
}

void DRTPF_Model_Io_ShowLedCause_DBG() {
    uint32_t slots[kLedSlots];
    // Works on a copy, so the control mutex is not held while printing.
    led_view(slots);
    for (uint32_t i = 0; i < kLedSlots; ++i) pmo_printf("%-22s : 0x%03x\n", kLedLabels[i], slots[i]);
    pmo_printf("ledGroup : %d\n", led_group());
}

void io_model_set_picture_for_tests(const IoPictureInfo& info) {
    Model& m = model();
    std::unique_lock<std::shared_mutex> lk(m.displayLock);
    m.picture = info;
}
