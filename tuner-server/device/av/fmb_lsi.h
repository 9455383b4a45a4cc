// Control library of the hardware transcoder LSI and the helpers of its bench tool.
//
// The LSI is driven through a character device with ioctl requests of group 0xAE. On this
// host the transcoder belongs to the USB tuner and is driven by the driver proxy, so no
// function of the tuner server opens the device: the handles stay 0 and every request, child
// process and outside program goes through a host interface (FmbHost) whose Linux form answers
// FMB_NOT_AVAILABLE instead of running anything. Failed requests and preconditions print the
// assertion banner and come back as results; nothing here ends the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fmb {

// Results.
constexpr int32_t FMB_OK = 0;
constexpr int32_t FMB_BAD_ARGUMENT = static_cast<int32_t>(0x80000001u);
constexpr int32_t FMB_FAILED = static_cast<int32_t>(0x80000002u);
constexpr int32_t FMB_NOT_AVAILABLE = static_cast<int32_t>(0x8000000Au);

// Request numbers: direction (bits 30-31), argument size (bits 16-29), group 0xAE, number.
constexpr uint32_t FMB_API_SEND_COMMAND = 0x8006AE01u;
constexpr uint32_t FMB_API_GET_LSI_REG = 0x4018AE02u;
constexpr uint32_t FMB_API_SET_LSI_REG = 0x8018AE03u;
constexpr uint32_t FMB_API_GET_PARAM = 0x4010AE04u;
constexpr uint32_t FMB_API_SET_PARAM = 0xC010AE05u;
constexpr uint32_t FMB_API_READ_I2C_REG = 0x4086AE06u;
constexpr uint32_t FMB_API_WRITE_I2C_REG = 0x8044AE07u;
constexpr uint32_t FMB_API_RESET_FACTOR = 0x8008AE08u;
constexpr uint32_t FMB_API_GET_FACTOR = 0x4008AE09u;
constexpr uint32_t FMB_API_GET_ASYNC_INFO = 0xC018AE0Au;
constexpr uint32_t FMB_API_BOOTUP_FIRM = 0x8008AE0Bu;
constexpr uint32_t FMB_API_SET_LSI_MODE = 0x8001AE0Cu;
constexpr uint32_t FMB_API_CHANGE_LSI_STATE = 0x8002AE0Du;
constexpr uint32_t FMB_API_DOWNLOAD_FIRM = 0x8008AE0Eu;
constexpr uint32_t FMB_API_START_INPUT_STEAM = 0x2000AE0Fu;
constexpr uint32_t FMB_API_FLUSH_INPUT_STEAM = 0x2000AE10u;
constexpr uint32_t FMB_API_STOP_INPUT_STEAM = 0x2000AE11u;
constexpr uint32_t FMB_API_START_OUTPUT_STEAM = 0x2000AE12u;
constexpr uint32_t FMB_API_FLUSH_OUTPUT_STEAM = 0x2000AE13u;
constexpr uint32_t FMB_API_STOP_OUTPUT_STEAM = 0x2000AE14u;
constexpr uint32_t FMB_API_SET_LOGICAL_DEVICE_TYPE = 0x8002AE15u;
constexpr uint32_t FMB_API_GET_LOGICAL_DEVICE_TYPE = 0x4002AE16u;
constexpr uint32_t FMB_API_WRITE_SPI_ROM = 0x8008AE17u;
constexpr uint32_t FMB_API_RESET_XERROR = 0x2000AE18u;
constexpr uint32_t FMB_API_GET_VERSION = 0x4028AE19u;
constexpr uint32_t FMB_API_CLEAR_PARAM = 0x2000AE1Du;
constexpr uint32_t FMB_API_CHANGE_USB_POWER_STATE = 0x8001AE1Eu;
constexpr uint32_t FMB_API_CHANGE_LSI_POWER_STATE = 0x8001AE1Fu;

// Argument size encoded in a request number.
constexpr size_t fmb_request_size(uint32_t request) { return (request >> 16) & 0x3FFFu; }

