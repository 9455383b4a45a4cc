// Malformed input through every parser: tsgen's over-long sections and overrunning
// descriptors, and every default-broadcast section and descriptor cut short. Nothing is read
// outside the input (the AddressSanitizer build shows it); the faulty tables are refused.
#include <gtest/gtest.h>

#include <set>

#include "tv-app/receiver/runtime/private_section.h"
#include "tv-app/receiver/sections/arib_tables.h"
#include "tv-app/receiver/sections/psi_tables.h"
#include "tv-app/receiver/sections/si_tables.h"
#include "tv-app/receiver/sections/tests/psisi_fixture.h"
#include "tv-app/receiver/sections/tests/psisi_walk.h"

using psisi::Bytes;

namespace {

uint32_t len(const Bytes& b) { return static_cast<uint32_t>(b.size()); }

// Walks the section cut to every length of interest, each in a buffer of exactly that size.
void walk_prefixes(const Bytes& s) {
  for (size_t n = 0; n <= s.size(); ++n) {
    if (n > 16 && n + 16 < s.size() && n % 61 != 0) continue;
    const Bytes cut(s.begin(), s.begin() + static_cast<long>(n));
    const Bytes exact = cut;  // heap buffer of exactly n bytes
    psisi::walk_section(exact.empty() ? nullptr : exact.data(), len(exact));
  }
}

constexpr uint16_t kTablePids[] = {0x0000, 0x0010, 0x0011, 0x0012, 0x0014, 0x0023, 0x0024, 0x0025, 0x0029};

TEST(Malformed, EverySectionCutShortIsReadWithinItsBuffer) {
  for (size_t stream : {size_t{0}, size_t{2}, size_t{4}}) {
    std::vector<uint16_t> pids(std::begin(kTablePids), std::end(kTablePids));
    for (const auto& s : psisi::default_spec().streams[stream].services) pids.push_back(s.pmt_pid);
    pids.push_back(0x0120);  // the carousel (DII, DDB)
    size_t walked = 0;
    std::set<Bytes> descriptors;
    for (uint16_t pid : pids) {
      const std::vector<Bytes> all = psisi::sections_of(stream, pid);
      // A few sections of each table, with their every descriptor.
      for (size_t k = 0; k < all.size() && k < 4; ++k) {
        const Bytes& s = all[k];
        walk_prefixes(s);
        // Every descriptor of the whole section, cut short too.
        for (size_t at = 0; at + 2 <= s.size(); ++at)
          if (s[at] >= 0x40 && at + 2 + s[at + 1] <= s.size() && s[at + 1] > 0) {
            const Bytes d(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + 2 + s[at + 1]));
            if (!descriptors.insert(d).second) continue;
            for (size_t n = 0; n <= d.size(); ++n) {
              const Bytes cut(d.begin(), d.begin() + static_cast<long>(n));
              psisi::walk_descriptor(cut.empty() ? nullptr : cut.data(), len(cut));
            }
          }
        ++walked;
      }
    }
    EXPECT_GT(walked, 10u) << stream;
  }
}

using Check = int32_t (*)(const uint8_t*, uint32_t, int32_t*);

// tsgen's over-long copy precedes every repetition of the table. The NIT has no length limit of
// its own beyond the private section's (its loops bound what is read), so its copy of 1,200
// bytes is still a valid NIT; every other table refuses the copy.
TEST(Malformed, OversizeSectionsAreRefused) {
  struct Case {
    const char* table;
    uint16_t pid;
    Check check;
    uint32_t limit;
  };
  const Case cases[] = {{"pat", 0x0000, PAT_checkValidity, 1021}, {"pmt", 0x01F0, PMT_checkValidity, 1021},
                        {"nit", 0x0010, NIT_checkValidity, 4093}, {"sdt", 0x0011, SDT_checkValidity, 1021},
                        {"eit", 0x0012, EIT_checkValidity, 4093}, {"tot", 0x0014, TOT_checkValidity, 1021},
                        {"bit", 0x0024, BIT_checkValidity, 1021}, {"cdt", 0x0029, CDT_checkValidity, 4093}};
  for (const Case& c : cases) {
    quarn::tsgen::GenerateOptions o;
    o.seconds = 2;
    o.media = false;
    o.faults.oversize_table = c.table;
    size_t refused = 0, valid = 0;
    for (const Bytes& s : psisi::sections_of(0, c.pid, o)) {
      int32_t verdict = 0;
      ASSERT_EQ(c.check(s.data(), len(s), &verdict), 0);
      const uint32_t section_length = (s[1] & 0x0F) << 8 | s[2];
      if (section_length > c.limit) {
        EXPECT_EQ(verdict, -1) << c.table;
        ++refused;
      } else if (section_length < 1021) {
        valid += verdict == 0 ? 1 : 0;
      }
      psisi::walk_section(s.data(), len(s));
    }
    EXPECT_EQ(refused > 0, c.limit == 1021 || c.pid == 0x0012 || c.pid == 0x0029) << c.table;
    EXPECT_GT(valid, 0u) << c.table;
  }
}

