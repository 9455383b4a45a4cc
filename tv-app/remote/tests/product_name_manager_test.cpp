// The tuner model table: answers without a paired tuner, pairing known and unknown codes,
// restoring the pairing from the user defaults, shown names and the local-tuner flag.
#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "tv-app/remote/network_interfaces.h"
#include "tv-app/remote/product_name_manager.h"

using namespace mirsk;

namespace {

// The user defaults, the shared manager and the tuner server query outlive a single test, so the
// fixture resets them around each one; otherwise a model paired in one test would be restored in
// the next.
class ProductNameManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quarn::UserDefaults::reset_standard();  // the domain of this test's home
    clear();
  }
  void TearDown() override {
    clear();
    setTunerServerReadyQuery({});
  }
  // The shared manager is dropped after the keys are gone, so the next sharedInstance() starts
  // from whatever the test itself has written to the defaults.
  static void clear() {
    auto& d = quarn::UserDefaults::standard();
    for (const char* k : {"UDN", kUDKeyForPairedTunerModel, kUDKeyForPairedInLocalTuner}) d.remove(k);
    ProductNameManager::resetSharedInstance();
  }
};

}  // namespace

TEST_F(ProductNameManagerTest, TablesAsGiven) {
  ASSERT_EQ(ProductNameManager::models().size(), 9u);
  ASSERT_EQ(ProductNameManager::options().size(), 7u);
  // As many names as models: two records with the same name would make a set of names smaller than
  // the table.
  EXPECT_EQ(ProductNameManager::modelNameSet().size(), 9u);
  for (const auto& m : ProductNameManager::models()) {
    EXPECT_FALSE(m.hasWiFi) << m.modelName;
    EXPECT_TRUE(m.isRetail) << m.modelName;
    // A model refers to its option set by name, so a misspelt name would leave the model without
    // one. The names are compared as text, not as pointers.
    bool hasOption = false;
    for (const auto& o : ProductNameManager::options())
      hasOption |= std::string(o.optionName) == m.recRsvOptionName;
    EXPECT_TRUE(hasOption) << m.modelName;
  }
}

TEST_F(ProductNameManagerTest, NothingPaired) {
  // A model default without a "UDN" does not count as a pairing.
  quarn::UserDefaults::standard().set(kUDKeyForPairedTunerModel, quarn::Value("NTX-B900T"));
  // Built after the default is set, so the stored model is there to be found.
  // RestoresThePairingFromDefaults stores the same key together with a "UDN" and does get its
  // model.
  ProductNameManager m;
  EXPECT_FALSE(m.connectedTunerModelName());
  EXPECT_FALSE(m.connectedTunerShownName());
  // 500 and 100 are the answers with nothing paired. A paired code without a record answers 0 and
  // 0 instead, as the next test shows.
  EXPECT_EQ(m.maxContents(), 500u);
  EXPECT_EQ(m.maxReservations(), 100u);
  EXPECT_FALSE(m.connectedTunerRecordable());
  EXPECT_FALSE(m.connectedTunerIsBrisca());
  EXPECT_EQ(m.connectedTunerTunerCount(), 0);
  EXPECT_FALSE(m.isKQ730());
  EXPECT_EQ(m.recRsvOptionName(), "Default");
  // The name "Default" alone does not count as using an option set; this turns true once a known
  // model selects "Option_5".
  EXPECT_FALSE(m.useRecRsvOption());
  // The "Default" set is selected, so its 720 minutes answer (719 only without any set).
  EXPECT_EQ(m.maxRecordMinutes(), 720u);
  EXPECT_TRUE(m.isManualRecEnabled());
  EXPECT_FALSE(m.isMultiRecSupported());
  EXPECT_FALSE(m.isCloudRecSupported());
}