// Argument records as the driver reads them.
struct FmbCommand { uint16_t command, arg1, arg2; };
struct FmbLsiReg { uint32_t count; uint32_t reserved; uint64_t address; uint16_t* values; };
struct FmbParam { uint32_t address, bit_position, bit_width, value; };
struct FmbI2cRead { uint8_t address; uint8_t send_count; uint8_t send[130]; uint8_t read_count; uint8_t read_value; };
struct FmbI2cWrite { uint8_t address; uint8_t count; uint8_t data[66]; };
struct FmbAsyncInfo { uint64_t factor; uint64_t size; uint16_t* buffer; };
struct FmbVersion { char driver[16]; uint16_t firmware[4]; char spi_rom[14]; uint16_t lsi; };
static_assert(sizeof(FmbCommand) == fmb_request_size(FMB_API_SEND_COMMAND));
static_assert(sizeof(FmbLsiReg) == fmb_request_size(FMB_API_GET_LSI_REG));
static_assert(sizeof(FmbParam) == fmb_request_size(FMB_API_GET_PARAM));
static_assert(sizeof(FmbI2cRead) == fmb_request_size(FMB_API_READ_I2C_REG));
static_assert(sizeof(FmbI2cWrite) == fmb_request_size(FMB_API_WRITE_I2C_REG));
static_assert(sizeof(FmbAsyncInfo) == fmb_request_size(FMB_API_GET_ASYNC_INFO));
static_assert(sizeof(FmbVersion) == fmb_request_size(FMB_API_GET_VERSION));

// Device handles, process-wide, 0 while nothing is open (always on this host).
enum FmbDevice { kFmbMain = 0, kFmbSecond, kFmbInput, kFmbOutput1, kFmbOutput2, kFmbDeviceCount };
struct FmbHandles { int32_t fd[kFmbDeviceCount]; };
FmbHandles& fmb_handles();

// What the library needs from the host. Every hook returns FMB_OK or an error result.
struct FmbHost {
    int32_t (*ioctl)(int32_t fd, uint32_t request, void* arg);
    // Reads from or writes to a stream device; *done gets the bytes moved.
    int32_t (*read)(int32_t fd, void* buf, size_t size, size_t* done);
    int32_t (*write)(int32_t fd, const void* buf, size_t size, size_t* done);
    // Starts the asynchronous-event monitor child of a device.
    int32_t (*start_monitor)(int32_t fd, uint64_t mask);
    // Runs an outside program with an empty environment and waits for it.
    int32_t (*run_program)(const char* path, const char* const* argv);
    // One key from a raw terminal; FMB_NOT_AVAILABLE without one.
    int32_t (*read_key)(int* key, bool wait);
    // Millisecond pause between polls.
    void (*sleep_ms)(uint32_t ms);
};
// The Linux form: nothing is run, every hook answers FMB_NOT_AVAILABLE (sleep_ms sleeps).
const FmbHost& fmb_linux_host();
// Replaces the host interface (tests); null restores the Linux form. Also resets the handles.
void fmb_set_host(const FmbHost* host);

// Prints the assertion banner with source, line, function, message and errno (when not 0);
// returns FMB_FAILED or the given result so the caller can pass it on.
int32_t assert_failed(const char* src, int line, const char* func, const char* msg, int err, int32_t result);

