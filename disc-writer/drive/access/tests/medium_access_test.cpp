// Sector access and the packet caches over a packet access with the rules of a DVD-R: tracks
// written only at their next writable address, unwritten packets unreadable, reservations that
// split the open track. Each packet read and written below is logged.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "disc-writer/drive/access/medium_access.h"

namespace {

constexpr ODFS_ERROR kReadError = 0x87E01100u, kUnwritten = 0x87E02100u, kBadAddress = 0x87E02102u,
                     kWriteError = 0x87E00C00u;

class FakeDisc : public CRefCountImpl, public IMediumPacketAccess {
 public:
  struct Track {
    unsigned start, size, nwa;
  };
  explicit FakeDisc(unsigned packet = 16, unsigned capacity = 16 * 1024) : m_packet(packet) {
    m_tracks.push_back({0, capacity, 0});
  }
  ODFS_REFCOUNT_FORWARDS

  unsigned GetPacketLength() override { return m_packet; }
  ODFS_ERROR ReadPacket(unsigned lba, unsigned char* data, unsigned mode) override {
    log.push_back("R " + std::to_string(lba) + (mode ? " m" + std::to_string(mode) : ""));
    if (failReads.count(lba)) return kReadError;
    const Track* t = TrackOf(lba);
    if (!t || lba >= t->nwa) return kUnwritten;
    Fill(lba, data);
    return ODFS_SUCCESS;
  }
  ODFS_ERROR WritePacket(unsigned lba, const unsigned char* data, unsigned mode, unsigned char flags) override {
    log.push_back("W " + std::to_string(lba) + (mode ? " m" + std::to_string(mode) : "") +
                  (flags ? " f" + std::to_string(flags) : ""));
    if (failWrites.count(lba)) return kWriteError;
    Track* t = TrackOf(lba);
    if (!t) return kBadAddress;
    if (lba == t->nwa) {
      t->nwa += m_packet;
    } else if (!(overwritable && lba < t->nwa)) {
      return kBadAddress;
    }
    m_data[lba].assign(data, data + Bytes());
    return ODFS_SUCCESS;
  }
  ODFS_ERROR GetTrackInfoFromLBA(unsigned lba, ODFS_MEDIUM_TRACK_INFO& info) override {
    const Track* t = TrackOf(lba);
    if (!t) return ODFS_E_INVALID_MEDIUM_ADDRESS;
    info = InfoOf(*t, static_cast<unsigned>(t - m_tracks.data()) + 1);
    return ODFS_SUCCESS;
  }
  ODFS_ERROR GetAllTrackInfo(ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks) override {
    tracks.Resize(static_cast<uint32_t>(m_tracks.size()));
    for (size_t i = 0; i < m_tracks.size(); ++i) tracks[static_cast<uint32_t>(i)] = InfoOf(m_tracks[i], static_cast<unsigned>(i) + 1);
    return ODFS_SUCCESS;
  }
  // The open (last) track ends at lba; a new one begins there.
  ODFS_ERROR ReserveTrackLBA(unsigned lba) override {
    log.push_back("reserve " + std::to_string(lba));
    Track& last = m_tracks.back();
    if (lba <= last.nwa || lba >= last.start + last.size) return kBadAddress;
    const Track next{lba, last.start + last.size - lba, lba};
    last.size = lba - last.start;
    m_tracks.push_back(next);
    return ODFS_SUCCESS;
  }
  ODFS_ERROR GetDefectiveBlocks(ODFS::CMyArray<USB_SECTOR_BLOCK>& blocks) override {
    blocks.Resize(0);
    return ODFS_SUCCESS;
  }
  unsigned char IsReadOnlyMedium() override { return readOnly; }
  unsigned char IsModified() override { return 0; }
  unsigned char IsOverwritten() override { return 0; }
  void ClearOverwriteStatus() override {}
  ODFS_ERROR FlushMediumCache() override {
    log.push_back("flush");
    return ODFS_SUCCESS;
  }

