// The checked store of the temporary volume handed over by the TV application.
#include "disc-writer/app/ui/move_defaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/defaults/user_defaults.h"

namespace tolva {
namespace {

namespace fs = std::filesystem;

// Builds a small directory tree under the temporary directory, stores a series of paths through
// storeMoveTempVolumePath and checks both its answer and what the default then holds. The rows
// share one defaults object and depend on their order.
TEST(MoveDefaultsTest, StoresOnlyAbsoluteExistingDirectoriesResolved) {
  const fs::path home = fs::temp_directory_path() / ("dw-window-" + std::to_string(getpid()));
  fs::create_directories(home / "volume" / "sub");
  std::ofstream(home / "file").put('x');
  fs::create_directory_symlink(home / "volume", home / "link");
  {
    quarn::UserDefaults defaults(kDiscWriterDefaultsDomain, (home / "defaults").string());
    // A known starting value other than the volume, so the first row shows a real change.
    defaults.set(kMoveTempVolumePathKey, "/");
    struct Row {
      std::string path;
      bool stored;
      std::string value;  // what the default holds afterwards
    };
    const std::string volume = fs::canonical(home / "volume").string();
    // A refused row expects the value left by the last accepted one. The ".." row resolves back to
    // the volume itself.
    const Row rows[] = {
        {(home / "link").string(), true, volume},  // through a symbolic link: the real directory
        {"relative/dir", false, volume},
        {"", false, volume},
        {(home / "missing").string(), false, volume},
        {(home / "file").string(), false, volume},
        {(home / "volume" / "sub" / "..").string(), true, volume},
        {"/", true, "/"},
    };
    for (const Row& r : rows) {
      SCOPED_TRACE(r.path);
      EXPECT_EQ(storeMoveTempVolumePath(defaults, r.path), r.stored);
      EXPECT_EQ(defaults.string(kMoveTempVolumePathKey), r.value);
    }
    // Drops unsaved changes before the directory holding the defaults is removed.
    defaults.discard_changes();
  }
  fs::remove_all(home);
}

}  // namespace
}  // namespace tolva