// One operation per request.
int32_t glsi(uint32_t address, uint16_t* value);
int32_t glsi_multi(uint32_t count, uint32_t address, uint16_t* values);
int32_t slsi(uint32_t address, uint16_t value);
int32_t slsi2(uint32_t address, uint16_t value);
int32_t slsi_multi(uint32_t count, uint32_t address, const uint16_t* values);
int32_t gparam(uint32_t address, uint32_t bit_position, uint32_t bit_width, uint32_t* value);
int32_t sparam(uint32_t address, uint32_t bit_position, uint32_t bit_width, uint32_t value);
int32_t sparam2(uint32_t address, uint32_t bit_position, uint32_t bit_width, uint32_t value);
int32_t gi2c(uint8_t address, const uint8_t* send, size_t send_count, uint8_t read_count, uint8_t* value);
int32_t si2c_array(uint8_t address, const uint8_t* bytes, size_t count);
int32_t si2c_va(uint8_t address, int count, ...);
int32_t rfact(uint64_t mask);
int32_t rfact2(uint64_t mask);
int32_t gfact(uint64_t* factor);
int32_t async(uint64_t factor, uint16_t* buffer, uint64_t* size);
// Firmware and ROM images are named below the file store's root; a name that is absolute or
// climbs out with ".." is refused.
int32_t boot(const char* name);
int32_t dlfirm(const char* name);
int32_t wspi(const char* name);
int32_t set_lsi_mode(uint8_t mode);
int32_t set_lsi_mode2(uint8_t mode);
int32_t change_state(uint16_t state);
int32_t change_state2(uint16_t state);
// Returns the request's own result instead of failing.
int32_t scmd(uint16_t command, uint16_t arg1, uint16_t arg2);
int32_t strm_start_input();
int32_t strm_flush_input();
int32_t strm_stop_input();
int32_t strm_start_output(FmbDevice device);
int32_t strm_flush_output(FmbDevice device);
int32_t strm_stop_output(FmbDevice device);
int32_t set_logical_device(FmbDevice device, uint16_t type);
int32_t freset();
int32_t ver(FmbVersion* out);
int32_t cparam();
int32_t cparam2();
int32_t pusb(uint8_t state);
int32_t plsi(uint8_t state);

// Composite operations.
int32_t set_idle_param();
// Polls the factor word every 100 ms until it shares a bit with mask; gives up after
// max_polls polls (0: no limit) with FMB_FAILED.
int32_t wait_fact(uint64_t mask, uint32_t max_polls = 0);
int32_t start_async(uint64_t mask);
int32_t start_async2(uint64_t mask);
// Formats one block of asynchronous information as the monitor prints it.
std::string format_async_info(uint32_t bit, const uint16_t* words, size_t count);
int32_t output_stream(FmbDevice device, const char* path, bool spinner);
int32_t input_stream(const char* path);
void output_stream_stop();  // what the user-signal-1 handler does
void input_stream_stop();   // what the user-signal-2 handler does
int32_t wait_for_output_stream_complete(const char* path, uint32_t unit);
int32_t wait_for_output2_stream_complete(const char* path, uint32_t unit);
int32_t wait_for_mp4_output_complete(const char* path, const char* info_path, uint16_t track);
int32_t wait_for_dvdvr_output_complete(const char* path, const char* info_path);
int32_t wait_for_dvdvideo_output_complete(const char* path);
int32_t build_mp4_file(const char* mdat_path, const char* value, bool with_m);
int32_t strm_truncate(const char* path, uint64_t length);
int32_t strm_truncate_by_unit(const char* path, uint64_t unit);
// Japan time as "%Y%m%d%H%M%S" followed by the suffix.
std::string make_output_stream_file_name(int64_t utc_sec, const char* suffix);

// Tool helpers.
void print_progress(const char* text);
void reset_progress();
int32_t wait_for_key_input(int key1, int key2, int* pressed);
int32_t is_key_pressed(int key1, int key2, int* pressed);
bool is_exist_slave_option(int argc, const char* const* argv);
// The positive number after "-t", or 0 when absent or not positive.
long get_duration_time(int argc, const char* const* argv);
// Big-endian byte copies; sizes must be whole words (else FMB_BAD_ARGUMENT).
int32_t copy_u8_to_u16(const uint8_t* in, size_t bytes, uint16_t* out);
int32_t copy_u8_to_u32(const uint8_t* in, size_t bytes, uint32_t* out);
int32_t copy_u32_to_u8(const uint32_t* in, size_t bytes, uint8_t* out);
int32_t copy_u16_to_u32(const uint16_t* in, size_t bytes, uint32_t* out);
int32_t copy_u32_to_u16(const uint32_t* in, size_t bytes, uint16_t* out);

}  // namespace fmb
