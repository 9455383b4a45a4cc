// udf-probe as a test runs it, against readers and a formatter no one here wrote: the fixture
// volumes it lays must pass 7-Zip's strict UDF test and read in udfinfo as what the probe says;
// its descriptor walk of mkudffs images must find every descriptor valid and the counts and
// free space udfinfo reads; one flipped checksum byte must fail both the probe and 7-Zip.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "platform/foundation/value.h"
#include "platform/foundation/value_json.h"
#include "tools/testing/json_text.h"
#include "tools/testing/testing.h"
#include "tools/udf-probe/tests/udf_probe_run.h"

namespace {

using quarn::Dictionary;

// Compares what udf-probe, 7-Zip and udfinfo say about the same image. The first three tests make
// an image in the home that ProbeTest sets up and walk it with the probe's descriptors command,
// whose JSON lines all_valid checks and counts and part searches for one structure. Figures from
// that walk are then held against udfinfo or the mkfixture line, and 7-Zip's exit status serves as
// a second verdict. The last test covers how bad arguments and a missing image end.
class UdfProbe : public udf_probe_test::ProbeTest {
 protected:
  // 7-Zip's test of the image as UDF: its exit status.
  int seven_zip(const std::string& path) {
    int status = -1;
    quarn::testing::command_output("7zz t -tUdf '" + path + "' >/dev/null 2>&1", &status);
    return status;
  }
  // Finds the first line holding key as a nested dictionary, or gives nullptr, which callers
  // assert against before use. The callers keep the walked vector in a variable for as long as
  // they use the pointer.
  static const Dictionary* part(const std::vector<Dictionary>& lines, const char* key) {
    for (const Dictionary& d : lines) {
      const auto it = d.find(key);
      if (it != d.end() && it->second.dictionary()) return it->second.dictionary();
    }
    return nullptr;
  }
  // Every descriptor line valid and at its location; how many there were.
  static size_t all_valid(const std::vector<Dictionary>& lines) {
    size_t n = 0;
    for (const Dictionary& d : lines) {
      if (!d.count("lba")) continue;
      ++n;
      // EXPECT lets the loop go on, so one run names every bad sector and the count still covers
      // them all.
      EXPECT_TRUE(d.at("valid").to_bool()) << "sector " << num(d, "lba");
      EXPECT_TRUE(d.at("location_ok").to_bool()) << "sector " << num(d, "lba");
    }
    return n;
  }
};

TEST_F(UdfProbe, FixturesPassSevenZipAndUdfinfo) {
  struct Case {
    const char* rev;
    const char* packet;
    const char* udfrev;
  } cases[] = {{"0x0102", "16", "1.02"}, {"0x0201", "16", "2.01"}, {"0x0201", "32", "2.01"}, {"0x0200", "16", "2.00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rev) + " packet " + c.packet);
    const std::string path = image((std::string("fixture-") + c.rev + "-" + c.packet + ".img").c_str());
    int status = -1;
    const std::vector<Dictionary> made =
        probe("mkfixture '" + path + "' --blocks 4096 --rev " + c.rev + " --label Fixture --packet " + c.packet,
              &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(made.size(), 1u);
    const int64_t freeBlocks = num(made[0], "free_blocks");
    EXPECT_EQ(num(made[0], "blocks"), 4096);
    // Of 4096 blocks, fewer than 396 may go to the volume's own structures.
    EXPECT_GT(freeBlocks, 3700);
    // A missing key fails here too: num gives -1 for it, and -1 % 16 is -1, not 0.
    EXPECT_EQ(num(made[0], "partition_start") % std::stoi(c.packet), 0);

    EXPECT_EQ(seven_zip(path), 0) << "7zz (package 7zip) refused the fixture";
    const std::map<std::string, std::string> info = udfinfo(path);
    // Looking before at() turns a key udfinfo did not print into a readable mismatch with an empty
    // string instead of an exception.
    EXPECT_EQ(info.count("udfrev") ? info.at("udfrev") : "", c.udfrev);
    EXPECT_EQ(info.count("numdirs") ? info.at("numdirs") : "", "1");
    EXPECT_EQ(info.count("numfiles") ? info.at("numfiles") : "", "0");
    EXPECT_EQ(info.count("freeblocks") ? info.at("freeblocks") : "", std::to_string(freeBlocks));
    EXPECT_EQ(info.count("label") ? info.at("label") : "", "Fixture");
    EXPECT_EQ(info.count("integrity") ? info.at("integrity") : "", "closed");

    const std::vector<Dictionary> walked = probe("descriptors '" + path + "' --packet " + c.packet, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(all_valid(walked), 16u);  // anchor, 2 x 6 in the sequences, LVID, FSD, bitmap
    const Dictionary* lvid = part(walked, "lvid");
    const Dictionary* bitmap = part(walked, "bitmap");
    ASSERT_TRUE(lvid && bitmap);
    // The same state that udfinfo calls "closed" above.
    EXPECT_EQ(num(*lvid, "integrity"), 1);
    EXPECT_EQ(num(*lvid, "next_unique_id"), 16);
    // The free counts are a JSON array with an entry per partition, so with 3900 free blocks the
    // text must be exactly "[3900]": one partition, one count.
    EXPECT_EQ(quarn::to_json(lvid->at("free")), "[" + std::to_string(freeBlocks) + "]");
    EXPECT_EQ(num(*bitmap, "free_blocks"), freeBlocks);
    // The bitmap has one bit for each block of the partition, so its length must match the size
    // mkfixture reported.
    EXPECT_EQ(num(*bitmap, "bits"), num(made[0], "partition_blocks"));
  }
}

TEST_F(UdfProbe, DescriptorsOfMkudffsImages) {
  struct Case {
    const char* media;
    const char* rev;
  } cases[] = {{"hd", "0x0102"}, {"hd", "0x0201"}, {"dvdram", "0x0102"}, {"dvdram", "0x0201"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.media) + " " + c.rev);
    const std::string path = image((std::string("mkudffs-") + c.media + c.rev + ".img").c_str());
    int status = -1;
    // The && lets a failing truncate show in the status as well. 8M at 2048 bytes a block gives
    // 4096 blocks.
    quarn::testing::command_output("truncate -s 8M '" + path + "' && mkudffs --media-type=" + c.media +
                                       " -b 2048 -r " + c.rev + " '" + path + "' >/dev/null 2>&1",
                                   &status);
    ASSERT_EQ(status, 0) << "mkudffs (package udftools)";
    const std::vector<Dictionary> walked = probe("descriptors '" + path + "'", &status);
    EXPECT_EQ(status, 0);
    // Only a lower bound, since mkudffs decides the layout here and it differs between media
    // types.
    EXPECT_GE(all_valid(walked), 10u);
    const std::map<std::string, std::string> info = udfinfo(path);
    const Dictionary* lvid = part(walked, "lvid");
    const Dictionary* bitmap = part(walked, "bitmap");
    ASSERT_TRUE(lvid && bitmap);
    EXPECT_EQ(std::to_string(num(*lvid, "files")), info.at("numfiles"));
    EXPECT_EQ(std::to_string(num(*lvid, "dirs")), info.at("numdirs"));
    EXPECT_EQ(quarn::to_json(lvid->at("free")), "[" + info.at("freeblocks") + "]");
    EXPECT_EQ(std::to_string(num(*bitmap, "free_blocks")), info.at("freeblocks"));
    // Base 16 accepts the 0x prefix: "0x0201" becomes 513, the number the probe must report as the
    // highest write revision.
    EXPECT_EQ(num(*lvid, "max_write"), std::stoi(c.rev, nullptr, 16));
  }
}

TEST_F(UdfProbe, FlippedDescriptorChecksumFailsProbeAndSevenZip) {
  const std::string path = image("flipped.img");
  int status = -1;
  probe("mkfixture '" + path + "' --blocks 1024 --rev 0x0201", &status);
  ASSERT_EQ(status, 0);
  // The main sequence's logical volume descriptor: the first tag 6 the walk names.
  int64_t lvd = -1;
  // The lvd < 0 test keeps the first match; later descriptors with tag 6, such as the reserve
  // sequence's copy, must not replace it.
  for (const Dictionary& d : probe("descriptors '" + path + "'", &status))
    if (lvd < 0 && num(d, "tag") == 6) lvd = num(d, "lba");
  ASSERT_GT(lvd, 0);
  {
    // The block closes the stream at its end, which flushes the changed byte before the probe and
    // 7-Zip open the image.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    // Byte 4 of a descriptor tag is its checksum, after the two-byte identifier and two-byte
    // version. For sector 33 the offset is 33 * 2048 + 4 = 67588.
    f.seekg(lvd * 2048 + 4);
    const int checksum = f.get();
    // get() moved the file position one byte on, and a file stream needs a seek between reading
    // and writing.
    f.seekp(lvd * 2048 + 4);
    // Flipping one bit guarantees a different value, whatever the checksum was, while the bytes it
    // covers stay as they were.
    f.put(static_cast<char>(checksum ^ 0x01));
  }
  // Stays false if the walk no longer lists the sector, so a descriptor dropped silently fails the
  // test as well.
  bool named = false;
  for (const Dictionary& d : probe("descriptors '" + path + "'", &status))
    if (num(d, "lba") == lvd) named = !d.at("valid").to_bool();
  // Status 3 tells a finished walk that found an invalid descriptor from the 1 and 2 that
  // CommandLine expects.
  EXPECT_EQ(status, 3);
  EXPECT_TRUE(named) << "the probe names sector " << lvd << " invalid";
  EXPECT_NE(seven_zip(path), 0);
}

// Status 2 stands for arguments refused up front, status 1 for a command that was understood but
// could not be done.
TEST_F(UdfProbe, CommandLine) {
  int status = -1;
  probe("mkfixture '" + image("x.img") + "'", &status);  // no size
  EXPECT_EQ(status, 2);
  probe("mkfixture '" + image("x.img") + "' --blocks 4096 --rev 0x0250", &status);
  EXPECT_EQ(status, 2);
  // 4100 leaves a remainder of 4 for packets of 16 and of 32 blocks alike.
  const std::vector<Dictionary> lines = probe("mkfixture '" + image("x.img") + "' --blocks 4100", &status);
  EXPECT_EQ(status, 1);  // not a multiple of the packet
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].count("error"));
  probe("descriptors '" + image("missing.img") + "'", &status);
  EXPECT_EQ(status, 1);
}

}  // namespace
