// Small text readers over ixml shared by the control point and the item parsers.
#pragma once

#include <string>

#include <upnp/ixml.h>

namespace xml_text {

// The value of the node's first child (its text), empty when it has none.
std::string node_text(IXML_Node* node);
// The text of the first element named tag in document order; *found tells whether there was one.
std::string first_text(IXML_Document* doc, const char* tag, bool* found);

}  // namespace xml_text
