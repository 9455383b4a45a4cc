#include "tools/tsgen/media.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/foundation/paths.h"

extern char** environ;

namespace quarn::tsgen {
namespace {

bool read_file(const std::string& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !out.empty();
}

std::string tail_of(const std::string& path) {
  Bytes b;
  if (!read_file(path, b)) return {};
  std::string s(b.begin(), b.end());
  return s.size() > 400 ? s.substr(s.size() - 400) : s;
}

// Runs ffmpeg with `args` writing its output to `final_path` (through a temporary name).
// Returns an empty string or the reason it failed.
std::string run_ffmpeg(std::vector<std::string> args, const std::string& final_path) {
  const std::string tmp = final_path + ".tmp" + std::to_string(getpid());
  const std::string log = final_path + ".log";
  args.push_back(tmp);
  std::vector<std::string> full = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : full) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "ffmpeg", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return std::string("cannot start ffmpeg: ") + std::strerror(rc);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::remove(tmp.c_str());
    return "ffmpeg failed: " + tail_of(log);
  }
  if (std::rename(tmp.c_str(), final_path.c_str()) != 0) return "cannot rename " + tmp;
  return {};
}

std::string seconds_arg(double s) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", s);
  return b;
}

// Produces (or reuses) the cached file and reads it.
std::string cached(const std::string& dir, const std::string& name, const std::vector<std::string>& args, Bytes& out) {
  if (!paths::make_dirs(dir, 0755)) return "cannot create " + dir;
  const std::string path = paths::join(dir, name);
  if (read_file(path, out)) return {};
  if (std::string e = run_ffmpeg(args, path); !e.empty()) return e;
  if (!read_file(path, out)) return "ffmpeg wrote nothing to " + path;
  return {};
}

// Start codes 00 00 01 in `es`: offsets of the byte after each.
std::vector<size_t> start_codes(const Bytes& es) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 3 < es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) { at.push_back(i + 3); i += 2; }
  return at;
}

}  // namespace

namespace {
// Gathers access units of a video stream: a unit opens at a start code and closes where the
// next one begins, once it holds a picture.
struct UnitCollector {
  const Bytes& es;
  double fps;
  std::vector<AccessUnit> units;
  size_t begin = SIZE_MAX;
  bool has_picture = false, key = false;

  void open(size_t at) {
    if (begin == SIZE_MAX) begin = at;
  }
  void close(size_t end) {
    if (begin != SIZE_MAX && has_picture)
      units.push_back({Bytes(es.begin() + static_cast<std::ptrdiff_t>(begin), es.begin() + static_cast<std::ptrdiff_t>(end)),
                       static_cast<double>(units.size()) / fps, key});
    begin = SIZE_MAX;
    has_picture = key = false;
  }
};
}  // namespace

std::vector<AccessUnit> split_mpeg2_video(const Bytes& es, double fps) {
  UnitCollector u{es, fps, {}};
  for (size_t c : start_codes(es)) {
    const uint8_t code = es[c];
    const bool header = code == 0xB3 || code == 0xB8 || code == 0x00;  // sequence, GOP, picture
    if (!header) continue;
    if (u.has_picture) u.close(c - 3);
    u.open(c - 3);
    if (code == 0x00 && c + 2 < es.size()) {
      u.has_picture = true;
      u.key = ((es[c + 2] >> 3) & 7) == 1;  // picture_coding_type I
    }
  }
  u.close(es.size());
  return std::move(u.units);
}

std::vector<AccessUnit> split_h264(const Bytes& es, double fps) {
  UnitCollector u{es, fps, {}};
  for (size_t c : start_codes(es)) {
    if (c >= es.size()) break;
    const int type = es[c] & 0x1F;
    size_t at = c - 3;
    if (at > 0 && es[at - 1] == 0) --at;  // four-byte start code
    const bool slice = type == 1 || type == 5;
    const bool first_slice = slice && c + 1 < es.size() && (es[c + 1] & 0x80);  // first_mb_in_slice 0
    const bool starts_unit = type == 9 || type == 7 || type == 8 || type == 6 || first_slice;
    if (starts_unit && u.has_picture) u.close(at);
    u.open(at);
    if (slice) u.has_picture = true;
    if (type == 5) u.key = true;
  }
  u.close(es.size());
  return std::move(u.units);
}

