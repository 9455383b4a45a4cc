// Transcoder LSI control: requests, composite operations and bench-tool helpers.
#include "tuner-server/device/av/fmb_lsi.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/foundation/paths.h"
#include "tuner-server/runtime/core/pmo_printf.h"

namespace fmb {
namespace {

int32_t linux_ioctl(int32_t, uint32_t, void*) { return FMB_NOT_AVAILABLE; }
int32_t linux_read(int32_t, void*, size_t, size_t* done) {
    if (done) *done = 0;
    return FMB_NOT_AVAILABLE;
}
int32_t linux_write(int32_t, const void*, size_t, size_t* done) {
    if (done) *done = 0;
    return FMB_NOT_AVAILABLE;
}
int32_t linux_start_monitor(int32_t, uint64_t) { return FMB_NOT_AVAILABLE; }
int32_t linux_run_program(const char*, const char* const*) { return FMB_NOT_AVAILABLE; }
int32_t linux_read_key(int*, bool) { return FMB_NOT_AVAILABLE; }
void linux_sleep_ms(uint32_t ms) { usleep(ms * 1000u); }

constexpr FmbHost kLinuxHost{linux_ioctl, linux_read, linux_write, linux_start_monitor,
                             linux_run_program, linux_read_key, linux_sleep_ms};

const FmbHost* g_host = &kLinuxHost;
FmbHandles g_handles{};
std::atomic<bool> g_output_stop{false};
std::atomic<bool> g_input_stop{false};
int g_progress = 0;

#define FMB_ASSERT(msg, err, result) assert_failed("fmb_lsi", __LINE__, __func__, (msg), (err), (result))

// A request on a device; a failure goes through the assertion banner.
int32_t request(FmbDevice dev, uint32_t req, void* arg, const char* what) {
    const int32_t rc = g_host->ioctl(g_handles.fd[dev], req, arg);
    if (rc != FMB_OK) return FMB_ASSERT(what, 0, rc);
    return FMB_OK;
}

int32_t set_reg(FmbDevice dev, uint32_t count, uint32_t address, const uint16_t* values) {
    if (count == 0 || values == nullptr) return FMB_ASSERT("no register values", 0, FMB_BAD_ARGUMENT);
    FmbLsiReg arg{count, 0, address, const_cast<uint16_t*>(values)};
    return request(dev, FMB_API_SET_LSI_REG, &arg, "FMB_API_SET_LSI_REG");
}

int32_t set_param(FmbDevice dev, uint32_t address, uint32_t pos, uint32_t width, uint32_t value) {
    if (width == 0 || pos + width > 32) return FMB_ASSERT("bad bit field", 0, FMB_BAD_ARGUMENT);
    FmbParam arg{address, pos, width, value};
    return request(dev, FMB_API_SET_PARAM, &arg, "FMB_API_SET_PARAM");
}

int32_t reset_factor(FmbDevice dev, uint64_t mask) {
    uint64_t arg = mask;
    return request(dev, FMB_API_RESET_FACTOR, &arg, "FMB_API_RESET_FACTOR");
}

int32_t set_mode(FmbDevice dev, uint8_t mode) {
    uint8_t arg = mode;
    return request(dev, FMB_API_SET_LSI_MODE, &arg, "FMB_API_SET_LSI_MODE");
}

int32_t change(FmbDevice dev, uint16_t state) {
    uint16_t arg = state;
    return request(dev, FMB_API_CHANGE_LSI_STATE, &arg, "FMB_API_CHANGE_LSI_STATE");
}

// A file below the file store's root; names that leave it are refused.
bool store_path(const char* name, std::string& out) {
    if (name == nullptr || *name == '\0' || *name == '/') return false;
    const std::string n(name);
    for (size_t b = 0; b <= n.size();) {
        size_t e = n.find('/', b);
        if (e == std::string::npos) e = n.size();
        if (n.compare(b, e - b, "..") == 0 && e - b == 2) return false;
        b = e + 1;
    }
    out = quarn::paths::join(quarn::paths::store_root(), n);
    return true;
}

int32_t path_request(uint32_t req, const char* name, const char* what) {
    std::string path;
    if (!store_path(name, path)) return FMB_ASSERT("bad file name", 0, FMB_BAD_ARGUMENT);
    const char* p = path.c_str();
    return request(kFmbMain, req, &p, what);
}

int32_t logical_type(FmbDevice dev, uint16_t* type) {
    return request(dev, FMB_API_GET_LOGICAL_DEVICE_TYPE, type, "FMB_API_GET_LOGICAL_DEVICE_TYPE");
}

bool is_output_type(uint16_t t) {
    static constexpr uint16_t kTypes[] = {32, 34, 35, 36, 288, 290, 291, 292};
    for (uint16_t k : kTypes)
        if (k == t) return true;
    return false;
}
bool is_input_type(uint16_t t) { return t == 33 || t == 289; }

// A stream request after checking the device's logical type.
int32_t stream_request(FmbDevice dev, uint32_t req, bool input, const char* what) {
    uint16_t type = 0;
    int32_t rc = logical_type(dev, &type);
    if (rc != FMB_OK) return rc;
    if (input ? !is_input_type(type) : !is_output_type(type))
        return FMB_ASSERT("wrong logical device type", 0, FMB_FAILED);
    return request(dev, req, nullptr, what);
}

int64_t file_size(const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0) return -1;
    return st.st_size;
}

// Waits for a completion factor, reads the expected size and polls the output file.
int32_t wait_complete(FmbDevice dev, const char* path, uint64_t factor, uint32_t unit) {
    if (path == nullptr || unit == 0) return FMB_ASSERT("bad output", 0, FMB_BAD_ARGUMENT);
    int32_t rc = wait_fact(factor);
    if (rc != FMB_OK) return rc;
    uint16_t words[16] = {};
    uint64_t size = sizeof(words);
    FmbAsyncInfo arg{factor, size, words};
    rc = request(dev, FMB_API_GET_ASYNC_INFO, &arg, "FMB_API_GET_ASYNC_INFO");
    if (rc != FMB_OK) return rc;
    const uint64_t expected = static_cast<uint64_t>(unit) * (words[1] + 65536ull * words[0]);
    while (file_size(path) >= 0 && static_cast<uint64_t>(file_size(path)) <= expected) g_host->sleep_ms(100);
    return FMB_OK;
}

bool read_whole(const char* path, std::vector<uint8_t>& out) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return false;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

}  // namespace

