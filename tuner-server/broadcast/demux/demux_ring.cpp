// Filter ring buffers: the walk over new data after each device result, delivery of sections
// and PES packets in place, the release that gives ring space back, and near-full recovery.
//
// The device writes each area as a ring and never passes the nearly-full limit it was given;
// the limit only moves forward, by the advance passed with SetFilterBufferPointer. So every
// recomputation of nfullLoc tells the device how far it moved, and nfullLoc starts at
// 0xFFFFFFFF, the device's limit after allocation.
//
// A delivered record is read by its reader in place (in the ring or the lap buffer) until it is
// given back, so the limit never passes a record still held, across ring resets too: a reset
// while records are held lets the device go on just after the last one delivered instead of
// from offset 0, and a near-full recovery waits until every record is back.
#include <cstring>

#include "platform/broadcast/crc.h"
#include "tuner-server/broadcast/demux/demux_internal.h"
#include "tuner-server/runtime/core/pmo_mzone.h"

namespace demux {
namespace {

constexpr uint32_t kDeviceLimitUnset = 0xFFFFFFFFu;
constexpr uint32_t kPesMax = 32768;

uint32_t nfull_from(const filter_t *f, uint32_t from) {
    const uint32_t s = f->bufSize;
    return static_cast<uint32_t>((static_cast<uint64_t>(from) + s - f->margin) % s) & ~15u;
}

// Moves nfullLoc to `to`: the advance the device needs, 0 when it stays.
uint32_t move_nfull(filter_t *f, uint32_t to) {
    const uint32_t from = f->nfullLoc;
    f->nfullLoc = to;
    if (from == to) return 0;
    if (from == kDeviceLimitUnset) return to + 1;
    return to >= from ? to - from : to + f->bufSize - from;
}

void print_nfull(const filter_t *f, bool with_length) {
    DMX_ERR("##################################\n");
    DMX_ERR("NFULL ERROR : %s\n", f->name);
    if (with_length) DMX_ERR("\tlength = %d\n", static_cast<int>(f->bufSize));
    DMX_ERR("\treadLoc = %d\n", static_cast<int>(f->readLoc));
    DMX_ERR("\tuserReadLoc = %d\n", static_cast<int>(f->userReadLoc));
    DMX_ERR("\twriteLoc = %d\n", static_cast<int>(f->writeLoc));
    DMX_ERR("\tnfullLoc = %d\n", static_cast<int>(f->nfullLoc));
}

void trace_positions(const filter_t *f) {
    if ((g_demux_log_level & 0x80) && (std::strncmp(f->name, "BML1", 4) == 0 || std::strncmp(f->name, "BML4", 4) == 0))
        pmo_printf("[%-8s] read=%6d, userRead=%6d, write=%6d, nfull=%6d\n", f->name, static_cast<int>(f->readLoc),
                   static_cast<int>(f->userReadLoc), static_cast<int>(f->writeLoc), static_cast<int>(f->nfullLoc));
}

// Takes a data record and notifies its reader; the object's mutex is let go while the
// notification is sent, so that a full DTV queue does not hold the filter. false when a start,
// stop or recovery reset the ring meanwhile: the walk's data is then gone.
bool notify_filter_result(filter_t *f, operation_t *op, const uint8_t *data, uint32_t length, uint32_t tracking) {
    demux_data_t *d = pop_data();
    if (d == nullptr) return true;
    const uint32_t generation = f->generation;
    d->section = const_cast<uint8_t *>(data);
    d->length = d->releaseLength = length;
    d->readLoc = f->readLoc;
    d->extra = 0;
    d->filter = reinterpret_cast<_demux_filter_t *>(f);
    d->tableId = op != nullptr ? op->tableId : 255;
    d->tracking = op != nullptr ? tracking : 0;
    d->generation = generation;
    d->sequence = ++f->handedOut;
    f->heldEnd = static_cast<uint32_t>((static_cast<uint64_t>(f->readLoc) + length) % f->bufSize);
    f->outstanding = d;
    f->allReleased = 0;
    if (op != nullptr) {
        uint32_t back = 0;
        if (op->state == DEMUX_STATE_TMOT) {
            op->state = DEMUX_STATE_RECV;
            back = 1;
        }
        op->delivered++;
        const uint16_t pid = op->pid;
        const uint8_t id = op->filterId;
        const uint32_t user = op->userData;
        pthread_mutex_unlock(&f->mutex);
        send_notify(NOTIFY_DEMUX_RECEIVE_SECTION, reinterpret_cast<uintptr_t>(d), pid, id, back, user);
        pthread_mutex_lock(&f->mutex);
    } else {
        const uint16_t pid = f->pes.pid;
        const uint8_t id = f->pes.filterId;
        const uint32_t user = f->pes.userData;
        pthread_mutex_unlock(&f->mutex);
        send_notify(NOTIFY_DEMUX_UPDATE_PES, reinterpret_cast<uintptr_t>(d), pid, id, user, 0);
        pthread_mutex_lock(&f->mutex);
    }
    return f->generation == generation;
}

// CRC_32 is carried by every section with the syntax indicator set, and by the TOT.
bool has_crc(const uint8_t *s) { return (s[1] & 0x80) != 0 || s[0] == 0x73; }

// Copies the new data that crosses the ring's end into the lap buffer: tail, then head.
void copy_lapped(filter_t *f, uint32_t tail, uint32_t head) {
    std::memset(f->lapBuf, 0, f->lapCap);
    if (tail != 0) std::memcpy(f->lapBuf, f->ring + f->readLoc, tail);
    std::memcpy(f->lapBuf + tail, f->ring, head);
}

bool nothing_held(const filter_t *f) { return f->givenBack == f->handedOut; }

// The lap buffer may be given back or shrunk: no record, of this ring or an earlier one, can
// point into it.
bool lap_buffer_free(const filter_t *f) { return f->allReleased && !f->stale; }

// Drops the ring's unannounced data and the walk's (a walk under way sees the new generation)
// and says where the device writes next: offset 0, or, while records are held, just after the
// last one delivered. Those records become stale: the limit stays behind them until the last
// is given back (Demux_ReleaseData).
uint32_t rewind_ring_locked(filter_t *f) {
    f->generation++;
    if (!nothing_held(f)) {
        if (!f->stale) f->staleFrom = f->userReadLoc;
        f->stale = 1;
        f->staleLast = f->handedOut;
    }
    const uint32_t at = f->stale ? f->heldEnd : 0;
    f->readLoc = f->userReadLoc = f->writeLoc = at;
    f->nearFull = 0;
    f->allReleased = 1;
    f->outstanding = nullptr;
    return at;
}

// The device's limit for the ring as it is (see tell_nfull_locked).
uint32_t limit_for(const filter_t *f) { return nfull_from(f, f->stale ? f->staleFrom : f->userReadLoc); }

// A result the polling task took off the controller's queue just before a start, a time-out
// restart or a near-full recovery set the ring's write position (the controller drops only the results
// still queued). Its end position is one of the ring before the reset: walking to it would hand
// out old bytes from where the device is writing the new ring, under the reader's feet.
bool made_before_reset(const filter_t *f, const pd_filter_result_t &r) {
    if (dev().filter_result_current(&r)) return false;
    DMX_INFO("[%s] result of before the ring was reset dropped (end %d)\n", f->name, static_cast<int>(r.endPos));
    return true;
}

void drop_to(filter_t *f, uint32_t wp) {
    f->writeLoc = wp;
    if (f->allReleased) f->readLoc = f->userReadLoc = wp;
    tell_nfull_locked(f);
}

}  // namespace

void tell_nfull_locked(filter_t *f) {
    if (f->bufSize == 0) return;
    const uint32_t adv = move_nfull(f, limit_for(f));
    if (adv != 0) dev().filter_set_buffer_pointer(f->handle, PD_FILTER_KEEP, adv);
}

void reset_ring_locked(filter_t *f) {
    const uint32_t at = rewind_ring_locked(f);
    if (f->bufSize == 0) return;
    const uint32_t adv = move_nfull(f, limit_for(f));
    dev().filter_set_buffer_pointer(f->handle, at, adv != 0 ? adv : PD_FILTER_KEEP);
}

void recover_nfull_locked(filter_t *f) {
    DMX_ERR("===>> recover from NFULL ERROR %s\n", f->name);
    const uint32_t at = rewind_ring_locked(f);
    const uint32_t adv = move_nfull(f, limit_for(f));
    int32_t r = dev().filter_set_buffer_pointer(f->handle, at, adv != 0 ? adv : PD_FILTER_KEEP);
    if (r != 0) DMX_WNG("%s 0x%08x\n", "DRTPF_PD_Filter_SetFilterBufferPointer", static_cast<unsigned>(r));
    r = dev().filter_start(f->handle, PD_FILTER_KEEP_PID);
    if (r != 0) DMX_WNG("%s 0x%08x\n", "DRTPF_PD_Filter_Start", static_cast<unsigned>(r));
}

int32_t alloc_lap_buf(filter_t *f, uint32_t size) {
    if (size == 0) size = f->lapDefault;
    if (f->lapCap == size && f->lapBuf != nullptr) return 0;
    if (f->lapBuf != nullptr) {
        DMX_INFO("realloc lapBuf %d -> %d\n", static_cast<int>(f->lapCap), static_cast<int>(size));
        pmo_mzone_free(lap_zone(), f->lapBuf);
    }
    f->lapBuf = static_cast<uint8_t *>(pmo_mzone_alloc(lap_zone(), static_cast<int32_t>(size)));
    if (f->lapBuf == nullptr) {
        DMX_ERR("fail to malloc %d\n", static_cast<int>(size));
        f->lapCap = 0;
        return -1;
    }
    f->lapCap = size;
    return 0;
}

uint32_t result_operation_section(filter_t *f, const pd_filter_result_t &r) {
    if (f->runningMask == 0) {
        DMX_INFO("filter is not running\n");
        return DRTPF_ERR_WRONG_STATE;
    }
    if (made_before_reset(f, r)) return DRTPF_ERR_DEPENDENCY;
    if (f->nearFull) {
        DMX_ERR("[%s] not recover from nfull error\n", f->name);
        return DRTPF_ERR_DEPENDENCY;
    }
    const uint32_t S = f->bufSize;
    if (r.status == PD_FILTER_STATUS_NEAR_FULL) {
        print_nfull(f, true);
        if (!nothing_held(f)) f->nearFull = 1;  // recovered once every record is back
        else recover_nfull_locked(f);
        return DRTPF_ERR_DEPENDENCY;
    }
    const uint32_t wp = r.endPos;
    if (wp >= S || f->ring == nullptr) return DRTPF_ERR_DEPENDENCY;
    if (wp == f->readLoc) {
        DMX_INFO("[%s] Oops! wp == filter->readLoc ?? (this is not error) %d/%d\n", f->name, static_cast<int>(wp),
                 static_cast<int>(f->readLoc));
        return DRTPF_ERR_DEPENDENCY;
    }
    trace_positions(f);
    const uint8_t *base;
    uint32_t off, end;
    if (wp != 0 && wp < f->readLoc) {
        uint32_t tail = S - f->readLoc;
        uint32_t total = tail + wp;
        DMX_DBG("[%s] lapped! (%d+%d)\n", f->name, static_cast<int>(tail), static_cast<int>(wp));
        if (f->lapCap < total) {
            DMX_INFO("[%s] #### detected section size (%d) > lapBuf size (%d)\n", f->name, static_cast<int>(total),
                     static_cast<int>(f->lapCap));
            if (total > 5 * f->lapDefault) {
                if (wp >= 5 * f->lapDefault) {
                    DMX_WNG("[%s] buffer size (%d) perhaps invalid : writeLoc=%d, readLoc=%d, wp=%d\n", f->name,
                            static_cast<int>(total), static_cast<int>(f->writeLoc), static_cast<int>(f->readLoc),
                            static_cast<int>(wp));
                    drop_to(f, wp);
                    return DRTPF_ERR_DEPENDENCY;
                }
                DMX_WNG("[%s] maybe after nfull section : writeLoc=%d, readLoc=%d, wp=%d\n", f->name,
                        static_cast<int>(f->writeLoc), static_cast<int>(f->readLoc), static_cast<int>(wp));
                f->readLoc = 0;
                f->writeLoc = wp;
                tail = 0;
                total = wp;
            }
            if (f->lapCap < total && alloc_lap_buf(f, total) != 0) {
                DMX_WNG("[%s] writeLoc=%d, readLoc=%d, wp=%d\n", f->name, static_cast<int>(f->writeLoc),
                        static_cast<int>(f->readLoc), static_cast<int>(wp));
                drop_to(f, wp);
                return DRTPF_ERR_DEPENDENCY;
            }
        }
        f->writeLoc = wp;
        copy_lapped(f, tail, wp);
        base = f->lapBuf;
        off = 0;
        end = total;
    } else {
        if (lap_buffer_free(f)) alloc_lap_buf(f, 0);
        f->writeLoc = wp;
        base = f->ring;
        off = f->readLoc;
        end = wp == 0 ? S : wp;  // 0: the data ends exactly at the ring's end
    }
    tell_nfull_locked(f);

    uint32_t skipped = 0;
    operation_t *handled = nullptr;
    uint32_t complete = 0;
    while (end - off >= 3) {
        const uint8_t *s = base + off;
        const uint8_t tid = s[0];
        const int slot = static_cast<int>(tid) - f->baseTableId;
        operation_t *op = slot >= 0 && slot < f->slotCount ? f->slots[slot] : nullptr;
        if (op == nullptr) {
            if (section_trace_quiet(tid)) DMX_DBG("%s : invalid table (0x%02x)\n", f->name, tid);
            else DMX_WNG("%s : invalid table (0x%02x)\n", f->name, tid);
            if (skipped == 0)
                DMX_WNG("%s : invalid table userReadOffset=%d, wp=%d, writeLoc=%d, readLoc=%d\n", f->name,
                        static_cast<int>(f->userReadLoc), static_cast<int>(wp), static_cast<int>(f->writeLoc),
                        static_cast<int>(f->readLoc));
            skipped += end - off;
            handled = nullptr;
            break;
        }
        const uint32_t length = ((static_cast<uint32_t>(s[1] & 0x0F) << 8) | s[2]) + 3;
        if (length > end - off) break;  // walked again with the next result
        if (length < 7 || length > f->lapDefault) {
            DMX_ERR("[%s] ignore section (illegal section length %d)\n", f->name, static_cast<int>(length));
            skipped += length;
        } else if (!(f->runningMask & (1u << slot))) {
            if (section_trace_quiet(tid)) DMX_DBG("%s : invalid status %x (0x%02x)\n", f->name, op->state, tid);
            else DMX_WNG("%s : invalid status %x (0x%02x)\n", f->name, op->state, tid);
            skipped += length;
        } else if (has_crc(s) && quarn::broadcast::crc32_mpeg2(s, length) != 0) {
            // A corrupted copy must not mark its section as received: the good repeat would
            // then be refused as a duplicate.
            DMX_WNG("[%s] CRC error (table 0x%02x, length %d)\n", f->name, tid, static_cast<int>(length));
            op->crcDropped++;
            skipped += length;
        } else {
            DMX_DBG("[%s|%4d] %s[%d] detected (length=%4d)\n", "demux", __LINE__, f->name, op->filterId,
                    static_cast<int>(length));
            note_delivered(f, op->filterId, length);
            disarm_timer_locked(op);
            uint32_t tracking = 0;
            complete = 0;
            const int accepted = op->update != nullptr ? op->update(op, s, length, &complete, &tracking) : 1;
            handled = op;
            if (accepted) {
                f->current = s;
                if (!notify_filter_result(f, op, s, length, tracking)) return 0;
                skipped = 0;
            } else {
                skipped += length;
            }
        }
        f->readLoc = static_cast<uint32_t>((static_cast<uint64_t>(f->readLoc) + length) % S);
        off += length;
    }

    if (skipped != 0) {
        f->readLoc = f->writeLoc;
        if (f->allReleased) {
            f->userReadLoc = f->writeLoc;
        } else if (f->outstanding != nullptr) {
            f->outstanding->extra += skipped;
        } else if (f->writeLoc == (f->userReadLoc + skipped) % S) {
            f->userReadLoc = f->writeLoc;
            f->allReleased = 1;
        }
        tell_nfull_locked(f);
        if (handled != nullptr) arm_timer_locked(handled);
    } else if (handled != nullptr) {
        f->readLoc = f->writeLoc;
        if (f->userReadLoc == f->writeLoc) f->allReleased = 1;
        if (!complete || handled->repeat) {
            tell_nfull_locked(f);
            arm_timer_locked(handled);
        } else {
            stop_operation_section_locked(f, handled, kNoPid);
        }
    }
    trace_positions(f);
    return 0;
}

uint32_t result_operation_pes(filter_t *f, const pd_filter_result_t &r) {
    if (!f->pes.running) {
        DMX_WNG("filter is not running\n");
        return DRTPF_ERR_WRONG_STATE;
    }
    if (made_before_reset(f, r)) return DRTPF_ERR_DEPENDENCY;
    const uint32_t S = f->bufSize;
    if (r.status == PD_FILTER_STATUS_NEAR_FULL) {
        print_nfull(f, false);
        if (nothing_held(f)) recover_nfull_locked(f);
        else f->nearFull = 1;
        return DRTPF_ERR_DEPENDENCY;
    }
    const uint32_t wp = r.endPos;
    if (wp >= S || f->ring == nullptr) return DRTPF_ERR_DEPENDENCY;
    if (wp == f->readLoc) {
        DMX_INFO("[%s] Oops! wp == filter->readLoc ?? (this is not error)\n", f->name);
        return DRTPF_ERR_DEPENDENCY;
    }
    f->writeLoc = wp;
    const uint8_t *base;
    uint32_t off, end;
    if (wp != 0 && wp < f->readLoc) {
        const uint32_t tail = S - f->readLoc;
        DMX_INFO("[%s] lapped! (%d+%d) %p\n", f->name, static_cast<int>(tail), static_cast<int>(wp),
                 static_cast<void *>(f->lapBuf));
        // A span longer than the lap buffer would be copied past its end: grow the buffer
        // for it, or drop the span when the zone has no room.
        if (f->lapCap < tail + wp && alloc_lap_buf(f, tail + wp) != 0) {
            DMX_WNG("[%s] PES span of %d bytes dropped\n", f->name, static_cast<int>(tail + wp));
            f->readLoc = f->writeLoc;
            if (f->allReleased) f->userReadLoc = f->writeLoc;
            tell_nfull_locked(f);
            return DRTPF_ERR_DEPENDENCY;
        }
        copy_lapped(f, tail, wp);
        base = f->lapBuf;
        off = 0;
        end = tail + wp;
    } else {
        if (lap_buffer_free(f) && f->lapCap > f->lapDefault) alloc_lap_buf(f, 0);
        base = f->ring;
        off = f->readLoc;
        end = wp == 0 ? S : wp;
    }
    while (off < end) {
        const uint8_t *p = base + off;
        if (end - off < 6 || p[0] != 0 || p[1] != 0 || p[2] != 1) {
            DMX_WNG("invalid start code\n");
            f->readLoc = f->writeLoc;
            break;
        }
        const uint32_t length = ((static_cast<uint32_t>(p[4]) << 8) | p[5]) + 6;
        if (length > end - off || length > kPesMax) {
            DMX_WNG("invalid PES size\n");
            f->readLoc = f->writeLoc;
            break;
        }
        if (dtv_queue_nearly_full()) {
            // The models that read PES post to the DTV dispatcher themselves, and it posts to
            // them: PES must not take its last slots. The packet is given back unread, as the
            // section manager drops programme-guide sections in the same case.
            DMX_WNG("[%s] PES dropped: DTV dispatcher queue nearly full\n", f->name);
            f->readLoc = static_cast<uint32_t>((static_cast<uint64_t>(f->readLoc) + length) % S);
            if (f->allReleased) f->userReadLoc = f->readLoc;
            else if (f->outstanding != nullptr) f->outstanding->extra += length;
            off += length;
            continue;
        }
        if (!notify_filter_result(f, nullptr, p, length, 0)) return 0;
        f->readLoc = static_cast<uint32_t>((static_cast<uint64_t>(f->readLoc) + length) % S);
        off += length;
    }
    if (f->readLoc == f->userReadLoc) f->allReleased = 1;
    tell_nfull_locked(f);
    return 0;
}

}  // namespace demux

