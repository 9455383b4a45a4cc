// The EIT record's audio components as real broadcasts send them.
#include <gtest/gtest.h>

#include "tuner-server/broadcast/psi/psi_analyze.h"
#include "tuner-server/broadcast/psi/tests/psi_sections.h"

namespace {

using psi_test::Bytes;
using psi_test::eit_pf;

// The flags byte of the audio component descriptor: ES_multi_lingual_flag, main_component_flag,
// quality_indicator (2 bits), sampling_rate (3 bits), reserved.
TEST(PsiEit, AudioComponentFlagsComeFromTheirOwnBits) {
    struct Case {
        uint8_t flags;
        uint8_t main, quality, sampling;
    } cases[] = {
        {0x7F, 1, 3, 7},  // main, not multi-lingual
        {0xBF, 0, 3, 7},  // multi-lingual, not main
        {0x4B, 1, 0, 5},
        {0x80 | 0x3E, 0, 3, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.flags));
        const Bytes audio = {0xC4, 12, 0x02, 0x03, 0x10, 0x0F, 0xFF, c.flags, 'j', 'p', 'n',
                             'e', 'n', 'g'};
        const Bytes s = eit_pf(0, audio);
        psi_analyze_eit_t e;
        ASSERT_EQ(psi_analyze_getEitInfo(&e, s.data(), uint32_t(s.size()), nullptr, 0, 0, -1, 0), 0);
        ASSERT_EQ(e.audio_count, 1u);
        EXPECT_EQ(e.audio[0].component_tag, 0x10);
        EXPECT_EQ(e.audio[0].component_type, 0x03);
        EXPECT_EQ(e.audio[0].main_component_flag, c.main);
        EXPECT_EQ(e.audio[0].quality_indicator, c.quality);
        EXPECT_EQ(e.audio[0].sampling_rate, c.sampling);
    }
}

}  // namespace