FmbHandles& fmb_handles() { return g_handles; }
const FmbHost& fmb_linux_host() { return kLinuxHost; }
void fmb_set_host(const FmbHost* host) {
    g_host = host ? host : &kLinuxHost;
    g_handles = FmbHandles{};
    g_output_stop = false;
    g_input_stop = false;
    g_progress = 0;
}

int32_t assert_failed(const char* src, int line, const char* func, const char* msg, int err, int32_t result) {
    pmo_printf("################################################################\n");
    pmo_printf("### ASSERT FAILED %s(%i):%s\n", src, line, func);
    pmo_printf("### %s\n", msg ? msg : "");
    if (err != 0) pmo_printf("### errno:%d(%s)\n", err, std::strerror(err));
    pmo_printf("### Please unplug the Ostra from the USB port once.\n");
    pmo_printf("################################################################\n");
    return result == FMB_OK ? FMB_FAILED : result;
}

int32_t glsi(uint32_t address, uint16_t* value) { return glsi_multi(1, address, value); }
int32_t glsi_multi(uint32_t count, uint32_t address, uint16_t* values) {
    if (count == 0 || values == nullptr) return FMB_ASSERT("no register buffer", 0, FMB_BAD_ARGUMENT);
    FmbLsiReg arg{count, 0, address, values};
    return request(kFmbMain, FMB_API_GET_LSI_REG, &arg, "FMB_API_GET_LSI_REG");
}
int32_t slsi(uint32_t address, uint16_t value) { return set_reg(kFmbMain, 1, address, &value); }
int32_t slsi2(uint32_t address, uint16_t value) { return set_reg(kFmbSecond, 1, address, &value); }
int32_t slsi_multi(uint32_t count, uint32_t address, const uint16_t* values) {
    return set_reg(kFmbMain, count, address, values);
}
int32_t gparam(uint32_t address, uint32_t pos, uint32_t width, uint32_t* value) {
    if (value == nullptr || width == 0 || pos + width > 32) return FMB_ASSERT("bad bit field", 0, FMB_BAD_ARGUMENT);
    FmbParam arg{address, pos, width, 0};
    const int32_t rc = request(kFmbMain, FMB_API_GET_PARAM, &arg, "FMB_API_GET_PARAM");
    if (rc == FMB_OK) *value = arg.value;
    return rc;
}
int32_t sparam(uint32_t a, uint32_t p, uint32_t w, uint32_t v) { return set_param(kFmbMain, a, p, w, v); }
int32_t sparam2(uint32_t a, uint32_t p, uint32_t w, uint32_t v) { return set_param(kFmbSecond, a, p, w, v); }

