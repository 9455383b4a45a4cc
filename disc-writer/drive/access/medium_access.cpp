/*
 * Turns reads and writes of sector ranges into whole-packet calls and provides two caching layers
 * over such calls. CMediumAccess splits a range into packets and merges new sectors into partly
 * covered ones. CCachedMediumAccess keeps packets in slots, one of them for deferred writes;
 * CTrackCachedMediumAccess holds appended packets and sees that each track is written without
 * gaps. All three hold a reference on the access below and release it at the end. The destructors
 * write nothing out, so FlushMediumCache must be called before a cache with deferred packets is
 * let go.
 */
#include "disc-writer/drive/access/medium_access.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "disc-writer/base/odfs/debug_log.h"

namespace {

// Reads a packet; a read that fails counts as a packet of zeros only when the packet is
// unwritten: its track's next writable address is valid and not above it. Otherwise the read's
// error (or the track lookup's) is returned. A packet once written, whose read failed for a
// transient reason, must not be taken for zeros and written back over its neighbours' data.
ODFS_ERROR ReadPacketOrBlank(IMediumPacketAccess* below, unsigned lba, unsigned char* data, unsigned accessMode,
                             unsigned packet) {
  const ODFS_ERROR err = below->ReadPacket(lba, data, accessMode);
  if (err == ODFS_SUCCESS) return ODFS_SUCCESS;
  ODFS_MEDIUM_TRACK_INFO track{};
  const ODFS_ERROR found = below->GetTrackInfoFromLBA(lba, track);
  if (found != ODFS_SUCCESS) return found;
  // With a next writable address of 64, a failed read at 64 or 96 is a blank packet, while one at
  // 32 returns the read's error. A track without a next writable address has no blank packets to
  // offer.
  if (track.uNextWritableLBA == ODFS_INVALID_LBA || track.uNextWritableLBA > lba) return err;
  std::memset(data, 0, static_cast<size_t>(packet) * ODFS_SECTOR_SIZE);
  return ODFS_SUCCESS;
}

// The caches' first steps: a reference on the access below and its packet length.
ODFS_ERROR HoldBelow(IMediumPacketAccess* below, unsigned* packet) {
  if (!below) return ODFS_E_INVALID_ARG;
  // The reference is taken before the packet length is checked, so a constructor that ends with
  // ODFS_E_UNKNOWN_MEDIUM still owes the Release that its destructor makes.
  below->AddRef();
  *packet = below->GetPacketLength();
  return *packet ? ODFS_SUCCESS : ODFS_E_UNKNOWN_MEDIUM;
}

}  // namespace

// ---- CMediumAccess

CMediumAccess::CMediumAccess(IMediumPacketAccess* below) : m_below(below) {
  if (m_below) m_below->AddRef();
}

CMediumAccess::~CMediumAccess() {
  if (m_below) m_below->Release();
}

