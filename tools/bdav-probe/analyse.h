// bdav-probe analyse: a clip through the stream-analysis library (see analyse.cpp), and the
// analysis that the database mode shares with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "disc-writer/bdav/authoring/lib_func.h"

// One clip's analysis: the handle that owns the result, and the result.
struct ClipAnalysis {
  const _BDAV_AUTHORING_LIB::CLibFunc* seek = nullptr;
  BDAVS_HANDLE handle = nullptr;
  _BDAVS_ATC_STREAM_INFO* info = nullptr;
  uint32_t packet = 192;       // the clip's packet length (192, or 188 for plain transport packets)
  const char* call = nullptr;  // the failing call, with its code
  int32_t code = 0;
  std::string why;             // or why the clip could not be read
  ClipAnalysis() = default;
  ~ClipAnalysis();
  ClipAnalysis(const ClipAnalysis&) = delete;
  ClipAnalysis& operator=(const ClipAnalysis&) = delete;
};

// Makes the BDAVS_ calls of the bound table in their order over the clip, `chunk` bytes at a
// time: true with the result in *out.
bool analyse_clip(const _BDAV_AUTHORING_LIB::CLibFunc& seek, const std::string& path, const _BDAVS_CONFIGURE& config,
                  size_t chunk, ClipAnalysis* out);

// argv[1] is "analyse"; returns the exit status.
int bdav_probe_analyse(int argc, char** argv);

// argv[1] is "database" / "load"; return the exit status (database.cpp).
int bdav_probe_database(int argc, char** argv);
int bdav_probe_load(int argc, char** argv);

// argv[1] is "author": one recording onto a disc folder by the move path's steps (author.cpp).
int bdav_probe_author(int argc, char** argv);
// argv[1] is "summary": a disc folder's database through the library's load-info mode.
int bdav_probe_summary(int argc, char** argv);
