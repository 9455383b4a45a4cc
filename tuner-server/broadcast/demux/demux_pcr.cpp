// PCR filter and clock recovery: a PID controller over the difference between the received
// PCR and the device's clock steers the device's clock rate (32,768 = nominal). A difference
// beyond +-100,000 is a jump, not drift: the filter is resynchronised instead.
#include <cstring>

#include "tuner-server/broadcast/demux/demux_internal.h"

namespace demux {
namespace {

// Turns each PCR result into one clock-rate command: the difference updates a running controller
// output, which is averaged, limited and sent to the device. These variables carry the history
// from one result to the next, and pcr_reset returns them all to zero.
int32_t diff_buf[3];
int32_t mv = 0;
int32_t stc_buf[8];
uint32_t stc_buf_cnt = 0;
int32_t adjustFreqPrev = 0;

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

void pcr_reset() {
    std::memset(diff_buf, 0, sizeof(diff_buf));
    std::memset(stc_buf, 0, sizeof(stc_buf));
    mv = 0;
    stc_buf_cnt = 0;
    adjustFreqPrev = 0;
}

uint32_t result_operation_pcr(filter_t *f, const pd_filter_result_t &r) {
    const int32_t d = static_cast<int32_t>(r.endPos);
    if (d > 100000 || d < -100000) {
        if (f->pes.pid == kNoPid) {
            DMX_INFO("=== Can't DRTPF_PD_Filter_Modify. pid filter is stop now. === \n");
            return 0;
        }
        const int32_t rc = dev().filter_modify(f->handle, f->pes.pid, 0, 0, 0, 0);
        DMX_INFO("=== DRTPF_PD_Filter_Modify === %d\n", d);
        // Only the difference history is dropped; mv, the average and adjustFreqPrev stay, so the
        // rate continues from its last value.
        std::memset(diff_buf, 0, sizeof(diff_buf));
        return static_cast<uint32_t>(rc);
    }
    const int64_t p1 = diff_buf[0], p2 = diff_buf[1];
    diff_buf[2] = diff_buf[1];
    diff_buf[1] = diff_buf[0];
    diff_buf[0] = d;
    // Incremental form: integral, proportional and derivative terms are added to the previous
    // output. After a reset, d = 400 gives 100 + 2400 + 800 = 3300.
    const int64_t next = static_cast<int64_t>(mv) + d / 4 + 6 * (d - p1) + 2 * (d - 2 * p1 + p2);
    mv = static_cast<int32_t>(next < -54000 ? -54000 : next > 54000 ? 54000 : next);
    stc_buf[stc_buf_cnt] = mv;
    stc_buf_cnt = (stc_buf_cnt + 1) % 8;
    int64_t sum = 0;
    for (int32_t v : stc_buf) sum += v;
    // Slots not yet filled count as zero, which softens the start: 3300 alone averages to 412.
    const int32_t m = static_cast<int32_t>(sum / 8);
    int32_t a = clamp(m, adjustFreqPrev - 8100, adjustFreqPrev + 8100);
    a = clamp(a, -21600, 21600);
    adjustFreqPrev = a;
    // Zero gives 500 steps and 32768, the nominal rate; 412 gives 497 steps and 32571, so a
    // positive difference slows the clock.
    const int32_t steps = (100000 - a) / 200;
    const uint32_t control = static_cast<uint32_t>(static_cast<int64_t>(steps) * 8192 / 125);
    const int32_t rc = dev().player_set_stc_control(f->handle, control);
    if (rc != 0) return static_cast<uint32_t>(rc);
    DMX_DBG("PcrRecovery StcControl=%d diff=%d\n", static_cast<int>(control), d);
    return 0;
}

}  // namespace demux
