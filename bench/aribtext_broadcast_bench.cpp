// The ARIB 8-unit text converter on the strings a receiver meets: the service names and the
// event names and texts (with their programme marks) of the generated default broadcast's SDT
// and EIT, taken out of its sections. Anchor timed in the same run: libaribb24 on the same
// strings, whose output must agree with ours once full-width and half-width forms are folded
// (memcpy of the strings when libaribb24 is not installed). Run: build/bin/bench_aribtext_broadcast
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_anchor.h"
#include "tools/tsgen/broadcast.h"
#include "tuner-server/broadcast/aribtext/eight_unit_utf8.h"

#ifdef ARIBTEXT_BENCH_ARIBB24
extern "C" {
#include <aribb24/aribb24.h>
#include <aribb24/decoder.h>
}
#endif

namespace {

using Text = std::vector<uint8_t>;

// Sections of one PID assembled from 188-byte packets (pointer fields honoured).
class SectionCollector {
 public:
  void push(const uint8_t* p, std::vector<Text>& out) {
    if (!(p[3] & 0x10)) return;
    size_t at = 4;
    if (p[3] & 0x20) at += 1 + size_t(p[4]);
    if (at >= 188) return;
    if (p[1] & 0x40) {
      const size_t pointer = p[at++];
      if (open_ && at + pointer <= 188) take(p + at, pointer, out);
      open_ = true;
      buf_.clear();
      at += pointer;
    }
    if (open_ && at < 188) take(p + at, 188 - at, out);
  }

 private:
  void take(const uint8_t* d, size_t n, std::vector<Text>& out) {
    buf_.insert(buf_.end(), d, d + n);
    while (buf_.size() >= 3 && buf_[0] != 0xFF) {
      const size_t len = 3 + ((size_t(buf_[1]) & 0x0F) << 8 | buf_[2]);
      if (buf_.size() < len) return;
      out.emplace_back(buf_.begin(), buf_.begin() + long(len));
      buf_.erase(buf_.begin(), buf_.begin() + long(len));
    }
    if (!buf_.empty() && buf_[0] == 0xFF) {
      buf_.clear();
      open_ = false;
    }
  }
  Text buf_;
  bool open_ = false;
};

void texts_of_descriptors(const uint8_t* d, size_t n, std::set<std::string>& out) {
  for (size_t at = 0; at + 2 <= n;) {
    const uint8_t tag = d[at], len = d[at + 1];
    const uint8_t* b = d + at + 2;
    if (at + 2 + len > n) return;
    const auto add = [&](size_t from, size_t count) {
      if (count > 0 && from + count <= len) out.emplace(reinterpret_cast<const char*>(b + from), count);
    };
    if (tag == 0x48 && len >= 2) {  // service: provider and service names
      const size_t provider = b[1];
      add(2, provider);
      if (2 + provider < len) add(3 + provider, b[2 + provider]);
    } else if (tag == 0x4D && len >= 4) {  // short event: name and text
      const size_t name = b[3];
      add(4, name);
      if (4 + name < len) add(5 + name, b[4 + name]);
    } else if (tag == 0x4E && len >= 5) {  // extended event: item descriptions and items
      size_t i = 5;
      const size_t end = 5 + size_t(b[4]);
      while (i < end && i < len) {
        const size_t desc = b[i];
        add(i + 1, desc);
        i += 1 + desc;
        if (i >= len) break;
        const size_t item = b[i];
        add(i + 1, item);
        i += 1 + item;
      }
    }
    at += 2 + len;
  }
}

// The distinct 8-unit coded strings of the first terrestrial stream's SDT and EIT.
const std::vector<Text>& strings() {
  static const std::vector<Text> texts = [] {
    auto spec = quarn::tsgen::default_preset(1797238800);
    quarn::tsgen::GenerateOptions opt;
    opt.seconds = 10;
    opt.packet_size = 188;
    opt.media = false;
    const auto ts = quarn::tsgen::generate_transport_stream(spec, 0, opt).data;
    SectionCollector sdt, eit;
    std::vector<Text> sections;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
      const uint8_t* p = ts.data() + at;
      const unsigned pid = unsigned(p[1] & 0x1F) << 8 | p[2];
      if (pid == 0x11) sdt.push(p, sections);
      if (pid == 0x12) eit.push(p, sections);
    }
    std::set<std::string> found;
    for (const Text& s : sections) {
      if (s.size() < 15) continue;
      const size_t end = s.size() - 4;  // CRC
      if (s[0] == 0x42 || s[0] == 0x46) {
        for (size_t at = 11; at + 5 <= end;) {
          const size_t loop = (size_t(s[at + 3]) & 0x0F) << 8 | s[at + 4];
          if (at + 5 + loop > end) break;
          texts_of_descriptors(&s[at + 5], loop, found);
          at += 5 + loop;
        }
      } else if (s[0] >= 0x4E && s[0] <= 0x6F) {
        for (size_t at = 14; at + 12 <= end;) {
          const size_t loop = (size_t(s[at + 10]) & 0x0F) << 8 | s[at + 11];
          if (at + 12 + loop > end) break;
          texts_of_descriptors(&s[at + 12], loop, found);
          at += 12 + loop;
        }
      }
    }
    std::vector<Text> v;
    for (const std::string& t : found) v.emplace_back(t.begin(), t.end());
    return v;
  }();
  return texts;
}

