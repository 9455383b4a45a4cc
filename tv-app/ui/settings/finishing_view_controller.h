// The toolkit-free base of every setup page and connection pane: a weak delegate told when the
// page is done, the class of the page to go on to (representedObject), and one change callback
// through which the page's view hears that something it shows has changed and reads it again.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace mirsk {

class FinishingViewController;

class FinishingDelegate {
 public:
  virtual ~FinishingDelegate() = default;
  virtual void viewControllerDidFinish(FinishingViewController* page) = 0;
};

class FinishingViewController {
 public:
  virtual ~FinishingViewController() = default;
  FinishingViewController() = default;
  FinishingViewController(const FinishingViewController&) = delete;
  FinishingViewController& operator=(const FinishingViewController&) = delete;

  // The page's class name (its interface file's name).
  virtual std::string className() const { return nib_.empty() ? "FinishingViewController" : nib_; }
  // A plain page shown from another interface file ("NetworkGuideViewController").
  void setNibName(std::string nib) { nib_ = std::move(nib); }
  const std::string& nibName() const { return nib_; }

  // Not owned; the host clears it before it drops the page.
  void setDelegate(FinishingDelegate* delegate) { delegate_ = delegate; }
  FinishingDelegate* delegate() const { return delegate_; }
  // The class of the page the host should show next ("" none).
  const std::string& representedObject() const { return representedObject_; }
  void setRepresentedObject(std::string name) { representedObject_ = std::move(name); }

  // Tells the delegate, when there is one, that the page is done.
  virtual void done() {
    if (delegate_) delegate_->viewControllerDidFinish(this);
  }

  // The host's calls once the page's view is on screen and when it leaves the screen (replaced,
  // or its window closed).
  virtual void viewDidAppear() {}
  virtual void viewDidDisappear() {}

  // The view's callback for changes of what it shows.
  void setOnChange(std::function<void()> on_change) { on_change_ = std::move(on_change); }

 protected:
  void changed() {
    if (on_change_) on_change_();
  }

 private:
  FinishingDelegate* delegate_ = nullptr;
  std::string representedObject_;
  std::string nib_;
  std::function<void()> on_change_;
};

}  // namespace mirsk
