// The install's layout and the bundles in it. An installed tree looks like
//   <prefix>/bin/...                 programs
//   <prefix>/libexec/quarn/...       helper programs started by other programs
//   <prefix>/share/quarn/<Bundle>/   one resource directory per bundle, with Info.json (the
//                                    bundle's information dictionary) and its resources
// where <prefix> is the parent of the running executable's directory. QUARN_LIBEXEC_DIR and
// QUARN_RESOURCES_DIR override the two directories, and tests may set them in code.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace quarn {

namespace install {
std::string prefix();
std::string libexec_dir();
std::string resources_dir();
// Overrides for tests; "" restores the default.
void set_libexec_dir(std::string dir);
void set_resources_dir(std::string dir);
}  // namespace install

class Bundle {
 public:
  // A bundle whose resources lie in `resources_dir`; its information dictionary is read from
  // Info.json there (empty when missing or malformed).
  Bundle(std::string name, std::string resources_dir);

  // The bundle <resources>/<name>, or nullopt when that directory does not exist.
  static std::optional<Bundle> named(const std::string& name);

  // The running program's bundle: the one set_main() named, else the bundle named after the
  // executable's file name (which may have no resources at all).
  // The reference stays valid until the next set_main() or reset_main().
  static const Bundle& main();
  static void set_main(const std::string& name);
  static void set_main(Bundle bundle);
  static void reset_main();

  const std::string& name() const { return name_; }
  const std::string& resources_dir() const { return resources_dir_; }
  const Dictionary& info() const { return info_; }
  // Info-dictionary string, or "" when absent ("CFBundleIdentifier", "CFBundleVersion", ...).
  std::string info_string(const std::string& key) const;
  std::string identifier() const { return info_string("CFBundleIdentifier"); }

  // <resources>/<name>.<type> when that file exists, else "".
  std::string path_for_resource(const std::string& name, const std::string& type) const;

 private:
  std::string name_;
  std::string resources_dir_;
  Dictionary info_;
};

}  // namespace quarn
