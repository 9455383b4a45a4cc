// dvd-probe convert FILE --out OUT [--audio mp2|ac3] [--downmix 0|1] [--dual-mono N]
//     [--component-tag T] [--pause-bytes N] [--split-ms M] [--resume 0|1] [--chunk BYTES] [--trace]
// Drives the DVD-VR translator as the move filter does: RequireBufferForInput and PutStream of
// FILE's bytes in chunks on one thread, GetStream into OUT and ReleaseBuffer on another;
// FlushAllData at the end. One line per VOBU {"vobu","bytes","new_vob","time","video_packs",
// "audio_packs","display"}; on a pause, once every VOBU taken so far is written and printed,
// {"pause","elapsed","overlap"}, then Resume with the --resume value (on a thread of its own,
// as the move filter's control path does) with no pause position for the next disc; with --trace a line per chunk entering a pin of the
// VOB divider or the multiplexer {"at","pin","time","bytes","mark","layout"}; last
// {"result","vobus","vobs"}.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "disc-writer/move/dvd-graph/translator.h"
#include "tools/dvd-probe/probe.h"

namespace dvd_probe {

namespace {

struct Pause {
  int32_t code;
  int64_t elapsed, overlap;
};

struct Convert {
  std::mutex lock;  // the pending pauses and the output lines
  std::vector<Pause> pending;
  std::atomic<bool> paused{false};
  CSDPSTranslator* translator = nullptr;
};

int32_t onPause(void* user, int32_t code, int64_t value1, int64_t) {
  auto* c = static_cast<Convert*>(user);
  auto* record = reinterpret_cast<QV_WROTE_INFO*>(value1);
  std::lock_guard<std::mutex> hold(c->lock);
  c->pending.push_back({code, record->elapsed, record->overlap});
  delete record;
  c->paused = true;
  return 0;
}

std::string hex(int32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(code));
  return text;
}

}  // namespace

int convert_command(const std::vector<std::string>& args) {
  if (args.empty()) return 2;
  const std::string in = args[0];
  std::string out;
  QV_STREAM_CONFIG config{};
  config.audioType = 1;
  config.audioDownmix = 1;
  config.audioComponentTag = 255;
  config.videoBitRate = 8000000;
  int64_t pauseBytes = 0, splitMs = 0;
  int32_t resume = 1;
  size_t chunk = 640 * 3008;
  bool trace = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool value = i + 1 < args.size();
    if (a == "--out" && value) out = args[++i];
    else if (a == "--audio" && value) config.audioType = args[++i] == "ac3" ? 0 : 1;
    else if (a == "--downmix" && value) config.audioDownmix = std::stoi(args[++i]);
    else if (a == "--dual-mono" && value) config.dualMonoSelection = static_cast<uint32_t>(std::stoul(args[++i]));
    else if (a == "--component-tag" && value) config.audioComponentTag = static_cast<uint8_t>(std::stoul(args[++i], nullptr, 0));
    else if (a == "--pause-bytes" && value) pauseBytes = std::stoll(args[++i]);
    else if (a == "--split-ms" && value) splitMs = std::stoll(args[++i]);
    else if (a == "--resume" && value) resume = std::stoi(args[++i]);
    else if (a == "--chunk" && value) chunk = std::stoul(args[++i]);
    else if (a == "--trace") trace = true;
    else return 2;
  }
  if (out.empty() || chunk == 0) return 2;
  FILE* source = std::fopen(in.c_str(), "rb");
  if (!source) return failed("input", -1);
  FILE* target = std::fopen(out.c_str(), "wb");
  if (!target) {
    std::fclose(source);
    return failed("output", -1);
  }

  Convert c;
  HRESULT made = 0;
  std::unique_ptr<CSDPSTranslator> translator;
  try {
    translator = std::make_unique<CSDPSTranslator>(nullptr, &config, &made);
  } catch (...) {
    std::fclose(source);
    std::fclose(target);
    return failed("CSDPSTranslator", made);
  }
  c.translator = translator.get();
  translator->SetVideoFormatInfo(nullptr);
  translator->SetPausePos(pauseBytes, splitMs * 27000, &onPause, &c);
  if (trace)
    translator->SetChunkTrace([&c](const char* at, uint32_t pin, const TCD::StreamData& d) {
      quarn::Dictionary line{{"at", at}, {"pin", int64_t{pin}}, {"time", d.time}, {"bytes", static_cast<int64_t>(d.length)}};
      if (auto* v = dynamic_cast<const TCD::VideoStreamData*>(&d)) line["mark"] = int64_t{v->mark};
      if (auto* a = dynamic_cast<const TCD::AudioStreamData*>(&d)) line["layout"] = int64_t{a->assign};
      std::lock_guard<std::mutex> hold(c.lock);
      emit(line);
    });

  std::atomic<bool> done{false};
  int64_t vobus = 0, vobs = 0;
  std::vector<std::thread> resumers;
  std::thread writer([&] {
    for (;;) {
      const bool finished = done;
      QVST_DATA_BUFFER* b = nullptr;
      if (translator->GetStream(&b) == 0) {
        std::fwrite(b->data, 1, b->length, target);
        int64_t video = 0, audio = 0, time = -1, display = -1;
        for (uint32_t p = 0; p + 2048 <= b->length; p += 2048) {
          const uint8_t* k = b->data + p;
          if (k[14] || k[15] || k[16] != 1) continue;
          if (k[17] == 0xE0) {
            ++video;
            if (time < 0 && (k[21] & 0x80)) time = TCD::readPts(k + 23);
          } else if (k[17] == 0xC0 || k[17] == 0xBD) {
            ++audio;
          } else if (k[17] == 0xBB && display < 0) {
            display = k[67];
          }
        }
        if (b->ext.flags || vobus == 0) ++vobs;
        std::lock_guard<std::mutex> hold(c.lock);
        emit({{"vobu", vobus++}, {"bytes", int64_t{b->length}}, {"new_vob", int64_t{b->ext.flags}}, {"time", time},
              {"video_packs", video}, {"audio_packs", audio}, {"display", display}});
        translator->ReleaseBuffer(b);
      } else if (finished) {
        break;
      }
      // A pause is told only once the output queue was empty: everything taken is written.
      std::lock_guard<std::mutex> hold(c.lock);
      for (const Pause& p : c.pending) {
        emit({{"pause", hex(p.code)}, {"elapsed", p.elapsed}, {"overlap", p.overlap}});
        // The next disc takes the rest.
        translator->SetPausePos(0, 0, &onPause, &c);
        resumers.emplace_back([&translator, resume] { translator->Resume(resume); });
      }
      c.pending.clear();
    }
  });

  HRESULT result = 0;
  std::vector<uint8_t> bytes(chunk);
  for (;;) {
    const size_t n = std::fread(bytes.data(), 1, chunk, source);
    if (n == 0) break;
    QVST_DATA_BUFFER* b = nullptr;
    result = translator->RequireBufferForInput(&b, static_cast<uint32_t>(n));
    if (result != 0) break;
    std::copy(bytes.begin(), bytes.begin() + n, b->data);
    b->length = static_cast<uint32_t>(n);
    result = translator->PutStream(b);
    if (result != 0) break;
  }
  if (result == 0) result = translator->FlushAllData();
  done = true;
  writer.join();
  for (std::thread& t : resumers) t.join();
  translator.reset();
  std::fclose(source);
  std::fclose(target);
  emit({{"result", int64_t{result}}, {"vobus", vobus}, {"vobs", vobs}});
  return result == 0 || result == 1 ? 0 : 1;
}

}  // namespace dvd_probe
