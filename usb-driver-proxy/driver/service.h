// The distributed-objects service USBOstraDriverServer: each method forwards to one operation
// of the device library's manager (through the device object) and answers its result
// unchanged. Method names, argument and result lists: protocol.h.
#pragma once

#include "platform/ipc/server.h"

namespace usb_driver {

class DeviceSlot;

// Adds every method of the protocol to server. device must outlive the server.
void AddDriverMethods(quarn::ipc::Server& server, DeviceSlot& device);

}  // namespace usb_driver
