// audio-codecs-probe aac IN OUT.pcm [--ts FILE.ts --pid N | --chunk N] [--mixdown 0|1] [--24bit]
// [--mpeg4-lc] [--max-input N] [--rebuild-on-error]: one JSON line per decode call, then a sum.
#pragma once

int run_aac(int argc, char** argv);