ODFS_ERROR CMediumAccess::Read(unsigned lba, unsigned char* data, unsigned count, unsigned accessMode) {
  if (!data || !m_below) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMediumAccess::Read()!!");
    return ODFS_E_INVALID_ARG;
  }
  if (count == 0) return ODFS_SUCCESS;
  const unsigned packet = m_below->GetPacketLength();
  if (packet == 0) return ODFS_E_UNKNOWN_MEDIUM;
  CSectorBuffer buffer(packet);
  // A failed allocation shows as a wrong count, so the count is compared after each sizing of a
  // buffer.
  if (buffer.GetCount() != packet) {
    CDebugLog::DebugLog(1, "No memory in CMediumAccess::Read() !!");
    return ODFS_E_NO_MEMORY;
  }
  // The sum is made in 64 bits, since a range near the top of the address space would wrap in 32.
  const uint64_t end = static_cast<uint64_t>(lba) + count;
  // Starts at the packet that holds lba. With packets of 32, lba 40 and count 30, the loop reads
  // the packets at 32 and 64 and copies sectors 40 to 63, then 64 to 69. If a read fails, the
  // sectors copied before it stay in the caller's buffer.
  for (uint64_t at = lba - lba % packet; at < end; at += packet) {
    const ODFS_ERROR err = m_below->ReadPacket(static_cast<unsigned>(at), buffer.GetData(), accessMode);
    if (err != ODFS_SUCCESS) return err;
    const uint64_t from = std::max<uint64_t>(at, lba), to = std::min<uint64_t>(at + packet, end);
    std::memcpy(data + (from - lba) * ODFS_SECTOR_SIZE, buffer.GetData() + (from - at) * ODFS_SECTOR_SIZE,
                (to - from) * ODFS_SECTOR_SIZE);
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CMediumAccess::Write(unsigned lba, const unsigned char* data, unsigned count, unsigned accessMode,
                                unsigned char) {
  if (!data || !m_below) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMediumAccess::Write()!!");
    return ODFS_E_INVALID_ARG;
  }
  if (count == 0) return ODFS_SUCCESS;
  const unsigned packet = m_below->GetPacketLength();
  if (packet == 0) return ODFS_E_UNKNOWN_MEDIUM;
  const uint64_t end = static_cast<uint64_t>(lba) + count;
  const uint64_t first = lba - lba % packet;
  // Taken from the last sector, not from the end: sectors 40 to 63 have end 64, and their last
  // packet is the one at 32, not the one at 64.
  const uint64_t last = (end - 1) - (end - 1) % packet;
  // The packets the range covers in part (the first, the last), read before anything is written.
  const bool headPartial = lba != first || end < first + packet;
  // A range within one packet is dealt with as the head alone, even if it starts on the boundary
  // and ends early; `last != first` keeps that packet from being read and merged a second time.
  const bool tailPartial = last != first && end % packet != 0;
  CSectorBuffer head(headPartial ? packet : 0), tail(tailPartial ? packet : 0);
  if ((headPartial && head.GetCount() != packet) || (tailPartial && tail.GetCount() != packet)) {
    CDebugLog::DebugLog(1, "No memory in CMediumAccess::Write() !!");
    return ODFS_E_NO_MEMORY;
  }
  if (headPartial) {
    const ODFS_ERROR err =
        ReadPacketOrBlank(m_below, static_cast<unsigned>(first), head.GetData(), accessMode, packet);
    if (err != ODFS_SUCCESS) return err;
  }
  // A failure here still leaves the medium as it was, because the head has so far been read and
  // not written.
  if (tailPartial) {
    const ODFS_ERROR err = ReadPacketOrBlank(m_below, static_cast<unsigned>(last), tail.GetData(), accessMode, packet);
    if (err != ODFS_SUCCESS) return err;
  }
  for (uint64_t at = first; at <= last; at += packet) {
    const unsigned char* out = nullptr;
    CSectorBuffer* partial = at == first && headPartial ? &head : at == last && tailPartial ? &tail : nullptr;
    if (partial) {
      // Only the sectors of the caller's range are laid over the packet; the others keep what was
      // read, or zeros where the packet was blank.
      const uint64_t from = std::max<uint64_t>(at, lba), to = std::min<uint64_t>(at + packet, end);
      std::memcpy(partial->GetData() + (from - at) * ODFS_SECTOR_SIZE, data + (from - lba) * ODFS_SECTOR_SIZE,
                  (to - from) * ODFS_SECTOR_SIZE);
      out = partial->GetData();
    } else {
      // The subtraction cannot go below zero: a first packet that begins before lba is partial and
      // takes the other branch.
      out = data + (at - lba) * ODFS_SECTOR_SIZE;  // a whole packet of the caller's
    }
    // Packets go out in rising order, and an error stops the loop with the earlier ones already
    // written.
    const ODFS_ERROR err = m_below->WritePacket(static_cast<unsigned>(at), out, accessMode, 0);
    if (err != ODFS_SUCCESS) return err;
  }
  return ODFS_SUCCESS;
}

// ---- CCachedMediumAccess

