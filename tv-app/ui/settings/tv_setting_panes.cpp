/*
 * Shows the tuner's signal intensity and attenuator on one tab and switches between that tab and
 * the channel scan. Selecting the intensity tab starts a chain in which every update arms a
 * one-shot timer for the next; selecting the scan tab cancels that timer and ends the chain.
 * Callbacks carry a weak reference to the view's alive flag, so one that fires after destruction
 * returns before touching a member.
 */
#include "tv-app/ui/settings/tv_setting_panes.h"

#include <cstdio>

#include "tv-app/shell/alerts.h"

namespace mirsk {

std::string noIntensityText() { return localizedString("NoIntensity"); }

std::string intensityText(uint32_t intensity) {
  // 100 is still printed as "100"; 101 and up give the no-intensity text.
  if (intensity > 100) return noIntensityText();
  char b[16];
  std::snprintf(b, sizeof b, "%u", intensity);
  return b;
}

WaveIntensityViewController::WaveIntensityViewController(SettingsContext context) : context_(std::move(context)) {}

WaveIntensityViewController::~WaveIntensityViewController() { *alive_ = false; }

void WaveIntensityViewController::awake() {
  for (size_t i = 0; i < about_.size(); ++i) about_[i] = "WaveIntensity_" + std::to_string(i);
  attenuatorShown_ = flag(context_.connectedTunerHasAttenuator);
  // Over the tunnel the attenuator box stays visible but cannot be changed.
  attenuatorEnabled_ = attenuatorShown_ && !flag(context_.viaTunnel);
  if (attenuatorShown_) show();
  intensity_ = noIntensityText();
  changed();
}

void WaveIntensityViewController::show() {
  bool on = false;
  // A missing getter or a nonzero result shows the box off.
  attenuatorOn_ = context_.getAttenuator && context_.getAttenuator(&on) == 0 && on;
  changed();
}

void WaveIntensityViewController::startIntensityUpdate() { updateWaveIntensity(); }

void WaveIntensityViewController::stopIntensityUpdate() { timer_.cancel(); }

// The next timer is armed without waiting for the reading, so a late or absent answer does not
// break the chain.
void WaveIntensityViewController::updateWaveIntensity() {
  std::weak_ptr<bool> alive = alive_;
  if (context_.intensityAsync) {
    context_.intensityAsync([this, alive](uint32_t value) {
      if (!alive.lock()) return;
      intensity_ = intensityText(value);
      changed();
    });
  }
  quarn::ui::Scheduler& timers = context_.scheduler();
  timer_ = quarn::ui::TimerHandle(timers, timers.after(kInterval, [this, alive] {
    if (!alive.lock()) return;
    timer_.release();
    updateWaveIntensity();
  }));
}

void WaveIntensityViewController::attenuatorChecked(bool on) {
  attenuatorOn_ = on;
  // The box is set first and flipped back if the setter is missing or returns nonzero.
  if (!context_.setAttenuator || context_.setAttenuator(on) != 0) attenuatorOn_ = !on;
  changed();
}

TvSettingViewController::TvSettingViewController(SettingsContext context) : scan_(context), intensity_(context) {}

TvSettingViewController::~TvSettingViewController() { intensity_.stopIntensityUpdate(); }

std::vector<TvSettingViewController::Tab> TvSettingViewController::tabs() {
  return {{"ChannelScan", "ChannelScan"}, {"AntennaLevel", "WaveIntensity"}};
}

void TvSettingViewController::awake() {
  scan_.awake();
  intensity_.awake();
  selectTab("ChannelScan");
}

void TvSettingViewController::selectTab(const std::string& identifier) {
  selected_ = identifier;
  if (identifier == "ChannelScan") {
    scan_.show();
    intensity_.stopIntensityUpdate();
  } else if (identifier == "AntennaLevel") {
    intensity_.startIntensityUpdate();
    intensity_.show();
  }
}

}  // namespace mirsk
