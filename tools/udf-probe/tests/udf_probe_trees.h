// Trees of files as the udf-probe tests compare them: path /A/B to bytes (a directory maps to
// {0xD1}), read from a local folder (what 7zz extracted) or from an image by libudfread.
#pragma once

#include <gtest/gtest.h>
#include <udfread/udfread.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/udf-probe/tests/udf_probe_run.h"

namespace udf_probe_test {

// Both readers build the same map, keyed by paths that start with a slash and leave out the root,
// so a plain == compares names, kinds and contents at once.
typedef std::map<std::string, Bytes> Tree;
// An empty file maps to no bytes and so stays distinct from a directory; a test tree must not hold
// a file of just this byte.
inline const Bytes kDir = {0xD1};

inline Tree read_local(const std::string& root) {
  Tree t;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    // root must come without a trailing slash: "/t/x" cut from "/t/x/A/b" leaves "/A/b".
    const std::string rel = e.path().string().substr(root.size());
    if (e.is_directory()) {
      t[rel] = kDir;
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      t[rel] = Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
  }
  return t;
}

// Returns void because ASSERT_NE needs that, and fills t instead. An empty path means the root,
// which keeps its children at "/name" rather than "//name".
inline void read_udf_dir(udfread* u, const std::string& path, Tree& t) {
  UDFDIR* d = udfread_opendir(u, path.empty() ? "/" : path.c_str());
  ASSERT_NE(d, nullptr) << path;
  udfread_dirent e;
  std::vector<std::pair<std::string, bool>> entries;
  while (udfread_readdir(d, &e)) {
    const std::string name = e.d_name;
    if (name == "." || name == "..") continue;
    entries.emplace_back(name, e.d_type == UDF_DT_DIR);
  }
  // Names are collected first so that this handle is closed before the recursion opens the next
  // directory.
  udfread_closedir(d);
  for (const auto& [name, isDir] : entries) {
    const std::string p = path + "/" + name;
    if (isDir) {
      t[p] = kDir;
      read_udf_dir(u, p, t);
      continue;
    }
    UDFFILE* f = udfread_file_open(u, p.c_str());
    ASSERT_NE(f, nullptr) << p;
    Bytes b(static_cast<size_t>(udfread_file_size(f)));
    size_t got = 0;
    // A read may return fewer bytes than asked for; an error or early end leaves got short, which
    // the check below reports.
    while (got < b.size()) {
      const ssize_t n = udfread_file_read(f, b.data() + got, b.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    udfread_file_close(f);
    EXPECT_EQ(got, b.size()) << p;
    t[p] = b;
  }
}

inline Tree read_libudfread(const std::string& image) {
  Tree t;
  udfread* u = udfread_init();
  EXPECT_GE(udfread_open(u, image.c_str()), 0);
  read_udf_dir(u, "", t);
  udfread_close(u);
  return t;
}

}  // namespace udf_probe_test
