// The receiver's scanners over a tsgen broadcast.
//   receiver-probe scan --map channels.json --waves MASK [--search]
//     runs the receiver's channel scanner (waves: 1 terrestrial, 2 BS, 4 CS, 8 mobile) over a
//     file tuner that stands in for the Vantor layer's channel scanner: a frequency with a
//     stream of the map is "tuned" by running the library's service scanner over its file.
//     One line per progress note: {"note":2|42,"sub","word1","word2","count","word3",
//     "channels":[{"service_id","frequency","ts_name","name"}]} (names decoded to UTF-8).
//   receiver-probe programs --map channels.json --service SID
//     runs the programme scanner on the services of SID's terrestrial stream, its tables filled
//     by the library's EIT schedule collector from the file, with the stream time of the file's
//     TOT; prints {"epg_note":{"wave","tsid"}} when the scanner posts its EPG note and then
//     {"program":{"event_id","start","duration","title"}} per event of SID's nearest-24-hours
//     list (start: the broadcast's Japan time as "YYYY-MM-DDThh:mm:ss+09:00", title in UTF-8).
#pragma once

namespace quarn::receiver_probe {

// argv from the command's name on; 0, 1 when the input cannot be read or the run fails, 2 for
// a wrong command line.
int scan_command(int argc, char** argv);
int programs_command(int argc, char** argv);

}  // namespace quarn::receiver_probe
