// Fuzz target: the reader of a router's answer to a SOAP action (the out-arguments of a
// port-mapping entry).
#include <cstddef>
#include <cstdint>
#include <string>

#include "tv-app/remote/portmap/qv_upnp_description.h"

// Debian's ixml parser leaks a text node of some malformed documents before it gives up on
// them; the leak is the library's, not the reader's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libixml.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 204800) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  IXML_Document* doc = ixmlParseBuffer(text.c_str());
  if (!doc) return 0;
  QvUPnPArguments out;
  for (const char* n : {"NewRemoteHost", "NewExternalPort", "NewProtocol", "NewInternalPort",
                        "NewInternalClient", "NewEnabled", "NewPortMappingDescription",
                        "NewLeaseDuration", "NewConnectionStatus", "NewExternalIPAddress"})
    out.emplace_back(n, "");
  QvReadActionAnswer(doc, out);
  ixmlDocument_free(doc);
  return 0;
}
