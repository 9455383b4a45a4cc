// Readers of what routers send: the device description and the answer to a SOAP action.
// Plain functions over ixml documents, so that the fuzz targets reach them without a network.
#pragma once

#include <string>

#include <upnp/ixml.h>

#include "tv-app/remote/portmap/qv_libupnp.h"

// Finds the device element of a description: the first `device` element, in document order,
// whose first descendant UDN equals wantedUDN (any UDN when it is empty) and whose first
// descendant deviceType equals wantedType. Fills the device's fields, icons and services
// from it, URLs resolved against base; each service gets clientHandle and wantedUDN. False,
// with the device untouched, when no element matches.
bool QvReadDeviceElement(IXML_Document* doc, const std::string& base, const std::string& wantedUDN,
                         const std::string& wantedType, int clientHandle, DeviceInfo& device);

// The host of an absolute URL (scheme "://" [user "@"] host [":" port] ...), in lower case and
// without the brackets of an IPv6 literal; empty when the text is not such a URL.
std::string QvUrlHost(const std::string& url);

// Sets each out pair's value to the text of the answer's first element of the pair's name; a
// pair whose element is missing or empty keeps its value.
void QvReadActionAnswer(IXML_Document* answer, QvUPnPArguments& out);
