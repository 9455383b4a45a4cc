// The application's link opener: hands a web address to the user's browser (the desktop's
// default handler). Tests and probes install their own and reset it with an empty function.
#pragma once

#include <functional>
#include <string>

namespace quarn::ui {

// True when the address was handed over.
using LinkOpener = std::function<bool(const std::string& url)>;
void setLinkOpener(LinkOpener opener);
bool openLink(const std::string& url);

}  // namespace quarn::ui
