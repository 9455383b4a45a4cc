/*
 * Builds test streams with ffmpeg, decodes them with ffmpeg for reference and through the QVAACD
 * interface for comparison, and measures how close two signals are. A test usually goes from
 * make_adts to a file path, from there to reference_pcm and decode_file, and gives both sample
 * vectors to snr_db. Most failures come back as an empty path, an empty vector or a count in
 * Decoded, not as exceptions, so callers have to check for them. The sample vectors are
 * interleaved.
 */
#include "tv-app/decoders/aac/tests/aac_test_util.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/wait.h>

#include "tools/testing/testing.h"

namespace aac_test {

// std::system returns a wait status, not an exit code, so the code has to be unpacked. A command
// ended by a signal gives -1, which no exit code (0 to 255) can equal.
int run(const std::string& command) {
  int r = std::system(command.c_str());
  return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

std::string make_adts(const Fixture& f) {
  std::string layout, pan;
  // The tone source has six channels and pan keeps the first ones the layout needs. Any channel
  // count other than 1, 4 or 6 gives stereo here, while a fixture with its own source passes its
  // count to -ac unchanged.
  switch (f.channels) {
    case 1: layout = "mono"; pan = "mono|c0=c0"; break;
    case 4: layout = "4.0"; pan = "4.0|c0=c0|c1=c1|c2=c2|c3=c3"; break;
    case 6: layout = "5.1"; pan = "5.1|c0=c0|c1=c1|c2=c2|c3=c3|c4=c4|c5=c5"; break;
    default: layout = "stereo"; pan = "stereo|c0=c0|c1=c1"; break;
  }
  // snprintf cuts longer text off, so source and options together must leave the command below
  // 2048 characters.
  char cmd[2048];
  if (!f.source.empty()) {
    // The source stands in single quotes and so can't contain one. The options are unquoted so
    // that the shell splits them into separate arguments.
    std::snprintf(cmd, sizeof cmd, "ffmpeg -nostdin -loglevel error -y -f lavfi -i '%s' -ac %d -ar %d -c:a aac %s -f adts '@OUT@'",
                  f.source.c_str(), f.channels, f.rate, f.args.c_str());
  } else {
    // The first tone channel adds a 2000 Hz burst during the first 10 ms of every 0.4 s, at 0,
    // 0.4, 0.8 and 1.2 s in a 1.5 s fixture. The fixed noise seed keeps the signal repeatable, and
    // normalize=0 makes amix add the levels instead of scaling them down.
    std::snprintf(cmd, sizeof cmd,
                  "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'anoisesrc=r=%d:a=0.05:d=%.2f:seed=1' "
                  "-f lavfi -i 'aevalsrc=0.3*sin(2*PI*440*t)+0.5*sin(2*PI*2000*t)*lt(mod(t\\,0.4)\\,0.01)"
                  "|0.2*sin(2*PI*660*t)+0.3*sin(2*PI*1500*t)|0.2*sin(2*PI*330*t)|0.1*sin(2*PI*50*t)"
                  "|0.2*sin(2*PI*880*t)|0.2*sin(2*PI*990*t):s=%d:d=%.2f' "
                  "-filter_complex '[1]pan=%s[s];[0]aformat=channel_layouts=%s[n];[s][n]amix=inputs=2:normalize=0' "
                  "-c:a aac %s -f adts '@OUT@'",
                  f.rate, f.seconds, f.rate, f.seconds, pan.c_str(), layout.c_str(), f.args.c_str());
  }
  // ffmpeg alone makes it from its lavfi sources: encoded once a machine, into the shared cache
  // of such fixtures (beside the programs without one); the test gets a copy of its own in its
  // home, beside which it may write what it makes of it.
  const std::string shared = quarn::testing::tool_fixture_path("aac-fixtures", cmd, ".aac");
  // The fixture's name isn't part of the command, so fixtures that differ only in name ask for the
  // same cached file.
  if (!quarn::testing::make_fixture(shared, cmd)) return {};
  const std::string path = quarn::testing::home() + "/" + f.name + ".aac";
  std::error_code ec;
  std::filesystem::copy_file(shared, path, std::filesystem::copy_options::overwrite_existing, ec);
  return ec ? std::string() : path;
}

std::vector<int16_t> reference_pcm(const std::string& path) {
  // Kept in the shared cache by the file's content, so each stream is decoded once a machine.
  const std::vector<uint8_t> in = quarn::testing::read_bytes(path);
  // The key holds the stream's bytes and not its path, so equal copies in different homes share
  // one decode. The "s16le " prefix keeps the output format in the key.
  const std::string out = quarn::testing::tool_fixture_path(
      "aac-fixtures", "s16le " + std::string(in.begin(), in.end()), ".pcm");
  if (in.empty() || !quarn::testing::make_fixture(out, "ffmpeg -nostdin -loglevel error -y -i '" + path +
                                                           "' -f s16le -acodec pcm_s16le '@OUT@'"))
    return {};
  auto bytes = quarn::testing::read_bytes(out);
  std::vector<int16_t> pcm(bytes.size() / 2);
  // The bytes are taken over as they are, which relies on a little-endian host to match s16le.
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

// Old settings are released first. The chain stops at the first item refused, so detectConfigure
// runs only after all items were accepted.
bool configure(QVAACD_HANDLE h, const Config& c) {
  QVAACD_releaseConfigure(h);
  return QVAACD_setConfigure(h, QVAACD_ITEM_MAX_INPUT, 12288, nullptr) == 0 &&
         QVAACD_setConfigure(h, QVAACD_ITEM_DOWNMIX, c.multichannel ? 0 : 1, nullptr) == 0 &&
         QVAACD_setConfigure(h, QVAACD_ITEM_SBR, c.sbr ? 1 : 0, nullptr) == 0 &&
         QVAACD_setConfigure(h, QVAACD_ITEM_LC_TOOLS, c.lc_tools ? 1 : 0, nullptr) == 0 &&
         QVAACD_setConfigure(h, QVAACD_ITEM_DUAL_MONO, c.dual_mono, nullptr) == 0 &&
         QVAACD_setConfigure(h, QVAACD_ITEM_STEREO_MODE, c.stereo_mode, nullptr) == 0 &&
         QVAACD_setConfigure(h, QVAACD_ITEM_SBR_BYPASS, c.sbr_bypass, nullptr) == 0 && QVAACD_detectConfigure(h) == 0;
}

std::vector<std::vector<uint8_t>> adts_frames(const std::vector<uint8_t>& d) {
  std::vector<std::vector<uint8_t>> frames;
  size_t pos = 0;
  while (pos + 7 <= d.size()) {
    // The mask 0xF6 checks the low four sync bits and the two layer bits, and ignores the MPEG
    // version and CRC bits. Both FF F1 and FF F9 therefore start a frame. On a mismatch the search
    // moves on by one byte.
    if (d[pos] != 0xFF || (d[pos + 1] & 0xF6) != 0xF0) {
      ++pos;
      continue;
    }
    // The 13-bit length is spread over three bytes and includes the header. With bytes 3 to 5 as
    // 80 2E 7F it is 0 + (46 << 3) + 3 = 371.
    size_t len = ((d[pos + 3] & 3u) << 11) | (d[pos + 4] << 3) | (d[pos + 5] >> 5);
    // A length below the 7 header bytes can't be right, and a zero would keep the loop in place. A
    // frame cut off at the end of the data is dropped.
    if (len < 7 || pos + len > d.size()) break;
    frames.emplace_back(d.begin() + pos, d.begin() + pos + len);
    pos += len;
  }
  return frames;
}

Decoded decode_frames(const std::vector<std::vector<uint8_t>>& frames, const Config& c,
                      const std::function<void(QVAACD_HANDLE)>& on_block) {
  Decoded out;
  QVAACD_HANDLE h = nullptr;
  if (QVAACD_createHandle(&h) != 0) return out;
  configure(h, c);
  std::vector<uint8_t> buf(32 * 12288 + 196608);
  for (const auto& f : frames) {
    uint64_t written = 0;
    int32_t r = QVAACD_decode(h, f.data(), f.size(), buf.data(), &written);
    ++out.calls;
    if (r != 0) ++out.failures;
    // The decoder reports bytes, so half of that is the number of samples over all channels.
    size_t n = written / 2;
    size_t old = out.pcm.size();
    out.pcm.resize(old + n);
    if (n) std::memcpy(out.pcm.data() + old, buf.data(), n * 2);
    // Rate and mode are read only after a call that gave output, so the result holds the values of
    // the last such call.
    if (written) {
      QVAACD_getConfigure(h, QVAACD_ITEM_SAMPLING_RATE, &out.rate, nullptr);
      QVAACD_getConfigure(h, QVAACD_ITEM_CHANNEL_MODE, &out.mode, nullptr);
    }
    // This also runs after failed calls and after calls without output.
    if (on_block) on_block(h);
  }
  QVAACD_releaseConfigure(h);
  QVAACD_deleteHandle(h);
  return out;
}

Decoded decode_file(const std::string& path, const Config& c, const std::function<void(QVAACD_HANDLE)>& on_block) {
  return decode_frames(adts_frames(quarn::testing::read_bytes(path)), c, on_block);
}

double snr_db(const std::vector<int16_t>& test, const std::vector<int16_t>& ref, int channels, int channel,
              size_t ref_skip) {
  size_t n_test = test.size() / channels;
  size_t n_ref = ref.size() / channels;
  // Checked before the subtraction below, which is unsigned and would wrap around.
  if (n_ref <= ref_skip) return -1000.0;
  size_t n = std::min(n_test, n_ref - ref_skip);
  double s = 0, e = 0;
  for (size_t i = 0; i < n; ++i) {
    double r = ref[(i + ref_skip) * channels + channel];
    double t = test[i * channels + channel];
    s += r * r;
    e += (r - t) * (r - t);
  }
  // -1000 stands for nothing to compare or a silent reference, and 200 for an exact match, so
  // neither case divides by zero. An error of a tenth of the amplitude gives 10 * log10(100) = 20
  // dB.
  if (n == 0 || s == 0) return -1000.0;
  return e == 0 ? 200.0 : 10.0 * std::log10(s / e);
}

double snr_db(const std::vector<float>& test, const std::vector<float>& ref) {
  double s = 0, e = 0;
  for (size_t i = 0; i < ref.size() && i < test.size(); ++i) {
    s += double(ref[i]) * ref[i];
    e += (double(ref[i]) - test[i]) * (double(ref[i]) - test[i]);
  }
  return e == 0 ? 200.0 : 10.0 * std::log10(s / e);
}

void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  // Puts the elements in bit-reversed order, with j counting up from the top bit. For n = 8, index
  // 1 pairs with 4 and 3 with 6. The test i < j swaps each pair once, as a second swap would undo
  // it.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  // Joins transforms of half the length into longer ones until one covers all n. The result isn't
  // scaled by 1 / n.
  for (size_t len = 2; len <= n; len <<= 1) {
    const double ang = -2.0 * M_PI / double(len);
    const std::complex<double> w(std::cos(ang), std::sin(ang));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> x(1.0);
      for (size_t j = 0; j < len / 2; ++j) {
        const auto u = a[i + j], v = a[i + j + len / 2] * x;
        a[i + j] = u + v;
        a[i + j + len / 2] = u - v;
        x *= w;
      }
    }
  }
}

}  // namespace aac_test
