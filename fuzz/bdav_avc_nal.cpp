// Fuzz target: the H.264 parser of the stream analysis over NAL units. Byte 0 picks the
// entry point: the SPS and SEI parsers on one RBSP, or the byte-stream scanners (collection,
// SPS search, access unit delimiters) on the rest split in two at byte 1.
#include <cstddef>
#include <cstdint>

#include "disc-writer/bdav/seek/avc_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace PARSE_MP4AVC;
  if (size < 2) return 0;
  const uint8_t* s = data + 2;
  const size_t n = size - 2;
  const size_t cut = n ? data[1] % (n + 1) : 0;
  switch (data[0] & 3) {
    case 0: {
      _stSPS sps;
      sps.set(s, n);
      break;
    }
    case 1: {
      _stSEI sei;
      sei.set(s, n);
      _stAVCHD_ModifierdDVPack pack;
      GetAVCHD_ModifierdDVPackInfo(sei, s, n, &pack);
      break;
    }
    case 2: {
      CSeekMPEG4AVC p;
      p.Init();
      p.Parse(s, cut);
      p.Parse(s + cut, n - cut);
      p.ResetForAnalyzeSPS();
      p.ParseForSPS(s, cut);
      p.ParseForSPS(s + cut, n - cut);
      _stSPS current;
      p.IsChangeResolution(&current);
      break;
    }
    default: {
      CSeekMPEG4AVC p;
      p.Init();
      bool follows = false, cut_flag = false;
      p.GetAVCHDAUDelimiterInfo(s, cut, &follows, &cut_flag);
      p.GetAVCHDAUDelimiterInfoForMore(s + cut, n - cut, &follows);
      break;
    }
  }
  return 0;
}