  size_t Bytes() const { return static_cast<size_t>(m_packet) * ODFS_SECTOR_SIZE; }
  // A packet as written (zeros where nothing was).
  std::vector<uint8_t> Packet(unsigned lba) {
    std::vector<uint8_t> p(Bytes());
    Fill(lba, p.data());
    return p;
  }
  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(log);
    return out;
  }
  Track& track(size_t i) { return m_tracks[i]; }

  std::vector<std::string> log;
  std::set<unsigned> failReads, failWrites;
  bool overwritable = false;  // writes below the next writable address (a restricted-overwrite disc)
  unsigned char readOnly = 0;

 private:
  Track* TrackOf(unsigned lba) {
    for (Track& t : m_tracks)
      if (lba >= t.start && lba < t.start + t.size) return &t;
    return nullptr;
  }
  ODFS_MEDIUM_TRACK_INFO InfoOf(const Track& t, unsigned number) const {
    ODFS_MEDIUM_TRACK_INFO info{};
    info.uTrackNumber = number;
    info.uSessionNumber = 1;
    info.uStartLBA = t.start;
    info.uTrackSize = t.size;
    info.uFreeBlocks = t.start + t.size - t.nwa;
    info.uNextWritableLBA = t.nwa < t.start + t.size ? t.nwa : ODFS_INVALID_LBA;
    info.uLastRecordedLBA = t.nwa > t.start ? t.nwa - 1 : ODFS_INVALID_LBA;
    info.uTrackState = 1;
    return info;
  }
  void Fill(unsigned lba, unsigned char* data) {
    const auto it = m_data.find(lba);
    if (it == m_data.end()) std::memset(data, 0, Bytes());
    else std::memcpy(data, it->second.data(), Bytes());
  }

  const unsigned m_packet;
  std::vector<Track> m_tracks;
  std::map<unsigned, std::vector<uint8_t>> m_data;
};

using Log = std::vector<std::string>;

std::vector<uint8_t> Pattern(size_t sectors, uint8_t seed) {
  std::vector<uint8_t> p(sectors * ODFS_SECTOR_SIZE);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(seed + i / ODFS_SECTOR_SIZE);
  return p;
}

class Access : public ::testing::Test {
 protected:
  Access() { disc.AddRef(); }
  // Writes whole packets at the disc's next writable address, past every cache.
  void record(unsigned packets) {
    for (unsigned i = 0; i < packets; ++i) {
      const unsigned lba = disc.track(0).nwa;
      ASSERT_EQ(disc.WritePacket(lba, Pattern(16, static_cast<uint8_t>(lba)).data(), 2, 0), ODFS_SUCCESS);
    }
    disc.take();
  }
  FakeDisc disc;
  std::vector<uint8_t> packet = std::vector<uint8_t>(16 * ODFS_SECTOR_SIZE);
};

// ---- CMediumAccess

TEST_F(Access, SectorsAcrossPacketsAreReadAndWrittenByPacket) {
  record(3);
  CMediumAccess access(&disc);
  std::vector<uint8_t> got(20 * ODFS_SECTOR_SIZE);
  ASSERT_EQ(access.Read(10, got.data(), 20, 0), ODFS_SUCCESS);  // sectors 10 to 29
  EXPECT_EQ(disc.take(), (Log{"R 0", "R 16"}));
  EXPECT_EQ(got[0], 10);
  EXPECT_EQ(got[19 * ODFS_SECTOR_SIZE], 16 + 13);
  EXPECT_EQ(access.Read(0, nullptr, 1, 0), ODFS_E_INVALID_ARG);
  EXPECT_EQ(access.Read(40, got.data(), 16, 0), kUnwritten);  // the first failed read
}

