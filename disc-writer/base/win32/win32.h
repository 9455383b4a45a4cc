// The Win32 emulation layer: the Windows and secure C runtime names that parts of the disc
// writer were written against, over POSIX, with the smallest behaviour the callers need.
// Results follow the Windows conventions named at each function (BOOL: 1 or 0).
//
// Copies and formatting never write past a size they are given, the terminator included:
// text that does not fit leaves the empty text and the Windows result (34 for the copies, -1
// for sprintf_s, 0 for the character conversions). The forms without a size take the size of
// the char array they are given. Paths have no length limit.
//
// File handles here are records of their own (CreateFileA), closed by CloseHandle(HANDLE);
// the move engine's handle records of stream/event.h have a CloseHandle of their own.
#pragma once

#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

typedef int BOOL;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef void* HANDLE;
typedef void* HWND;
typedef int errno_t;

// A 32-bit all-ones value in a pointer-sized handle.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xFFFFFFFFu));

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    int32_t HighPart;
  } u;
  int64_t QuadPart;
};
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  uint64_t QuadPart;
};
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
// Of the find data only dwFileAttributes and cFileName are filled.
struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  char cFileName[260];
  char cAlternateFileName[14];
};
struct MIB_IPNETROW {
  DWORD dwIndex;
  DWORD dwPhysAddrLen;
  uint8_t bPhysAddr[8];
  DWORD dwAddr;
  DWORD dwType;
};
struct MIB_IPNETTABLE {
  DWORD dwNumEntries;
  MIB_IPNETROW table[1];
};
static_assert(sizeof(LARGE_INTEGER) == 8 && sizeof(ULARGE_INTEGER) == 8, "the Windows layouts");
static_assert(sizeof(WIN32_FIND_DATAA) == 320, "the Windows layout of the find data");
static_assert(sizeof(MIB_IPNETROW) == 24 && sizeof(MIB_IPNETTABLE) == 28, "the Windows layout of the table");

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD CREATE_NEW = 1, CREATE_ALWAYS = 2, OPEN_EXISTING = 3, OPEN_ALWAYS = 4, TRUNCATE_EXISTING = 5;
constexpr DWORD COPY_FILE_FAIL_IF_EXISTS = 0x1;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01, FILE_ATTRIBUTE_DIRECTORY = 0x10, FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;

// Files and directories.
bool AW_IsExistFile(const char* path);  // exists and is no directory
bool AW_IsExistFileA(const char* path);
bool AW_IsExistDirectory(const char* path);
bool AW_IsExistDirectoryA(const char* path);
// Makes the directory (one level, mode 0755) unless it exists as one: 0 or -1.
int AW_PrepareDirectory(const char* path);
// AW_PrepareDirectory of the file's parent directory.
int AW_PrepareFileDirectory(const char* filePath);
// The same preparation; true when it failed.
bool AW_IsExistFileDirectory(const char* filePath);
// Removes the path unless it is missing or a directory: the removal's result, 0 when nothing was
// to be removed.
int AW_DeleteFile(const char* path);
// A new random (version 4) UUID in the canonical lower-case form; the argument is not used.
std::string AW_UuidString(void* unused);
const char* PathFindFileNameA(const char* path);
BOOL SHCreateDirectoryExA(HWND window, const char* path, void* security);
BOOL CopyFile(const char* source, const char* destination, BOOL failIfExists);
// The progress routine, its data and the cancel flag are not used.
BOOL CopyFileExA(const char* source, const char* destination, void* progress, void* data, BOOL* cancel,
                 DWORD flags);
