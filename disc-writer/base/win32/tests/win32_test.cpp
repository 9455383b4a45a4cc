// The Win32 emulation layer: files, bounded copies and formatting, conversions, time and the
// interface table.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/base/win32/win32.h"
#include "tools/testing/testing.h"

namespace {

void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(Win32Files, CreateCopyAndFind) {
  const std::string home = quarn::testing::home();
  const std::string file = home + "/a.ts";
  write_text(file, "recording");

  HANDLE both = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(both, INVALID_HANDLE_VALUE);
  LARGE_INTEGER size{};
  EXPECT_TRUE(GetFileSizeEx(both, &size));
  EXPECT_EQ(size.QuadPart, 9);  // contents kept
  EXPECT_FALSE(GetFileSizeEx(both, nullptr));
  EXPECT_TRUE(CloseHandle(both));
  HANDLE truncated = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr);
  ASSERT_NE(truncated, INVALID_HANDLE_VALUE);
  GetFileSizeEx(truncated, &size);
  EXPECT_EQ(size.QuadPart, 0);
  CloseHandle(truncated);
  EXPECT_EQ(CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileA(file.c_str(), 0x12345, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(CloseHandle(nullptr));

  write_text(file, "source");
  const std::string copy = home + "/b.ts";
  write_text(copy, "kept");
  EXPECT_FALSE(CopyFile(file.c_str(), copy.c_str(), 1));  // fail-if-exists: untouched
  EXPECT_EQ(quarn::testing::read_text(copy), "kept");
  EXPECT_TRUE(CopyFile(file.c_str(), copy.c_str(), 0));
  EXPECT_EQ(quarn::testing::read_text(copy), "source");
  EXPECT_FALSE(CopyFile((home + "/missing").c_str(), copy.c_str(), 0));

  // Paths longer than 260 characters.
  std::string deep = home + "/" + std::string(200, 'd');
  ASSERT_EQ(AW_PrepareDirectory(deep.c_str()), 0);
  deep += "/" + std::string(200, 'e');
  EXPECT_EQ(AW_PrepareFileDirectory((deep + "/file.m2ts").c_str()), 0);
  EXPECT_TRUE(AW_IsExistDirectory(deep.c_str()));
  EXPECT_FALSE(AW_IsExistFileDirectory((deep + "/file.m2ts").c_str()));
  EXPECT_EQ(AW_PrepareDirectory(deep.c_str()), 0);  // exists
  EXPECT_EQ(AW_PrepareDirectory((home + "/no/such/parent").c_str()), -1);
  EXPECT_TRUE(AW_IsExistFile(copy.c_str()));
  EXPECT_FALSE(AW_IsExistFile(home.c_str()));
  EXPECT_EQ(AW_DeleteFile(home.c_str()), 0);  // a directory is left
  EXPECT_EQ(AW_DeleteFile(copy.c_str()), 0);
  EXPECT_FALSE(AW_IsExistFileA(copy.c_str()));
  EXPECT_STREQ(PathFindFileNameA("/a/b/c.ts"), "c.ts");

  const std::string listed = home + "/listed";
  ASSERT_EQ(mkdir(listed.c_str(), 0755), 0);
  write_text(listed + "/plain", "x");
  ASSERT_EQ(mkdir((listed + "/folder").c_str(), 0755), 0);
  write_text(listed + "/locked", "x");
  chmod((listed + "/locked").c_str(), 0444);
  std::map<std::string, DWORD> attributes;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFile(listed.c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  do attributes[data.cFileName] = data.dwFileAttributes;
  while (FindNextFile(find, &data));
  EXPECT_TRUE(FindClose(find));
  EXPECT_EQ(attributes["plain"], FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(attributes["folder"], FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(attributes["locked"], FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(FindFirstFile((home + "/none").c_str(), &data), INVALID_HANDLE_VALUE);

  int64_t free_bytes = 0, total = 0;
  EXPECT_TRUE(GetDiskFreeSpaceExA(home.c_str(), &free_bytes, &total, nullptr));
  EXPECT_GT(total, 0);
  FILE* stream = nullptr;
  EXPECT_EQ(fopen_s(&stream, (home + "/none/x").c_str(), "rb"), ENOENT);
  EXPECT_EQ(stream, nullptr);
}

TEST(Win32Text, CopiesAndFormatsNeverPassTheirSize) {
  char eight[8];
  EXPECT_EQ(sprintf_s(eight, 8, "_%d", 999999), 7);
  EXPECT_STREQ(eight, "_999999");
  EXPECT_EQ(sprintf_s(eight, 8, "_%d", 1000000), -1);  // a seventh digit is refused
  EXPECT_STREQ(eight, "");
  EXPECT_EQ(sprintf_s(eight, "_%d", 1000000), -1);  // the array's own size
  EXPECT_EQ(_stprintf_s(eight, "%s", "1234567"), 7);

  struct Copy {
    const char* what;
    errno_t (*copy)(char*, size_t, const char*);
    const char* source;
    errno_t result;
    const char* left;
  };
  const Copy copies[] = {
      {"strcpy_s fits", strcpy_s, "1234567", 0, "1234567"},
      {"strcpy_s of 8 into 8", strcpy_s, "12345678", ERANGE, ""},
      {"_tcscpy_s of 8 into 8", _tcscpy_s, "12345678", ERANGE, ""},
  };
  for (const Copy& c : copies) {
    char guarded[9];
    std::memset(guarded, '#', sizeof guarded);
    EXPECT_EQ(c.copy(guarded, 8, c.source), c.result) << c.what;
    EXPECT_STREQ(guarded, c.left) << c.what;
    EXPECT_EQ(guarded[8], '#') << c.what;  // nothing past the size
  }
  EXPECT_EQ(strcpy_s(eight, "12345678"), ERANGE);
  EXPECT_EQ(strncpy_s(eight, 8, "abcdefghij", 5), 0);
  EXPECT_STREQ(eight, "abcde");
  EXPECT_EQ(strncpy_s(eight, 8, "abcdefghij", 8), ERANGE);
  EXPECT_STREQ(eight, "");
  EXPECT_EQ(_tcsncpy_s(eight, 8, "abc", 100), 0);
  EXPECT_EQ(strncpy_s(eight, "abcdefg", 7), 0);
  EXPECT_EQ(strncpy_s(eight, 0, "a", 1), ERANGE);
  wchar_t wide[4];
  EXPECT_EQ(wcsncpy_s(wide, L"abcd", 4), ERANGE);
  EXPECT_EQ(wide[0], L'\0');
  EXPECT_EQ(wcsncpy_s(wide, 4, L"abcd", 3), 0);
  EXPECT_EQ(std::wstring(wide), L"abc");
  char bytes[4] = {};
  EXPECT_EQ(memcpy_s(bytes, 2, "wxyz", 4), 0);  // min of the two
  EXPECT_EQ(std::string(bytes, 4), std::string("wx\0\0", 4));
  EXPECT_EQ(_strtoui64("18446744073709551615", nullptr, 10), 18446744073709551615ull);
  int a = 0, b = 0;
  EXPECT_EQ(sscanf_s("3 4", "%d %d", &a, &b), 2);

  // The widened length + 1 with no room given; a destination too small keeps the empty text.
  EXPECT_EQ(MultiByteToWideChar(0, 0, "ab\x80", -1, nullptr, 0), 4);
  wchar_t out[4];
  EXPECT_EQ(MultiByteToWideChar(0, 0, "ab\x80", -1, out, 4), 4);
  EXPECT_EQ(static_cast<uint32_t>(out[2]), 0xFFFFFF80u);  // sign-extended
  EXPECT_EQ(MultiByteToWideChar(0, 0, "abcd", -1, out, 4), 0);
  EXPECT_EQ(out[0], L'\0');
  char narrow[4];
  const wchar_t source[] = {L'a', static_cast<wchar_t>(0x3042), 0};
  EXPECT_EQ(WideCharToMultiByte(0, 0, source, -1, nullptr, 0, nullptr, nullptr), 3);
  EXPECT_EQ(WideCharToMultiByte(0, 0, source, -1, narrow, 4, nullptr, nullptr), 3);
  EXPECT_EQ(static_cast<uint8_t>(narrow[1]), 0x42);  // the low byte
  EXPECT_EQ(WideCharToMultiByte(0, 0, L"abcd", -1, narrow, 4, nullptr, nullptr), 0);
  EXPECT_STREQ(narrow, "");
  EXPECT_EQ(std::wstring(CA2W("a\xff")), std::wstring({L'a', static_cast<wchar_t>(-1)}));
  EXPECT_STREQ(CW2A(source), "a\x42");

  struct Split {
    const char* path;
    size_t dir_size;
    errno_t result;
    const char *dir, *name, *ext;
  };
  const Split splits[] = {
      {"/a/b/file.ts", 16, 0, "/a/b", "file", "ts"},
      {"/a/b/README", 16, 0, "/a/b", "README", "README"},
      {"/a/b/c.tar.gz", 16, 0, "/a/b", "c.tar", "gz"},
      {"/a/b/file.ts", 4, ERANGE, "", "", ""},  // the directory does not fit: all empty
  };
  for (const Split& s : splits) {
    char drive[3] = {'x', 'x', 'x'}, dir[16], name[16], ext[16];
    EXPECT_EQ(_splitpath_s(s.path, drive, 3, dir, s.dir_size, name, 16, ext, 16), s.result) << s.path;
    EXPECT_EQ(drive[0] | drive[1] | drive[2], 0);
    EXPECT_STREQ(dir, s.dir) << s.path;
    EXPECT_STREQ(name, s.name) << s.path;
    EXPECT_STREQ(ext, s.ext) << s.path;
  }

  EXPECT_EQ(QV_hash("abc"), 96354u);
  EXPECT_EQ(QV_hash(""), 0u);
  uint32_t hashed = 0;
  const uint8_t data[] = {'a', 'b', 'c', 0, 'z'};
  EXPECT_EQ(HashData(data, sizeof data, reinterpret_cast<uint8_t*>(&hashed), 4), 0);
  EXPECT_EQ(hashed, 96354u);  // up to the first zero
  HashData(data, 2, reinterpret_cast<uint8_t*>(&hashed), 4);
  EXPECT_EQ(hashed, 97u * 31 + 98);  // at most `length` bytes

  const std::string id = AW_UuidString(nullptr);
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
  EXPECT_NE(id, AW_UuidString(nullptr));
}

TEST(Win32Time, FullSixtyFourBitsAndNoZoneChange) {
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  std::tm utc{};
  utc.tm_year = 2040 - 1900;
  utc.tm_mon = 0;
  utc.tm_mday = 1;
  EXPECT_EQ(_mkgmtime(&utc), 2208988800);
  EXPECT_STREQ(std::getenv("TZ"), "Asia/Tokyo");
  std::time_t now = 0;
  std::tm local{};
  localtime_r(&now, &local);
  EXPECT_EQ(local.tm_hour, 9);  // the process still reads Tokyo time

  tolva::FakeClock clock(std::chrono::system_clock::from_time_t(2208988800));
  tolva::ScopedClock installed(clock);
  int64_t stored = 0;
  EXPECT_EQ(_time64(&stored), 2208988800);  // past 19 January 2038
  EXPECT_EQ(stored, 2208988800);
  Sleep(1500);
  EXPECT_EQ(clock.slept(), std::chrono::milliseconds(1500));
  EXPECT_EQ(_time64(nullptr), 2208988801);
  std::tm broken{};
  EXPECT_EQ(gmtime_s(&broken, &stored), 0);
  EXPECT_EQ(broken.tm_year, 140);
  EXPECT_EQ(broken.tm_hour, 0);
  unsetenv("TZ");
  tzset();

  CRITICAL_SECTION section = nullptr;
  ASSERT_EQ(InitializeCriticalSection(&section), 0);
  EXPECT_EQ(EnterCriticalSection(&section), 0);
  EXPECT_EQ(EnterCriticalSection(&section), 0);  // recursive
  EXPECT_EQ(LeaveCriticalSection(&section), 0);
  EXPECT_EQ(LeaveCriticalSection(&section), 0);
  DeleteCriticalSection(&section);
  EXPECT_EQ(section, nullptr);
  EXPECT_EQ(CreateMutexA(nullptr, 0, "named"), nullptr);
}

// name -> (IPv4 addresses, 6-byte link address) as `ip` shows them.
struct IpView {
  std::map<std::string, std::vector<std::string>> ipv4;
  std::map<std::string, std::string> link;
  bool operator==(const IpView&) const = default;
};

IpView read_ip() {
  IpView view;
  std::istringstream addresses(quarn::testing::command_output("ip -o -4 addr 2>/dev/null"));
  for (std::string line; std::getline(addresses, line);) {
    std::istringstream fields(line);
    std::string index, name, family, address;
    fields >> index >> name >> family >> address;
    if (family == "inet") view.ipv4[name].push_back(address.substr(0, address.find('/')));
  }
  std::istringstream links(quarn::testing::command_output("ip -o link 2>/dev/null"));
  for (std::string line; std::getline(links, line);) {
    std::istringstream fields(line);
    std::string index, name, word;
    fields >> index >> name;
    name = name.substr(0, name.find_first_of(":@"));
    while (fields >> word)
      if (word.rfind("link/", 0) == 0) {
        std::string mac;
        fields >> mac;
        if (mac.size() == 17) view.link[name] = mac;
        break;
      }
  }
  return view;
}

std::string mac_text(const uint8_t* b) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
  return text;
}

TEST(Win32Network, InterfaceTableMatchesIp) {
  DWORD size = 0;
  EXPECT_EQ(GetIpNetTable(nullptr, &size, 0), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_GE(size, 20u);
  EXPECT_EQ((size - 20) % sizeof(MIB_IPNETROW), 0u);
  DWORD small = size - 1;
  std::vector<uint8_t> bytes(size + 64 * sizeof(MIB_IPNETROW));
  auto* table = reinterpret_cast<MIB_IPNETTABLE*>(bytes.data());
  EXPECT_EQ(GetIpNetTable(table, &small, 0), ERROR_INSUFFICIENT_BUFFER);  // too small: nothing written
  EXPECT_EQ(GetIpNetTable(table, nullptr, 0), ERROR_INVALID_PARAMETER);

  // Interfaces can come and go while the two are read (a test in a network namespace beside
  // this one): the view before and after must agree.
  for (int attempt = 0;; ++attempt) {
    const IpView before = read_ip();
    DWORD room = static_cast<DWORD>(bytes.size());
    ASSERT_EQ(GetIpNetTable(table, &room, 0), 0u);
    if (!(read_ip() == before) && attempt < 3) continue;
    std::vector<std::string> expected;
    for (const auto& [name, addresses] : before.ipv4)
      if (before.link.count(name)) expected.push_back(name);
    ASSERT_EQ(table->dwNumEntries, expected.size());
    const MIB_IPNETROW* rows = table->table;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const std::string& name = expected[i];  // in order of name
      EXPECT_EQ(rows[i].dwIndex, i);
      EXPECT_EQ(rows[i].dwPhysAddrLen, 6u);
      EXPECT_EQ(rows[i].dwType, 4u);
      EXPECT_EQ(mac_text(rows[i].bPhysAddr), before.link.at(name)) << name;
      char address[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &rows[i].dwAddr, address, sizeof address);
      const auto& known = before.ipv4.at(name);
      EXPECT_NE(std::find(known.begin(), known.end(), address), known.end()) << name << " " << address;
    }
    break;
  }
}

}  // namespace