using namespace demux;

extern "C" {

uint32_t Demux_GetData(demux_data_t *d, uint8_t **out, uint32_t *length) {
    if (d == nullptr) {
        DMX_WNG("Demux_GetData : invalid dataId\n");
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    if (out != nullptr) *out = d->section;
    if (length != nullptr) *length = d->length;
    return 0;
}

uint32_t Demux_ReleaseData(demux_data_t *d) {
    if (d == nullptr || d->filter == nullptr) {
        DMX_WNG("Demux_ReleaseData : invalid dataId\n");
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    filter_t *f = reinterpret_cast<filter_t *>(d->filter);
    pthread_mutex_lock(&f->mutex);
    // Records come back in delivery order: this one's return is that of all before it.
    if (static_cast<int32_t>(d->sequence - f->givenBack) > 0) f->givenBack = d->sequence;
    if (d->generation != f->generation) {
        // Delivered before the ring was reset (a start, stop or recovery): its positions are
        // those of the old ring. Taking them as the reader's would move the device's limit
        // into data the demux has not walked yet, which the device would then write over.
        // Once the last such record is back, the limit follows the reader of the new ring.
        if (f->outstanding == d) f->outstanding = nullptr;
        if (f->stale && static_cast<int32_t>(f->givenBack - f->staleLast) >= 0) {
            f->stale = 0;
            tell_nfull_locked(f);
        }
        if (f->nearFull && nothing_held(f)) recover_nfull_locked(f);
        pthread_mutex_unlock(&f->mutex);
        push_data(d);
        return 0;
    }
    if (f->stale && static_cast<int32_t>(f->givenBack - f->staleLast) >= 0) f->stale = 0;
    f->userReadLoc = static_cast<uint32_t>((static_cast<uint64_t>(d->readLoc) + d->releaseLength + d->extra) % f->bufSize);
    tell_nfull_locked(f);
    if (f->outstanding == d) f->outstanding = nullptr;
    if (f->nearFull) {
        if (nothing_held(f)) recover_nfull_locked(f);
    } else if (f->readLoc == f->userReadLoc) {
        f->allReleased = 1;
    }
    pthread_mutex_unlock(&f->mutex);
    push_data(d);
    return 0;
}

}  // extern "C"
