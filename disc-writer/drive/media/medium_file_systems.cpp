/*
 * Keeps one process-wide table of functions behind a mutex and hands out copies, so callers use
 * theirs after the lock is released.
 */
#include "disc-writer/drive/media/medium_file_systems.h"

#include <mutex>

namespace {

std::mutex g_lock;
ODFS_MEDIUM_FILE_SYSTEM_PEERS g_peers{};

}  // namespace

void SetMediumFileSystemPeers(const ODFS_MEDIUM_FILE_SYSTEM_PEERS* peers) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_peers = peers ? *peers : ODFS_MEDIUM_FILE_SYSTEM_PEERS{};
}

ODFS_MEDIUM_FILE_SYSTEM_PEERS GetMediumFileSystemPeers() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_peers;
}
