// The genre colour pane's view: a header line and a table of the thirteen genre rows (tick,
// colour, name) over a GenreViewController, which it drives when a tick changes. The object
// name of the table is "genreTable", of the header "settingEpgGenreHeader".
#pragma once

#include <memory>

class QWidget;

namespace mirsk {

class GenreViewController;

// A new pane over the controller (which must outlive it); the caller owns the widget.
QWidget* makeGenreView(GenreViewController& controller, QWidget* parent = nullptr);

}  // namespace mirsk
