// Result codes of the receiver control interface, the segment states of a full-segment /
// one-segment receiver pair with their predicates, and the conversion of receiver-library
// results into receiver results.
#pragma once

#include <stdint.h>

// Receiver results: 0 is success, every value from 0x80000000 up a failure.
enum ReceiverResult : uint32_t {
  kReceiverOk = 0,
  kReceiverFailed = 0x80000000u,           // no more specific code
  kReceiverInvalidArgument = 0x80000001u,  // null pointer, value out of range, unknown type id
  kReceiverBusy = 0x80000002u,             // busy or wrong state
  kReceiverNotAvailable = 0x80000003u,     // stream, paired receiver or lock object missing
  kReceiverResourceFailure = 0x80000004u,  // note queue or task thread not created; pair routing
  kReceiverNotSupported = 0x80000005u,
  kReceiverNotImplemented = 0x80000006u,   // reserved ids
  // SD recording start refused by the platform with detail 2-5.
  kReceiverSdStartRefused2 = 0x80000009u,
  kReceiverSdStartRefused3 = 0x8000000Au,
  kReceiverSdStartRefused4 = 0x8000000Bu,
  kReceiverSdStartRefused5 = 0x8000000Cu,
  // File-system recording start refused with detail 2-4 (overlaps the SD codes; the medium
  // of the request tells them apart).
  kReceiverFsStartRefused2 = 0x8000000Bu,
  kReceiverFsStartRefused3 = 0x8000000Cu,
  kReceiverFsStartRefused4 = 0x8000000Du,
  // Trick play's answer to an operation it does not know.
  kReceiverTrickPlayUnknown = 0xF001u,
};

// The receiver code of an SD (detail 2-5) or file-system (detail 2-4) recording start that the
// platform refused; kReceiverFailed for any other detail.
uint32_t receiverRecordStartRefused(bool fileSystem, uint32_t detail);

// A library result below 0x40000000 is success (0). Any other value maps by its low 16 bits:
// 1 -> not implemented, 2 -> not supported, 4 -> invalid argument, 8 -> not available,
// 35 -> busy, anything else -> failed. Warnings 0x40000000-0x7FFFFFFF therefore fail too.
uint32_t receiverErrorFromVantorError(uint32_t vantorResult);

// Which receiver of a pair is main and which streams run.
enum SegmentState : int32_t {
  kSegmentOnesegOnly = 0,         // main one-segment; full-segment stopped, one-segment running
  kSegmentFullsegOnly = 1,        // main full-segment; full-segment running, one-segment stopped
  kSegmentJudgedOneseg = 10,      // main one-segment; one-segment running
  kSegmentJudgedOnesegBoth = 11,  // main one-segment; both running
  kSegmentJudgedFullsegBoth = 12, // main full-segment; both running
  kSegmentJudgedFullseg = 13,     // main full-segment; full-segment running
};

// Any value outside 0-13 (and the unused 2-9) is none of these.
bool IsMainFullseg(int32_t state);
bool IsMainOneseg(int32_t state);
bool IsStreamingFullseg(int32_t state);
bool IsStreamingOneseg(int32_t state);
