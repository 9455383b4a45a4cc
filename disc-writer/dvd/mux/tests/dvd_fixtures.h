// Streams made by ffmpeg and twolame for the multiplexer's tests, kept as tool fixtures (one
// file per command, shared by the test programs), and ffprobe's view of a file as JSON.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/foundation/value_json.h"
#include "tools/testing/testing.h"

namespace dvd_fixtures {

// The file the command makes at @OUT@ (made once), or "" when it failed.
inline std::string made(const std::string& command, const char* ext) {
  const std::string path = quarn::testing::tool_fixture_path("dvd-mux", command, ext);
  return quarn::testing::make_fixture(path, command) ? path : std::string();
}

inline const char* kVideo720 = "-f lavfi -i testsrc=size=720x480:rate=30000/1001 ";
inline const char* kSine48 = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";

// 2 s of 720x480 29.97 Hz 4:3 MPEG-2 (groups of 15) in a DVD program stream, with MP2 (48 kHz,
// 192 kbit/s) and AC-3 (2.0, 192 kbit/s) audio.
inline std::string vob_mp2_ac3() {
  return made(std::string("ffmpeg -v error -y ") + kVideo720 + kSine48 +
                  "-t 2 -map 0:v -map 1:a -map 1:a -c:v mpeg2video -aspect 4:3 -g 15 -b:v 4M "
                  "-c:a:0 mp2 -b:a:0 192k -c:a:1 ac3 -b:a:1 192k -ac 2 -f vob @OUT@",
              ".vob");
}

// The same video with AC-3 5.1 at 448 kbit/s only.
inline std::string vob_ac3() {
  return made(std::string("ffmpeg -v error -y ") + kVideo720 + kSine48 +
                  "-t 2 -c:v mpeg2video -aspect 4:3 -g 15 -b:v 4M -c:a ac3 -b:a 448k -ac 6 -f vob @OUT@",
              ".vob");
}

// 4 s of 720x480 29.97 Hz MPEG-2 at 6 Mbit/s (groups of `gop`) in a DVD program stream, with
// MP2 at 192 kbit/s or AC-3 5.1 at 448 kbit/s: the multiplexer's sources.
inline std::string vob_6m(bool ac3, int gop = 15, const char* seconds = "4") {
  return made(std::string("ffmpeg -v error -y ") + kVideo720 + kSine48 + "-t " + seconds +
                  " -c:v mpeg2video -aspect 4:3 -g " + std::to_string(gop) +
                  " -b:v 6M -minrate 6M -maxrate 6M -bufsize 1835k " +
                  (ac3 ? "-c:a ac3 -b:a 448k -ac 6" : "-c:a mp2 -b:a 192k -ac 2") + " -f vob @OUT@",
              ".vob");
}

// Elementary audio: 1 s of the sine, encoded as asked ("-c:a mp2 -b:a 192k -ar 48000 -f mp2").
inline std::string audio_es(const std::string& codec_args, const char* ext) {
  return made("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -ac 2 " + codec_args +
                  " @OUT@",
              ext);
}

// -target ntsc-dvd with groups of `gop` pictures and MP2 at 192 kbit/s, 2 s. With crc, the
// MP2 comes from twolame with CRC protection.
inline std::string ntsc_dvd(int gop, bool crc) {
  const std::string video = std::string(kVideo720) + "-t 2 ";
  if (!crc)
    return made("ffmpeg -v error -y " + video + kSine48 + "-t 2 -target ntsc-dvd -aspect 4:3 -g " +
                    std::to_string(gop) + " -c:a mp2 -b:a 192k -ac 2 @OUT@",
                ".mpg");
  return made("sh -c 'set -e; o=\"$1\"; ffmpeg -v error -y " + std::string(kSine48) +
                  "-t 2 -ac 2 -f s16le \"$o.raw\"; twolame --quiet -r -s 48000 -N 2 -b 192 -p \"$o.raw\" \"$o.mp2\"; "
                  "ffmpeg -v error -y " + video + "-i \"$o.mp2\" -t 2 -target ntsc-dvd -aspect 4:3 -g " +
                  std::to_string(gop) + " -c:a copy -f dvd \"$o\"; rm -f \"$o.raw\" \"$o.mp2\"' sh @OUT@",
              ".mpg");
}

// A file's bytes; and bytes written to a file of the test's home, whose path comes back.
inline std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
inline std::string write_bytes(const std::string& name, const std::vector<uint8_t>& data) {
  const std::string path = quarn::testing::home() + "/" + name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return path;
}

// ffprobe's JSON for the arguments and file; a null value when it failed.
inline quarn::Value ffprobe(const std::string& args, const std::string& file) {
  int status = -1;
  const std::string out =
      quarn::testing::command_output("ffprobe -v error -of json " + args + " '" + file + "'", &status);
  quarn::Value v;
  if (status != 0 || !quarn::from_json(out, &v)) return {};
  return v;
}

// The entries of one array of ffprobe's answer ("frames", "packets", "streams").
inline std::vector<quarn::Dictionary> entries(const quarn::Value& v, const char* key) {
  std::vector<quarn::Dictionary> out;
  const quarn::Dictionary* d = v.dictionary();
  if (!d || !d->count(key) || !d->at(key).array()) return out;
  for (const quarn::Value& e : *d->at(key).array())
    if (e.dictionary()) out.push_back(*e.dictionary());
  return out;
}

inline int64_t num(const quarn::Dictionary& d, const char* key, int64_t otherwise = -1) {
  const auto it = d.find(key);
  return it == d.end() ? otherwise : it->second.to_integer();
}

inline std::string text(const quarn::Dictionary& d, const char* key) {
  const auto it = d.find(key);
  return it == d.end() || !it->second.string() ? std::string() : *it->second.string();
}

}  // namespace dvd_fixtures
