// dvd-probe's DVD-VR commands as a new user checks them: a 20 s program stream that ffmpeg made
// and dvd-probe packs wrote is analysed by dvd-probe vro and added to a new management file,
// which dvd-probe ifo reads back; the figures are compared with what ffprobe reads of the same
// stream, and ffprobe still reads the analysed copy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "disc-writer/dvd/mux/tests/dvd_fixtures.h"
#include "tools/testing/json_text.h"
#include "tools/testing/testing.h"

namespace {

using quarn::Dictionary;
using dvd_fixtures::num;

std::vector<Dictionary> probe(const std::string& args, int expected_status = 0) {
  int s = -1;
  const std::string out =
      quarn::testing::command_output("TZ=UTC '" + quarn::testing::bin_dir() + "/dvd-probe' " + args, &s);
  EXPECT_EQ(s, expected_status) << args << "\n" << out.substr(0, 2000);
  return quarn::testing::json_lines(out);
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The line of `ifo` output keyed by `key` (with number n for entries).
const Dictionary* line(const std::vector<Dictionary>& lines, const char* key, int64_t n = -1) {
  for (const Dictionary& d : lines)
    if (d.count(key) && (n < 0 || d.at(key).to_integer() == n)) return &d;
  return nullptr;
}

const quarn::Array& array(const Dictionary& d, const char* key) {
  static const quarn::Array empty;
  const auto it = d.find(key);
  return it != d.end() && it->second.array() ? *it->second.array() : empty;
}

std::string str(const quarn::Value& v) { return v.string() ? *v.string() : std::string(); }

int64_t ticks27(const quarn::Array& t) { return t.at(0).to_integer() * 300 + t.at(1).to_integer(); }

// ffprobe's frame count and codec of each stream.
std::vector<std::pair<std::string, int64_t>> streams(const std::string& file) {
  std::vector<std::pair<std::string, int64_t>> out;
  const quarn::Value v = dvd_fixtures::ffprobe("-count_frames -show_entries stream=codec_name,nb_read_frames -show_streams", file);
  for (const Dictionary& s : dvd_fixtures::entries(v, "streams"))
    out.push_back({dvd_fixtures::text(s, "codec_name"), std::stoll(dvd_fixtures::text(s, "nb_read_frames"))});
  return out;
}

TEST(DvdProbeVr, RecordingAddedToANewManagementFile) {
  const std::string src = dvd_fixtures::made(
      std::string("ffmpeg -v error -y ") + dvd_fixtures::kVideo720 + dvd_fixtures::kSine48 +
          "-t 20 -c:v mpeg2video -aspect 4:3 -g 15 -b:v 4M -c:a mp2 -b:a 192k -ac 2 -f vob @OUT@",
      ".vob");
  ASSERT_FALSE(src.empty());
  quarn::testing::TempDir dir;
  const std::string packed = dir.path() + "/packed.vro", copy = dir.path() + "/copy.vro";
  const std::string fresh = dir.path() + "/new.ifo", one = dir.path() + "/one.ifo", two = dir.path() + "/two.ifo";
  probe("packs --in '" + src + "' --out '" + packed + "'");
  const std::vector<uint8_t> stream = read_file(packed);
  ASSERT_EQ(stream.size() % 2048, 0u);
  int64_t rdi = 0;
  for (size_t at = 0; at + 2048 <= stream.size(); at += 2048) rdi += stream[at + 17] == 0xBB;
  const int64_t packs = static_cast<int64_t>(stream.size() / 2048);

  probe("ifo-new --out '" + fresh + "'");
  EXPECT_EQ(read_file(fresh).size(), 540u);
  const std::vector<Dictionary> analysed = probe("vro '" + packed + "' --copy '" + copy + "' --ifo '" + fresh +
                                                 "' --add '" + one + "' --title NEWS --channel 5 --start 1700000000");
  ASSERT_FALSE(analysed.empty());

  const std::vector<Dictionary> info = probe("ifo '" + one + "'");
  const Dictionary* pg = line(info, "pg", 1);
  ASSERT_TRUE(pg);
  EXPECT_EQ(str(array(*pg, "prm_txti").at(0)), "NEWS");
  EXPECT_FALSE(line(info, "pg", 2));
  const Dictionary* text = line(info, "it_txt", 1);
  ASSERT_TRUE(text);
  ASSERT_EQ(array(*text, "records").size(), 1u);
  EXPECT_EQ(array(*text, "records")[0].array()->at(0).to_integer(), 0x60);
  EXPECT_EQ(str(array(*text, "records")[0].array()->at(1)), "005");
  EXPECT_EQ(num(*pg, "it_txt_srpn"), 1);

  const Dictionary* vob = line(info, "vob", 1);
  ASSERT_TRUE(vob);
  EXPECT_FALSE(line(info, "vob", 2));
  EXPECT_EQ(num(*vob, "adr_ofs"), 0);
  EXPECT_EQ(dvd_fixtures::text(*vob, "vob_rec_tm"), "2023-11-14 22:13:20");
  EXPECT_EQ(num(*vob, "vobu_ent_ns"), rdi);
  int64_t sectors = 0, fields = 0;
  for (const quarn::Value& e : array(*vob, "vobu_ent")) {
    fields += e.array()->at(1).to_integer();
    sectors += e.array()->at(2).to_integer();
  }
  EXPECT_EQ(sectors, packs);
  EXPECT_EQ(num(*vob, "tm_ent_ns"), fields / 600 + (fields % 600 ? 1 : 0));

  // The start is the PTS of the first video frame, the duration ffprobe's frames × 3003.
  const quarn::Value frames = dvd_fixtures::ffprobe("-select_streams v:0 -show_entries frame=pts -show_frames", packed);
  int64_t first = -1, count = 0;
  for (const Dictionary& f : dvd_fixtures::entries(frames, "frames")) {
    const int64_t pts = num(f, "pts");  // absent for frames ffmpeg's parser gave no time stamp
    if (pts >= 0 && (first < 0 || pts < first)) first = pts;
    ++count;
  }
  ASSERT_GT(count, 500);
  const quarn::Array& start = array(*vob, "vob_v_s_ptm");
  const quarn::Array& end = array(*vob, "vob_v_e_ptm");
  EXPECT_EQ(start.at(0).to_integer(), first);
  EXPECT_LE(std::llabs(ticks27(end) - ticks27(start) - count * 3003 * 300), 1501 * 300 + 150);
  EXPECT_EQ(fields, count * 2);

  const Dictionary* sti = line(info, "sti", 1);
  ASSERT_TRUE(sti);
  EXPECT_FALSE(line(info, "sti", 2));
  EXPECT_EQ(num(*sti, "video_compression_mode"), 1);  // MPEG-2
  EXPECT_EQ(num(*sti, "tv_system"), 0);               // 525 lines
  EXPECT_EQ(num(*sti, "aspect_ratio"), 0);            // 4:3
  EXPECT_EQ(num(*sti, "video_resolution"), 0);        // 720
  EXPECT_EQ(num(*sti, "ast_ns"), 1);
  const Dictionary& audio = *sti->at("a_atr0").dictionary();
  EXPECT_EQ(num(audio, "audio_coding_mode"), 2);  // MPEG-1 audio
  EXPECT_EQ(num(audio, "number_of_audio_channels"), 1);  // stereo
  EXPECT_EQ(num(audio, "bitrate"), 7);

  // A second VOB of the recording: it starts where the first one's sectors end and shares its
  // stream information.
  probe("vro '" + packed + "' --ifo '" + one + "' --add '" + two + "' --as-cell --start 1700000100");
  const std::vector<Dictionary> both = probe("ifo '" + two + "'");
  const Dictionary* second = line(both, "vob", 2);
  ASSERT_TRUE(second);
  EXPECT_EQ(num(*second, "adr_ofs"), packs);
  EXPECT_EQ(num(*second, "m_vob_stin"), 1);
  EXPECT_FALSE(line(both, "sti", 2));
  EXPECT_EQ(num(*line(both, "pg", 1), "c_ns"), 2);
  EXPECT_EQ(num(*line(both, "cell", 2), "m_vobi_srpn"), 2);

  // ffprobe reads the analysed copy with the same streams and frame counts.
  const auto before = streams(packed), after = streams(copy);
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before, after);
  EXPECT_EQ(read_file(copy).size(), stream.size());
}

TEST(DvdProbeVr, TextHalvesRefusedFilesAndBadArguments) {
  quarn::testing::TempDir dir;
  const std::string fresh = dir.path() + "/new.ifo";
  probe("ifo-new --out '" + fresh + "'");
  std::vector<uint8_t> image = read_file(fresh);
  ASSERT_EQ(image.size(), 540u);
  // A disc title in both halves: the second half counts only with CHRS 18.
  std::memcpy(&image[98], "TITLE", 5);
  std::memcpy(&image[98 + 64], "ALT", 3);
  const struct {
    uint8_t chrs;
    const char* second;
  } cases[] = {{18, "ALT"}, {0, ""}, {17, ""}};
  for (const auto& c : cases) {
    image[67] = c.chrs;
    write_file(fresh, image);
    const std::vector<Dictionary> lines = probe("ifo '" + fresh + "'");
    ASSERT_FALSE(lines.empty());
    const quarn::Array& title = array(*lines[0].at("vmgi_mat").dictionary(), "disc_rep_nm");
    EXPECT_EQ(str(title.at(0)), "TITLE");
    EXPECT_EQ(str(title.at(1)), c.second) << int{c.chrs};
  }
  // Padding to 32,768 bytes is read past; a short file is refused with its code.
  image.resize(32768);
  write_file(fresh, image);
  EXPECT_FALSE(probe("ifo '" + fresh + "'").empty());
  image.resize(539);
  write_file(fresh, image);
  const std::vector<Dictionary> refused = probe("ifo '" + fresh + "'", 2);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(num(refused[0], "error"), 41001);
  // Not a program stream: the analyser answers 15000.
  image.assign(4096, 0);
  write_file(fresh, image);
  const std::vector<Dictionary> zeros = probe("vro '" + fresh + "'", 1);
  ASSERT_EQ(zeros.size(), 1u);
  EXPECT_EQ(num(zeros[0], "result"), 15000);
  probe("vro '" + fresh + "' --buffer 1000 2>/dev/null", 2);
  probe("vro '" + fresh + "' --ifo '" + fresh + "' 2>/dev/null", 2);
}

}  // namespace
