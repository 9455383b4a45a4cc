// In-memory audio clips and the sixteen built-in sounds: at most one clip plays and one more
// waits; a priority rule decides whether a new clip plays, waits (replacing the current one
// when that may be cut short) or is refused. A clip request is answered when the clip ends or
// is cancelled. AAC and AIFF-C clips own a device clip buffer, given back whenever the clip
// ends, is dropped or refused; built-in sounds stay loaded for the process's life.
#include <cstdio>
#include <cstring>

#include "tuner-server/broadcast/demux/demux_internal.h"
#include "tuner-server/events/model_peers.h"

namespace demux {
namespace {

constexpr uint8_t kAac = 1, kAiff = 2, kRom = 3, kNews = 4;
constexpr uint32_t kNotifyStopped = NOTIFY_DEMUX_RAMAUDIO_STOPPED;

struct clip_t {
    uint8_t type;  // 0 none
    uint32_t id;
    uint32_t ctrl;
    _event_t request;
};

struct ram_audio_info_t {
    uint8_t state;  // 0 idle, 1 starting, 2 playing, 3 stopping
    uint8_t replyPending;
    uint8_t stoppedNotify;
    clip_t current;
    clip_t next;
    uint32_t romIds[16];
    pthread_mutex_t mutex;
};

ram_audio_info_t _ramAudioInfo{};
uint16_t loaded_flag = 0;

bool owns_buffer(uint8_t type) { return type == kAac || type == kAiff; }

pd_av_handle_t *hdl(uint32_t ctrl) { return DemuxAvGetAvHandle(static_cast<uint8_t>(ctrl)); }

void give_back(const clip_t &c) {
    if (owns_buffer(c.type)) dev().av_remove_ram_audio(hdl(c.ctrl), c.id);
}

void audio_notify_operation_start_ram(uint32_t index, uint8_t code, uint64_t);
void audio_notify_operation_played_ram(uint32_t index, uint8_t code, uint64_t);
void audio_notify_operation_stop_ram(uint32_t index, uint8_t code, uint64_t);
void start_monomedia_locked(clip_t clip);

// A decoder start or stop failed: the current clip is dropped and the waiting one tried.
void drop_current_locked() {
    ram_audio_info_t &r = _ramAudioInfo;
    DMX_ERR("can't stop RAM AUDIO [%u]\n", r.current.type);
    set_notify_operation(r.current.ctrl, nullptr);
    give_back(r.current);
    r.current.type = 0;
    r.state = 0;
    if (r.replyPending) {
        send_reply(r.current.request, DRTPF_ERR_DEPENDENCY);
        r.replyPending = 0;
    }
}

void play_next_or_idle_locked() {
    ram_audio_info_t &r = _ramAudioInfo;
    if (r.next.type != 0) {
        DMX_AUDIO("  play next request\n");
        clip_t n = r.next;
        r.next.type = 0;
        start_monomedia_locked(n);
    } else if (r.current.type == 0) {
        clip_done();
    }
}

void play_locked(const clip_t &clip) {
    ram_audio_info_t &r = _ramAudioInfo;
    r.current = clip;
    r.replyPending = 1;
    r.stoppedNotify = owns_buffer(clip.type) ? 1 : 0;
    set_notify_operation(clip.ctrl, audio_notify_operation_start_ram);
    const int32_t rc = dev().av_start(hdl(clip.ctrl), clip.id, clip.request.header.transactionId);
    r.state = 1;
    if (rc != 0) {
        drop_current_locked();
        play_next_or_idle_locked();
    }
}

enum class verdict { play, replace, refuse, none };

verdict decide(uint8_t type, uint8_t current) {
    switch (type) {
        case kAiff:
        case kRom:
            DMX_AUDIO("  reqType = AIFF or ROM\n");
            if (current == kAac || current == kNews) {
                DMX_AUDIO("  current = AAC or NEWS => not played\n");
                return verdict::refuse;
            }
            if (current == 0) return verdict::play;
            DMX_AUDIO("  current = AIFF or ROM => overwrite\n");
            return verdict::replace;
        case kNews:
            DMX_AUDIO("  reqType = NEWS\n");
            if (current == kAac) {
                DMX_AUDIO("  current = AAC => not played\n");
                return verdict::refuse;
            }
            if (current == 0) return verdict::play;
            DMX_AUDIO("  current = AIFF or ROM or NEWS => overwrite\n");
            return verdict::replace;
        case kAac:
            DMX_AUDIO("  reqType = AAC\n");
            if (!main_audio_idle() || current == kNews) {
                DMX_AUDIO("  current = STREAM or NEWS => not played\n");
                return verdict::refuse;
            }
            if (current == 0) return verdict::play;
            DMX_AUDIO("  current = AAC or AIFF or ROM => overwrite\n");
            return verdict::replace;
        default:
            return verdict::none;
    }
}

// __startMonomediaAudio (clip mutex held).
void start_monomedia_locked(clip_t clip) {
    ram_audio_info_t &r = _ramAudioInfo;
    DMX_AUDIO("__startMonomediaAudio\n");
    if (r.current.type != 0 && r.next.type != 0) {
        if (r.replyPending) {
            DMX_AUDIO("  cancel 1st request\n");
            send_reply(r.current.request, 0);
            r.replyPending = 0;
            if (r.stoppedNotify) {
                send_notify(kNotifyStopped);
                r.stoppedNotify = 0;
            }
        }
        DMX_AUDIO("  cancel 2nd request\n");
        give_back(r.next);  // before the reply, which tells the sender the clip is done with
        send_reply(r.next.request, 0);
        if (owns_buffer(r.next.type)) send_notify(kNotifyStopped);
        r.next = clip;
        return;
    }
    switch (decide(clip.type, r.current.type)) {
        case verdict::refuse:
            give_back(clip);
            send_reply(clip.request, DRTPF_ERR_WRONG_STATE);
            return;
        case verdict::play:
            play_locked(clip);
            return;
        case verdict::replace:
            r.next = clip;
            if (r.state == 3) return;
            if (!owns_buffer(r.current.type)) return;  // built-in sounds play to their end
            set_notify_operation(r.current.ctrl, audio_notify_operation_stop_ram);
            r.state = 3;
            if (dev().av_stop(hdl(r.current.ctrl)) != 0) {
                drop_current_locked();
                play_next_or_idle_locked();
            }
            return;
        case verdict::none:
            return;
    }
}

void audio_notify_operation_start_ram(uint32_t index, uint8_t code, uint64_t) {
    pthread_mutex_lock(&_ramAudioInfo.mutex);
    if (code == 9) {
        // A stop may have replaced this operation after the polling task picked it: then the
        // stop's notification finishes the clip.
        if (_ramAudioInfo.state == 1) {
            set_notify_operation(index, audio_notify_operation_played_ram);
            _ramAudioInfo.state = 2;
        }
    } else {
        DMX_AUDIO("complete : invalid type %d\n", code);
    }
    pthread_mutex_unlock(&_ramAudioInfo.mutex);
}

void audio_notify_operation_played_ram(uint32_t index, uint8_t code, uint64_t value) {
    if (code == 6) audio_notify_operation_stop_ram(index, 10, value);
    else DMX_AUDIO("complete : invalid type %d\n", code);
}

void audio_notify_operation_stop_ram(uint32_t index, uint8_t code, uint64_t) {
    if (code != 10) {
        DMX_AUDIO("stop : invalid type %d\n", code);
        return;
    }
    ram_audio_info_t &r = _ramAudioInfo;
    pthread_mutex_lock(&r.mutex);
    give_back(r.current);
    set_notify_operation(index, nullptr);
    r.current.type = 0;
    r.state = 0;
    if (r.replyPending) {
        send_reply(r.current.request, 0);
        r.replyPending = 0;
    }
    if (r.stoppedNotify) {
        send_notify(kNotifyStopped);
        r.stoppedNotify = 0;
    }
    DMX_AUDIO("__checkLastRequest\n");
    play_next_or_idle_locked();
    pthread_mutex_unlock(&r.mutex);
}

}  // namespace

void clip_initialize() {
    pthread_mutex_init(&_ramAudioInfo.mutex, nullptr);
    _ramAudioInfo.state = _ramAudioInfo.replyPending = _ramAudioInfo.stoppedNotify = 0;
    std::memset(&_ramAudioInfo.current, 0, sizeof(clip_t));
    std::memset(&_ramAudioInfo.next, 0, sizeof(clip_t));
    std::memset(_ramAudioInfo.romIds, 0, sizeof(_ramAudioInfo.romIds));
    loaded_flag = 0;
}

void clip_shutdown() {
    pthread_mutex_lock(&_ramAudioInfo.mutex);
    give_back(_ramAudioInfo.current);
    give_back(_ramAudioInfo.next);
    _ramAudioInfo.current.type = _ramAudioInfo.next.type = 0;
    pthread_mutex_unlock(&_ramAudioInfo.mutex);
    pthread_mutex_destroy(&_ramAudioInfo.mutex);
}

void RcvPlayRomSoundReq(const _event_t &e) {
    const uint64_t n = e.params[0];
    if (n > 15) return send_reply(e, DRTPF_ERR_BAD_ARGUMENT);
    ram_audio_info_t &r = _ramAudioInfo;
    pthread_mutex_lock(&r.mutex);
    if (!(loaded_flag & (1u << n))) {
        char path[32];
        std::snprintf(path, sizeof(path), "romsound/%02u.pcm", static_cast<unsigned>(n));
        if (FILE *fp = std::fopen(path, "rb")) {
            std::fseek(fp, 0, SEEK_END);
            const long size = std::ftell(fp);
            std::fseek(fp, 0, SEEK_SET);
            void *buf = nullptr;
            uint32_t id = 0;
            if (size > 0 &&
                dev().av_add_ram_audio(hdl(DEMUX_AV_PCM_CLIP), &buf, static_cast<uint32_t>(size), &id) == 0) {
                // This host's clip decoder takes no samples: it may hand out no buffer.
                if (buf != nullptr && std::fread(buf, 1, static_cast<size_t>(size), fp) != static_cast<size_t>(size))
                    DMX_WNG("romsound %02u short read\n", static_cast<unsigned>(n));
                r.romIds[n] = id;
                loaded_flag = static_cast<uint16_t>(loaded_flag | (1u << n));
            }
            std::fclose(fp);
        }
    }
    start_monomedia_locked({static_cast<uint8_t>(n < 5 ? kNews : kRom), r.romIds[n], DEMUX_AV_PCM_CLIP, e});
    pthread_mutex_unlock(&r.mutex);
}

void RcvStartRamAudioReq(const _event_t &e) {
    const bool aiff = e.params[0] != 0;
    const uint8_t *data = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(e.params[1]));
    uint32_t length = static_cast<uint32_t>(e.params[2]);
    if (data == nullptr || length == 0) return send_reply(e, DRTPF_ERR_BAD_ARGUMENT);
    uint32_t ctrl = DEMUX_AV_AAC_CLIP;
    uint8_t type = kAac;
    if (aiff) {
        const uint8_t *pcm = nullptr;
        uint32_t pcmLength = 0;
        if (drtpf_model_peers().aiffc_decoder_parse(data, length, &pcm, &pcmLength) != 0 || pcm == nullptr) {
            DMX_DBG("fail to AiffcDecoder_parse\n");
            return send_reply(e, DRTPF_ERR_BAD_ARGUMENT);
        }
        data = pcm;
        length = pcmLength;
        ctrl = DEMUX_AV_PCM_CLIP;
        type = kAiff;
    }
    void *buf = nullptr;
    uint32_t id = 0;
    const int32_t rc = dev().av_add_ram_audio(hdl(ctrl), &buf, length, &id);
    if (rc != 0) {
        DMX_DBG("DRTPF_PD_Av_AddRamAudio %08x\n", static_cast<unsigned>(rc));
        return send_reply(e, DRTPF_ERR_DEPENDENCY);
    }
    if (buf != nullptr) std::memcpy(buf, data, length);
    pthread_mutex_lock(&_ramAudioInfo.mutex);
    start_monomedia_locked({type, id, ctrl, e});
    pthread_mutex_unlock(&_ramAudioInfo.mutex);
}

