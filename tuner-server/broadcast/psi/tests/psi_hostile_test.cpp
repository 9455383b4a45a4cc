// Sections a hostile or broken signal can carry: each analyser returns at once with its error.
#include <gtest/gtest.h>

#include <vector>

#include "tuner-server/broadcast/psi/psi_analyze.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(PsiHostile, PmtWhoseEsInfoRunsPastTheSectionIsRefused) {
    // section_length 20; the second entry's ES_info_length (0xFFE) runs far past the section.
    const Bytes pmt = {0x02, 0xB0, 0x14, 0x0F, 0xFB, 0xC1, 0x00, 0x00, 0xE1, 0xFF, 0xF0, 0x00,
                       0x02, 0xE1, 0x01, 0xFF, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    psi_analyze_pmt_t out;
    EXPECT_EQ(psi_analyze_getPidsFromPMT(&out, pmt.data(), uint32_t(pmt.size()), nullptr, 0, 0), 0);
    // The same bytes split over the two parts of a ring buffer.
    for (uint32_t cut = 1; cut < pmt.size(); ++cut)
        EXPECT_EQ(psi_analyze_getPidsFromPMT(&out, pmt.data(), cut, pmt.data() + cut,
                                             uint32_t(pmt.size()) - cut, 1),
                  0);
}

}  // namespace
