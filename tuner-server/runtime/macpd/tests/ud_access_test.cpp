#include <sys/stat.h>
#include <unistd.h>

#include "tuner-server/runtime/macpd/tests/macpd_test_support.h"

namespace {

using quarn::Value;

class UDAccess : public MacPDTest {};

TEST_F(UDAccess, TypedReadsAndDefaults) {
  UDSetObject(Value(42), "num");
  UDSetString("abc", "word");
  UDSetObject(quarn::Array{"x", "y"}, "list");
  UDSetFloat(1.5f, "f");
  UDSetBool(true, "b");
  // A number reads as its text; an absent key gives the default.
  EXPECT_EQ(UDStringWithDefault("num", "d"), "42");
  EXPECT_EQ(UDStringWithDefault("absent", "d"), "d");
  // A value of another type is no value, not the default.
  EXPECT_EQ(UDIntegerWithDefault("word", 7), 0);
  EXPECT_EQ(UDIntegerWithDefault("absent", 7), 7);
  EXPECT_FALSE(UDArrayWithDefault("word", quarn::Array{1}));
  EXPECT_EQ(UDStringArray("list"), (UDStringList{"x", "y"}));
  EXPECT_FALSE(UDString("list"));
  EXPECT_FLOAT_EQ(UDFloat("f"), 1.5f);
  EXPECT_TRUE(UDBool("b"));
  EXPECT_TRUE(UDBoolWithDefault("absent", true));
  ASSERT_TRUE(UDSynchronize());

  UDRemoveAllObjects();
  for (const char* k : {"num", "word", "list", "f", "b"}) {
    EXPECT_TRUE(UDObject(k).is_null()) << k;
    EXPECT_EQ(UDInteger(k), 0);
  }
  UDSetInteger(3, "num");
  EXPECT_EQ(UDInteger("num"), 3);
}

TEST_F(UDAccess, ConstantsLoadOnceAndTheFirstBundleIsKept) {
  write(bundle_dir_ + "/Constants.json", R"({"LIBRARY_DATA_FOLDER": "Library", "N": 5.9})");
  std::string a = resources_ + "/A", b = resources_ + "/B";
  quarn::paths::make_dirs(a);
  quarn::paths::make_dirs(b);
  write(a + "/Constants.json", R"({"who": "A"})");
  write(b + "/Constants.json", R"({"who": "B"})");
  EXPECT_EQ(UDConstString("LIBRARY_DATA_FOLDER"), "Library");
  EXPECT_EQ(UDConstInteger("N"), 5);
  EXPECT_TRUE(UDConstObject("missing").is_null());
  EXPECT_EQ(UDConstStringInBundle("who", quarn::Bundle("A", a)), "A");
  EXPECT_EQ(UDConstStringInBundle("who", quarn::Bundle("B", b)), "A");
  EXPECT_EQ(UDConstsInBundle(quarn::Bundle("B", b))->at("who"), Value("A"));
  // Loaded once: a later change of the resource is not seen.
  write(bundle_dir_ + "/Constants.json", R"({"N": 1})");
  EXPECT_EQ(UDConstInteger("N"), 5);
}

TEST_F(UDAccess, MissingConstantsGiveNoValue) {
  EXPECT_EQ(UDConsts(), nullptr);
  EXPECT_EQ(UDConstInteger("N"), 0);
  EXPECT_FALSE(UDConstBool("B"));
}

TEST_F(UDAccess, MachineWideValueMovesIntoTheUserDefaultsOnce) {
  std::string machine_dir = quarn::paths::machine_defaults_dir();
  {
    quarn::UserDefaults machine("test.quarn.server", machine_dir);
    machine.set("Old", 12);
    machine.set("Stuck", 3);
    ASSERT_TRUE(machine.synchronize());
  }
  EXPECT_EQ(AUDInteger("Old"), 12);
  EXPECT_EQ(UDInteger("Old"), 12);
  quarn::UserDefaults after("test.quarn.server", machine_dir);
  EXPECT_FALSE(after.contains("Old"));
  EXPECT_TRUE(after.contains("Stuck"));

  // Without the right to write there (the domain's lock cannot be taken) the machine-wide
  // copy stays and is moved again at each read. The first move left the lock file.
  ASSERT_EQ(::unlink((machine_dir + "/test.quarn.server.lock").c_str()), 0);
  ASSERT_EQ(mkdir((machine_dir + "/test.quarn.server.lock").c_str(), 0700), 0);
  EXPECT_TRUE(AUDContainsObject("Stuck"));
  UDRemoveObject("Stuck");
  EXPECT_EQ(AUDIntegerWithDefault("Stuck", 9), 3);
  quarn::UserDefaults stuck("test.quarn.server", machine_dir);
  EXPECT_TRUE(stuck.contains("Stuck"));

  EXPECT_EQ(AUDIntegerWithDefault("Never", 9), 9);
  EXPECT_TRUE(AUDObject("").is_null());
}

}  // namespace
