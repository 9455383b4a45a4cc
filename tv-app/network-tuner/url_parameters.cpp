/*
 * Compares parameter names as plain text, with no decoding, and has() also serves absent() to
 * check both the URL and the output built so far.
 */
#include "tv-app/network-tuner/url_parameters.h"

namespace url_parameters {

bool has(std::string_view url, std::string_view name) {
  if (name.empty()) return false;
  for (size_t at = url.find(name); at != std::string_view::npos; at = url.find(name, at + 1)) {
    // A hit inside a longer name does not count: "transcode" in "?xtranscode=no" follows an 'x',
    // so the search goes on one character later.
    if (at == 0 || (url[at - 1] != '&' && url[at - 1] != '?')) continue;
    const size_t end = at + name.size();
    if (end == url.size() || url[end] == '=' || url[end] == '&') return true;
  }
  return false;
}

std::string absent(std::string_view url, std::string_view params) {
  std::string out;
  size_t at = 0;
  while (at < params.size()) {
    if (params[at] == '&') {
      ++at;
      continue;
    }
    size_t end = params.find('&', at);
    if (end == std::string_view::npos) end = params.size();
    const std::string_view one = params.substr(at, end - at);
    const std::string_view name = one.substr(0, one.find('='));
    // A parameter named twice in params itself goes once too.
    if (!has(url, name) && !has(out, name)) {
      out += '&';
      out += one;
    }
    at = end;
  }
  return out;
}

}  // namespace url_parameters
