#include "tools/tsgen/media.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/foundation/paths.h"

extern char** environ;

namespace quarn::tsgen {
namespace {

bool read_file(const std::string& path, Bytes& out) { return paths::read_file(path, out) && !out.empty(); }

std::string tail_of(const std::string& path) {
  Bytes b;
  if (!read_file(path, b)) return {};
  std::string s(b.begin(), b.end());
  return s.size() > 400 ? s.substr(s.size() - 400) : s;
}

std::string seconds_arg(double s) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", s);
  return b;
}

// One file ffmpeg makes: its cache name, the lavfi source and the output options.
struct Job {
  std::string name, source;
  std::vector<std::string> output;
  bool audio = false;
};

// A job's cache name: the readable base, then a hash of the whole ffmpeg command it runs (its
// source and every output option), so that a change of the command names another file
// instead of reusing one made by the command before it.
void name_by_command(Job& j, const std::string& base, const char* ext) {
  std::string command = j.source;
  for (const std::string& o : j.output) command += '\n' + o;
  char hash[24];
  std::snprintf(hash, sizeof hash, "-%016zx", std::hash<std::string>{}(command));
  j.name = base + hash + ext;
}

// Where the media files are kept: the machine's cache of fixtures that outside tools alone
// make (QUARN_FIXTURE_CACHE, which scripts/test gives the suite; see scripts/fixture-cache),
// when there is one, so that every build and clone on the machine encodes each file once;
// else the folder the caller named.
std::string media_dir(const std::string& given) {
  const char* shared = std::getenv("QUARN_FIXTURE_CACHE");
  return shared != nullptr && shared[0] == '/' ? paths::join(shared, "tsgen") : given;
}

// Runs the jobs in a few ffmpeg processes side by side: each video on its own (the long
// encodes), all the audio together (cheap encodes, where start-up dominates). Every output is
// written under a temporary name and renamed when complete. Returns "" or the first failure.
std::string run_ffmpeg(const std::vector<Job>& jobs, const std::string& dir) {
  std::vector<std::vector<const Job*>> groups;
  std::vector<const Job*> audio;
  for (const Job& j : jobs) {
    if (j.audio) audio.push_back(&j);
    else groups.push_back({&j});
  }
  if (!audio.empty()) groups.push_back(audio);

  struct Running { pid_t pid; std::string log; std::vector<std::pair<std::string, std::string>> outputs; };
  std::vector<Running> running;
  std::string error;
  for (size_t g = 0; g < groups.size(); ++g) {
    Running r{0, paths::join(dir, "ffmpeg-" + std::to_string(g) + ".log"), {}};
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    for (const Job* j : groups[g]) args.insert(args.end(), {"-f", "lavfi", "-i", j->source});
    for (size_t k = 0; k < groups[g].size(); ++k) {
      const Job& j = *groups[g][k];
      const std::string final_path = paths::join(dir, j.name);
      r.outputs.push_back({final_path + ".tmp" + std::to_string(getpid()), final_path});
      args.insert(args.end(), {"-map", std::to_string(k) + ":0"});
      args.insert(args.end(), j.output.begin(), j.output.end());
      args.push_back(r.outputs.back().first);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, r.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    const int rc = posix_spawnp(&r.pid, "ffmpeg", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      error = std::string("cannot start ffmpeg: ") + std::strerror(rc);
      break;
    }
    running.push_back(std::move(r));
  }
  for (const Running& r : running) {
    int status = 0;
    while (waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {}
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok && error.empty()) error = "ffmpeg failed: " + tail_of(r.log);
    for (const auto& [tmp, final_path] : r.outputs) {
      if (!ok) std::remove(tmp.c_str());
      else if (std::rename(tmp.c_str(), final_path.c_str()) != 0 && error.empty()) error = "cannot rename " + tmp;
    }
  }
  return error;
}

// Makes the jobs whose files are not in the cache yet. Several test processes may want the
// same files at once: one makes them, the others wait for the lock and find them there.
std::string prepare(const std::vector<Job>& jobs, const std::string& dir) {
  if (!paths::make_dirs(dir, 0755)) return "cannot create " + dir;
  auto missing = [&] {
    std::vector<Job> m;
    for (const Job& j : jobs)
      if (access(paths::join(dir, j.name).c_str(), R_OK) != 0) m.push_back(j);
    return m;
  };
  if (missing().empty()) return {};
  const int lock = open(paths::join(dir, "ffmpeg.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock >= 0) {
    while (flock(lock, LOCK_EX) < 0 && errno == EINTR) {}
  }
  const std::vector<Job> todo = missing();
  std::string e = todo.empty() ? std::string() : run_ffmpeg(todo, dir);
  if (lock >= 0) close(lock);  // releases the lock
  return e;
}

// MPEG-2 main profile at high level holds at most this much in its video buffer (kbit).
constexpr int kMpeg2MaxBufferKbit = 9781;

Job video_job(const VideoParams& p) {
  const bool h264 = p.codec == VideoCodec::kH264;
  Job j;
  // Interlaced: the pattern at the field rate, two frames interleaved into each picture.
  const std::string fields = p.interlaced ? std::to_string(p.fps_num * 2) + "/" + std::to_string(p.fps_den)
                                        : std::to_string(p.fps_num) + "/" + std::to_string(p.fps_den);
  j.source = std::string(p.still ? "smptebars" : "testsrc") + "=size=" + std::to_string(p.width) + "x" +
             std::to_string(p.height) + ":rate=" + fields;
  if (p.interlaced) j.source += ",interlace=scan=tff:lowpass=0";
  j.output = {"-t", seconds_arg(p.seconds), "-pix_fmt", "yuv420p", "-b:v", std::to_string(p.bitrate_kbps) + "k", "-g", "15"};
  if (p.still && !h264) {
    // Every picture intra-coded at one quantiser: every picture decodes to the same pixels, as a
    // still does (predicted pictures would refine it for a few pictures after each key one).
    j.output = {"-t", seconds_arg(p.seconds), "-pix_fmt", "yuv420p", "-q:v", "4", "-g", "1",
                "-c:v", "mpeg2video", "-bf", "0", "-f", "mpeg2video"};
    name_by_command(j, "mpeg2-still-" + std::to_string(p.width) + "x" + std::to_string(p.height) + "-" +
                           seconds_arg(p.seconds) + "s", ".m2v");
    return j;
  }
  if (p.wide) j.output.insert(j.output.end(), {"-aspect", "16:9"});
  if (h264) {
    // Baseline for the small pictures of one-segment services; else high profile without B
    // pictures (decode order is display order, as the muxer assumes).
    const bool baseline = !p.h264_high;
    std::string params = "aud=1";
    if (p.interlaced) params += ":interlaced=1:tff=1";
    j.output.insert(j.output.end(), {"-c:v", "libx264", "-profile:v", baseline ? "baseline" : "high"});
    if (!baseline) j.output.insert(j.output.end(), {"-bf", "0"});
    j.output.insert(j.output.end(), {"-x264-params", params, "-f", "h264"});
  } else {
    const int buffer = std::min(p.bitrate_kbps, kMpeg2MaxBufferKbit);
    const std::string rate = std::to_string(p.bitrate_kbps) + "k";
    j.output.insert(j.output.end(), {"-c:v", "mpeg2video", "-bf", "0"});
    if (p.constant_rate) j.output.insert(j.output.end(), {"-minrate", rate, "-maxrate", rate});
    else j.output.insert(j.output.end(), {"-maxrate", std::to_string(p.bitrate_kbps * 2) + "k"});
    j.output.insert(j.output.end(), {"-bufsize", std::to_string(buffer) + "k"});
    if (p.interlaced) j.output.insert(j.output.end(), {"-flags", "+ildct+ilme", "-top", "1"});
    j.output.insert(j.output.end(), {"-f", "mpeg2video"});
  }
  j.output.insert(j.output.end(), p.encoder_options.begin(), p.encoder_options.end());
  name_by_command(j,
                  std::string(h264 ? "h264" : "mpeg2") + (p.still ? "-still" : "") + "-" + std::to_string(p.width) + "x" + std::to_string(p.height) +
                      (p.interlaced ? "i" : "") + "-" + std::to_string(p.fps_num) + "_" + std::to_string(p.fps_den) + "-" +
                      std::to_string(p.bitrate_kbps) + "k-" + seconds_arg(p.seconds) + "s",
                  h264 ? ".h264" : ".m2v");
  return j;
}

Job audio_job(const AudioParams& p) {
  Job j;
  // AAC-LC as broadcasts carry it: ISDB's audio uses no perceptual noise substitution (an
  // MPEG-4 tool the receiver's decoder refuses unless it is asked to allow it), which
  // FFmpeg's encoder applies by default.
  j.source = "sine=frequency=" + std::to_string(p.tone_hz) + ":sample_rate=" + std::to_string(p.sample_rate);
  if (p.channels == 6) {
    // 5.1: a tone of its own in each channel (FL FR FC LFE BL BR), so that a decode that moves
    // channels shows.
    const double f = p.tone_hz;
    std::string e;
    for (double m : {1.0, 1.25, 1.5, 0.0625, 1.75, 2.0})
      e += (e.empty() ? "" : "|") + std::string("0.2*sin(2*PI*") + std::to_string(f * m) + "*t)";
    j.source = "aevalsrc=" + e + ":s=" + std::to_string(p.sample_rate) + ":c=5.1";
  }
  j.output = {"-t", seconds_arg(p.seconds), "-ac", std::to_string(p.channels), "-c:a", "aac",
              "-aac_pns", "0", "-b:a", std::to_string(p.bitrate_kbps) + "k", "-f", "adts"};
  j.audio = true;
  name_by_command(j,
                  "aac-lc-" + std::to_string(p.sample_rate) + "-" + std::to_string(p.channels) + "ch-" +
                      std::to_string(p.bitrate_kbps) + "k-" + std::to_string(p.tone_hz) + "hz-" + seconds_arg(p.seconds) +
                      "s",
                  ".aac");
  return j;
}

// Makes (or reuses) one job's file and reads it.
std::string cached(const Job& job, const std::string& dir, Bytes& out) {
  if (std::string e = prepare({job}, dir); !e.empty()) return e;
  if (!read_file(paths::join(dir, job.name), out)) return "ffmpeg wrote nothing to " + job.name;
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

Bytes pan_scan_sei() {
  return {0x00, 0x00, 0x01, 0x06,
          0x05, 0x14, 0x51, 0x55, 0x41, 0x52, 0x4E, 0x2D, 0x50, 0x41, 0x4E, 0x2D, 0x53, 0x43, 0x41, 0x4E, 0x2D, 0x31,
          'Q', 'R', 'N', 'T',
          // pan_scan_rect_id 0, cancel 0, cnt_minus1 0, four offsets 0, repetition_period 1,
          // then the payload's alignment bits
          0x02, 0x02, 0xBE, 0xA0,
          0x80};
}

// Puts the SEI after the access unit delimiter (at the start when there is none).
void add_pan_scan(std::vector<AccessUnit>& units) {
  const Bytes sei = pan_scan_sei();
  for (AccessUnit& u : units) {
    size_t at = 0;
    const std::vector<size_t> codes = start_codes(u.data);
    if (!codes.empty() && codes[0] < u.data.size() && (u.data[codes[0]] & 0x1F) == 9) {
      at = u.data.size();
      for (size_t c : codes)
        if (c > codes[0]) {
          at = c - 3;
          if (at > 0 && u.data[at - 1] == 0) --at;
          break;
        }
    }
    u.data.insert(u.data.begin() + static_cast<std::ptrdiff_t>(at), sei.begin(), sei.end());
  }
}

MediaResult make_video(const VideoParams& p, const std::string& dir) {
  Bytes es;
  MediaResult r;
  const Job job = video_job(p);
  r.error = cached(job, media_dir(dir), es);
  if (!r.error.empty()) return r;
  const double fps = static_cast<double>(p.fps_num) / p.fps_den;
  r.units = p.codec == VideoCodec::kH264 ? split_h264(es, fps) : split_mpeg2_video(es, fps);
  if (r.units.empty()) r.error = "no access units in " + job.name;
  if (p.pan_scan && p.codec == VideoCodec::kH264) add_pan_scan(r.units);
  return r;
}

MediaResult make_audio(const AudioParams& p, const std::string& dir) {
  Bytes es;
  MediaResult r;
  const Job job = audio_job(p);
  r.error = cached(job, media_dir(dir), es);
  if (!r.error.empty()) return r;
  r.units = split_adts(es);
  if (r.units.empty()) r.error = "no ADTS frames in " + job.name;
  return r;
}

std::string prepare_media(std::span<const VideoParams> videos, std::span<const AudioParams> audios,
                          const std::string& dir) {
  std::vector<Job> jobs;
  auto add = [&](Job j) {
    for (const Job& k : jobs)
      if (k.name == j.name) return;
    jobs.push_back(std::move(j));
  };
  for (const auto& v : videos) add(video_job(v));
  for (const auto& a : audios) add(audio_job(a));
  return prepare(jobs, media_dir(dir));
}

}  // namespace quarn::tsgen
