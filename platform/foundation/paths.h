// Where the suite keeps its files. QUARN_HOME, when set, roots every file the suite writes
// (tests always set it); otherwise the usual per-user places are used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quarn::paths {

// $QUARN_HOME, or "" when unset.
std::string quarn_home();

// Runtime directory for sockets, notification endpoints and shared-memory names:
// $QUARN_HOME/run, else /var/tmp/quarn-<euid>. Created 0700 when missing. Returns "" and sets
// *error (when given) if it cannot be created, is not a directory, or belongs to another user:
// a directory someone else owns could hand our sockets to them.
std::string runtime_dir(std::string* error = nullptr);

// Per-user data directory (file store, saved data, recordings): $QUARN_HOME, else
// $XDG_DATA_HOME/quarn, else ~/.local/share/quarn. Not created.
std::string data_dir();

// Per-user configuration directory (user-defaults domains): $QUARN_HOME/defaults, else
// $XDG_CONFIG_HOME/quarn, else ~/.config/quarn. Not created.
std::string defaults_dir();

// Per-user caches directory: $QUARN_HOME/cache, else $XDG_CACHE_HOME/quarn, else
// ~/.cache/quarn. Not created.
std::string cache_dir();

// Machine-wide directories shared by every user of the host: preferences domains
// ($QUARN_HOME/machine/defaults, else /etc/quarn/defaults) and application data
// ($QUARN_HOME/machine/data, else /var/lib/quarn). Not created; usually writable by the
// administrator only.
std::string machine_defaults_dir();
std::string machine_data_dir();

// Root of the tuner server's partition file store: $QUARN_HOME/store, else <data_dir>/store.
std::string store_root();

// Creates a directory and its missing parents with the given mode (the umask is left alone,
// so the mode is an upper bound). Returns false and sets errno on failure.
bool make_dirs(const std::string& path, unsigned mode = 0700);

// Writes the bytes to "<path>.tmp" (mode 0600), flushes them to the disk and renames the file
// over path, so that a reader sees the old file or the whole new one. False (the old file
// left as it was) on any failure.
bool write_file_atomically(const std::string& path, const void* data, size_t length);

// Reads the whole file into out (replacing what it held) with sized reads, not byte by byte.
// False (out empty) when the file cannot be opened or read.
bool read_file(const std::string& path, std::vector<uint8_t>& out);

// Joins two path pieces with exactly one '/'.
std::string join(const std::string& a, const std::string& b);

}  // namespace quarn::paths
