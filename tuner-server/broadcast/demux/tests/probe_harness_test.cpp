// The probes' shared tuning convention.
#include <gtest/gtest.h>

#include "tools/probe-harness/probe_harness.h"

namespace {

using quarn::probe::Tuning;

TEST(ProbeHarness, NumbersWavesAndFrequencies) {
    struct Number {
        const char *text;
        bool ok;
        uint32_t value;
    };
    const Number numbers[] = {{"557", true, 557},       {"0x7FE1", true, 0x7FE1}, {"0X10", true, 16},
                              {"4294967295", true, ~0u}, {"4294967296", false, 0}, {"0x", false, 0},
                              {"12a", false, 0},         {"", false, 0},          {"-1", false, 0}};
    for (const Number &n : numbers) {
        uint32_t v = 0;
        EXPECT_EQ(quarn::probe::parse_number(n.text, &v), n.ok) << n.text;
        if (n.ok) {
            EXPECT_EQ(v, n.value) << n.text;
        }
    }
    const std::pair<const char *, int> waves[] = {{"1", 1}, {"terrestrial", 1}, {"2", 2}, {"bs", 2}, {"3", 3}, {"cs", 3}};
    for (auto [text, want] : waves) {
        int w = 0;
        EXPECT_TRUE(quarn::probe::parse_wave(text, &w));
        EXPECT_EQ(w, want);
    }
    int w = 0;
    EXPECT_FALSE(quarn::probe::parse_wave("BS", &w));
    EXPECT_FALSE(quarn::probe::parse_wave("4", &w));
    // Terrestrial as given; satellite after the 10,678 MHz converter, given either way.
    EXPECT_EQ(quarn::probe::device_mhz(Tuning{1, 557, 0}), 557u);
    EXPECT_EQ(quarn::probe::device_mhz(Tuning{2, 11727, 0}), 1049u);
    EXPECT_EQ(quarn::probe::device_mhz(Tuning{2, 1049, 0}), 1049u);
    EXPECT_EQ(quarn::probe::device_mhz(Tuning{3, 12291, 0}), 1613u);
}

}  // namespace