TEST_F(Access, APartialWriteReadsItsPacketsFirst) {
  disc.overwritable = true;
  record(3);
  CMediumAccess access(&disc);
  // 3 sectors at 5: packet 0 read, changed, written.
  ASSERT_EQ(access.Write(5, Pattern(3, 0xA0).data(), 3, 0, 0x44), ODFS_SUCCESS);
  EXPECT_EQ(disc.take(), (Log{"R 0", "W 0"}));  // the write flags are not passed on
  std::vector<uint8_t> p = disc.Packet(0);
  EXPECT_EQ(p[4 * ODFS_SECTOR_SIZE], 4);
  EXPECT_EQ(p[5 * ODFS_SECTOR_SIZE], 0xA0);
  EXPECT_EQ(p[7 * ODFS_SECTOR_SIZE], 0xA2);
  EXPECT_EQ(p[8 * ODFS_SECTOR_SIZE], 8);
  // From 14 to 33: the first and last packets read, the whole one between written as given.
  ASSERT_EQ(access.Write(14, Pattern(20, 0xC0).data(), 20, 0, 0), ODFS_SUCCESS);
  EXPECT_EQ(disc.take(), (Log{"R 0", "R 32", "W 0", "W 16", "W 32"}));
  EXPECT_EQ(disc.Packet(32)[2 * ODFS_SECTOR_SIZE], 32 + 2);
  EXPECT_EQ(disc.Packet(32)[1 * ODFS_SECTOR_SIZE], 0xC0 + 19);
}

TEST_F(Access, OnlyAnUnwrittenPacketIsTakenForZerosWhenItsReadFails) {
  record(1);
  CMediumAccess access(&disc);
  // The packet at the next writable address is unwritten: zeros around the new sectors.
  ASSERT_EQ(access.Write(21, Pattern(3, 0xB0).data(), 3, 0, 0), ODFS_SUCCESS);
  EXPECT_EQ(disc.take(), (Log{"R 16", "W 16"}));
  std::vector<uint8_t> p = disc.Packet(16);
  EXPECT_EQ(p[4 * ODFS_SECTOR_SIZE], 0);
  EXPECT_EQ(p[5 * ODFS_SECTOR_SIZE], 0xB0);
  EXPECT_EQ(p[8 * ODFS_SECTOR_SIZE], 0);
  // A written packet whose read fails (a transient error): the error, and nothing written over
  // its other sectors.
  disc.overwritable = true;
  disc.failReads = {0};
  EXPECT_EQ(access.Write(5, Pattern(3, 0xD0).data(), 3, 0, 0), kReadError);
  EXPECT_EQ(disc.take(), (Log{"R 0"}));
  EXPECT_EQ(disc.Packet(0)[4 * ODFS_SECTOR_SIZE], 4);
  // Nothing of a range is written when its last packet cannot be read.
  disc.failReads = {16};
  EXPECT_EQ(access.Write(0, Pattern(20, 0xE0).data(), 20, 0, 0), kReadError);
  EXPECT_EQ(disc.take(), (Log{"R 16"}));
}

// ---- CCachedMediumAccess

class Cached : public Access {
 protected:
  void SetUp() override {
    disc.overwritable = true;
    record(40);
    ODFS_ERROR err = 1;
    cache = new CCachedMediumAccess(&disc, err);
    cache->AddRef();
    ASSERT_EQ(err, ODFS_SUCCESS);
  }
  void TearDown() override { cache->Release(); }
  uint8_t first_byte(unsigned lba, unsigned mode) {
    EXPECT_EQ(cache->ReadPacket(lba, packet.data(), mode), ODFS_SUCCESS);
    return packet[0];
  }
  CCachedMediumAccess* cache = nullptr;
};

TEST_F(Cached, DataSlotsAreDirectMappedByPacketNumber) {
  EXPECT_EQ(first_byte(0, 0), 0);
  EXPECT_EQ(first_byte(0, 0), 0);
  EXPECT_EQ(disc.take(), (Log{"R 0"}));
  EXPECT_EQ(first_byte(256, 0), 0);  // packet 16: the same slot as packet 0
  EXPECT_EQ(first_byte(0, 0), 0);
  EXPECT_EQ(disc.take(), (Log{"R 256", "R 0"}));
  // Mode 2 uses a slot that holds the packet, and reads past the cache otherwise.
  EXPECT_EQ(first_byte(0, 2), 0);
  EXPECT_EQ(first_byte(16, 2), 16);
  EXPECT_EQ(disc.take(), (Log{"R 16 m2"}));
  // Mode 0 writes through its slot.
  ASSERT_EQ(cache->WritePacket(32, Pattern(16, 0x70).data(), 0, 4), ODFS_SUCCESS);
  EXPECT_EQ(first_byte(32, 0), 0x70);
  EXPECT_EQ(disc.take(), (Log{"W 32 f4"}));
}

