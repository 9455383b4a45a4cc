// audio-codecs-probe ac3 IN.pcm OUT.ac3 --mode 0|1|2|7 [--lfe 0|1] [--channels N] [--rate-code N]
// [--fs 48000|44100|32000] [--max-in N] [--call-bytes N]: PCM through an AC3E_ handle (modes
// 0 to 2) or an AC3E_5_1_ handle (mode 7) as the AC-3 encoding filter drives them; one JSON
// line per call and per frame, and one for the release.
#pragma once

int run_ac3(int argc, char** argv);
