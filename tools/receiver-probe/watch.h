// receiver-probe watch FILE.ts --type T[,T...] [--key K] [--pid P] [--seconds N]: subscribes the
// section types at a section server over the file-fed demuxer and prints one JSON line per
// delivered event: {"type","event":"update|timeout|recovery|partial","key","section",
// "version","count"}. Without --seconds the file is delivered as fast as it can be read;
// with it, paced by the PCR for N seconds of stream time. --key is the key of the keyed types
// (EIT service id, SDTT table id extension, CDT download_data_id, carousel PID, LDT
// transport_stream_id); --pid the PID of the PMT and EMM types.
#pragma once

namespace quarn::receiver_probe {

// argv from "watch" on; 0, 1 when the file cannot be read or a subscription fails, 2 for a
// wrong command line.
int watch_command(int argc, char** argv);

}  // namespace quarn::receiver_probe
