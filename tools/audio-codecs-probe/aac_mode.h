// audio-codecs-probe aac IN OUT.pcm [--ts FILE.ts --pid N | --chunk N] [--mixdown 0|1] [--24bit]
// [--mpeg4-lc] [--max-input N] [--rebuild-on-error]: one JSON line per decode call, then a sum.
#pragma once

#include <cstdint>
#include <vector>

// The whole file at path (audio_codecs_probe.cpp); false when it cannot be read.
bool read_file(const char* path, std::vector<uint8_t>& out);

int run_aac(int argc, char** argv);
