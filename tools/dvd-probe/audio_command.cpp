// dvd-probe audio FILE --format mpa|ac3: a file input's audio utility as the multiplexer drives
// it (analysis ahead, payload taken frame by frame): one line per frame sync info, then what
// the utility answers the multiplexer.
#include <memory>

#include "disc-writer/dvd/mux/audio_util.h"
#include "tools/dvd-probe/probe.h"

namespace dvd_probe {

int audio_command(const std::vector<std::string>& args) {
  if (args.size() != 3 || args[1] != "--format" || (args[2] != "mpa" && args[2] != "ac3")) return 2;
  const bool ac3 = args[2] == "ac3";
  CFileWrapper file(CFSSpec(args[0]), CFileWrapper::kRead);
  int32_t status = 0, counter = 0;
  uint32_t consumed = UINT32_MAX;
  stMultiPlexInputFile input(&file, ac3 ? MPB_MPINPUT_AC3 : MPB_MPINPUT_MPEGAUDIO, ETM_ENCTYP_DVDVR, &status, 0);
  std::unique_ptr<CAudioUtil> util(
      CreateAudioUtil(&input, ac3 ? ETM_AUDFMT_AC3 : ETM_AUDFMT_MPEG1, &counter, &consumed, &status));
  if (!util || status != kMuxOk) return failed("audio utility", status);
  std::vector<uint8_t> payload(65536);
  for (;;) {
    const int32_t r = util->MakeSyncInfo();
    if (r != kMuxOk) return failed("analysis", r);
    if (util->NumSyncInfos() == 0) break;
    while (util->NumSyncInfos()) {
      const auto* f = static_cast<const _FRAME_INFO*>(util->GetSyncInfo(0));
      emit({{"index", f->frame_index}, {"start", f->start}, {"end", f->end}, {"pts", f->pts},
            {"size", int64_t{f->frame_size}}});
      // The multiplexer takes the frame's bytes (and any before it) as payload.
      for (int64_t left = f->end - util->FilePos(); left > 0;) {
        uint32_t n = 0;
        const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(left, static_cast<int64_t>(payload.size())));
        if (util->ReadFile(payload.data(), want, &n) != kMuxOk || n == 0) return failed("payload", -1);
        left -= n;
      }
      util->RemoveSyncInfo(0, 1);
    }
  }
  emit({{"byte_rate", int64_t{util->ByteRate()}},
        {"time_per_frame", util->TimePerSyncInfo(90000)},
        {"pstd", int64_t{util->PSTDBufferLimit()}},
        {"private_len", int64_t{util->PrivateDataAreaLen()}},
        {"align", int64_t{util->Align()}}});
  return 0;
}

}  // namespace dvd_probe
