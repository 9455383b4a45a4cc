// udf-probe's file writes as readers no one here wrote see them: on a fixture volume taken for
// a BD-RE and on a mkudffs image, files written through the allocator, the extents and the file
// entries (fragmented into more extents than an entry holds, in both descriptor forms, and one
// embedded in its entry) must read back byte-equal in libudfread (which follows continuation
// blocks) and in 7-Zip (which does not: there the files whose descriptors fit in their entry),
// leave every descriptor valid, and leave the free space udfinfo reads equal to the probe's.
#include <gtest/gtest.h>
#include <udfread/udfread.h>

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
using udf_probe_test::Bytes;
using udf_probe_test::pattern;


void write_bytes(const std::string& path, const Bytes& b) {
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  o.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The file at `name` of the image's root as libudfread reads it; empty when it cannot.
Bytes udfread_file(const std::string& image, const std::string& name) {
  Bytes out;
  udfread* u = udfread_init();
  if (!u) return out;
  if (udfread_open(u, image.c_str()) >= 0) {
    if (UDFFILE* f = udfread_file_open(u, ("/" + name).c_str())) {
      const int64_t size = udfread_file_size(f);
      out.resize(static_cast<size_t>(size > 0 ? size : 0));
      size_t got = 0;
      while (got < out.size()) {
        const ssize_t n = udfread_file_read(f, out.data() + got, std::min<size_t>(out.size() - got, 1 << 20));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      out.resize(got);
      udfread_file_close(f);
    }
    udfread_close(u);
  } else {
    udfread_close(u);
  }
  return out;
}

class UdfProbeFiles : public udf_probe_test::ProbeTest {
 protected:
  std::string path(const std::string& name) const { return image(name); }
};

struct FileCase {
  const char* name;
  size_t bytes;
  const char* options;
  bool continuation;  // its descriptors pass its entry
};

TEST_F(UdfProbeFiles, WrittenFilesReadBackInOutsideReaders) {
  // A BD-RE's allocation unit is 32 blocks (64 KiB): 300 holes take 300 units of the data.
  const FileCase files[] = {
      {"FEW.BIN", 40 * 65536 + 777, "--fragment 40 --form short", false},
      {"LONG.BIN", 300 * 65536 + 4321, "--fragment 300 --form long", true},
      {"SHORT.BIN", 300 * 65536 + 99, "--fragment 300 --form short", true},
      {"SMALL.TXT", 100, "", false},
  };
  struct ImageCase {
    const char* name;
    std::string make;
  } images[] = {
      {"fixture.img", "'" + quarn::testing::bin_dir() + "/udf-probe' mkfixture '" + path("fixture.img") +
                          "' --blocks 65536 --rev 0x0201 --packet 32 >/dev/null"},
      {"mkudffs.img", "truncate -s 128M '" + path("mkudffs.img") + "' && mkudffs --media-type=hd -b 2048 -r 0x0201 '" +
                          path("mkudffs.img") + "' >/dev/null 2>&1"},
  };
  for (const ImageCase& im : images) {
    SCOPED_TRACE(im.name);
    const std::string image = path(im.name);
    int status = -1;
    quarn::testing::command_output(im.make, &status);
    ASSERT_EQ(status, 0) << im.make;
    std::map<std::string, Bytes> written;
    std::map<std::string, int64_t> entries, extents;
    int64_t freeBlocks = -1;
    for (size_t i = 0; i < std::size(files); ++i) {
      const FileCase& f = files[i];
      SCOPED_TRACE(f.name);
      const Bytes data = pattern(f.bytes, static_cast<unsigned>(i + 1));
      const std::string from = path(std::string(f.name) + ".src");
      write_bytes(from, data);
      const std::vector<Dictionary> out = probe("write-file '" + image + "' --name " + f.name + " --from '" + from +
                                                    "' --profile 0x43 " + f.options,
                                                &status);
      ASSERT_EQ(status, 0);
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(num(out[0], "bytes"), static_cast<int64_t>(f.bytes));
      if (f.bytes <= 1000) {
        EXPECT_EQ(num(out[0], "extents"), 0) << "embedded in the entry";
      } else {
        const int64_t holes = std::stoll(std::string(f.options).substr(std::string("--fragment ").size()));
        EXPECT_GE(num(out[0], "extents"), holes);
      }
      EXPECT_EQ(num(out[0], "aed_blocks") > 0, f.continuation);
      written[f.name] = data;
      entries[f.name] = num(out[0], "fe_lbn");
      extents[f.name] = num(out[0], "extents");
      freeBlocks = num(out[0], "free_blocks");
      std::remove(from.c_str());
    }

    // The probe's own walk and reads.
    const std::vector<Dictionary> walked = probe("descriptors '" + image + "' --packet 32", &status);
    EXPECT_EQ(status, 0) << "a descriptor is invalid";
    for (const Dictionary& d : walked)
      if (d.count("lba")) {
        EXPECT_TRUE(d.at("valid").to_bool()) << "sector " << num(d, "lba");
      }
    for (const FileCase& f : files) {
      SCOPED_TRACE(f.name);
      const std::string out = path("back.bin");
      const std::vector<Dictionary> read =
          probe("read-file '" + image + "' --fe " + std::to_string(entries[f.name]) + " --out '" + out + "'", &status);
      ASSERT_EQ(status, 0);
      ASSERT_EQ(read.size(), 1u);
      EXPECT_EQ(num(read[0], "size"), static_cast<int64_t>(f.bytes));
      EXPECT_EQ(num(read[0], "type"), 5);
      EXPECT_EQ(num(read[0], "extents"), extents[f.name]);
      EXPECT_TRUE(quarn::testing::read_bytes(out) == written[f.name]) << "read-file's bytes differ";
    }

    // Outside readers: libudfread follows the continuation blocks; 7-Zip reads the rest.
    for (const FileCase& f : files)
      EXPECT_TRUE(udfread_file(image, f.name) == written[f.name]) << f.name << " through libudfread";
    const std::string extracted = path("x");
    quarn::testing::command_output("7zz x -tUdf -y -o'" + extracted + "' '" + image + "' >/dev/null 2>&1", &status);
    for (const FileCase& f : files) {
      if (f.continuation) continue;
      EXPECT_TRUE(quarn::testing::read_bytes(extracted + "/" + f.name) == written[f.name]) << f.name << " through 7zz";
    }
    const std::string listing = quarn::testing::command_output("7zz l -tUdf '" + image + "' 2>&1", &status);
    for (const FileCase& f : files)
      EXPECT_NE(listing.find(std::to_string(f.bytes) + " "), std::string::npos) << f.name << " in 7zz's listing";
    quarn::testing::remove_tree(extracted);

    const std::map<std::string, std::string> info = udfinfo(image);
    EXPECT_EQ(key(info, "freeblocks"), std::to_string(freeBlocks));
    EXPECT_EQ(key(info, "numfiles"), std::to_string(std::size(files)));
    std::remove(image.c_str());
  }
}

TEST_F(UdfProbeFiles, CommandLineAndRefusedEntries) {
  const std::string image = path("cl.img");
  int status = -1;
  probe("mkfixture '" + image + "' --blocks 2048 --packet 32", &status);
  ASSERT_EQ(status, 0);
  probe("write-file '" + image + "' --name A", &status);  // no source
  EXPECT_EQ(status, 2);
  probe("write-file '" + image + "' --name A --from x --form extended", &status);
  EXPECT_EQ(status, 2);
  probe("read-file '" + image + "'", &status);  // no entry
  EXPECT_EQ(status, 2);
  probe("write-file '" + image + "' --name A --from '" + path("missing") + "'", &status);
  EXPECT_EQ(status, 1);
  // Block 0 of the partition holds the space bitmap, no file entry.
  const std::vector<Dictionary> lines = probe("read-file '" + image + "' --fe 0", &status);
  EXPECT_EQ(status, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].count("error"));
  // A block past the partition is refused before any read.
  probe("read-file '" + image + "' --fe 4000000000", &status);
  EXPECT_EQ(status, 1);
  // Writes that run out of space give back what they took: the integrity descriptor and the
  // bitmap keep the free space they had.
  const std::string free = std::to_string(num(probe("mkfixture '" + image + "' --blocks 2048 --packet 32", &status)[0],
                                              "free_blocks"));
  const std::string big = path("big.src");
  write_bytes(big, pattern(4 << 20, 7));
  for (const char* options : {"--fragment 100", ""}) {
    SCOPED_TRACE(options);
    probe("write-file '" + image + "' --name BIG --from '" + big + "' " + options, &status);
    EXPECT_EQ(status, 1);
    const std::map<std::string, std::string> info = udfinfo(image);
    EXPECT_EQ(key(info, "freeblocks"), free);
    EXPECT_EQ(key(info, "numfiles"), "0");
  }
}

}  // namespace
