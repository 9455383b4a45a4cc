// The client segments of the three streams the platform layer reads (live Sys1 and Sys2,
// playback) and the one read path they share. A segment exists from a successful start of its
// stream to the next stop (a further start replaces it). Each stream has a lock, so a stop
// waits for a read in progress on the same stream.
#pragma once

#include <cstdint>

#include "tuner-server/runtime/driverlink/usb_ostra_driver_ipc.h"
#include "tuner-server/runtime/macpd/macpd_result.h"

enum MacPDStream { kMacPDStreamSys1 = 0, kMacPDStreamSys2 = 1, kMacPDStreamPlay = 2 };

// Replaces the stream's segment with one opened on what the start handed back (the descriptor,
// when there is one, is taken over). A failed open leaves the stream without segment.
void MacPD_openStreamSegment(MacPDStream stream, UsbDriverSegment& from);
void MacPD_discardStreamSegment(MacPDStream stream);
bool MacPD_hasStreamSegment(MacPDStream stream);

// One read: without segment -500 and count 0, without calling the driver. Otherwise `relay`
// asks the driver for up to `length` bytes, which it answers in place in the segment (their
// count and the offset where they start); on 0 the bytes are copied into buffer, once, before
// the stream's next read can reuse that part. The count the driver reports is clamped to the
// buffer and to what lies in the segment from that offset on.
using MacPDReadRelay = int32_t (*)(uint32_t tunerIndex, uint64_t length, uint64_t* count,
                                   uint8_t flag, uint64_t* offset);
MacPDret_t MacPD_readStream(MacPDStream stream, MacPDReadRelay relay, uint32_t tunerIndex,
                            uint8_t flag, uint8_t* buffer, uint64_t length, uint64_t* count);

// Discards every segment (tests, process end).
void MacPD_resetStreams(void);
