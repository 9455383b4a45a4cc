// Throughput of the ARIB 8-unit text converters on programme-guide-like text: event names and
// descriptions of 20 to 300 bytes mixing kanji, hiragana, katakana, alphanumerics, spaces, line
// breaks, programme marks and additional kanji. With libaribb24 installed, the UTF-8 converter's
// speed is also printed as a ratio against libaribb24 on the same strings. Run:
// build/bin/bench_aribtext
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "tuner-server/broadcast/aribtext/arib_text.h"
#include "tuner-server/broadcast/aribtext/eight_unit_utf8.h"

#ifdef ARIBTEXT_BENCH_ARIBB24
extern "C" {
#include <aribb24/aribb24.h>
#include <aribb24/decoder.h>
}
#endif

namespace {

using Text = std::vector<uint8_t>;

// A corpus of texts as a broadcaster's EIT carries them (G0 kanji, G2 hiragana in GR, katakana
// through LS3R, alphanumerics through LS1).
const std::vector<Text>& corpus() {
  static const std::vector<Text> texts = [] {
    std::mt19937 rng(24);
    std::vector<Text> v;
    for (int n = 0; n < 2000; ++n) {
      Text t;
      const size_t target = 20 + rng() % 280;
      while (t.size() < target) {
        switch (rng() % 10) {
          case 0: case 1: case 2: case 3:  // kanji
            for (int k = 1 + rng() % 4; k > 0; --k) {
              t.push_back(static_cast<uint8_t>(0x30 + rng() % 0x1F));
              t.push_back(static_cast<uint8_t>(0x21 + rng() % 0x5E));
            }
            break;
          case 4: case 5: case 6:  // hiragana
            for (int k = 1 + rng() % 6; k > 0; --k) t.push_back(static_cast<uint8_t>(0xA1 + rng() % 0x53));
            break;
          case 7:  // katakana
            t.insert(t.end(), {0x1B, 0x7C});
            for (int k = 1 + rng() % 6; k > 0; --k) t.push_back(static_cast<uint8_t>(0xA1 + rng() % 0x56));
            t.insert(t.end(), {0x1B, 0x7D});
            break;
          case 8:  // alphanumerics and digits
            t.push_back(0x0E);
            for (int k = 1 + rng() % 5; k > 0; --k) t.push_back(static_cast<uint8_t>(0x30 + rng() % 0x4A));
            t.push_back(0x0F);
            break;
          default:
            t.push_back(rng() % 4 ? 0x20 : 0x0D);
            break;
        }
      }
      // About one text in four ends in programme marks ([字], [デ], [再] ... of row 90, cells
      // 48 to 84) or holds an additional kanji of row 85, all in the kanji set.
      if (rng() % 4 == 0) {
        for (int k = 1 + rng() % 2; k > 0; --k) {
          t.push_back(0x7A);
          t.push_back(static_cast<uint8_t>(0x50 + rng() % 37));
        }
      } else if (rng() % 8 == 0) {
        t.push_back(0x75);
        t.push_back(static_cast<uint8_t>(0x21 + rng() % 0x5E));
      }
      v.push_back(std::move(t));
    }
    return v;
  }();
  return texts;
}

size_t corpus_bytes() {
  size_t n = 0;
  for (const Text& t : corpus()) n += t.size();
  return n;
}

void BM_EightUnitCodeToUTF8(benchmark::State& state) {
  const auto& texts = corpus();
  std::vector<char> out(4096);
  size_t produced = 0;
  for (auto _ : state) {
    produced = 0;
    for (const Text& t : texts) {
      produced += static_cast<size_t>(EightUnitCodeToUTF8(out.data(), static_cast<int>(out.size()),
                                                          t.data(), static_cast<int>(t.size())));
    }
    benchmark::DoNotOptimize(produced);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus_bytes()));
  state.counters["utf8_per_input_byte"] = static_cast<double>(produced) / corpus_bytes();
}
BENCHMARK(BM_EightUnitCodeToUTF8);

#ifdef ARIBTEXT_BENCH_ARIBB24
void BM_Aribb24DecodeBuffer(benchmark::State& state) {
  const auto& texts = corpus();
  arib_instance_t* instance = arib_instance_new(nullptr);
  arib_decoder_t* decoder = arib_get_decoder(instance);
  std::vector<char> out(4096);
  size_t produced = 0;
  for (auto _ : state) {
    produced = 0;
    for (const Text& t : texts) {
      arib_initialize_decoder(decoder);
      produced += arib_decode_buffer(decoder, t.data(), t.size(), out.data(), out.size());
      arib_finalize_decoder(decoder);
    }
    benchmark::DoNotOptimize(produced);
  }
  arib_instance_destroy(instance);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus_bytes()));
  state.counters["utf8_per_input_byte"] = static_cast<double>(produced) / corpus_bytes();
}
BENCHMARK(BM_Aribb24DecodeBuffer);

// Both converters on the same strings in one run: ratio_vs_aribb24 is how many times faster the
// UTF-8 converter is than libaribb24.
void BM_RatioAgainstAribb24(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto& texts = corpus();
  arib_instance_t* instance = arib_instance_new(nullptr);
  arib_decoder_t* decoder = arib_get_decoder(instance);
  std::vector<char> out(4096);
  Clock::duration ours{}, theirs{};
  size_t produced = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const Text& t : texts) {
      produced += static_cast<size_t>(EightUnitCodeToUTF8(out.data(), static_cast<int>(out.size()),
                                                          t.data(), static_cast<int>(t.size())));
    }
    const auto t1 = Clock::now();
    for (const Text& t : texts) {
      arib_initialize_decoder(decoder);
      produced += arib_decode_buffer(decoder, t.data(), t.size(), out.data(), out.size());
      arib_finalize_decoder(decoder);
    }
    theirs += Clock::now() - t1;
    ours += t1 - t0;
    benchmark::DoNotOptimize(produced);
  }
  arib_instance_destroy(instance);
  state.counters["ratio_vs_aribb24"] =
      ours.count() > 0 ? static_cast<double>(theirs.count()) / static_cast<double>(ours.count()) : 0;
}
BENCHMARK(BM_RatioAgainstAribb24);
#endif

void BM_PsiSiTextToShiftJisEntries(benchmark::State& state) {
  const auto& texts = corpus();
  std::vector<uint8_t> out(8192);
  for (auto _ : state) {
    for (const Text& t : texts) {
      size_t count = 0;
      benchmark::DoNotOptimize(
          DRTPF_DataUnitParser_Parse(3, 0x20, t.data(), t.size(), out.data(), out.size(), &count));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus_bytes()));
}
BENCHMARK(BM_PsiSiTextToShiftJisEntries);

}  // namespace
