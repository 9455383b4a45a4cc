// receiver-probe engine (--url URL | --map channels.json) --type 258|259 --service SID
//                       [--content ID] [--swap] [--seconds N]
// drives a receiver made by ClientMainControl over the probe's test transport (never in the
// product): createReceiver, init, addObserver, set 243 with the transport, set 217 (a surface
// for the player), execute 309 (310 with --content: a stored title of the URL), and after the
// first picture (or N seconds, default 20) get 101 (the live channels), 107 (present and
// following) and 219 (the channel lists). --swap (type 259): after the first picture set 232
// moves the pair from state 13 to 10, and the probe waits for the one-segment receiver's
// picture. Prints {"note":type,...} per note and {"get"|"set"|"execute":id,"result":R,...} per
// answer, texts in UTF-8.
#pragma once

namespace quarn::receiver_probe {

// argv from "engine" on; 0, 1 when the receiver cannot start or no picture came, 2 for a wrong
// command line.
int engine_command(int argc, char** argv);

}  // namespace quarn::receiver_probe
