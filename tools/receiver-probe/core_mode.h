// receiver-probe core (--url URL | --file FILE) --service SID [--seconds N]: a core factory
// over a probe layer (the file-fed section demuxer with a streamer that starts its delivery, a
// tuner and decoders that accept what they are told), started as the live-stream delegate
// starts a selection: tuner setChannel, service setService/submit/start, the PES handlers,
// the TOT receiver, the stream, and the EIT collector once the service is known. Each
// handler's default component is made current as the media objects do. One JSON line each:
//   {"state":NAME,"error":CODE}                   per service state change
//   {"service_id":N,"pcr_pid":N}                  after the PMT, with the state Playing
//   {"component":{"handler":"audio|video|caption|textsuper","kind":"default|current","pid":N,"tag":N}}
//   {"tot":"YYYY-MM-DDThh:mm:ss"}                 per TOT (Japan time as broadcast)
//   {"event":{"which":"present|following","event_id":N,"start":"YYYY-MM-DDThh:mm:ss","duration":S,"name_hex":HEX}}
// A URL is read for N seconds (default 10) and then played paced by its PCR; a file is played
// paced for N seconds, or whole.
#pragma once

namespace quarn::receiver_probe {

// argv from "core" on; 0, 1 when the input cannot be read or the core cannot start, 2 for a
// wrong command line.
int core_command(int argc, char** argv);

}  // namespace quarn::receiver_probe
