// receiver-probe download --file FILE.ts --type 0|2|3 [--area CODE] [--collect] --out DIR: runs
// the Download component and the Vantor downloader on a core factory over the real platform
// layer (the probe's transport plays the file at its PCR pace, tools/receiver-probe/
// probe_platform.h) and prints each notification of the downloader as
// {"notification":41|42|43,"value":V}. Without --collect the probe tunes the file's stream and
// the downloader follows the triggers (41, 43); with --collect the file's programmes are stored
// as the broadcast type's channel list (a programme whose PMT carries a DSM-CC stream as the
// engineering service) and the downloader tunes that service itself and collects the announced
// carousels (42 per module). At the end of the file each module reported by 42 is written to
// DIR: logos as logo-<id>-<type>.png (through convertLogoDataToPng), other kinds as <kind>.bin.
#pragma once

namespace quarn::receiver_probe {

// argv from "download" on; 0, 1 when the file cannot be read or the downloader cannot start or
// a module cannot be written, 2 for a wrong command line.
int download_command(int argc, char** argv);

}  // namespace quarn::receiver_probe