TEST_F(Cached, TheWriteBackSlotWritesItsPacketOutBeforeTakingAnother) {
  ASSERT_EQ(cache->WritePacket(16, Pattern(16, 0x11).data(), 1, 4), ODFS_SUCCESS);
  ASSERT_EQ(cache->WritePacket(16, Pattern(16, 0x12).data(), 1, 4), ODFS_SUCCESS);  // collected
  EXPECT_EQ(disc.take(), Log{});
  ASSERT_EQ(cache->WritePacket(48, Pattern(16, 0x13).data(), 1, 0), ODFS_SUCCESS);
  EXPECT_EQ(disc.take(), (Log{"W 16 m2 f4"}));
  EXPECT_EQ(disc.Packet(16)[0], 0x12);
  // Reading another packet into the slot writes it out too.
  EXPECT_EQ(first_byte(64, 1), 64);
  EXPECT_EQ(disc.take(), (Log{"W 48 m2", "R 64 m1"}));
  // The flush writes a dirty slot only, then flushes below.
  ASSERT_EQ(cache->WritePacket(80, Pattern(16, 0x14).data(), 1, 0), ODFS_SUCCESS);
  disc.failWrites = {80};
  EXPECT_EQ(cache->FlushMediumCache(), kWriteError);
  disc.failWrites.clear();
  EXPECT_EQ(cache->FlushMediumCache(), ODFS_SUCCESS);  // still dirty after the failure
  EXPECT_EQ(cache->FlushMediumCache(), ODFS_SUCCESS);
  EXPECT_EQ(disc.take(), (Log{"W 80 m2", "W 80 m2", "flush", "flush"}));
}

TEST_F(Cached, ThePacketInTheWriteBackSlotIsServedAndReplacedInEveryMode) {
  // A mode-0 read of it during the write-back: the newer data.
  ASSERT_EQ(cache->WritePacket(16, Pattern(16, 0x21).data(), 1, 0), ODFS_SUCCESS);
  EXPECT_EQ(first_byte(16, 0), 0x21);
  EXPECT_EQ(first_byte(16, 2), 0x21);
  EXPECT_EQ(disc.take(), Log{});
  // A mode-2 write of it takes it out of the slot; the flush does not write the older copy.
  ASSERT_EQ(cache->WritePacket(16, Pattern(16, 0x22).data(), 2, 0), ODFS_SUCCESS);
  ASSERT_EQ(cache->FlushMediumCache(), ODFS_SUCCESS);
  EXPECT_EQ(disc.take(), (Log{"W 16 m2", "flush"}));
  EXPECT_EQ(disc.Packet(16)[0], 0x22);
  // So does a mode-0 write; a data slot's copy from before a mode-1 write is not served.
  EXPECT_EQ(first_byte(32, 0), 32);
  ASSERT_EQ(cache->WritePacket(32, Pattern(16, 0x31).data(), 1, 0), ODFS_SUCCESS);
  EXPECT_EQ(first_byte(32, 0), 0x31);
  ASSERT_EQ(cache->WritePacket(32, Pattern(16, 0x32).data(), 0, 0), ODFS_SUCCESS);
  ASSERT_EQ(cache->FlushMediumCache(), ODFS_SUCCESS);
  EXPECT_EQ(disc.Packet(32)[0], 0x32);
  EXPECT_EQ(first_byte(32, 1), 0x32);
  // A mode-0 write that fails leaves nothing in its slot that the disc does not hold.
  disc.take();
  disc.failWrites = {64};
  EXPECT_EQ(cache->WritePacket(64, Pattern(16, 0x41).data(), 0, 0), kWriteError);
  disc.failWrites.clear();
  EXPECT_EQ(first_byte(64, 0), 64);
  EXPECT_EQ(disc.take(), (Log{"W 64", "R 64"}));
  // A failed write of the slot's packet keeps the slot as it was.
  ASSERT_EQ(cache->WritePacket(80, Pattern(16, 0x51).data(), 1, 0), ODFS_SUCCESS);
  disc.failWrites = {80};
  EXPECT_EQ(cache->WritePacket(80, Pattern(16, 0x52).data(), 2, 0), kWriteError);
  disc.failWrites.clear();
  EXPECT_EQ(first_byte(80, 0), 0x51);
}

