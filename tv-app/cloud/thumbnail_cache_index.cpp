/*
 * Writes and reads the thumbnail cache's index as an XML property list, and forms and recognises
 * the names of thumbnail files. Writing goes record by record into one string. Reading runs a
 * single Reader forward through the text: the prolog, the plist and array tags, then one dict
 * after another through readRecord, which shares the Reader's position. A departure from the
 * expected form refuses the whole text, so a caller gets all the records or none. The file-name
 * functions stand apart from the index text and share no state with it.
 */
#include "tv-app/cloud/thumbnail_cache_index.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace mirsk {

namespace {

// Quotes may stay as they are, because the result goes between tags and never into an attribute.
std::string escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Whole seconds in UTC: a fraction is lost, so 12.7 comes back as 12 when the index is read. UTC
// keeps the text the same in every time zone.
std::string dateText(double seconds) {
  const time_t t = time_t(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::optional<double> dateFromText(const std::string& text) {
  struct tm tm {};
  char z = 0;
  int used = 0;
  // %n is not counted in the result, so 7 means six numbers and the closing letter. Comparing its
  // offset with the size refuses anything after the "Z".
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &z, &used) != 7 ||
      z != 'Z' || size_t(used) != text.size())
    return std::nullopt;
  // struct tm counts years from 1900 and months from 0, so 2020-03 becomes 120 and 2. timegm reads
  // the fields as UTC, the counterpart of gmtime_r above.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return double(timegm(&tm));
}

// A strict reader of the subset written above.
class Reader {
 public:
  // Keeps a reference and no copy, so the text must outlive the reader.
  explicit Reader(const std::string& text) : s_(text) {}

  void skipSpace() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t')) ++at_;
  }
  // Skips the declaration, the document type and comments.
  void skipProlog() {
    for (;;) {
      skipSpace();
      // at_ never passes the size, which compare still accepts as a start; at the end of the text
      // neither mark matches and the loop stops.
      if (s_.compare(at_, 2, "<?") == 0 || s_.compare(at_, 2, "<!") == 0) {
        const size_t end = s_.find('>', at_);
        at_ = end == std::string::npos ? s_.size() : end + 1;
      } else {
        return;
      }
    }
  }
  // The next tag's name ("/name" for an end tag, "name/" for an empty one); none at the end.
  std::optional<std::string> tag() {
    skipSpace();
    if (at_ >= s_.size() || s_[at_] != '<') return std::nullopt;
    const size_t end = s_.find('>', at_);
    if (end == std::string::npos) return std::nullopt;
    std::string inside = s_.substr(at_ + 1, end - at_ - 1);
    at_ = end + 1;
    const size_t space = inside.find(' ');
    // Drops attributes but keeps the mark of an empty tag: "plist version=..." becomes "plist",
    // and an empty tag with attributes still ends in "/".
    if (space != std::string::npos) inside = inside.substr(0, space) + (inside.back() == '/' ? "/" : "");
    return inside;
  }
  // The text up to the next '<', unescaped; none for an entity it does not know.
  std::optional<std::string> text() {
    const size_t end = s_.find('<', at_);
    if (end == std::string::npos) return std::nullopt;
    const std::string raw = s_.substr(at_, end - at_);
    // Stays on the '<', so that the next tag() starts there.
    at_ = end;
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') {
        out += raw[i];
        continue;
      }
      const size_t semi = raw.find(';', i);
      if (semi == std::string::npos) return std::nullopt;
      // Each entity is decoded once and its result is not looked at again, so "&amp;lt;" gives the
      // text "&lt;" and not "<".
      const std::string entity = raw.substr(i + 1, semi - i - 1);
      if (entity == "amp") out += '&';
      else if (entity == "lt") out += '<';
      else if (entity == "gt") out += '>';
      else if (entity == "quot") out += '"';
      else if (entity == "apos") out += '\'';
      else return std::nullopt;
      i = semi;
    }
    return out;
  }
  // <name>text</name> after the opening tag has been read.
  std::optional<std::string> element(const std::string& name) {
    std::optional<std::string> t = text();
    // text() stops at the first '<', so an element with another inside it meets the wrong tag here
    // and is refused.
    if (!t || tag() != "/" + name) return std::nullopt;
    return t;
  }
  bool atEnd() {
    skipSpace();
    return at_ >= s_.size();
  }

 private:
  const std::string& s_;
  size_t at_ = 0;
};

std::optional<uint64_t> unsignedFrom(const std::string& text) {
  // 20 digits is the length of the largest 64-bit value, 18446744073709551615. For 20 digits
  // beyond it, strtoull gives that largest value.
  if (text.empty() || text.size() > 20) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  return std::strtoull(text.c_str(), nullptr, 10);
}

