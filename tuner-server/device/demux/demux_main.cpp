// Device demux: channels, PID-filter slots, section assembly, PCR and STC, notifications.
#include "tuner-server/device/demux/pd_demux.h"

#include <stdlib.h>
#include <string.h>

#include "tuner-server/device/demux/pd_filter.h"
#include "tuner-server/device/demux/thumbnail_builder.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_sync.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

// Sorts transport stream packets by PID into filter slots, per channel, and rebuilds sections or
// PES packets in rings that the filters' owners supply. DemuxTsPackets writes at bufWp and moves
// bufCp up when a unit is complete; WaitNotify walks bufRp up to bufCp and reports one unit per
// call. A slot is allocated, then enabled on a PID, and has to be enabled again after a near-full
// report. Positions, lists and clock values belong to the channel mutex. Where several locks are
// held, the filter enable/disable mutex or the stream demand mutex is taken before a channel
// mutex.
constexpr const char *kSrc = "demux_main";
#define DMX_ERR(fmt, ...) \
    pmo_printf("pd/demux/%s[%4d]: " PMO_TAG_ERR fmt, kSrc, __LINE__, ##__VA_ARGS__)
// Takes the line as an argument so that a message from a shared lookup helper carries the line of
// the function that called it.
#define DMX_ERR_AT(line, fmt, ...) \
    pmo_printf("pd/demux/%s[%4d]: " PMO_TAG_ERR fmt, kSrc, line, ##__VA_ARGS__)
#define DMX_WNG(fmt, ...) \
    pmo_printf("pd/demux/%s[%4d]: " PMO_TAG_WNG fmt, kSrc, __LINE__, ##__VA_ARGS__)

constexpr uint32_t kTsPacket = 188;
// PID of null packets. It also stands for "no PID yet" in a freshly allocated slot, which works
// because the packet loop skips null packets before looking for filters.
constexpr uint32_t kNoPid = 0x1FFF;
// Largest section_length accepted; with the three header bytes in front of it a section takes at
// most 4096 bytes.
constexpr uint32_t kMaxSectionLength = 4093;

struct pd_demux_local_t {
    // Circular list of the enabled filters. WaitNotify moves this head to choose where its next
    // search begins, so the order of the list says nothing about age.
    pd_pid_filter_t *activeHead;
    pd_pid_filter_t slots[PD_DEMUX_FILTER_SLOTS];
    // Slot reserved at initialisation for the PCR PID. SetPcrPid enables and disables it.
    uint32_t pcrSlot;
    uint32_t pcrPid;
    // The last PCR as one 42-bit number, the 33-bit base followed by the 9-bit extension: pcrHigh
    // has the top 10 bits, pcrLow the other 32.
    uint32_t pcrHigh;
    uint32_t pcrLow;
    // Stream time minus local time in milliseconds, modulo 2^32. A negative difference wraps here
    // and unwraps when GetStcValue adds the local time again.
    uint32_t stcOffsetMs;
    // A count, not a flag: an escape requested while nobody waits is kept for a later wait, and
    // each one ends a single wait.
    int32_t escapeCount;
    pd_pid_filter_t *videoSlot;
    // One bit per PID, 8192 in all, set while an enabled filter with `through` is on that PID.
    // Channel 1 has one; on channel 0 it stays null.
    uint32_t *throughBitmap;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    void *thumbnailBuilder;
    // 0xFFFF when unused, a value no 13-bit PID can equal.
    uint32_t thumbnailPid;
    // Enabled filters by PID: bit i of pidSlots[pid] is slot i, set while slot i is enabled on
    // pid. A packet finds its filters here instead of walking the whole active list.
    uint64_t pidSlots[8192];
    // Slots that may hold sections not yet announced (a superset: a set bit is checked, a clear
    // bit is certain), so a wait with nothing pending does not walk the filters.
    uint64_t pendingSlots;
};

pd_demux_local_t *g_pd_demux = nullptr;
// Stands in for a missing ring. A null buf marks a free slot, so a filter without a ring needs
// some other non-null address; the packet loop recognises this one and assembles nothing for it.
uint8_t g_pd_demux_dummy_buf[4];
pthread_mutex_t g_pd_demux_enable_disable_filter_sem = PTHREAD_MUTEX_INITIALIZER;

pd_demux_stream_fn_t g_stream_start = nullptr;
pd_demux_stream_fn_t g_stream_stop = nullptr;
// Remembers that the functions were set from outside, so that initialisation does not put the
// defaults over them.
bool g_stream_fns_set = false;
// Whether the stream was last asked to run; decided and acted on under the demand mutex.
pthread_mutex_t g_stream_demand_mutex = PTHREAD_MUTEX_INITIALIZER;
bool g_stream_demanded = false;

// Returns null without a message before initialisation, but reports a channel number out of range.
pd_demux_local_t *get_pd_demux_local(uint32_t ch, int line) {
    if (g_pd_demux == nullptr)
        return nullptr;
    if (ch >= PD_DEMUX_CHANNELS) {
        DMX_ERR_AT(line, "[%4d] unknown ch %d\n", line, (int)ch);
        return nullptr;
    }
    return &g_pd_demux[ch];
}
#define LOCAL(ch) get_pd_demux_local((ch), __LINE__)

pd_pid_filter_t *slot_of(pd_demux_local_t *d, uint32_t slot) {
    if (slot >= PD_DEMUX_FILTER_SLOTS) {
        DMX_ERR("unknown pid filter %u\n", slot);
        return nullptr;
    }
    return &d->slots[slot];
}

// The channel and slot records of (ch, slot), or null after the channel or slot message.
pd_pid_filter_t *lookup(uint32_t ch, uint32_t slot, pd_demux_local_t **out, int line) {
    pd_demux_local_t *d = get_pd_demux_local(ch, line);
    if (d == nullptr)
        return nullptr;
    *out = d;
    return slot_of(d, slot);
}
#define LOOKUP(ch, slot, d) lookup((ch), (slot), &(d), __LINE__)

// Equal positions give 0, so a completely full ring would look empty. With len 100, from 90 to 10
// is 20. An unset near-full position of 0xFFFFFFFF gives a huge distance, which is how a filter
// without a limit passes the room checks.
inline uint32_t ring_dist(uint32_t from, uint32_t to, uint32_t len) {
    return to >= from ? to - from : to + len - from;
}
inline uint32_t ring_add(uint32_t pos, uint32_t n, uint32_t len) {
    // The sum is made in 64 bits so that it cannot wrap before the modulo is taken.
    uint64_t p = (uint64_t)pos + n;
    return (uint32_t)(p % len);
}

// A linked filter has a non-null prev even when it is alone, because it then points to itself.
bool is_enabled(const pd_pid_filter_t *f) { return f->prev != nullptr; }

inline uint64_t slot_bit(const pd_demux_local_t *d, const pd_pid_filter_t *f) {
    // The bit masks are 64 bits wide, so slot numbers have to stay below 64.
    return uint64_t(1) << (uint32_t)(f - d->slots);
}

void bit_set(uint32_t *bmp, uint32_t pid) { bmp[pid / 32] |= 1u << (pid % 32); }
void bit_clear(uint32_t *bmp, uint32_t pid) { bmp[pid / 32] &= ~(1u << (pid % 32)); }

// Another enabled filter of the channel on that PID with `through` set.
bool other_through_on(const pd_demux_local_t *d, const pd_pid_filter_t *self, uint32_t pid) {
    uint64_t m = d->pidSlots[pid] & ~slot_bit(d, self);
    // `m &= m - 1` clears the lowest set bit, so the loop visits just the slots whose bit is set.
    for (; m != 0; m &= m - 1)
        if (d->slots[__builtin_ctzll(m)].through)
            return true;
    return false;
}

void unlink_filter(pd_demux_local_t *d, pd_pid_filter_t *f) {
    // f->pid must still be the PID the filter was enabled on, otherwise a stale bit stays behind
    // in pidSlots. The ring positions are left alone.
    d->pidSlots[f->pid] &= ~slot_bit(d, f);
    d->pendingSlots &= ~slot_bit(d, f);
    if (f->next == f) {
        d->activeHead = nullptr;
    } else {
        f->prev->next = f->next;
        f->next->prev = f->prev;
        if (d->activeHead == f)
            d->activeHead = f->next;
    }
    // Null links are what is_enabled reads as disabled.
    f->prev = f->next = nullptr;
}

// Section match over the bytes buffered from bufCp (see DRTPF_PD_Demux_SetPayloadFilter).
void run_match(pd_pid_filter_t *f) {
    uint32_t buffered = ring_dist(f->bufCp, f->bufWp, f->bufLen);
    // Two bytes more than the filter depth, because the match skips section bytes 1 and 2, which
    // hold the length. Filter byte 0 is compared with section byte 0, filter byte 1 with section
    // byte 3, and so on.
    uint32_t k = f->matchDepth + 2;
    if (buffered < k)
        k = buffered;
    uint8_t raw[PD_DEMUX_MATCH_BYTES + 2];
    for (uint32_t i = 0; i < k; i++)
        raw[i] = f->buf[ring_add(f->bufCp, i, f->bufLen)];
    uint8_t b[PD_DEMUX_MATCH_BYTES + 2];
    uint32_t count;
    if (k >= 4) {
        b[0] = raw[0];
        for (uint32_t i = 3; i < k; i++)
            b[i - 2] = raw[i];
        count = k - 2;
    } else {
        // With fewer than four bytes buffered, the first one is the only byte that can be compared
        // so far.
        b[0] = raw[0];
        count = 1;
    }
    // Bits with mode 1 must equal the value. One mismatch settles the matter, so the section can
    // be dropped before all its match bytes have arrived.
    for (uint32_t i = 0; i < count; i++) {
        uint8_t m = b[i] & f->matchMask[i];
        if ((m ^ f->matchValue[i]) & f->matchMode[i]) {
            f->dropSection = 1;
            return;
        }
    }
    // The mode 0 bits can be judged only with all match bytes present. Until then the section
    // stays undecided and assemble calls again with the next piece.
    if (count < f->matchDepth)
        return;
    // Bits with mode 0 ask for a difference: the section passes if at least one of them differs
    // and is dropped if all are equal. With mask 0x3E and value 0x0A, byte 0xCB gives 0x0A and is
    // dropped, while 0xCD gives 0x0C and passes.
    bool has_negative = false;
    for (uint32_t i = 0; i < f->matchDepth; i++) {
        uint8_t neg = f->matchMask[i] & (uint8_t)~f->matchMode[i];
        if (neg == 0)
            continue;
        has_negative = true;
        if (((b[i] & f->matchMask[i]) ^ f->matchValue[i]) & neg)
            return;  // passes
    }
    if (has_negative)
        f->dropSection = 1;
}

void copy_into_ring(pd_pid_filter_t *f, const uint8_t *src, uint32_t n) {
    // Copies in two parts when the data runs over the end of the ring. Room is not checked here;
    // both assemblers compare with bufNearFullp first.
    uint32_t first = f->bufLen - f->bufWp;
    if (first > n)
        first = n;
    memcpy(f->buf + f->bufWp, src, first);
    if (n > first)
        memcpy(f->buf, src + first, n - first);
    f->bufWp = ring_add(f->bufWp, n, f->bufLen);
}

// Assembles the sections of one packet into one section filter. Returns true when a section
// was committed or the ring ran near full (a broadcast is due).
bool assemble(pd_pid_filter_t *f, const uint8_t *p) {
    uint32_t start = 4;
    if (p[3] & 0x20) {
        // An adaptation field of 182 bytes puts the payload at 5 + 182 = 187, the last byte of the
        // packet. A longer one leaves no payload.
        if (p[4] > 182)
            return false;
        start = 5 + p[4];
    }
    // h is the next byte to use and n the end of the current piece: either the place where the
    // pointer_field says a new section starts, or the packet end.
    uint32_t h, n;
    if (p[1] & 0x40) {
        uint32_t pf = p[start];
        uint32_t s = start + 1;
        if (s > 187)
            return false;
        // The bytes 00 00 01 here are a PES start code and not a pointer_field with a section
        // behind it, so the packet is ignored.
        if (pf == 0 && s + 1 <= 187 && p[s] == 0 && p[s + 1] == 1)
            return false;
        if (s + pf > 187)
            return false;
        n = s + pf;
        // A running section takes the bytes in front of the new start as its tail. Without one,
        // that tail belongs to a section whose beginning was missed, so reading starts at the new
        // section.
        if (f->inSection) {
            h = s;
        } else {
            f->inSection = 1;
            h = n;
        }
    } else {
        if (!f->inSection)
            return false;
        h = start;
        n = kTsPacket;
    }
    bool notify = false;
    const uint32_t len = f->bufLen;
    // Each turn handles one piece of one section. For section_length 200 starting at byte 5, t is
    // 203 and the first packet gives 183 bytes. In the next packet v is 183 and need is 20, so the
    // section is committed and h moves from 4 to 24, where another section or stuffing may follow.
    for (;;) {
        if (n <= 187 && h >= n) {
            h = n;
            n = kTsPacket;
        }
        const bool has_next = n <= 187;
        // Bytes of the current section that earlier packets already brought.
        uint32_t v = ring_dist(f->bufCp, f->bufWp, len);
        bool discard = false;
        // 0xFF where a section should begin is stuffing, so nothing up to the end of this piece is
        // section data.
        if (v == 0 && p[h] == 0xFF) {
            // The section has to end before the next one starts, which it cannot do without its
            // three header bytes.
            discard = true;
        } else if (has_next && v + (n - h) < 3) {
            discard = true;
        }
        // Until the header is complete the target is just the header; the real length replaces it
        // below.
        uint32_t t = 3;
        if (!discard && v + (kTsPacket - h) >= 3) {
            // Puts the missing header bytes in the ring ahead of bufWp, without moving it, so that
            // the length can be read even if the header straddles two packets. This also keeps the
            // length readable for a section being dropped, whose bytes are no longer copied.
            for (uint32_t i = v; i < 3; i++)
                f->buf[ring_add(f->bufCp, i, len)] = p[h + i - v];
            uint32_t sl = ((uint32_t)(f->buf[ring_add(f->bufCp, 1, len)] & 0x0F) << 8) |
                          f->buf[ring_add(f->bufCp, 2, len)];
            if (sl > kMaxSectionLength)
                discard = true;
            t = 3 + sl;
        }
        // A running section must have fewer bytes buffered than its length. If not, the
        // subtraction below would wrap, so the section is discarded and need goes unused.
        if (!discard && t <= v) {
            DMX_ERR("length of section data buffered is large than section_length %u < %u @ PID=0x%04x\n",
                    t, v, f->pid);
            discard = true;
        }
        uint32_t need = t - v;
        uint32_t avail = n - h;
        if (!discard && has_next && avail < need)
            discard = true;
        if (discard) {
            // Going back to bufCp throws away just the unfinished section; committed ones in front
            // of it stay. Reading resumes at the next start in this packet, or else waits for a
            // packet that has one.
            f->bufWp = f->bufCp;
            f->dropSection = 0;
            if (has_next) {
                h = n;
                n = kTsPacket;
                continue;
            }
            f->inSection = 0;
            return notify;
        }
        uint32_t cur = need < avail ? need : avail;
        if (ring_dist(f->bufWp, f->bufNearFullp, len) < cur) {
            DMX_WNG("near full occured, bufWp=%u, bufNearFullp=%u, bufLen=%u, lenCur=%u, %u\n", f->bufWp,
                    f->bufNearFullp, len, cur, f->filterId);
            // Parking bufWp on the limit and setting nearFull stops further writing. bufRp is put
            // one past bufCp so that the two differ and WaitNotify sees something to report even
            // when no section was committed.
            f->bufWp = f->bufNearFullp;
            f->bufRp = ring_add(f->bufCp, 1, len);
            f->inSection = 0;
            f->nearFull = 1;
            return true;
        }
        if (f->dropSection) {
            // Moves on without copying: the position still has to count the bytes so that the end
            // of the dropped section is found.
            f->bufWp = ring_add(f->bufWp, cur, len);
        } else {
            copy_into_ring(f, p + h, cur);
            // Once the match bytes had all arrived in earlier pieces the decision is final, so
            // later pieces skip the match.
            if (f->matchDepth != 0 && v < f->matchDepth + 2)
                run_match(f);
        }
        if (avail >= need) {
            if (f->dropSection) {
                f->bufWp = f->bufCp;
                f->dropSection = 0;
            } else {
                // This step makes the section visible to WaitNotify, which reads no further than
                // bufCp.
                f->bufCp = f->bufWp;
                notify = true;
            }
        }
        // If need was more than the packet had, h lands beyond the packet and the section
        // continues in the next one.
        h += need;
        if (h >= kTsPacket)
            return notify;
    }
}

// Assembles the PES packets of one packet into one PES filter. A packet with
// payload_unit_start_indicator begins a PES packet (a running one that is not complete is
// discarded); the others continue it. The packet's PES_packet_length, once its first six bytes
// are buffered, says where it ends. Returns true when a PES packet was committed or the ring ran
// near full.
bool assemble_pes(pd_pid_filter_t *f, const uint8_t *p) {
    uint32_t h = 4;
    if (p[3] & 0x20) {
        if (p[4] > 182)
            return false;
        h = 5 + p[4];
    }
    const uint32_t len = f->bufLen;
    if (p[1] & 0x40) {
        f->bufWp = f->bufCp;  // a PES packet cut off by the next one is lost
        f->inSection = 0;
        // The bounds test comes first because a long adaptation field may leave fewer than three
        // payload bytes.
        if (h + 3 > kTsPacket || p[h] != 0 || p[h + 1] != 0 || p[h + 2] != 1)
            return false;
        f->inSection = 1;
    } else if (!f->inSection) {
        return false;
    }
    uint32_t v = ring_dist(f->bufCp, f->bufWp, len);
    uint32_t avail = kTsPacket - h;
    // The first six bytes hold the length; they may straddle two packets.
    uint32_t t = 0;
    if (v + avail >= 6) {
        uint8_t hdr[6];
        for (uint32_t i = 0; i < 6; i++)
            hdr[i] = i < v ? f->buf[ring_add(f->bufCp, i, len)] : p[h + i - v];
        const uint32_t pes_length = ((uint32_t)hdr[4] << 8) | hdr[5];
        // Length 0 means the packet does not say where it ends. A packet as large as the ring
        // cannot be held either, since a full ring looks empty. Both are ignored up to the next
        // start.
        if (pes_length == 0 || pes_length + 6 >= len) {
            f->bufWp = f->bufCp;
            f->inSection = 0;
            return false;
        }
        t = pes_length + 6;
    }
    // While the length is unknown the whole payload is taken. With PES_packet_length 300, t is
    // 306: the first packet may bring 184 bytes, and the second then needs 122.
    const uint32_t need = t != 0 ? t - v : avail;
    const uint32_t cur = need < avail ? need : avail;
    if (ring_dist(f->bufWp, f->bufNearFullp, len) < cur) {
        DMX_WNG("near full occured, bufWp=%u, bufNearFullp=%u, bufLen=%u, lenCur=%u, %u\n", f->bufWp,
                f->bufNearFullp, len, cur, f->filterId);
        f->bufWp = f->bufNearFullp;
        f->bufRp = ring_add(f->bufCp, 1, len);
        f->inSection = 0;
        f->nearFull = 1;
        return true;
    }
    copy_into_ring(f, p + h, cur);
    if (t == 0 || v + cur < t)
        return false;
    // Commits the packet to the reader, as for sections.
    f->bufCp = f->bufWp;
    f->inSection = 0;  // anything after the packet's end up to the next start is stuffing
    return true;
}

void reset_positions(pd_pid_filter_t *f) {
    // Tells a consumer holding an older notification that its positions no longer apply.
    // Everything unread or unfinished is given up, while bufWp and the near-full limit stay where
    // they are.
    f->rearms++;
    f->bufCp = f->bufWp;
    f->bufRp = f->bufWp;
    f->inSection = 0;
    f->dropSection = 0;
    f->nearFull = 0;
}

// Asks for the stream when a filter of either channel is enabled and for its stop when none
// is, each time that changes. The look at the filters and the call happen under one mutex, so
// a stop decided when the last filter went cannot run after a start decided for a filter
// enabled meanwhile (the stream would then stay stopped under an enabled filter). Called with
// no channel mutex held.
void update_stream_demand() {
    pthread_mutex_lock(&g_stream_demand_mutex);
    bool any = false;
    for (uint32_t ch = 0; ch < PD_DEMUX_CHANNELS && g_pd_demux != nullptr; ch++) {
        pthread_mutex_lock(&g_pd_demux[ch].mutex);
        any = any || g_pd_demux[ch].activeHead != nullptr;
        pthread_mutex_unlock(&g_pd_demux[ch].mutex);
    }
    // The function is called on a change only and runs with the demand mutex held, so it must not
    // enable or disable filters in a way that leads back here.
    if (any != g_stream_demanded) {
        g_stream_demanded = any;
        pd_demux_stream_fn_t fn = any ? g_stream_start : g_stream_stop;
        if (fn != nullptr)
            fn();
    }
    pthread_mutex_unlock(&g_stream_demand_mutex);
}

void init_channel(pd_demux_local_t *d, uint32_t ch) {
    // Expects zeroed memory and sets mainly what must differ from zero or needs creating. Only
    // channel 1 gets a thumbnail builder.
    d->activeHead = nullptr;
    d->escapeCount = 0;
    d->pcrPid = 0;
    d->thumbnailPid = 0xFFFF;
    d->videoSlot = nullptr;
    pthread_mutex_init(&d->mutex, nullptr);
    pmo_cond_init(&d->cond);
    if (ch == 1) {
        CreateThumbnailBuilderHandle(&d->thumbnailBuilder, THUMBNAIL_FORMAT_MPEG2, 0xFFF, 320, 180);
    }
}

}  // namespace

uint32_t g_tuner_is_receiving_4_watch_different_broadcaster = 0;

// Defaults of the stream demand: the streaming device, where it is linked in.
extern "C" int32_t pd_demux_stream_link_start(void);
extern "C" int32_t pd_demux_stream_link_stop(void);
extern "C" int pd_demux_stream_link_present(void);
extern "C" void pd_demux_stream_link_attach(int on);

void PD_Demux_SetStreamDemand(pd_demux_stream_fn_t start, pd_demux_stream_fn_t stop) {
    // Null functions are accepted: a change of demand is then recorded without a call.
    pthread_mutex_lock(&g_pd_demux_enable_disable_filter_sem);
    g_stream_start = start;
    g_stream_stop = stop;
    g_stream_fns_set = true;
    pthread_mutex_unlock(&g_pd_demux_enable_disable_filter_sem);
}

int32_t DRTPF_PD_Demux_Initialize(void) {
    // A second call changes nothing and succeeds.
    if (g_pd_demux != nullptr)
        return PD_DEMUX_OK;
    auto *d = static_cast<pd_demux_local_t *>(calloc(PD_DEMUX_CHANNELS, sizeof(pd_demux_local_t)));
    uint32_t *bmp = static_cast<uint32_t *>(calloc(1, 1024));
    if (d == nullptr || bmp == nullptr) {
        free(d);
        free(bmp);
        DMX_ERR("can't malloc\n");
        return PD_DEMUX_ERR_NOMEM;
    }
    d[1].throughBitmap = bmp;
    for (uint32_t ch = 0; ch < PD_DEMUX_CHANNELS; ch++)
        init_channel(&d[ch], ch);
    if (!g_stream_fns_set && pd_demux_stream_link_present()) {
        g_stream_start = pd_demux_stream_link_start;
        g_stream_stop = pd_demux_stream_link_stop;
    }
    pthread_mutex_lock(&g_stream_demand_mutex);
    g_stream_demanded = false;
    pthread_mutex_unlock(&g_stream_demand_mutex);
    // Must be set before the PCR slots are allocated below, because the allocation finds its
    // channel through this pointer.
    g_pd_demux = d;
    pd_demux_stream_link_attach(1);
    // The PCR filter has no ring and assembles nothing. Being enabled puts its PID in the through
    // bitmap where there is one, and keeps the active list from being empty, without which
    // DemuxTsPackets returns before it looks at a PCR.
    for (uint32_t ch = 0; ch < PD_DEMUX_CHANNELS; ch++)
        d[ch].pcrSlot = DRTPF_PD_Demux_AllocatePidFilter(ch, PD_DEMUX_FILTER_THROUGH, PD_DEMUX_FILTER_ID_PCR,
                                                         nullptr, 0, 1, nullptr);
    g_tuner_is_receiving_4_watch_different_broadcaster = 0;
    return PD_DEMUX_OK;
}

// Leaves everything in place; PD_Demux_Release does the freeing.
int32_t DRTPF_PD_Demux_Finalize(void) { return PD_DEMUX_OK; }

void PD_Demux_Release(void) {
    pd_demux_local_t *d = g_pd_demux;
    if (d == nullptr)
        return;
    // The receive thread stops handing blocks over first (the detach waits for a block in
    // flight), then the filter controller's result task, which waits on channel 0 and may wait
    // for room in a full result queue, is stopped and joined before the filters and channels go.
    pd_demux_stream_link_attach(0);
    PD_Filter_Finalize();
    // Later calls find null and return early. Calls already working on a channel must have ended
    // by now, since its mutex and memory go next.
    g_pd_demux = nullptr;
    for (uint32_t ch = 0; ch < PD_DEMUX_CHANNELS; ch++) {
        if (d[ch].thumbnailBuilder != nullptr)
            DestroyThumbnailBuilderHandle(d[ch].thumbnailBuilder);
        free(d[ch].throughBitmap);
        pthread_mutex_destroy(&d[ch].mutex);
        pthread_cond_destroy(&d[ch].cond);
    }
    free(d);
    // Forgotten so that the next initialisation can choose the defaults again.
    g_stream_start = g_stream_stop = nullptr;
    g_stream_fns_set = false;
    g_tuner_is_receiving_4_watch_different_broadcaster = 0;
}

// Takes the lowest free slot and leaves it disabled. Failure gives 0xFFFFFFFF for a missing
// channel or PD_DEMUX_FILTER_SLOTS when no slot is free; slot_of rejects both values if they are
// passed on.
uint32_t DRTPF_PD_Demux_AllocatePidFilter(uint32_t ch, uint32_t type, uint32_t filter_id, uint8_t *buf,
                                          uint32_t len, uint32_t through, void *user_data) {
    pd_demux_local_t *d = LOCAL(ch);
    if (d == nullptr)
        return 0xFFFFFFFFu;
    pthread_mutex_lock(&d->mutex);
    for (uint32_t i = 0; i < PD_DEMUX_FILTER_SLOTS; i++) {
        pd_pid_filter_t *f = &d->slots[i];
        if (f->buf != nullptr)
            continue;
        const uint32_t rearms = f->rearms;  // kept, so no count of a former use comes back
        memset(f, 0, sizeof(*f));
        f->rearms = rearms + 1;
        f->filterType = type;
        f->filterId = filter_id;
        f->pid = kNoPid;
        f->through = through;
        if (buf == nullptr || len == 0) {
            f->buf = g_pd_demux_dummy_buf;
            f->bufLen = sizeof(g_pd_demux_dummy_buf);
        } else {
            f->buf = buf;
            f->bufLen = len;
        }
        f->userData = user_data;
        // No near-full limit until SetPidFilterBufferNearFullOfs sets one.
        f->bufNearFullp = 0xFFFFFFFFu;
        if (filter_id == PD_DEMUX_FILTER_ID_VIDEO)
            d->videoSlot = f;
        pthread_mutex_unlock(&d->mutex);
        return i;
    }
    pthread_mutex_unlock(&d->mutex);
    DMX_ERR("can't allocate pid filter\n");
    return PD_DEMUX_FILTER_SLOTS;
}

// Also serves to re-arm: on a filter that is already enabled it changes the PID, or keeps it, and
// restarts from empty without touching the list.
void DRTPF_PD_Demux_EnablePidFilter(uint32_t ch, uint32_t slot, uint16_t pid16) {
    pd_demux_local_t *d = nullptr;
    pd_pid_filter_t *f = LOOKUP(ch, slot, d);
    if (f == nullptr)
        return;
    const uint32_t pid = pid16 & 0x1FFFu;
    pthread_mutex_lock(&g_pd_demux_enable_disable_filter_sem);
    pthread_mutex_lock(&d->mutex);
    if (f->buf == nullptr) {
        pthread_mutex_unlock(&d->mutex);
        pthread_mutex_unlock(&g_pd_demux_enable_disable_filter_sem);
        DMX_ERR("not allocated pid filter %u, pid=0x%04x\n", slot, (unsigned)pid16);
        return;
    }
    const bool listed = is_enabled(f);
    const uint32_t old_pid = f->pid;
    // Has to be decided before f->pid changes. The old PID keeps its bitmap bit if another through
    // filter still uses it.
    const bool clear_old = listed && old_pid != pid && !other_through_on(d, f, old_pid);
    if (listed)
        d->pidSlots[old_pid] &= ~slot_bit(d, f);
    d->pidSlots[pid] |= slot_bit(d, f);
    f->pid = pid;
    reset_positions(f);
    if (d->throughBitmap != nullptr && f->through) {
        if (clear_old)
            bit_clear(d->throughBitmap, old_pid);
        bit_set(d->throughBitmap, pid);
    }
    if (!listed) {
        if (d->activeHead == nullptr) {
            f->prev = f->next = f;
            d->activeHead = f;
        } else {
            // Inserted just in front of the head, which is the end of a circular list.
            pd_pid_filter_t *tail = d->activeHead->prev;
            f->prev = tail;
            f->next = d->activeHead;
            tail->next = f;
            d->activeHead->prev = f;
        }
    }
    pthread_mutex_unlock(&d->mutex);
    pthread_mutex_unlock(&g_pd_demux_enable_disable_filter_sem);
    // Called after both mutexes are released, because it locks the channels itself.
    if (!listed)
        update_stream_demand();
}

void DRTPF_PD_Demux_DisablePidFilter(uint32_t ch, uint32_t slot) {
    pd_demux_local_t *d = nullptr;
    pd_pid_filter_t *f = LOOKUP(ch, slot, d);
    if (f == nullptr)
        return;
    pthread_mutex_lock(&g_pd_demux_enable_disable_filter_sem);
    pthread_mutex_lock(&d->mutex);
    if (f->buf == nullptr || !is_enabled(f)) {
        pthread_mutex_unlock(&d->mutex);
        pthread_mutex_unlock(&g_pd_demux_enable_disable_filter_sem);
        return;
    }
    unlink_filter(d, f);
    // The filter is already unlinked but still has its PID, which tells whose bitmap bit to clear.
    if (d->throughBitmap != nullptr && f->through && !other_through_on(d, f, f->pid))
        bit_clear(d->throughBitmap, f->pid);
    const bool now_empty = d->activeHead == nullptr;
    pthread_mutex_unlock(&d->mutex);
    pthread_mutex_unlock(&g_pd_demux_enable_disable_filter_sem);
    if (now_empty)
        update_stream_demand();
}

void DRTPF_PD_Demux_FreePidFilter(uint32_t ch, uint32_t slot) {
    pd_demux_local_t *d = nullptr;
    if (LOOKUP(ch, slot, d) == nullptr)
        return;
    // Disabling comes first and without the channel mutex, which it takes itself. After that the
    // null buf makes the slot free; the ring memory is not released here and stays with its owner.
    DRTPF_PD_Demux_DisablePidFilter(ch, slot);
    pthread_mutex_lock(&d->mutex);
    pd_pid_filter_t *f = &d->slots[slot];
    if (d->videoSlot == f)
        d->videoSlot = nullptr;
    f->buf = nullptr;
    pthread_mutex_unlock(&d->mutex);
}

// Runs fn on an allocated slot under the channel mutex; prints the not-allocated message.
template <typename Fn>
void with_allocated(uint32_t ch, uint32_t slot, Fn fn) {
    pd_demux_local_t *d = nullptr;
    pd_pid_filter_t *f = LOOKUP(ch, slot, d);
    if (f == nullptr)
        return;
    pthread_mutex_lock(&d->mutex);
    if (f->buf == nullptr) {
        pthread_mutex_unlock(&d->mutex);
        DMX_ERR("not allocated pid filter %u\n", slot);
        return;
    }
    // fn runs with the channel mutex held, so it must not call functions that lock the channel.
    fn(f);
    pthread_mutex_unlock(&d->mutex);
}

void DRTPF_PD_Demux_SetPidFilterBufferWritePos(uint32_t ch, uint32_t slot, uint32_t pos) {
    with_allocated(ch, slot, [pos](pd_pid_filter_t *f) {
        // Three equal positions make an empty ring. pos is stored unchecked and must be below
        // bufLen, since copy_into_ring subtracts it from bufLen.
        f->bufWp = f->bufRp = f->bufCp = pos;
        f->nearFull = 0;
        f->rearms++;
    });
}

void DRTPF_PD_Demux_SetPidFilterBufferNearFullOfs(uint32_t ch, uint32_t slot, uint32_t count) {
    with_allocated(ch, slot, [count](pd_pid_filter_t *f) {
        // Moves the limit forward from where it is. From the initial 0xFFFFFFFF the sum wraps, so
        // a first count of 4096 on a 4096-byte ring gives 4095, and a later 500 gives 499. A count
        // of 0 leaves an unset limit unset.
        if (count != 0)
            f->bufNearFullp = (uint32_t)(f->bufNearFullp + count) % f->bufLen;
    });
}

void DRTPF_PD_Demux_SetPayloadFilter(uint32_t ch, uint32_t slot, const uint8_t value[16],
                                     const uint8_t mask[16], const uint8_t mode[16]) {
    with_allocated(ch, slot, [&](pd_pid_filter_t *f) {
        // Depth ends at the last byte with a non-zero mask: with masks on bytes 0 and 3 it is 4,
        // and run_match needs six section bytes. An all-zero mask gives depth 0, which lets every
        // section through.
        uint32_t depth = 0;
        for (uint32_t i = 0; i < PD_DEMUX_MATCH_BYTES; i++)
            if (mask[i] != 0)
                depth = i + 1;
        memset(f->matchValue, 0, sizeof(f->matchValue));
        memset(f->matchMask, 0, sizeof(f->matchMask));
        memset(f->matchMode, 0, sizeof(f->matchMode));
        for (uint32_t i = 0; i < depth; i++) {
            // Stored already masked, because run_match compares it with a masked byte and a stray
            // bit would count as a difference.
            f->matchValue[i] = value[i] & mask[i];
            f->matchMask[i] = mask[i];
            f->matchMode[i] = mode[i];
        }
        f->matchDepth = depth;
        // Sections collected under the former filter are given up, including one that is half
        // assembled.
        reset_positions(f);
    });
}

// step is the distance between packets and may exceed 188. The extra bytes are taken to be in
// front: with step 192, skew is 4 and packet i starts at i * 192 + 4. An incomplete packet at the
// end is ignored.
void DRTPF_PD_Demux_DemuxTsPackets(uint32_t ch, const uint8_t *data, uint32_t length, uint32_t step) {
    pd_demux_local_t *d = LOCAL(ch);
    if (d == nullptr || data == nullptr || step < kTsPacket)
        return;
    if (ch == 0 && __atomic_load_n(&g_tuner_is_receiving_4_watch_different_broadcaster, __ATOMIC_RELAXED))
        return;
    pthread_mutex_lock(&d->mutex);
    if (d->activeHead == nullptr) {
        pthread_mutex_unlock(&d->mutex);
        return;
    }
    const uint32_t count = (length - length % step) / step;
    const uint32_t skew = step - kTsPacket;
    uint32_t skip_pid = 0xFFFFFFFFu;
    const uint8_t *pcr_packet = nullptr;
    bool broadcast = false;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *p = data + (size_t)i * step + skew;
        const uint32_t pid = ((uint32_t)(p[1] & 0x1F) << 8) | p[2];
        const bool tei = (p[1] & 0x80) != 0;
        // Needs an adaptation field that is not empty and has its PCR flag set. A later match
        // replaces an earlier one, so the block's last PCR is the one set against the local clock.
        if (!tei && d->pcrPid != 0 && pid == d->pcrPid && (p[3] & 0x20) && p[4] > 0 && (p[5] & 0x10))
            pcr_packet = p;
        if (pid == kNoPid)
            continue;
        // These packets go to the thumbnail builder instead of the filters.
        if (pid == d->thumbnailPid) {
            ThumbnailBuilderAddTsPacket(d->thumbnailBuilder, p, kTsPacket);
            continue;
        }
        // The mask 0xD0 covers the two scrambling bits and the payload bit, so only unscrambled
        // packets with a payload go on.
        if (tei || pid == skip_pid || (p[3] & 0xD0) != 0x10)
            continue;
        bool matched = false;
        for (uint64_t m = d->pidSlots[pid]; m != 0; m &= m - 1) {
            pd_pid_filter_t *f = &d->slots[__builtin_ctzll(m)];
            if (f->buf == g_pd_demux_dummy_buf)
                continue;
            matched = true;
            // A near-full filter waits for its owner's re-arm: the owner may still be giving
            // back space it walked, and writing on would overwrite the ring under a reader
            // that has been told nothing of it.
            if (f->bufWp != f->bufNearFullp && !f->nearFull) {
                bool due = false;
                if (f->filterType == PD_DEMUX_FILTER_SECTION)
                    due = assemble(f, p);
                else if (f->filterType == PD_DEMUX_FILTER_PES)
                    due = assemble_pes(f, p);
                if (due) {
                    broadcast = true;
                    // `m & -m` is the lowest set bit of m, which is the bit of slot f.
                    d->pendingSlots |= m & -m;
                }
            }
        }
        // If no filter with a ring wants this PID and the packet starts a video PES (stream_id
        // 0xE0 to 0xEF), the rest of that PID in this block is skipped early. One PID per block is
        // remembered.
        if (!matched && skip_pid == 0xFFFFFFFFu && (p[1] & 0x40)) {
            uint32_t s = 4;
            bool ok = true;
            if (p[3] & 0x20) {
                ok = p[4] <= 178;
                s = 5 + p[4];
            }
            if (ok && p[s] == 0 && p[s + 1] == 0 && p[s + 2] == 1 && (p[s + 3] & 0xF0) == 0xE0)
                skip_pid = pid;
        }
    }
    if (pcr_packet != nullptr) {
        const uint8_t *b = pcr_packet + 6;
        uint64_t base = ((uint64_t)b[0] << 25) | ((uint32_t)b[1] << 17) | ((uint32_t)b[2] << 9) |
                        ((uint32_t)b[3] << 1) | (b[4] >> 7);
        uint32_t ext = ((uint32_t)(b[4] & 1) << 8) | b[5];
        d->pcrHigh = (uint32_t)(base >> 23);
        d->pcrLow = ((uint32_t)(base & 0x7FFFFF) << 9) | ext;
        // Drops the extension and the lowest base bit, which turns 90 kHz into 45 kHz. A base of
        // 900000 gives 450000, or 10000 ms; with the local clock at 4000 the offset becomes 6000.
        uint32_t pcr45 = (d->pcrHigh << 22) | (d->pcrLow >> 10);
        d->stcOffsetMs = pcr45 / 45 - pmo_time_get_msec();
    }
    // One wake-up for the whole block, however many filters have something to report.
    if (broadcast)
        pmo_cond_broadcast(&d->cond);
    pthread_mutex_unlock(&d->mutex);
}

void DRTPF_PD_Demux_SetPcrPid(uint32_t ch, uint32_t pid) {
    pd_demux_local_t *d = LOCAL(ch);
    if (d == nullptr)
        return;
    pthread_mutex_lock(&d->mutex);
    d->pcrPid = pid & 0xFFFFu;
    const uint32_t slot = d->pcrSlot;
    // Released before the calls below, which take the filter mutex first and then this one.
    pthread_mutex_unlock(&d->mutex);
    if ((pid & 0xFFFFu) != 0)
        DRTPF_PD_Demux_EnablePidFilter(ch, slot, (uint16_t)pid);
    else
        DRTPF_PD_Demux_DisablePidFilter(ch, slot);
}

int32_t DRTPF_PD_Demux_GetPcrValue(uint32_t ch, uint32_t *high, uint32_t *low) {
    pd_demux_local_t *d = LOCAL(ch);
    if (d == nullptr)
        return PD_DEMUX_ERR_ARG;
    pthread_mutex_lock(&d->mutex);
    // Without a PCR PID there is no valid value. After a change of PID the previous PCR is still
    // returned until a new one arrives.
    int32_t r = PD_DEMUX_ERR_STATE;
    if (d->pcrPid != 0) {
        if (high != nullptr)
            *high = d->pcrHigh;
        if (low != nullptr)
            *low = d->pcrLow;
        r = PD_DEMUX_OK;
    }
    pthread_mutex_unlock(&d->mutex);
    return r;
}

int32_t DRTPF_PD_Demux_GetStcValue(uint32_t ch, uint32_t *high, uint32_t *low) {
    pd_demux_local_t *d = LOCAL(ch);
    if (d == nullptr)
        return PD_DEMUX_ERR_ARG;
    pthread_mutex_lock(&d->mutex);
    // Carries the stream time forward with the local clock between PCRs. With offset 6000 and the
    // clock at 5000, ms is 11000 and x45 is 495000. Before the first PCR the offset is 0 and the
    // result follows the local clock.
    uint32_t ms = pmo_time_get_msec() + d->stcOffsetMs;
    uint32_t x45 = ms * 45u;
    uint32_t hi = x45 >> 22;
    uint32_t lo = (x45 << 10) | ((((d->pcrLow >> 9) % 90u)) << 9) | (d->pcrLow & 0x1FFu);
    pthread_mutex_unlock(&d->mutex);
    if (high != nullptr)
        *high = hi;
    if (low != nullptr)
        *low = lo;
    return PD_DEMUX_OK;
}

uint32_t DRTPF_PD_Demux_GetVideoPid(uint32_t ch) {
    pd_demux_local_t *d = LOCAL(ch);
    if (d == nullptr)
        return kNoPid;
    pthread_mutex_lock(&d->mutex);
    // The PID stays in the slot after disabling, so this can be the PID of a video filter that no
    // longer runs.
    uint32_t pid = d->videoSlot != nullptr ? d->videoSlot->pid : kNoPid;
    pthread_mutex_unlock(&d->mutex);
    return pid;
}

uint32_t *DRTPF_PD_Demux_GetThroughTsPacketPidBmp(uint32_t ch) {
    pd_demux_local_t *d = LOCAL(ch);
    // Hands out the live bitmap without a lock, valid until PD_Demux_Release.
    // PD_Demux_CopyThroughPids gives a consistent copy instead.
    return d != nullptr ? d->throughBitmap : nullptr;
}

// Looks for data first, then for an escape, then at the time, so queued units are delivered before
// an escape and a timeout of 0 still makes one full check.
int32_t DRTPF_PD_Demux_WaitNotify(uint32_t ch, pd_demux_notify_t *notify, uint32_t timeout_ms) {
    pd_demux_local_t *d = LOCAL(ch);
    if (d == nullptr || notify == nullptr)
        return PD_DEMUX_ERR_ARG;
    const uint32_t deadline = pmo_time_get_msec() + timeout_ms;
    pthread_mutex_lock(&d->mutex);
    for (;;) {
        pd_pid_filter_t *h = d->activeHead;
        if (h != nullptr && d->pendingSlots != 0) {
            pd_pid_filter_t *f = h;
            do {
                const uint64_t bit = slot_bit(d, f);
                // Pending bits are cleared here, when a filter turns out to have nothing left, and
                // not at the moment its last unit is read.
                if ((d->pendingSlots & bit) && f->bufRp == f->bufCp)
                    d->pendingSlots &= ~bit;  // drained
                if ((d->pendingSlots & bit) && f->bufRp != f->bufCp) {
                    memset(notify, 0, sizeof(*notify));
                    notify->userData = f->userData;
                    // Lets the consumer compare with PD_Demux_FilterRearms and recognise a
                    // notification made before the filter was re-armed.
                    notify->rearms = f->rearms;
                    if (f->nearFull || f->bufNearFullp == f->bufWp) {
                        notify->status = PD_DEMUX_NOTIFY_NEAR_FULL;
                        // Units committed but not yet announced get no notification of their own
                        // once the filter is near full; the owner must enable the filter again to
                        // go on.
                        f->bufRp = f->bufCp;
                        d->activeHead = f->next;
                        const uint32_t slot = (uint32_t)(f - d->slots);
                        // Unlocked first because DisablePidFilter takes the filter mutex before
                        // the channel mutex.
                        pthread_mutex_unlock(&d->mutex);
                        DRTPF_PD_Demux_DisablePidFilter(ch, slot);
                        return PD_DEMUX_OK;
                    }
                    notify->status = PD_DEMUX_NOTIFY_SECTION;
                    if (f->filterType == PD_DEMUX_FILTER_SECTION) {
                        // Several sections may be waiting, so the length is read from the ring to
                        // step over just one. With bufRp 4000, section_length 200 and a 4096-byte
                        // ring, t is 203 and endPos becomes 107.
                        uint32_t t = 3 + ((((uint32_t)f->buf[ring_add(f->bufRp, 1, f->bufLen)] & 0x0F) << 8) |
                                          f->buf[ring_add(f->bufRp, 2, f->bufLen)]);
                        f->bufRp = ring_add(f->bufRp, t, f->bufLen);
                        notify->endPos = f->bufRp;
                    } else if (f->filterType == PD_DEMUX_FILTER_PES) {
                        uint32_t t = 6 + (((uint32_t)f->buf[ring_add(f->bufRp, 4, f->bufLen)] << 8) |
                                          f->buf[ring_add(f->bufRp, 5, f->bufLen)]);
                        f->bufRp = ring_add(f->bufRp, t, f->bufLen);
                        notify->endPos = f->bufRp;
                    }
                    // The next search starts with this filter again, so its remaining units come
                    // before those of other filters.
                    d->activeHead = f;
                    pthread_mutex_unlock(&d->mutex);
                    return PD_DEMUX_OK;
                }
                f = f->next;
            } while (f != h);
        }
        if (d->escapeCount > 0) {
            d->escapeCount--;
            pthread_mutex_unlock(&d->mutex);
            memset(notify, 0, sizeof(*notify));
            notify->status = PD_DEMUX_NOTIFY_ESCAPED;
            return PD_DEMUX_ERR_ESCAPED;
        }
        if (timeout_ms == PD_DEMUX_WAIT_FOREVER) {
            pmo_cond_wait(&d->cond, &d->mutex);
            continue;
        }
        const uint32_t now = pmo_time_get_msec();
        // Compares both ways round the 32-bit clock and lets the shorter one decide, so a wrap
        // does no harm: deadline 5 and now 0xFFFFFFFB leave 10 ms to wait. A timeout above half
        // the clock range would count as already over.
        if ((uint32_t)(now - deadline) <= (uint32_t)(deadline - now)) {
            pthread_mutex_unlock(&d->mutex);
            return PD_DEMUX_ERR_TIMEOUT;
        }
        pmo_cond_wait_timed(&d->cond, &d->mutex, deadline - now);
    }
}

void DRTPF_PD_Demux_EscapeWaitNotify(uint32_t ch) {
    pd_demux_local_t *d = LOCAL(ch);
    if (d == nullptr)
        return;
    pthread_mutex_lock(&d->mutex);
    d->escapeCount++;
    pmo_cond_broadcast(&d->cond);
    pthread_mutex_unlock(&d->mutex);
}

void DRTPF_PD_Demux_NotifyTunerReceiving4WatchDifferentBroadcaster(uint32_t flag) {
    if (g_pd_demux == nullptr)
        return;
    pthread_mutex_lock(&g_pd_demux_enable_disable_filter_sem);
    pthread_mutex_lock(&g_pd_demux[0].mutex);
    // The packet path of channel 0 reads this flag before taking its mutex, hence the atomic
    // store.
    if (g_tuner_is_receiving_4_watch_different_broadcaster != flag)
        __atomic_store_n(&g_tuner_is_receiving_4_watch_different_broadcaster, flag, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&g_pd_demux[0].mutex);
    pthread_mutex_unlock(&g_pd_demux_enable_disable_filter_sem);
}

void DRTPF_PD_Demux_NotifyStartStopDtvPlayer(uint32_t, uint32_t) {}

int32_t DRTPF_PD_Demux_DRRecord_Start(uint32_t ch) {
    // Only channel 1 has a thumbnail builder; the other recording calls make the same check.
    if (ch != 1 || g_pd_demux == nullptr)
        return -1;
    ThumbnailBuilderStart(g_pd_demux[1].thumbnailBuilder);
    return 0;
}

int32_t DRTPF_PD_Demux_DRRecord_End(uint32_t ch) {
    if (ch != 1 || g_pd_demux == nullptr)
        return -1;
    pd_demux_local_t *d = &g_pd_demux[1];
    ThumbnailBuilderEnd(d->thumbnailBuilder);
    pthread_mutex_lock(&d->mutex);
    // From here on packets of that PID reach the filters again.
    d->thumbnailPid = 0xFFFF;
    pthread_mutex_unlock(&d->mutex);
    return 0;
}

int32_t DRTPF_PD_Demux_DRRecord_SetVideoPid(uint32_t ch, uint32_t pid) {
    if (ch != 1 || g_pd_demux == nullptr)
        return -1;
    pd_demux_local_t *d = &g_pd_demux[1];
    pthread_mutex_lock(&d->mutex);
    // Diverts this PID from the filters to the thumbnail builder until the recording ends or
    // another PID is set.
    d->thumbnailPid = pid & 0xFFFFu;
    pthread_mutex_unlock(&d->mutex);
    ThumbnailBuilderSetPid(d->thumbnailBuilder, (uint16_t)pid);
    return 0;
}

int32_t DRTPF_PD_Demux_DRRecord_SetThumbnailCallback(uint32_t ch, pd_thumbnail_callback_t cb) {
    if (ch != 1 || g_pd_demux == nullptr)
        return -1;
    ThumbnailBuilderSetCallback(g_pd_demux[1].thumbnailBuilder, cb);
    return 0;
}

uint32_t PD_Demux_FilterRearms(uint32_t ch, uint32_t slot) {
    if (g_pd_demux == nullptr || ch >= PD_DEMUX_CHANNELS || slot >= PD_DEMUX_FILTER_SLOTS)
        return 0;
    // Returns 0 for bad arguments above; otherwise the count goes up on allocation, enabling, a
    // new payload filter and a new write position.
    pd_demux_local_t *d = &g_pd_demux[ch];
    pthread_mutex_lock(&d->mutex);
    const uint32_t n = d->slots[slot].rearms;
    pthread_mutex_unlock(&d->mutex);
    return n;
}

const pd_pid_filter_t *PD_Demux_PeekFilter(uint32_t ch, uint32_t slot) {
    if (g_pd_demux == nullptr || ch >= PD_DEMUX_CHANNELS || slot >= PD_DEMUX_FILTER_SLOTS)
        return nullptr;
    // Points into the live slot without a lock, so fields may change while they are read.
    return &g_pd_demux[ch].slots[slot];
}

int32_t PD_Demux_CopyThroughPids(uint32_t ch, uint32_t bitmap[256], uint32_t *pcr_pid) {
    // Outputs are cleared before any check, so a failed call leaves an empty bitmap and PID 0.
    // Channel 0 succeeds with an empty bitmap.
    if (bitmap != nullptr)
        memset(bitmap, 0, 256 * sizeof(uint32_t));
    if (pcr_pid != nullptr)
        *pcr_pid = 0;
    pd_demux_local_t *d = LOCAL(ch);
    if (d == nullptr || bitmap == nullptr)
        return PD_DEMUX_ERR_ARG;
    pthread_mutex_lock(&d->mutex);
    if (d->throughBitmap != nullptr)
        memcpy(bitmap, d->throughBitmap, 256 * sizeof(uint32_t));
    if (pcr_pid != nullptr)
        *pcr_pid = d->pcrPid;
    pthread_mutex_unlock(&d->mutex);
    return PD_DEMUX_OK;
}
