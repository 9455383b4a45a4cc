// dvd-probe mux-files --video ES --audio FILE... --out OUT [--time-map TMAP]: the multiplexer's
// file-input driver over files whose kinds the input type detection gives (input kind 0), each
// presented from 0 ms. A refusal is the failing call's line {"call","result"}; else one summary
// line {"packs","rdi","time_map"} once every stream is multiplexed.
#include <sys/stat.h>

#include <memory>
#include <vector>

#include "disc-writer/dvd/mux/cfw.h"
#include "disc-writer/dvd/mux/multiplexer.h"
#include "disc-writer/dvd/mux/time_map.h"
#include "tools/dvd-probe/probe.h"

namespace dvd_probe {

// Builds one input descriptor per file, opens the outputs, then runs the multiplexer to its end.
// The inputs are checked before OUT is touched, so a file whose kind is not detected leaves an
// existing OUT in place.
int mux_files_command(const std::vector<std::string>& args) {
  std::string video, out, map_path;
  std::vector<std::string> audio;
  // Arguments are taken in pairs. An odd one at the end is not reached here and is refused by the
  // size test below. Repeating --audio adds a stream, while repeating another option replaces its
  // value.
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--video") video = args[i + 1];
    else if (args[i] == "--audio") audio.push_back(args[i + 1]);
    else if (args[i] == "--out") out = args[i + 1];
    else if (args[i] == "--time-map") map_path = args[i + 1];
    else return 2;
  }
  if (video.empty() || audio.empty() || out.empty() || args.size() % 2) return 2;
  // Returns 1, not 2, so that main does not print the usage text for a failing call.
  const auto refused = [](const char* call, int64_t result) {
    emit({{"call", call}, {"result", result}});
    return 1;
  };

  // files and descriptors own the objects, and list holds plain pointers for Init. The unique_ptrs
  // keep those addresses fixed as the vectors grow. All three are declared before mux and so
  // outlive it.
  std::vector<std::unique_ptr<CFileWrapper>> files;
  std::vector<std::unique_ptr<stMultiPlexInputFile>> descriptors;
  std::vector<stMultiPlexInputFile*> list;
  uint32_t audio_number = 0;
  // Index 0 is the video and index i is audio[i - 1], hence <= in the condition. With two audio
  // files i runs 0, 1, 2, and they get the audio numbers 0 and 1; the video does not advance the
  // counter.
  for (size_t i = 0; i <= audio.size(); ++i) {
    const std::string& path = i == 0 ? video : audio[i - 1];
    files.push_back(std::make_unique<CFileWrapper>(CFSSpec(path), CFileWrapper::kRead));
    int32_t status = 0;
    descriptors.push_back(std::make_unique<stMultiPlexInputFile>(files.back().get(), MPB_MPINPUT_UNKNOWN,
                                                                 ETM_ENCTYP_DVDVR, &status, i == 0 ? 0 : audio_number++,
                                                                 i == 0 ? ETM_FILETYP_NONE : ETM_FILETYP_AUDIO));
    if (status != 0) return refused("detect", status);
    descriptors.back()->presentation_start = 0;
    descriptors.back()->presentation_start_given = 1;
    // With 1000 units per second the start above is in milliseconds.
    descriptors.back()->time_scale = 1000;
    list.push_back(descriptors.back().get());
  }

  struct stat st {};
  // lstat does not follow links, so a link or a device is not deleted but opened for writing as it
  // is.
  if (lstat(out.c_str(), &st) == 0 && S_ISREG(st.st_mode)) CFWDeleteFile(out.c_str());
  CFileWrapper out_file(CFSSpec(out), CFileWrapper::kWrite);
  int32_t r = kMuxOk;
  CFileWriter writer(&out_file, &r);
  if (r != kMuxOk) return refused("output", r);
  std::unique_ptr<CHandleTimeMap> map;
  if (!map_path.empty()) {
    if (lstat(map_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) CFWDeleteFile(map_path.c_str());
    map = std::make_unique<CHandleTimeMap>(CFSSpec(map_path), &r);
    if (r != kMuxOk) return refused("time map", r);
  }
  CMultiPlexer mux;
  r = mux.Init(ETM_ENCTYP_DVDVR, list.data(), static_cast<uint32_t>(list.size()), &writer);
  if (r != kMuxOk) return refused("init", r);
  // Null when no --time-map was given. It is set after Init and before the first Process call, so
  // the map is in place from the first pack.
  mux.SetTimeMap(map.get());
  int64_t done = 0;
  // Process works in steps and is called until the multiplexer says it has finished; an error in a
  // step ends the command without a summary.
  while (!mux.IsProcessFinished()) {
    r = mux.Process(1000, &done);
    if (r != kMuxOk) return refused("process", r);
  }
  // The count must be taken before the reset below destroys the map; without a map it is 0.
  const int64_t records = map ? map->NumItemsA() : 0;
  map.reset();  // the time map is written
  emit({{"packs", static_cast<int64_t>(mux.PackCount())},
        {"rdi", static_cast<int64_t>(mux.RdiCount())},
        {"time_map", records}});
  return 0;
}

}  // namespace dvd_probe
