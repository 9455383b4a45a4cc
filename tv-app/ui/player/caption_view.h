// The player's caption overlays. PlayerCaptionOutput is the caption controller's output: it
// owns a caption output runnable (decoder thread and subtitle view) started at priority 8 and
// the CaptionSound that plays the built-in sounds it asks for. CaptionView is the transparent
// overlay of the player for one caption type: it asks the caption controller for an output
// when it is set up, holds the output's view at its own size, and lets the output go when it
// is destroyed.
//
// Both live on the main thread. An output's last owner may be a stream worker that still holds
// it for one packet; the output is then destroyed on the main thread (CaptionOutputCreate).
#pragma once

#include <stdint.h>

#include <memory>

#include <QWidget>

#include "tv-app/model/caption_controller.h"
#include "tv-app/ui/player/caption_output.h"

class PlayerCaptionOutput : public mirsk::CaptionOutput {
 public:
  // `pcr` is the view clock's source; `scheduler` and `center` as for the runnable.
  explicit PlayerCaptionOutput(CaptionPcrSource pcr, quarn::ui::Scheduler* scheduler = nullptr,
                               quarn::NotificationCenter* center = nullptr);
  // Takes the view from its parent, ends the thread, then destroys the runnable.
  ~PlayerCaptionOutput() override;
  PlayerCaptionOutput(const PlayerCaptionOutput&) = delete;
  PlayerCaptionOutput& operator=(const PlayerCaptionOutput&) = delete;

  void* view() override { return subtitleView(); }
  void receivePesPacket(const uint8_t* bytes, uint32_t size, uint8_t info) override;
  void changeLanguage(int64_t setting) override;

  SubtitleView* subtitleView();
  CBaseRunnableQvxySubtitleOutput& runnable() { return *output_; }
  CaptionSound& sound() { return sound_; }

 private:
  CaptionSound sound_;
  std::unique_ptr<CBaseRunnableQvxySubtitleOutput> output_;
};

// The view clock of the outputs made from now on: the receiver's PCR in 90 kHz units. By
// default Control's getPcr; a program that plays without the receiver engine (ui-probe) hands
// its player's PCR. Empty restores the default.
void setCaptionPcrSource(CaptionPcrSource source);

class CaptionView : public QWidget {
 public:
  // type: 1 captions, 2 superimposed text. No output yet.
  CaptionView(int64_t type, const QRect& frame, QWidget* parent = nullptr);
  ~CaptionView() override;

  // Asks the caption controller for an output of the type (only when there is none), adds its
  // view at this view's size and re-applies both stored settings, which shows or hides it.
  void createCaptionOutput();
  // Lets the output go and empties the controller's slot of the type.
  void destroyCaptionOutput();

  int64_t type() const { return type_; }
  const std::shared_ptr<mirsk::CaptionOutput>& captionOutput() const { return captionOutput_; }
  // The output's subtitle view, or null.
  SubtitleView* subtitleView() const;

 protected:
  void resizeEvent(class QResizeEvent* event) override;

 private:
  int64_t type_;
  std::shared_ptr<mirsk::CaptionOutput> captionOutput_;
};

namespace mirsk {

// The main player's caption overlay of a type (1 subtitles, 2 superimposed text): a CaptionView
// filling `parent`, named "SubtitleCaptionView" or "TextSuperCaptionView", with its output made.
QWidget* makeCaptionView(int type, QWidget* parent);

}  // namespace mirsk
