// Write-once volumes from outside, on simulated DVD-Rs: udf-probe lays out formats 20 and 17 in
// the write-once layout, puts three sessions (before the third, data written at the last
// track's next writable address stands in for a fix-up that failed there), then closes the
// volume as plain UDF; 7zz, libudfread and udfinfo read the result (format 17's virtual
// partition is beyond 7zz: udfinfo and the probe's get read it).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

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

class UdfProbeWriteOnce : public udf_probe_test::ProbeTest {
 protected:
  // Session `n`'s local tree under home/sN: a folder SN with two files and a subfolder.
  std::string session(unsigned n, Tree& want) {
    const std::string root = image("s" + std::to_string(n));
    const std::string top = "/S" + std::to_string(n);
    fs::create_directories(root + top + "/SUB");
    want[top] = kDir;
    want[top + "/SUB"] = kDir;
    auto file = [&](const std::string& rel, const Bytes& b) {
      std::ofstream(root + rel, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
      want[rel] = b;
    };
    file(top + "/A.BIN", pattern(40000 + 5000 * n, n));
    file(top + "/SUB/B.TXT", pattern(300, n + 10));
    return root;
  }
  std::vector<Dictionary> run(const std::string& args, int* status) {
    return probe(args + " --sim dvd-r", status);
  }
  static const Dictionary& object(const std::vector<Dictionary>& lines, const char* key) {
    static const Dictionary none;
    for (const Dictionary& l : lines)
      if (l.count(key)) return l.at(key).dictionary()[0];
    return none;
  }
};

TEST_F(UdfProbeWriteOnce, ThreeSessionsThenClosedAsUDF) {
  for (unsigned format : {20u, 17u}) {
    SCOPED_TRACE(format);
    const std::string img = image("wofs" + std::to_string(format) + ".img");
    int status = -1;
    const auto made = run("wofs-format '" + img + "' --format " + std::to_string(format) + " --name 'ディスク'", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(num(object(made, "wofs_format"), "format"), format);
    Tree want;
    for (unsigned n = 1; n <= 2; ++n) {
      run("put '" + img + "' '" + session(n, want) + "'", &status);
      ASSERT_EQ(status, 0) << "session " << n;
    }
    // A fix-up that failed behind the second session's block: data at the next writable address.
    const std::string junk = image("junk.bin");
    std::ofstream(junk, std::ios::binary).write(reinterpret_cast<const char*>(pattern(32768, 99).data()), 32768);
    int64_t lastNwa = -1;
    {
      const std::string state = quarn::testing::command_output(
          "sed -n 's/.*\"nwa\": *\\([0-9]*\\).*/\\1/p' '" + img + ".state' | tail -1", &status);
      lastNwa = std::stoll(state);
    }
    quarn::testing::command_output("QUARN_SIM_DRIVES='dvd-r:" + img + "' QUARN_SIM_DRIVES_ONLY=1 '" +
                                       quarn::testing::bin_dir() + "/drive-probe' write 0 " + std::to_string(lastNwa) +
                                       " --in '" + junk + "' >/dev/null 2>&1",
                                   &status);
    ASSERT_EQ(status, 0) << "drive-probe write";
    const auto mounted = run("mount '" + img + "'", &status);
    ASSERT_EQ(status, 0);
    const Dictionary& wofs = object(mounted, "wofs");
    // Each fix-up closes its track: the newest descriptor ends the track before the data.
    EXPECT_EQ(*wofs.at("found_by").string(), "last");
    EXPECT_EQ(num(wofs, "lost_sectors"), 16);
    EXPECT_EQ(num(wofs, "descriptor_lba") % 16, 15);
    EXPECT_EQ(*wofs.at("volume_name").string(), "ディスク");
    std::set<std::string> listed;
    for (const Dictionary& line : run("ls '" + img + "'", &status)) listed.insert(*line.at("path").string());
    for (const char* p : {"/S1/A.BIN", "/S1/SUB/B.TXT", "/S2/A.BIN", "/S2/SUB/B.TXT"}) EXPECT_TRUE(listed.count(p)) << p;
    run("put '" + img + "' '" + session(3, want) + "'", &status);
    ASSERT_EQ(status, 0) << "session 3";

    const auto fixed = run("fixup '" + img + "' --flags 0x10", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(*object(fixed, "fixup").at("result").string(), "0x00000000");
    int64_t last = -1;
    for (const Dictionary& l : fixed) {
      if (!l.count("progress")) continue;
      const Dictionary& progress = l.at("progress").dictionary()[0];
      if (!progress.at("percent").is_number()) continue;
      const int64_t p = num(progress, "percent");
      EXPECT_GE(p, last);
      last = p;
    }
    EXPECT_GE(last, 50);
    const auto closed = run("mount '" + img + "'", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(num(object(closed, "volume"), "wofs_flags"), 0);
    EXPECT_EQ(num(object(closed, "volume"), "layout_flags") & (format == 17 ? 0xC0 : 0x90), format == 17 ? 0xC0 : 0x90);
    EXPECT_EQ(key(udfinfo(img), "numfiles"), "6");

    if (format == 20) {
      const std::string x = image("x20");
      quarn::testing::command_output("7zz x -tUdf -y '-o" + x + "' '" + img + "' >/dev/null 2>&1", &status);
      const Tree seven = read_local(x);
      const Tree lib = read_libudfread(img);
      for (const auto& [path, bytes] : want) {
        EXPECT_TRUE(seven.count(path) && seven.at(path) == bytes) << path << " through 7zz";
        EXPECT_TRUE(lib.count(path) && lib.at(path) == bytes) << path << " through libudfread";
      }
      // 7zz reads all of it: only the closing anchor's distance may be reported.
      const std::string t = quarn::testing::command_output("7zz t -tUdf '" + img + "' 2>&1", &status);
      for (const char* bad : {"Data Error", "CRC Failed", "Unsupported", "Unexpected end"})
        EXPECT_EQ(t.find(bad), std::string::npos) << bad;
      fs::remove_all(x);
    } else {
      for (const auto& [path, bytes] : want) {
        if (bytes == kDir) continue;
        const std::string out = image("got.bin");
        run("get '" + img + "' '" + path + "' --out '" + out + "'", &status);
        EXPECT_EQ(status, 0) << path;
        EXPECT_TRUE(quarn::testing::read_bytes(out) == bytes) << path << " through udf-probe get";
      }
    }
    for (unsigned n = 1; n <= 3; ++n) fs::remove_all(image("s" + std::to_string(n)));
    fs::remove(img);
    fs::remove(img + ".state");
    fs::remove(img + ".cmdlog");
  }
}

}  // namespace
