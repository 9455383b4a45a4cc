// The query parameters that a player adds to a tuner's stream URL ("&transcode=no",
// "&dualMono=LL"): a URL from the tuner may carry some of them already, and a parameter given
// twice reaches the tuner's parser twice.
#pragma once

#include <string>
#include <string_view>

namespace url_parameters {

// Whether the URL has a parameter of that name, after a '?' or a '&' ("transcode" in
// ".../65.bz1&transcode=no").
bool has(std::string_view url, std::string_view name);

// The parameters of params ("&a=1&b=2") that the URL does not have yet, in their order, each
// with its '&'.
std::string absent(std::string_view url, std::string_view params);

}  // namespace url_parameters
