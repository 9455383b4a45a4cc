/*
 * Reduces an event or a recording to a name and a detail string, which meet in
 * openWebForEventName. That takes an address from the details, checks it and opens it, or falls
 * back to the search for the name. Both paths pass isWebAddress before open, so no unparsed string
 * reaches the link opener. The class keeps no state of its own.
 */
#include "tv-app/ui/player/weblink_utility.h"

#include <QString>
#include <QUrl>

#include "platform/defaults/user_defaults.h"
#include "platform/ui/link_opener.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/neighbours.h"
#include "tv-app/shell/ui_utility.h"

namespace mirsk {

namespace {

bool open(const std::string& url) { return quarn::ui::openLink(url); }

std::string withoutNul(std::string s) {
  std::erase(s, '\0');
  return s;
}

// The text from `start` up to the first carriage return, line feed or space.
std::string candidateAt(const std::string& text, size_t start) {
  // halfWidth has already turned an ideographic space into an ASCII one, so that ends the address
  // too.
  const size_t end = text.find_first_of("\r\n ", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Only an http or https address with a host is handed to the browser: anything else a
// broadcast text holds (another scheme, a bare word) is searched for instead.
bool isWebAddress(const std::string& address) {
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  return (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

}  // namespace

void WeblinkUtility::setOpener(Opener o) { quarn::ui::setLinkOpener(std::move(o)); }

std::string WeblinkUtility::halfWidth(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    // U+FF01..U+FF5E are EF BC 81..EF BD 9E; U+3000 is E3 80 80.
    if (b0 == 0xEF && i + 2 < utf8.size()) {
      const auto b1 = static_cast<unsigned char>(utf8[i + 1]), b2 = static_cast<unsigned char>(utf8[i + 2]);
      // The lead byte supplies the top four bits and each continuation byte six more: EF BD 88
      // gives U+FF48, which becomes 0x68, an h. Other three-byte characters are copied byte by
      // byte.
      const unsigned cp = 0xF000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
      if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80 && cp >= 0xFF01 && cp <= 0xFF5E) {
        out += static_cast<char>(cp - 0xFF01 + 0x21);
        i += 2;
        continue;
      }
    } else if (b0 == 0xE3 && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0x80 &&
               static_cast<unsigned char>(utf8[i + 2]) == 0x80) {
      out += ' ';
      i += 2;
      continue;
    }
    out += utf8[i];
  }
  return out;
}

std::optional<std::string> WeblinkUtility::addressInDescription(const std::string& description) {
  const std::string text = halfWidth(description);
  std::optional<std::string> address;
  if (size_t at = text.find("http:"); at != std::string::npos) address = candidateAt(text, at);
  // Runs second so that an https address replaces an http one wherever each stands in the text.
  if (size_t at = text.find("https:"); at != std::string::npos) address = candidateAt(text, at);
  if (address) return address;
  for (const char* start : {"www", "ani."}) {
    if (size_t at = text.find(start); at != std::string::npos) return "http://" + candidateAt(text, at);
  }
  return std::nullopt;
}

bool WeblinkUtility::openWebForEvent(const std::optional<Event>& event) {
  if (!event) return false;
  return openWebForEventName(event->eventName.value_or(""), detailStringFromEventInfo(*event));
}

bool WeblinkUtility::openWebForMediaContent(const MediaContent* content) {
  if (!content) return false;
  return openWebForEventName(content->values().eventName.value_or(""), detailStringFromMediaContent(*content));
}

bool WeblinkUtility::openWebForEventName(const std::string& name, const std::string& description) {
  const std::optional<std::string> found = addressInDescription(description);
  if (!found) return openWebFoGoogleSearch(name);
  const std::string address = withoutNul(*found);
  if (!isWebAddress(address)) return openWebFoGoogleSearch(name);
  return open(address);
}

bool WeblinkUtility::openWebFoGoogleSearch(const std::string& name) {
  const std::string title = filterAribGaiji(name);
  if (title.empty()) return false;
  const std::string query = localizedString("Bangumi") + " " + title;
  const std::string engine = quarn::UserDefaults::standard()
                                 .string(kWebSearchEngineAddressKey)
                                 .value_or(kDefaultWebSearchEngineAddress);
  // Encoding the phrase keeps a name from adding parameters: A&B is sent as A%26B. The engine text
  // is joined as it stands, so the setting has to end in a slash.
  const QByteArray encoded = QUrl::toPercentEncoding(QString::fromStdString(query));
  const std::string address = withoutNul(engine + "search?ie=UTF-8&q=" + encoded.toStdString());
  // The engine comes from a setting, so it passes the same check; one without an http or https
  // scheme opens nothing.
  if (!isWebAddress(address)) return false;
  return open(address);
}

}  // namespace mirsk
