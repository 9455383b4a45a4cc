// The receiver library's SI text decoder on the texts the generated default broadcast carries
// (service, stream and network names, programme names, texts and extended items), each parsed
// and decoded to UTF-16 through one CPsiSiCharDecoder. Anchor timed in the same run:
// libaribb24 decoding the same texts (memcpy of them without it). Run:
// build/bin/bench_receiver_text
#include <benchmark/benchmark.h>

#include <set>
#include <string>
#include <vector>

#include "bench/bench_anchor.h"
#include "platform/broadcast/psisi_char_decoder.h"
#include "platform/broadcast/special_char.h"
#include "tools/tsgen/aribtext.h"
#include "tools/tsgen/broadcast.h"

#ifdef RECEIVER_TEXT_BENCH_ARIBB24
extern "C" {
#include <aribb24/aribb24.h>
#include <aribb24/decoder.h>
}
#endif

namespace {

using Text = std::vector<uint8_t>;

// The list is built on the first call and kept for the process, so generating and encoding the
// broadcast falls outside the timed passes. Collecting into a set first drops repeated strings, so
// a title shared by several programmes is decoded once per pass, and it fixes the order of the
// texts.
const std::vector<Text>& texts() {
  static const std::vector<Text> all = [] {
    const auto spec = quarn::tsgen::default_preset(1797238800);
    std::set<std::string> found;
    for (const auto& ts : spec.streams) {
      found.insert({ts.network_name, ts.ts_name, ts.broadcaster_name});
      for (const auto& s : ts.services) {
        found.insert(s.name);
        for (const auto& p : quarn::tsgen::programme_guide(spec.now_utc, s)) {
          found.insert({p.name, p.text, p.description, p.cast});
        }
      }
    }
    std::vector<Text> v;
    for (const std::string& t : found) {
      if (!t.empty()) v.push_back(quarn::tsgen::arib(t));
    }
    return v;
  }();
  return all;
}

void BM_SiTextToUtf16(benchmark::State& state) {
  const auto& in = texts();
  CPsiSiCharDecoder decoder;
  // One decoder serves every pass, so its set-up cost is not part of the measured time.
  if (decoder.init(kPsiSiDecodeUtf16LE, Arib_Utf16EightUnitCodeConverter_convertSpecial, 0) != 0) {
    state.SkipWithError("decoder init failed");
    return;
  }
  std::vector<uint8_t> out(4096);
  double seconds = 0;
  for (auto _ : state) {
    seconds += bench::wall_seconds([&] {
      uint32_t produced = 0;
      for (const Text& t : in) {
        decoder.parse(t.data(), static_cast<uint32_t>(t.size()));
        uint32_t length = 0;
        decoder.getDecodedLength(&length);
        // A text that decodes to more than 4096 bytes is still parsed and counted in the total,
        // but not copied out.
        if (length <= out.size()) decoder.getDecodedData(out.data(), length);
        produced += length;
      }
      benchmark::DoNotOptimize(produced);
    });
  }
  // This is the mean over all iterations, while the anchor below is the best of five passes. The
  // zero tests keep a run without iterations from dividing by zero.
  const double per_pass = state.iterations() ? seconds / double(state.iterations()) : 0;
  state.counters["texts_per_s"] = per_pass > 0 ? double(in.size()) / per_pass : 0;
  state.counters["texts"] = double(in.size());
#ifdef RECEIVER_TEXT_BENCH_ARIBB24
  arib_instance_t* instance = arib_instance_new(nullptr);
  arib_decoder_t* ref = arib_get_decoder(instance);
  std::vector<char> text(4096);
  const double anchor = bench::best_seconds(5, [&] {
    size_t n = 0;
    for (const Text& t : in) {
      // The decoder is set up again for each text, so character set state left by one text cannot
      // change how the next is read.
      arib_initialize_decoder(ref);
      n += arib_decode_buffer(ref, t.data(), t.size(), text.data(), text.size());
      arib_finalize_decoder(ref);
    }
    benchmark::DoNotOptimize(n);
  });
  arib_instance_destroy(instance);
  bench::report_ratio(state, "libaribb24", per_pass, anchor);
#else
  // The texts are joined into one buffer, so the anchor copies the same encoded bytes as one
  // contiguous block.
  std::vector<uint8_t> all;
  for (const Text& t : in) all.insert(all.end(), t.begin(), t.end());
  bench::report_ratio(state, "memcpy", per_pass, bench::memcpy_seconds(all.data(), all.size(), all.size()));
#endif
}
BENCHMARK(BM_SiTextToUtf16);

}  // namespace
