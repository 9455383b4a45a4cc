// live-probe's download and bulletin-board verbs, run in the whole reception with the download
// and board models joined to the DTV dispatcher (as the start-up joins them), tuning by the
// channel lists of the probe's home:
//
//   logos --wave W --out DIR   writes DIR/<service_id>-<type>.png (decimal service id, types 2
//                         and 5) for every logo of that wave's stored list:
//                         {"summary":"logos","wave":W,"files":N}
//   board --network N --tsid T a CS board scan of that transport stream:
//                         {"summary":"board","result":R,"boards":[{"information_id", "title_hex",
//                         "text_hex", "title", "text"}]}, the texts in UTF-8
//   download --kind K [--seconds S]   a carousel download (0 software update, 1 BS/CS logos),
//                         waited for up to S seconds (default 120):
//                         {"summary":"download","kind":K,"result":R,"progress":P} with P the
//                         final progress status (4 done, 1 failed, -1 none seen)
//   oad                   {"summary":"oad","oad":0|1}, whether an update waits to be applied
//
// W is 1, 2, 3 or terrestrial, bs, cs; numbers decimal or 0x hex.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tools/probe-harness/live_harness.h"

namespace live_probe {

struct DownloadVerb {
  enum Kind { Logos, Board, Download, Oad } kind = Oad;
  int wave = 0;
  std::string out;
  uint32_t network = 0, tsid = 0;
  uint32_t dl_kind = 0;
  uint32_t seconds = 120;
};

bool is_download_verb(const std::string& word);
// Parses the options of one verb (argv[*i] is the first word after the verb).
bool parse_download_verb(const std::string& verb, int argc, char** argv, int* i,
                         const std::function<bool(const std::string&)>& is_verb, DownloadVerb* out,
                         std::string* why);
// Joins the download and board models to the DTV dispatcher and installs the channel-list
// lookups; before the harness starts.
void register_download_models();
// Every event the harness hears goes through here (the completions the verbs wait for).
void note_download_event(const _event_t& event);
int run_download_verb(quarn::probe::LiveHarness& harness, const DownloadVerb& verb,
                      const std::function<void(const std::string&)>& print, uint16_t* txn);

}  // namespace live_probe
