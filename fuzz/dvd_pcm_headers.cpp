// Fuzz target: the WAV and AIFF header and chunk walks over the input as a file, each file
// input driven to its end as the multiplexer takes its frames.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disc-writer/dvd/mux/audio_util.h"
#include "fuzz/memfd_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::string path;
  const int fd = fuzz::memfd_input(data, size, "dvd_pcm_headers", &path);
  if (fd < 0) return 0;
  std::vector<uint8_t> bytes(8192);
  for (ETM_AUDFORMATTYP format : {ETM_AUDFMT_WAV, ETM_AUDFMT_AIFF}) {
    CFileWrapper file{CFSSpec(path), CFileWrapper::kRead};
    int32_t counter = 0, status = 0;
    uint32_t consumed = UINT32_MAX;
    stMultiPlexInputFile d(nullptr, &file, format == ETM_AUDFMT_WAV ? MPB_MPINPUT_LPCM_LE : MPB_MPINPUT_LPCM_BE,
                           ETM_ENCTYP_DVDVR, 0);
    std::unique_ptr<CAudioUtil> u(CreateAudioUtil(&d, format, &counter, &consumed, &status));
    if (!u || status != 0) continue;
    for (int rounds = 0; rounds < 4096; ++rounds) {
      if (u->MakeSyncInfo() != 0) break;
      if (u->NumSyncInfos() == 0) {
        if (u->EndOfData()) break;
        continue;
      }
      while (u->NumSyncInfos()) {
        const _MPB_ST_SYNCINFO* f = u->GetSyncInfo(0);
        const int64_t want = f->end - u->FilePos();
        uint32_t n = 0;
        if (want > 0 && want <= static_cast<int64_t>(bytes.size())) u->ReadFile(bytes.data(), static_cast<uint32_t>(want), &n);
        u->RemoveSyncInfo(0, 1);
      }
    }
  }
  close(fd);
  return 0;
}
