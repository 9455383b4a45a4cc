// The viewing pane's tabs ("ViewSetting" with the viewing settings, "Thumbnail" with the
// programme-thumbnail pane) and the thumbnail pane's view: its explanatory picture over the
// pop-up of the two choices.
#include <memory>

#include <QComboBox>
#include <QLabel>
#include <QPixmap>
#include <QTabWidget>
#include <QVBoxLayout>

#include "tv-app/ui/settings/settings_images.h"
#include "tv-app/ui/settings/settings_views.h"
#include "tv-app/ui/settings/thumbnail_setting_pane.h"
#include "tv-app/ui/settings/view_text.h"

namespace mirsk {

namespace {

class ThumbnailPaneWidget : public QWidget {
 public:
  explicit ThumbnailPaneWidget(QWidget* parent)
      : QWidget(parent), controller_(std::make_unique<KadokawaThumbnailSettingViewController>()) {}
  KadokawaThumbnailSettingViewController* controller() const { return controller_.get(); }

 private:
  std::unique_ptr<KadokawaThumbnailSettingViewController> controller_;
};

}  // namespace

QWidget* makeThumbnailSettingPane(QWidget* parent) {
  auto* pane = new ThumbnailPaneWidget(parent);
  pane->setObjectName("KadokawaThumbnailSettingViewController");
  KadokawaThumbnailSettingViewController* c = pane->controller();
  auto* layout = new QVBoxLayout(pane);
  auto* image = new QLabel(pane);
  image->setObjectName("imageView");
  auto* popUp = new QComboBox(pane);
  popUp->setObjectName("popUpButton");
  for (int tag = 0; tag < 2; ++tag) popUp->addItem(text(KadokawaThumbnailSettingViewController::itemTitleKey(tag)), tag);
  layout->addWidget(image);
  layout->addWidget(popUp);
  layout->addStretch();
  auto refresh = [c, image, popUp] {
    const std::string name = c->imageName();
    if (settingsImageExists(name))
      image->setPixmap(QPixmap(QString::fromStdString(settingsImagePath(name))));
    else
      image->clear();
    image->setProperty("imageName", QString::fromStdString(name));
    popUp->setCurrentIndex(popUp->findData(c->selectedTag()));
  };
  QObject::connect(popUp, QOverload<int>::of(&QComboBox::activated), pane,
                   [c, popUp](int index) { c->toggleThumbnail(popUp->itemData(index).toInt()); });
  c->setOnChange(refresh);
  c->viewDidLoad();
  return pane;
}

QWidget* makeViewSettingTabs(SettingsContext context, QWidget* parent) {
  auto* tabs = new QTabWidget(parent);
  tabs->setObjectName("ViewSettingTabView");
  tabs->addTab(makeViewSettingPane(std::move(context), tabs), text("ViewSettingTabView"));
  tabs->addTab(makeThumbnailSettingPane(tabs), text("ViewSettingTabThumbnail"));
  tabs->widget(0)->setProperty("identifier", "ViewSetting");
  tabs->widget(1)->setProperty("identifier", "Thumbnail");
  return tabs;
}

}  // namespace mirsk
