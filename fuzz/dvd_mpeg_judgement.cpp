// Fuzz target: the MPEG file analysis and judgement over the input as an in-memory file (a
// memfd opened through the multiplexer's file layer), with the frame count that reads it again.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "disc-writer/dvd/mux/cfw.h"
#include "disc-writer/dvd/mux/mpeg_analysis.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4u << 20)) return 0;
  const int fd = memfd_create("dvd_mpeg_judgement", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  CFWFileHandle file = CFWCreateFile(("/proc/self/fd/" + std::to_string(fd)).c_str(), 1);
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
