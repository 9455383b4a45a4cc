// Pending-reply flags of the factory commands: set by the external serial command set when
// it leaves a request with a model, cleared by the down-event task when that model replies.
#pragma once

#include <cstdint>

inline constexpr uint32_t SUBM_FACTORY_FLAG_RESET = 0x00000001;
inline constexpr uint32_t SUBM_FACTORY_FLAG_RESET_WB = 0x00000002;
inline constexpr uint32_t SUBM_FACTORY_FLAG_RESET_CTEMP = 0x00000004;
inline constexpr uint32_t SUBM_FACTORY_FLAG_BURNING_IN = 0x00000008;
inline constexpr uint32_t SUBM_FACTORY_FLAG_BURNING_STOP = 0x00000010;
inline constexpr uint32_t SUBM_FACTORY_FLAG_MODEM_TEST = 0x00000020;
inline constexpr uint32_t SUBM_FACTORY_FLAG_MODEM_TEST_WAIT = 0x00000040;
inline constexpr uint32_t SUBM_FACTORY_FLAG_HDD_FORMAT = 0x00000080;
inline constexpr uint32_t SUBM_FACTORY_FLAG_NL_CONT = 0x00001000;
inline constexpr uint32_t SUBM_FACTORY_FLAG_WB_END = 0x00002000;
inline constexpr uint32_t SUBM_FACTORY_FLAG_WB_END_FLUSH = 0x00004000;
inline constexpr uint32_t SUBM_FACTORY_FLAG_DYN_CONT = 0x00008000;
inline constexpr uint32_t SUBM_FACTORY_FLAG_VMODE = 0x00010000;
inline constexpr uint32_t SUBM_FACTORY_FLAG_WBST_P1 = 0x00020000;
inline constexpr uint32_t SUBM_FACTORY_FLAG_WBST_P2 = 0x00040000;
inline constexpr uint32_t SUBM_FACTORY_FLAG_VOL = 0x00080000;
inline constexpr uint32_t SUBM_FACTORY_FLAG_TREBLE = 0x00100000;
inline constexpr uint32_t SUBM_FACTORY_FLAG_BASS = 0x00200000;
inline constexpr uint32_t SUBM_FACTORY_FLAG_BALANCE = 0x00400000;
inline constexpr uint32_t SUBM_FACTORY_FLAG_CONTRAST = 0x00800000;
inline constexpr uint32_t SUBM_FACTORY_FLAG_BRIGHTNESS = 0x01000000;
inline constexpr uint32_t SUBM_FACTORY_FLAG_SATURATION = 0x02000000;
inline constexpr uint32_t SUBM_FACTORY_FLAG_HUE = 0x04000000;
inline constexpr uint32_t SUBM_FACTORY_FLAG_COLOR_TEMP = 0x08000000;
inline constexpr uint32_t SUBM_FACTORY_FLAG_BACK_LIGHT = 0x10000000;
inline constexpr uint32_t SUBM_FACTORY_FLAG_PC_POSI_RESET1 = 0x20000000;
inline constexpr uint32_t SUBM_FACTORY_FLAG_PC_POSI_RESET2 = 0x40000000;

// Decodes the 14 characters of a packed production-line command (after "f ") into its 12
// bytes; true when their sum modulo 256 is 0.
bool SubmicomExtSerialUnpack(const uint8_t* chars, uint8_t out[12]);
// Runs one external serial text (16 seven-bit characters, zero-filled).
void SubmicomExtSerialRun(const uint8_t text[16]);
// The pending-reply words.
uint32_t SubmicomFactoryFlag();
uint32_t SubmicomFactoryFlagSelvik();
