#include "tuner-server/events/model_event_catalogue.h"

namespace {

struct EventName {
    uint32_t type;
    const char* name;
};

#define MODEL_EVENT_NAME_REQUEST_(req, rep, value) {req, #req}, {rep, #rep},
#define MODEL_EVENT_NAME_(name, value) {name, #name},
constexpr EventName kEventNames[] = {
    MODEL_EVENT_REQUESTS(MODEL_EVENT_NAME_REQUEST_)
    MODEL_EVENT_NOTIFICATIONS(MODEL_EVENT_NAME_)
    MODEL_EVENT_DMS_INTERNAL(MODEL_EVENT_NAME_)
    // Older type words of the two system replies, still named in traces.
    {0x80218108, "M_SYSTEM_REPLY_TIMEUP_STANDBY"},
    {0x80218109, "M_SYSTEM_REPLY_USB_ACCESS"},
};
#undef MODEL_EVENT_NAME_REQUEST_
#undef MODEL_EVENT_NAME_

}  // namespace

const char* dbg_print_event_str(uint32_t type) {
    for (const EventName& entry : kEventNames) {
        if (entry.type == type) return entry.name;
    }
    return "unknown event";
}
