// udf-probe through the logical volume, from outside: trees put on metadata fixtures (UDF 2.50
// and 2.60, mirrored or duplicated) and on mkudffs images, remounted and put again, read back
// by 7zz and libudfread and counted by udfinfo; a sparable DVD-RW image written with injected
// defects reads back equal with the relocations in both table copies; foreign images of other
// kinds mount read-only or are refused with a result, never a crash; the same put on a simulated
// BD-RE drive goes through the drive object and the medium's file system.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tools/udf-probe/tests/udf_probe_run.h"
#include "tools/udf-probe/tests/udf_probe_trees.h"

namespace {

namespace fs = std::filesystem;
using quarn::Dictionary;
using udf_probe_test::Bytes;
using udf_probe_test::kDir;
using udf_probe_test::pattern;
using udf_probe_test::read_libudfread;
using udf_probe_test::read_local;
using udf_probe_test::Tree;

// A local tree of a few directories and files under root (prefix keeps two trees apart).
Tree make_tree(const std::string& root, const std::string& prefix, unsigned seed) {
  Tree t;
  fs::create_directories(root + "/" + prefix + "/sub/deeper");
  t["/" + prefix] = kDir;
  t["/" + prefix + "/sub"] = kDir;
  t["/" + prefix + "/sub/deeper"] = kDir;
  auto file = [&](const std::string& rel, const Bytes& b) {
    std::ofstream(root + rel, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    t[rel] = b;
  };
  file("/" + prefix + "/small.txt", pattern(100, seed));
  file("/" + prefix + "/sub/medium.bin", pattern(70000, seed + 1));
  file("/" + prefix + "/sub/deeper/big.bin", pattern(1300000, seed + 2));
  file("/" + prefix + "/empty", {});
  return t;
}

class UdfProbeVolume : public udf_probe_test::ProbeTest {
 protected:
  // A tree put with two injected defects: both table copies record the relocations, and every
  // file reads back equal through the volume.
  void check_spared(const std::string& img);
  std::string sh(const std::string& command, int* status) {
    return quarn::testing::command_output("LC_ALL=C.UTF-8 " + command, status);
  }
  Tree extract(const std::string& img, const std::string& name) {
    int status = -1;
    const std::string out = image(name);
    fs::remove_all(out);
    sh("7zz x -tUdf -y '-o" + out + "' '" + img + "' >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0) << "7zz on " << img;
    return read_local(out);
  }
  // Two trees put one after the other (a remount between), then read back everywhere.
  void put_twice_and_check(const std::string& img, const char* profile) {
    SCOPED_TRACE(img);
    int status = -1;
    Tree want = make_tree(image("one"), "one", 1);
    const Tree second = make_tree(image("two"), "two", 7);
    want.insert(second.begin(), second.end());
    probe("put '" + img + "' '" + image("one") + "' --profile " + profile, &status);
    ASSERT_EQ(status, 0);
    probe("put '" + img + "' '" + image("two") + "' --profile " + profile, &status);
    ASSERT_EQ(status, 0);
    const Tree seven = extract(img, "x");
    EXPECT_TRUE(seven == want) << "7zz";
    const Tree lib = read_libudfread(img);
    EXPECT_TRUE(lib == want) << "libudfread";
    const auto info = udfinfo(img);
    EXPECT_EQ(key(info, "numfiles"), "8");
    EXPECT_EQ(key(info, "numdirs"), "7");
  }
};

TEST_F(UdfProbeVolume, MetadataFixturesTakeTwoTrees) {
  struct Case {
    const char* rev;
    const char* extra;
  } cases[] = {{"0x0250", ""}, {"0x0260", " --duplicate"}};
  for (const Case& c : cases) {
    const std::string img = image(std::string("meta-") + c.rev + ".img");
    int status = -1;
    probe("mkfixture '" + img + "' --kind metadata --blocks 8192 --rev " + c.rev + c.extra, &status);
    ASSERT_EQ(status, 0);
    const std::vector<Dictionary> m = probe("mount '" + img + "' --profile 0x43", &status);
    ASSERT_EQ(status, 0);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(num(m[0].at("volume").dictionary()[0], "layout_flags"), 0x14);  // bitmap, metadata
    put_twice_and_check(img, "0x43");
  }
}

TEST_F(UdfProbeVolume, MkudffsImagesTakeTwoTrees) {
  for (const char* media : {"hd", "dvdram"}) {
    const std::string img = image(std::string("mk-") + media + ".img");
    int status = -1;
    sh("truncate -s 32M '" + img + "' && mkudffs --media-type=" + media + " -b 2048 -r 0x0201 '" + img +
           "' >/dev/null 2>&1",
       &status);
    ASSERT_EQ(status, 0) << "mkudffs (package udftools)";
    put_twice_and_check(img, std::string(media) == "hd" ? "0x43" : "0x12");
  }
}

TEST_F(UdfProbeVolume, SparableImagesSpareInjectedDefects) {
  for (const char* maker : {"mkudffs", "udf-probe"}) {
    SCOPED_TRACE(maker);
    const std::string img = image(std::string("sparable-") + maker + ".img");
    int status = -1;
    if (std::string(maker) == "mkudffs") {
      sh("truncate -s 32M '" + img + "' && mkudffs --media-type=dvdrw -r 0x0201 '" + img + "' >/dev/null 2>&1",
         &status);
      ASSERT_EQ(status, 0) << "mkudffs (package udftools)";
    } else {
      probe("mkfixture '" + img + "' --kind sparable --blocks 8192 --rev 0x0201 --packet 16", &status);
      ASSERT_EQ(status, 0);
    }
    check_spared(img);
  }
}

void UdfProbeVolume::check_spared(const std::string& img) {
  int status = -1;
  const Tree want = make_tree(image("one"), "one", 3);
  const std::vector<Dictionary> put =
      probe("put '" + img + "' '" + image("one") + "' --profile 0x13 --defects 2", &status);
  ASSERT_EQ(status, 0);
  ASSERT_FALSE(put.empty());
  EXPECT_EQ(num(put.back(), "defects_hit"), 2);
  const std::vector<Dictionary> m = probe("mount '" + img + "' --profile 0x13", &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(m.size(), 3u);
  const Dictionary& sparing = m[2].at("sparing").dictionary()[0];
  EXPECT_EQ(num(sparing, "copies"), 2);
  EXPECT_EQ(quarn::to_json(sparing.at("relocated")), "[2,2]");
  // Every file read back through the volume (which follows the relocations) is equal.
  for (const auto& [path, bytes] : want) {
    if (bytes == kDir) continue;
    const std::string out = image("got.bin");
    probe("get '" + img + "' '" + path + "' --out '" + out + "' --profile 0x13", &status);
    ASSERT_EQ(status, 0) << path;
    std::ifstream in(out, std::ios::binary);
    EXPECT_TRUE(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) == bytes) << path;
  }
}

TEST_F(UdfProbeVolume, SimulatedBdReTakesTheSamePut) {
  // The image backs a simulated BD-RE: the volume comes from CMedium::GetFileSystem.
  const std::string img = image("sim-bdre.img");
  int status = -1;
  sh("truncate -s 32M '" + img + "' && mkudffs --media-type=hd -b 2048 -r 0x0201 '" + img + "' >/dev/null 2>&1",
     &status);
  ASSERT_EQ(status, 0) << "mkudffs (package udftools)";
  const Tree want = make_tree(image("one"), "one", 9);
  const std::vector<Dictionary> put = probe("put '" + img + "' '" + image("one") + "' --sim bd-re", &status);
  ASSERT_EQ(status, 0);
  ASSERT_FALSE(put.empty());
  EXPECT_EQ(num(put.back(), "files"), 4);
  EXPECT_TRUE(extract(img, "x-sim") == want) << "7zz";
  const std::vector<Dictionary> m = probe("mount '" + img + "' --sim bd-re", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(num(m[0].at("volume").dictionary()[0], "files"), 4);
}

TEST_F(UdfProbeVolume, ForeignKindsMountReadOnlyOrAreRefused) {
  // A bridge image of genisoimage: read-only as a DVD-ROM, listing what 7zz extracts.
  const Tree want = make_tree(image("iso"), "iso", 5);
  const std::string iso = image("bridge.iso");
  int status = -1;
  sh("genisoimage -quiet -udf -o '" + iso + "' '" + image("iso") + "' 2>&1 && truncate -s %32768 '" + iso + "'",
     &status);
  ASSERT_EQ(status, 0) << "genisoimage (package genisoimage)";
  const std::vector<Dictionary> m = probe("mount '" + iso + "' --profile 0x10", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(num(m[0].at("volume").dictionary()[0], "layout_flags") & 0x81, 0x81);
  std::set<std::string> listed;
  for (const Dictionary& line : probe("ls '" + iso + "' --profile 0x10", &status))
    listed.insert(*line.at("path").string());
  ASSERT_EQ(status, 0);
  std::set<std::string> seven;
  for (const auto& [path, bytes] : extract(iso, "x-iso")) seven.insert(path);
  EXPECT_EQ(listed, seven);
  // The probe's VAT fixture on a DVD-R: read-only with a virtual partition, as udfinfo reads it.
  const std::string vat = image("vat.img");
  probe("mkfixture '" + vat + "' --kind vat --blocks 4096 --rev 0x0200", &status);
  ASSERT_EQ(status, 0);
  const std::vector<Dictionary> v = probe("mount '" + vat + "' --profile 0x11", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(num(v[0].at("volume").dictionary()[0], "layout_flags"), 0xC0);
  EXPECT_EQ(key(udfinfo(vat), "numdirs"), "1");
  // A mkudffs BD-R image (write-once, a VAT), as BD-R SRM and RRM: a read-only mount or a
  // refusal with a result code.
  const std::string img = image("bdr.img");
  sh("truncate -s 32M '" + img + "' && mkudffs --media-type=bdr '" + img + "' >/dev/null 2>&1", &status);
  ASSERT_EQ(status, 0) << "mkudffs --media-type=bdr";
  for (const char* profile : {"0x41", "0x42"}) {
    const std::vector<Dictionary> r = probe("mount '" + img + "' --profile " + profile + " --ro", &status);
    EXPECT_TRUE(status == 0 || status == 1) << profile << " exit " << status;
    ASSERT_FALSE(r.empty()) << profile;
    if (status == 0)
      EXPECT_NE(num(r[0].at("volume").dictionary()[0], "layout_flags") & 0x80, 0) << profile;
    else
      EXPECT_TRUE(r[0].count("error")) << profile;
  }
}

}  // namespace
