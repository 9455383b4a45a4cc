#include "platform/foundation/bundle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/foundation/paths.h"
#include "tools/testing/testing.h"

namespace {

using quarn::Bundle;
namespace install = quarn::install;

TEST(Bundle, ResourcesComeFromTheInstallOrItsOverride) {
  // By default the install lies around the running program: <prefix>/bin/<program>.
  EXPECT_EQ(install::libexec_dir(), install::prefix() + "/libexec/quarn");
  setenv("QUARN_LIBEXEC_DIR", "/opt/q/libexec", 1);
  EXPECT_EQ(install::libexec_dir(), "/opt/q/libexec");
  install::set_libexec_dir("/override");
  EXPECT_EQ(install::libexec_dir(), "/override");
  install::set_libexec_dir("");
  unsetenv("QUARN_LIBEXEC_DIR");

  std::string res = quarn::testing::make_temp_dir("res");
  install::set_resources_dir(res);
  quarn::paths::make_dirs(res + "/Quarn Server");
  std::ofstream(res + "/Quarn Server/Info.json")
      << R"({"CFBundleIdentifier": "x.server", "CFBundleVersion": 3})";
  std::ofstream(res + "/Quarn Server/version.dat") << "1";

  auto b = Bundle::named("Quarn Server");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->identifier(), "x.server");
  EXPECT_EQ(b->info_string("CFBundleVersion"), "");  // not a string
  EXPECT_EQ(b->path_for_resource("version", "dat"), res + "/Quarn Server/version.dat");
  EXPECT_EQ(b->path_for_resource("missing", "dat"), "");
  EXPECT_EQ(b->path_for_resource("../Quarn Server/version", "dat"), "");
  for (const char* bad : {"", "..", "a/b", "absent"}) EXPECT_FALSE(Bundle::named(bad)) << bad;

  Bundle::set_main("Quarn Server");
  EXPECT_EQ(Bundle::main().identifier(), "x.server");
  Bundle::reset_main();
  EXPECT_EQ(Bundle::main().name(), "platform_foundation_test");  // named after the program
  Bundle::reset_main();
  install::set_resources_dir("");
}

}  // namespace
