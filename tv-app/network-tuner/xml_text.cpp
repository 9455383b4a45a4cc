#include "tv-app/network-tuner/xml_text.h"

namespace xml_text {

std::string node_text(IXML_Node* node) {
  IXML_Node* child = node ? ixmlNode_getFirstChild(node) : nullptr;
  const char* value = child ? ixmlNode_getNodeValue(child) : nullptr;
  return value ? value : "";
}

std::string first_text(IXML_Document* doc, const char* tag, bool* found) {
  *found = false;
  IXML_NodeList* list = doc ? ixmlDocument_getElementsByTagName(doc, tag) : nullptr;
  IXML_Node* node = list ? ixmlNodeList_item(list, 0) : nullptr;
  std::string text;
  if (node) {
    *found = true;
    text = node_text(node);
  }
  if (list) ixmlNodeList_free(list);
  return text;
}

}  // namespace xml_text
