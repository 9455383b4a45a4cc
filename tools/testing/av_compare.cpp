/*
 * Turns grabbed pictures and recorded sound into plain luma planes and PCM, and scores them
 * against what the ffmpeg and ffprobe command lines decode from a transport stream. The picture
 * path reduces both sides to Luma, and bestMatchingFrame runs lumaPsnr over the decoded frames,
 * from a mutex-guarded cache when the same decode was kept before. The sound path reads WAV files
 * into Pcm, and soundSnr aligns a loud window with the reference before it measures. Failures come
 * back as empty or default results, so callers check those and not an error code.
 */
#include "tools/testing/av_compare.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>

#include "tools/testing/testing.h"

namespace quarn::testing {

namespace {

// Single-quotes a string for the shell. A quote inside closes the string, adds an escaped quote
// and opens it again, so it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The weights add up to 1, so the rounded result stays within 0..255. Pure red (255, 0, 0) gives
// 76.
uint8_t lumaOf(const uint8_t* p) {
  return static_cast<uint8_t>(std::lround(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]));
}

// The top byte is widened to unsigned before the shift, since a value of 128 or more would not fit
// a signed int there. Reading byte by byte needs no alignment.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The channels' mean of every frame, as doubles.
std::vector<double> mono(const Pcm& pcm) {
  // frames() is 0 when there are no channels, so the division below is never reached with a zero
  // count.
  std::vector<double> out(pcm.frames());
  for (size_t f = 0; f < out.size(); ++f) {
    double sum = 0;
    for (int c = 0; c < pcm.channels; ++c) sum += pcm.samples[f * pcm.channels + c];
    out[f] = sum / pcm.channels;
  }
  return out;
}

// Means of `step` samples.
std::vector<double> decimated(const std::vector<double>& s, size_t step) {
  // Samples left over after the last full group are dropped: 20 samples in steps of 8 give 2 means
  // and leave 4 out.
  std::vector<double> out(s.size() / step);
  for (size_t i = 0; i < out.size(); ++i) {
    double sum = 0;
    for (size_t k = 0; k < step; ++k) sum += s[i * step + k];
    out[i] = sum / static_cast<double>(step);
  }
  return out;
}

// The offset in [from, to] of `ref` where `w` correlates best, normalised by the reference's
// energy there.
long bestOffset(const std::vector<double>& w, const std::vector<double>& ref, long from, long to) {
  // Stays -1 only when the window fits at no offset in the range; callers test for that.
  long best = -1;
  double bestScore = -std::numeric_limits<double>::infinity();
  // The range is clipped at both ends, so callers may pass a `from` below 0 or a `to` past the
  // last place the window fits.
  for (long o = std::max(0L, from); o <= to && o + static_cast<long>(w.size()) <= static_cast<long>(ref.size()); ++o) {
    double dot = 0, energy = 0;
    const double* r = ref.data() + o;
    for (size_t i = 0; i < w.size(); ++i) {
      dot += w[i] * r[i];
      energy += r[i] * r[i];
    }
    // The window's own energy is left out because it is the same at every offset and cannot change
    // which one wins. A silent stretch of the reference scores 0 instead of dividing by zero.
    const double score = energy > 0 ? dot / std::sqrt(energy) : 0;
    if (score > bestScore) {
      bestScore = score;
      best = o;
    }
  }
  return best;
}

}  // namespace

Luma lumaOfRgb(const std::vector<uint8_t>& pixels, int width, int height, int bytesPerPixel) {
  Luma out;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  // Too few bytes give an empty picture; bytes beyond width x height pixels are ignored.
  if (width <= 0 || height <= 0 || pixels.size() < n * static_cast<size_t>(bytesPerPixel)) return out;
  out.width = width;
  out.height = height;
  out.y.resize(n);
  for (size_t i = 0; i < n; ++i) out.y[i] = lumaOf(pixels.data() + i * bytesPerPixel);
  return out;
}

Luma cropped(const Luma& picture, int x, int y, int width, int height) {
  Luma out;
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > picture.width || y + height > picture.height)
    return out;
  out.width = width;
  out.height = height;
  out.y.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int row = 0; row < height; ++row)
    std::memcpy(out.y.data() + static_cast<size_t>(row) * width,
                picture.y.data() + static_cast<size_t>(y + row) * picture.width + x, static_cast<size_t>(width));
  return out;
}

