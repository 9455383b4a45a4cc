// A real drive through the kernel's SG_IO ioctl on its block device (/dev/srN), opened
// O_RDWR|O_NONBLOCK so that a drive without a disc opens too. Exclusive use is a second open of
// the device with O_EXCL, held until released; unmounting goes through /proc/self/mountinfo.
#pragma once

#include <scsi/sg.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/scsi/scsi_transport.h"

namespace quarn::scsi {

// How one SG_IO call ended, as the drive layer sees it: the ioctl's result and errno, and the
// header the kernel filled. A failed ioctl, a host_status, or a driver_status other than
// DRIVER_SENSE mean the command did not complete; otherwise the status byte, the sense bytes the
// kernel wrote and the realized count (length - resid) are the answer.
void map_sg_io_result(int ioctl_result, int ioctl_errno, const sg_io_hdr_t& header, uint32_t length,
                      const uint8_t* sense_buffer, ScsiResult* result);

class SgIoTransport : public IScsiTransport {
 public:
  explicit SgIoTransport(std::string device);
  ~SgIoTransport() override;
  SgIoTransport(const SgIoTransport&) = delete;
  SgIoTransport& operator=(const SgIoTransport&) = delete;

  bool execute(const ScsiRequest& request, ScsiResult* result) override;
  uint32_t obtain_exclusive() override;
  uint32_t release_exclusive() override;
  bool exclusive_available() override;
  UnmountOutcome unmount() override;
  std::string node() const override { return device_; }

 private:
  int command_fd();
  std::vector<std::string> mounts();
  uint32_t try_exclusive(int* fd);

  const std::string device_;
  std::mutex lock_;
  int fd_ = -1;
  int exclusive_fd_ = -1;
};

}  // namespace quarn::scsi