HANDLE CreateFileA(const char* path, DWORD access, DWORD shareMode, void* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
// Closes and frees a file handle; null, the invalid value and other handles are left alone.
BOOL CloseHandle(HANDLE handle);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL DeleteFileA(const char* path);
BOOL DeleteFileW(const wchar_t* path);
BOOL MoveFileExA(const char* oldPath, const char* newPath, DWORD flags);
BOOL GetDiskFreeSpaceExA(const char* path, int64_t* freeToCaller, int64_t* total, int64_t* free);
BOOL GetDiskFreeSpaceExA(const char* path, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* free);
// The argument is a directory, not a pattern: its first entry, or the invalid value.
HANDLE FindFirstFile(const char* directory, WIN32_FIND_DATAA* data);
BOOL FindNextFile(HANDLE find, WIN32_FIND_DATAA* data);
BOOL FindClose(HANDLE find);
errno_t fopen_s(FILE** stream, const char* path, const char* mode);
errno_t _tfopen_s(FILE** stream, const char* path, const char* mode);

// Text and memory.
errno_t strncpy_s(char* destination, size_t size, const char* source, size_t count);
errno_t _tcsncpy_s(char* destination, size_t size, const char* source, size_t count);
errno_t wcsncpy_s(wchar_t* destination, size_t size, const wchar_t* source, size_t count);
errno_t strcpy_s(char* destination, size_t size, const char* source);
errno_t _tcscpy_s(char* destination, size_t size, const char* source);
errno_t memcpy_s(void* destination, size_t size, const void* source, size_t count);  // min(size, count)
errno_t memmove_s(void* destination, size_t size, const void* source, size_t count);
int vsprintf_s(char* buffer, size_t size, const char* format, va_list args);
int sprintf_s(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int sscanf_s(const char* text, const char* format, ...) __attribute__((format(scanf, 2, 3)));
uint64_t _strtoui64(const char* text, char** end, int base);
// No code page: widening sign-extends each byte, narrowing keeps each character's low byte.
// Destination length 0: the length needed, terminator included; otherwise the text in dest and
// its length + 1, or 0 (empty text) when it does not fit. The source length is not used.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* source, int sourceLength, wchar_t* destination,
                        int destinationLength);
int WideCharToMultiByte(UINT codePage, DWORD flags, const wchar_t* source, int sourceLength, char* destination,
                        int destinationLength, const char* defaultChar, BOOL* usedDefault);
// The directory of the path (no trailing separator), and its last component's name before its
// last '.' and extension after it (a component without a dot is both). An output that does not
// fit empties every output: 34. drive is zero-filled.
errno_t _splitpath_s(const char* path, char* drive, size_t driveSize, char* dir, size_t dirSize, char* name,
                     size_t nameSize, char* ext, size_t extSize);
// h = h x 31 + byte over the text's bytes, from 0.
uint32_t QV_hash(const char* text);
// Out length 4: QV_hash of the data as text (up to its first zero, at most length bytes).
int32_t HashData(const uint8_t* data, DWORD length, uint8_t* out, DWORD outLength);

template <size_t N>
errno_t strncpy_s(char (&destination)[N], const char* source, size_t count) {
  return strncpy_s(destination, N, source, count);
}
template <size_t N>
errno_t wcsncpy_s(wchar_t (&destination)[N], const wchar_t* source, size_t count) {
  return wcsncpy_s(destination, N, source, count);
}
template <size_t N>
errno_t strcpy_s(char (&destination)[N], const char* source) {
  return strcpy_s(destination, N, source);
}
template <size_t N>
int sprintf_s(char (&buffer)[N], const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = vsprintf_s(buffer, N, format, args);
  va_end(args);
  return written;
}
template <size_t N>
int _stprintf_s(char (&buffer)[N], const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = vsprintf_s(buffer, N, format, args);
  va_end(args);
  return written;
}

// Owned converted copies of a text (widened, narrowed as above).
class CA2W {
 public:
  explicit CA2W(const char* text);
  operator const wchar_t*() const { return m_text.c_str(); }

 private:
  std::wstring m_text;
};
class CW2A {
 public:
  explicit CW2A(const wchar_t* text);
  operator const char*() const { return m_text.c_str(); }

 private:
  std::string m_text;
};

// Synchronisation: recursive critical sections (the owning thread may enter again).
struct QvCriticalStrcut;
typedef QvCriticalStrcut* CRITICAL_SECTION;
int InitializeCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
int EnterCriticalSection(CRITICAL_SECTION* section);
int LeaveCriticalSection(CRITICAL_SECTION* section);
class QvCriticalSection {
 public:
  QvCriticalSection();
  ~QvCriticalSection();
  QvCriticalSection(const QvCriticalSection&) = delete;
  QvCriticalSection& operator=(const QvCriticalSection&) = delete;
  void Enter();
  void Leave();

 private:
  CRITICAL_SECTION* m_section;
};
// No named mutexes exist here: null handles, and a release that does nothing.
HANDLE CreateMutexA(void* security, BOOL initialOwner, const char* name);
HANDLE OpenMutexA(DWORD access, BOOL inherit, const char* name);
BOOL ReleaseMutex(HANDLE mutex);

// Time, on the disc writer's clock.
void Sleep(DWORD milliseconds);
// Seconds since 1970, the whole 64-bit value.
int64_t _time64(int64_t* out);
errno_t gmtime_s(struct tm* out, const int64_t* time);
// The time of a broken-down UTC time; the environment and the time zone stay as they are.
int64_t _mkgmtime(struct tm* time);

// The host's own interfaces (not a neighbour cache): one row per interface name that has an
// IPv4 address and a 6-byte link-layer address, in order of name. A size below what the rows
// need gets the needed size and ERROR_INSUFFICIENT_BUFFER; rows are written only with a size.
DWORD GetIpNetTable(MIB_IPNETTABLE* table, DWORD* size, BOOL order);
