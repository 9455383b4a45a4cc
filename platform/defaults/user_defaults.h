// User-defaults domains. A domain is one JSON file, <dir>/<domain>.json, with large data
// values in files of <dir>/<domain>.blobs/. Several processes (and several objects in one
// process) may share a domain: synchronize() merges this object's changes into the file under
// an exclusive flock of <dir>/<domain>.lock and writes it atomically (temp file, fsync,
// rename), so no process loses another's keys; it also reads what others wrote, which reads
// see only after it. Changes not yet synchronized are written by the destructor.
// Every operation is thread-safe.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace quarn {

class UserDefaults {
 public:
  // Data values of at least this many bytes are kept in files beside the domain.
  static constexpr size_t kBlobThreshold = 64 * 1024;

  // The domain `domain` in `dir` ("" = paths::defaults_dir()). The domain name must be a
  // plain file name; an invalid one gives an object on which every write fails.
  explicit UserDefaults(std::string domain, std::string dir = "");
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // The running program's own domain: named by the main bundle's identifier (else its
  // name), in paths::defaults_dir(). reset_standard() drops it (tests); the next call makes
  // a new one from the current bundle and directory.
  static UserDefaults& standard();
  static void reset_standard();

  const std::string& domain() const { return domain_; }
  const std::string& path() const { return path_; }

  // The stored value, else the registered default, else null.
  Value object(const std::string& key) const;
  bool contains(const std::string& key) const { return !object(key).is_null(); }
  // Typed reads in the manner of a defaults store (see Value's converting readers):
  // string() also gives a number's text; data/array/dictionary need that exact kind;
  // string_array() needs an array of strings only.
  std::optional<std::string> string(const std::string& key) const;
  int64_t integer(const std::string& key) const { return object(key).to_integer(); }
  double real(const std::string& key) const { return object(key).to_real(); }
  bool boolean(const std::string& key) const { return object(key).to_bool(); }
  std::optional<Data> data(const std::string& key) const;
  std::optional<Array> array(const std::string& key) const;
  std::optional<Dictionary> dictionary(const std::string& key) const;
  std::optional<std::vector<std::string>> string_array(const std::string& key) const;

  // Stores a value; a null value removes the key.
  void set(const std::string& key, Value value);
  void remove(const std::string& key);

  // Forgets the changes not yet synchronized.
  void discard_changes();

  // Fallbacks for absent keys; never written to the file. Later registrations win.
  void register_defaults(const Dictionary& defaults);

  // Writes this object's changes and reads everyone else's. False when the domain could
  // not be written (the changes are kept for the next try) or read.
  bool synchronize();

  // Removes the whole persistent domain (file and blobs) and forgets every stored value and
  // pending change; registered defaults stay. False when the files could not be removed.
  bool remove_domain();

  // Keys stored in the domain (not the registered ones), in order.
  std::vector<std::string> keys() const;
  Dictionary persistent_values() const;

 private:
  struct Impl;
  std::string domain_;
  std::string dir_;
  std::string path_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarn
