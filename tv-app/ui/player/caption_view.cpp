/*
 * Joins the caption controller's outputs to the player's widget tree. A CaptionView asks the
 * controller for an output, parents the output's subtitle view to itself and keeps it at its own
 * size; packets and language changes that reach the output go on to its runnable. The clock source
 * is shared state under a lock and is read once, when an output is made. The subtitle view belongs
 * to the output, so it must leave the widget tree before either side is destroyed.
 */
#include "tv-app/ui/player/caption_view.h"

#include <QResizeEvent>

#include "platform/foundation/dispatch.h"
#include "tv-app/model/control.h"

namespace {

std::mutex g_pcrLock;
CaptionPcrSource g_pcr;

// Control's PCR of the receiver; unreadable without a model.
bool controlPcr(uint64_t* pcr) {
  mirsk::Control& control = mirsk::Control::sharedInstance();
  return control.controlModel() && control.getPcr(pcr) == 0;
}

// Returns a copy, so the lock isn't held when the source is called later.
CaptionPcrSource currentPcrSource() {
  std::lock_guard<std::mutex> hold(g_pcrLock);
  return g_pcr ? g_pcr : CaptionPcrSource(controlPcr);
}

}  // namespace

void setCaptionPcrSource(CaptionPcrSource source) {
  std::lock_guard<std::mutex> hold(g_pcrLock);
  g_pcr = std::move(source);
}

PlayerCaptionOutput::PlayerCaptionOutput(CaptionPcrSource pcr, quarn::ui::Scheduler* scheduler,
                                         quarn::NotificationCenter* center)
    : output_(std::make_unique<CBaseRunnableQvxySubtitleOutput>(std::move(pcr), scheduler, center)) {
  output_->run(CLThread::kPriorityDefault);
  ISubtitleOutputObserver observer;
  observer.PlayInternalSound = playCaptionSound;
  observer.StopInternalSound = stopCaptionSound;
  // sound_ is declared before output_, so it outlives the runnable that is given its address here.
  output_->SetObserver(observer, &sound_);
}

PlayerCaptionOutput::~PlayerCaptionOutput() {
  // A view without a parent can't also be deleted by Qt as some widget's child.
  if (SubtitleView* v = subtitleView()) v->setParent(nullptr);
  output_->Finalize();
  output_.reset();
}

SubtitleView* PlayerCaptionOutput::subtitleView() {
  void* v = nullptr;
  output_->GetView(&v);
  return static_cast<SubtitleView*>(v);
}

void PlayerCaptionOutput::receivePesPacket(const uint8_t* bytes, uint32_t size, uint8_t info) {
  // The runnable copies the bytes and never writes through the pointer.
  output_->ReceivePesPacket(const_cast<unsigned char*>(bytes), size, ICaptionReceiver::PesInfo{info});
}

void PlayerCaptionOutput::changeLanguage(int64_t setting) {
  // Setting 2 sends kShow 1, then kLanguage 2; setting 0 sends only kShow 0 and leaves the
  // language as it was.
  if (setting == 1 || setting == 2) {
    output_->Notify(ICaptionReceiver::kShow, 1);
    output_->Notify(ICaptionReceiver::kLanguage, static_cast<unsigned>(setting));
  } else {
    output_->Notify(ICaptionReceiver::kShow, 0);
  }
}

std::shared_ptr<mirsk::CaptionOutput> mirsk::CaptionOutputCreate(int64_t) {
  // The view and its timers belong to the main thread: a worker that lets go of the last
  // reference hands the destruction there.
  return std::shared_ptr<CaptionOutput>(new PlayerCaptionOutput(currentPcrSource()), [](CaptionOutput* output) {
    quarn::DispatchQueue& main = quarn::DispatchQueue::main();
    if (main.is_current())
      delete output;
    else
      main.async([output] { delete output; });
  });
}

CaptionView::CaptionView(int64_t type, const QRect& frame, QWidget* parent) : QWidget(parent), type_(type) {
  setGeometry(frame);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setAutoFillBackground(false);
}

// Must run before ~QWidget, which deletes the remaining children and would take the output's view
// with them.
CaptionView::~CaptionView() { destroyCaptionOutput(); }

SubtitleView* CaptionView::subtitleView() const {
  return captionOutput_ ? static_cast<SubtitleView*>(captionOutput_->view()) : nullptr;
}

void CaptionView::createCaptionOutput() {
  if (captionOutput_) return;
  mirsk::CaptionController* captions = mirsk::Control::sharedInstance().captionController();
  captionOutput_ = captions->createCaptionOutputForType(type_);
  if (SubtitleView* v = subtitleView()) {
    v->setParent(this);
    v->setGeometry(rect());
  }
  // Writing the stored settings back hands the stored language choice to the new output.
  int64_t setting = 0;
  // Only a successful read is written back: after a failure, setting still holds the initial 0 or
  // the value of the call before, which would be stored as the user's choice.
  if (captions->getSubtitleSetting(&setting) == 0) captions->setSubtitleSetting(setting);
  if (captions->getTextSuperSetting(&setting) == 0) captions->setTextSuperSetting(setting);
}

void CaptionView::destroyCaptionOutput() {
  // The view leaves this widget now, so that a worker's last reference never outlives it here.
  if (SubtitleView* v = subtitleView()) {
    // Without a parent a widget is a window of its own, so it is hidden first.
    v->hide();
    v->setParent(nullptr);
  }
  captionOutput_.reset();
  mirsk::Control::sharedInstance().captionController()->destroyCaptionOutputForType(type_);
}

void CaptionView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (SubtitleView* v = subtitleView()) v->setGeometry(rect());
}

QWidget* mirsk::makeCaptionView(int type, QWidget* parent) {
  auto* view = new CaptionView(type, parent ? parent->rect() : QRect(), parent);
  view->setObjectName(type == 1 ? "SubtitleCaptionView" : "TextSuperCaptionView");
  view->createCaptionOutput();
  return view;
}