TEST_F(ProductNameManagerTest, PairingKnownThenUnknownCodes) {
  {
    ProductNameManager m;
    m.setConnectedTunerModelName("NTX-B900T");
    EXPECT_EQ(m.connectedTunerTunerCount(), 3);
    EXPECT_TRUE(m.isB900T());
    EXPECT_EQ(m.recRsvOptionName(), "Option_5");
    EXPECT_TRUE(m.useRecRsvOption());
    EXPECT_EQ(m.maxContents(), 10000u);
    EXPECT_EQ(m.maxReservations(), 200u);
    EXPECT_FALSE(m.connectedTunerFirmwareUpdatable());
    EXPECT_FALSE(m.isRepeatTypeLimited());
    // Two of these, the multi and cloud recording ones, are NO while nothing is paired, so the
    // pairing must have changed them.
    for (bool yes : {m.isLabelSupportd(), m.followProgramSettable(), m.isProtectAtRsvSupported(),
                     m.useDailyContentsFolder(), m.isManualRecEnabled(), m.isMultiRecSupported(),
                     m.isCloudRecSupported(), m.isHddTranscodeRecSupported(),
                     m.isCloudTranscodeRecording(), m.canSelectRecordStorage()})
      EXPECT_TRUE(yes);
    EXPECT_EQ(m.maxRecordMinutes(), 720u);
    // Pairing also stores the code, which is what a later manager restores from.
    EXPECT_EQ(*quarn::UserDefaults::standard().string(kUDKeyForPairedTunerModel), "NTX-B900T");

    // An unknown code is reported but keeps the earlier record, option set and default.
    m.setConnectedTunerModelName("NTX-Z999");
    // From here the reported name and the record differ: the name is NTX-Z999, while the limits
    // and the option set are still those of NTX-B900T. isB900T() follows the name, so it turns
    // false.
    EXPECT_EQ(*m.connectedTunerModelName(), "NTX-Z999");
    EXPECT_EQ(m.maxContents(), 10000u);
    EXPECT_EQ(m.recRsvOptionName(), "Option_5");
    EXPECT_FALSE(m.isB900T());
    EXPECT_EQ(*quarn::UserDefaults::standard().string(kUDKeyForPairedTunerModel), "NTX-B900T");
  }
  // Without an earlier record, an unknown code answers 0 contents and keeps "Default".
  clear();
  ProductNameManager m;
  m.setConnectedTunerModelName("NTX-Z999");
  EXPECT_EQ(m.maxContents(), 0u);
  EXPECT_EQ(m.maxReservations(), 0u);
  EXPECT_EQ(m.recRsvOptionName(), "Default");
  EXPECT_EQ(m.maxRecordMinutes(), 720u);
}

TEST_F(ProductNameManagerTest, RestoresThePairingFromDefaults) {
  auto& d = quarn::UserDefaults::standard();
  d.set("UDN", quarn::Value("uuid:1234"));
  d.set(kUDKeyForPairedTunerModel, quarn::Value("NTX-A220CW"));
  // The defaults are written before this first call because the pairing is read from them; no
  // model is set by hand in this test.
  ProductNameManager& m = ProductNameManager::sharedInstance();
  EXPECT_EQ(*m.connectedTunerModelName(), "NTX-A220CW");
  EXPECT_EQ(*m.connectedTunerShownName(), "NTX-A220CW");
  EXPECT_TRUE(m.connectedTunerFirmwareUpdatable());
  EXPECT_TRUE(m.connectedTunerIsBrisca());
  EXPECT_EQ(m.maxContents(), 10000u);
  // This model shares the 10000 contents of NTX-B900T but has 100 reservations instead of 200, and
  // cloud recording without multi recording, so a mixed-up record would show.
  EXPECT_EQ(m.maxReservations(), 100u);
  EXPECT_TRUE(m.isCloudRecSupported());
  EXPECT_FALSE(m.isMultiRecSupported());
  EXPECT_TRUE(m.canSelectRecordStorage());
}

// A name that is already a shown name maps to itself, and a model code maps to its shown name, as
// NTX-S100 does to "Vekta Recorder". The match is case-sensitive: "ntx-a150" finds nothing.
TEST_F(ProductNameManagerTest, ShownNames) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: none
  } cases[] = {{"対応パソコン", "対応パソコン"}, {"NTX-D602", "対応パソコン"},
               {"NTX-A150", "NTX-A150"},         {"Vekta Recorder", "Vekta Recorder"},
               {"NTX-S100", "Vekta Recorder"},   {"ntx-a150", nullptr},
               {"NTX-KQ730", nullptr}};
  for (const Case& c : cases) {
    const auto shown = ProductNameManager::shownNameFromModelName(c.in);
    if (c.out) {
      // value_or turns a missing name into a readable failure instead of reading an empty
      // optional.
      EXPECT_EQ(shown.value_or("(none)"), c.out) << c.in;
    } else {
      EXPECT_FALSE(shown) << c.in;
    }
  }
}

TEST_F(ProductNameManagerTest, LocalTunerFlagFollowsServerReadiness) {
  for (bool ready : {true, false}) {
    // The query is in place before the pairing, which is when the flag is stored. The second round
    // starts with the YES of the first still in the defaults, so it also shows that pairing writes
    // NO over it.
    setTunerServerReadyQuery([ready] { return ready; });
    ProductNameManager m;
    m.setConnectedTunerModelName("NTX-M100");
    EXPECT_EQ(quarn::UserDefaults::standard().boolean(kUDKeyForPairedInLocalTuner), ready);
    EXPECT_TRUE(m.isKQ730());
    EXPECT_TRUE(m.connectedTunerDiscBurnable());
    EXPECT_EQ(m.recRsvOptionName(), "Option_2");
  }
  // Another model never marks the local tuner, even with the server ready.
  setTunerServerReadyQuery([] { return true; });
  ProductNameManager m;
  m.setConnectedTunerModelName("NTX-A150");
  // The loop above ended with NO stored, so a YES here could only come from this pairing.
  EXPECT_FALSE(quarn::UserDefaults::standard().boolean(kUDKeyForPairedInLocalTuner));
  EXPECT_EQ(m.connectedTunerTunerCount(), 1);
}
