// Where the demux meets the streaming device: its stream demand and the receive thread's
// block hand-over. Both are taken from the streaming device when it is part of the build.
#if __has_include("tuner-server/device/live/tessim.h")
#include "tuner-server/device/live/stream_thread.h"
#include "tuner-server/device/live/tessim.h"
#define PD_DEMUX_HAVE_TESSIM 1
#endif

#include <stdint.h>

#include "tuner-server/device/demux/pd_demux.h"

#ifdef PD_DEMUX_HAVE_TESSIM
namespace {
void demux_sink(int32_t demux, const uint8_t *units, uint32_t unit_count, void *) {
    DRTPF_PD_Demux_DemuxTsPackets((uint32_t)demux, units, unit_count * 192u, 192u);
}
}  // namespace
#endif

// Hands the receive thread's blocks to the demux (on) or stops doing so (off).
extern "C" void pd_demux_stream_link_attach(int on) {
#ifdef PD_DEMUX_HAVE_TESSIM
    SetStreamThreadDemuxSink(on ? demux_sink : nullptr, nullptr);
#else
    (void)on;
#endif
}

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