Luma readPicture(const std::string& path) {
  int status = -1;
  const std::string size = command_output("ffprobe -v error -select_streams v:0 -show_entries stream=width,height "
                                          "-of csv=p=0:s=x " + quoted(path), &status);
  int width = 0, height = 0;
  if (status != 0 || std::sscanf(size.c_str(), "%dx%d", &width, &height) != 2) return {};
  // The raw pixels go to a file beside the picture, so its directory must be writable; an existing
  // file of that name is overwritten.
  const std::string raw = path + ".rgb";
  command_output("ffmpeg -v error -y -i " + quoted(path) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 " + quoted(raw),
                 &status);
  if (status != 0) return {};
  const std::vector<uint8_t> rgb = read_bytes(raw);
  std::remove(raw.c_str());
  return lumaOfRgb(rgb, width, height);
}

double lumaPsnr(const Luma& a, const Luma& b) {
  if (a.width != b.width || a.height != b.height || a.y.size() != b.y.size() || a.y.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.y.size(); ++i) {
    const double d = static_cast<double>(a.y[i]) - static_cast<double>(b.y[i]);
    se += d * d;
  }
  // Equal pictures would divide by zero below. For scale, a difference of 1 in every pixel gives
  // about 48.1 dB.
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.y.size()) / se);
}

