// receiver-probe download --file FILE.ts --type 0|2|3 [--area CODE] --out DIR: runs the
// Download component and the Vantor downloader (following the triggers, not tuning: the
// file-fed layer has no tuner) while the file is delivered at its PCR pace, prints each notification of the
// downloader as {"notification":41|42|43,"value":V}, then writes each module reported by 42
// to DIR: logos as logo-<id>-<type>.png (through convertLogoDataToPng), other kinds as
// <kind>.bin.
#pragma once

namespace quarn::receiver_probe {

// argv from "download" on; 0, 1 when the file cannot be read or the downloader cannot start or
// a module cannot be written, 2 for a wrong command line.
int download_command(int argc, char** argv);

}  // namespace quarn::receiver_probe
