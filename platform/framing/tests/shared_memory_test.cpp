/*
 * Checks shared memory segments from both ends: a server object creates and names a segment, and a
 * client object maps it by name or by a descriptor it was given. The tests watch the name from
 * outside with a read-only probe, so they can tell a dropped name from an unmapped segment. The
 * last test runs the client in a forked child and orders the two processes over a socket pair.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/framing/data_serializer.h"
#include "platform/framing/shared_memory.h"
#include "platform/framing/socket_wrapper.h"

namespace {

bool NameExists(const std::string& name) {
  int fd = shm_open(name.c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace

TEST(SharedMemory, ServerCreatesPrivateSegmentOnce) {
  SharedMemoryServer s;
  ASSERT_EQ(s.InitializeSharedMemory(), 0);
  // A copy, because the server's own name is empty after it is uninitialized, and the last check
  // still needs the old one.
  std::string name = s.name();
  EXPECT_EQ(name.rfind("/USBDriverSHMEM_", 0), 0u);
  struct stat st{};
  ASSERT_EQ(fstat(s.descriptor(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, static_cast<off_t>(SharedMemory::kSegmentSize));
  EXPECT_EQ(s.InitializeSharedMemory(), 0);
  EXPECT_EQ(s.name(), name);
  s.UninitializeSharedMemory();
  EXPECT_FALSE(s.is_open());
  EXPECT_EQ(s.descriptor(), -1);
  EXPECT_TRUE(s.name().empty());
  EXPECT_FALSE(NameExists(name));
}

// Segments made within one millisecond must not share a name (or one object).
TEST(SharedMemory, SegmentsInOneMillisecondGetDistinctNames) {
  SharedMemoryServer segs[8];
  std::set<std::string> names;
  for (auto& s : segs) {
    ASSERT_EQ(s.InitializeSharedMemory(), 0);
    names.insert(s.name());
  }
  EXPECT_EQ(names.size(), 8u);
  // Distinct names alone would not show distinct memory: the write through the second mapping must
  // leave the first one's byte as it was.
  static_cast<char*>(segs[0].address())[0] = 'a';
  static_cast<char*>(segs[1].address())[0] = 'b';
  EXPECT_EQ(static_cast<char*>(segs[0].address())[0], 'a');
}

TEST(SharedMemory, ClientOpensByNameAndDropsIt) {
  SharedMemoryServer s;
  ASSERT_EQ(s.InitializeSharedMemory(), 0);
  // Six bytes: the five letters and the terminating NUL that EXPECT_STREQ reads up to.
  std::memcpy(s.address(), "block", 6);
  SharedMemoryClient c;
  ASSERT_EQ(c.InitializeSharedMemory(s.name()), 0);
  EXPECT_STREQ(static_cast<const char*>(c.address()), "block");
  c.UninitializeSharedMemory();
  EXPECT_FALSE(NameExists(s.name()));
  EXPECT_TRUE(s.is_open());

  SharedMemoryClient missing;
  EXPECT_EQ(missing.InitializeSharedMemory("/USBDriverSHMEM_no_such"), -1);
  EXPECT_FALSE(missing.is_open());
  EXPECT_EQ(missing.descriptor(), -1);
}

// Mapping 4 MiB of a shorter object would fault on the first read past its end.
TEST(SharedMemory, ClientRefusesShortSegment) {
  std::string name = "/USBDriverSHMEM_short_" + std::to_string(getpid());
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  close(fd);
  SharedMemoryClient c;
  EXPECT_EQ(c.InitializeSharedMemory(name), -1);
  EXPECT_FALSE(c.is_open());
  shm_unlink(name.c_str());
}

// The creating process hands the descriptor to another process and drops the name at once;
// the other process maps the 0600 segment from the descriptor and sees the data.
TEST(SharedMemory, PassedByDescriptorBetweenProcesses) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit status, one code from 10 to 15 for each step, since a
  // failed assertion recorded here would stay in the child's copy of the test state.
  if (child == 0) {
    close(sv[0]);
    TunerIFProxy::SocketWrapper w(sv[1]);
    TunerIFProxy::DataSerializer r;
    if (r.Deserialize(w, true) != 0) _exit(10);
    std::string name;
    if (!r.ReadCString(name)) _exit(11);
    char go;  // sent once the creator has dropped the name
    if (w.recv(&go, 1) != 1 || NameExists(name)) _exit(12);
    struct stat st{};
    if (fstat(r.fd, &st) != 0 || (st.st_mode & 0777) != 0600) _exit(13);
    SharedMemoryClient c;
    if (c.InitializeSharedMemory(name, r.fd) != 0) _exit(14);
    const auto* p = static_cast<const unsigned char*>(c.address());
    // The first and the last byte together show that the whole segment is mapped.
    if (p[0] != 0x47 || p[SharedMemory::kSegmentSize - 1] != 0x5A) _exit(15);
    _exit(0);
  }
  close(sv[1]);
  // Created after the fork, so the child inherits neither the mapping nor the descriptor and can
  // get the segment only through the socket or by name.
  SharedMemoryServer s;
  ASSERT_EQ(s.InitializeSharedMemory(), 0);
  auto* p = static_cast<unsigned char*>(s.address());
  p[0] = 0x47;
  p[SharedMemory::kSegmentSize - 1] = 0x5A;
  TunerIFProxy::SocketWrapper w(sv[0]);
  TunerIFProxy::DataSerializer msg;
  msg.WriteCString(s.name());
  msg.fd = s.descriptor();
  ASSERT_EQ(msg.Serialize(w), 0);
  ASSERT_EQ(s.UnlinkName(), 0);
  EXPECT_FALSE(NameExists(s.name()));
  ASSERT_EQ(w.send("g", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(sv[0]);
}
