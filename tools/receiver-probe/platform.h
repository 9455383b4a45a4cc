// receiver-probe platform (--url URL | --file FILE) --type 258 --service SID [--seconds N]:
// a receiver platform adapter over the probe's test transport, tuned through the platform
// tuner; the PAT and PMT through a section server on the platform layer's section demuxer; the
// PMT's default video and audio components given to the platform decoders; the streamer
// started. Prints one JSON line per receiver note {"note":type,"sub","word1","word2"}, per
// elementary PID given to a decoder {"pes_pid":{"kind":"video|audio","pid"}} and, at the end,
// {"section_type","received"} for the PAT and the PMT. --file tunes to the file's transport
// stream as the channels.json beside it gives it; --url takes the stream from an HTTP URL.
// Runs until the end of the stream or N seconds (default 20).
#pragma once

namespace quarn::receiver_probe {

// argv from "platform" on; 0, 1 when the stream cannot be had or set up, 2 for a wrong command line.
int platform_command(int argc, char** argv);

}  // namespace quarn::receiver_probe
