// Glue between the recorder models and the live models: requests and notifications sent on
// behalf of recorded playback, and a time formatter for log lines.
#pragma once

#include <cstdint>

void DRTPF_Model_RecGlue_RequestCaptionStart();
void DRTPF_Model_RecGlue_RequestCaptionStop();
// A PES packet of the playback: handle (the filter id), PID, kind, user word.
void DRTPF_Model_RecGlue_NotifyPesUpdate(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
void DRTPF_Model_RecGlue_NotifyCurrentComponentUpdate(uint32_t kind);
void DRTPF_Model_RecGlue_NotifyChangeVideoResolutionAspect(uint32_t flag);
// "%uh%2um%2us(%2u)" of a 45 kHz tick count, in the next of three rotating buffers (so up to
// three results can stand in one log line; a fourth call overwrites the first).
const char* DRTPF_Model_RecGlue_Pts2TimeStr(uint64_t ticks);

// The frequency in MHz of a channel record of the source's channel list: for terrestrial
// channels the centre of the record's scan index in the frequency plan, for satellites the
// record's own frequency word.
uint32_t DRTPF_Model_RecGlue_ChannelMHz(uint8_t source, const uint8_t* channel);
// The service's channel in the source's lists: frequency (MHz), transport stream id and
// network id, each out may be null. 0; 0x80000001 (nothing written) for a missing list, a
// service the list does not hold, or an engineering service (type 0xA4).
uint32_t DRTPF_Model_RecGlue_GetServiceInfo(uint8_t source, uint16_t service_id, uint32_t* frequency_mhz,
                                            uint16_t* ts_id, uint16_t* network_id);
