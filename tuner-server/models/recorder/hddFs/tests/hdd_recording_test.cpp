// The HDD title store's data path on a temporary storage: a recording written in chunks
// (PID changes, a gap, no-data marks), its cluster files byte for byte and through ffprobe,
// its time map read back VOBU by VOBU, user data and thumbnails with their checksums, and the
// recovery of a recording whose process was killed.
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>

#include "tuner-server/models/recorder/hddFs/hdd_fs_internal.h"
#include "tuner-server/models/recorder/hddFs/tests/hdd_fixture.h"

using namespace hddfs;

namespace {

// A short MPEG-2 broadcast-like stream in 192-byte timestamped packets, made by ffmpeg.
std::vector<uint8_t> tts_stream() {
  // mpegts_m2ts_mode 1 makes the muxer put a 4-byte timestamp before each 188-byte transport
  // packet, which gives the 192-byte unit that kPacket counts. The sync byte 0x47 is therefore at
  // offset 4 of a packet, not 0.
  const std::string cmd =
      "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=30 -f lavfi -i sine=frequency=440 "
      "-t 3 -c:v mpeg2video -b:v 800k -c:a mp2 -f mpegts -mpegts_m2ts_mode 1 @OUT@";
  const std::string file = quarn::testing::tool_fixture_path("hdd-store", cmd, ".m2ts");
  // A failed ffmpeg run gives an empty stream; the caller's size check then fails the test before
  // anything is recorded.
  if (!quarn::testing::make_fixture(file, cmd)) return {};
  return quarn::testing::read_bytes(file);
}

// A buffer whose start is 4,096-aligned, as the producer's ring is.
struct Aligned {
  // aligned_alloc wants a size that is a multiple of the alignment, so n is rounded up to whole
  // 4,096-byte blocks: 5,000 becomes 8,192.
  explicit Aligned(size_t n) : p(static_cast<uint8_t*>(std::aligned_alloc(4096, (n + 4095) / 4096 * 4096))) {}
  ~Aligned() { std::free(p); }
  // The destructor frees p, so a copy would free the same block twice.
  Aligned(const Aligned&) = delete;
  Aligned& operator=(const Aligned&) = delete;
  uint8_t* p;
};

// One write to the store. The position and length are counted in packets of the source buffer, so
// the same list drives both write_chunk and expected_bytes and the two cannot drift apart.
struct Chunk {
  uint32_t first_packet, packets;
  uint32_t start, end;  // ticks
  uint32_t video, audio, pts;
  uint8_t new_vob;
};

// What the store puts in the cluster files for the chunks: before each chunk, null filler
// packets (the chunk's first timestamp, a null-packet header, 0xFF) until the position has the
// 512-byte phase of the chunk's address; at the close, 0xFF up to a whole 4,096-byte block.
std::vector<uint8_t> expected_bytes(const std::vector<uint8_t>& ts, const std::vector<Chunk>& chunks) {
  // Built without the padding of the last block, since the caller needs the unpadded size as well
  // for its packet count and its read-back check.
  std::vector<uint8_t> out;
  for (const Chunk& c : chunks) {
    const size_t at = size_t(c.first_packet) * kPacket;
    // A filler adds 192 bytes, and 192 and 512 are 3 and 8 times 64, so the position runs through
    // all eight 64-byte phases and the loop ends after at most seven fillers. From 192 bytes to
    // phase 0 it takes the full seven: 192 * 8 = 1,536 = 3 * 512. A chunk that follows on from the
    // previous one in the source is already in phase and gets none.
    while (out.size() % 512 != at % 512) {
      uint8_t pkt[kPacket];
      std::memset(pkt, 0xFF, sizeof pkt);
      std::memcpy(pkt, &ts[at], 4);
      // Sync byte, PID 0x1FFF (the null PID of MPEG transport streams), then payload only with
      // continuity counter 0. Players drop such packets, so filler does not disturb the stream.
      pkt[4] = 0x47, pkt[5] = 0x1F, pkt[6] = 0xFF, pkt[7] = 0x10;
      out.insert(out.end(), pkt, pkt + kPacket);
    }
    out.insert(out.end(), ts.begin() + long(at), ts.begin() + long(at + size_t(c.packets) * kPacket));
  }
  return out;
}

// base has to be 4,096-aligned. The chunk's address then has the same 512-byte phase as its offset
// in the source, which is what expected_bytes computes with.
uint32_t write_chunk(const uint8_t* base, const Chunk& c) {
  HddFsWriteReq q{};
  q.data = base + size_t(c.first_packet) * kPacket;
  q.length = c.packets * kPacket;
  q.startTime = c.start;
  q.endTime = c.end;
  q.vobStartPts = c.pts;
  q.videoPid = c.video;
  q.audioPid = c.audio;
  q.clockOffsetMs = 1000;
  q.newVob = c.new_vob;
  return DRTPF_Model_HddFs_Write(&q, nullptr);
}

// The request is both input and output: a read changes buffer, size, time and flags and fills in
// the PIDs and the next time. Build a new one for each read instead of reusing the last.
HddFsReadReq read_at(uint8_t* buf, uint32_t size, uint32_t time, uint16_t flags = 0) {
  HddFsReadReq q{};
  q.buffer = buf;
  q.size = size;
  q.time = time;
  q.flags = flags;
  return q;
}

}  // namespace

