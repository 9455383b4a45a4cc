// dvd-probe mux --in SRC --out OUT [--chunk BYTES]: drives a DMW_ handle as the move engine's
// DVD filter graph does. Format 20, the video stream {1, 0, 0} and the audio stream {11, 0, 0}
// (MPEG audio) or {10, 0, 0} (AC-3) by SRC's first audio stream, DMW_detectConfigure; then the
// PES payloads of SRC's first video and audio streams in file order, cut to at most BYTES, the
// first piece with its PTS x 1000 / 9 (the others -1), each followed by DMW_doMultiplex until
// it gives no bytes; then the two end marks, drained the same way. One line per block handed
// out, one per failing call, then a summary of OUT's packs and VOBUs.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "disc-writer/dvd/mux/cfw.h"
#include "disc-writer/dvd/mux/dmw.h"
#include "tools/dvd-probe/probe.h"

namespace dvd_probe {
namespace {

struct Piece {
  uint8_t pin;
  std::vector<uint8_t> data;
  int64_t time_stamp;  // 100 ns, -1 none
};

uint64_t scr_base(const uint8_t* p) {
  return (uint64_t{p[4]} >> 3 & 7) << 30 | (uint64_t{p[4]} & 3) << 28 | uint64_t{p[5]} << 20 |
         (uint64_t{p[6]} >> 3) << 15 | (uint64_t{p[6]} & 3) << 13 | uint64_t{p[7]} << 5 | p[8] >> 3;
}

}  // namespace

int mux_command(const std::vector<std::string>& args) {
  std::string in, out;
  uint64_t chunk = 2048;
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--in") in = args[i + 1];
    else if (args[i] == "--out") out = args[i + 1];
    else if (args[i] == "--chunk") chunk = std::strtoull(args[i + 1].c_str(), nullptr, 10);
    else return 2;
  }
  if (in.empty() || out.empty() || args.size() % 2 || chunk == 0) return 2;

  uint32_t video_code = 0, audio_code = 0;
  uint8_t audio_sub = 0;
  std::vector<Piece> pieces;
  PsVisitor visit;
  visit.packet = [&](int64_t, const MPEG_PACKET_DATA& d, const uint8_t* packet) {
    const uint32_t code = d.stream_code;
    const uint8_t* payload = packet + d.header_length;
    uint32_t length = d.packet_length - d.header_length;
    uint8_t pin = 0xFF;
    if (code >= 0x1E0 && code <= 0x1EF && (!video_code || video_code == code)) {
      video_code = code;
      pin = 0;
    }
    const bool mpa = code >= 0x1C0 && code <= 0x1DF;
    const bool ac3 = code == kPrivateStream1Code && d.first_payload_byte >= 0x80 && d.first_payload_byte <= 0x87;
    const uint8_t sub = ac3 ? d.first_payload_byte : 0;
    if ((mpa || ac3) && (!audio_code || (audio_code == code && audio_sub == sub))) {
      audio_code = code;
      audio_sub = sub;
      pin = 1;
      payload += d.private_header_length;
      length -= d.private_header_length;
    }
    if (pin == 0xFF) return;
    int64_t stamp = d.has_pts ? d.pts * 1000 / 9 : -1;
    for (uint32_t o = 0; o < length; o += static_cast<uint32_t>(chunk)) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunk, length - o));
      pieces.push_back({pin, std::vector<uint8_t>(payload + o, payload + o + n), stamp});
      stamp = -1;
    }
  };
  int32_t r = walk_program_stream(in, visit);
  if (r != kMuxOk) return failed("program stream", r);
  if (!video_code || !audio_code) return failed("no video or no MPEG audio or AC-3 stream", -50);

  struct stat st {};
  if (lstat(out.c_str(), &st) == 0 && S_ISREG(st.st_mode)) CFWDeleteFile(out.c_str());
  FILE* file = std::fopen(out.c_str(), "wb");
  if (!file) return failed("output", -1);
  std::vector<uint8_t> output;

  DMW_HANDLE h = nullptr;
  const auto call = [&](const char* name, int64_t result) {
    if (result != 0) emit({{"call", name}, {"result", result}});
    return result;
  };
  const auto drain = [&] {
    for (;;) {
      const uint8_t* data = nullptr;
      uint32_t length = 0;
      if (call("DMW_doMultiplex", DMW_doMultiplex(h, &data, &length)) != 0 || length == 0) return;
      emit({{"block", int64_t{length}}});
      output.insert(output.end(), data, data + length);
      std::fwrite(data, 1, length, file);
    }
  };
  call("DMW_createHdl", DMW_createHdl(&h));
  call("DMW_setConfigure", DMW_setConfigure(h, DMW_ITEM_FORMAT, DMW_FORMAT_DVDVR, nullptr));
  DMW_LIB::_DMW_ES_INFO video{1, 0, 0}, audio{audio_code == kPrivateStream1Code ? 10u : 11u, 0, 0};
  uint32_t video_pin = 0, audio_pin = 0;
  call("DMW_setConfigure", DMW_setConfigure(h, DMW_ITEM_ADD_STREAM, reinterpret_cast<uintptr_t>(&video), &video_pin));
  call("DMW_setConfigure", DMW_setConfigure(h, DMW_ITEM_ADD_STREAM, reinterpret_cast<uintptr_t>(&audio), &audio_pin));
  call("DMW_detectConfigure", DMW_detectConfigure(h));
  for (const Piece& p : pieces) {
    const uint8_t pin = static_cast<uint8_t>(p.pin == 0 ? video_pin : audio_pin);
    call("DMW_inputData", DMW_inputData(h, pin, p.data.data(), static_cast<uint32_t>(p.data.size()),
                                        static_cast<uint64_t>(p.time_stamp), 0));
    drain();
  }
  for (uint32_t pin : {video_pin, audio_pin}) {
    call("DMW_inputData", DMW_inputData(h, static_cast<uint8_t>(pin), nullptr, 0, 0, 1));
    drain();
  }
  DMW_deleteHandle(h);
  std::fclose(file);

  // OUT's packs: RDI packs open VOBUs; the SCR slots that hold no pack are counted.
  int64_t packs = static_cast<int64_t>(output.size() / 2048), rdi = 0, skipped = 0, previous_slot = -1;
  quarn::Array vobus;
  for (int64_t i = 0; i < packs; ++i) {
    const uint8_t* p = output.data() + i * 2048;
    const uint64_t scr = scr_base(p);
    const int64_t slot = std::llround(static_cast<double>(scr) * 300 / 43886);
    if (previous_slot >= 0 && slot > previous_slot + 1) skipped += slot - previous_slot - 1;
    previous_slot = slot;
    const bool is_rdi = p[14] == 0 && p[15] == 0 && p[16] == 1 && p[17] == 0xBB && p[41] == 0xBF;
    if (is_rdi) {
      ++rdi;
      vobus.push_back(quarn::Dictionary{{"offset", i * 2048}, {"packs", int64_t{0}}, {"scr", static_cast<int64_t>(scr)}});
    }
    if (!vobus.empty()) {
      quarn::Dictionary& last = *vobus.back().dictionary();
      last["packs"] = last["packs"].to_integer() + 1;
    }
  }
  emit({{"packs", packs}, {"rdi", rdi}, {"skipped_slots", skipped}, {"vobus", vobus}});
  return 0;
}

}  // namespace dvd_probe