namespace {

// The decoded frames' luma of the decodes run so far, so that a test that measures again and
// again (until a grab shows what it waits for) decodes the stream once: keyed by the command
// and the file's size and modification time, and kept only while they hold this much.
constexpr size_t kDecodedLumaLimit = size_t(192) << 20;
// One decode's frames. They are shared, so a caller still comparing them keeps them alive when the
// entry is evicted; `bytes` is their luma total, which the limit is counted in.
struct DecodedFrames {
  std::string key;
  std::shared_ptr<const std::vector<Luma>> frames;
  size_t bytes = 0;
};
std::mutex decodedMutex;
std::vector<DecodedFrames> decodedCache;  // the latest last

// An empty key means the file could not be examined, and turns off both lookup and keeping for
// that call.
std::string decodeKey(const std::string& ts, const std::string& command) {
  struct stat st {};
  if (::stat(ts.c_str(), &st) != 0) return "";
  return command + "|" + std::to_string(st.st_size) + "|" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

std::shared_ptr<const std::vector<Luma>> cachedDecode(const std::string& key) {
  std::lock_guard<std::mutex> lock(decodedMutex);
  for (auto it = decodedCache.begin(); it != decodedCache.end(); ++it)
    if (!key.empty() && it->key == key) {
      // Taken before the rotation, after which `it` refers to another entry. The rotation moves
      // the hit to the end, [A, B, C] becoming [B, C, A] for a hit on A, so eviction from the
      // front drops the least recently used.
      auto frames = it->frames;
      std::rotate(it, it + 1, decodedCache.end());
      return frames;
    }
  return nullptr;
}

void keepDecode(const std::string& key, std::vector<Luma> frames, size_t bytes) {
  std::lock_guard<std::mutex> lock(decodedMutex);
  // The new decode counts from the start. One above the limit by itself would empty the cache and
  // still be stored; bestMatchingFrame never passes such a one.
  size_t held = bytes;
  for (const DecodedFrames& d : decodedCache) held += d.bytes;
  // The oldest go first, until the new one fits.
  while (!decodedCache.empty() && held > kDecodedLumaLimit) {
    held -= decodedCache.front().bytes;
    decodedCache.erase(decodedCache.begin());
  }
  decodedCache.push_back(DecodedFrames{key, std::make_shared<const std::vector<Luma>>(std::move(frames)), bytes});
}

}  // namespace

BestFrame bestMatchingFrame(const std::string& ts, int serviceId, const Luma& picture, const std::string& filter) {
  BestFrame best;
  if (picture.empty()) return best;
  // A caller's own filter must produce exactly the picture's size, because the raw output carries
  // no frame boundaries and is cut by that size alone.
  const std::string vf =
      filter.empty() ? "scale=" + std::to_string(picture.width) + ":" + std::to_string(picture.height) : filter;
  const std::string command = "ffmpeg -v error -idct xvid -i " + quoted(ts) + " -map 0:p:" + std::to_string(serviceId) +
                              ":v:0 -vf " + quoted(vf) + " -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
  const auto compare = [&](const Luma& frame) {
    const double psnr = lumaPsnr(frame, picture);
    // Strictly greater, so the earliest of equal frames wins, and the index stays -1 when no frame
    // scores above 0.
    if (psnr > best.psnr) {
      best.psnr = psnr;
      best.index = best.frames;
    }
    ++best.frames;
  };
  const std::string key = decodeKey(ts, command);
  if (const auto frames = cachedDecode(key)) {
    for (const Luma& frame : *frames) compare(frame);
    return best;
  }
  FILE* in = popen(command.c_str(), "r");
  if (!in) return best;
  const size_t frameBytes = static_cast<size_t>(picture.width) * picture.height * 3;
  std::vector<uint8_t> rgb(frameBytes);
  // The frames are kept for the next call while they fit in the cache's limit.
  std::vector<Luma> kept;
  size_t keptBytes = 0;
  bool keep = !key.empty();
  // A short read, at the end or inside a cut frame, ends the loop; a partial frame is never
  // compared.
  while (std::fread(rgb.data(), 1, frameBytes, in) == frameBytes) {
    Luma frame = lumaOfRgb(rgb, picture.width, picture.height);
    compare(frame);
    if (!keep) continue;
    keptBytes += frame.y.size();
    // The limit holds 97 full-HD luma planes. Beyond it the comparison goes on to the last frame
    // and only the keeping stops; the swap frees the memory at once, which clear() would not.
    if (keptBytes > kDecodedLumaLimit) {
      keep = false;
      std::vector<Luma>().swap(kept);
    } else {
      kept.push_back(std::move(frame));
    }
  }
  // Only a whole decode is kept (a failed or cut one is made again next time).
  if (pclose(in) == 0 && keep && !kept.empty()) keepDecode(key, std::move(kept), keptBytes);
  return best;
}

std::string rendererPlacement(int width, int height) {
  // Rounds the 2 % enlargement to an even size: 1920 becomes 1958 and 1080 becomes 1102. FFmpeg's
  // crop then takes the centre by default.
  const auto larger = [](int side) { return std::to_string(static_cast<int>(std::lround(side * 1.02 / 2)) * 2); };
  return "scale=" + larger(width) + ":" + larger(height) + ":flags=bilinear,crop=" + std::to_string(width) + ":" +
         std::to_string(height) + ",scale=in_range=pc:out_range=pc";
}

Pcm readWav(const std::string& path) {
  const std::vector<uint8_t> bytes = read_bytes(path);
  Pcm out;
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return out;
  size_t at = 12;
  int channels = 0, rate = 0, bits = 0;
  // Walks the chunks until "data" is found, skipping unknown ones. The format must come first:
  // with `bits` still 0, a data chunk gives an empty result.
  while (at + 8 <= bytes.size()) {
    const uint32_t size = le32(bytes.data() + at + 4);
    const uint8_t* body = bytes.data() + at + 8;
    const size_t available = bytes.size() - at - 8;
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16 && available >= 16) {
      if (le16(body) != 1) return out;  // not PCM
      channels = le16(body + 2);
      rate = static_cast<int>(le32(body + 4));
      bits = le16(body + 14);
    } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      if (bits != 16 || channels <= 0) return out;
      // A file still being written may say less than it holds, or more.
      const size_t n = std::min<size_t>(available, size) / 2;
      out.rate = rate;
      out.channels = channels;
      // Drops an incomplete last frame: 10 bytes of stereo are 5 samples, of which 4 are kept.
      out.samples.resize(n - n % static_cast<size_t>(channels));
      for (size_t i = 0; i < out.samples.size(); ++i) out.samples[i] = static_cast<int16_t>(le16(body + 2 * i));
      return out;
    }
    // Chunks are padded to an even length, so a body of 5 bytes moves on by 14 with its header.
    at += 8 + size + (size & 1);
  }
  return out;
}

