// stands in for: tv-app/cloud/cloud_download_url.cpp
// The cloud object-store client's download URL: no cloud storage is reachable, so every
// request fails and the callers run their failure paths.
#include "tv-app/network-tuner/cloud_access.h"

int cloudGetDownloadUrl(const std::string&, const std::string&, std::string& url) {
  url.clear();
  return -1;
}
