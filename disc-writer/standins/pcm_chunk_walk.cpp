// stands in for: disc-writer/dvd/mux/pcm_chunk_walk.cpp
// The WAV and AIFF header and chunk walks of the linear PCM file inputs: a WAV or AIFF file
// input is refused (-50) when its utility is built, and nothing is framed. Raw PCM (the move
// path) does not walk chunks.
#include "disc-writer/dvd/mux/audio_util.h"

int32_t CWaveUtil::GetPcmInfoAndRawSize() { return kMuxParamErr; }
int32_t CWaveUtil::MakeFrameInfoProcess() { return kMuxOk; }
int32_t CAiffUtil::GetPcmInfoAndRawSize() { return kMuxParamErr; }
int32_t CAiffUtil::MakeFrameInfoProcess() { return kMuxOk; }