TEST_F(Cached, ConstructionAndReadOnlyMedia) {
  ODFS_ERROR err = 0;
  CCachedMediumAccess none(nullptr, err);
  EXPECT_EQ(err, ODFS_E_INVALID_ARG);
  EXPECT_EQ(none.GetPacketLength(), 0u);
  EXPECT_EQ(none.ReadPacket(0, packet.data(), 0), ODFS_E_INVALID_OPERATION);
  FakeDisc empty(0);
  empty.AddRef();
  CCachedMediumAccess unknown(&empty, err);
  EXPECT_EQ(err, ODFS_E_UNKNOWN_MEDIUM);
  EXPECT_EQ(unknown.WritePacket(0, packet.data(), 0, 0), ODFS_E_UNKNOWN_MEDIUM);
  disc.readOnly = 1;
  EXPECT_EQ(cache->WritePacket(0, packet.data(), 0, 0), ODFS_E_READ_ONLY_MEDIUM);
  EXPECT_EQ(cache->FlushMediumCache(), ODFS_E_READ_ONLY_MEDIUM);
}

// ---- CTrackCachedMediumAccess

class TrackCached : public Access {
 protected:
  CTrackCachedMediumAccess* make(unsigned options) {
    ODFS_ERROR err = 1;
    auto* t = new CTrackCachedMediumAccess(&disc, options, err);
    t->AddRef();
    EXPECT_EQ(err, ODFS_SUCCESS);
    return t;
  }
  ODFS_MEDIUM_TRACK_INFO track_of(IMediumPacketAccess* access, unsigned lba) {
    ODFS_MEDIUM_TRACK_INFO info{};
    EXPECT_EQ(access->GetTrackInfoFromLBA(lba, info), ODFS_SUCCESS);
    return info;
  }
};

TEST_F(TrackCached, AGapIsPaddedAndTheLastPacketHeld) {
  CTrackCachedMediumAccess* t = make(0);
  ASSERT_EQ(t->WritePacket(32, Pattern(16, 0x90).data(), 0, 4), ODFS_SUCCESS);
  EXPECT_EQ(disc.take(), (Log{"W 0 m2", "W 16 m2"}));  // zeros, flags 0
  EXPECT_EQ(track_of(t, 0).uNextWritableLBA, 48u);   // shown as written
  EXPECT_EQ(track_of(t, 0).uLastRecordedLBA, 47u);
  EXPECT_EQ(track_of(&disc, 0).uNextWritableLBA, 32u);
  EXPECT_TRUE(t->IsModified());
  // The held packet can still change, and is read from memory.
  ASSERT_EQ(t->WritePacket(32, Pattern(16, 0x91).data(), 0, 4), ODFS_SUCCESS);
  ASSERT_EQ(t->ReadPacket(32, packet.data(), 0), ODFS_SUCCESS);
  EXPECT_EQ(packet[0], 0x91);
  EXPECT_EQ(disc.take(), Log{});
  // The next packet commits it.
  ASSERT_EQ(t->WritePacket(48, Pattern(16, 0x92).data(), 0, 0), ODFS_SUCCESS);
  EXPECT_EQ(disc.take(), (Log{"W 32 m2 f4"}));
  ASSERT_EQ(t->FlushMediumCache(), ODFS_SUCCESS);
  EXPECT_EQ(disc.take(), (Log{"W 48 m2", "flush"}));
  EXPECT_FALSE(t->IsModified());
  EXPECT_EQ(disc.Packet(32)[0], 0x91);
  t->Release();
}

TEST_F(TrackCached, WithReservationsAGapBecomesATrack) {
  CTrackCachedMediumAccess* t = make(CTrackCachedMediumAccess::kReserveGaps);
  ASSERT_EQ(t->WritePacket(32, Pattern(16, 0x90).data(), 0, 0), ODFS_SUCCESS);
  EXPECT_EQ(disc.take(), (Log{"reserve 32"}));
  const ODFS_MEDIUM_TRACK_INFO second = track_of(t, 32);
  EXPECT_EQ(second.uTrackNumber, 2u);
  EXPECT_EQ(second.uNextWritableLBA, 48u);
  EXPECT_EQ(track_of(t, 0).uNextWritableLBA, 0u);  // the gap stays open
  t->Release();
}

