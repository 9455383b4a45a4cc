// Where the demux meets the streaming device: its stream demand and the receive thread's
// block hand-over. Both are taken from the streaming device when it is part of the build.
#if __has_include("tuner-server/device/live/tessim.h")
#include "tuner-server/device/live/stream_thread.h"
#include "tuner-server/device/live/tessim.h"
#define PD_DEMUX_HAVE_TESSIM 1
#endif

#include <stdint.h>

#include "tuner-server/device/demux/pd_demux.h"

extern "C" int pd_demux_stream_link_present(void) {
#ifdef PD_DEMUX_HAVE_TESSIM
    return 1;
#else
    return 0;
#endif
}

extern "C" int32_t pd_demux_stream_link_start(void) {
#ifdef PD_DEMUX_HAVE_TESSIM
    return DRTPF_PD_Tessim_StartForDemux();
#else
    return 0;
#endif
}

extern "C" int32_t pd_demux_stream_link_stop(void) {
#ifdef PD_DEMUX_HAVE_TESSIM
    return DRTPF_PD_Tessim_StopForDemux();
#else
    return 0;
#endif
}