int32_t gi2c(uint8_t address, const uint8_t* send, size_t send_count, uint8_t read_count, uint8_t* value) {
    FmbI2cRead arg{};
    if (send_count > sizeof arg.send || (send_count && !send) || !value)
        return FMB_ASSERT("bad I2C read", 0, FMB_BAD_ARGUMENT);
    arg.address = address;
    arg.send_count = static_cast<uint8_t>(send_count);
    if (send_count) std::memcpy(arg.send, send, send_count);
    arg.read_count = read_count;
    const int32_t rc = request(kFmbMain, FMB_API_READ_I2C_REG, &arg, "FMB_API_READ_I2C_REG");
    if (rc == FMB_OK) *value = arg.read_value;
    return rc;
}
int32_t si2c_array(uint8_t address, const uint8_t* bytes, size_t count) {
    FmbI2cWrite arg{};
    if (count == 0 || count > sizeof arg.data || !bytes) return FMB_ASSERT("bad I2C write", 0, FMB_BAD_ARGUMENT);
    arg.address = address;
    arg.count = static_cast<uint8_t>(count);
    std::memcpy(arg.data, bytes, count);
    return request(kFmbMain, FMB_API_WRITE_I2C_REG, &arg, "FMB_API_WRITE_I2C_REG");
}
int32_t si2c_va(uint8_t address, int count, ...) {
    if (count <= 0 || count > 66) return FMB_ASSERT("bad I2C write", 0, FMB_BAD_ARGUMENT);
    uint8_t bytes[66];
    va_list ap;
    va_start(ap, count);
    for (int i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(va_arg(ap, int));
    va_end(ap);
    return si2c_array(address, bytes, static_cast<size_t>(count));
}
int32_t rfact(uint64_t mask) { return reset_factor(kFmbMain, mask); }
int32_t rfact2(uint64_t mask) { return reset_factor(kFmbSecond, mask); }
int32_t gfact(uint64_t* factor) {
    if (!factor) return FMB_ASSERT("no factor word", 0, FMB_BAD_ARGUMENT);
    return request(kFmbMain, FMB_API_GET_FACTOR, factor, "FMB_API_GET_FACTOR");
}
int32_t async(uint64_t factor, uint16_t* buffer, uint64_t* size) {
    if (!buffer || !size) return FMB_ASSERT("no buffer", 0, FMB_BAD_ARGUMENT);
    FmbAsyncInfo arg{factor, *size, buffer};
    const int32_t rc = request(kFmbMain, FMB_API_GET_ASYNC_INFO, &arg, "FMB_API_GET_ASYNC_INFO");
    if (rc == FMB_OK) *size = arg.size;
    return rc;
}
int32_t boot(const char* name) { return path_request(FMB_API_BOOTUP_FIRM, name, "FMB_API_BOOTUP_FIRM"); }
int32_t dlfirm(const char* name) { return path_request(FMB_API_DOWNLOAD_FIRM, name, "FMB_API_DOWNLOAD_FIRM"); }
int32_t wspi(const char* name) { return path_request(FMB_API_WRITE_SPI_ROM, name, "FMB_API_WRITE_SPI_ROM"); }
int32_t set_lsi_mode(uint8_t mode) { return set_mode(kFmbMain, mode); }
int32_t set_lsi_mode2(uint8_t mode) { return set_mode(kFmbSecond, mode); }
int32_t change_state(uint16_t state) { return change(kFmbMain, state); }
int32_t change_state2(uint16_t state) { return change(kFmbSecond, state); }
int32_t scmd(uint16_t command, uint16_t arg1, uint16_t arg2) {
    FmbCommand arg{command, arg1, arg2};
    return g_host->ioctl(g_handles.fd[kFmbMain], FMB_API_SEND_COMMAND, &arg);
}
int32_t strm_start_input() { return stream_request(kFmbInput, FMB_API_START_INPUT_STEAM, true, "start input stream"); }
int32_t strm_flush_input() { return stream_request(kFmbInput, FMB_API_FLUSH_INPUT_STEAM, true, "FMB_API_FLUSH_INPUT_STEAM"); }
int32_t strm_stop_input() { return stream_request(kFmbInput, FMB_API_STOP_INPUT_STEAM, true, "FMB_API_STOP_INPUT_STEAM"); }
int32_t strm_start_output(FmbDevice d) { return stream_request(d, FMB_API_START_OUTPUT_STEAM, false, "FMB_API_START_OUTPUT_STEAM"); }
int32_t strm_flush_output(FmbDevice d) { return stream_request(d, FMB_API_FLUSH_OUTPUT_STEAM, false, "FMB_API_FLUSH_OUTPUT_STEAM"); }
int32_t strm_stop_output(FmbDevice d) { return stream_request(d, FMB_API_STOP_OUTPUT_STEAM, false, "FMB_API_STOP_OUTPUT_STEAM"); }
int32_t set_logical_device(FmbDevice device, uint16_t type) {
    if (device >= kFmbDeviceCount) return FMB_ASSERT("bad device", 0, FMB_BAD_ARGUMENT);
    uint16_t arg = type;
    return request(device, FMB_API_SET_LOGICAL_DEVICE_TYPE, &arg, "FMB_API_SET_LOGICAL_DEVICE_TYPE");
}
int32_t freset() { return request(kFmbMain, FMB_API_RESET_XERROR, nullptr, "FMB_API_RESET_XERROR"); }
int32_t ver(FmbVersion* out) {
    if (!out) return FMB_ASSERT("no version record", 0, FMB_BAD_ARGUMENT);
    return request(kFmbMain, FMB_API_GET_VERSION, out, "FMB_API_GET_VERSION");
}
int32_t cparam() { return request(kFmbMain, FMB_API_CLEAR_PARAM, nullptr, "FMB_API_CLEAR_PARAM"); }
int32_t cparam2() { return request(kFmbSecond, FMB_API_CLEAR_PARAM, nullptr, "FMB_API_CLEAR_PARAM"); }
int32_t pusb(uint8_t state) {
    uint8_t arg = state;
    return request(kFmbMain, FMB_API_CHANGE_USB_POWER_STATE, &arg, "FMB_API_CHANGE_USB_POWER_STATE");
}
int32_t plsi(uint8_t state) {
    uint8_t arg = state;
    return request(kFmbMain, FMB_API_CHANGE_LSI_POWER_STATE, &arg, "FMB_API_CHANGE_LSI_POWER_STATE");
}

int32_t set_idle_param() {
    static constexpr FmbParam kIdle[] = {{0x80074, 8, 2, 1}, {0x80074, 0, 7, 0}, {0x80076, 12, 4, 1},
                                         {0x80076, 8, 4, 1}, {0x80076, 4, 4, 1}, {0x80078, 8, 8, 0},
                                         {0x80078, 0, 8, 136}};
    for (const FmbParam& p : kIdle) {
        const int32_t rc = sparam(p.address, p.bit_position, p.bit_width, p.value);
        if (rc != FMB_OK) return rc;
    }
    return FMB_OK;
}

int32_t wait_fact(uint64_t mask, uint32_t max_polls) {
    for (uint32_t n = 0;; ++n) {
        uint64_t f = 0;
        const int32_t rc = gfact(&f);
        if (rc != FMB_OK) return rc;
        if (f & mask) return FMB_OK;
        if (max_polls && n + 1 >= max_polls) return FMB_ASSERT("factor not raised", 0, FMB_FAILED);
        g_host->sleep_ms(100);
    }
}

static int32_t start_monitor(FmbDevice dev, uint64_t mask) {
    int32_t rc = reset_factor(dev, mask);
    if (rc != FMB_OK) return rc;
    rc = g_host->start_monitor(g_handles.fd[dev], mask);
    return rc == FMB_OK ? rc : FMB_ASSERT("cannot start the event monitor", 0, rc);
}
int32_t start_async(uint64_t mask) { return start_monitor(kFmbMain, mask); }
int32_t start_async2(uint64_t mask) { return start_monitor(kFmbSecond, mask); }

std::string format_async_info(uint32_t bit, const uint16_t* words, size_t count) {
    std::string out;
    char line[128];
    std::snprintf(line, sizeof line, " async factor : 0x%08lx\n", 1ul << bit);
    out += line;
    std::snprintf(line, sizeof line, " async size   : %ld\n", static_cast<long>(count * 2));
    out += line;
    if (count > 0 && words[0] == 0x1000) {
        if (bit == 19) out += "| Video frame error detected. |\n";
        if (bit == 12) out += "| Stream buffer overflow. (STREAM_BUF_S2) |\n";
        if (bit == 6) out += "| Stream buffer overflow. (STREAM_BUF) |\n";
    }
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, "%04x%s", words[i], (i % 8 == 7 || i + 1 == count) ? "\n" : " ");
        out += line;
    }
    return out;
}

