// The control point's programme-guide store and the tuner server's guide model in one
// program: both sets of guide-model functions link and answer from their own data, and every
// global symbol the store's library defines carries the NtEpg_ prefix (besides the engine's
// text conversion it carries in).
#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/testing.h"
#include "tuner-server/models/epg/epg_data.h"
#include "tuner-server/models/epg/epg_query.h"
#include "tv-app/network-tuner/guide/epg_store.h"

namespace {

std::vector<uint8_t> one_service_stream() {
  std::vector<uint8_t> b;
  auto u16 = [&](uint16_t v) { b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v)); };
  auto u32 = [&](uint32_t v) { u16(uint16_t(v >> 16)), u16(uint16_t(v)); };
  u32(0xAAAAAAAA), u16(1), u16(0x7fe0), u32(1), u32(0);
  u32(0xBBBBBBBB), u16(0), u16(0x7fe0), u16(0x400), u16(0), u32(1);
  u32(0xCCCCCCCC);
  for (int i = 0; i < 22; ++i) b.push_back(0);  // an event of no time, dropped
  return b;
}

TEST(EpgLink, BothGuideModelsLinkAndKeepTheirOwnData) {
  ASSERT_EQ(epg::Epg_DataInitialize(0), epg::kEpgOk);
  NtEpg_Epg_Initialize();
  const std::vector<uint8_t> stream = one_service_stream();
  NtEpg_load_epg_data(1, stream.data(), uint32_t(stream.size()));

  NtEpgService* mine = nullptr;
  ASSERT_EQ(NtEpg_DRTPF_Model_EPG_GetEpgService(1, 0x400, &mine), 0u);
  EXPECT_EQ(mine->service_id, 0x400);
  NtEpg_DRTPF_Model_EPG_ReleaseEpgService(1);

  epg::epgServiceList_t* theirs = nullptr;
  EXPECT_NE(DRTPF_Model_EPG_GetEpgService(0x400, &theirs), 0u);
  EXPECT_EQ(theirs, nullptr);

  NtEpg_Epg_Finalize();
  epg::Epg_DataFinalize();
}

TEST(EpgLink, TheStoresGlobalSymbolsArePrefixed) {
  int status = -1;
  const std::string symbols = quarn::testing::command_output(
      "nm -g --defined-only --format=posix '" + quarn::testing::build_dir() + "/lib/" EPG_STORE_LIBRARY_NAME "'",
      &status);
  ASSERT_EQ(status, 0);
  int prefixed = 0;
  size_t at = 0;
  while (at < symbols.size()) {
    const size_t end = symbols.find('\n', at);
    const std::string line = symbols.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? symbols.size() : end + 1;
    const size_t space = line.find(' ');
    if (line.empty() || space == std::string::npos || line.back() == ':') continue;  // member names
    const std::string name = line.substr(0, space);
    if (name.rfind("NtEpg_", 0) == 0) {
      ++prefixed;
      continue;
    }
    // The stand-in of the engine's conversion, and what the C++ compiler emits on its own.
    if (name.find("convertToUtf16LE") != std::string::npos || name.rfind("_Z", 0) == 0 ||
        name.rfind("DW.ref.", 0) == 0)
      continue;
    ADD_FAILURE() << "unprefixed symbol " << name;
  }
  EXPECT_GE(prefixed, 14);
}

}  // namespace
