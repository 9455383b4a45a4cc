// The receiver model at the application's launch and quit: the local-mode connection's model
// (its receiver made through ClientMainControl, with the network-tuner transport as its tuner
// module) is created through Control at launch (or by the connection window) and released at
// quit.
#include "platform/defaults/user_defaults.h"
#include "tv-app/model/control.h"

namespace mirsk {

// The shell's neighbours (tv-app/shell/neighbours.h).
void ReceiverModelStart();
void ReceiverModelStop();

// The connection window, or the setup wizard's connection page, starts the connection through
// the connection establishment session and chooses the tuner: nothing starts here.
void ReceiverModelStart() {}

void ReceiverModelStop() { Control::sharedInstance().stop(); }

}  // namespace mirsk