std::vector<AccessUnit> split_adts(const Bytes& es) {
  static constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
  std::vector<AccessUnit> units;
  size_t i = 0;
  double t = 0;
  while (i + 7 <= es.size()) {
    if (es[i] != 0xFF || (es[i + 1] & 0xF0) != 0xF0) break;
    const size_t len = static_cast<size_t>((es[i + 3] & 3) << 11 | es[i + 4] << 3 | es[i + 5] >> 5);
    const int rate_index = (es[i + 2] >> 2) & 0x0F;
    if (len < 7 || i + len > es.size() || rate_index >= 13) break;
    units.push_back({Bytes(es.begin() + static_cast<std::ptrdiff_t>(i), es.begin() + static_cast<std::ptrdiff_t>(i + len)), t, true});
    t += 1024.0 / kRates[rate_index];
    i += len;
  }
  return units;
}

MediaResult make_video(const VideoParams& p, const std::string& dir) {
  const bool h264 = p.codec == VideoCodec::kH264;
  const std::string name = std::string(h264 ? "h264" : "mpeg2") + "-" + std::to_string(p.width) + "x" +
                           std::to_string(p.height) + "-" + std::to_string(p.fps_num) + "_" + std::to_string(p.fps_den) +
                           "-" + std::to_string(p.bitrate_kbps) + "k-" + seconds_arg(p.seconds) + "s" +
                           (h264 ? ".h264" : ".m2v");
  const std::string rate = std::to_string(p.fps_num) + "/" + std::to_string(p.fps_den);
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   "testsrc=size=" + std::to_string(p.width) + "x" + std::to_string(p.height) + ":rate=" + rate,
                                   "-t", seconds_arg(p.seconds), "-pix_fmt", "yuv420p",
                                   "-b:v", std::to_string(p.bitrate_kbps) + "k", "-g", "15"};
  if (h264) {
    args.insert(args.end(), {"-c:v", "libx264", "-profile:v", "baseline", "-x264-params", "aud=1", "-f", "h264"});
  } else {
    args.insert(args.end(), {"-c:v", "mpeg2video", "-bf", "0", "-maxrate", std::to_string(p.bitrate_kbps * 2) + "k",
                             "-bufsize", std::to_string(p.bitrate_kbps) + "k", "-f", "mpeg2video"});
  }
  Bytes es;
  MediaResult r;
  r.error = cached(dir, name, args, es);
  if (!r.error.empty()) return r;
  const double fps = static_cast<double>(p.fps_num) / p.fps_den;
  r.units = h264 ? split_h264(es, fps) : split_mpeg2_video(es, fps);
  if (r.units.empty()) r.error = "no access units in " + name;
  return r;
}

MediaResult make_audio(const AudioParams& p, const std::string& dir) {
  const std::string name = "aac-" + std::to_string(p.sample_rate) + "-" + std::to_string(p.channels) + "ch-" +
                           std::to_string(p.bitrate_kbps) + "k-" + std::to_string(p.tone_hz) + "hz-" +
                           seconds_arg(p.seconds) + "s.aac";
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   "sine=frequency=" + std::to_string(p.tone_hz) + ":sample_rate=" + std::to_string(p.sample_rate),
                                   "-t", seconds_arg(p.seconds), "-ac", std::to_string(p.channels),
                                   "-c:a", "aac", "-b:a", std::to_string(p.bitrate_kbps) + "k", "-f", "adts"};
  Bytes es;
  MediaResult r;
  r.error = cached(dir, name, args, es);
  if (!r.error.empty()) return r;
  r.units = split_adts(es);
  if (r.units.empty()) r.error = "no ADTS frames in " + name;
  return r;
}

std::optional<Bytes> make_logo_png(int width, int height, uint32_t rgb, const std::string& dir, std::string* error) {
  char colour[16];
  std::snprintf(colour, sizeof colour, "0x%06X", rgb & 0xFFFFFF);
  const std::string name = "logo-" + std::to_string(width) + "x" + std::to_string(height) + "-" + (colour + 2) + ".png";
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   std::string("color=c=") + colour + ":s=" + std::to_string(width) + "x" + std::to_string(height),
                                   "-frames:v", "1", "-f", "image2", "-c:v", "png"};
  Bytes png;
  std::string e = cached(dir, name, args, png);
  if (!e.empty()) {
    if (error) *error = e;
    return std::nullopt;
  }
  return png;
}

}  // namespace quarn::tsgen