void RcvStopRamAudioReq(const _event_t &e) {
    ram_audio_info_t &r = _ramAudioInfo;
    pthread_mutex_lock(&r.mutex);
    if (r.state == 0) {
        send_reply(e, 0);
        send_notify(kNotifyStopped);
        pthread_mutex_unlock(&r.mutex);
        return;
    }
    if (r.replyPending) {
        send_reply(r.current.request, 0);
        r.replyPending = 0;
    }
    if (r.state != 3) {
        if (owns_buffer(r.current.type)) {
            set_notify_operation(r.current.ctrl, audio_notify_operation_stop_ram);
            r.state = 3;
            if (dev().av_stop(hdl(r.current.ctrl)) != 0) {
                DMX_ERR("can't stop RAM AUDIO [%u]\n", r.current.type);
                set_notify_operation(r.current.ctrl, nullptr);
                give_back(r.current);
                r.current.type = 0;
                r.state = 0;
                send_reply(e, 0);
                send_notify(kNotifyStopped);
                if (r.next.type == 0) clip_done();
                pthread_mutex_unlock(&r.mutex);
                return;
            }
        } else {
            r.stoppedNotify = 1;  // the notification follows when the sound has played
        }
    }
    send_reply(e, 0);
    pthread_mutex_unlock(&r.mutex);
}

}  // namespace demux