// Starts just after the opening dict tag and reads up to and including "/dict". Members may come
// in any order, and a repeated one replaces the earlier value.
std::optional<ThumbnailCacheRecord> readRecord(Reader& r) {
  ThumbnailCacheRecord rec;
  // One bit for each member found: 1 serviceId, 2 broadcastIndex, 4 eventId, 8 startTime, 16
  // thumbnailFileName.
  int seen = 0;
  for (;;) {
    std::optional<std::string> t = r.tag();
    if (t == "/dict") break;
    if (t != "key") return std::nullopt;
    const std::optional<std::string> key = r.element("key");
    std::optional<std::string> kind = r.tag();
    if (!key || !kind) return std::nullopt;
    // An empty string tag has no text and no end tag to read, so its value is given here.
    std::optional<std::string> value = *kind == "string/" ? std::optional<std::string>("") : r.element(*kind);
    if (!value) return std::nullopt;
    if (*kind == "integer" && (*key == "serviceId" || *key == "broadcastIndex" || *key == "eventId")) {
      const std::optional<uint64_t> n = unsignedFrom(*value);
      if (!n) return std::nullopt;
      (*key == "serviceId" ? rec.serviceId : *key == "broadcastIndex" ? rec.broadcastIndex : rec.eventId) = *n;
      seen |= *key == "serviceId" ? 1 : *key == "broadcastIndex" ? 2 : 4;
    } else if (*kind == "date" && *key == "startTime") {
      const std::optional<double> d = dateFromText(*value);
      if (!d) return std::nullopt;
      rec.startTime = *d;
      seen |= 8;
    } else if ((*kind == "string" || *kind == "string/") && *key == "thumbnailFileName") {
      rec.thumbnailFileName = *value;
      seen |= 16;
    }
    // Other members are passed over.
  }
  // 15 is 1 + 2 + 4 + 8: the three numbers and the date are required, the file name is not. A
  // required member of the wrong kind sets no bit, so it too ends here.
  if ((seen & 15) != 15) return std::nullopt;
  return rec;
}

}  // namespace

std::string thumbnailCacheIndexText(const std::vector<ThumbnailCacheRecord>& records) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<array>\n";
  for (const ThumbnailCacheRecord& r : records) {
    out += "\t<dict>\n";
    out += "\t\t<key>broadcastIndex</key>\n\t\t<integer>" + std::to_string(r.broadcastIndex) + "</integer>\n";
    out += "\t\t<key>eventId</key>\n\t\t<integer>" + std::to_string(r.eventId) + "</integer>\n";
    out += "\t\t<key>serviceId</key>\n\t\t<integer>" + std::to_string(r.serviceId) + "</integer>\n";
    out += "\t\t<key>startTime</key>\n\t\t<date>" + dateText(r.startTime) + "</date>\n";
    out += "\t\t<key>thumbnailFileName</key>\n\t\t<string>" + escaped(r.thumbnailFileName) + "</string>\n";
    out += "\t</dict>\n";
  }
  out += "</array>\n</plist>\n";
  return out;
}

// A missing tag compares unequal to every name, so text that stops early fails at the next check.
std::optional<std::vector<ThumbnailCacheRecord>> thumbnailCacheIndexFromText(const std::string& text) {
  Reader r(text);
  r.skipProlog();
  if (r.tag() != "plist") return std::nullopt;
  std::vector<ThumbnailCacheRecord> records;
  std::optional<std::string> t = r.tag();
  if (t == "array/") {
    // an empty array
  } else if (t == "array") {
    for (;;) {
      t = r.tag();
      if (t == "/array") break;
      if (t != "dict") return std::nullopt;
      std::optional<ThumbnailCacheRecord> rec = readRecord(r);
      if (!rec) return std::nullopt;
      records.push_back(std::move(*rec));
    }
  } else {
    return std::nullopt;
  }
  // White space alone may follow the closing tag.
  if (r.tag() != "/plist" || !r.atEnd()) return std::nullopt;
  return records;
}

// For example, 1, 1024 and 77 give "1-1024-77.thumb". The three numbers name the file, so equal
// triples share one.
std::string thumbnailFileName(uint64_t broadcastIndex, uint64_t serviceId, uint64_t eventId) {
  return std::to_string(broadcastIndex) + "-" + std::to_string(serviceId) + "-" + std::to_string(eventId) + ".thumb";
}

// Accepts the form thumbnailFileName writes: three runs of 1 to 20 digits joined by hyphens, then
// the ending. A name with a slash or a space cannot pass.
bool isThumbnailFileName(const std::string& name) {
  size_t at = 0;
  for (int part = 0; part < 3; ++part) {
    const size_t start = at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
    if (at == start || at - start > 20) return false;
    if (part < 2) {
      if (at >= name.size() || name[at] != '-') return false;
      ++at;
    }
  }
  // The rest must be the ending exactly, so "1-2-3.thumb.tmp" is refused.
  return name.compare(at, std::string::npos, ".thumb") == 0;
}

}  // namespace mirsk
