// Fuzz target: the multiplexer's input type detection over the input as an in-memory file (a
// memfd opened through the multiplexer's file layer), every analyser tried in turn.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "disc-writer/dvd/mux/cfw.h"
#include "disc-writer/dvd/mux/detect_file_type.h"
#include "fuzz/memfd_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4u << 20)) return 0;
  std::string path;
  const int fd = fuzz::memfd_input(data, size, "dvd_detect", &path);
  if (fd < 0) return 0;
  CFWFileHandle file = CFWCreateFile(path.c_str(), 1);
  close(fd);
  if (!file) return 0;
  int32_t status = 0;
  {
    CDetectFileType detect(file, &status);
    for (uint32_t format : {2u, 4u, 5u, 6u}) detect.Analyze(ETM_FILETYP_AUDIO, format);
    detect.Analyze(ETM_FILETYP_VIDEO, 0);
    detect.Analyze(ETM_FILETYP_SUBPICTURE, 0);
  }
  CFWCloseHandle(file);
  return 0;
}
