// Writes the default preference block (8,180 bytes) from a table in the setting-file syntax:
//   make_settinginfo_default <table.txt> <SettingInfo_default.data>
// Every line of the table must be accepted, so a misspelt item name fails the build.
#include <cstdio>
#include <cstring>

#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/core/pref_setting_file.h"
#include "tuner-server/runtime/core/pmo_printf.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <table> <output>\n", argv[0]);
        return 2;
    }
    pmo_printf_libinit();  // the refused lines are reported on the console
    static uint8_t block[kPrefBlockSize];
    const int refused = Model_Pref_LoadSettingFile(block, argv[1]);
    if (refused != 0) {
        std::fprintf(stderr, "%s: %d line(s) refused\n", argv[1], refused < 0 ? 1 : refused);
        return 1;
    }
    FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    const bool ok = std::fwrite(block, 1, kPrefSavedSize, out) == kPrefSavedSize;
    if (std::fclose(out) != 0 || !ok) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
