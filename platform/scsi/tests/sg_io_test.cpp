// The SG_IO back-end's reading of what the kernel answers, the mountinfo reader and the
// unmounting order; and a real drive, when this machine has one.
#include <gtest/gtest.h>
#include <errno.h>
#include <sys/stat.h>

#include <functional>

#include "platform/scsi/drive_catalog.h"
#include "platform/scsi/mountinfo.h"
#include "platform/scsi/sg_io_transport.h"
#include "platform/scsi/tests/sim_commands.h"

namespace quarn::scsi {
namespace {

// Checks how kernel answers become a result, how mountinfo text becomes an ordered list of
// unmounts, and what a real optical drive answers. The first two work on tables and literal text,
// with a lambda in place of the unmount call, so they need no device. The last goes through the
// catalog to a device node and skips itself where there is none or it cannot be opened.
struct SgCase {
  const char* name;
  int rc, err;
  uint8_t status;
  uint16_t host, driver;
  int resid;
  uint8_t sense_len;
  bool completed;
  uint64_t realized;
};

TEST(SgIoTransport, KernelAnswersMapToCompletionStatusAndCount) {
  // Every row asks for 4096 bytes, so a residue of 1024 leaves 3072 realized. Driver status 0x28
  // must count like 0x08: its low four bits say that sense is present, the upper ones are only a
  // suggestion.
  const SgCase cases[] = {
      {"good", 0, 0, 0x00, 0, 0, 0, 0, true, 4096},
      {"check condition with sense", 0, 0, 0x02, 0, 0x08, 0, 18, true, 4096},
      {"short transfer", 0, 0, 0x00, 0, 0, 1024, 0, true, 3072},
      {"sense with a suggestion", 0, 0, 0x02, 0, 0x28, 0, 18, true, 4096},
      {"host: no connection", 0, 0, 0x00, 0x01, 0, 0, 0, false, 0},
      {"driver: timeout", 0, 0, 0x00, 0, 0x06, 0, 0, false, 0},
      {"driver: error", 0, 0, 0x02, 0, 0x04, 0, 18, false, 0},
      {"refused by the kernel", -1, EPERM, 0x00, 0, 0, 0, 0, false, 0},
  };
  // Fixed-format sense with key 5 and, at byte 12, the additional code 0x24 that the last check of
  // the loop looks for.
  uint8_t sense[18] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00};
  for (const SgCase& c : cases) {
    SCOPED_TRACE(c.name);
    sg_io_hdr_t h{};
    h.status = c.status;
    h.host_status = c.host;
    h.driver_status = c.driver;
    h.resid = c.resid;
    h.sb_len_wr = c.sense_len;
    ScsiResult r;
    // Starts as the opposite of the expected value, so a mapping that leaves the field alone fails
    // the row.
    r.completed = !c.completed;
    map_sg_io_result(c.rc, c.err, h, 4096, sense, &r);
    EXPECT_EQ(r.completed, c.completed);
    EXPECT_EQ(r.realized, c.realized);
    // A command that did not complete reports neither status nor sense, even where the header
    // holds both, as in the "driver: error" row.
    EXPECT_EQ(r.status, c.completed ? c.status : 0u);
    EXPECT_EQ(sense_asc(r.sense), c.completed && c.sense_len ? 0x24 : 0x00);
  }
}

TEST(Mountinfo, EntriesOfTheDiskAndItsPartitionsUnmountLastFirst) {
  // Captured lines, with a blank and a tab in mount points, optional fields, and a line cut short.
  const std::string text =
      "26 32 0:24 / /proc rw,relatime - proc proc rw\n"
      "98 30 11:0 / /media/user/MY\\040DISC rw,nosuid shared:51 - udf /dev/sr0 ro\n"
      "99 30 8:17 / /mnt/usb rw,relatime - vfat /dev/sdb1 rw\n"
      "100 98 11:1 / /media/user/part\\011two rw - iso9660 /dev/sr0p1 ro\n"
      "101 30 11:0\n"
      "102 30 x:0 / /bad rw - ext4 /dev/bad rw\n";
  const std::vector<MountEntry> entries = parse_mountinfo(text);
  // Six lines give four entries: 101 ends before its mount point and 102 has a major number that
  // is not numeric.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[1].major, 11u);
  EXPECT_EQ(entries[1].minor, 0u);
  EXPECT_EQ(entries[1].mount_point, "/media/user/MY DISC");
  EXPECT_EQ(entries[1].source, "/dev/sr0");
  // Takes 11:0 and the partition 11:1, and leaves out 0:24 and 8:17.
  const auto sr0 = [](unsigned major, unsigned minor) { return major == 11 && minor <= 1; };
  const std::vector<std::string> mounts = mounts_of_disk(entries, sr0);
  ASSERT_EQ(mounts, (std::vector<std::string>{"/media/user/MY DISC", "/media/user/part\ttwo"}));
  std::vector<std::string> order;
  const auto ok = [&order](const std::string& m) {
    order.push_back(m);
    return m.find("gone") != std::string::npos ? EINVAL : 0;
  };
  EXPECT_EQ(unmount_all(mounts, ok).status, 0);
  // The reverse of the mountinfo order, so a later mount, which may sit on top of an earlier one,
  // goes first.
  EXPECT_EQ(order, (std::vector<std::string>{mounts[1], mounts[0]}));
  for (const int refusal : {EBUSY, EPERM}) {
    order.clear();
    // Tried as /c, /b gone, /a: EINVAL in the middle neither stops the run nor becomes its
    // outcome, and the refusal of /a does.
    const UnmountOutcome u = unmount_all({"/a", "/b gone", "/c"}, [&](const std::string& m) {
      order.push_back(m);
      return m == "/a" ? refusal : m == "/b gone" ? EINVAL : 0;
    });
    EXPECT_EQ(u.status, refusal);
    EXPECT_EQ(u.mount_point, "/a");
    EXPECT_EQ(order.size(), 3u);  // an entry already gone is passed over
  }
  // The disk itself matches without asking the machine.
  EXPECT_TRUE(mounts_of_disk(parse_mountinfo(text), same_disk_as(11, 0)).size() >= 1);
}

TEST(SgIoTransport, ARealDriveIsListedAndAnswersInquiry) {
  struct stat st {};
  if (stat("/dev/sr0", &st) != 0) GTEST_SKIP() << "this machine has no /dev/sr0";
  setenv("QUARN_SIM_DRIVES_ONLY", "0", 1);
  unsetenv("QUARN_SIM_DRIVES");
  DriveCatalog catalog;
  std::vector<DriveIdentity> found;
  // The handler writes to found without a lock, so found is read only after stop() below.
  ASSERT_TRUE(catalog.start({[&found](const std::vector<DriveIdentity>& d) { found = d; }, nullptr}));
  catalog.stop();
  ASSERT_FALSE(found.empty()) << "udev lists no optical drive";
  SgIoTransport drive(found.front().node);
  const testing::Answer inquiry = testing::send(drive, testing::cdb(0x12), 96);
  if (!inquiry.completed) GTEST_SKIP() << found.front().node << " cannot be opened by this user";
  EXPECT_TRUE(inquiry.sense.ok());
  // The low five bits are the device type; the upper three are a qualifier and are masked off.
  EXPECT_EQ(inquiry.data[0] & 0x1F, 0x05);  // a CD/DVD device
}

}  // namespace
}  // namespace quarn::scsi
