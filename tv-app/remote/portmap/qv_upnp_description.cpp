#include "tv-app/remote/portmap/qv_upnp_description.h"

#include <cctype>
#include <cstdlib>

#include "tv-app/network-tuner/upnp_library.h"
#include "tv-app/network-tuner/xml_text.h"

namespace {

IXML_Node* first_element_child(IXML_Node* node) {
  IXML_Node* child = node ? ixmlNode_getFirstChild(node) : nullptr;
  while (child && ixmlNode_getNodeType(child) != eELEMENT_NODE) child = ixmlNode_getNextSibling(child);
  return child;
}

IXML_Node* next_element(IXML_Node* node) {
  IXML_Node* next = node ? ixmlNode_getNextSibling(node) : nullptr;
  while (next && ixmlNode_getNodeType(next) != eELEMENT_NODE) next = ixmlNode_getNextSibling(next);
  return next;
}

// The first descendant element of the element named tag, or null.
IXML_Node* first_descendant(IXML_Element* element, const char* tag) {
  IXML_NodeList* list = ixmlElement_getElementsByTagName(element, tag);
  IXML_Node* node = list ? ixmlNodeList_item(list, 0) : nullptr;
  if (list) ixmlNodeList_free(list);
  return node;
}

// The text of the first descendant element named tag; *found tells whether it has any.
std::string descendant_text(IXML_Element* element, const char* tag, bool* found) {
  IXML_Node* node = first_descendant(element, tag);
  *found = node != nullptr;
  return node ? xml_text::node_text(node) : std::string();
}

// A decimal integer of a description ("" or other text: 0).
int32_t to_int(const std::string& text) { return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)); }

// Each child element of the list element: its children read in order by read(name, text),
// stopping at the first child without content.
template <typename Read>
void read_entries(IXML_Node* list, Read read) {
  for (IXML_Node* entry = first_element_child(list); entry; entry = next_element(entry)) {
    auto record = read.start();
    for (IXML_Node* field = first_element_child(entry); field; field = next_element(field)) {
      const std::string text = xml_text::node_text(field);
      if (text.empty()) break;
      const char* name = ixmlNode_getNodeName(field);
      read.field(record, name ? name : "", text);
    }
    read.finish(std::move(record));
  }
}

}  // namespace

bool QvReadDeviceElement(IXML_Document* doc, const std::string& base, const std::string& wantedUDN,
                         const std::string& wantedType, int clientHandle, DeviceInfo& device) {
  if (!doc) return false;
  IXML_NodeList* all = ixmlDocument_getElementsByTagName(doc, "device");
  IXML_Element* match = nullptr;
  const unsigned long count = all ? ixmlNodeList_length(all) : 0;
  for (unsigned long i = 0; i < count && !match; ++i) {
    auto* element = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(all, i));
    bool hasUDN = false, hasType = false;
    const std::string udn = descendant_text(element, "UDN", &hasUDN);
    const std::string type = descendant_text(element, "deviceType", &hasType);
    if (!hasUDN || !hasType) continue;
    if ((wantedUDN.empty() || wantedUDN == udn) && type == wantedType) match = element;
  }
  if (all) ixmlNodeList_free(all);
  if (!match) return false;

  const std::pair<const char*, std::string*> fields[] = {
      {"modelName", &device.modelName},         {"modelDescription", &device.modelDescription},
      {"friendlyName", &device.friendlyName},   {"manufacturer", &device.manufacturer},
      {"manufacturerURL", &device.manufacturerURL}, {"modelNumber", &device.modelNumber},
      {"modelURL", &device.modelURL},           {"presentationURL", &device.presentationURL},
      {"serialNumber", &device.serialNumber},   {"deviceType", &device.deviceType},
      {"UPC", &device.UPC}};
  for (const auto& [tag, field] : fields) {
    bool found = false;
    std::string text = descendant_text(match, tag, &found);
    if (!text.empty()) *field = std::move(text);
  }

  struct Icons {
    const std::string& base;
    DeviceInfo& device;
    IconInfo start() { return {}; }
    void field(IconInfo& icon, const std::string& name, const std::string& text) {
      if (name == "mimetype") icon.mimetype = text;
      else if (name == "width") icon.width = to_int(text);
      else if (name == "height") icon.height = to_int(text);
      else if (name == "depth") icon.depth = to_int(text);
      else if (name == "url") icon.url = upnp_library::resolve(base, text);
    }
    void finish(IconInfo icon) { device.icons.push_back(std::move(icon)); }
  };
  read_entries(first_descendant(match, "iconList"), Icons{base, device});

  struct Services {
    const std::string& base;
    DeviceInfo& device;
    int handle;
    const std::string& udn;
    std::unique_ptr<ServiceInfo> start() { return std::make_unique<ServiceInfo>(handle, udn); }
    void field(std::unique_ptr<ServiceInfo>& s, const std::string& name, const std::string& text) {
      if (name == "serviceId") s->serviceId = text;
      else if (name == "serviceType") s->serviceType = text;
      else if (name == "controlURL") s->controlURL = upnp_library::resolve(base, text);
      else if (name == "eventSubURL") s->eventSubURL = upnp_library::resolve(base, text);
    }
    void finish(std::unique_ptr<ServiceInfo> s) { device.services.push_back(std::move(s)); }
  };
  read_entries(first_descendant(match, "serviceList"), Services{base, device, clientHandle, wantedUDN});
  return true;
}

std::string QvUrlHost(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos || scheme == 0) return {};
  size_t from = scheme + 3;
  const size_t end = url.find_first_of("/?#", from);
  std::string authority = url.substr(from, end == std::string::npos ? std::string::npos : end - from);
  if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string host;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return {};
    host = authority.substr(1, close - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

void QvReadActionAnswer(IXML_Document* answer, QvUPnPArguments& out) {
  if (!answer) return;
  for (auto& [name, value] : out) {
    bool found = false;
    std::string text = xml_text::first_text(answer, name.c_str(), &found);
    if (found && !text.empty()) value = std::move(text);
  }
}