CCachedMediumAccess::CCachedMediumAccess(IMediumPacketAccess* below, ODFS_ERROR& err) : m_below(below) {
  if ((err = HoldBelow(below, &m_packet)) != ODFS_SUCCESS) return;
  const auto init = [this](CACHE_INFO& slot) {
    // ODFS_INVALID_LBA marks an empty slot; every lookup compares uLBA, so the buffer's contents
    // do not matter until it is set.
    slot.uLBA = ODFS_INVALID_LBA;
    slot.bDirty = 0;
    slot.bWriteFlags = 0;
    slot.buffer.Resize(m_packet);
    return slot.buffer.GetCount() == m_packet;
  };
  bool ok = init(m_writeBack);
  // init stands before `&& ok` so that it runs for every slot, even after one has failed;
  // otherwise the later slots would keep unset addresses.
  for (CACHE_INFO& slot : m_slots) ok = init(slot) && ok;
  if (!ok) {
    CDebugLog::DebugLog(1, "No memory in CCachedMediumAccess::InitCacheInfo()!!");
    err = ODFS_E_NO_MEMORY;
  }
}

CCachedMediumAccess::~CCachedMediumAccess() {
  if (m_below) m_below->Release();
}

ODFS_ERROR CCachedMediumAccess::Usable(const char* operation) {
  if (!m_below) {
    CDebugLog::DebugLog(1, "Invalid Operation in CCachedMediumAccess::%s()!!", operation);
    return ODFS_E_INVALID_OPERATION;
  }
  if (m_packet == 0) {
    CDebugLog::DebugLog(1, "Unknown Medium in CCachedMediumAccess::%s()!!", operation);
    return ODFS_E_UNKNOWN_MEDIUM;
  }
  return ODFS_SUCCESS;
}

unsigned CCachedMediumAccess::GetPacketLength() { return m_below ? m_below->GetPacketLength() : 0; }

// The dirty mark goes only when the write succeeds. After a failure the slot keeps its packet,
// address and flags, so a later flush can try again.
ODFS_ERROR CCachedMediumAccess::WriteOut(CACHE_INFO& slot) {
  const ODFS_ERROR err = m_below->WritePacket(slot.uLBA, slot.buffer.GetData(), ODFS_ACCESS_DIRECT, slot.bWriteFlags);
  if (err == ODFS_SUCCESS) slot.bDirty = 0;
  return err;
}

ODFS_ERROR CCachedMediumAccess::ReadIntoCache(unsigned lba, unsigned accessMode, bool blankAllowed) {
  CACHE_INFO& slot = accessMode == ODFS_ACCESS_WRITE_BACK ? m_writeBack : DataSlot(lba);
  if (slot.uLBA == lba) return ODFS_SUCCESS;
  // The slot is about to be reused for another address, so a packet that is still waiting in it
  // must reach the medium first. If that fails, the read is refused and the waiting packet stays.
  if (slot.bDirty && slot.uLBA != ODFS_INVALID_LBA) {
    const ODFS_ERROR err = WriteOut(slot);
    if (err != ODFS_SUCCESS) return err;
  }
  // Marked empty before the read, because a read that fails may already have changed part of the
  // buffer, which must not be served under the old address.
  slot.uLBA = ODFS_INVALID_LBA;
  slot.bDirty = 0;
  const ODFS_ERROR err = blankAllowed
                             ? ReadPacketOrBlank(m_below, lba, slot.buffer.GetData(), accessMode, m_packet)
                             : m_below->ReadPacket(lba, slot.buffer.GetData(), accessMode);
  if (err != ODFS_SUCCESS) return err;
  slot.uLBA = lba;
  slot.bWriteFlags = 0;
  return ODFS_SUCCESS;
}

ODFS_ERROR CCachedMediumAccess::ReadPacket(unsigned lba, unsigned char* data, unsigned accessMode) {
  if (const ODFS_ERROR err = Usable("ReadPacket")) return err;
  const size_t bytes = static_cast<size_t>(m_packet) * ODFS_SECTOR_SIZE;
  // Looked at first in every access mode, direct reads included: this slot may hold a packet newer
  // than the medium's copy.
  if (m_writeBack.uLBA == lba) {
    std::memcpy(data, m_writeBack.buffer.GetData(), bytes);
    return ODFS_SUCCESS;
  }
  CACHE_INFO& slot = accessMode == ODFS_ACCESS_WRITE_BACK ? m_writeBack : DataSlot(lba);
  // A direct read does not load a slot, but it is still answered from the data slot below if that
  // happens to hold the address. In the other modes the slot holds lba once ReadIntoCache has
  // succeeded, so only a direct read gets as far as the last line.
  if (accessMode != ODFS_ACCESS_DIRECT) {
    const ODFS_ERROR err = ReadIntoCache(lba, accessMode, false);
    if (err != ODFS_SUCCESS) return err;
  }
  if (slot.uLBA == lba) {
    std::memcpy(data, slot.buffer.GetData(), bytes);
    return ODFS_SUCCESS;
  }
  return m_below->ReadPacket(lba, data, accessMode);
}

