// Result codes of the section server and its managers (0xC002xxxx), and the log hook of this
// directory's section handling. A code with both top bits set is a failure; 0x4002xxxx codes
// and small values are successes.
#pragma once

#include <stdint.h>

constexpr uint32_t kSectionOk = 0;
constexpr uint32_t kSectionEmpty = 4;                // an empty section: nothing done
constexpr uint32_t kSectionNotSupported = 0xC0020001;
constexpr uint32_t kSectionNoSlot = 0xC0020002;      // no manager of the type, no room, too many
constexpr uint32_t kSectionNotFound = 0xC0020004;
constexpr uint32_t kSectionNullArgument = 0xC0020005;
constexpr uint32_t kSectionTooLong = 0xC0020007;     // longer than the buffer, or refused
constexpr uint32_t kSectionNoLayer = 0xC0020008;
constexpr uint32_t kSectionNoMemory = 0xC002000A;
constexpr uint32_t kSectionAlreadySet = 0xC0020023;
constexpr uint32_t kSectionNothing = 0xC0020028;     // no section for this key and number
constexpr uint32_t kSectionSystem = 0xC002F000;      // a list, a thread or an event failed
constexpr uint32_t kSectionIgnored = 0x40020004;     // a success: the section is not for us
constexpr uint32_t kSectionNotReady = 0x40020000;    // a success: the module is not complete
constexpr uint32_t kSectionNotRegistered = 0x40020023;

inline bool section_failed(uint32_t result) { return (result & 0xC0000000u) == 0xC0000000u; }

// Where the section managers' log lines go: by default standard error. A test may route them
// to its own sink and restore the default with nullptr.
using SectionLogSink = void (*)(const char* line);
void SectionLog_setSink(SectionLogSink sink);
void SectionLog_write(const char* format, ...) __attribute__((format(printf, 1, 2)));