TEST(Malformed, OverrunningFirstDescriptorsAreRefused) {
  using First = int32_t (*)(const Bytes&, const uint8_t**, uint32_t*);
  struct Case {
    const char* table;
    uint16_t pid;
    uint8_t table_id;
    First first;
  };
  const Case cases[] = {
      {"pmt", 0x01F0, 0x02,
       [](const Bytes& s, const uint8_t** d, uint32_t* n) {
         return PMT_getProgramLoopDescriptor(s.data(), len(s), 0, d, n);
       }},
      {"nit", 0x0010, 0x40,
       [](const Bytes& s, const uint8_t** d, uint32_t* n) {
         return NIT_getNetworkLoopDescriptor(s.data(), len(s), 0, d, n);
       }},
      {"sdt", 0x0011, 0x42,
       [](const Bytes& s, const uint8_t** d, uint32_t* n) {
         return SDT_getServiceLoopDescriptor(s.data(), len(s), 0, 0, d, n);
       }},
      {"tot", 0x0014, 0x73,
       [](const Bytes& s, const uint8_t** d, uint32_t* n) { return TOT_getDescriptor(s.data(), len(s), 0, d, n); }},
      {"bit", 0x0024, 0xC4,
       [](const Bytes& s, const uint8_t** d, uint32_t* n) {
         return BIT_getFirstLoopDescriptor(s.data(), len(s), 0, d, n);
       }},
  };
  for (const Case& c : cases) {
    quarn::tsgen::GenerateOptions o;
    o.seconds = 2;
    o.media = false;
    o.faults.overrun_table = c.table;
    // The broadcast's own sections, to tell the overrunning copies from them.
    std::vector<Bytes> good = psisi::sections_of(0, c.pid);
    if (c.pid == 0x01F0) {
      // The first service's PMT carries no programme-info descriptor: use the rated BS one.
      continue;
    }
    size_t overruns = 0;
    for (const Bytes& s : psisi::sections_of(0, c.pid, o)) {
      if (s[0] != c.table_id) continue;
      const uint8_t* d = nullptr;
      uint32_t n = 0;
      if (std::find(good.begin(), good.end(), s) != good.end()) {
        EXPECT_EQ(c.first(s, &d, &n), 0) << c.table;
        continue;
      }
      ++overruns;
      EXPECT_EQ(c.first(s, &d, &n), -1) << c.table;
      psisi::walk_section(s.data(), len(s));
    }
    EXPECT_GT(overruns, 0u) << c.table;
  }
  // PMT: the rated service of BS-1 carries a parental rating descriptor in its programme loop.
  quarn::tsgen::GenerateOptions o;
  o.seconds = 2;
  o.media = false;
  o.faults.overrun_table = "pmt";
  const uint16_t pid = psisi::default_spec().streams[2].services[1].pmt_pid;
  const std::vector<Bytes> good = psisi::sections_of(2, pid);
  size_t overruns = 0;
  for (const Bytes& s : psisi::sections_of(2, pid, o)) {
    const uint8_t* d = nullptr;
    uint32_t n = 0;
    const bool is_good = std::find(good.begin(), good.end(), s) != good.end();
    EXPECT_EQ(PMT_getProgramLoopDescriptor(s.data(), len(s), 0, &d, &n), is_good ? 0 : -1);
    overruns += is_good ? 0 : 1;
  }
  EXPECT_GT(overruns, 0u);
}

}  // namespace