ODFS_ERROR CCachedMediumAccess::WritePacket(unsigned lba, const unsigned char* data, unsigned accessMode,
                                            unsigned char writeFlags) {
  if (const ODFS_ERROR err = Usable("WritePacket")) return err;
  if (m_below->IsReadOnlyMedium()) {
    CDebugLog::DebugLog(1, "CCachedMediumAccess::WritePacket() is invoked for readonly medium!!");
    return ODFS_E_READ_ONLY_MEDIUM;
  }
  const size_t bytes = static_cast<size_t>(m_packet) * ODFS_SECTOR_SIZE;
  CACHE_INFO& slot = DataSlot(lba);
  if (accessMode == ODFS_ACCESS_WRITE_BACK) {
    // There is one write-back slot, so a waiting packet of another address is written out before
    // it is replaced. Writing the same address again just replaces the data, and the medium sees
    // the last version alone.
    if (m_writeBack.bDirty && m_writeBack.uLBA != lba && m_writeBack.uLBA != ODFS_INVALID_LBA) {
      const ODFS_ERROR err = WriteOut(m_writeBack);
      if (err != ODFS_SUCCESS) return err;
    }
    std::memcpy(m_writeBack.buffer.GetData(), data, bytes);
    m_writeBack.uLBA = lba;
    m_writeBack.bWriteFlags = writeFlags;
    m_writeBack.bDirty = 1;
    if (slot.uLBA == lba) slot.uLBA = ODFS_INVALID_LBA;  // its copy is older now
    return ODFS_SUCCESS;
  }
  ODFS_ERROR err = ODFS_SUCCESS;
  if (accessMode == ODFS_ACCESS_DIRECT) {
    // The cached copy is dropped whether or not the write succeeds, so the next read of this
    // address asks the medium.
    if (slot.uLBA == lba) slot.uLBA = ODFS_INVALID_LBA;
    err = m_below->WritePacket(lba, data, ODFS_ACCESS_DIRECT, writeFlags);
  } else {
    // Written through: the slot takes the data and the medium gets it in the same call. Data slots
    // are therefore never dirty, and the packet of another address that lay here can be
    // overwritten without being saved.
    std::memcpy(slot.buffer.GetData(), data, bytes);
    slot.uLBA = lba;
    slot.bWriteFlags = writeFlags;
    err = m_below->WritePacket(lba, data, ODFS_ACCESS_NORMAL, writeFlags);
    // The slot must not serve data the medium does not hold.
    if (err != ODFS_SUCCESS) slot.uLBA = ODFS_INVALID_LBA;
  }
  // The newer packet is on the medium: the write-back slot's older copy must not be served, nor
  // written over it by the next flush. A write that failed leaves the slot as it was.
  if (err == ODFS_SUCCESS && m_writeBack.uLBA == lba) {
    m_writeBack.uLBA = ODFS_INVALID_LBA;
    m_writeBack.bDirty = 0;
  }
  return err;
}

ODFS_ERROR CCachedMediumAccess::GetTrackInfoFromLBA(unsigned lba, ODFS_MEDIUM_TRACK_INFO& info) {
  return m_below ? m_below->GetTrackInfoFromLBA(lba, info) : ODFS_E_INVALID_OPERATION;
}

ODFS_ERROR CCachedMediumAccess::GetAllTrackInfo(ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks) {
  return m_below ? m_below->GetAllTrackInfo(tracks) : ODFS_E_INVALID_OPERATION;
}

ODFS_ERROR CCachedMediumAccess::ReserveTrackLBA(unsigned lba) {
  return m_below ? m_below->ReserveTrackLBA(lba) : ODFS_E_INVALID_OPERATION;
}

ODFS_ERROR CCachedMediumAccess::GetDefectiveBlocks(ODFS::CMyArray<USB_SECTOR_BLOCK>& blocks) {
  return m_below ? m_below->GetDefectiveBlocks(blocks) : ODFS_E_INVALID_OPERATION;
}

