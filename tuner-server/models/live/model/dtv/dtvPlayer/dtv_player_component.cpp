/*
 * Moves the chosen audio or video entry of the current-event record on request and has the demux
 * restart with the matching PID. A handler copies the list under the read lock, picks an index
 * from the copy, writes it under the write lock, notifies the new component, asks for the restart
 * and replies. Requests that find nothing to switch to are answered without any change. The audio
 * choices (by tag, last audio, toggle) meet in apply_audio. The record and the notification change
 * even while parental control withholds the PID from the demux.
 */
#include "tuner-server/models/live/model/dtv/dtvPlayer/dtv_player_component.h"

#include "tuner-server/broadcast/demux/demux.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/live/model/dtv/dtvPlayer/dtv_player_internal.h"

namespace dtv_player {
namespace {

Player& g = g_player;
constexpr uint32_t kAllowed = 2;
// Lies above 0x1FFF, the largest 13-bit PID, so it cannot be mistaken for a real one; it fills the
// restart slot of a stream to leave alone.
constexpr uint16_t kUnchanged = 0xFFFF;
constexpr uint8_t kNoIndex = kDtvPlayerComponents;

uint8_t dualmono_setting() {
    uint8_t v = 0;
    DRTPF_Model_Pref_GetData(kPrefDualMonoModel, &v, 1);
    return v;
}

// A snapshot of the audio or video list under the record's read lock.
struct List {
    // Entries from count on stay uninitialised. Testing an index against count also rejects
    // kNoIndex, because count is capped at 13.
    DtvComponentInfo entry[kDtvPlayerComponents];
    uint8_t count = 0;
    uint8_t chosen = kNoIndex;
};

// Returns a copy so that no read lock is held when set_audio_index later takes the write lock. The
// chosen index is copied unchecked; callers must compare it with count.
List audio_list() {
    List l;
    pmo_rwl_read_lock(&currentEventInfo_lock);
    const DtvCurrentEventInfo& r = g_currentEventInfo;
    l.count = r.audio_component_num <= kDtvPlayerComponents ? r.audio_component_num : kDtvPlayerComponents;
    for (uint8_t i = 0; i < l.count; ++i) l.entry[i] = r.audio_component[i];
    l.chosen = r.current_audio_component_idx;
    pmo_rwl_read_unlock(&currentEventInfo_lock);
    return l;
}

List video_list() {
    List l;
    pmo_rwl_read_lock(&currentEventInfo_lock);
    const DtvCurrentEventInfo& r = g_currentEventInfo;
    l.count = r.video_component_num <= kDtvPlayerComponents ? r.video_component_num : kDtvPlayerComponents;
    for (uint8_t i = 0; i < l.count; ++i) l.entry[i] = r.video_component[i];
    l.chosen = r.current_video_component_idx;
    pmo_rwl_read_unlock(&currentEventInfo_lock);
    return l;
}

int find_tag(const List& l, uint8_t tag) {
    for (uint8_t i = 0; i < l.count; ++i)
        if (l.entry[i].component_tag == tag) return i;
    return -1;
}

void set_audio_index(uint8_t i) {
    pmo_rwl_write_lock(&currentEventInfo_lock);
    g_currentEventInfo.current_audio_component_idx = i;
    pmo_rwl_write_unlock(&currentEventInfo_lock);
}

void set_video_index(uint8_t i) {
    pmo_rwl_write_lock(&currentEventInfo_lock);
    g_currentEventInfo.current_video_component_idx = i;
    pmo_rwl_write_unlock(&currentEventInfo_lock);
}

// Callers pass 4 for audio and 2 for video, and set the index first, so a receiver reading the
// record finds the component it was told about.
void notify(uint32_t what, const DtvComponentInfo& c) {
    SendNotifyEvent(NOTIFY_UPDATE_CURRENT_COMPONENT, what, c.es_index, c.component_tag, c.pid);
}

// The demux's view of dual mono for the decoded PID: 255 unknown, 0 dual mono.
uint8_t demux_channels(uint16_t pid) { return Demux_GetAudioChNum(pid); }

void apply_audio(const _event_t& e, const List& l, uint8_t index, uint8_t channel) {
    const DtvComponentInfo& c = l.entry[index];
    set_audio_index(index);
    notify(4, c);
    // While the service is not allowed the restart still goes out, but with kUnchanged for audio,
    // so the new choice is recorded without unmuting it.
    const uint16_t pid = g.parentalControlStatus == kAllowed ? c.pid : kUnchanged;
    DPLAYER_TRC("pid [0x%04X], DualMono [%d]\n", pid, channel);
    // Only a choice with a non-zero fourth parameter whose PID went to the demux is remembered.
    // last_tv_audio insists on zero there, so going back to the remembered audio never overwrites
    // it.
    if (pid != kUnchanged && e.params[3] != 0) {
        g.last_tv_audio_component_tag = c.component_tag;
        DPLAYER_TRC("set last_tv_audio_component_tag=0x%x\n", c.component_tag);
    }
    SendRequestEvent(DEMUX_REQUEST_RESTART_PLAY, pid, channel, 0xFF, kUnchanged, kUnchanged);
    if (channel <= 2) {
        DRTPF_Model_Pref_SetData(kPrefDualMonoModel, &channel, 1);
        DRTPF_Model_Pref_Flush();
    }
    DPLAYER_TRC("OUT %s() NO ERROR\n", __func__);
    SendReplyEvent(e, 0, channel);
}

void last_tv_audio(const _event_t& e, const List& l) {
    DPLAYER_TRC("select last tv audio\n");
    if (e.params[3] != 0) {
        SendReplyEvent(e, DRTPF_ERR_BAD_ARGUMENT);
        return;
    }
    if (l.count == 0) {
        DPLAYER_TRC("GetLastTvAudioComponent Error\n");
        SendReplyEvent(e, DRTPF_ERR_BAD_ARGUMENT);
        return;
    }
    if (l.chosen < l.count && g.last_tv_audio_component_tag == l.entry[l.chosen].component_tag) {
        DPLAYER_TRC("ignore(already last tv audio is selected)\n");
        SendReplyEvent(e, 0);
        return;
    }
    int index = -1;
    if (AudioTagQualifies(g.last_tv_audio_component_tag)) {
        DPLAYER_TRC("last audio tag!\n");
        index = find_tag(l, g.last_tv_audio_component_tag);
    }
    // Without a usable remembered tag in the list, the lowest tag wins: 0x11, 0x10, 0x12 give
    // index 1. Equal tags keep the earlier entry.
    if (index < 0) {
        DPLAYER_TRC("default tag!\n");
        for (uint8_t i = 0; i < l.count; ++i)
            if (index < 0 || l.entry[i].component_tag < l.entry[index].component_tag) index = i;
    }
    const uint8_t user = e.params[2] <= 2 ? static_cast<uint8_t>(e.params[2]) : dualmono_setting();
    DPLAYER_TRC("event_data == NULL\n");  // no programme guide here
    uint8_t channel = 0;
    const uint8_t demux = demux_channels(l.entry[index].pid);
    // The wanted channel counts only when the demux reports dual mono: with user 2, a report of 0
    // gives channel 2, while 1 or 255 gives 0.
    if (demux != 255) channel = demux == 0 ? user : 0;
    DPLAYER_TRC("pid=0x%x, dualMonoChannel=0x%x, userDualMono=0x%x\n", l.entry[index].pid, channel, user);
    apply_audio(e, l, static_cast<uint8_t>(index), channel);
}

// Advances one step per request. Dual mono first runs through settings 0, 1 and 2 on the same
// component; then comes the next qualifying component of equal quality level, with channel 0. If
// there is none, dual mono wraps to 0 and other audio gets an error.
void toggle_audio(const _event_t& e, const List& l) {
    DPLAYER_TRC("TOGLE_SELECT\n");
    if (l.chosen >= l.count || !AudioTagQualifies(l.entry[l.chosen].component_tag)) {
        DPLAYER_TRC("OUT %s() ACCEPT ERROR\n", __func__);
        SendReplyEvent(e, kDtvPlayerToggleNotPossible);
        return;
    }
    const uint8_t setting = dualmono_setting();
    DPLAYER_TRC("currentDualMono : %d\n", setting);
    uint32_t dualmono = 1;  // no programme guide: not dual mono, unless the demux says so
    const uint8_t demux = demux_channels(l.entry[l.chosen].pid);
    if (demux != 255) dualmono = demux == 0 ? 2 : 1;
    if (dualmono == 2 && setting != 2) {
        apply_audio(e, l, l.chosen, setting == 0 ? 1 : 2);
        return;
    }
    const uint8_t level = l.entry[l.chosen].quality_level;
    // Starting at step 1 and stopping before count visits the other entries once and skips the
    // current one: chosen 2 of 3 gives 0, then 1.
    for (uint8_t step = 1; step < l.count; ++step) {
        const uint8_t i = static_cast<uint8_t>((l.chosen + step) % l.count);
        if (AudioTagQualifies(l.entry[i].component_tag) && l.entry[i].quality_level == level) {
            DPLAYER_TRC("nextIdx = %d, Next pid = 0x%04X\n", i, l.entry[i].pid);
            apply_audio(e, l, i, 0);
            return;
        }
    }
    if (dualmono == 2) {
        apply_audio(e, l, l.chosen, 0);
        return;
    }
    DPLAYER_TRC("選択できる音声が無かった nextIdx[%d]\n", l.chosen);
    SendReplyEvent(e, DRTPF_ERR_BAD_ARGUMENT);
}

}  // namespace

void ServeSelectAudio(const _event_t& e) {
    DPLAYER_TRC("IN %s() IDLE:SELECT_AUDIO\n", __func__);
    const List l = audio_list();
    if (e.params[0] == 1 && e.params[1] == 255) {
        last_tv_audio(e, l);
    } else if (e.params[0] == 1) {
        DPLAYER_TRC("MANUAL_SELECT. component_tag=0x%x\n", static_cast<uint32_t>(e.params[1]));
        const int i = find_tag(l, static_cast<uint8_t>(e.params[1]));
        // find_tag saw only the low 8 bits, so the range test is needed as well: 0x110 would
        // otherwise select tag 0x10.
        if (e.params[1] > 0xFF || i < 0) {
            SendReplyEvent(e, DRTPF_ERR_BAD_ARGUMENT);
            return;
        }
        apply_audio(e, l, static_cast<uint8_t>(i), static_cast<uint8_t>(e.params[2]));
    } else if (e.params[0] == 2) {
        toggle_audio(e, l);
    } else {
        SendReplyEvent(e, DRTPF_ERR_BAD_ARGUMENT);
    }
}

void ServeSelectVideo(const _event_t& e) {
    const List l = video_list();
    int index = -1;
    if (e.params[0] == 1) {
        if (e.params[1] <= 0xFF) index = find_tag(l, static_cast<uint8_t>(e.params[1]));
    } else if (e.params[0] == 2) {
        if (l.chosen < l.count) {
            const uint8_t level = l.entry[l.chosen].quality_level;
            for (uint8_t step = 1; step < l.count && index < 0; ++step) {
                const uint8_t i = static_cast<uint8_t>((l.chosen + step) % l.count);
                // The null PID test keeps placeholder entries from being chosen, and the index < 0
                // condition of the loop keeps the first hit.
                if (l.entry[i].component_tag <= 0x0F && l.entry[i].quality_level == level && l.entry[i].pid != kNullPid)
                    index = i;
            }
            if (index >= 0) DPLAYER_TRC("nextIdx = %d, Next pid = 0x%04X\n", index, l.entry[index].pid);
            else DPLAYER_TRC("選択できる映像が無かった\n");
        }
    }
    if (index < 0) {
        SendReplyEvent(e, DRTPF_ERR_BAD_ARGUMENT);
        return;
    }
    set_video_index(static_cast<uint8_t>(index));
    DPLAYER_TRC("current_video_component_idx = %d\n", index);
    notify(2, l.entry[index]);
    // Unlike audio, a video choice sends no restart at all while the service is not allowed.
    if (g.parentalControlStatus == kAllowed) {
        DPLAYER_TRC("pid [0x%04X]\n", l.entry[index].pid);
        SendRequestEvent(DEMUX_REQUEST_RESTART_PLAY, kUnchanged, 0xFF, 0xFF, l.entry[index].pid, kUnchanged);
    }
    SendReplyEvent(e, 0);
}

// Switches the chosen audio and video to the components they refer to, provided these have the
// level in the first parameter. If the video partner has level 1, a request for 1 moves to it,
// while a request for 0 is answered with result 0 and 255, meaning no change.
void ServeChangeHierarchy(const _event_t& e) {
    const List a = audio_list();
    const List v = video_list();
    int audioPartner = -1, videoPartner = -1;
    uint8_t audioLevel = 255, videoLevel = 255;
    if (a.chosen < a.count && a.entry[a.chosen].referComponent_tag != 255) {
        audioPartner = find_tag(a, a.entry[a.chosen].referComponent_tag);
        if (audioPartner >= 0) {
            audioLevel = a.entry[audioPartner].quality_level;
            DPLAYER_TRC("audioPid = 0x%04X\n", a.entry[audioPartner].pid);
        }
    }
    if (v.chosen < v.count && v.entry[v.chosen].referComponent_tag != 255) {
        videoPartner = find_tag(v, v.entry[v.chosen].referComponent_tag);
        if (videoPartner >= 0) {
            videoLevel = v.entry[videoPartner].quality_level;
            DPLAYER_TRC("videoPid = 0x%04X\n", v.entry[videoPartner].pid);
        }
    }
    // Video decides the level whenever it has a partner. With a video partner at 1 and an audio
    // partner at 0, the mismatch is logged and a request for 1 still moves both.
    uint8_t level = audioLevel;
    if (videoPartner >= 0) {
        level = videoLevel;
        if (audioPartner >= 0 && audioLevel != videoLevel) DPLAYER_ERR("映像音声異なる階層に変更した\n");
    }
    // 255 is left when no partner was found, so it is refused even if the request itself asks for
    // 255.
    if (level == 255 || level != e.params[0]) {
        DPLAYER_TRC("階層変更しない\n");
        SendReplyEvent(e, 0, 255);
        return;
    }
    DPLAYER_TRC("階層変更する\n");
    if (audioPartner >= 0) {
        set_audio_index(static_cast<uint8_t>(audioPartner));
        DPLAYER_TRC("current_audio_component_idx = %d\n", audioPartner);
        notify(4, a.entry[audioPartner]);
    }
    if (videoPartner >= 0) {
        set_video_index(static_cast<uint8_t>(videoPartner));
        notify(2, v.entry[videoPartner]);
    }
    const bool allowed = g.parentalControlStatus == kAllowed;
    const uint16_t audioPid = allowed && audioPartner >= 0 ? a.entry[audioPartner].pid : kUnchanged;
    const uint16_t videoPid = allowed && videoPartner >= 0 ? v.entry[videoPartner].pid : kUnchanged;
    DPLAYER_TRC("audioPid [0x%04X]\n", audioPid);
    DPLAYER_TRC("videoPid [0x%04X]\n", videoPid);
    // The kUnchanged test must come first: audioPartner may be -1, and then no entry may be read.
    if (audioPid != kUnchanged && AudioTagQualifies(a.entry[audioPartner].component_tag))
        g.last_tv_audio_component_tag = a.entry[audioPartner].component_tag;
    SendRequestEvent(DEMUX_REQUEST_RESTART_PLAY, audioPid, 0xFF, 0xFF, videoPid, kUnchanged);
    DPLAYER_TRC("replyParam [0x%04X][0x%04X]\n", 0, level);
    SendReplyEvent(e, 0, level);
}

}  // namespace dtv_player
