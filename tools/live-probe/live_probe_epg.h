// live-probe's programme-guide verbs, run in the harness with the programme-guide model:
//
//   epg update-all --wave W [--export FILE]
//          an update-all of wave W (M_EPG_REQUEST_START_UPDATE_ALL {2, W}); every progress
//          notice is printed as {"summary":"epg-progress","status":S,"done":D,"total":T,"tsid":X}
//          until the final one (status 3, at most 15 minutes); with --export the wave's guide is
//          then written to FILE as the export stream and {"summary":"epg-export","wave":W,
//          "tsid":0,"bytes":N} printed
//   epg export --wave W [--tsid T] FILE
//          after the model's start-up load, the guide of wave W (or of its transport stream T)
//          written to FILE as the export stream, with the same summary line
//
// W 1, 2, 3 or terrestrial, bs, cs; numbers decimal or 0x hex. The first reply refused, a
// missing final notice or a file that cannot be written gives exit status 1.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tools/probe-harness/live_harness.h"

namespace live_probe {

struct EpgVerb {
    enum Kind { UpdateAll, Export } kind = Export;
    int wave = 0;
    uint32_t tsid = 0;
    std::string file;
};

bool is_epg_verb(const std::string& word);
// Parses "epg update-all ..." or "epg export ..." (argv[*i] is the word after "epg").
bool parse_epg_verb(int argc, char** argv, int* i,
                    const std::function<bool(const std::string&)>& is_verb, EpgVerb* out,
                    std::string* why);
// Enters the programme-guide model among the DTV dispatcher's models; before the harness starts.
void register_epg_model();
// After the harness stopped: the model's finalize waits for a staged save to reach the store,
// so the next process finds every saved byte, and ends the save task.
void finish_epg_model();
// Every event the harness hears goes through here (for the progress notices).
void note_epg_event(const _event_t& event);
int run_epg_verb(quarn::probe::LiveHarness& harness, const EpgVerb& verb,
                 const std::function<void(const std::string&)>& print, uint16_t* txn);

}  // namespace live_probe
