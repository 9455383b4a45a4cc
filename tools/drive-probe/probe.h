// What drive-probe's command files share: the JSON output, number arguments, the failure line
// and the drive object of a drive number.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "disc-writer/drive/mmdrive/mmdrive.h"
#include "platform/foundation/value.h"

namespace drive_probe {

// Where the JSON lines go (the original standard output).
extern FILE* g_out;
void emit(const quarn::Dictionary& line);
// Decimal, 0x-prefixed or h-suffixed hexadecimal.
bool number(const std::string& text, uint32_t* out);
// The failure line of a command (with the drive layer's last sense); exit status 1.
int failed(const char* command, uint32_t result = 0, bool have_result = false);
std::string unique_id(int drive);
// A drive object for the drive, or null after the failure line.
IMMDrive* drive_object(int drive, const char* command);
// The common fields of a medium information record.
quarn::Dictionary medium_fields(const ODFS_MEDIUM_INFO& info);
// The commands through the medium object (medium.cpp): the exit status, or -1 for a command
// line that is none of them.
int run_medium(const std::vector<std::string>& args, int drive);

}  // namespace drive_probe