void output_stream_stop() { g_output_stop = true; }
void input_stream_stop() { g_input_stop = true; }

int32_t output_stream(FmbDevice device, const char* path, bool spinner) {
    if (device != kFmbOutput1 && device != kFmbOutput2) return FMB_ASSERT("not an output device", 0, FMB_BAD_ARGUMENT);
    uint16_t type = 0;
    int32_t rc = logical_type(device, &type);
    if (rc != FMB_OK) return rc;
    if (!is_output_type(type)) return FMB_ASSERT("wrong logical device type", 0, FMB_FAILED);
    FILE* f = path ? std::fopen(path, "wb") : nullptr;
    if (!f) return FMB_ASSERT("cannot open the output file", errno, FMB_FAILED);
    static const char* const kSpin[] = {"-", "\\", "|", "/"};
    std::vector<uint8_t> buf(64 * 1024);
    unsigned turn = 0;
    g_output_stop = false;
    rc = FMB_OK;
    while (!g_output_stop) {
        size_t done = 0;
        rc = g_host->read(g_handles.fd[device], buf.data(), buf.size(), &done);
        if (rc != FMB_OK || done == 0) break;
        if (std::fwrite(buf.data(), 1, done, f) != done) {
            rc = FMB_ASSERT("cannot write the output file", errno, FMB_FAILED);
            break;
        }
        if (spinner) pmo_printf("\r%s", kSpin[turn++ % 4]);
    }
    std::fclose(f);
    return rc;
}

