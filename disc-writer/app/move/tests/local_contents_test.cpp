// The local cache written from 192-byte units and read back: block layout, null padding, the
// PCR index, reading by blocks and from a PCR offset, and the index's stream name rule.
#include "disc-writer/app/move/local_contents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "disc-writer/bdav/testing/recording.h"
#include "tools/testing/testing.h"

namespace tolva {
namespace {

using Bytes = std::vector<uint8_t>;

// A 192-byte unit: 4 timestamp bytes, then a packet of the PID, with a PCR base when given.
Bytes unit(uint16_t pid, uint8_t fill, int64_t pcr_base = -1, bool empty_adaptation = false) {
  // A negative pcr_base means no PCR. Bytes that are not set below keep the fill, so neighbouring
  // units differ in their payload and a lost or swapped packet shows when streams are compared.
  Bytes u(kCacheUnitSize, fill);
  // Four distinct non-zero prefix bytes: one that slipped into the stream would break the
  // comparison with the bare packets.
  u[0] = 0x12, u[1] = 0x34, u[2] = 0x56, u[3] = 0x78;
  uint8_t* p = u.data() + 4;
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(pid >> 8);
  p[2] = static_cast<uint8_t>(pid);
  p[3] = 0x10;
  if (pcr_base >= 0 || empty_adaptation) {
    p[3] = 0x30;
    // Length 7 is one flags byte plus six PCR bytes. With length 0 there is no flags byte, so the
    // next byte already belongs to the payload.
    p[4] = empty_adaptation ? 0 : 7;
    // Set in the empty case too, as a decoy: a writer that tests this bit without first checking
    // the length would record a PCR that does not exist.
    p[5] = 0x10;
    if (!empty_adaptation) {
      // The 33-bit base goes into p[6] to p[9] from the top, eight bits each, with its last bit in
      // p[10]. For 900000 the bytes are 00 06 DD D0, then 7E.
      p[6] = static_cast<uint8_t>(pcr_base >> 25);
      p[7] = static_cast<uint8_t>(pcr_base >> 17);
      p[8] = static_cast<uint8_t>(pcr_base >> 9);
      p[9] = static_cast<uint8_t>(pcr_base >> 1);
      p[10] = static_cast<uint8_t>((pcr_base & 1) << 7 | 0x7E);
      p[11] = 0;
    }
  }
  return u;
}

Bytes units(size_t count, int pcr_every = 0) {
  Bytes all;
  for (size_t i = 0; i < count; ++i) {
    // With pcr_every 0 the first test stops the expression, so there is no division by zero and no
    // unit gets a PCR.
    const bool pcr = pcr_every > 0 && i % pcr_every == 0;
    // Bases start at 900000, not 0, so a reader's times show whether the first PCR was subtracted.
    // The fill is the unit's number modulo 256.
    const Bytes u = unit(0x100, static_cast<uint8_t>(i), pcr ? 900000 + static_cast<int64_t>(i) * 3000 : -1);
    all.insert(all.end(), u.begin(), u.end());
  }
  return all;
}

// The expected stream: each unit without its 4-byte prefix. An incomplete unit at the end is left
// out.
Bytes packets_of(const Bytes& all_units) {
  Bytes out;
  for (size_t at = 0; at + kCacheUnitSize <= all_units.size(); at += kCacheUnitSize)
    out.insert(out.end(), all_units.begin() + at + 4, all_units.begin() + at + kCacheUnitSize);
  return out;
}

struct Written {
  std::string index;   // full index path
  std::string stream;  // full stream path
};

// Writes the pieces into a new cache of the folder; the writer is gone (index saved) on return.
Written write_cache(const std::string& folder, const std::vector<Bytes>& pieces, bool finish = true) {
  LocalContentsCreater writer(folder.c_str(), folder.size());
  EXPECT_TRUE(writer.usable());
  uint64_t pcr = 0;
  for (const Bytes& piece : pieces) EXPECT_EQ(writer.setRawStream(piece.data(), piece.size(), &pcr), 0);
  // Without finishStream only what the writer has already put out as whole blocks reaches the
  // file, which is how a test can tell blocks from padding.
  if (finish) {
    EXPECT_EQ(writer.finishStream(), 0);
  }
  char name[32];
  size_t length = 0;
  EXPECT_EQ(writer.getUrl(name, sizeof name, &length), 0);
  // "/rec", five digits and ".xml" make 4 + 5 + 4 = 13 characters, the terminator not counted.
  EXPECT_EQ(length, 13u);
  const std::string index = folder + name;
  // The stream's name is the index's without ".xml", as in /rec01234.xml and /rec01234. The name
  // brings its own slash, so the folder is joined to it directly.
  return {index, index.substr(0, index.size() - 4)};
}

class LocalCache : public ::testing::Test {
 protected:
  quarn::testing::TempDir dir_{"dw-cache"};
  const std::string& folder() { return dir_.path(); }
};

TEST_F(LocalCache, BlocksAndSplitsGiveTheSameStream) {
  const Bytes input = units(192);
  // Not finished on purpose: 192 packets are exactly 12 blocks of 16, so all of them must be in
  // the file without a final flush.
  const Written whole = write_cache(folder(), {input}, false);
  const Bytes stream = quarn::testing::read_bytes(whole.stream);
  EXPECT_EQ(stream.size(), 12 * kCacheBlockSize);  // 192 × 188: no padding needed, none held
  EXPECT_EQ(stream, packets_of(input));
  // Split 100 bytes into a packet, and 2 bytes into a prefix.
  for (size_t cut : {kCacheUnitSize * 5 + 4 + 100, kCacheUnitSize * 7 + 2}) {
    SCOPED_TRACE(cut);
    const Written split =
        write_cache(folder(), {Bytes(input.begin(), input.begin() + cut), Bytes(input.begin() + cut, input.end())});
    // These two writers were finished and the first was not. Equal streams therefore also show
    // that finishing adds nothing when the data ends on a block boundary.
    EXPECT_EQ(quarn::testing::read_bytes(split.stream), stream);
  }
}

TEST_F(LocalCache, FinishPadsTheLastBlockWithNullPackets) {
  // 17 packets fill one block of 16 and begin a second, which leaves 15 null packets to add.
  const Bytes input = units(17);
  const Written w = write_cache(folder(), {input});
  const Bytes stream = quarn::testing::read_bytes(w.stream);
  ASSERT_EQ(stream.size(), 2 * kCacheBlockSize);
  const Bytes packets = packets_of(input);
  EXPECT_TRUE(std::equal(packets.begin(), packets.end(), stream.begin()));
  for (size_t at = 17 * kCachePacketSize; at < stream.size(); at += kCachePacketSize) {
    // Bytes 1F FF carry PID 0x1FFF, the null packet's, so demultiplexers skip the padding.
    EXPECT_EQ((Bytes(stream.begin() + at, stream.begin() + at + 4)), (Bytes{0x47, 0x1F, 0xFF, 0x00}));
    EXPECT_TRUE(std::all_of(stream.begin() + at + 4, stream.begin() + at + kCachePacketSize,
                            [](uint8_t b) { return b == 0xFF; }));
  }
  // A writer that received nothing leaves an empty stream file.
  const Written empty = write_cache(folder(), {});
  EXPECT_TRUE(quarn::testing::read_bytes(empty.stream).empty());
  struct stat st {};
  ASSERT_EQ(stat(empty.stream.c_str(), &st), 0);
  // The mask drops the file type bits. What remains says that only the owner may read and write
  // the cache.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LocalCache, PcrPairsAndOpeningAtAnOffset) {
  // A PCR every 40 units (0.0333 s apart), a packet whose adaptation field is empty but whose
  // flags byte reads as PCR, and 400 units in all.
  Bytes input = units(400, 40);
  // Its 0xAA payload has the PCR flag byte in place but an adaptation length of 0. Inserted as the
  // fourth unit, it also shifts every later packet by one.
  const Bytes empty_af = unit(0x100, 0xAA, -1, true);
  input.insert(input.begin() + 3 * kCacheUnitSize, empty_af.begin(), empty_af.end());
  const Written w = write_cache(folder(), {input});
  LocalContentsParser reader(w.index.c_str(), w.index.size());
  ASSERT_TRUE(reader.getIsOk());
  EXPECT_EQ(reader.streamPath(), w.stream);
  const auto& pairs = reader.pairs();
  // 400 / 40 = 10. An eleventh pair would mean that the decoy had been counted.
  ASSERT_EQ(pairs.size(), 10u);
  // Times are relative to the first PCR, and the offset is the end of the packet that carries it:
  // hence 0 and 188, not 900000 and 0.
  EXPECT_EQ(pairs[0], (std::pair<int64_t, int64_t>(0, 188)));
  for (size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(pairs[i].first, static_cast<int64_t>(i) * 40 * 3000);
    EXPECT_EQ(pairs[i].second % 188, 0);
  }
  const Bytes stream = quarn::testing::read_bytes(w.stream);
  std::vector<uint8_t> block(kCacheBlockSize);
  size_t length = 0;
  // Between the 6th and 7th PCR: the block holding the end of the 6th PCR's packet.
  ASSERT_EQ(reader.openStream(pairs[5].first + 1), 0);
  ASSERT_EQ(reader.getRawStream(block.data(), block.size(), &length), 0);
  // The sixth PCR is in packet 201, counting from 0 with the decoy, and ends at 202 × 188 = 37976.
  // Rounded down to a block of 3008 bytes that is 36096, where reading must begin.
  const size_t at = static_cast<size_t>(pairs[5].second) / kCacheBlockSize * kCacheBlockSize;
  EXPECT_TRUE(std::equal(block.begin(), block.end(), stream.begin() + at));
  // Past the last PCR it fails.
  EXPECT_EQ(reader.openStream(pairs.back().first + 1), -1);
  // The earlier open had succeeded, but a failed one leaves no stream to read on from.
  EXPECT_EQ(reader.getRawStream(block.data(), block.size(), &length), -1);
  // Whole blocks per call, -1 at the end.
  ASSERT_EQ(reader.openStream(0), 0);
  size_t blocks = 0;
  while (reader.getRawStream(block.data(), block.size(), &length) == 0) {
    EXPECT_EQ(length, kCacheBlockSize);
    ++blocks;
  }
  // 401 packets padded to whole blocks make 26.
  EXPECT_EQ(blocks, stream.size() / kCacheBlockSize);
  // A larger buffer takes as many whole blocks as fit.
  std::vector<uint8_t> big(kCacheBlockSize * 3 + 100);
  ASSERT_EQ(reader.openStream(0), 0);
  ASSERT_EQ(reader.getRawStream(big.data(), big.size(), &length), 0);
  EXPECT_EQ(length, 3 * kCacheBlockSize);
  EXPECT_EQ(reader.getLength(), stream.size() + quarn::testing::read_bytes(w.index).size());
  EXPECT_EQ(reader.deleteFiles(), 0);
  struct stat st {};
  EXPECT_NE(stat(w.stream.c_str(), &st), 0);
  EXPECT_NE(stat(w.index.c_str(), &st), 0);
}

TEST_F(LocalCache, NoPairsOpensOnlyAtZero) {
  // No unit has a PCR, so the index has no pairs. It still counts as readable, and time 0 needs no
  // pair because it is the start of the stream.
  const Written w = write_cache(folder(), {units(20)});
  LocalContentsParser reader(w.index.c_str(), w.index.size());
  EXPECT_TRUE(reader.getIsOk());
  EXPECT_EQ(reader.openStream(0), 0);
  EXPECT_EQ(reader.openStream(1), -1);
}

TEST_F(LocalCache, IndexNamesOnlyTheWritersStreamNames) {
  // It lies one level above the index's folder, so "/../victim" would resolve to this very file if
  // the name were followed.
  const std::string victim = folder() + "/victim";
  std::ofstream(victim) << "keep";
  struct Case {
    std::string ts_file_path;
    bool readable;
  };
  const std::vector<Case> cases = {
      {"/rec01234", true}, {"/../victim", false}, {"/../../x", false}, {"/rec1234", false}, {"/rec012345", false},
      {"/rec0123a", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ts_file_path);
    const std::string index = folder() + "/sub/rec01234.xml";
    mkdir((folder() + "/sub").c_str(), 0700);
    // The temporary stream closes at the end of the statement, so the index is complete on disk
    // before the parser opens it.
    std::ofstream(index) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Content>\n  <TsFilePath>" << c.ts_file_path
                         << "</TsFilePath>\n  <PcrOffsetList>\n    <PcrOffsetPair PCR=\"0\">188</PcrOffsetPair>\n"
                         << "  </PcrOffsetList>\n</Content>\n";
    LocalContentsParser reader(index.c_str(), index.size());
    EXPECT_EQ(reader.getIsOk(), c.readable);
    EXPECT_EQ(reader.streamPath().empty(), !c.readable);
    if (!c.readable) {
      EXPECT_EQ(reader.openStream(0), -1);
    }
    // Called for refused names as well: the file outside must survive even when a caller deletes
    // without asking getIsOk first.
    reader.deleteFiles();
    EXPECT_EQ(quarn::testing::read_text(victim), "keep");
  }
  // An index that is not there, or not XML, gives nothing to open or delete.
  const std::string junk = folder() + "/rec00001.xml";
  std::ofstream(junk) << "not xml";
  for (const std::string& path : {folder() + "/rec99999.xml", junk}) {
    LocalContentsParser reader(path.c_str(), path.size());
    EXPECT_FALSE(reader.getIsOk());
    EXPECT_EQ(reader.openStream(0), -1);
  }
}

TEST_F(LocalCache, UnusableWriterRefusesEverything) {
  const std::string missing = folder() + "/no-such-folder";
  LocalContentsCreater writer(missing.c_str(), missing.size());
  EXPECT_FALSE(writer.usable());
  const Bytes input = units(2);
  uint64_t pcr = 0;
  char name[32];
  size_t length = 0;
  EXPECT_EQ(writer.setRawStream(input.data(), input.size(), &pcr), -1);
  EXPECT_EQ(writer.finishStream(), -1);
  EXPECT_EQ(writer.getUrl(name, sizeof name, &length), -1);
  LocalContentsCreater usable(folder().c_str(), folder().size());
  // The folder is good here, so the refusal comes from the null PCR argument alone.
  EXPECT_EQ(usable.setRawStream(input.data(), input.size(), nullptr), -1);  // no out argument
  // The name has 13 characters and needs 14 bytes with its terminator.
  EXPECT_EQ(usable.getUrl(name, 13, &length), -1);                           // no room for the terminator
}

TEST_F(LocalCache, RecordingInRandomPiecesGivesItsPacketsPadded) {
  bdav_testing::RecordingSpec spec;
  spec.seconds = 2;
  spec.copy_192 = true;
  const bdav_testing::Recording& r = bdav_testing::make_recording(spec);
  ASSERT_TRUE(r.error.empty()) << r.error;
  // A fixed seed gives the same cuts on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<Bytes> pieces;
  for (size_t at = 0; at < r.packets192.size();) {
    // Pieces of 1 to 5000 bytes, the last one clipped. The + 1 keeps a piece from being empty,
    // which would leave the loop where it is.
    const size_t n = std::min<size_t>(random() % 5000 + 1, r.packets192.size() - at);
    pieces.emplace_back(r.packets192.begin() + at, r.packets192.begin() + at + n);
    at += n;
  }
  const Written w = write_cache(folder(), pieces);
  Bytes expected = r.packets;
  size_t pcr_packets = 0;
  for (size_t at = 0; at < r.packets.size(); at += kCachePacketSize) {
    const uint8_t* p = r.packets.data() + at;
    // The same three conditions that the decoy probes: an adaptation field, a length above 0 and
    // the PCR flag.
    if ((p[3] & 0x20) && p[4] != 0 && (p[5] & 0x10)) ++pcr_packets;
  }
  while (expected.size() % kCacheBlockSize != 0) {
    uint8_t null_packet[kCachePacketSize];
    LocalContentsCreater::inputNullPacketIntoBuf(null_packet);
    expected.insert(expected.end(), null_packet, null_packet + kCachePacketSize);
  }
  EXPECT_EQ(quarn::testing::read_bytes(w.stream), expected);
  LocalContentsParser reader(w.index.c_str(), w.index.size());
  ASSERT_TRUE(reader.getIsOk());
  // Keeps the comparison below from passing on a recording without PCRs, as 0 == 0.
  EXPECT_GT(pcr_packets, 10u);
  EXPECT_EQ(reader.pairs().size(), pcr_packets);
}

}  // namespace
}  // namespace tolva
