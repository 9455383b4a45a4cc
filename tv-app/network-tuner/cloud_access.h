// The cloud object-store client as the control point uses it, declared on the control point's
// floor and defined by the cloud services above it (one client instance for the process).
#pragma once

#include <string>

// A temporary signed download URL of an object in a user's cloud storage: 0 with url set, or
// non-zero on any failure.
int cloudGetDownloadUrl(const std::string& userId, const std::string& objectPath,
                        std::string& url);
