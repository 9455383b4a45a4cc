// receiver-probe core (--url URL | --file FILE) --service SID [--seconds N]: a core factory
// over the real platform layer (CPDLayer through the receiver platform adapter, on the probe's
// test transport, as the `platform` mode builds it: tools/receiver-probe/probe_platform.h),
// started as the live-stream delegate starts a selection: tuner setChannel (a file: its
// transport stream as the channels.json beside it gives it), service setService/submit/start, the PES handlers,
// the TOT receiver, the stream, and the EIT collector once the service is known. Each
// handler's default component is made current as the media objects do. One JSON line each:
//   {"state":NAME,"error":CODE}                   per service state change
//   {"service_id":N,"pcr_pid":N}                  after the PMT, with the state Playing
//   {"component":{"handler":"audio|video|caption|textsuper","kind":"default|current","pid":N,"tag":N}}
//   {"tot":"YYYY-MM-DDThh:mm:ss"}                 per TOT (Japan time as broadcast)
//   {"event":{"which":"present|following","event_id":N,"start":"YYYY-MM-DDThh:mm:ss","duration":S,"name_hex":HEX}}
// A URL is followed live for N seconds (default 10); a file is played by the stream player for
// N seconds, or to its end.
#pragma once

namespace quarn::receiver_probe {

// argv from "core" on; 0, 1 when the input cannot be read or the core cannot start, 2 for a
// wrong command line.
int core_command(int argc, char** argv);

}  // namespace quarn::receiver_probe