TEST_F(TrackCached, APacketThatFillsItsTrackShowsTheTrackFull) {
  disc.track(0).size = 64;
  CTrackCachedMediumAccess* t = make(0);
  ASSERT_EQ(t->WritePacket(48, Pattern(16, 1).data(), 0, 0), ODFS_SUCCESS);
  ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO> all;
  ASSERT_EQ(t->GetAllTrackInfo(all), ODFS_SUCCESS);
  ASSERT_EQ(all.GetSize(), 1u);
  EXPECT_EQ(all[0].uNextWritableLBA, ODFS_INVALID_LBA);
  EXPECT_EQ(all[0].uLastRecordedLBA, ODFS_INVALID_LBA);
  EXPECT_EQ(all[0].uFreeBlocks, 0u);
  EXPECT_EQ(all[0].uTrackState, 1u);
  t->Release();
}

TEST_F(TrackCached, AnOverwriteFlushesFirstAndIsMarked) {
  disc.overwritable = true;
  record(2);
  CTrackCachedMediumAccess* t = make(0);
  ASSERT_EQ(t->WritePacket(32, Pattern(16, 0x60).data(), 0, 0), ODFS_SUCCESS);  // held
  EXPECT_FALSE(t->IsOverwritten());
  ASSERT_EQ(t->WritePacket(0, Pattern(16, 0x61).data(), 0, 4), ODFS_SUCCESS);
  EXPECT_EQ(disc.take(), (Log{"W 32 m2", "W 0 m2"}));  // flags 0 without the option
  EXPECT_TRUE(t->IsOverwritten());
  t->ClearOverwriteStatus();
  EXPECT_FALSE(t->IsOverwritten());
  t->Release();
  t = make(CTrackCachedMediumAccess::kKeepOverwriteFlags);
  ASSERT_EQ(t->WritePacket(0, Pattern(16, 0x62).data(), 0, 4), ODFS_SUCCESS);
  EXPECT_EQ(disc.take(), (Log{"W 0 m2 f4"}));
  t->Release();
  // Without caching every write goes straight through.
  t = make(CTrackCachedMediumAccess::kNoCaching);
  ASSERT_EQ(t->WritePacket(48, Pattern(16, 0x63).data(), 0, 4), ODFS_SUCCESS);
  EXPECT_EQ(disc.take(), (Log{"W 48 f4"}));
  t->Release();
}

TEST_F(TrackCached, AFlushReportsTheFirstPacketThatFailsAndKeepsItHeld) {
  // Two open tracks, each with a held packet at its next writable address.
  ASSERT_EQ(disc.ReserveTrackLBA(64), ODFS_SUCCESS);
  disc.take();
  CTrackCachedMediumAccess* t = make(0);
  ASSERT_EQ(t->WritePacket(0, Pattern(16, 0x70).data(), 0, 0), ODFS_SUCCESS);
  ASSERT_EQ(t->WritePacket(64, Pattern(16, 0x71).data(), 0, 0), ODFS_SUCCESS);
  EXPECT_EQ(disc.take(), Log{});
  disc.failWrites = {64};
  EXPECT_EQ(t->FlushMediumCache(), kWriteError);
  EXPECT_EQ(disc.take(), (Log{"W 0 m2", "W 64 m2"}));  // no flush below
  EXPECT_TRUE(t->IsModified());
  ASSERT_EQ(t->ReadPacket(64, packet.data(), 0), ODFS_SUCCESS);
  EXPECT_EQ(packet[0], 0x71);  // still held
  EXPECT_EQ(disc.take(), Log{});
  disc.failWrites.clear();
  EXPECT_EQ(t->FlushMediumCache(), ODFS_SUCCESS);
  EXPECT_EQ(disc.take(), (Log{"W 64 m2", "flush"}));
  EXPECT_EQ(disc.Packet(64)[0], 0x71);
  EXPECT_FALSE(t->IsModified());
  t->Release();
}

}  // namespace
