// Fuzz target: the MPEG file analysis and judgement over the input as an in-memory file (a
// memfd opened through the multiplexer's file layer), with the frame count that reads it again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "disc-writer/dvd/mux/cfw.h"
#include "disc-writer/dvd/mux/mpeg_analysis.h"
#include "fuzz/memfd_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4u << 20)) return 0;
  std::string path;
  const int fd = fuzz::memfd_input(data, size, "dvd_mpeg_judgement", &path);
  if (fd < 0) return 0;
  CFWFileHandle file = CFWCreateFile(path.c_str(), 1);
  close(fd);
  if (!file) return 0;
  int32_t status = 0;
  {
    CMpegJudgement judgement(file, &status, 1 << 20);
    if (judgement.Analysis()) {
      for (ETM_TVSYSTYP tv : {ETM_TVSYS_NTSC, ETM_TVSYS_PAL}) {
        judgement.SuitVideoForVideoCD(tv);
        judgement.SuitVideoForDVDVideo(tv);
        judgement.SuitVideoForDVDVR(tv);
      }
      judgement.SuitAudioForVideoCD();
      judgement.SuitAudioForDVDVideo();
      MPEG_STREAM_PROPERTY2 property;
      judgement.GetMPEGStreamProperty2(&property);
      judgement.GetTotalPlayLong(1000);
      judgement.GetStartTime(1000);
      uint32_t n = 0, d = 0;
      MpegJudgementFrameAspectRatio(&judgement, &n, &d);
      MpegJudgementVideoInterlacd(&judgement);
      judgement.GetVideoFrameNum(nullptr, nullptr);
    }
  }
  CFWCloseHandle(file);
  return 0;
}