int32_t input_stream(const char* path) {
    uint16_t type = 0;
    int32_t rc = logical_type(kFmbInput, &type);
    if (rc != FMB_OK) return rc;
    if (!is_input_type(type)) return FMB_ASSERT("wrong logical device type", 0, FMB_FAILED);
    const int64_t total = path ? file_size(path) : -1;
    FILE* f = total >= 0 ? std::fopen(path, "rb") : nullptr;
    if (!f) return FMB_ASSERT("cannot open the input file", errno, FMB_FAILED);
    std::vector<uint8_t> buf(64 * 1024);
    int64_t sent = 0;
    g_input_stop = false;
    size_t n;
    while (!g_input_stop && (n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
        for (size_t off = 0; off < n;) {  // every write completes in full
            size_t done = 0;
            rc = g_host->write(g_handles.fd[kFmbInput], buf.data() + off, n - off, &done);
            if (rc != FMB_OK || done == 0) {
                std::fclose(f);
                return FMB_ASSERT("stream input failed", 0, rc == FMB_OK ? FMB_FAILED : rc);
            }
            off += done;
        }
        sent += static_cast<int64_t>(n);
        pmo_printf("\rStream input: %d%%", total ? static_cast<int>(sent * 100 / total) : 100);
    }
    std::fclose(f);
    if (!g_input_stop) pmo_printf("Complete stream input.\n");
    return FMB_OK;
}

int32_t wait_for_output_stream_complete(const char* path, uint32_t unit) {
    return wait_complete(kFmbMain, path, 0x400000, unit);
}
int32_t wait_for_output2_stream_complete(const char* path, uint32_t unit) {
    return wait_complete(kFmbSecond, path, 0x800000, unit);
}

int32_t wait_for_mp4_output_complete(const char* path, const char* info_path, uint16_t track) {
    std::vector<uint8_t> info;
    if (!read_whole(info_path, info)) return FMB_ASSERT("cannot read the information file", errno, FMB_FAILED);
    // 22-byte messages: 16-bit type, 16-bit track, then the size in two 16-bit words.
    for (size_t off = 0; off + 22 <= info.size(); off += 22) {
        const uint8_t* m = &info[off];
        const uint16_t type = static_cast<uint16_t>(m[0] << 8 | m[1]);
        const uint16_t trk = static_cast<uint16_t>(m[2] << 8 | m[3]);
        if (type != 2 || trk != track) continue;
        const uint64_t expected = (static_cast<uint64_t>(m[4] << 8 | m[5]) << 16) | (m[6] << 8 | m[7]);
        while (file_size(path) >= 0 && static_cast<uint64_t>(file_size(path)) <= expected) g_host->sleep_ms(100);
        return FMB_OK;
    }
    return FMB_ASSERT("no size message for the track", 0, FMB_FAILED);
}

int32_t wait_for_dvdvr_output_complete(const char* path, const char* info_path) {
    std::vector<uint8_t> info;
    if (!read_whole(info_path, info)) return FMB_ASSERT("cannot read the information file", errno, FMB_FAILED);
    for (size_t off = 0; off + 4 <= info.size(); off += 4)
        if (info[off] == 0xFF && info[off + 1] == 0xFF) return wait_complete(kFmbMain, path, 0x400000, 2048);
    return FMB_ASSERT("no end marker in the information file", 0, FMB_FAILED);
}

int32_t wait_for_dvdvideo_output_complete(const char* path) { return wait_complete(kFmbMain, path, 0x400000, 2048); }

int32_t build_mp4_file(const char* mdat_path, const char* value, bool with_m) {
    const char* dot = mdat_path ? std::strstr(mdat_path, ".mdat") : nullptr;
    if (!dot || !value) return FMB_ASSERT("not an .mdat file", 0, FMB_BAD_ARGUMENT);
    const char* argv[] = {"/usr/local/bin/mp4_sample", "-u", value, "-i", mdat_path, with_m ? "-m" : nullptr, nullptr};
    const int32_t rc = g_host->run_program(argv[0], argv);
    if (rc != FMB_OK) return FMB_ASSERT("cannot run the MP4 builder", 0, rc);
    std::string target(mdat_path, dot);
    target += ".mp4";
    target += dot + 5;
    if (std::rename(mdat_path, target.c_str()) != 0) return FMB_ASSERT("cannot rename the MP4 file", errno, FMB_FAILED);
    return FMB_OK;
}

int32_t strm_truncate(const char* path, uint64_t length) {
    if (!path || truncate(path, static_cast<off_t>(length)) != 0) return FMB_ASSERT("cannot truncate", errno, FMB_FAILED);
    pmo_printf("file size : %llu bytes\n", static_cast<unsigned long long>(length));
    return FMB_OK;
}

int32_t strm_truncate_by_unit(const char* path, uint64_t unit) {
    const int64_t size = path ? file_size(path) : -1;
    if (size < 0 || unit == 0) return FMB_ASSERT("cannot truncate", errno, FMB_BAD_ARGUMENT);
    return strm_truncate(path, static_cast<uint64_t>(size) / unit * unit);
}

std::string make_output_stream_file_name(int64_t utc_sec, const char* suffix) {
    const time_t jst = static_cast<time_t>(utc_sec + 9 * 3600);  // Japan time, no daylight saving
    struct tm tm {};
    gmtime_r(&jst, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    return std::string(buf) + (suffix ? suffix : "");
}

void print_progress(const char* text) { pmo_printf("\r# %0d) %s\n", ++g_progress, text ? text : ""); }
void reset_progress() { g_progress = 0; }

static int32_t key_input(int key1, int key2, int* pressed, bool wait) {
    for (;;) {
        int key = 0;
        const int32_t rc = g_host->read_key(&key, wait);
        if (rc != FMB_OK) return rc;
        if (key == key1 || (key2 >= 0 && key == key2)) {
            if (pressed) *pressed = key;
            return FMB_OK;
        }
        if (!wait) return FMB_FAILED;
    }
}
int32_t wait_for_key_input(int key1, int key2, int* pressed) { return key_input(key1, key2, pressed, true); }
int32_t is_key_pressed(int key1, int key2, int* pressed) { return key_input(key1, key2, pressed, false); }

bool is_exist_slave_option(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "-s") == 0) return true;
    return false;
}

