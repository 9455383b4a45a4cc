// Writes the seven neutral default preset files of the Io model into a folder:
//   make_io_presets <folder> <product id | --default-product>
// each named as the Io model's reload looks it up below the resource folder's "preset/".
// --default-product stamps the product firmware identifier of the default initial settings,
// so a server on those settings finds its own identifier and keeps its preset partitions.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "tuner-server/device/services/pd_common.h"
#include "tuner-server/events/init_setting.h"
#include "tuner-server/models/live/model/io/io_preset_data.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <folder> <product id | --default-product>\n", argv[0]);
        return 2;
    }
    const char* id = argv[2];
    if (std::strcmp(id, "--default-product") == 0) {
        DRTPF_PD_InitSet_InitInstance();  // the defaults in memory only; nothing is read or saved
        id = DRTPF_PD_GetPRODUCTFWID(nullptr, nullptr);
    }
    auto file = std::make_unique<IoPresetFile>();
    for (const IoPresetPartition& p : kIoPresetPartitions) {
        if (!io_preset_make_default(p.partition, *file, id)) return 1;
        const char* name = std::strrchr(p.defaultFile, '/');
        const std::string path = std::string(argv[1]) + "/" + (name ? name + 1 : p.defaultFile);
        FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        const bool ok = std::fwrite(file.get(), 1, sizeof(IoPresetFile), out) == sizeof(IoPresetFile);
        if (std::fclose(out) != 0 || !ok) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
