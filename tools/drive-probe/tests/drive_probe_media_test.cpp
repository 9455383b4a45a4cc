// drive-probe's medium commands from outside, with images and checks made by tools no one here
// wrote: an ISO 9660 image of xorriso's burnt onto a DVD-R and read back, an empty UDF image of
// mkudffs burnt onto a BD-RE and recognised by udfinfo and 7-Zip, two burns by two processes at
// once, a cancelled burn, and the long operations and write protection of the medium.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "tools/drive-probe/tests/drive_probe_fixture.h"

namespace drive_probe_test {
namespace {

class DriveProbeMedia : public DriveProbe {
 protected:
  void SetUp() override {
    DriveProbe::SetUp();
    // 0 DVD-R, 1 BD-RE, 2 DVD+RW, 3 BD-R, 4 DVD-RW.
    setenv("QUARN_SIM_DRIVES",
           ("dvd-r:" + home_ + "/A,bd-re:" + home_ + "/B,dvd+rw:" + home_ + "/C,bd-r:" + home_ + "/D,dvd-rw:" + home_ + "/E")
               .c_str(),
           1);
    // Long operations (formats, blanking, closing, the lead-out) move on a fifth at each poll.
    for (const char* image : {"A", "B", "C", "D", "E"}) control(image, R"({"step":20})");
  }
  // Runs a shell command in the home; its output (standard error kept apart in tools.err).
  std::string shell(const std::string& command, int* status = nullptr) {
    int s = -1;
    const std::string out = quarn::testing::command_output("cd '" + home_ + "' && { " + command + "; } 2>>tools.err", &s);
    if (status) *status = s;
    else EXPECT_EQ(s, 0) << command << "\n" << out << quarn::testing::read_text(home_ + "/tools.err");
    return out;
  }
  std::string probe_command(const std::string& args) { return "'" + quarn::testing::bin_dir() + "/drive-probe' " + args; }
  // A folder of files (one of 5 MB of random bytes) and xorriso's ISO 9660 image of it.
  uint64_t make_iso() {
    shell("mkdir -p folder/sub");
    std::mt19937 random(129);
    std::string bytes(5 * 1024 * 1024, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    std::ofstream(home_ + "/folder/random.bin", std::ios::binary) << bytes;
    std::ofstream(home_ + "/folder/sub/notes.txt") << "a disc written by the disc writer's drive layer\n";
    shell("xorriso -no_rc -outdev iso.img -map folder / -commit >/dev/null");
    return file_size("iso.img");
  }
  uint64_t make_udf() {
    shell("mkudffs --new-file -m hd -b 2048 -l QUARN -r 2.01 udf.img 4096 >/dev/null");
    return file_size("udf.img");
  }
  uint64_t file_size(const std::string& name) {
    std::ifstream in(home_ + "/" + name, std::ios::binary | std::ios::ate);
    return static_cast<uint64_t>(in.tellg());
  }
  // Whether the image file begins with the source's bytes.
  bool begins_with(const std::string& image, const std::string& source) {
    const uint64_t n = file_size(source);
    return image_bytes(image.c_str(), 0, n) == quarn::testing::read_text(home_ + "/" + source);
  }
  static std::vector<int64_t> percents(const std::vector<Dictionary>& lines, int64_t task) {
    std::vector<int64_t> out;
    for (const Dictionary& d : lines)
      if (d.count("event") && *d.at("event").string() == "progress" && num(d, "task") == task) out.push_back(num(d, "percent"));
    return out;
  }
  static std::vector<std::string> events(const std::vector<Dictionary>& lines) {
    std::vector<std::string> out;
    for (const Dictionary& d : lines)
      if (d.count("event") && *d.at("event").string() != "progress")
        out.push_back(*d.at("event").string() + " " + std::to_string(num(d, "task")) +
                      (d.count("result") ? " " + *d.at("result").string() : ""));
    return out;
  }
};

TEST_F(DriveProbeMedia, AnIsoImageOfXorrisoIsBurntOntoADvdRAndReadBack) {
  const uint64_t iso = make_iso();
  const std::vector<Dictionary> lines = probe("burn 0 --image iso.img --format 0xFF");
  const std::vector<int64_t> p = percents(lines, 2);
  ASSERT_FALSE(p.empty());
  EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
  EXPECT_EQ(p.back(), 100);
  // The burn, then the wait for the lead-out.
  EXPECT_EQ(events(lines), (std::vector<std::string>{"started 2", "finished 2 0x00000000", "started 3",
                                                     "finished 3 0x00000000"}));
  EXPECT_EQ(*lines.back().at("result").string(), "0x00000000");

  const Dictionary info = one("info 0");
  EXPECT_EQ(num(info, "status"), 2);  // complete
  EXPECT_GE(num(info, "recorded_size"), static_cast<int64_t>((iso + 2047) / 2048));
  EXPECT_TRUE(begins_with("A", "iso.img"));
  shell("xorriso -no_rc -osirrox on -indev A -extract / extracted >/dev/null");
  EXPECT_EQ(quarn::testing::read_text(home_ + "/extracted/random.bin"), quarn::testing::read_text(home_ + "/folder/random.bin"));
  EXPECT_EQ(quarn::testing::read_text(home_ + "/extracted/sub/notes.txt"),
            quarn::testing::read_text(home_ + "/folder/sub/notes.txt"));

  // Read back through the medium: the ISO, then zeros to the end of the last packet.
  EXPECT_EQ(num(one("image 0 --out back.img"), "sectors"), num(info, "recorded_size"));
  EXPECT_TRUE(begins_with("back.img", "iso.img"));
  const std::string tail = image_bytes("back.img", iso, static_cast<size_t>(file_size("back.img") - iso));
  EXPECT_EQ(tail, std::string(tail.size(), '\0'));
  const Dictionary tracks = one("tracks 0");
  EXPECT_EQ(num(tracks, "count"), 1);
}

TEST_F(DriveProbeMedia, AnEmptyUdfImageOfMkudffsIsBurntOntoABdReAfterAFormat) {
  const uint64_t udf = make_udf();
  const std::vector<Dictionary> lines = probe("burn 1 --image udf.img --format 0xFF");
  const std::vector<std::string> e = events(lines);
  ASSERT_GE(e.size(), 4u);
  EXPECT_EQ(e[0], "started 0");  // the format comes first
  EXPECT_EQ(e[1], "finished 0 0x00000000");
  EXPECT_EQ(e[2], "started 2");
  const std::vector<int64_t> format = percents(lines, 0);
  EXPECT_GE(format.size(), 3u);
  EXPECT_TRUE(std::is_sorted(format.begin(), format.end()));
  EXPECT_LT(format.front(), format.back());
  EXPECT_EQ(percents(lines, 2).back(), 100);
  EXPECT_TRUE(begins_with("B", "udf.img"));
  const std::string udfinfo = shell("udfinfo B");
  EXPECT_NE(udfinfo.find("label=QUARN\n"), std::string::npos) << udfinfo;
  EXPECT_NE(udfinfo.find("udfrev=2.01\n"), std::string::npos) << udfinfo;
  // 7-Zip is strict on tags and checksums: the disc's first sectors as burnt, and the disc.
  shell("head -c " + std::to_string(udf) + " B > burnt.img");
  const std::string listing = shell("7zz l -tUdf burnt.img");
  EXPECT_EQ(listing.find("Warning"), std::string::npos) << listing;
  shell("7zz l -tUdf B >/dev/null");
  const Dictionary info = one("info 1");
  EXPECT_EQ(num(info, "medium_type"), 0x43);
  EXPECT_EQ(num(info, "maximum_size"), 11826176);  // the full format
}

TEST_F(DriveProbeMedia, TwoProcessesBurnTwoDrivesAtOnceWithoutNamedSemaphores) {
  make_iso();
  make_udf();
  // Both burns in the background, each process with its own drive (a simulated drive serves one
  // process at a time); /dev/shm is looked at while either runs.
  const std::string run = "(QUARN_SIM_DRIVES=dvd+rw:C " + probe_command("burn 0 --image iso.img --format 0xFF") +
                          " >c.out 2>c.err; echo $? >c.rc) & (QUARN_SIM_DRIVES=bd-r:D " +
                          probe_command("burn 0 --image udf.img --format 0xFF") + " >d.out 2>d.err; echo $? >d.rc) & "
                          "while [ ! -e c.rc ] || [ ! -e d.rc ]; do ls /dev/shm | grep ODFS_MEDIUM >>shm.txt; "
                          "sleep 0.05; done; wait";
  shell(run);
  EXPECT_EQ(quarn::testing::read_text(home_ + "/c.rc"), "0\n") << quarn::testing::read_text(home_ + "/c.err");
  EXPECT_EQ(quarn::testing::read_text(home_ + "/d.rc"), "0\n") << quarn::testing::read_text(home_ + "/d.err");
  EXPECT_TRUE(begins_with("C", "iso.img"));
  EXPECT_TRUE(begins_with("D", "udf.img"));
  EXPECT_EQ(quarn::testing::read_text(home_ + "/shm.txt"), "");
  EXPECT_EQ(shell("ls /dev/shm | grep ODFS_MEDIUM || true"), "");
}

TEST_F(DriveProbeMedia, ACancelledBurnEndsAfterTheWriterStopped) {
  make_iso();
  setenv("QUARN_SIM_LOG", "1", 1);
  int status = 0;
  const std::vector<Dictionary> lines = probe("burn 0 --image iso.img --format 0xFF --cancel-at 30", &status);
  unsetenv("QUARN_SIM_LOG");
  EXPECT_EQ(status, 1);
  ASSERT_GE(lines.size(), 2u);
  // The finish report is the listener's last call, and the burn's result.
  EXPECT_EQ(events(lines).back(), "finished 2 0x87F2001A");
  EXPECT_EQ(num(lines.back(), "result"), 0x87F2001A);
  // The first report from 30 % on is refused; every earlier one was below it.
  const std::vector<int64_t> p = percents(lines, 2);
  ASSERT_FALSE(p.empty());
  EXPECT_GE(p.back(), 30);
  EXPECT_LT(p.back(), 100);
  EXPECT_TRUE(std::all_of(p.begin(), p.end() - 1, [](int64_t x) { return x < 30; }));
  // The progress counts packets the drive took; the burn stopped short of the end, and the
  // disc holds exactly the packets written: none came after the writer was stopped.
  const int64_t packets = static_cast<int64_t>((file_size("iso.img") + 16 * 2048 - 1) / (16 * 2048));
  int64_t written = 0;
  for (const Dictionary& d : quarn::testing::json_lines(quarn::testing::read_text(home_ + "/A.cmdlog")))
    written += *d.at("op").string() == "aa";
  EXPECT_GE(written * 100, p.back() * packets);
  EXPECT_LT(written, packets);
  const Dictionary tracks = one("tracks 0");
  const quarn::Array& list = *tracks.at("tracks").array();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(num(*list.front().dictionary(), "next_writable_lba"), written * 16);
}

TEST_F(DriveProbeMedia, CloseBlankReopenProtectAndDefectsThroughTheMedium) {
  // A DVD-RW written, closed and blanked again.
  write_file("packet.bin", 16, 7);
  one("write 4 0 --in packet.bin");
  EXPECT_EQ(num(one("info 4"), "status"), 1);
  std::vector<Dictionary> lines = probe("close 4 1 1");
  EXPECT_EQ(events(lines), (std::vector<std::string>{"started 3", "finished 3 0x00000000"}));
  lines = probe("blank 4 1");
  EXPECT_EQ(events(lines).front(), "started 4");
  EXPECT_EQ(num(one("info 4"), "status"), 0);
  // Quick formatted it is complete and offers the grow format that reopens it.
  probe("format 4 0x15");
  lines = probe("reopen 4");
  EXPECT_EQ(events(lines).front(), "started 5");
  EXPECT_EQ(*lines.back().at("result").string(), "0x00000000");
  // A BD-RE's write protection with a password that no output shows.
  lines = probe("protect 1 5 --password hushhush");
  EXPECT_EQ(*lines.back().at("result").string(), "0x00000000");
  EXPECT_EQ(num(one("info 1"), "pac_control"), 5);
  int status = 0;
  EXPECT_EQ(num(one("protect 1 0", &status), "result"), 0x87F20020);  // the password is required
  EXPECT_EQ(quarn::testing::read_text(home_ + "/probe.err").find("hushhush"), std::string::npos);
  // No defects on the simulated BD-RE; a DVD has no such list.
  const Dictionary defects = one("defects 1");
  EXPECT_EQ(num(defects, "count"), 0);
  EXPECT_EQ(num(one("defects 0", &status), "result"), 0x87F20017);
}

}  // namespace
}  // namespace drive_probe_test
