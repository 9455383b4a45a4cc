// Conversions between the router's texts (PortMappingInfo) and the C records of the
// port-mapping interface, and the records' allocation and release.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tv-app/remote/portmap/internet_gateway_access.h"
#include "tv-app/remote/portmap/qv_upnp_port_mapping.h"

namespace port_mapping_records {

// A newly allocated copy of the text (malloc), or null.
char* CopyText(const std::string& text);

// A whole decimal number that fits 32 bits ("" is 0); false for any other text.
bool ConvertStr2Num(const std::string& text, uint32_t* value);

// The connection status of a "NewConnectionStatus" text; an unknown text sets rc to -911, a
// failed action (rc not 0) gives Disconnected with rc unchanged.
QvUPnPPortMapping_ConnectionStatus ConnectionStatusOf(long& rc, const std::string& text);
// The NAT state of a "NewNATEnabled" text ("1", "0"; any other sets rc to -911).
QvUPnPPortMapping_NAT NatOf(long& rc, const std::string& text);

// The listed entries as newly allocated records, in table order; an entry with a text longer
// than maxText is left out. No entry gives a null array and count 0. False, with nothing
// allocated, when memory runs out.
bool ListedArray(const std::vector<PortMappingInfo>& entries, size_t maxText,
                 QvUPnPPortMapping_PortInfo*** array, uint32_t* count);
// Releases each record's texts, each record and the array; nulls the pointer.
void FreeArray(QvUPnPPortMapping_PortInfo*** array, uint32_t count);

// The record of a request of this program, its texts those of the mapping.
QvUPnPPortMapping_PortInfo RequestRecord(const PortMappingInfo& mapping);
// The texts of a caller's request: false when a number cannot be written.
bool MappingOf(const QvUPnPPortMapping_PortInfo& request, PortMappingInfo* mapping);

}  // namespace port_mapping_records