// With no access below, the medium is reported as read-only, unmodified and not overwritten.
unsigned char CCachedMediumAccess::IsReadOnlyMedium() { return m_below ? m_below->IsReadOnlyMedium() : 1; }
unsigned char CCachedMediumAccess::IsModified() { return m_below ? m_below->IsModified() : 0; }
unsigned char CCachedMediumAccess::IsOverwritten() { return m_below ? m_below->IsOverwritten() : 0; }
void CCachedMediumAccess::ClearOverwriteStatus() {
  if (m_below) m_below->ClearOverwriteStatus();
}

ODFS_ERROR CCachedMediumAccess::FlushMediumCache() {
  if (const ODFS_ERROR err = Usable("FlushMediumCache")) return err;
  if (m_below->IsReadOnlyMedium()) {
    CDebugLog::DebugLog(1, "CCachedMediumAccess::FlushMediumCache() is invoked for readonly medium!!");
    return ODFS_E_READ_ONLY_MEDIUM;
  }
  // The deferred packet goes down before the access below is flushed, so that flush covers it as
  // well. The slot keeps its address afterwards and goes on serving reads.
  if (m_writeBack.bDirty && m_writeBack.uLBA != ODFS_INVALID_LBA) {
    const ODFS_ERROR err = WriteOut(m_writeBack);
    if (err != ODFS_SUCCESS) return err;
  }
  return m_below->FlushMediumCache();
}

// ---- CTrackCachedMediumAccess

CTrackCachedMediumAccess::CTrackCachedMediumAccess(IMediumPacketAccess* below, unsigned options, ODFS_ERROR& err)
    : m_below(below), m_options(options) {
  if ((err = HoldBelow(below, &m_packet)) != ODFS_SUCCESS) return;
  // The packet of zeros is needed only where gaps are padded; with kReserveGaps they are reserved
  // instead and no buffer is made.
  if (!(m_options & kReserveGaps)) {
    m_zero.Resize(m_packet);
    if (m_zero.GetCount() != m_packet) {
      CDebugLog::DebugLog(1, "No memory in CTrackCachedMediumAccess::CTrackCachedMediumAccess()!!");
      err = ODFS_E_NO_MEMORY;
      return;
    }
    std::memset(m_zero.GetData(), 0, static_cast<size_t>(m_packet) * ODFS_SECTOR_SIZE);
  }
}

CTrackCachedMediumAccess::~CTrackCachedMediumAccess() {
  if (m_below) m_below->Release();
}

unsigned CTrackCachedMediumAccess::GetPacketLength() { return m_below ? m_below->GetPacketLength() : 0; }

ODFS_ERROR CTrackCachedMediumAccess::ReadPacket(unsigned lba, unsigned char* data, unsigned accessMode) {
  if (!(m_options & kNoCaching)) {
    // A held packet may not be on the medium yet, so it has to be answered from here. An entry of
    // the wrong size is one whose buffer could not be allocated in WritePacket, and is reported
    // rather than passed over.
    if (TRACK_CACHE_INFO* held = m_held.Get(lba)) {
      if (held->buffer.GetCount() != m_packet) {
        CDebugLog::DebugLog(1, "No Memory is detected in CTrackCachedMediumAccess::ReadPacket()!!");
        return ODFS_E_NO_MEMORY;
      }
      std::memcpy(data, held->buffer.GetData(), static_cast<size_t>(m_packet) * ODFS_SECTOR_SIZE);
      return ODFS_SUCCESS;
    }
  }
  return m_below->ReadPacket(lba, data, accessMode);
}

