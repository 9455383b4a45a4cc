// Thin Qt views of the connection-mode pane and its four sub-panes: widgets named after the
// controllers' outlets, refreshed from them, whose actions call them. The passphrase fields
// are password fields; the controller's wipe clears them.
#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWidget>

#include "tv-app/shell/alerts.h"
#include "tv-app/shell/number_formatters.h"
#include "tv-app/ui/settings/network_mode_panes.h"
#include "tv-app/ui/settings/network_mode_views.h"
#include "tv-app/ui/settings/view_text.h"

namespace mirsk {

namespace {

template <typename T>
T* named(QWidget* parent, const QString& name) {
  auto* w = new T(parent);
  w->setObjectName(name);
  return w;
}

// Two checkable buttons acting as one segmented control; the id is the segment.
QButtonGroup* segments(QWidget* parent, const char* name, const std::string& first, const std::string& second,
                       QHBoxLayout* into) {
  auto* group = new QButtonGroup(parent);
  group->setObjectName(name);
  group->setExclusive(true);
  int id = 0;
  for (const std::string& key : {first, second}) {
    auto* b = named<QPushButton>(parent, QString("%1%2").arg(name).arg(id));
    b->setCheckable(true);
    b->setText(text(key));
    group->addButton(b, id++);
    into->addWidget(b);
  }
  return group;
}

struct ChannelRow {
  QSpinBox *channel2GHz, *channel5GHz;
};

// The channel box: a field with its stepper per band (2.4 GHz 1 to 13, 5 GHz 36 to 48 by 4).
ChannelRow channelBox(QWidget* parent, QVBoxLayout* layout) {
  auto* box = named<QGroupBox>(parent, "tunerInfomationBox");
  box->setTitle(text("SetWiFiChannel"));
  auto* grid = new QGridLayout(box);
  auto* l2 = named<QLabel>(box, "channel2GHzLabel");
  l2->setText(text("SetWiFiChannel2GHz"));
  auto* s2 = named<QSpinBox>(box, "stepper2GHz");
  s2->setRange(1, 13);
  auto* l5 = named<QLabel>(box, "channel5GHzLabel");
  l5->setText(text("SetWiFiChannel5GHz"));
  auto* s5 = named<QSpinBox>(box, "stepper5GHz");
  s5->setRange(36, 48);
  s5->setSingleStep(4);
  grid->addWidget(l2, 0, 0);
  grid->addWidget(s2, 0, 1);
  grid->addWidget(l5, 1, 0);
  grid->addWidget(s5, 1, 1);
  layout->addWidget(box);
  return {s2, s5};
}

struct AddressRows {
  std::array<QLabel*, 4> labels;
  std::array<std::array<QLineEdit*, 4>, 4> fields;  // address, mask, name server, gateway
};

AddressRows addressRows(QWidget* parent, QGridLayout* grid, int firstRow) {
  static const char* prefixes[4] = {"ipAdrressField", "subnetMaskField", "dnsField", "gatewayField"};
  static const char* labelNames[4] = {"ipAddressLabel", "subnetMaskLabel", "dnsLabel", "gatewayLabel"};
  static const char* labelKeys[4] = {"IPAddress", "SubnetMask", "DNSAddress", "DefaultGateway"};
  AddressRows rows;
  for (int r = 0; r < 4; ++r) {
    rows.labels[size_t(r)] = named<QLabel>(parent, labelNames[r]);
    rows.labels[size_t(r)]->setText(text(labelKeys[r]));
    grid->addWidget(rows.labels[size_t(r)], firstRow + r, 0);
    for (int i = 0; i < 4; ++i) {
      auto* f = named<QLineEdit>(parent, QString("%1%2").arg(prefixes[r]).arg(i));
      f->setValidator(new InputNumberFormatter(3, f));
      f->setMaxLength(3);
      rows.fields[size_t(r)][size_t(i)] = f;
      grid->addWidget(f, firstRow + r, 1 + i);
    }
  }
  return rows;
}

std::array<std::string, 4>& rowOf(AddressFields& f, size_t r) {
  return r == 0 ? f.ip : r == 1 ? f.mask : r == 2 ? f.dns : f.gateway;
}

// Fields from the controller, greyed with their labels while DHCP is chosen.
void showAddresses(const AddressRows& rows, AddressFields& f, bool enabled) {
  for (size_t r = 0; r < 4; ++r) {
    rows.labels[r]->setEnabled(enabled);
    for (size_t i = 0; i < 4; ++i) {
      QLineEdit* e = rows.fields[r][i];
      const QString value = QString::fromStdString(rowOf(f, r)[i]);
      if (e->text() != value) e->setText(value);
      e->setEnabled(enabled);
    }
  }
}

void bindAddresses(const AddressRows& rows, QObject* owner, std::function<AddressFields&()> fields) {
  for (size_t r = 0; r < 4; ++r)
    for (size_t i = 0; i < 4; ++i)
      QObject::connect(rows.fields[r][i], &QLineEdit::textEdited, owner,
                       [fields, r, i](const QString& t) { rowOf(fields(), r)[i] = t.toStdString(); });
}

QWidget* alonePage(AloneModeSettingViewController* c, QWidget* parent) {
  auto* page = named<QWidget>(parent, "AloneModeSettingViewController");
  auto* layout = new QVBoxLayout(page);
  const ChannelRow ch = channelBox(page, layout);
  auto* ok = named<QPushButton>(page, "okButton");
  ok->setText(text("Setting_OK"));
  layout->addWidget(ok, 0, Qt::AlignRight);
  layout->addStretch();
  auto refresh = [c, ch] {
    const QSignalBlocker b2(ch.channel2GHz), b5(ch.channel5GHz);
    ch.channel2GHz->setValue(c->selectedChannel2GHz());
    ch.channel5GHz->setValue(c->selectedChannel5GHz());
  };
  QObject::connect(ch.channel2GHz, QOverload<int>::of(&QSpinBox::valueChanged), page, [c](int v) { c->channel2GHz(v); });
  QObject::connect(ch.channel5GHz, QOverload<int>::of(&QSpinBox::valueChanged), page, [c](int v) { c->channel5GHz(v); });
  QObject::connect(ok, &QPushButton::clicked, page, [c] { c->ok(); });
  c->setOnChange(refresh);
  refresh();
  return page;
}

QWidget* accessPointPage(APModeSettingViewController* c, QWidget* parent) {
  auto* page = named<QWidget>(parent, "APModeSettingViewController");
  auto* layout = new QVBoxLayout(page);
  const ChannelRow ch = channelBox(page, layout);
  auto* box = named<QGroupBox>(page, "iPAddressBox");
  box->setTitle(text("NetWorkSettings"));
  auto* grid = new QGridLayout(box);
  auto* segLabel = named<QLabel>(box, "segmentedControlLabel");
  segLabel->setText(text("IPAddressSettingMethod"));
  grid->addWidget(segLabel, 0, 0);
  auto* segRow = new QHBoxLayout;
  QButtonGroup* seg = segments(box, "segmentedControl", "UseDHCP", "ManualSet", segRow);
  grid->addLayout(segRow, 0, 1, 1, 4);
  const AddressRows rows = addressRows(box, grid, 1);
  layout->addWidget(box);
  auto* ok = named<QPushButton>(page, "okButton");
  ok->setText(text("Setting_OK"));
  layout->addWidget(ok, 0, Qt::AlignRight);
  layout->addStretch();
  auto refresh = [c, ch, seg, rows] {
    const QSignalBlocker b2(ch.channel2GHz), b5(ch.channel5GHz);
    ch.channel2GHz->setValue(c->selectedChannel2GHz());
    ch.channel5GHz->setValue(c->selectedChannel5GHz());
    if (QAbstractButton* b = seg->button(c->selectedSegment())) b->setChecked(true);
    showAddresses(rows, c->fields(), c->addressFieldsEnabled());
  };
  QObject::connect(ch.channel2GHz, QOverload<int>::of(&QSpinBox::valueChanged), page, [c](int v) { c->channel2GHz(v); });
  QObject::connect(ch.channel5GHz, QOverload<int>::of(&QSpinBox::valueChanged), page, [c](int v) { c->channel5GHz(v); });
  QObject::connect(seg, &QButtonGroup::idClicked, page, [c](int id) { c->didSegmentControlSelected(id); });
  bindAddresses(rows, page, [c]() -> AddressFields& { return c->fields(); });
  QObject::connect(ok, &QPushButton::clicked, page, [c] { c->ok(); });
  c->setOnChange(refresh);
  refresh();
  return page;
}

QWidget* stationPage(STModeSettingViewController* c, QWidget* parent) {
  auto* page = named<QWidget>(parent, "STModeSettingViewController");
  auto* layout = new QVBoxLayout(page);
  auto* box = named<QGroupBox>(page, "networkBox");
  box->setTitle(text("NetWorkSettings"));
  auto* grid = new QGridLayout(box);
  auto* segLabel = named<QLabel>(box, "ipAddressControlLabel");
  segLabel->setText(text("IPAddressSettingMethod"));
  grid->addWidget(segLabel, 0, 0);
  auto* segRow = new QHBoxLayout;
  QButtonGroup* seg = segments(box, "ipAddressSegmentedControl", "UseDHCP", "ManualSet", segRow);
  grid->addLayout(segRow, 0, 1, 1, 4);
  const AddressRows rows = addressRows(box, grid, 1);
  layout->addWidget(box);

  auto* router = named<QGroupBox>(page, "routerBox");
  router->setTitle(text("AP_Setting"));
  auto* rg = new QGridLayout(router);
  auto label = [router](const char* name, const std::string& key) {
    auto* l = named<QLabel>(router, name);
    l->setText(text(key));
    return l;
  };
  auto* ssid = named<QLineEdit>(router, STModeSettingViewController::kSsidFieldIdentifier);
  ssid->setMaxLength(32);
  auto* key = named<QLineEdit>(router, "securityKeyField");
  key->setEchoMode(QLineEdit::Password);
  auto* confirm = named<QLineEdit>(router, "securityKeyConformField");
  confirm->setEchoMode(QLineEdit::Password);
  rg->addWidget(label("ssidTitleLabel", "SSID"), 0, 0);
  rg->addWidget(ssid, 0, 1, 1, 2);
  rg->addWidget(label("securityKeyLabel", "PASSPHRASE"), 1, 0);
  rg->addWidget(key, 1, 1, 1, 2);
  rg->addWidget(label("securityKeyConformLabel", "PASSPHRASEconform"), 2, 0);
  rg->addWidget(confirm, 2, 1, 1, 2);
  rg->addWidget(label("frequencyLabel", "Frequency"), 3, 0);
  auto* freqRow = new QHBoxLayout;
  QButtonGroup* freq = segments(router, "frequencySegmentCtrl", "WiFiChannel2GHz", "WiFiChannel5GHz", freqRow);
  rg->addLayout(freqRow, 3, 1, 1, 2);
  auto* security = label("securityLabel", "SecurityType");
  auto* wpa = label("wpaPskLabel", "SecurityWpa2Psk");
  security->setEnabled(false);
  wpa->setEnabled(false);
  rg->addWidget(security, 4, 0);
  rg->addWidget(wpa, 4, 1);
  auto* levelLabel = label("wiFiSignalLevelLabel", "WifiSignalLevel");
  auto* level = named<QLabel>(router, "signalLevelField");
  auto* percent = named<QLabel>(router, "percentLabel");
  percent->setText(QString::fromUtf8("％"));
  rg->addWidget(levelLabel, 5, 0);
  rg->addWidget(level, 5, 1);
  rg->addWidget(percent, 5, 2);
  layout->addWidget(router);
  auto* ok = named<QPushButton>(page, "okButton");
  ok->setText(text("Setting_OK"));
  layout->addWidget(ok, 0, Qt::AlignRight);
  layout->addStretch();

  auto refresh = [c, seg, rows, ssid, key, confirm, freq, levelLabel, level, percent] {
    if (QAbstractButton* b = seg->button(c->selectedSegment())) b->setChecked(true);
    if (QAbstractButton* b = freq->button(c->frequencySegment())) b->setChecked(true);
    showAddresses(rows, c->fields(), c->addressFieldsEnabled());
    const QString name = QString::fromStdString(c->ssid());
    if (ssid->text() != name) ssid->setText(name);
    // The controller's copies were wiped: so are the fields.
    if (c->passphraseField().empty()) key->clear();
    if (c->passphraseConfirmationField().empty()) confirm->clear();
    levelLabel->setEnabled(c->signalShown());
    percent->setEnabled(c->signalShown());
    level->setVisible(c->signalShown());
    level->setText(QString::fromStdString(c->signalLevelText()));
  };
  QObject::connect(seg, &QButtonGroup::idClicked, page, [c](int id) { c->didSelected(id); });
  QObject::connect(freq, &QButtonGroup::idClicked, page, [c](int id) { c->selectFrequency(id); });
  bindAddresses(rows, page, [c]() -> AddressFields& { return c->fields(); });
  QObject::connect(ssid, &QLineEdit::textEdited, page, [c, ssid](const QString& t) {
    const QString kept = QString::fromStdString(c->ssidTextDidChange(t.toStdString()));
    if (kept != t) ssid->setText(kept);
  });
  QObject::connect(key, &QLineEdit::textEdited, page, [c](const QString& t) { c->setPassphrase(t.toStdString()); });
  QObject::connect(confirm, &QLineEdit::textEdited, page,
                   [c](const QString& t) { c->setPassphraseConfirmation(t.toStdString()); });
  QObject::connect(ok, &QPushButton::clicked, page, [c] { c->ok(); });
  c->setOnChange(refresh);
  refresh();
  return page;
}

}  // namespace

QWidget* connectionSettingPaneView(ConnectionSettingViewController* c, QWidget* parent) {
  auto* view = named<QWidget>(parent, "ConnectionSettingViewController");
  auto* layout = new QVBoxLayout(view);
  auto* popUp = named<QComboBox>(view, "modePopUp");
  // Pop-up order: automatic, access point, alone, station.
  popUp->addItem(text("Setting_Brisca_Connection_Auto"));
  popUp->addItem(text("Setting_Brisca_Connection_AP"));
  popUp->addItem(text("Setting_Brisca_Connection_Alone"));
  popUp->addItem(text("Setting_Brisca_Connection_ST"));
  layout->addWidget(popUp);
  auto* tabs = named<QStackedWidget>(view, "modeTabView");
  auto* autoPage = named<QLabel>(tabs, "AutoModeSettingViewController");
  autoPage->setWordWrap(true);
  autoPage->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  autoPage->setText(text(AutoModeSettingViewController::kMessageKey));
  QWidget* pages[4] = {autoPage, alonePage(&c->aloneModeSettingViewController(), tabs),
                       accessPointPage(&c->aPModeSettingViewController(), tabs),
                       stationPage(&c->sTModeSettingViewController(), tabs)};
  for (uint8_t mode = 0; mode < 4; ++mode) {
    pages[mode]->setProperty("identifier", ConnectionSettingViewController::tabIdentifier(mode));
    tabs->addWidget(pages[mode]);
  }
  layout->addWidget(tabs, 1);
  auto refresh = [c, popUp, tabs] {
    const QSignalBlocker block(popUp);
    if (c->selectedPopUpIndex() >= 0) popUp->setCurrentIndex(c->selectedPopUpIndex());
    for (int i = 0; i < tabs->count(); ++i)
      if (tabs->widget(i)->property("identifier").toString().toStdString() == c->selectedTab()) tabs->setCurrentIndex(i);
  };
  QObject::connect(popUp, QOverload<int>::of(&QComboBox::activated), view, [c](int index) {
    switch (index) {
      case 0: c->connectionAutoTapped(); break;
      case 1: c->connectionApTapped(); break;
      case 2: c->connectionStandAloneTapped(); break;
      case 3: c->connectionStTapped(); break;
      default: break;
    }
  });
  c->setOnChange(refresh);
  refresh();
  return view;
}

}  // namespace mirsk
