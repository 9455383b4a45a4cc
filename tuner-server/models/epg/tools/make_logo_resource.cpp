// Writes an initial BS/CS logo list resource: the resource reader's form (gzip of a 32-bit
// little-endian data size, then the data) of an all-zero list, which holds no logos.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "tuner-server/models/epg/download_internal.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_logo_resource OUT\n");
        return 2;
    }
    const uint32_t size = sizeof(download::BsLogoList);
    std::vector<uint8_t> data(4 + size, 0);
    for (int i = 0; i < 4; ++i) data[i] = uint8_t(size >> (8 * i));
    gzFile f = gzopen(argv[1], "wb9");
    if (!f) return 1;
    const bool ok = gzwrite(f, data.data(), unsigned(data.size())) == int(data.size());
    return gzclose(f) == Z_OK && ok ? 0 : 1;
}
