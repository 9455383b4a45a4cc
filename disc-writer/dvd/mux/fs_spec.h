// CFSSpec: a file reference of the multiplexer, a shared path text (none = empty). Copies share
// the text; two references are equal when both are empty or their texts are equal.
#pragma once

#include <memory>
#include <string>

class CFSSpec {
 public:
  CFSSpec() = default;
  explicit CFSSpec(const std::string& path) : url_(std::make_shared<const std::string>(path)) {}

  bool IsEmpty() const { return !url_; }
  // The path text, or null for an empty reference.
  const char* Path() const { return url_ ? url_->c_str() : nullptr; }

  bool operator==(const CFSSpec& other) const {
    if (!url_ || !other.url_) return !url_ && !other.url_;
    return *url_ == *other.url_;
  }
  bool operator!=(const CFSSpec& other) const { return !(*this == other); }

  // The core's one empty reference.
  static const CFSSpec& Empty();

 private:
  std::shared_ptr<const std::string> url_;
};
