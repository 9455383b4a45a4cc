// udf-probe's tree commands from outside: a local tree put onto a fixture volume through the
// directory ICBs and file objects must come back the same from 7-Zip, libudfread (a small
// reader linked into the test) and udfclient, with udfinfo counting the files and directories
// the probe reports, also after a removal and a rename; and the same tree streamed through a
// virtual tree and an image stream must hold each file's bytes at the sectors reported for it.
#include <gtest/gtest.h>
#include <udfread/udfread.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "tools/udf-probe/tests/udf_probe_run.h"
#include "tools/udf-probe/tests/udf_probe_trees.h"

namespace {

namespace fs = std::filesystem;
using quarn::Dictionary;
using udf_probe_test::Bytes;
using udf_probe_test::pattern;
using udf_probe_test::kDir;
using udf_probe_test::read_libudfread;
using udf_probe_test::read_local;
using udf_probe_test::Tree;

// The local tree: 8 levels of directories, 200 files in one of them, names outside ASCII, an
// empty file, a 100-byte file and a 3 MiB file.
Tree make_local(const std::string& root) {
  Tree t;
  auto file = [&](const std::string& rel, const Bytes& b) {
    std::ofstream(root + rel, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    t[rel] = b;
  };
  fs::create_directories(root);
  std::string deep;
  for (int i = 1; i <= 8; ++i) {
    deep += "/L" + std::to_string(i);
    fs::create_directory(root + deep);
    t[deep] = kDir;
  }
  file(deep + "/bottom.txt", pattern(10, 1));
  fs::create_directory(root + "/many");
  t["/many"] = kDir;
  for (int i = 0; i < 200; ++i) file("/many/f" + std::to_string(i) + ".dat", pattern(i * 13, 100 + i));
  file("/caf\xc3\xa9.txt", pattern(33, 2));
  file("/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt", pattern(4000, 3));
  file("/empty", {});
  file("/hundred.bin", pattern(100, 4));
  file("/big.bin", pattern(3u << 20, 5));
  return t;
}

std::string keys(const Tree& t) {
  std::string out;
  for (const auto& [k, v] : t) out += k + (v == kDir ? "/" : "") + " " + std::to_string(v.size()) + "\n";
  return out;
}

class UdfProbeTree : public udf_probe_test::ProbeTest {
 protected:
  std::string sh(const std::string& command, int* status) {
    return quarn::testing::command_output("LC_ALL=C.UTF-8 " + command, status);
  }
  // The ASCII names udfclient lists in the volume's root (udfclient takes a second a run). The
  // volume's own directory is named after the primary volume descriptor, which every fix-up
  // rewrites with its time: it is looked up again each time.
  std::set<std::string> udfclient_names(const std::string& image) {
    int status = -1;
    std::string volume;
    {
      const std::string first = sh("printf 'ls\\nquit\\n' | udfclient -b 2048 '" + image + "' 2>&1", &status);
      const size_t listing = first.find("Directory listing of /");
      EXPECT_NE(listing, std::string::npos) << first;
      const size_t line = first.find('\n', listing);
      const size_t end = first.find('\n', line + 1);
      volume = first.substr(first.rfind(' ', end) + 1, end - first.rfind(' ', end) - 1);
    }
    const std::string out =
        sh("printf 'cd " + volume + "\\nls\\nquit\\n' | udfclient -b 2048 '" + image + "' 2>&1", &status);
    std::set<std::string> names;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
      if (l.size() < 2 || (l[0] != '-' && l[0] != 'd') || l.find("     ") == std::string::npos) continue;
      const std::string name = l.substr(l.rfind(' ') + 1);
      if (name != "." && name != "..") names.insert(name);
    }
    return names;
  }
};

class UdfProbePut : public UdfProbeTree, public ::testing::WithParamInterface<const char*> {};

TEST_P(UdfProbePut, TreeReadsBackEverywhereAndFollowsChanges) {
  const std::string local = image("local");
  Tree want = make_local(local);
  const std::string img = image(std::string(GetParam()) + ".img");
  int status = -1;
  if (std::string(GetParam()) == "fixture") {
    probe("mkfixture '" + img + "' --blocks 16384 --rev 0x0201 --packet 32", &status);
  } else {
    quarn::testing::command_output("truncate -s 64M '" + img + "' && mkudffs --media-type=hd -b 2048 -r 0x0201 '" +
                                       img + "' >/dev/null 2>&1",
                                   &status);
  }
  ASSERT_EQ(status, 0);
  const std::vector<Dictionary> put =
      quarn::testing::json_lines(sh("'" + quarn::testing::bin_dir() + "/udf-probe' put '" + img + "' '" + local +
                                        "' --profile 0x43 2>>'" + home_ + "/probe.err'",
                                    &status));
  ASSERT_EQ(status, 0);
  ASSERT_FALSE(put.empty());
  size_t files = 0, dirs = 0;
  for (const auto& [path, bytes] : want) (bytes == kDir ? dirs : files)++;
  EXPECT_EQ(put.size(), files + dirs + 1);
  EXPECT_EQ(num(put.back(), "files"), static_cast<int64_t>(files));
  EXPECT_EQ(num(put.back(), "dirs"), static_cast<int64_t>(dirs));

  auto check_all = [&](const char* when, bool withUdfclient) {
    SCOPED_TRACE(when);
    const std::string out = image(std::string("x-") + when);
    fs::remove_all(out);
    sh("7zz x -tUdf -y '-o" + out + "' '" + img + "' >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0) << "7zz";
    const Tree seven = read_local(out);
    EXPECT_EQ(keys(seven), keys(want));
    EXPECT_TRUE(seven == want) << "7zz bytes";
    // libudfread reads only the first extent of a directory's data ("unsupported fragmented
    // directory file"): the 200-entry directory grew block by block while its children's
    // entries took the blocks behind it, so there it lists the entries of its first block.
    const Tree lib = read_libudfread(img);
    for (const auto& [path, bytes] : lib) {
      ASSERT_TRUE(want.count(path)) << path << " only in libudfread";
      EXPECT_TRUE(want.at(path) == bytes) << path << " through libudfread";
    }
    size_t many = 0;
    for (const auto& [path, bytes] : want) {
      if (path.rfind("/many/", 0) == 0) {
        many += lib.count(path);
        continue;
      }
      EXPECT_TRUE(lib.count(path)) << path << " missing in libudfread";
    }
    EXPECT_GE(many, 30u) << "libudfread lists the first block of /many";
    // udfclient shows names outside ASCII in its own escaped form: the ASCII ones are compared.
    auto ascii_only = [](const std::string& n) {
      return std::all_of(n.begin(), n.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    std::set<std::string> ascii;
    for (const auto& [path, bytes] : want)
      if (path.rfind('/') == 0 && ascii_only(path)) ascii.insert(path.substr(1));
    std::set<std::string> seen;
    if (withUdfclient) {
      for (const std::string& n : udfclient_names(img))
        if (n.find("_#") == std::string::npos && n.find(':') == std::string::npos) seen.insert(n);
      EXPECT_EQ(seen, ascii) << "udfclient";
    }
    const auto info = udfinfo(img);
    EXPECT_EQ(key(info, "numfiles"), std::to_string(files));
    EXPECT_EQ(key(info, "numdirs"), std::to_string(dirs + 1));  // the root counts
    fs::remove_all(out);
  };
  check_all("put", true);

  // The probe's own listing agrees.
  const std::vector<Dictionary> listed = probe("ls '" + img + "' --profile 0x43", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(listed.size(), files + dirs);

  probe("rm '" + img + "' /hundred.bin --profile 0x43", &status);
  ASSERT_EQ(status, 0);
  want.erase("/hundred.bin");
  --files;
  const std::vector<Dictionary> renamed = probe("rename '" + img + "' /many/f7.dat seven.dat --profile 0x43", &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(num(renamed[0], "files"), static_cast<int64_t>(files));
  want["/many/seven.dat"] = want["/many/f7.dat"];
  want.erase("/many/f7.dat");
  check_all("changed", true);

  // A directory with children is not removed; the image stays readable.
  probe("rm '" + img + "' /many --profile 0x43", &status);
  EXPECT_EQ(status, 1);
  check_all("refused", false);
  fs::remove_all(local);
}

INSTANTIATE_TEST_SUITE_P(Images, UdfProbePut, ::testing::Values("fixture", "mkudffs"));

TEST_F(UdfProbeTree, StreamHoldsEachFileAtItsSectors) {
  const std::string local = image("stream-local");
  const Tree want = make_local(local);
  const std::string out = image("stream.bin");
  int status = -1;
  const std::vector<Dictionary> lines = quarn::testing::json_lines(
      sh("'" + quarn::testing::bin_dir() + "/udf-probe' stream '" + local + "' --out '" + out + "' 2>>'" + home_ +
             "/probe.err'",
         &status));
  ASSERT_EQ(status, 0);
  std::ifstream in(out, std::ios::binary);
  const Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t checked = 0;
  for (const Dictionary& l : lines) {
    if (l.find("path") == l.end()) continue;
    const std::string path = l.at("path").string_value().value_or("");
    ASSERT_TRUE(want.count(path)) << path;
    const Bytes& bytes = want.at(path);
    EXPECT_EQ(num(l, "bytes"), static_cast<int64_t>(bytes.size())) << path;
    const int64_t lba = num(l, "lba"), sectors = num(l, "sectors");
    EXPECT_EQ(sectors, static_cast<int64_t>((bytes.size() + 2047) / 2048)) << path;
    if (!sectors) continue;
    EXPECT_EQ(lba % 32, 0) << path;
    const size_t at = static_cast<size_t>(lba) * 2048;
    ASSERT_LE(at + sectors * 2048, image.size()) << path;
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image.begin() + at)) << path;
    for (size_t i = bytes.size(); i < static_cast<size_t>(sectors) * 2048; ++i)
      ASSERT_EQ(image[at + i], 0) << path << " behind its end";
    ++checked;
  }
  size_t nonEmpty = 0;
  for (const auto& [path, bytes] : want) nonEmpty += bytes != kDir && !bytes.empty();
  EXPECT_EQ(checked, nonEmpty);
}

}  // namespace