class HddRecordingTest : public HddStoreTest {};

// One recording is followed through its whole life: written in part, played while open, finished,
// then checked as raw cluster bytes, as title entry, as time map and through reads. The later
// numbers all derive from the chunk table below, so a change there has to be carried through to
// them.
TEST_F(HddRecordingTest, ChunksLandInClusterFilesAndReadBackByVobu) {
  const std::vector<uint8_t> ts = tts_stream();
  // With more than 200 packets each of the five chunks has at least 40, and an empty stream stops
  // here.
  ASSERT_GT(ts.size(), 200u * kPacket) << "ffmpeg made no stream";
  const uint32_t total = uint32_t(ts.size() / kPacket);
  // The vector's own memory need not be 4,096-aligned, hence the copy.
  Aligned src(ts.size());
  std::memcpy(src.p, ts.data(), ts.size());
  // The last chunk takes the remainder of the division: 1,003 packets give four chunks of 200 and
  // one of 203.
  const uint32_t q = total / 5;
  // PIDs change at the third chunk; a gap before the fourth; marks between the fourth and fifth.
  const std::vector<Chunk> chunks = {
      {0, q, 0, 90000, 0x100, 0x110, 1000, 1},
      {q, q, 90000, 180000, 0x100, 0x110, 0, 0},
      {2 * q, q, 180000, 225000, 0x101, 0x111, 5000, 0},
      {3 * q, q, 300000, 345000, 0x101, 0x111, 9000, 0},
      {4 * q, total - 4 * q, 420000, 510000, 0x101, 0x111, 0, 0},
  };
  ASSERT_EQ(format(), 0u);
  ASSERT_EQ(DRTPF_Model_HddFs_OpenRecTitle(2, 0x0101, 1, "reserved", 8, 0, 3), 0u);
  // A second recording is refused while one is open, and the first goes on unharmed, as the writes
  // after it show.
  EXPECT_EQ(DRTPF_Model_HddFs_OpenRecTitle(2, 0x0101, 1, nullptr, 0, 0, 3), kHddBadState);
  for (int i = 0; i < 2; i++) ASSERT_EQ(write_chunk(src.p, chunks[i]), 0u) << i;

  // Played while it is being recorded: the recording's own time map.
  std::vector<uint8_t> buf(1 << 20);
  // Titles are numbered from 1.
  uint32_t title = 1;
  ASSERT_EQ(DRTPF_Model_HddFs_OpenPlayTitle(&title, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  HddFsReadReq r = read_at(buf.data(), uint32_t(buf.size()), 0);
  ASSERT_EQ(DRTPF_Model_HddFs_Read(&r, nullptr), 0u);
  EXPECT_TRUE(r.flags & kReadRecording);
  EXPECT_EQ(r.videoPid, 0x100u);
  ASSERT_NE(r.buffer, nullptr);
  EXPECT_EQ(std::memcmp(r.buffer, ts.data(), r.size), 0);
  // The second chunk covers 90000 to 180000 and has been written, yet its time is answered with
  // "not yet" and the no-data flag while the recording is open at this point.
  HddFsReadReq tail = read_at(buf.data(), uint32_t(buf.size()), 170000);
  EXPECT_EQ(DRTPF_Model_HddFs_Read(&tail, nullptr), kHddNotYet);
  EXPECT_TRUE(tail.flags & kReadNoData);
  // Ends the playback but not the recording: the writes that follow still succeed.
  EXPECT_EQ(DRTPF_Model_HddFs_ClosePlayTitle(0), 0u);

  for (int i = 2; i < 4; i++) ASSERT_EQ(write_chunk(src.p, chunks[i]), 0u) << i;
  // The fourth chunk ended at 345000. The mark is reported at 400000, but the map check below
  // finds it at 345000, where the data stopped, with the reasons (1) as its value.
  EXPECT_EQ(DRTPF_Model_HddFs_SetTtsDataErr(400000, 1, 1000), 0u);
  EXPECT_EQ(DRTPF_Model_HddFs_SetTtsDataErr(420000, 1, 1000), 0u);  // same reasons: no new mark
  EXPECT_EQ(DRTPF_Model_HddFs_SetTtsDataErr(410000, 2, 1000), 0u);  // in the past: nothing
  ASSERT_EQ(write_chunk(src.p, chunks[4]), 0u);
  ASSERT_EQ(DRTPF_Model_HddFs_CloseRecTitle(), 0u);

  // The cluster file: what was written, the filler packets and the 0xFF of the last block.
  std::vector<uint8_t> expected = expected_bytes(ts, chunks);
  // Taken before the padding is added: the packet count and the read-back are compared with the
  // data alone.
  const size_t data_bytes = expected.size();
  expected.resize((expected.size() + kBlock - 1) / kBlock * kBlock, 0xFF);
  EXPECT_FALSE(exists("recording_data/ttsData000/00001.bin"));
  const std::vector<uint8_t> cluster = bytes("recording_data/ttsData000/00000.bin");
  ASSERT_EQ(cluster.size(), expected.size());
  EXPECT_TRUE(cluster == expected);
  const std::string probe = quarn::testing::command_output(
      "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" +
      path("recording_data/ttsData000/00000.bin") + "'");
  EXPECT_NE(probe.find("mpeg2video"), std::string::npos) << probe;
  EXPECT_NE(probe.find("mp2"), std::string::npos) << probe;

  const TitleEntry e = entry(1);
  EXPECT_EQ(e.flags & kTitleRecording, 0);
  // The end time of the last chunk; the gap from 225000 to 300000 and the marked period count
  // towards the length.
  EXPECT_EQ(e.length, 510000u);
  EXPECT_EQ(e.waveType, 2);
  EXPECT_EQ(e.protect, 1);
  // From the channel scanner's lists of BS.
  EXPECT_EQ(e.serviceId, 0x0101);
  // The title was opened with service 0x0101 alone; network, TS and frequency come from the
  // channel that hdd_install_bs_lists installed. The frequency bytes 0x26, 0x05 are little-endian:
  // 0x0526 = 1318.
  EXPECT_EQ(e.networkId, 4);
  EXPECT_EQ(e.tsId, 0x4010);
  EXPECT_EQ(e.freq, 1318);
  EXPECT_EQ(e.directSelectionNumber, 0x0101);
  EXPECT_EQ(e.branchNumber, 255);
  const Title2 t2 = title2(1);
  EXPECT_GT(t2.serviceNameLength, 0u);
  EXPECT_EQ(t2.serviceNameLength, std::strlen(t2.serviceName)) << t2.serviceName;
  EXPECT_EQ(std::string(t2.label), "reserved");
  // Packets: data and filler, plus 2 for each of the three VOBs.
  EXPECT_EQ(e.packets(), uint32_t(data_bytes / kPacket) + 6);

  // The time map on the storage: three VOB heads, an end entry closing the VOB before the gap
  // and one at the end, one no-data mark.
  std::vector<uint8_t> mapb = bytes("recording_data/map000.0.bin");
  ASSERT_EQ(mapb.size(), kMapFileSize);
  // The cast relies on the size check just above; a shorter file would be read past its end.
  const TimeMap& m = *reinterpret_cast<const TimeMap*>(mapb.data());
  EXPECT_EQ(m.checksum, map_checksum(m));
  int heads = 0, ends = 0, marks = 0;
  // A head's value is the number of entries in its VOB, itself included, so adding it leads to the
  // next head. A value of 0 would keep the walk in place and ends it, as does any entry that is
  // not a head.
  for (uint32_t i = 0; i < kMapEntries;) {
    if ((m.e[i][0] & kKindMask) != kKindHead || map_value(m.e[i][0]) == 0) break;
    heads++;
    const uint32_t n = map_value(m.e[i][0]);
    // The first two entries of a VOB are its head and its start, so the VOBU, mark and end entries
    // begin at i + 2.
    for (uint32_t k = i + 2; k < i + n; k++) {
      ends += (m.e[k][0] & kKindMask) == kKindEnd;
      if ((m.e[k][0] & kKindMask) == kKindNoData) {
        marks++;
        EXPECT_EQ(map_value(m.e[k][0]), 1u);
        EXPECT_EQ(m.e[k][1], 345000u);
      }
    }
    i += n;
  }
  // Chunks 1 and 2 form the first VOB, the PID change starts the second and the gap the third. The
  // fifth chunk stays in the third, since a marked period opens no new VOB.
  EXPECT_EQ(heads, 3);
  // The first VOB runs straight into the second at 180000 and gets no end entry.
  EXPECT_EQ(ends, 2);
  EXPECT_EQ(marks, 1);

  // Read back VOBU after VOBU: the bytes join up to what was written.
  ASSERT_EQ(DRTPF_Model_HddFs_OpenPlayTitle(&title, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  std::vector<uint8_t> joined;
  uint32_t t = 0;
  int new_vobs = 0, steps = 0;
  // Each read starts at the nextTime of the one before. The step limit and the check that nextTime
  // moves on keep a faulty map from looping for ever.
  for (; steps < 100; steps++) {
    HddFsReadReq s = read_at(buf.data(), uint32_t(buf.size()), t, kReadForward);
    const uint32_t res = DRTPF_Model_HddFs_Read(&s, nullptr);
    if (res == kHddEnd) break;
    ASSERT_EQ(res, 0u) << t;
    EXPECT_FALSE(s.flags & kReadRecording);
    // A period without data returns a null buffer, and its size then holds reasons instead of a
    // byte count, so it must not be appended.
    if (s.buffer) joined.insert(joined.end(), s.buffer, s.buffer + s.size);
    if (s.time == 0) {
      EXPECT_EQ(s.pts, 1000u);
      EXPECT_EQ(s.videoPid, 0x100u);
      EXPECT_EQ(s.audioPid, 0x110u);
    }
    if (s.time == 180000) {
      EXPECT_EQ(s.pts, 5000u);
      EXPECT_EQ(s.videoPid, 0x101u);
    }
    if (s.flags & kReadNewVob) new_vobs++;
    if (s.nextTime <= t) break;
    t = s.nextTime;
  }
  EXPECT_GE(new_vobs, 2);
  // A VOBU skipped or returned twice would show in the total, even where the bytes compared happen
  // to agree.
  EXPECT_EQ(joined.size(), data_bytes);
  EXPECT_TRUE(std::equal(joined.begin(), joined.end(), expected.begin()));

  // At the mark: no data, its reasons in the size; forward moves to the next VOBU.
  HddFsReadReq mark = read_at(buf.data(), uint32_t(buf.size()), 350000);
  EXPECT_EQ(DRTPF_Model_HddFs_Read(&mark, nullptr), 0u);
  EXPECT_TRUE(mark.flags & kReadNoData);
  EXPECT_EQ(mark.buffer, nullptr);
  EXPECT_EQ(mark.size, 1u);
  // 8191 is 0x1FFF, the null PID: there is no stream to select here.
  EXPECT_EQ(mark.videoPid, 8191u);
  HddFsReadReq fwd = read_at(buf.data(), uint32_t(buf.size()), 350000, kReadForward);
  EXPECT_EQ(DRTPF_Model_HddFs_Read(&fwd, nullptr), 0u);
  EXPECT_EQ(fwd.time, 420000u);
  EXPECT_NE(fwd.buffer, nullptr);

  // A VOBU larger than the buffer continues in the next read.
  HddFsReadReq whole = read_at(buf.data(), uint32_t(buf.size()), 0);
  ASSERT_EQ(DRTPF_Model_HddFs_Read(&whole, nullptr), 0u);
  const std::vector<uint8_t> want(whole.buffer, whole.buffer + whole.size);
  // The first VOBU must be larger than 12,288 bytes, or the 8,192-byte buffer below would not
  // prove that a read is split.
  ASSERT_GT(want.size(), 3u * kBlock);
  std::vector<uint8_t> small(2 * kBlock), got;
  HddFsReadReq part = read_at(small.data(), uint32_t(small.size()), 0);
  ASSERT_EQ(DRTPF_Model_HddFs_Read(&part, nullptr), 0u);
  EXPECT_TRUE(part.flags & kReadContinues);
  got.insert(got.end(), part.buffer, part.buffer + part.size);
  // The same time is asked for again on purpose: the open playback remembers how far it got in the
  // VOBU, and each read goes on from there until the flag is cleared.
  for (int i = 0; i < 1000 && (part.flags & kReadContinues); i++) {
    part = read_at(small.data(), uint32_t(small.size()), 0);
    ASSERT_EQ(DRTPF_Model_HddFs_Read(&part, nullptr), 0u);
    got.insert(got.end(), part.buffer, part.buffer + part.size);
  }
  EXPECT_TRUE(got == want);
  // The title's length is an exclusive end: a read at exactly 510000 is already past the data.
  HddFsReadReq past = read_at(buf.data(), uint32_t(buf.size()), 510000);
  EXPECT_EQ(DRTPF_Model_HddFs_Read(&past, nullptr), kHddEnd);
  EXPECT_EQ(DRTPF_Model_HddFs_ClosePlayTitle(0), 0u);
}

// The smallest map a closed recording can leave here: a head counting four entries, the start
// entry, a no-data mark without reasons and an end at 45000. With nothing written no PIDs are
// known, so the head carries the null PID 0x1FFF twice.
TEST_F(HddRecordingTest, CloseWithNothingRecordedLeavesAnEmptyVobAndANoDataPeriod) {
  ASSERT_EQ(format(), 0u);
  ASSERT_EQ(empty_title(), 0u);
  const std::vector<uint8_t> mapb = bytes("recording_data/map000.0.bin");
  ASSERT_EQ(mapb.size(), kMapFileSize);
  const TimeMap& m = *reinterpret_cast<const TimeMap*>(mapb.data());
  EXPECT_EQ(m.e[0][0], map_word0(4, kKindHead));
  EXPECT_EQ(m.e[0][1], head_pids(0x1FFF, 0x1FFF));
  EXPECT_EQ(m.e[2][0], map_word0(0, kKindNoData));
  EXPECT_EQ(m.e[3][0], map_word0(0, kKindEnd));
  EXPECT_EQ(m.e[3][1], 45000u);
  EXPECT_EQ(m.checksum, map_checksum(m));
}

// Works on a map in memory and needs no store. Addresses have 26 bits in an entry, so they start
// again from 0 at 0x4000000; overflow[0] names the entry where that happened, and it and the later
// ones count 0x4000000 more. Entry 3 with 0x10 thus means 0x4000010, while entry 2 keeps
// 0x3FFFF00.
TEST(HddTimeMap, OverflowEntriesAddTwoToTheTwentySixthToLaterAddresses) {
  std::vector<uint8_t> mem(kMapFileSize, 0);
  TimeMap& m = *reinterpret_cast<TimeMap*>(mem.data());
  // The head's 6 covers entries 0 to 5, the end entry included.
  map_set(m, 0, map_word0(6, kKindHead), head_pids(0x100, 0x110));
  map_set(m, 1, 0, 0);
  map_set(m, 2, map_word0(0x3FFFF00, kKindVobu), 0);
  map_set(m, 3, map_word0(0x10, kKindVobu), 45000);  // the address wrapped here
  map_set(m, 4, map_word0(0x20, kKindVobu), 90000);
  map_set(m, 5, map_word0(0x30, kKindEnd), 135000);
  m.overflow[0] = 3;
  EXPECT_EQ(full_address(m, 2), 0x3FFFF00u);
  EXPECT_EQ(full_address(m, 3), 0x10u + (1u << 26));
  EXPECT_EQ(full_address(m, 5), 0x30u + (1u << 26));
  uint64_t a = 0;
  bool at_end = false;
  // 50000 lies between entry 3 (45000) and entry 4 (90000); the earlier one is taken, with its
  // overflow added.
  ASSERT_TRUE(lookup_address(m, 50000, &a, &at_end));
  EXPECT_EQ(a, 0x10u + (1u << 26));
  EXPECT_FALSE(at_end);
  // The time of the end entry itself is still found, but reported as the end.
  ASSERT_TRUE(lookup_address(m, 135000, &a, &at_end));
  EXPECT_TRUE(at_end);
  EXPECT_EQ(a, 0x30u + (1u << 26));
}

TEST_F(HddRecordingTest, UserDataAndThumbnailsRoundTripWithTheirChecksums) {
  ASSERT_EQ(format(), 0u);
  ASSERT_EQ(DRTPF_Model_HddFs_OpenRecTitle(1, 0x400, 0, nullptr, 0, 0, 1), 0u);
  // 14 words are the 56 bytes of a type 1 item; the size is checked again when the item is looked
  // up below.
  uint32_t pids[14] = {0, 0x1F0, 0x1FF, 0x100, 0x110, 0, 0x130, 0x138, 0, 0, 0, 0, 0, 0};
  std::vector<uint32_t> eit(6752 / 4);
  // The multiplier is odd, so the products cut to 32 bits differ for each index, and data read
  // back from a shifted position cannot pass.
  for (size_t i = 0; i < eit.size(); i++) eit[i] = uint32_t(i * 2654435761u);
  const uint32_t t1 = 1000, t2 = 90000;
  EXPECT_EQ(DRTPF_Model_HddFs_WriteUsrData(1, pids, sizeof pids, &t1, true), 0u);
  EXPECT_EQ(DRTPF_Model_HddFs_WriteUsrData(0, eit.data(), 6752, &t2, true), 0u);
  // An unknown type, a wrong length and a null pointer are refused without using up a record: the
  // thumbnail is found further down in record 2, right after these two items.
  EXPECT_EQ(DRTPF_Model_HddFs_WriteUsrData(3, pids, sizeof pids, &t1, true), kHddBadArg);
  EXPECT_EQ(DRTPF_Model_HddFs_WriteUsrData(1, pids, 6, &t1, true), kHddBadArg);
  EXPECT_EQ(DRTPF_Model_HddFs_WriteUsrData(1, nullptr, 56, &t1, true), kHddBadArg);
  ASSERT_EQ(DRTPF_Model_HddFs_CloseRecTitle(), 0u);

  // A JPEG of 1,001 bytes, padded to 1,004 with the padding count in its last byte.
  std::vector<uint8_t> jpeg(1001);
  for (size_t i = 0; i < jpeg.size(); i++) jpeg[i] = uint8_t(i * 7 + 1);
  jpeg[0] = 0xFF, jpeg[1] = 0xD8;
  // Words instead of bytes give the buffer 4-byte alignment.
  std::vector<uint32_t> padded(1004 / 4);
  std::memcpy(padded.data(), jpeg.data(), jpeg.size());
  // 1,004 - 1,001 = 3 bytes of padding. The reader subtracts this count to give the true size.
  reinterpret_cast<uint8_t*>(padded.data())[1003] = 3;
  EXPECT_EQ(DRTPF_Model_HddFs_WriteThumbnailData(1, padded.data(), 1003), kHddBadArg);
  ASSERT_EQ(DRTPF_Model_HddFs_WriteThumbnailData(1, padded.data(), 1004), 0u);
  EXPECT_EQ(title2(1).thumbnail_count, 1);
  uint32_t size = 0;
  // Without a buffer the call just reports the size, with the padding already taken off.
  ASSERT_EQ(DRTPF_Model_HddFs_ReadThumbnailData(1, nullptr, &size, false), 0u);
  EXPECT_EQ(size, 1001u);
  std::vector<uint32_t> out(1004 / 4);
  ASSERT_EQ(DRTPF_Model_HddFs_ReadThumbnailData(1, out.data(), &size, true), 0u);
  EXPECT_EQ(std::memcmp(out.data(), jpeg.data(), jpeg.size()), 0);
  // A second thumbnail replaces the first.
  reinterpret_cast<uint8_t*>(padded.data())[5] ^= 0x55;
  ASSERT_EQ(DRTPF_Model_HddFs_WriteThumbnailData(1, padded.data(), 1004), 0u);
  ASSERT_EQ(DRTPF_Model_HddFs_ReadThumbnailData(1, out.data(), &size, true), 0u);
  // Byte 5 was 5 * 7 + 1 = 0x24 and is now 0x71, so the old picture cannot pass for the new one.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(out.data())[5], uint8_t(jpeg[5] ^ 0x55));

  // The played title's user data by time.
  uint32_t title = 1;
  ASSERT_EQ(DRTPF_Model_HddFs_OpenPlayTitle(&title, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  // when goes in as the time asked for and comes back as the start of the item found: 50000 in,
  // 1000 out.
  uint32_t when = 50000, item_size = 0;
  int32_t index = -1;
  ASSERT_EQ(DRTPF_Model_HddFs_GetUsrDataId(1, &when, &index, &item_size), 0u);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(item_size, 56u);
  EXPECT_EQ(when, 1000u);
  uint32_t got[14] = {};
  ASSERT_EQ(DRTPF_Model_HddFs_ReadUsrData(index, got, sizeof got), 0u);
  EXPECT_EQ(std::memcmp(got, pids, sizeof pids), 0);
  when = 500;
  // No item yet at that time is a success with index -1, not an error, so callers have to look at
  // the index before they read.
  ASSERT_EQ(DRTPF_Model_HddFs_GetUsrDataId(0, &when, &index, &item_size), 0u);
  EXPECT_EQ(index, -1);  // the EIT item starts later
  when = 100000;
  ASSERT_EQ(DRTPF_Model_HddFs_GetUsrDataId(0, &when, &index, &item_size), 0u);
  // The index counts the records of all types together: the PID item is 0, the EIT item 1.
  EXPECT_EQ(index, 1);
  std::vector<uint32_t> eit_back(eit.size());
  ASSERT_EQ(DRTPF_Model_HddFs_ReadUsrData(index, eit_back.data(), 6752), 0u);
  EXPECT_TRUE(eit_back == eit);
  EXPECT_EQ(DRTPF_Model_HddFs_ReadUsrData(7, got, sizeof got), kHddBadArg);
  EXPECT_EQ(DRTPF_Model_HddFs_ClosePlayTitle(0), 0u);

  // A corrupted item is refused.
  std::string usr;
  // The number before .bin differs from write to write, so the file in use is searched for instead
  // of assumed.
  for (int g = 0; g < 4; g++) {
    const std::string f = "recording_data/usrData000." + std::to_string(g) + ".bin";
    if (exists(f)) usr = f;
  }
  ASSERT_FALSE(usr.empty());
  int fd = ::open(path(usr).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  uint8_t byte = 0;
  // Record 0's data starts at kUsrDataStart, and the PID item was the first one written.
  const off_t item0 = off_t(kUsrDataStart) + 10;  // inside the PID item
  ASSERT_EQ(::pread(fd, &byte, 1, item0), 1);
  // Flipping all bits guarantees a changed byte, whatever value was there.
  byte ^= 0xFF;
  ASSERT_EQ(::pwrite(fd, &byte, 1, item0), 1);
  UsrRecord thumb{};
  // Record 2 is the thumbnail, after the PID and EIT items. Its offset counts from the start of
  // the file, so it can be used for pread as it is.
  ASSERT_EQ(::pread(fd, &thumb, sizeof thumb, 2 * sizeof(UsrRecord)), ssize_t(sizeof thumb));
  EXPECT_EQ(thumb.type, 2u);
  ASSERT_EQ(::pread(fd, &byte, 1, off_t(thumb.offset) + 20), 1);
  byte ^= 0xFF;
  ASSERT_EQ(::pwrite(fd, &byte, 1, off_t(thumb.offset) + 20), 1);
  ::close(fd);
  EXPECT_EQ(DRTPF_Model_HddFs_ReadThumbnailData(1, out.data(), &size, true), kHddBadArg);
  ASSERT_EQ(DRTPF_Model_HddFs_OpenPlayTitle(&title, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  when = 50000;
  // The lookup goes by type and time and still finds the damaged item; the checksum is what makes
  // the read after it fail.
  ASSERT_EQ(DRTPF_Model_HddFs_GetUsrDataId(1, &when, &index, &item_size), 0u);
  EXPECT_EQ(DRTPF_Model_HddFs_ReadUsrData(index, got, sizeof got), kHddBadArg);
  EXPECT_EQ(DRTPF_Model_HddFs_ClosePlayTitle(0), 0u);
}

// ---- Recovery after a killed recording ---------------------------------------------------------

namespace {

// 5,461 * 192 = 1,048,512, which is 64 bytes short of 1 MiB and leaves the position at phase 448
// of 512. As each chunk is written from the same aligned address, three filler packets go before
// each one after the first: 448 + 3 * 192 = 1,024.
constexpr uint32_t kChunkPackets = 5461;  // about 1 MiB
constexpr uint32_t kChunkTicks = 45000;

}  // namespace

// Run by the recovery test in a process of its own: records into the shared storage until past
// two cluster changes, says so, and waits to be killed.
TEST_F(HddRecordingTest, ChildRecordsUntilKilled) {
  // The variable holds the path of the file that tells the parent to go ahead. In an ordinary run
  // it is not set and the test is skipped.
  const char* ready = std::getenv("HDD_TEST_CHILD");
  if (!ready) GTEST_SKIP() << "run by RecoveryAfterAKilledRecording";
  // The parent has already formatted the storage; the child mounts it as it is.
  ASSERT_EQ(mount(), 0u);
  ASSERT_EQ(DRTPF_Model_HddFs_OpenRecTitle(1, 0x400, 0, nullptr, 0, 0, 1), 0u);
  Aligned src(size_t(kChunkPackets) * kPacket);
  for (uint32_t i = 0; i < kChunkPackets; i++) {
    uint8_t* p = src.p + size_t(i) * kPacket;
    std::memset(p, 0, kPacket);
    // The packet's index serves as its timestamp, followed by a header with PID 0x100, the video
    // PID of the writes below.
    std::memcpy(p, &i, 4);
    p[4] = 0x47, p[5] = 0x01, p[6] = 0x00, p[7] = 0x10;
  }
  for (uint32_t n = 0;; n++) {
    HddFsWriteReq q{};
    q.data = src.p;
    q.length = kChunkPackets * kPacket;
    q.startTime = n * kChunkTicks;
    q.endTime = (n + 1) * kChunkTicks;
    q.videoPid = 0x100;
    q.audioPid = 0x110;
    q.clockOffsetMs = 1000;
    ASSERT_EQ(DRTPF_Model_HddFs_Write(&q, nullptr), 0u);
    // Stops after two and a quarter clusters of data, so the third is being filled and two cluster
    // changes lie behind. The sum is done in 64 bits because the byte count can outgrow 32.
    if (uint64_t(n + 1) * q.length > 2ull * kClusterBytes + kClusterBytes / 4) break;
  }
  // Created after the last write has returned, so the parent cannot kill the child before the
  // cluster changes are done.
  std::FILE* f = std::fopen(ready, "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // pause returns after a handled signal, hence the loop. The title is deliberately left open:
  // leaving the test would run TearDown.
  for (;;) pause();
}

TEST_F(HddRecordingTest, RecoveryAfterAKilledRecording) {
  if (std::getenv("HDD_TEST_CHILD")) GTEST_SKIP();
  ASSERT_EQ(format(), 0u);
  // The child works on the same directory, so this process lets go of the storage first and starts
  // it again once the child is gone.
  stop_all();
  const std::string ready = quarn::testing::home() + "/child-ready";
  const pid_t child = spawn_child("HddRecordingTest.ChildRecordsUntilKilled", {"HDD_TEST_CHILD=" + ready});
  ASSERT_GT(child, 0);
  const bool got_ready = file_appears(ready);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Checked after the child has been killed and reaped, so that a child that was too slow is not
  // left running.
  ASSERT_TRUE(got_ready);
  ASSERT_TRUE(exists("recording_data/ttsData000/00001.bin"));

  start_storage();
  ASSERT_EQ(DRTPF_Model_HddFs_Initialize(), 0u);
  // The recovery runs inside the mount; the log line looked for says that title 1 has been
  // restored.
  std::string log = captured([] { EXPECT_EQ(mount(), 0u); });
  EXPECT_NE(log.find("タイトル 1 復活完了"), std::string::npos) << log;
  ASSERT_EQ(DRTPF_Model_HddFs_GetTitleNum(), 1u);
  const TitleEntry e = entry(1);
  EXPECT_EQ(e.flags & kTitleRecording, 0);
  EXPECT_TRUE(title2(1).recordedState & kRecordedStateNoStorage);
  // Closed at its last snapshot: the end of the second cluster, whole chunks in.
  EXPECT_GE(uint64_t(e.length), uint64_t(kClusterBytes) / (uint64_t(kChunkPackets) * kPacket) * kChunkTicks);
  EXPECT_LE(uint64_t(e.packets()) * kPacket, 2ull * kClusterBytes + 64);
  uint32_t title = 1;
  ASSERT_EQ(DRTPF_Model_HddFs_OpenPlayTitle(&title, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  std::vector<uint8_t> buf(1 << 20);
  HddFsReadReq r = read_at(buf.data(), uint32_t(buf.size()), 0);
  ASSERT_EQ(DRTPF_Model_HddFs_Read(&r, nullptr), 0u);
  ASSERT_NE(r.buffer, nullptr);
  // The sync byte behind the 4-byte timestamp: the data starts on a packet border.
  EXPECT_EQ(r.buffer[4], 0x47);
  HddFsReadReq late = read_at(buf.data(), uint32_t(buf.size()), kClusterBytes / (kChunkPackets * kPacket) * kChunkTicks);
  EXPECT_EQ(DRTPF_Model_HddFs_Read(&late, nullptr), 0u);  // data of the second cluster
  EXPECT_EQ(DRTPF_Model_HddFs_ClosePlayTitle(0), 0u);
}

// A VOBU entry is repeated for each further 45,000 ticks begun: 45,000 adds none, 67,500 one and
// 135,000 two. rec.next is the index of the next free map entry, so its growth counts the entries
// added.
TEST_F(HddRecordingTest, LongChunksRepeatTheirVobuEntry) {
  ASSERT_EQ(format(), 0u);
  // Aligned because write_chunk needs it; the second packet's sync byte is at 192 + 4 = 196.
  alignas(4096) static uint8_t pkt[2 * kPacket] = {};
  pkt[4] = pkt[196] = 0x47;
  struct Case {
    uint32_t delta, added;
  } cases[] = {{45000, 0}, {67500, 1}, {135000, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.delta);
    ASSERT_EQ(DRTPF_Model_HddFs_OpenRecTitle(1, 0x400, 0, nullptr, 0, 0, 1), 0u);
    // Starts and ends at 0, so the length of the second chunk alone decides how many entries are
    // added.
    const Chunk first{0, 1, 0, 0, 0x100, 0x110, 0, 1};
    ASSERT_EQ(write_chunk(pkt, first), 0u);
    EXPECT_EQ(ctx().rec.next, 3u);  // head, start, first VOBU
    const Chunk second{1, 1, 0, k.delta, 0x100, 0x110, 0, 0};
    ASSERT_EQ(write_chunk(pkt, second), 0u);
    EXPECT_EQ(ctx().rec.next, 3u + k.added);
    // Marks: a second with the same reasons adds none, one in the past none.
    ASSERT_EQ(DRTPF_Model_HddFs_SetTtsDataErr(k.delta + 1000, 4, 1000), 0u);
    const uint32_t after_mark = ctx().rec.next;
    // One entry more for the mark: 4, 5 and 6 in the three cases.
    EXPECT_EQ(after_mark, 4u + k.added);
    ASSERT_EQ(DRTPF_Model_HddFs_SetTtsDataErr(k.delta + 2000, 4, 1000), 0u);
    // Its reasons are new (8), but its time is before the mark already set, and that alone rules
    // it out.
    ASSERT_EQ(DRTPF_Model_HddFs_SetTtsDataErr(k.delta, 8, 1000), 0u);
    EXPECT_EQ(ctx().rec.next, after_mark);
    // The next case opens a title of its own, which is refused while this one is still recording.
    ASSERT_EQ(DRTPF_Model_HddFs_CloseRecTitle(), 0u);
  }
}

TEST_F(HddRecordingTest, ATitleThatCannotBeRestoredIsRemovedWhenTheCheckRunsAgain) {
  ASSERT_EQ(format(), 0u);
  ASSERT_EQ(empty_title(), 0u);
  // A recording whose process ended before its first snapshot: no time map on the storage.
  ASSERT_EQ(DRTPF_Model_HddFs_OpenRecTitle(1, 0x400, 0, nullptr, 0, 0, 1), 0u);
  // Title 2 is still open here. The identifier of title 1 shows later that the right one of the
  // two was kept.
  const uint32_t uid1 = entry(1).uniqueId;
  stop_all();
  start_storage();
  ASSERT_EQ(DRTPF_Model_HddFs_Initialize(), 0u);
  const std::string log = captured([] { EXPECT_EQ(mount(), 0u); });
  // The message says that title 2 could not be restored.
  EXPECT_NE(log.find("タイトル 2 を復活できませんでした"), std::string::npos) << log;
  EXPECT_EQ(DRTPF_Model_HddFs_GetTitleNum(), 1u);
  EXPECT_EQ(entry(1).uniqueId, uid1);
  // Mounted once more from the storage: the removal was saved, and the check does not bring the
  // title back or take another.
  restart();
  ASSERT_EQ(mount(), 0u);
  EXPECT_EQ(DRTPF_Model_HddFs_GetTitleNum(), 1u);
}

TEST_F(HddRecordingTest, AUserDataTableOutOfStepIsRefused) {
  ASSERT_EQ(format(), 0u);
  ASSERT_EQ(DRTPF_Model_HddFs_OpenRecTitle(1, 0x400, 0, nullptr, 0, 0, 1), 0u);
  uint32_t pids[14] = {0, 0x1F0};
  const uint32_t t = 0;
  ASSERT_EQ(DRTPF_Model_HddFs_WriteUsrData(1, pids, sizeof pids, &t, true), 0u);
  ASSERT_EQ(DRTPF_Model_HddFs_CloseRecTitle(), 0u);
  // 64 words are 256 bytes. On a little-endian machine the last byte is 0x01, a valid padding
  // count of 1.
  std::vector<uint32_t> jpeg(64, 0x01020304);
  ASSERT_EQ(DRTPF_Model_HddFs_WriteThumbnailData(1, jpeg.data(), 256), 0u);
  std::string usr;
  for (int g = 0; g < 4; g++) {
    const std::string f = "recording_data/usrData000." + std::to_string(g) + ".bin";
    if (exists(f)) usr = f;
  }
  ASSERT_FALSE(usr.empty());
  // The first record's data would lie inside the record table.
  int fd = ::open(path(usr).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const uint32_t bad_offset = 16;
  // Record 0 is at the start of the file, so the field's offset in the record is also its offset
  // in the file.
  ASSERT_EQ(::pwrite(fd, &bad_offset, 4, offsetof(UsrRecord, offset)), 4);
  ::close(fd);
  uint32_t size = 0;
  std::vector<uint32_t> out(64);
  // The damaged record belongs to the PID item, not to the thumbnail, but the table is refused as
  // a whole, with kHddBadState where a bad checksum gives kHddBadArg.
  EXPECT_EQ(DRTPF_Model_HddFs_ReadThumbnailData(1, out.data(), &size, true), kHddBadState);
  // Writing is refused too, so nothing is added to a table that cannot be relied on.
  EXPECT_EQ(DRTPF_Model_HddFs_WriteThumbnailData(1, jpeg.data(), 256), kHddBadState);
  uint32_t title = 1;
  ASSERT_EQ(DRTPF_Model_HddFs_OpenPlayTitle(&title, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  uint32_t when = 0;
  // Starts at 0, a valid index, so the -1 expected below must have been set by the call.
  int32_t index = 0;
  ASSERT_EQ(DRTPF_Model_HddFs_GetUsrDataId(1, &when, &index, &size), 0u);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(DRTPF_Model_HddFs_ClosePlayTitle(0), 0u);
}
