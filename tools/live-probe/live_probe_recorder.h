// live-probe's recorder verbs, run in the harness with the recorder model:
//
//   --clock-rate R        (before the verbs) the runtime runs on a test clock R times real speed
//   reserve --class C --wave W --service S [--event E] --start T --end T
//                         a recording request as the media-server back end makes it, once the
//                         channel lists hold the service (up to 20 s):
//                         {"summary":"reserve","result":R,"id":ID}
//   wait EVENT [--seconds S]   until the model dispatcher routes that event (default 60 s):
//                         {"summary":"wait","event":"EVENT","seen":0|1}
//   titles                {"summary":"titles","titles":[{uid, title, service_id, start, length,
//                         recorded_state, file}]}, file being the title's stream file
//   play UID --out FILE [--seconds S]
//                         once the recording volume is mounted, opens the recorded-stream output
//                         on the title, seeks to 0, starts it and writes what the TS output hands
//                         the reader until the title's end (or S seconds, default 120):
//                         {"summary":"play","uid":U,"result":R,"status":S,"bytes":N}
//
// T is an ISO 8601 time in Japan time (YYYY-MM-DDTHH:MM:SS) or +SECONDS from now; W 1, 2, 3 or
// terrestrial, bs, cs; numbers decimal or 0x hex.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tools/probe-harness/live_harness.h"

namespace live_probe {

struct RecorderVerb {
  enum Kind { Reserve, Wait, Titles, Play } kind = Titles;
  uint32_t recClass = 2;
  int wave = 0;
  uint32_t service = 0;
  int64_t event = -1;
  std::string start, end;  // as given
  std::string event_name;
  uint32_t seconds = 60;
  uint32_t uid = 0;     // play
  std::string out;      // play
};

bool is_recorder_verb(const std::string& word);
// Parses the options of one recorder verb (argv[*i] is the first word after the verb).
bool parse_recorder_verb(const std::string& verb, int argc, char** argv, int* i,
                         const std::function<bool(const std::string&)>& is_verb, RecorderVerb* out,
                         std::string* why);
// Runtime seconds of T (Japan time), false when it does not parse.
bool parse_rec_time(const std::string& text, int64_t now, int64_t* out);
// Every event the harness hears goes through here (for "wait").
void note_event(const _event_t& event);
int run_recorder_verb(quarn::probe::LiveHarness& harness, const RecorderVerb& verb,
                      const std::function<void(const std::string&)>& print, uint16_t* txn);

}  // namespace live_probe
