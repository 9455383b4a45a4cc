// stands in for: tuner-server/models/epg/epg_model.cpp
// The programme-guide model: events are refused; a forwarded EIT record is freed here.
#include "tuner-server/models/core/model_event.h"
#include "tuner-server/proxy/eit_record.h"
#include "tuner-server/proxy/models/model_services.h"

// The receiver owns a forwarded record; with no programme guide it is dropped here.
extern "C" uint32_t DRTPF_Model_EPG_SendEvent(const _event_t* event) {
    if (event->header.type == kForwardedEitEventType)
        TunerIFProxy_FreeEitRecord(reinterpret_cast<_eit_t*>(event->params[1]));
    return kModelNotAvailable;
}
