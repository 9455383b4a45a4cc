// Fuzz target: the router description reader of the port mapping (the device element search
// by UDN and by type, the icon and service lists) and the host test of the URLs it resolves.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tv-app/remote/portmap/qv_upnp_description.h"

// Debian's ixml parser leaks a text node of some malformed documents before it gives up on
// them; the leak is the library's, not the reader's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libixml.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 204800) return 0;  // the finder's bound on a description
  const std::string text(reinterpret_cast<const char*>(data), size);
  IXML_Document* doc = ixmlParseBuffer(text.c_str());
  if (!doc) return 0;
  const std::string type = "urn:schemas-upnp-org:device:WANConnectionDevice:1";
  for (const char* udn : {"uuid:conn", ""}) {
    DeviceInfo device;
    if (!QvReadDeviceElement(doc, "http://10.0.0.1:5000/", udn, type, 1, device)) continue;
    for (const auto& s : device.services)
      if (QvUrlHost(s->controlURL).size() > s->controlURL.size()) __builtin_trap();
    std::string url;
    device.IconURL("image/png", 48, 48, 24, url);
  }
  ixmlDocument_free(doc);
  return 0;
}