ODFS_ERROR CTrackCachedMediumAccess::WritePacket(unsigned lba, const unsigned char* data, unsigned accessMode,
                                                 unsigned char writeFlags) {
  ODFS_MEDIUM_TRACK_INFO track{};
  // Asked of the access below, not of this class's own GetTrackInfoFromLBA, which counts held
  // packets as written. The steps that follow need the address the medium itself will take next.
  ODFS_ERROR err = m_below->GetTrackInfoFromLBA(lba, track);
  if (err != ODFS_SUCCESS) return err;
  if (track.uNextWritableLBA == ODFS_INVALID_LBA || track.uNextWritableLBA > lba) {
    // An overwrite: what is held goes first, then the packet, at once.
    if ((err = FlushTrackCache()) != ODFS_SUCCESS) return err;
    err = m_below->WritePacket(lba, data, ODFS_ACCESS_DIRECT, (m_options & kKeepOverwriteFlags) ? writeFlags : 0);
    if (err == ODFS_SUCCESS) m_bOverwritten = 1;
    return err;
  }
  // An append: the packets from the next writable address up to it come first.
  for (unsigned at = track.uNextWritableLBA; at < lba; at += m_packet) {
    // With packets of 32, a next writable address of 64 and a write to 160, this visits 64, 96 and
    // 128. Each one that is held is written and let go; each one that is not is a gap, to be
    // reserved or filled with zeros.
    if (TRACK_CACHE_INFO* held = m_held.Get(at)) {
      if (held->buffer.GetCount() != m_packet) {
        CDebugLog::DebugLog(1, "No Memory is detected in CTrackCachedMediumAccess::WritePacket()(1)!!");
        return ODFS_E_NO_MEMORY;
      }
      if ((err = m_below->WritePacket(at, held->buffer.GetData(), ODFS_ACCESS_DIRECT, held->bWriteFlags)) !=
          ODFS_SUCCESS)
        return err;
      // Let go only after its write has succeeded, so an error above leaves the packet held.
      m_held.Delete(at);
      continue;
    }
    if (m_options & kReserveGaps) {
      // One reservation for lba takes the place of the zero packets, so the loop ends here.
      if ((err = m_below->ReserveTrackLBA(lba)) != ODFS_SUCCESS) return err;
      if ((err = m_below->GetTrackInfoFromLBA(lba, track)) != ODFS_SUCCESS) return err;
      break;
    }
    CDebugLog::DebugLog(2, "Packet Gap is padded in CTrackCachedMediumAccess::WritePacket()!![LBA=%08x]", at);
    if ((err = m_below->WritePacket(at, m_zero.GetData(), ODFS_ACCESS_DIRECT, 0)) != ODFS_SUCCESS) return err;
  }
  // Nothing is held in this mode and m_bModified is not set, so IsModified gives the answer of the
  // access below.
  if (m_options & kNoCaching) return m_below->WritePacket(lba, data, accessMode, writeFlags);
  if (accessMode == ODFS_ACCESS_DIRECT) {
    // An older held copy must not be served after this write, nor be written over it by a later
    // flush.
    m_held.Delete(lba);
    if ((err = m_below->WritePacket(lba, data, ODFS_ACCESS_DIRECT, writeFlags)) != ODFS_SUCCESS) return err;
  } else {
    TRACK_CACHE_INFO* held = m_held.Get(lba);
    if (!held) {
      if (!m_held.Set(lba, TRACK_CACHE_INFO{})) return ODFS_E_NO_MEMORY;
      held = m_held.Get(lba);
      // The entry is stored first and its buffer sized in place. If that fails the entry stays in
      // the map with the wrong count, which is why every user of a held packet compares the count.
      held->buffer.Resize(m_packet);
    }
    if (held->buffer.GetCount() != m_packet) {
      CDebugLog::DebugLog(1, "No Memory is detected in CTrackCachedMediumAccess::WritePacket()(2)!!");
      return ODFS_E_NO_MEMORY;
    }
    std::memcpy(held->buffer.GetData(), data, static_cast<size_t>(m_packet) * ODFS_SECTOR_SIZE);
    held->bWriteFlags = writeFlags;
  }
  m_bModified = 1;
  return ODFS_SUCCESS;
}

