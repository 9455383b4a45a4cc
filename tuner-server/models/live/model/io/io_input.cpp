// Input selection of the Io model: the input-select table (event x state) and the transition
// handlers between input classes, the plug and video-information notifications and the
// no-signal tick of an external input.
#include <cstring>

#include "tuner-server/broadcast/demux/demux.h"
#include "tuner-server/device/av/pd_av.h"
#include "tuner-server/device/services/io_main.h"
#include "tuner-server/models/live/model/dtv/tuner/tuner_manager.h"
#include "tuner-server/models/live/model/io/io_internal.h"
#include "tuner-server/models/live/model/stillCapture/still_capture.h"

namespace io {
namespace {

// Selection states.
constexpr uint32_t kIdle = 0, kSelecting = 1, kExSignal = 2, kExNoSignal = 3;

// Class index of the transition table: the code for 0 to 4, 5 for code 5, 6 for the rest.
uint32_t class_of(uint8_t input) { return input <= 5 ? input : 6; }
// Bit 7 marks an external input: 132 is 0x84 and counts, 5 does not.
bool external(uint8_t input) { return (input & 0x80) != 0; }

void* main_av_handle() { return Demux_GetAvHandle(3); }

// __convertExSource, with the connector flags read under their lock.
bool convert_ex(uint8_t input, int32_t* audio, int32_t* video) {
    // The flags are copied out so that the choice below works on one consistent set, without
    // holding the connector lock across the preference read.
    Model& m = model();
    uint8_t c[8];
    {
        std::shared_lock<std::shared_mutex> lk(m.connectorLock);
        std::memcpy(c, m.connector, sizeof c);
    }
    int32_t a, v;
    switch (input) {
        case kIoInputLine1:
            // Composite (2) is chosen when its plug is reported and the D connector is not; every
            // other mix gives D (11). With both flags still at 0xFF, not reported, the result is
            // 11.
            if (c[1] != 1 && c[3] == 1)
                a = v = 2;
            else
                a = v = 11;
            break;
        case kIoInputLine3: a = v = 11; break;
        case kIoInputLine2:
            // S (4) wins when it is plugged and is also the fallback; composite (3) needs flag 4
            // set and flag 2 not set.
            if (c[2] == 1 || c[4] != 1)
                a = v = 4;
            else
                a = v = 3;
            break;
        case kIoInputPc: a = v = 12; break;
        case kIoInputHdmi1:
            v = 13;
            // The picture code is fixed, but the sound follows the preference: 1 takes it from 13
            // as well, other values from 12, the code the PC input uses.
            a = pref_u8(kPrefHdmi) == 1 ? 13 : 12;
            break;
        case kIoInputHdmi2: a = v = 14; break;
        case kIoInputPhoto:
            a = 0;
            v = 24;
            break;
        case 136:
        case 137:
        case 138:
            IO_LOG("input %d needs a device layer of its own\n", input);
            a = v = 13;
            break;
        // Both outputs stay unwritten here, so callers may read them just after a true result.
        default: return false;
    }
    *audio = a;
    *video = v;
    return true;
}

// "Watch source x": the tuner manager's watch unit takes the source, the model remembers it.
uint32_t watch_source(uint8_t source) {
    const uint32_t r = hooks().set_watch_source != nullptr ? hooks().set_watch_source(source)
                                                           : DRTPF_Model_Tuner_SetWatchUnitSource(source);
    // Recorded whatever the call returned, so tunerSource is the source last asked for. FuncRD
    // compares against it.
    model().tunerSource = source;
    return r;
}

bool digital(uint8_t s) { return s >= 1 && s <= 4; }

uint32_t FuncND(uint8_t s) {
    if (!digital(s)) return DRTPF_ERR_BAD_ARGUMENT;
    DRTPF_PD_IO_ChangeEeTs(main_av_handle());
    return watch_source(s);
}
// Mutes before the sources change, so the switch is not heard, and starts the through path after
// both are set. The steps' results are dropped and the transition reports success.
uint32_t FuncNA(uint8_t) {
    DRTPF_Model_Io_SetAudioMute(1);
    watch_source(4);
    DRTPF_PD_Input_SelectSrcVideo(1);
    DRTPF_PD_Input_SelectSrcAudio(1);
    DRTPF_PD_IO_ChangeEeTs(nullptr);
    DRTPF_PD_IO_StartEeThrough(0);
    return 0;
}
uint32_t FuncNR(uint8_t) { return DRTPF_PD_IO_ChangeEeTs(main_av_handle()); }
// An input that convert_ex does not know skips the routing, yet the tuner is still moved to source
// 5.
uint32_t FuncNE(uint8_t s) {
    int32_t a, v;
    if (convert_ex(s, &a, &v)) {
        DRTPF_Model_Io_SetAudioMute(1);
        DRTPF_PD_Input_SelectSrcVideo(v);
        DRTPF_PD_Input_SelectSrcAudio(a);
        DRTPF_PD_IO_ChangeEeTs(nullptr);
        DRTPF_PD_IO_StartEeThrough(0);
    }
    return watch_source(5);
}
// Source 6 is also what input_reset leaves, so it stands for no source. The result is dropped, so
// leaving a digital input cannot fail.
uint32_t FuncDN(uint8_t) {
    watch_source(6);
    return 0;
}
// Only the watch source changes; the EE TS was already attached when the first digital input was
// entered.
uint32_t FuncDD(uint8_t s) {
    if (!digital(s)) return DRTPF_ERR_BAD_ARGUMENT;
    return watch_source(s);
}
uint32_t FuncDR(uint8_t) { return 0; }  // the tuner keeps its source
uint32_t FuncAN(uint8_t) {
    DRTPF_PD_IO_StopEeThrough(0);
    return watch_source(6);
}
// Serves analogue and external inputs alike: the through path they started must stop before the TS
// is attached again.
uint32_t FuncAD(uint8_t s) {
    if (!digital(s)) return DRTPF_ERR_BAD_ARGUMENT;
    DRTPF_PD_IO_StopEeThrough(0);
    DRTPF_PD_IO_ChangeEeTs(main_av_handle());
    return watch_source(s);
}
uint32_t FuncAR(uint8_t) {
    DRTPF_PD_IO_StopEeThrough(0);
    return DRTPF_PD_IO_ChangeEeTs(main_av_handle());
}
// Also used between two external inputs, as they share class 6. The through path is stopped around
// the source change. The TS is left alone because FuncNA, and FuncNE for a known input, have
// already detached it.
uint32_t FuncAE(uint8_t s) {
    int32_t a, v;
    if (convert_ex(s, &a, &v)) {
        DRTPF_Model_Io_SetAudioMute(1);
        DRTPF_PD_IO_StopEeThrough(0);
        DRTPF_PD_Input_SelectSrcVideo(v);
        DRTPF_PD_Input_SelectSrcAudio(a);
        DRTPF_PD_IO_StartEeThrough(0);
    }
    return watch_source(5);
}
uint32_t FuncRN(uint8_t) { return 0; }
uint32_t FuncRD(uint8_t s) {
    if (!digital(s)) return DRTPF_ERR_BAD_ARGUMENT;
    // The R class leaves the tuner on its source, so going back to that same source needs no work.
    if (s == model().tunerSource) return 0;
    return watch_source(s);
}
uint32_t FuncEN(uint8_t) {
    DRTPF_PD_IO_StopEeThrough(0);
    return watch_source(6);
}
uint32_t FuncEA(uint8_t) {
    DRTPF_Model_Io_SetAudioMute(1);
    watch_source(4);
    DRTPF_PD_IO_StopEeThrough(0);
    DRTPF_PD_Input_SelectSrcVideo(1);
    DRTPF_PD_Input_SelectSrcAudio(1);
    return DRTPF_PD_IO_StartEeThrough(0);
}

using Transition = uint32_t (*)(uint8_t);
// _selectFuncTbl[current class][new class]: N, TR, BS, CS, A, R, E.
constexpr Transition kSelectFuncTbl[7][7] = {
    /* N  */ {nullptr, FuncND, FuncND, FuncND, FuncNA, FuncNR, FuncNE},
    /* TR */ {FuncDN, nullptr, FuncDD, FuncDD, FuncNA, FuncDR, FuncNE},
    /* BS */ {FuncDN, FuncDD, nullptr, FuncDD, FuncNA, FuncDR, FuncNE},
    /* CS */ {FuncDN, FuncDD, FuncDD, nullptr, FuncNA, FuncDR, FuncNE},
    /* A  */ {FuncAN, FuncAD, FuncAD, FuncAD, nullptr, FuncAR, FuncAE},
    /* R  */ {FuncRN, FuncRD, FuncRD, FuncRD, FuncNA, nullptr, FuncNE},
    /* E  */ {FuncEN, FuncAD, FuncAD, FuncAD, FuncEA, FuncAR, FuncAE},
};

// The caller holds displayLock exclusively.
void clear_picture_locked() {
    Model& m = model();
    m.picture.kind = m.picture.sizeClass = 0;
    m.picture.width = m.picture.height = 0;
}

// selectInput.
void select_input(const _event_t& e) {
    Model& m = model();
    const uint8_t s = uint8_t(e.params[0]);
    // The input lock comes before the state lock, and both stay held through the whole transition.
    // The mute functions called meanwhile therefore read input and state as atomics.
    std::unique_lock<std::shared_mutex> in(m.inputLock);
    std::unique_lock<std::shared_mutex> st(m.stateLock);
    const uint8_t current = m.input.load();
    const uint32_t before = m.state.load();
    // Leaving the no-signal state sends the error event with 1 first, where no_signal_tick sends
    // it with 0. The error code goes along just while pendingError is set.
    if (before == kExNoSignal) {
        send_event(M_NOTIFY_ERROR_EVENT, 1, m.pendingError ? kIoInputError : 0);
        m.pendingError = 0;
    }
    m.state = kSelecting;
    // Selecting the current input again skips the transition, but still clears the picture
    // information and restarts the no-signal count of an external input.
    if (s != current) {
        if (external(current)) DRTPF_Model_Io_SetVideoMute(1);
        // Classes 0 to 5 hold one code each, so their empty diagonal cells would need s equal to
        // current. Class 6 holds many: 129 to 130 looks up [6][6] and runs FuncAE.
        const Transition t = kSelectFuncTbl[class_of(current)][class_of(s)];
        if (t != nullptr) {
            if (current != 0) DRTPF_Model_StillCapture_StopCapture(current, 0);
            const uint32_t r = t(s);
            if (r != 0) {
                IO_LOG("Fail to select input %08x\n", r);
                // Back to the state held before: in the selecting state no later select or
                // output-configuration request would be answered.
                m.state = before == kExNoSignal ? kExNoSignal : before == kExSignal ? kExSignal : kIdle;
                // Both locks are released before the reply is posted. The input was not changed,
                // so the reply names the one still selected.
                st.unlock();
                in.unlock();
                send_reply(e, r, current);
                return;
            }
        }
    }
    // Stored after the transition succeeded; the mute rule sees the old input until here.
    m.input = s;
    {
        std::unique_lock<std::shared_mutex> lk(m.displayLock);
        clear_picture_locked();
    }
    // An external input starts muted in the no-signal state, with the error armed and its count at
    // 0 for no_signal_tick.
    if (s > 5) {
        m.state = kExNoSignal;
        DRTPF_Model_Io_SetVideoMute(1);
        DRTPF_Model_Io_SetAudioMute(1);
        m.errorCount = 0;
        m.pendingError = 1;
    } else {
        m.state = kIdle;
    }
    st.unlock();
    in.unlock();
    send_reply(e, 0, s);
}

// checkPairSource.
void check_pair_source() {
    Model& m = model();
    // Held to the end so that select_input cannot change the input between the choice and the two
    // source calls.
    std::shared_lock<std::shared_mutex> in(m.inputLock);
    const uint8_t input = m.input.load();
    if (input != kIoInputLine1 && input != kIoInputLine2) return;
    int32_t a, v;
    if (!convert_ex(input, &a, &v)) return;
    IO_TRACE("pair source %s\n", v == 4 ? "YC" : v == 11 ? "D" : "CVBS");
    DRTPF_PD_Input_SelectSrcVideo(v);
    DRTPF_PD_Input_SelectSrcAudio(a);
}

// FuncS00E01.
void plug(const _event_t& e) {
    Model& m = model();
    const uint32_t bit = uint32_t(e.params[0]);
    const bool detected = e.params[1] == 1;
    IO_LOG("PLUG event %x %s\n", bit, detected ? "detect" : "undetect");
    // Stays -1 for a bit without a connector flag. Bit 16, for example, gives flag 2, the S
    // connector, and bit 1 gives flag 5, the headphone.
    int flag = -1;
    switch (bit) {
        case 1: flag = 5; break;
        case 4: flag = 0; break;
        case 8: flag = 1; break;
        case 16: flag = 2; break;
        case 32: flag = 3; break;
        case 64: flag = 4; break;
        default: break;
    }
    if (flag >= 0) {
        // Released before check_pair_source, which takes the same lock again through convert_ex.
        std::unique_lock<std::shared_mutex> lk(m.connectorLock);
        m.connector[flag] = detected ? 1 : 0;
    }
    if (flag == 5) DRTPF_PD_Output_SetAudioTypeHeadphone(detected ? 1 : 0);
    check_pair_source();
}

bool sound_follows_signal(uint8_t input) {
    return input == kIoInputLine1 || input == kIoInputLine2 || input == kIoInputPc || input == kIoInputLine3;
}

// FuncS03E02: every 200 ms in state 3.
void no_signal_tick() {
    Model& m = model();
    DRTPF_PD_InputSrcStatus_t status{};
    DRTPF_PD_Input_GetSrcStatus(&status);
    std::shared_lock<std::shared_mutex> in(m.inputLock);
    const uint8_t input = m.input.load();
    {
        std::unique_lock<std::shared_mutex> st(m.stateLock);
        // A count of -1 means the error was already sent; select_input arms it again.
        if (m.pendingError && m.errorCount >= 0) {
            const int32_t was = m.errorCount++;
            // The old value is tested: counting from 0, the 31st tick sees 30 and sends the event,
            // about six seconds at 200 ms a tick.
            if (was > 29) {
                send_event(M_NOTIFY_ERROR_EVENT, 0, kIoInputError);
                m.errorCount = -1;
            }
            IO_TRACE("input err cnt = %d\n", m.errorCount);
        }
    }
    // These inputs can carry sound without a picture signal, so the automatic mute is lifted.
    // SetAudioMute still keeps them silent under a user mute.
    if (sound_follows_signal(input))
        DRTPF_Model_Io_SetAudioMute(0);
    else if (input >= 136 && input <= 138)
        IO_LOG("not support yet\n");
}

// FuncS02E02 (no handler of this host enters state 2).
void signal_lost() {
    Model& m = model();
    DRTPF_PD_InputSrcStatus_t status{};
    DRTPF_PD_Input_GetSrcStatus(&status);
    IO_LOG("not sync\n");
    {
        std::shared_lock<std::shared_mutex> in(m.inputLock);
        const uint8_t input = m.input.load();
        DRTPF_Model_Io_SetVideoMute(1);
        DRTPF_Model_Io_SetAudioMute(sound_follows_signal(input) ? 0 : 1);
        std::unique_lock<std::shared_mutex> st(m.stateLock);
        m.state = kExNoSignal;
        {
            std::unique_lock<std::shared_mutex> lk(m.displayLock);
            clear_picture_locked();
        }
        // The tick that found the loss counts as the first.
        m.errorCount = 1;
        m.pendingError = 1;
    }
    // Called after the input lock is released, since it takes that lock itself.
    check_pair_source();
}

bool tuner_input(uint8_t input) { return input <= 3 || input == 5; }

// FuncS00E03.
void picture_refresh(const _event_t& e) {
    Model& m = model();
    if (e.header.type != NOTIFY_DEMUX_VIDEO_INFO_CHANGED) return;
    std::shared_lock<std::shared_mutex> in(m.inputLock);
    if (!tuner_input(m.input.load())) return;
    std::unique_lock<std::shared_mutex> lk(m.displayLock);
    // The information is refreshed before the unmute, so it is current when the picture appears.
    refresh_picture_info_locked();
    if (e.params[4] == 1) DRTPF_Model_Io_SetVideoMute(0);
}

// FuncS02E03.
void line3_video_mode(const _event_t& e) {
    Model& m = model();
    if (e.header.type != M_NOTIFY_MICOM_ANN_VMODE_EVENT || e.params[0] != 2) return;
    std::shared_lock<std::shared_mutex> in(m.inputLock);
    if (m.input.load() != kIoInputLine3) return;
    std::unique_lock<std::shared_mutex> lk(m.displayLock);
    // Maps the reported mode to a picture kind: 4 to 3, 2 to 4 and 1 to 2. Other values leave the
    // kind as it was.
    if (e.params[1] == 4) m.picture.kind = 3;
    if (e.params[1] == 2) m.picture.kind = 4;
    if (e.params[1] == 1) m.picture.kind = 2;
}

}  // namespace

void refresh_picture_info_locked() {
    pd_av_picture_info_t pd{};
    // A failed read keeps the previous information. The plain copy relies on the two records
    // having equal size, which the assertion below checks.
    if (DRTPF_PD_Av_GetPictureInfo(&pd) == 0) std::memcpy(&model().picture, &pd, sizeof pd);
}
static_assert(sizeof(pd_av_picture_info_t) == sizeof(IoPictureInfo));

void input_reset(bool connectors) {
    Model& m = model();
    {
        std::unique_lock<std::shared_mutex> in(m.inputLock);
        std::unique_lock<std::shared_mutex> st(m.stateLock);
        m.state = kIdle;
        m.input = 0;
        m.tunerSource = 6;
        m.pendingError = 0;
        m.errorCount = 0;
    }
    if (connectors) {
        std::unique_lock<std::shared_mutex> lk(m.connectorLock);
        // 0xFF means no plug event yet. It equals neither 0 nor 1, and the tests compare with 1,
        // so it counts as not plugged. Clear passes false and keeps what was reported.
        std::memset(m.connector, 0xFF, 6);
    }
}

void input_dispatch(uint32_t index, const _event_t& e) {
    // Read once, so a tick that moves from state 2 to state 3 in signal_lost does not also run
    // no_signal_tick.
    const uint32_t state = model().state.load();
    switch (index) {
        case 0:
            // A select that arrives during a selection is dropped without a reply.
            if (state != kSelecting) select_input(e);
            return;
        case 1: plug(e); return;
        case 2:
            if (state == kExSignal) signal_lost();
            if (state == kExNoSignal) no_signal_tick();
            return;
        case 3:
            if (state == kIdle) picture_refresh(e);
            if (state == kExSignal) line3_video_mode(e);
            return;
        case 4:
            if (state != kSelecting) set_output_configuration(e);
            return;
        default: return;
    }
}

}  // namespace io

// The selected input source (kIoInput*), for the models that need a given one.
uint8_t DRTPF_Model_Io_GetCurrentInput() { return io::model().input.load(); }
