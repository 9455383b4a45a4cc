// dvd-probe judge FILE [--crc-permit] [--dual-ok] [--bitrate-limit BPS]: the MPEG file analysis
// of FILE and its judgements, in one line.
#include <cmath>
#include <cstdlib>

#include "disc-writer/dvd/mux/mpeg_analysis.h"
#include "tools/dvd-probe/probe.h"

namespace dvd_probe {

// Parses the options, analyses the file once and asks for each judgement. A wrong command line
// returns 2 before the file is opened.
int judge_command(const std::vector<std::string>& args) {
  if (args.empty()) return 2;
  bool crc_permit = false, dual_ok = false;
  // The option refuses negative numbers, so -1 can stand for a limit that was not given. It is
  // handed to SetVideoBitrateLimit in that case too.
  int64_t limit = -1;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--crc-permit") crc_permit = true;
    else if (args[i] == "--dual-ok") dual_ok = true;
    else if (args[i] == "--bitrate-limit" && i + 1 < args.size()) {
      char* end = nullptr;
      // The increment consumes the value, so the loop does not take it for an option. With no
      // value after it, --bitrate-limit falls through to the last branch and returns 2.
      limit = std::strtoll(args[++i].c_str(), &end, 10);
      // Text left after the number is refused: for 9800k, end stops at the k.
      if (*end || limit < 0) return 2;
    } else {
      return 2;
    }
  }
  int32_t status = 0;
  CMpegJudgement judgement(CFSSpec(args[0]), &status);
  // The analysis pointer is checked along with the status because it is dereferenced below.
  if (status != kMuxOk || !judgement.Analysis()) return failed("analysis", status);
  // The three settings go in before the first Suit call, so the judgements are all asked under the
  // same options.
  judgement.SetMpegAudioDontCRCCheckPermit(crc_permit);
  judgement.SetPermitDualChannelAudio(dual_ok);
  judgement.SetVideoBitrateLimit(limit);
  const CSystemStreamAnalyze& a = *judgement.Analysis();
  const VIDEO_PROPERTIES2& v = a.Video();
  quarn::Array audio;
  // A file without audio gives an empty array, so the audio key is present either way.
  for (uint32_t i = 0; i < a.AudioCount(); ++i) {
    const stAudioParams& p = a.Audio(i).params;
    audio.push_back(quarn::Value(quarn::Dictionary{{"format", int64_t{p.format.value}},
                                                   {"fs", int64_t{p.fs}},
                                                   {"channel_code", int64_t{p.channel.channel.code}},
                                                   {"bit_rate", int64_t{p.bit_rate}}}));
  }
  // The longest group is rounded up to a whole number, so 14.2 prints as 15 and 15.0 stays 15.
  // Video is judged for both TV systems whatever the file holds, so a reader can compare the two
  // answers.
  emit({{"system", int64_t{a.SystemKind()}},
        {"mux_rate", int64_t{a.MuxRate()}},
        {"start", a.StartTime()},
        {"duration", a.Duration()},
        {"video", quarn::Dictionary{{"mpeg", int64_t{v.mpeg}},
                                    {"horizontal_size", int64_t{v.horizontal_size}},
                                    {"vertical_size", int64_t{v.vertical_size}},
                                    {"frame_rate_code", int64_t{v.frame_rate_code}},
                                    {"bit_rate", v.bit_rate},
                                    {"max_gop", static_cast<int64_t>(std::ceil(a.MaxGop()))}}},
        {"audio", audio},
        {"judgement", quarn::Dictionary{{"vcd_video_ntsc", judgement.SuitVideoForVideoCD(ETM_TVSYS_NTSC)},
                                        {"vcd_video_pal", judgement.SuitVideoForVideoCD(ETM_TVSYS_PAL)},
                                        {"vcd_audio", judgement.SuitAudioForVideoCD()},
                                        {"dvd_video_ntsc", judgement.SuitVideoForDVDVideo(ETM_TVSYS_NTSC)},
                                        {"dvd_video_pal", judgement.SuitVideoForDVDVideo(ETM_TVSYS_PAL)},
                                        {"dvd_vr_ntsc", judgement.SuitVideoForDVDVR(ETM_TVSYS_NTSC)},
                                        {"dvd_vr_pal", judgement.SuitVideoForDVDVR(ETM_TVSYS_PAL)},
                                        {"dvd_video_audio", judgement.SuitAudioForDVDVideo()}}}});
  return 0;
}

}  // namespace dvd_probe
