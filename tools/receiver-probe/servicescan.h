// receiver-probe servicescan (--file FILE.ts | --url URL) --type 0|2|3 [--seconds N] [--board]:
// runs the service scanner and the CA-alternative component of a core factory over the
// file-fed demuxer and
// prints {"progress":bits} per progress notification ({"failure":code} per failure) and, once
// bits 1, 2 and 8 arrived or the time is up, one line per found channel:
// {"channel":{"network_id","transport_stream_id","service_id","service_type","three_digit",
// "remote_control","broadcaster_id","affiliation_ids","si_prime_tsid","ts_name_hex","name_hex",
// "ca_alternative"}} (ca_alternative null, or {"network_id","transport_stream_id","service_id",
// "message_number","message_hex"}). Without --seconds the file is delivered as fast as it can
// be read and the scan waits up to 5 s more; with it, paced by the PCR for N seconds. With
// --url the http:// stream is read for N seconds (default 10) or until it ends, and then
// delivered as a file is. With --board the board component takes the NBIT too and one line
// per paired notice follows: {"board":{"original_network_id","information_id",
// "information_type","key_count","key_ids","title_hex","text_hex"}}.
#pragma once

#include <string>
#include <vector>

#include "tv-app/receiver/core/arib_ca_alternative.h"

#include "tv-app/receiver/vantor/vantor_channel.h"

namespace quarn::receiver_probe {

// argv from "servicescan" on; 0, 1 when the file cannot be read or the scan cannot start, 2 for
// a wrong command line.
int servicescan_command(int argc, char** argv);
// The same scan over one file without printing, the file delivered as fast as it can be read:
// the channels found; false when the file cannot be read or the scan cannot start.
bool collect_channels(const char* path, int type, std::vector<CVantorChannel>* out);
// One {"channel":{...}} line; `extra` (",\"name\":value..." pairs) goes before the closing
// braces. The CA-alternative component may be null (then "ca_alternative" is null).
void print_channel(const CVantorChannel& c, ICoreAribCaAlternative* ca, const std::string& extra = "");

}  // namespace quarn::receiver_probe