size_t total_bytes(const std::vector<Text>& v) {
  size_t n = 0;
  for (const Text& t : v) n += t.size();
  return n;
}

#ifdef ARIBTEXT_BENCH_ARIBB24
// UTF-8 to code points and back, with full-width ASCII and the ideographic space folded to
// their half-width forms, and half-width katakana left as they are.
std::u32string decode_utf8(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = uint8_t(s[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = cp << 6 | (uint8_t(s[i + k]) & 0x3F);
    i += size_t(n);
    out.push_back(cp);
  }
  return out;
}

std::u32string folded(const std::string& s) {
  std::u32string out;
  for (char32_t cp : decode_utf8(s)) {
    if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
    if (cp == 0x3000) cp = U' ';
    out.push_back(cp);
  }
  // Trailing spaces and line breaks are layout, not text.
  while (!out.empty() && (out.back() == U' ' || out.back() == U'\n' || out.back() == U'\r')) out.pop_back();
  return out;
}

std::string aribb24_text(arib_decoder_t* decoder, const Text& t, std::vector<char>& out) {
  arib_initialize_decoder(decoder);
  const size_t n = arib_decode_buffer(decoder, t.data(), t.size(), out.data(), out.size());
  arib_finalize_decoder(decoder);
  return std::string(out.data(), n);
}
#endif

void BM_BroadcastTextToUTF8(benchmark::State& state) {
  const auto& texts = strings();
  if (texts.empty()) {
    state.SkipWithError("no strings found in the broadcast");
    return;
  }
  std::vector<char> out(4096);
  size_t produced = 0;
  double seconds = 0;
  for (auto _ : state) {
    seconds += bench::wall_seconds([&] {
      produced = 0;
      for (const Text& t : texts)
        produced += size_t(EightUnitCodeToUTF8(out.data(), int(out.size()), t.data(), int(t.size())));
      benchmark::DoNotOptimize(produced);
    });
  }
  const double per_pass = state.iterations() ? seconds / double(state.iterations()) : 0;
  state.SetBytesProcessed(int64_t(state.iterations() * total_bytes(texts)));
  state.counters["strings"] = double(texts.size());
#ifdef ARIBTEXT_BENCH_ARIBB24
  arib_instance_t* instance = arib_instance_new(nullptr);
  arib_decoder_t* decoder = arib_get_decoder(instance);
  const double anchor = bench::best_seconds(5, [&] {
    size_t n = 0;
    for (const Text& t : texts) {
      arib_initialize_decoder(decoder);
      n += arib_decode_buffer(decoder, t.data(), t.size(), out.data(), out.size());
      arib_finalize_decoder(decoder);
    }
    benchmark::DoNotOptimize(n);
  });
  bench::report_ratio(state, "libaribb24", per_pass, anchor);
  size_t agree = 0;
  int shown = 0;
  for (const Text& t : texts) {
    const int n = EightUnitCodeToUTF8(out.data(), int(out.size()), t.data(), int(t.size()));
    const std::string ours(out.data(), size_t(n > 0 ? n : 0));
    const std::string theirs = aribb24_text(decoder, t, out);
    if (folded(ours) == folded(theirs)) {
      ++agree;
    } else if (shown++ < 3) {
      fprintf(stderr, "differs: ours \"%s\" libaribb24 \"%s\"\n", ours.c_str(), theirs.c_str());
    }
  }
  arib_instance_destroy(instance);
  state.counters["agree_%"] = double(agree) * 100 / double(texts.size());
#else
  std::vector<uint8_t> all;
  for (const Text& t : texts) all.insert(all.end(), t.begin(), t.end());
  bench::report_ratio(state, "memcpy", per_pass, bench::memcpy_seconds(all.data(), all.size(), all.size()));
#endif
}
BENCHMARK(BM_BroadcastTextToUTF8);

}  // namespace
