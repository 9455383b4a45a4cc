// ReceiverConversions: the receiver's text and record conversions. ARIB 8-unit text becomes
// UTF-16LE or Shift_JIS through the library's SI text decoder (CPsiSiCharDecoder), or is
// handed on unchanged, as the char code of a request asks; library channel records and EPG
// events become the interface records IReceiverParam::Channel and IReceiverParam::Program.
// The receiver derives from this struct, so its own names (ReceiverControl::toUtf16LE) reach
// these functions; what a conversion needs of the receiver (its JIS variant flag, its
// broadcasting standard) comes in as an argument. Every function is stateless and may be
// called from any thread.
//
// Text buffers are byte arrays: the interface records place their UTF-16LE texts at odd
// offsets, so units are written byte by byte (low byte first). A converted length counts the
// decoder's two-byte (UTF-16) or one-byte (Shift_JIS) zero terminator.
#pragma once

#include <stdint.h>

#include "tv-app/receiver-control/control/receiver_param.h"
#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/vantor/vantor_channel.h"

class CEPGEvent;

// The broadcasting standard a text is coded for (1: the Latin variant of the 8-unit code).
typedef VantorStandard BroadcastStandard;

struct ReceiverConversions {
  // ARIB 8-unit text to UTF-16LE. With jisVariant on, the plain additional-symbol converter
  // decodes and the private-use remapping below runs over the result; with it off, the JIS X
  // 0213:2004-compatible converter decodes. outBytes holds the capacity on entry and the
  // converted length on success; on failure out and outBytes are untouched.
  static bool toUtf16LE(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t& outBytes, bool jisVariant,
                        BroadcastStandard standard);
  // ARIB 8-unit text to Shift_JIS; the same rules.
  static bool toSjis(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t& outBytes,
                     BroadcastStandard standard);
  // One UTF-16LE decode: fails when a decoder step fails (both top bits set) or the decoded
  // length exceeds the capacity.
  static bool psiSiCharDecode(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t& outBytes,
                              bool useCompatibleConverter, BroadcastStandard standard);
  // Rewrites, in place, the private-use code points the plain converter gives a few ARIB
  // additional characters into their JIS X 0213:2004 code points; byteCount counts bytes of
  // UTF-16LE units.
  static void convertArib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter(uint8_t* units, uint32_t byteCount);

  // One text by char code: 2 UTF-16LE into out16, 1 Shift_JIS into out8, 0 the bytes
  // unchanged into out8 (when 1 <= sourceLength <= capacity, else length 0); length holds the
  // capacity on entry and the result's length after (0 when a conversion failed). Any other
  // char code writes nothing and leaves length as it is.
  static void convertText(uint8_t* out8, uint8_t* out16, uint32_t& length, const uint8_t* source,
                          uint32_t sourceLength, int32_t charCode, bool jisVariant, BroadcastStandard standard);

  // Library channel -> interface record; the names are in charCode (the channel list's code).
  static void convertChannel(IReceiverParam::Channel& record, const CVantorChannel& channel, int32_t charCode,
                             bool jisVariant, BroadcastStandard standard);
  // Interface record -> library channel (names left empty); a record char code of 0-3 is
  // handed back in charCode, any other leaves charCode as it is.
  static void convertChannel(CVantorChannel& channel, int32_t& charCode, const IReceiverParam::Channel& record);

  // ARIB service_type byte -> library service type (0-13, 14 for any other byte).
  static VantorServiceType convertServiceType(uint8_t aribServiceType);
  // Library service type -> ARIB service_type byte (0x01 for a value above 13).
  static uint8_t convertServiceType(VantorServiceType serviceType);

  // EPG event -> programme record, texts in the record's char code. Nothing is written when
  // the event cannot be parsed. Start times are Japan wall-clock seconds since 1970 (the
  // broadcast's date and time read as if they were UTC), never through the host's zone. The
  // first 2 audio entries and the first 16 extended items are taken.
  static void convertProgram(IReceiverParam::Program& record, const CEPGEvent& event, bool jisVariant,
                             BroadcastStandard standard);

  // Library broadcast type of a network id: 3 CS (6, 7), 2 BS (4), 1 mobile (0x200), else 0.
  static int32_t getBroadcastType(uint16_t networkId);
  // Library broadcast type of a wave bit (a wave outside 2-8 gives 0).
  static int32_t getBroadcastType(IReceiverParam::BroadcastWave wave);
  // The wave bit of a channel, from its network id.
  static IReceiverParam::BroadcastWave getBroadcastWave(const CVantorChannel& channel);
};

// ARIB 8-unit text to UTF-16LE for the application model: toUtf16LE with the JIS variant on
// and standard 0. *outputLength holds the capacity on entry and the converted length after;
// 0 on success, -1 on failure (nothing written).
int convertToUtf16LE(const uint8_t* bytes, uint32_t length, uint8_t* output, uint32_t* outputLength);
