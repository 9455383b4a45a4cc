// The receiver model at the application's launch and quit: the local-mode connection's model
// (its receiver made through ClientMainControl, with the network-tuner transport as its tuner
// module) is created through Control at launch and released at quit.
#include "tv-app/model/control.h"

namespace mirsk {

// The shell's neighbours (tv-app/shell/neighbours.h).
void ReceiverModelStart();
void ReceiverModelStop();

void ReceiverModelStart() { Control::sharedInstance().connectLocal(); }

void ReceiverModelStop() { Control::sharedInstance().stop(); }

}  // namespace mirsk
