// The user's keychain of generic passwords: one secret (opaque bytes) per service and account,
// kept as a file of mode 0600 under <data dir>/secrets (QUARN_HOME/secrets in tests), in a
// folder of mode 0700. Writes are atomic (temporary file, fsync, rename). Secrets are never
// logged. Any thread; each call works on the file alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarn::keychain {

// The item's bytes, or none when there is no item (or it cannot be read).
std::optional<std::vector<uint8_t>> find_generic_password(const std::string& service, const std::string& account);
// Stores (replaces) the item; false when it cannot be written.
bool set_generic_password(const std::string& service, const std::string& account, const std::vector<uint8_t>& secret);
// Removes the item; true when none is left.
bool delete_generic_password(const std::string& service, const std::string& account);
// The item's file (tests check its mode).
std::string item_path(const std::string& service, const std::string& account);

}  // namespace quarn::keychain
