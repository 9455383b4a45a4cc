// receiver-probe modes over the Vantor layer on the receiver platform adapter's PD layer and the
// probe's test transport (a channels.json map of files, or one http:// URL; never in the
// product):
//   live (--url URL | --map channels.json) --wave terrestrial|bs|cs --service SID [--seconds N]
//        [--until TYPE]
//     selects the service on a layer and starts the live stream (on a URL directly, mode 3,
//     service id 0 taking the PAT's first programme; with --map by service id, mode 1, after a
//     channel scan of the wave) and prints {"notification":type,"value":V} per live
//     notification (types 4-11) for N seconds (default 10); with --until, only until the first
//     notification of that type (N seconds at most).
//   channelscan --map channels.json --type 0|2|3 [--area CODE]
//     runs the channel scanner over the map's frequencies of the type (terrestrial area code 23
//     unless --area says) and prints one {"channel":{...}} line per stored channel: the fields
//     of servicescan plus "branch" and "frequency".
//   epgscan --map channels.json --seconds N
//     scans every wave of the map, registers a programme table per stored service and runs the
//     Vantor programme scanner once with N seconds per stream; prints
//     {"notification":type,"value":V} for types 34-37 and per table
//     {"table":{"service_id","transport_stream_id","complete":bool,"events":N}}.
#pragma once

namespace quarn::receiver_probe {

// argv from the mode's name on; 0, 1 when the layer cannot start or the run fails, 2 for a
// wrong command line.
int live_command(int argc, char** argv);
int channelscan_command(int argc, char** argv);
int epgscan_command(int argc, char** argv);

}  // namespace quarn::receiver_probe
