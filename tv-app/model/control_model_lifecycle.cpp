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

// With the setup done the connection window starts the connection (through the connection
// establishment session); before it, the local road starts at once.
void ReceiverModelStart() {
  if (quarn::UserDefaults::standard().boolean("EasySettingIsDone")) {
    Control::sharedInstance().watchFirstDevice();
  } else {
    Control::sharedInstance().connectLocal();
  }
}

void ReceiverModelStop() { Control::sharedInstance().stop(); }

}  // namespace mirsk
