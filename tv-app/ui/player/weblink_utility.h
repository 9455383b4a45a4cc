// WeblinkUtility: the on-screen displays' search command. It looks for a web address in a
// programme's descriptions (full-width characters read as their half-width forms; an "https:"
// address before an "http:" one, then one starting "www" or "ani.") and opens it in the user's
// browser. An address is opened only when it parses as an http or https URL with a host;
// without one, or when the text found is no such URL, it opens a web search for the programme's
// name (its ARIB external characters dropped) at the search engine of the setting
// "WebSearchEngineAddress". Main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "tv-app/model/event.h"
#include "tv-app/model/media_content.h"

namespace mirsk {

// The setting that holds the search engine's address (its scheme, host and a trailing slash).
inline constexpr const char* kWebSearchEngineAddressKey = "WebSearchEngineAddress";
inline constexpr const char* kDefaultWebSearchEngineAddress = "https://www.google.com/";

class WeblinkUtility {
 public:
  // Opens a URL in the browser: true when it was handed over. It is the application's link
  // opener (platform/ui/link_opener.h); tests install their own and reset it with an empty function.
  using Opener = std::function<bool(const std::string& url)>;
  static void setOpener(Opener opener);

  // False without a programme.
  static bool openWebForEvent(const std::optional<Event>& event);
  static bool openWebForMediaContent(const MediaContent* content);
  // True when a page was opened.
  static bool openWebForEventName(const std::string& name, const std::string& description);
  static bool openWebFoGoogleSearch(const std::string& name);

  // The address the description offers, before it is checked; none without one.
  static std::optional<std::string> addressInDescription(const std::string& description);
  // Full-width ASCII forms (U+FF01 to U+FF5E) and the ideographic space as ASCII.
  static std::string halfWidth(const std::string& utf8);
};

}  // namespace mirsk
