// The forwarded EIT section record (API 3 of the instance-to-instance link): the sending
// instance writes a parsed record as a payload, the serving instance rebuilds it in memory
// (malloc'd, every reference owned by the record) and hands it to its programme-guide model.
#pragma once

#include <cstdint>

#include "platform/framing/data_serializer.h"
#include "tuner-server/proxy/proxy_records.h"

// Type word of the model event that carries a forwarded record to the programme guide:
// request, model to model, module 0x09, command 0x05.
inline constexpr uint32_t kForwardedEitEventType = 0x80220905u;

// Its params[0] is the wave byte, params[1] the record.

// Writes the wave byte and the record. 0, or 2 when the record or payload is missing or the
// record is not one a parser can produce (more than 96 events, a missing event, or a block 2
// entry announcing more items than it has room for); nothing is written then.
uint32_t WriteDataSerializeByEitUpdate(const _eit_t* eit, uint8_t wave,
                                       TunerIFProxy::DataSerializer* ds);

// Rebuilds a record from the payload. null (and nothing left allocated) when the payload ends
// before the record does or announces more than the record can hold.
_eit_t* TunerIFProxy_ReadEitRecord(TunerIFProxy::DataSerializer& in, uint8_t* wave);

// Frees a record built by TunerIFProxy_ReadEitRecord and everything it references.
extern "C" void TunerIFProxy_FreeEitRecord(_eit_t* eit);
