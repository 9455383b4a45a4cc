// receiver-probe guide --file FILE.ts --service SID [--other] [--type 0|2|3]: fills a Vantor
// programme table (both halves, with extended events) of the service through the EIT
// schedule collector while the file is delivered, then prints one line per event of the
// table, in segment and slot order:
//   {"event":{"day","segment","section","extended","event_id","start","duration","name_hex"}}
// (day 0-7 and the three-hour segment 0-7 of the day, the slot 0-7, start as JST
// "YYYY-MM-DDTHH:MM:SS", duration in seconds, the short event name's bytes), and last
// {"complete":bool}: the table judge's verdict at the file's last TOT, judged as a TV service.
// --other collects the other-stream tables (a satellite type: 2 unless --type says).
#pragma once

namespace quarn::receiver_probe {

// argv from "guide" on; 0, 1 when the file cannot be read or collection cannot start, 2 for
// a wrong command line.
int guide_command(int argc, char** argv);

}  // namespace quarn::receiver_probe
