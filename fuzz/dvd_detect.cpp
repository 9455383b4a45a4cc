// Fuzz target: the multiplexer's input type detection over the input as an in-memory file (a
// memfd opened through the multiplexer's file layer), every analyser tried in turn.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "disc-writer/dvd/mux/cfw.h"
#include "disc-writer/dvd/mux/detect_file_type.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4u << 20)) return 0;
  const int fd = memfd_create("dvd_detect", MFD_CLOEXEC);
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
    CDetectFileType detect(file, &status);
    for (uint32_t format : {2u, 4u, 5u, 6u}) detect.Analyze(ETM_FILETYP_AUDIO, format);
    detect.Analyze(ETM_FILETYP_VIDEO, 0);
    detect.Analyze(ETM_FILETYP_SUBPICTURE, 0);
  }
  CFWCloseHandle(file);
  return 0;
}
