/*
 * Loads the genre names from a Shift-JIS resource and answers lookups by number or by name. Each
 * lookup goes through EPGGenres, which builds the table on first need under a mutex and then hands
 * out the same shared, constant table. The character conversions at its base are also offered to
 * other code. Name lookups fall back to genre 15, so callers get nothing only when that entry or
 * the table is absent.
 */
#include "tv-app/model/genres.h"

#include <iconv.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"
#include "platform/ui/strings.h"

namespace mirsk {

namespace {

std::mutex g_mutex;
std::shared_ptr<const GenreTable> g_table;

// With skip_empty false, empty pieces count as fields: "1,,x" gives three, and a text ending in
// the separator gives an empty last one. parseGenreTable needs this for its field count.
std::vector<std::string> split(const std::string& text, char sep, bool skip_empty) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(sep, start);
    std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!skip_empty || !piece.empty()) out.push_back(std::move(piece));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::optional<std::string> convert(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Four output bytes for each input byte, plus four, leave ample room for the conversions used
  // here, so one iconv call does the whole text.
  std::string out(in.size() * 4 + 4, '\0');
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  const size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  // iconv reports -1 for an invalid sequence and for a character cut off at the end, and the
  // partial output is then dropped.
  if (r == static_cast<size_t>(-1)) return std::nullopt;
  out.resize(out.size() - dst_left);
  return out;
}

std::optional<std::string> lookup(const std::string& key) {
  // The local shared pointer keeps the table alive during the search even if resetGenreTable runs
  // meanwhile.
  auto table = EPGGenres();
  if (!table) return std::nullopt;
  auto it = table->find(key);
  if (it == table->end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<std::string> shiftJisToUtf8(const std::string& bytes) {
  return convert("UTF-8", "SHIFT_JIS", bytes);
}

std::optional<std::string> utf8ToShiftJis(const std::string& text) {
  return convert("SHIFT_JIS", "UTF-8", text);
}

std::optional<std::string> utf8ToCp932(const std::string& text) { return convert("CP932", "UTF-8", text); }

GenreTable parseGenreTable(const std::string& shift_jis_text) {
  GenreTable table;
  std::optional<std::string> text = shiftJisToUtf8(shift_jis_text);
  if (!text) return table;
  for (const std::string& line : split(*text, '\r', true)) {
    std::vector<std::string> fields = split(line, ',', false);
    // A name that itself contains a comma makes four fields and the line is skipped, as is a lone
    // "\n" after the last "\r".
    if (fields.size() != 3 || fields[2].empty()) continue;
    // A line break of the file's own ("\r\n") leaves its "\n" at the next line's start.
    std::string main = fields[0];
    if (!main.empty() && main[0] == '\n') main.erase(0, 1);
    // "7,*,Name" is stored under "7-*". When a key repeats, the later line wins.
    table[main + "-" + fields[1]] = fields[2];
  }
  return table;
}

std::shared_ptr<const GenreTable> EPGGenres() {
  // Held while the file is read, so threads that arrive during the first load wait and then share
  // its result.
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_table) return g_table;
  // The viewer's language's table when the string tables have one, else the bundle's.
  const std::string resources = quarn::install::resources_dir();
  std::ifstream in(quarn::paths::join(resources, "strings/" + quarn::ui::string_table_language() + "/EPGGenres.csv"),
                   std::ios::binary);
  // A successful open clears the failure state left by the first attempt, so the stream can be
  // reused.
  if (!in) in.open(quarn::paths::join(resources, "EPGGenres.csv"), std::ios::binary);
  if (!in) return nullptr;
  std::stringstream bytes;
  bytes << in.rdbuf();
  // A file that opens but cannot be converted leaves an empty table, which is kept like any other
  // until resetGenreTable; only a failed open is tried again.
  g_table = std::make_shared<const GenreTable>(parseGenreTable(bytes.str()));
  return g_table;
}

void resetGenreTable() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_table.reset();
}

std::optional<std::string> mainGenreString(unsigned m) { return lookup(std::to_string(m) + "-*"); }

std::optional<std::string> subGenreString(unsigned m, unsigned s) {
  return lookup(std::to_string(m) + "-" + std::to_string(s));
}

// Index 13 goes straight to "15-*"; index 5 gets there only if the table has no "5-*".
std::optional<std::string> genreName(unsigned index) {
  if (index <= 11) {
    if (auto name = mainGenreString(index)) return name;
  }
  return mainGenreString(15);
}

unsigned genreIndex(const std::string& name) {
  for (unsigned i = 0; i <= 11; ++i) {
    // An empty optional never equals a string, so without a table the result is 15. When two
    // genres share a name, the lower index wins.
    if (genreName(i) == name) return i;
  }
  return 15;
}

}  // namespace mirsk