// Makes a track look as if the packet held at its next writable address were already recorded.
// With packets of 32 and one held at 64, the caller sees 96 as the next writable address and 32
// free blocks fewer, and so appends behind the held packet.
void CTrackCachedMediumAccess::ShowHeld(ODFS_MEDIUM_TRACK_INFO& track) {
  if (track.uNextWritableLBA == ODFS_INVALID_LBA || !m_held.Get(track.uNextWritableLBA)) return;
  // The held packet is the track's last one, as at address 64 in a track from 0 of 96 sectors, so
  // the track is shown as full, with no next address and no free blocks. The sums are 64-bit so
  // that they cannot wrap.
  if (static_cast<uint64_t>(track.uNextWritableLBA) + m_packet == static_cast<uint64_t>(track.uStartLBA) + track.uTrackSize) {
    track.uNextWritableLBA = ODFS_INVALID_LBA;
    track.uLastRecordedLBA = ODFS_INVALID_LBA;
    track.uFreeBlocks = 0;
    track.uTrackState = 1;
    return;
  }
  track.uNextWritableLBA += m_packet;
  // Held at 0, since the unsigned count would wrap if fewer blocks than a packet were left.
  track.uFreeBlocks = track.uFreeBlocks > m_packet ? track.uFreeBlocks - m_packet : 0;
  if (track.uLastRecordedLBA != ODFS_INVALID_LBA) track.uLastRecordedLBA += m_packet;
}

ODFS_ERROR CTrackCachedMediumAccess::GetTrackInfoFromLBA(unsigned lba, ODFS_MEDIUM_TRACK_INFO& info) {
  const ODFS_ERROR err = m_below->GetTrackInfoFromLBA(lba, info);
  if (err == ODFS_SUCCESS && !(m_options & kNoCaching)) ShowHeld(info);
  return err;
}

ODFS_ERROR CTrackCachedMediumAccess::GetAllTrackInfo(ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks) {
  const ODFS_ERROR err = m_below->GetAllTrackInfo(tracks);
  // Without caching there are no held packets, and the tracks are passed on as the access below
  // reports them.
  if (err == ODFS_SUCCESS && !(m_options & kNoCaching))
    for (uint32_t i = 0; i < tracks.GetSize(); ++i) ShowHeld(tracks[i]);
  return err;
}

ODFS_ERROR CTrackCachedMediumAccess::ReserveTrackLBA(unsigned lba) { return m_below->ReserveTrackLBA(lba); }

ODFS_ERROR CTrackCachedMediumAccess::GetDefectiveBlocks(ODFS::CMyArray<USB_SECTOR_BLOCK>& blocks) {
  return m_below->GetDefectiveBlocks(blocks);
}

unsigned char CTrackCachedMediumAccess::IsReadOnlyMedium() { return m_below->IsReadOnlyMedium(); }

unsigned char CTrackCachedMediumAccess::IsModified() { return m_bModified ? 1 : m_below->IsModified(); }

ODFS_ERROR CTrackCachedMediumAccess::FlushMediumCache() {
  // Held packets go down first, so that the flush below includes them; if one fails, the access
  // below is not flushed and the error is returned.
  const ODFS_ERROR err = FlushTrackCache();
  if (err != ODFS_SUCCESS) return err;
  return m_below->FlushMediumCache();
}

ODFS_ERROR CTrackCachedMediumAccess::FlushTrackCache() {
  if ((m_options & kNoCaching) || m_held.GetCount() == 0) {
    m_bModified = 0;
    return ODFS_SUCCESS;
  }
  std::vector<uint32_t> order;
  order.reserve(m_held.GetCount());
  // The addresses are copied out before any write, because the loop below deletes entries and must
  // not do so while the map is being walked.
  m_held.ForEach([&order](const ODFS::CMap<TRACK_CACHE_INFO, 13>::MAP_ELEMENT& e) { order.push_back(e.key); });
  for (uint32_t lba : order) {
    TRACK_CACHE_INFO* held = m_held.Get(lba);
    // The error a packet gets if its buffer was never allocated: it is not written, and the flush
    // fails instead of leaving it out silently.
    ODFS_ERROR err = ODFS_E_NO_MEMORY;
    if (held->buffer.GetCount() == m_packet)
      err = m_below->WritePacket(lba, held->buffer.GetData(), ODFS_ACCESS_DIRECT, held->bWriteFlags);
    if (err != ODFS_SUCCESS) {
      // Reported, and kept: a volume whose last packets never reached the disc is not finished.
      CDebugLog::DebugLog(1, "Failed to write the packet [LBA=%08x] in CTrackCachedMediumAccess::FlushTrackCache()!!(err=%08x)",
                          lba, err);
      return err;
    }
    m_held.Delete(lba);
  }
  // Reached only when every held packet has been written; after an error the mark stays, and
  // IsModified goes on returning 1.
  m_bModified = 0;
  return ODFS_SUCCESS;
}
