// The genre table of programme information: names of the ARIB STD-B10 content genres from
// the resource EPGGenres.csv (Shift-JIS, lines split at "\r", three fields "main,sub,name"; the
// string tables' folder of the viewer's language may hold its own),
// keyed "m-*" for a main genre and "m-s" for a sub-genre. Built completely once per process
// (even when threads ask together); a resource that cannot be read gives no table and the
// next use tries again.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace mirsk {

using GenreTable = std::map<std::string, std::string>;

// The table from the install's resources, or null.
std::shared_ptr<const GenreTable> EPGGenres();
// The table of Shift-JIS CSV bytes (empty when the text cannot be converted).
GenreTable parseGenreTable(const std::string& shift_jis_text);
// Forgets the table (tests that change the resources directory).
void resetGenreTable();

std::optional<std::string> mainGenreString(unsigned main_genre);
std::optional<std::string> subGenreString(unsigned main_genre, unsigned sub_genre);
// The name of genres 0 to 11 when the table has it, else the name of 15 ("other").
std::optional<std::string> genreName(unsigned index);
// The first index 0 to 11 whose name equals name; 15 when none does.
unsigned genreIndex(const std::string& name);

// Shift-JIS bytes as UTF-8, or nothing when they are not Shift-JIS.
std::optional<std::string> shiftJisToUtf8(const std::string& bytes);
// UTF-8 as Shift-JIS bytes, or nothing when a character has no Shift-JIS form.
std::optional<std::string> utf8ToShiftJis(const std::string& text);
// The same in the Windows form of Shift-JIS (CP932), as broadcast texts are measured.
std::optional<std::string> utf8ToCp932(const std::string& text);

}  // namespace mirsk
