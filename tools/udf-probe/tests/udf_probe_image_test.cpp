// udf-probe image from outside: one local tree (eight levels, "café.txt", "日本語.txt", an empty
// file, a 3 MiB file) laid out for each medium and format row, read back by udfinfo, 7zz and the
// probe's own mount; the bridged rows by isoinfo, xorriso and a small ECMA-119 reader that checks
// the sort orders; a sparse 4 GiB + 1 MiB file in ISO sections; the write-once descriptor.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tools/udf-probe/tests/udf_probe_run.h"

namespace {

using quarn::Dictionary;
using udf_probe_test::Bytes;
using udf_probe_test::pattern;

// Returns fewer than `n` bytes, down to none, when the file ends early or cannot be opened,
// because the buffer is cut to what the stream delivered. A caller that needs a full sector checks
// the size of the result.
Bytes read_at(const std::string& path, unsigned long long offset, size_t n) {
  Bytes b(n);
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
  b.resize(static_cast<size_t>(in.gcount()));
  return b;
}
// Truncates an existing file but creates no folders, so the parent directory must be there first.
void write_bytes(const std::string& path, const Bytes& b) {
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  o.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
int run(const std::string& command) {
  int status = -1;
  quarn::testing::command_output(command, &status);
  return status;
}
void check_iso_order(const std::string& img);
// Just the top byte is widened before its shift: a byte of 0x80 or more moved up 24 bits would
// overflow the int it is promoted to. `be32` does the same with its first byte.
uint32_t le32(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24); }
uint32_t be32(const Bytes& b, size_t at) { return (uint32_t(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]; }

// Googletest builds a new fixture object for each test, so each one starts with its own source
// tree and its own list of expected files.
class ProbeImage : public udf_probe_test::ProbeTest {
 protected:
  void SetUp() override {
    ProbeTest::SetUp();
    tree_ = home_ + "/tree";
    // The folders come first because `put` opens files without creating parents. With the root, l1
    // to l7 make eight directory levels, the most that ECMA-119 allows.
    ASSERT_EQ(run("mkdir -p '" + tree_ + "/l1/l2/l3/l4/l5/l6/l7'"), 0);
    put("l1/l2/l3/l4/l5/l6/l7/deep.txt", pattern(100, 1));
    put("café.txt", pattern(4, 2));
    put("日本語.txt", pattern(7, 3));
    put("empty", {});
    put("big.bin", pattern(3 << 20, 4));
  }
  // Besides writing the file, records its relative path in `files_`, which the row test later
  // takes as the list of files to find in the image.
  void put(const std::string& rel, const Bytes& b, const std::string& root = "") {
    write_bytes((root.empty() ? tree_ : root) + "/" + rel, b);
    files_.push_back(rel);
  }
  std::string tree_;
  std::vector<std::string> files_;
};

// One image to build and how to check it. `medium` and `format` go to the command line in decimal,
// and `medium` is used again as the profile for reading back.
struct Row {
  const char* name;
  unsigned medium, format;
  const char* extra;
  const char* revision;  // udfinfo's udfwriterev
  bool sevenZip;         // type 1 or metadata maps
  bool bridged;
  // Null leaves the plain tree as it is; "video" picks the VIDEO_TS file set, and another value
  // picks the set with VIDEO_RM.
  const char* skeleton;  // folders the recording format needs filled
};

// For each row: extend the tree if needed, build the image, compare udfinfo's counts with the
// probe's summary, then compare file contents through each reader the row allows. Most checks are
// EXPECTs, so one bad file does not hide the others, while a failed build stops the test.
TEST_F(ProbeImage, EveryRowReadsBackThroughTheOutsideReaders) {
  const Row rows[] = {
      {"dvdr-vr-vat", 17, 17, "--access 2", "2.00", false, false, nullptr},
      {"dvdr-bdav", 17, 20, "", "2.50", true, false, nullptr},
      {"dvdram-vr", 18, 17, "", "2.00", true, false, nullptr},
      {"dvdrw-vr-sparable", 19, 17, "", "2.00", false, false, nullptr},
      {"dvdrw-bdav", 19, 20, "", "2.50", true, false, nullptr},
      {"bdr-bdav", 65, 33, "", "2.60", true, false, nullptr},
      {"bdre-bdav", 67, 33, "", "2.50", true, false, nullptr},
      {"dvdplusrw-vr", 26, 18, "", "1.02", true, true, "plusvr"},
      {"dvdr-video", 17, 16, "", "1.02", true, true, "video"},
  };
  const std::string plain = tree_;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string tree = plain;
    std::vector<std::string> expect = files_;
    if (r.skeleton) {
      // The extra files go into a copy, so they do not leak into the plain tree that the other
      // rows use.
      tree = home_ + "/tree-" + r.name;
      ASSERT_EQ(run("cp -r '" + plain + "' '" + tree + "'"), 0);
      const std::vector<std::string> extra =
          std::string(r.skeleton) == "video"
              ? std::vector<std::string>{"VIDEO_TS/VIDEO_TS.IFO", "VIDEO_TS/VIDEO_TS.BUP", "VIDEO_TS/VIDEO_TS.VOB",
                                         "VIDEO_TS/VTS_01_0.IFO", "VIDEO_TS/VTS_01_1.VOB", "VIDEO_TS/VTS_01_0.BUP"}
              : std::vector<std::string>{"VIDEO_RM/VIDEO_RM.DAT", "VIDEO_RM/VIDEO_RM.IFO", "VIDEO_RM/VIDEO_RM.BUP",
                                         "VIDEO_TS/VIDEO_TS.IFO", "VIDEO_TS/VIDEO_TS.VOB", "VIDEO_TS/VIDEO_TS.BUP"};
      ::mkdir((tree + "/VIDEO_TS").c_str(), 0755);
      ::mkdir((tree + "/VIDEO_RM").c_str(), 0755);
      // Each extra file gets its own seed and length (3010 bytes with seed 10, 3011 with seed 11,
      // and so on), so two files swapped in the image would not compare equal.
      unsigned seed = 10;
      for (const std::string& e : extra) {
        write_bytes(tree + "/" + e, pattern(3000 + seed, seed));
        ++seed;
        expect.push_back(e);
      }
    }
    const std::string img = image(std::string(r.name) + ".img");
    int status = -1;
    const auto lines = probe("image '" + tree + "' --out '" + img + "' --medium " + std::to_string(r.medium) +
                                 " --format " + std::to_string(r.format) + " --name ROW " + r.extra,
                             &status);
    ASSERT_EQ(status, 0);
    ASSERT_FALSE(lines.empty());
    // The summary is the last line the probe prints. `dictionary()` gives a pointer, tested before
    // it is dereferenced.
    const Dictionary summary = lines.back().at("image").dictionary() ? *lines.back().at("image").dictionary() : Dictionary{};
    std::map<std::string, std::string> iso_names;
    for (const Dictionary& l : lines)
      if (l.count("iso_name")) iso_names[*l.at("path").string()] = *l.at("iso_name").string();

    const auto info = udfinfo(img);
    EXPECT_EQ(key(info, "udfwriterev"), r.revision);
    EXPECT_EQ(key(info, "numfiles"), std::to_string(num(summary, "files")));
    EXPECT_EQ(key(info, "numdirs"), std::to_string(num(summary, "dirs")));

    // The probe's own mount of the row's profile gives every file back.
    for (const std::string& f : expect) {
      const std::string out = home_ + "/got";
      probe("get '" + img + "' '/" + f + "' --out '" + out + "' --profile " + std::to_string(r.medium), &status);
      EXPECT_EQ(status, 0) << f;
      EXPECT_TRUE(quarn::testing::read_bytes(out) == quarn::testing::read_bytes(tree + "/" + f)) << f;
    }
    if (r.sevenZip) {
      const std::string x = home_ + "/x-" + r.name;
      // The exit status is not checked, since the headers error explained below can make it
      // nonzero on a good image; the byte comparison decides.
      quarn::testing::command_output("7zz x -tUdf -y '-o" + x + "' '" + img + "' 2>&1", &status);
      for (const std::string& f : expect)
        EXPECT_TRUE(quarn::testing::read_bytes(x + "/" + f) == quarn::testing::read_bytes(tree + "/" + f))
            << f << " through 7zz";
      // 7zz looks for the closing anchor only 1,024 sectors past the last structure it reads;
      // these images keep it at the medium's end, which 7zz reports as a headers error alone.
      const std::string t = quarn::testing::command_output("7zz t -tUdf '" + img + "' 2>&1", &status);
      // Shows that 7zz really opened the image as UDF. Without this, output from a failed open
      // could pass the search for error texts below.
      EXPECT_NE(t.find("Type = Udf"), std::string::npos);
      for (const char* bad : {"Data Error", "CRC Failed", "Unsupported", "Unexpected end"})
        EXPECT_EQ(t.find(bad), std::string::npos) << bad;
      run("rm -rf '" + x + "'");
    }
    if (r.bridged) {
      const std::string listing = quarn::testing::command_output("isoinfo -l -i '" + img + "' 2>&1", &status);
      EXPECT_EQ(status, 0);
      // Each character outside the ISO set becomes one underscore, however many UTF-8 bytes it
      // has: "é" gives one, and the three characters of "日本語" give three.
      EXPECT_NE(listing.find("CAF_.TXT;1"), std::string::npos);
      EXPECT_NE(listing.find("___.TXT;1"), std::string::npos);
      // This is big.bin's size, 3 << 20; the spaces keep it from matching inside a longer number.
      EXPECT_NE(listing.find(" 3145728 "), std::string::npos);
      const std::string xl = quarn::testing::command_output(
          "xorriso -indev '" + img + "' -find / -exec lsdl 2>/dev/null", &status);
      EXPECT_EQ(status, 0);
      EXPECT_NE(xl.find("/L1/L2/L3/L4/L5/L6/L7/DEEP.TXT"), std::string::npos) << xl;
      const std::string xo = home_ + "/xo-" + r.name;
      // xorriso refuses to copy files out to disk unless `-osirrox` is on.
      quarn::testing::command_output("xorriso -osirrox on -indev '" + img + "' -extract / '" + xo + "' 2>&1", &status);
      EXPECT_EQ(status, 0);
      // The probe reports paths with backslashes and a leading separator. For "\l1\l2\x.txt" the
      // directory part is "/l1/l2", looked up as "/L1/L2"; for a file in the root it is empty, and
      // the path still joins correctly.
      for (const auto& [path, iso] : iso_names) {
        std::string p = path;
        std::replace(p.begin(), p.end(), '\\', '/');
        const std::string dir = p.substr(0, p.rfind('/'));
        std::string isoDir;  // the upper-cased ASCII directory names of this tree
        for (char c : dir) isoDir.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        EXPECT_TRUE(quarn::testing::read_bytes(xo + isoDir + "/" + iso) == quarn::testing::read_bytes(tree + p))
            << p << " as " << iso;
      }
      // Extraction can restore read-only modes on directories, and rm cannot delete entries from
      // those until they are writable.
      run("chmod -R u+w '" + xo + "'; rm -rf '" + xo + "'");
      check_iso_order(img);
    }
    ::unlink(img.c_str());
  }
}

// ECMA-119: every directory's records sorted by identifier, both path tables by level, parent
// number and identifier, the two tables equal but for their byte order.
void check_iso_order(const std::string& img) {
  // The volume descriptors start at sector 16, byte 32768. Byte 0 is the descriptor type, so the
  // identifier begins at byte 1.
  const Bytes pvd = read_at(img, 16 * 2048ull, 2048);
  ASSERT_EQ(std::memcmp(&pvd[1], "CD001", 5), 0);
  const uint32_t tableSize = le32(pvd, 132);
  // The little-endian table's location is at offset 140 and the big-endian one's at 148, each
  // stored in its own byte order.
  const Bytes l = read_at(img, 2048ull * le32(pvd, 140), tableSize);
  const Bytes m = read_at(img, 2048ull * be32(pvd, 148), tableSize);
  struct Entry {
    std::string id;
    uint32_t extent;
    unsigned parent;
  };
  std::vector<Entry> entries;
  // One offset walks both tables, as matching records have equal lengths: 8 fixed bytes, the
  // identifier, and a pad byte if its length is odd. The root, with a one-byte identifier, takes 8
  // + 1 + 1 = 10 bytes.
  for (size_t at = 0; at < l.size();) {
    const unsigned n = l[at];
    Entry e{std::string(reinterpret_cast<const char*>(&l[at + 8]), n), le32(l, at + 2),
            static_cast<unsigned>(l[at + 6] | (l[at + 7] << 8))};
    EXPECT_EQ(be32(m, at + 2), e.extent);
    EXPECT_EQ(static_cast<unsigned>((m[at + 6] << 8) | m[at + 7]), e.parent);
    entries.push_back(e);
    at += 8 + n + (n % 2);
  }
  // Directory numbers start at 1, so `entries[i]` is directory i + 1 and slot 0 stays unused. The
  // root is its own parent and keeps level 0, which is why the loop starts at 1. A parent sorts
  // before its children, so its level is already set.
  std::vector<unsigned> level(entries.size() + 1, 0);
  for (size_t i = 1; i < entries.size(); ++i) {
    level[i + 1] = level[entries[i].parent] + 1;
    const auto key = [&](size_t k) { return std::make_tuple(level[k + 1], entries[k].parent, entries[k].id); };
    // Strictly less, so a directory listed twice fails as well.
    EXPECT_LT(key(i - 1), key(i)) << entries[i].id;
  }
  for (const Entry& e : entries) {
    const Bytes d = read_at(img, 2048ull * e.extent, 2048);
    std::vector<std::string> ids;
    // Starts past the two 34-byte records for the directory itself and its parent. A zero length
    // byte ends the records in the sector.
    for (size_t at = 68; at < d.size() && d[at]; at += d[at]) {
      std::string id(reinterpret_cast<const char*>(&d[at + 33]), d[at + 32]);
      const size_t semi = id.find(';');
      // The version is dropped because ';' sorts after digits: compared whole, "AB.C1;1" would
      // come before "AB.C;1", though "AB.C" is the lesser name.
      ids.push_back(semi == std::string::npos ? id : id.substr(0, semi));
    }
    // Equal neighbours pass, as they must when one file has several section records.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << e.id;
  }
}

TEST_F(ProbeImage, BridgeRecordsAFileOfFourGibibytesInSections) {
  const std::string tree = home_ + "/huge";
  ::mkdir(tree.c_str(), 0755);
  ::mkdir((tree + "/VIDEO_RM").c_str(), 0755);
  ::mkdir((tree + "/VIDEO_TS").c_str(), 0755);
  for (const char* f : {"VIDEO_RM/VIDEO_RM.DAT", "VIDEO_RM/VIDEO_RM.IFO", "VIDEO_RM/VIDEO_RM.BUP",
                        "VIDEO_TS/VIDEO_TS.IFO", "VIDEO_TS/VIDEO_TS.VOB", "VIDEO_TS/VIDEO_TS.BUP"})
    write_bytes(tree + "/" + f, pattern(10, 5));
  const unsigned long long size = (4ull << 30) + (1ull << 20);
  const Bytes tail = pattern(1 << 20, 9);
  {
    std::ofstream o(tree + "/huge.bin", std::ios::binary);
    // Seeking before the first write leaves a hole, so just the last 1 MiB takes disk space.
    o.seekp(static_cast<std::streamoff>(size - tail.size()));
    o.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
  }
  const std::string img = image("huge.img");
  int status = -1;
  probe("image '" + tree + "' --out '" + img + "' --medium 26 --format 18", &status);
  ASSERT_EQ(status, 0);
  const std::string xl = quarn::testing::command_output("xorriso -indev '" + img + "' -find / -exec lsdl 2>/dev/null", &status);
  EXPECT_NE(xl.find(std::to_string(size)), std::string::npos) << xl;
  // The root's records of HUGE.BIN: sections of 0xFFFFF800 and 0x100800 bytes.
  const Bytes pvd = read_at(img, 16 * 2048ull, 2048);
  // The root's directory record sits at offset 156 of the descriptor, with its extent 2 bytes in.
  const Bytes root = read_at(img, 2048ull * le32(pvd, 158), 2048);
  std::vector<std::pair<uint32_t, uint32_t>> sections;
  for (size_t at = 0; at < root.size() && root[at]; at += root[at])
    if (std::string(reinterpret_cast<const char*>(&root[at + 33]), root[at + 32]) == "HUGE.BIN;1")
      sections.emplace_back(le32(root, at + 2), le32(root, at + 10));
  ASSERT_EQ(sections.size(), 2u);
  // The largest multiple of 2048 that fits in 32 bits. The file's 4296015872 bytes less these
  // 4294965248 leave 1050624, which is 0x100800.
  EXPECT_EQ(sections[0].second, 0xFFFFF800u);
  EXPECT_EQ(sections[1].second, 0x100800u);
  // The sections must be contiguous: the second starts 2097151 blocks after the first.
  EXPECT_EQ(sections[1].first, sections[0].first + 0xFFFFF800u / 2048);
  const unsigned long long end = 2048ull * sections[1].first + sections[1].second;
  // The tail is 2048 bytes shorter than the second section, so this read stays within it.
  EXPECT_TRUE(read_at(img, end - tail.size(), tail.size()) == tail);
}

TEST_F(ProbeImage, WriteOnceImageEndsWithItsVolumeDescriptor) {
  const std::string img = image("wofs.img");
  int status = -1;
  const auto lines =
      probe("image '" + tree_ + "' --out '" + img + "' --medium 17 --format 20 --wofs --name WO", &status);
  ASSERT_EQ(status, 0);
  const Dictionary summary = lines.back().at("image").dictionary() ? *lines.back().at("image").dictionary() : Dictionary{};
  EXPECT_TRUE(summary.at("wofs").to_bool());
  unsigned tracks = 0;
  for (const Dictionary& l : lines) tracks += l.count("track") ? 1 : 0;
  EXPECT_EQ(tracks, 3u);
  const unsigned size = static_cast<unsigned>(num(summary, "size"));
  const Bytes d = read_at(img, 2048ull * (size - 1), 2048);
  // A short read here means the image is smaller than the size the probe reported.
  ASSERT_EQ(d.size(), 2048u);
  EXPECT_EQ(std::memcmp(d.data(), "WOFS_VOL", 8), 0);
  // Byte 9 holds the sum, modulo 256, of the other fifteen of the first 16 bytes, so it is left
  // out of its own sum.
  unsigned char sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 9) sum = static_cast<unsigned char>(sum + d[i]);
  EXPECT_EQ(d[9], sum);
  // The descriptor records its own sector number, the last one of the image.
  EXPECT_EQ(le32(d, 12), size - 1);
  EXPECT_EQ(le32(d, 16), 288u);
  EXPECT_EQ(le32(d, 20), 2295104u - 288 - 272);
  EXPECT_EQ(d[204], 1);
}

}  // namespace
