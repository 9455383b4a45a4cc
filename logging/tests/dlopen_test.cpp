// Loads libScrivel.so at run time and drives it only through symbols found by name.
#include "logging/scrivel.h"

#include <dlfcn.h>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "tools/testing/testing.h"

namespace {

// F is the declared type of the entry point (taken with decltype, so nothing links to it).
template <typename F>
F* find(void* lib, const char* name) {
  return reinterpret_cast<F*>(dlsym(lib, name));
}

TEST(ScrivelDlopen, EntryPointsFoundByNameWriteTheLines) {
  const std::string path = quarn::testing::build_dir() + "/lib/" SCRIVEL_SO_NAME;
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();

#define FIND(fn)                            \
  auto fn##_p = find<decltype(fn)>(lib, #fn); \
  ASSERT_NE(fn##_p, nullptr) << #fn;
  FIND(LUInitialize_)
  FIND(LUFinalize_)
  FIND(LUAdd_)
  FIND(LURemove_)
  FIND(LUSetPriority_)
  FIND(LUSetPath_)
  FIND(LUSetEncryptFlag_)
  FIND(LUWrite_)
  FIND(SMLog)
  FIND(SMLogChar)
#undef FIND
  // Internals stay hidden.
  EXPECT_EQ(dlsym(lib, "_ZN7scrivel10utf8_validESt17basic_string_viewIcSt11char_traitsIcEE"),
            nullptr);

  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  ASSERT_GT(n, 0);
  std::string exe(buf, static_cast<size_t>(n));
  exe = exe.substr(exe.find_last_of('/') + 1);
  std::string file = quarn::testing::home() + "/dl.log";
  std::string other = quarn::testing::home() + "/default.log";

  LUInitialize__p();
  LUAdd__p(exe.c_str());
  LUSetPath__p(exe.c_str(), file.c_str());
  SMLog_p("%@ %d", "hello", 7);
  SMLogChar_p("%s %%", "bytes");
  LUWrite__p(exe.c_str(), 4, "fatal");
  LUSetPriority__p(exe.c_str(), 1);
  SMLog_p("dropped");
  LUSetPath__p(nullptr, other.c_str());
  LUSetEncryptFlag__p(nullptr, true);
  LUWrite__p(nullptr, 0, "x");
  LURemove__p(exe.c_str());
  LUWrite__p(exe.c_str(), 4, "removed");
  LUFinalize__p();

  std::string e = std::regex_replace(exe, std::regex(R"([.+\[\]()^$*?{}|\\-])"), R"(\$&)");
  std::string t = R"(\(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3}\))";
  std::regex want("\\[" + e + "\\]" + t + "\\(Debug\\): hello 7\n" +  //
                  "\\[" + e + "\\]" + t + "\\(Debug\\): bytes %\n" +   //
                  "\\[" + e + "\\]" + t + "\\(Fatal\\): fatal\n");
  std::string text = quarn::testing::read_text(file);
  EXPECT_TRUE(std::regex_match(text, want)) << text;
  std::string inv = quarn::testing::read_text(other);
  ASSERT_FALSE(inv.empty());
  EXPECT_EQ(static_cast<unsigned char>(inv.front()), 0xA4);
  EXPECT_EQ(static_cast<unsigned char>(inv.back()), 0xF5);
  dlclose(lib);
}

}  // namespace