Pcm decodeAudio(const std::string& ts, int serviceId, int rate, int channels, const std::string& scratch) {
  int status = -1;
  // Resampled to the caller's rate, which has to be the played sound's, as soundSnr refuses
  // differing rates. The scratch file is overwritten and left in place.
  command_output("ffmpeg -v error -y -i " + quoted(ts) + " -map 0:p:" + std::to_string(serviceId) + ":a:0 -ar " +
                     std::to_string(rate) + " -ac " + std::to_string(channels) + " -c:a pcm_s16le -f wav " +
                     quoted(scratch),
                 &status);
  return status == 0 ? readWav(scratch) : Pcm{};
}

SoundMatch soundSnr(const Pcm& played, const Pcm& reference, double seconds) {
  SoundMatch match;
  if (played.empty() || reference.empty() || played.rate != reference.rate || played.rate <= 0) return match;
  const std::vector<double> p = mono(played);
  std::vector<double> ref = mono(reference);
  const size_t loop = ref.size();
  const size_t window = std::min({static_cast<size_t>(seconds * played.rate), p.size(), loop});
  // 64 frames leave 8 means for the coarse search. Returning here or earlier leaves the offset at
  // -1 and the SNR at 0.
  if (window < 64) return match;
  // The loudest stretch of the played sound, in steps of a tenth of a second.
  std::vector<double> energy(p.size() + 1, 0);
  // Running sums: energy[b] - energy[a] is the energy of samples a to b - 1, so each candidate
  // window below costs one subtraction.
  for (size_t i = 0; i < p.size(); ++i) energy[i + 1] = energy[i] + p[i] * p[i];
  size_t start = 0;
  const size_t step = std::max<size_t>(1, static_cast<size_t>(played.rate) / 10);
  for (size_t s = 0; s + window <= p.size(); s += step)
    if (energy[s + window] - energy[s] > energy[start + window] - energy[start]) start = s;
  const std::vector<double> w(p.begin() + static_cast<long>(start), p.begin() + static_cast<long>(start + window));
  // The reference as it loops, so that a window across its end is found.
  ref.insert(ref.end(), ref.begin(), ref.begin() + static_cast<long>(window));
  // Coarse search on means of 8 samples, then every sample near the best.
  constexpr size_t kStep = 8;
  // Means of 8 shorten both the window and the list of offsets eightfold, about 64 times less work
  // than trying every sample.
  const long coarse = bestOffset(decimated(w, kStep), decimated(ref, kStep), 0, static_cast<long>(loop / kStep));
  if (coarse < 0) return match;
  const long centre = coarse * static_cast<long>(kStep);
  // The true peak can lie between coarse steps, so two steps either side are tried: a coarse 1000
  // searches 7984 to 8016. The result can equal `loop`, which is the same place as 0.
  const long offset = bestOffset(w, ref, centre - 2 * static_cast<long>(kStep), centre + 2 * static_cast<long>(kStep));
  if (offset < 0) return match;
  double dot = 0, refEnergy = 0;
  for (size_t i = 0; i < window; ++i) {
    dot += w[i] * ref[offset + i];
    refEnergy += ref[offset + i] * ref[offset + i];
  }
  match.offset = offset;
  match.start = start;
  match.windowFrames = window;
  // The least-squares scale, so a volume difference does not count as noise: a clean copy at half
  // volume gets a gain of 0.5 and next to no noise.
  match.gain = refEnergy > 0 ? dot / refEnergy : 0;
  double signal = 0, noise = 0;
  for (size_t i = 0; i < window; ++i) {
    const double fitted = match.gain * ref[offset + i];
    signal += fitted * fitted;
    noise += (w[i] - fitted) * (w[i] - fitted);
  }
  // No fitted signal gives 0 dB and no residue gives 99, which keeps the logarithm finite. A
  // residue with a hundredth of the signal's energy gives 20 dB.
  match.snrDb = signal <= 0 ? 0 : noise <= 0 ? 99 : 10 * std::log10(signal / noise);
  return match;
}

}  // namespace quarn::testing