long get_duration_time(int argc, const char* const* argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (!argv[i] || std::strcmp(argv[i], "-t") != 0 || !argv[i + 1]) continue;
        char* end = nullptr;
        const long v = std::strtol(argv[i + 1], &end, 10);
        return (end && *end == '\0' && v > 0) ? v : 0;
    }
    return 0;
}

int32_t copy_u8_to_u16(const uint8_t* in, size_t bytes, uint16_t* out) {
    if (bytes % 2 || !in || !out) return FMB_BAD_ARGUMENT;
    for (size_t i = 0; i < bytes / 2; ++i) out[i] = static_cast<uint16_t>(in[2 * i] << 8 | in[2 * i + 1]);
    return FMB_OK;
}
int32_t copy_u8_to_u32(const uint8_t* in, size_t bytes, uint32_t* out) {
    if (bytes % 4 || !in || !out) return FMB_BAD_ARGUMENT;
    for (size_t i = 0; i < bytes / 4; ++i)
        out[i] = static_cast<uint32_t>(in[4 * i]) << 24 | in[4 * i + 1] << 16 | in[4 * i + 2] << 8 | in[4 * i + 3];
    return FMB_OK;
}
int32_t copy_u32_to_u8(const uint32_t* in, size_t bytes, uint8_t* out) {
    if (bytes % 4 || !in || !out) return FMB_BAD_ARGUMENT;
    for (size_t i = 0; i < bytes / 4; ++i)
        for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<uint8_t>(in[i] >> (24 - 8 * b));
    return FMB_OK;
}
int32_t copy_u16_to_u32(const uint16_t* in, size_t bytes, uint32_t* out) {
    if (bytes % 4 || !in || !out) return FMB_BAD_ARGUMENT;
    for (size_t i = 0; i < bytes / 4; ++i) out[i] = static_cast<uint32_t>(in[2 * i]) << 16 | in[2 * i + 1];
    return FMB_OK;
}
int32_t copy_u32_to_u16(const uint32_t* in, size_t bytes, uint16_t* out) {
    if (bytes % 4 || !in || !out) return FMB_BAD_ARGUMENT;
    for (size_t i = 0; i < bytes / 4; ++i) {
        out[2 * i] = static_cast<uint16_t>(in[i] >> 16);
        out[2 * i + 1] = static_cast<uint16_t>(in[i]);
    }
    return FMB_OK;
}

}  // namespace fmb
