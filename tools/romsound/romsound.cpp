// romsound: writes the sixteen built-in sounds of the demux manager, DIR/romsound/00.pcm to
// 15.pcm: short tones as raw PCM (signed 16-bit little-endian, mono, 48 kHz), each a note
// higher than the one before, with a short fade in and out so that they start and end quietly.
//
//   romsound DIR
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr double kSeconds = 0.15;
constexpr double kPi = 3.14159265358979323846;

std::vector<int16_t> tone(int n) {
    const double hz = 440.0 * std::pow(2.0, n / 12.0);
    const int count = int(kRate * kSeconds), fade = kRate / 200;
    std::vector<int16_t> out(count);
    for (int i = 0; i < count; i++) {
        double gain = 0.4;
        if (i < fade) gain *= double(i) / fade;
        if (count - i < fade) gain *= double(count - i) / fade;
        out[i] = int16_t(std::lround(gain * 32767.0 * std::sin(2 * kPi * hz * i / kRate)));
    }
    return out;
}

bool make_dir(const std::string &path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: romsound DIR\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/romsound";
    if (!make_dir(argv[1]) || !make_dir(dir)) {
        std::fprintf(stderr, "romsound: cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
        return 1;
    }
    for (int n = 0; n < 16; n++) {
        char name[16];
        std::snprintf(name, sizeof(name), "/%02d.pcm", n);
        const std::string path = dir + name, tmp = path + ".tmp";
        const std::vector<int16_t> pcm = tone(n);
        std::vector<uint8_t> bytes;
        for (int16_t s : pcm) {
            bytes.push_back(uint8_t(s & 0xFF));
            bytes.push_back(uint8_t((uint16_t(s) >> 8) & 0xFF));
        }
        FILE *f = std::fopen(tmp.c_str(), "wb");
        if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0 ||
            std::rename(tmp.c_str(), path.c_str()) != 0) {
            std::fprintf(stderr, "romsound: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
