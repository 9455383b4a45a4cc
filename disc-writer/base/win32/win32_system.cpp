// The synchronisation, time and network functions of the Win32 emulation layer.
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <new>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/base/win32/win32.h"

struct QvCriticalStrcut {
  pthread_mutex_t mutex;
  pthread_mutexattr_t attributes;
};

// The mutex is recursive, so a thread that already holds the section can enter it again and must
// leave it as many times as it entered. When the record can't be allocated, *section keeps its old
// value; when the mutex can't be made, it becomes null.
int InitializeCriticalSection(CRITICAL_SECTION* section) {
  if (!section) return EINVAL;
  QvCriticalStrcut* record = new (std::nothrow) QvCriticalStrcut;
  if (!record) return ENOMEM;
  pthread_mutexattr_init(&record->attributes);
  pthread_mutexattr_settype(&record->attributes, PTHREAD_MUTEX_RECURSIVE);
  const int result = pthread_mutex_init(&record->mutex, &record->attributes);
  if (result != 0) {
    pthread_mutexattr_destroy(&record->attributes);
    delete record;
    *section = nullptr;
    return result;
  }
  *section = record;
  return 0;
}

// Clearing *section makes a second call do nothing. No thread may hold the section at this point,
// since destroying a locked pthread mutex is undefined.
void DeleteCriticalSection(CRITICAL_SECTION* section) {
  if (!section || !*section) return;
  pthread_mutex_destroy(&(*section)->mutex);
  pthread_mutexattr_destroy(&(*section)->attributes);
  delete *section;
  *section = nullptr;
}

int EnterCriticalSection(CRITICAL_SECTION* section) {
  return section && *section ? pthread_mutex_lock(&(*section)->mutex) : EINVAL;
}

int LeaveCriticalSection(CRITICAL_SECTION* section) {
  return section && *section ? pthread_mutex_unlock(&(*section)->mutex) : EINVAL;
}

// The handle starts as null because InitializeCriticalSection leaves it untouched when memory runs
// out, and the destructor reads it later.
QvCriticalSection::QvCriticalSection() : m_section(new CRITICAL_SECTION(nullptr)) {
  InitializeCriticalSection(m_section);
}

QvCriticalSection::~QvCriticalSection() {
  DeleteCriticalSection(m_section);
  delete m_section;
}

void QvCriticalSection::Enter() { EnterCriticalSection(m_section); }
void QvCriticalSection::Leave() { LeaveCriticalSection(m_section); }

HANDLE CreateMutexA(void*, BOOL, const char*) { return nullptr; }
HANDLE OpenMutexA(DWORD, BOOL, const char*) { return nullptr; }
BOOL ReleaseMutex(HANDLE) { return 1; }

void Sleep(DWORD milliseconds) { tolva::sleep_for(std::chrono::milliseconds(milliseconds)); }

int64_t _time64(int64_t* out) {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(tolva::wall_now().time_since_epoch()).count();
  if (out) *out = now;
  return now;
}

// The result comes first and the time second, the reverse of gmtime_r. EINVAL also covers a time
// whose year does not fit struct tm.
errno_t gmtime_s(struct tm* out, const int64_t* time) {
  if (!out || !time) return EINVAL;
  const time_t t = static_cast<time_t>(*time);
  return gmtime_r(&t, out) ? 0 : EINVAL;
}

// timegm reads the fields as UTC, whatever the local time zone, and normalises them in the
// caller's struct.
int64_t _mkgmtime(struct tm* time) {
  if (!time) return -1;
  return static_cast<int64_t>(timegm(time));
}

// Rows describe this machine's own interfaces, one for each that has both an IPv4 address and a
// 6-byte hardware address. They come out in name order, as the map sorts them.
DWORD GetIpNetTable(MIB_IPNETTABLE* table, DWORD* size, BOOL) {
  ifaddrs* addresses = nullptr;
  if (getifaddrs(&addresses) != 0) return 0x80070032u;
  struct Interface {
    bool has_ipv4 = false;
    uint32_t ipv4 = 0;
    bool has_link = false;
    uint8_t link[6] = {};
  };
  // getifaddrs lists an interface once per address, so the IPv4 and the link entry arrive
  // separately and are joined here by name.
  std::map<std::string, Interface> by_name;
  for (ifaddrs* a = addresses; a; a = a->ifa_next) {
    if (!a->ifa_addr || !a->ifa_name) continue;
    Interface& entry = by_name[a->ifa_name];
    // The first IPv4 address of an interface wins. It stays in network byte order, as the socket
    // address holds it.
    if (a->ifa_addr->sa_family == AF_INET && !entry.has_ipv4) {
      entry.ipv4 = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
      entry.has_ipv4 = true;
    } else if (a->ifa_addr->sa_family == AF_PACKET) {
      const auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      if (link->sll_halen == 6 && !entry.has_link) {
        std::memcpy(entry.link, link->sll_addr, 6);
        entry.has_link = true;
      }
    }
  }
  freeifaddrs(addresses);
  DWORD rows = 0;
  for (const auto& [name, entry] : by_name) rows += entry.has_ipv4 && entry.has_link;
  const DWORD needed = rows * sizeof(MIB_IPNETROW) + 20;
  // This test comes before the one for a null table, so a caller can pass size 0 without a table
  // to learn the bytes needed. Even with no rows the 20 bytes are asked for.
  if (size && *size < needed) {
    *size = needed;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  if (!table) return 0;
  if (!size) return ERROR_INVALID_PARAMETER;  // nothing bounds the rows
  table->dwNumEntries = rows;
  DWORD i = 0;
  for (const auto& [name, entry] : by_name) {
    // The same condition as in the count above, so i ends at exactly the number of rows the size
    // check allowed for.
    if (!entry.has_ipv4 || !entry.has_link) continue;
    MIB_IPNETROW& row = (static_cast<MIB_IPNETROW*>(table->table))[i];
    std::memset(&row, 0, sizeof row);
    row.dwIndex = i;
    row.dwPhysAddrLen = 6;
    std::memcpy(row.bPhysAddr, entry.link, 6);
    row.dwAddr = entry.ipv4;
    row.dwType = 4;
    ++i;
  }
  return 0;
}
