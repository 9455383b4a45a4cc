/*
 * Passes SCSI commands to a block device through SG_IO and claims the device by a second, O_EXCL
 * open. execute() opens the command descriptor on first use, fills the header and leaves the
 * verdict on the outcome to map_sg_io_result(). Claiming and probing both go through
 * try_exclusive(), which consults the mount table to tell a mounted disc from another holder.
 * lock_ covers the two descriptors; unmount() works from the mount table and does not take it.
 */
#include "platform/scsi/sg_io_transport.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/scsi/mountinfo.h"

namespace quarn::scsi {

namespace {

constexpr unsigned kDriverMask = 0x0F;   // the driver byte; the upper bits are suggestions
constexpr unsigned kDriverSense = 0x08;  // DRIVER_SENSE: sense data was returned

std::string read_file(const char* path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

void map_sg_io_result(int ioctl_result, int ioctl_errno, const sg_io_hdr_t& header, uint32_t length,
                      const uint8_t* sense_buffer, ScsiResult* result) {
  *result = ScsiResult{};
  if (ioctl_result < 0) {
    (void)ioctl_errno;
    // The result stays as reset above, as it does at the two early returns below.
    return;
  }
  if (header.host_status != 0) return;
  const unsigned driver = header.driver_status & kDriverMask;
  // Masking first lets 0x18 through, since 0x18 & 0x0F is 0x08, while 0x06 ends here.
  if (driver != 0 && driver != kDriverSense) return;
  result->completed = true;
  result->status = header.status;
  // execute() offers the kernel kSenseLength + 14 bytes, more than is copied, so the count is
  // capped.
  const size_t sense = std::min<size_t>(header.sb_len_wr, kSenseLength);
  if (sense_buffer && sense) std::memcpy(result->sense, sense_buffer, sense);
  // Signed 64-bit arithmetic lets a resid above length come out negative and be reported as 0.
  // Length 2048 with resid 2012 gives 36.
  const int64_t moved = static_cast<int64_t>(length) - header.resid;
  result->realized = moved > 0 ? static_cast<uint64_t>(moved) : 0;
}

SgIoTransport::SgIoTransport(std::string device) : device_(std::move(device)) {}

SgIoTransport::~SgIoTransport() {
  if (fd_ >= 0) close(fd_);
  if (exclusive_fd_ >= 0) close(exclusive_fd_);
}

int SgIoTransport::command_fd() {
  // A failed open leaves fd_ negative, so the next command tries again. The caller holds lock_.
  if (fd_ < 0) fd_ = open(device_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  return fd_;
}

bool SgIoTransport::execute(const ScsiRequest& request, ScsiResult* result) {
  std::lock_guard<std::mutex> hold(lock_);
  *result = ScsiResult{};
  const int fd = command_fd();
  if (fd < 0) {
    std::printf("ODFileSystem: cannot open %s: %s\n", device_.c_str(), std::strerror(errno));
    return false;
  }
  uint8_t sense[kSenseLength + 14] = {};
  sg_io_hdr_t header{};
  header.interface_id = 'S';
  header.cmdp = const_cast<uint8_t*>(request.cdb);
  header.cmd_len = request.cdb_length;
  header.dxferp = request.length ? request.buffer : nullptr;
  header.dxfer_len = request.length;
  header.dxfer_direction = request.length == 0                               ? SG_DXFER_NONE
                           : request.direction == DataDirection::kToDevice   ? SG_DXFER_TO_DEV
                           : request.direction == DataDirection::kFromDevice ? SG_DXFER_FROM_DEV
                                                                             : SG_DXFER_NONE;
  header.sbp = sense;
  header.mx_sb_len = sizeof sense;
  header.timeout = request.timeout_ms;
  const int rc = ioctl(fd, SG_IO, &header);
  // Saved at once, because printf may change errno.
  const int err = errno;
  if (rc < 0) {
    // The kernel filters commands for users without CAP_SYS_RAWIO; such a refusal never
    // reached the drive.
    std::printf("ODFileSystem: SG_IO of opcode %02Xh on %s refused: %s\n", request.cdb[0], device_.c_str(),
                std::strerror(err));
  }
  map_sg_io_result(rc, err, header, request.length, sense, result);
  return result->completed;
}

std::vector<std::string> SgIoTransport::mounts() {
  struct stat st {};
  // A path that cannot be examined or is no block device yields no mounts, which try_exclusive()
  // reads as a claim by another client.
  if (stat(device_.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
  return mounts_of_disk(parse_mountinfo(read_file("/proc/self/mountinfo")),
                        same_disk_as(major(st.st_rdev), minor(st.st_rdev)));
}

uint32_t SgIoTransport::try_exclusive(int* fd) {
  *fd = open(device_.c_str(), O_RDONLY | O_NONBLOCK | O_EXCL | O_CLOEXEC);
  if (*fd >= 0) return 0;
  switch (errno) {
    case EBUSY:
      // A mount claims the device as O_EXCL does: busy while one remains, else another
      // client's exclusive open.
      return mounts().empty() ? kExclusiveHeld : kExclusiveBusy;
    case EACCES:
    case EPERM:
      return kExclusiveDenied;
    default:
      return kExclusiveFailed;
  }
}

uint32_t SgIoTransport::obtain_exclusive() {
  std::lock_guard<std::mutex> hold(lock_);
  // A second O_EXCL open would meet the claim already held here and fail with EBUSY, so a repeated
  // call succeeds without one.
  if (exclusive_fd_ >= 0) return 0;
  return try_exclusive(&exclusive_fd_);
}

uint32_t SgIoTransport::release_exclusive() {
  std::lock_guard<std::mutex> hold(lock_);
  if (exclusive_fd_ >= 0) close(exclusive_fd_);
  exclusive_fd_ = -1;
  return 0;
}

bool SgIoTransport::exclusive_available() {
  std::lock_guard<std::mutex> hold(lock_);
  if (exclusive_fd_ >= 0) return true;
  int fd = -1;
  // The probe claims the device for a moment, so its descriptor is closed before answering.
  const uint32_t answer = try_exclusive(&fd);
  if (fd >= 0) close(fd);
  return answer == 0;
}

UnmountOutcome SgIoTransport::unmount() { return unmount_all(mounts(), system_unmount); }

}  // namespace quarn::scsi
