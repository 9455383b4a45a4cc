/*
 * Builds a table of genres from a controller and sends tick changes back to it. makeGenreColorPane
 * bundles a controller with its view in one widget, while makeGenreView works over a controller
 * owned elsewhere. The header and rows are read once, during construction, so the controller has
 * to be ready before the view is made.
 */
#include "tv-app/ui/epg/genre_view.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include "tv-app/shell/ui_utility.h"
#include "tv-app/shell/window_controllers.h"
#include "tv-app/ui/epg/genre_view_controller.h"

namespace mirsk {

QWidget* makeGenreView(GenreViewController& controller, QWidget* parent) {
  auto* pane = new QWidget(parent);
  pane->setObjectName("GenreViewController");
  auto* layout = new QVBoxLayout(pane);
  auto* header = new QLabel(QString::fromStdString(controller.header()), pane);
  header->setObjectName("settingEpgGenreHeader");
  layout->addWidget(header);
  auto* table = new QTableWidget(static_cast<int>(controller.rows().size()), 3, pane);
  table->setObjectName("genreTable");
  table->horizontalHeader()->setVisible(false);
  table->verticalHeader()->setVisible(false);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  for (int r = 0; r < static_cast<int>(controller.rows().size()); ++r) {
    // Table row r matches index r in the controller's rows, and the same number goes back to
    // checkBoxClicked.
    const Genre& g = controller.rows()[r];
    auto* tick = new QTableWidgetItem();
    // Replacing the default flags also removes editing, so the cell can be ticked but not typed
    // into.
    tick->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    tick->setCheckState(g.checked ? Qt::Checked : Qt::Unchecked);
    table->setItem(r, 0, tick);
    // The genre's colour stands for the sidebar genre image.
    auto* colour = new QTableWidgetItem();
    colour->setFlags(Qt::ItemIsEnabled);
    // Row 12 takes its colour from index 15, the others from their own number; without a colour
    // the background stays unset.
    if (auto c = genreColor(g.row == 12 ? 15 : g.row)) colour->setBackground(QColor(c->red, c->green, c->blue));
    if (auto image = g.displayGenreColor()) colour->setToolTip(QString::fromStdString(*image));
    table->setItem(r, 1, colour);
    auto* name = new QTableWidgetItem(QString::fromStdString(g.displayGenreName()));
    name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    table->setItem(r, 2, name);
  }
  table->resizeColumnsToContents();
  table->horizontalHeader()->setStretchLastSection(true);
  // Connected after the filling loop, because setting items also emits itemChanged and would reach
  // the controller as clicks. With pane as context, the connection ends when the pane is
  // destroyed.
  QObject::connect(table, &QTableWidget::itemChanged, pane, [&controller](QTableWidgetItem* item) {
    if (item->column() != 0) return;
    controller.checkBoxClicked(item->row(), item->checkState() == Qt::Checked);
  });
  layout->addWidget(table);
  return pane;
}

QWidget* makeGenreColorPane(QWidget* parent) {
  // The holder owns the controller, which the view's table drives.
  class Holder : public QWidget {
   public:
    explicit Holder(QWidget* parent) : QWidget(parent) {}
    GenreViewController controller;
  };
  auto* holder = new Holder(parent);
  holder->setObjectName("EpgGenre");
  // Must precede makeGenreView, which would not pick up later changes to the header or rows.
  holder->controller.awakeFromNib();
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(makeGenreView(holder->controller, holder));
  return holder;
}

}  // namespace mirsk
