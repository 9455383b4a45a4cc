// TabView: a tab view whose tabs are named by identifiers and whose tab bar is never shown
// (the owner switches tabs in code), over the toolkit's tab widget. The view itself can be
// hidden and shown. Toolkit-free header: widgets are handed in and out as opaque pointers.
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarn::ui {

class TabView {
 public:
  virtual ~TabView() = default;
  // A new view, child of `parent_widget` (null: none), at the parent's rectangle.
  static std::unique_ptr<TabView> create(void* parent_widget);

  // Adds a tab whose page is `page_widget` (the tab view takes it); null makes an empty page.
  virtual void addTab(const std::string& identifier, void* page_widget) = 0;
  // Removes the tab and deletes its page; false when there is none of the identifier.
  virtual bool removeTab(const std::string& identifier) = 0;
  // Selects the tab; false when there is none of the identifier.
  virtual bool selectTab(const std::string& identifier) = 0;
  virtual std::optional<std::string> selectedIdentifier() const = 0;
  virtual std::vector<std::string> identifiers() const = 0;
  // The page of a tab, or null.
  virtual void* page(const std::string& identifier) const = 0;

  virtual void setHidden(bool hidden) = 0;
  virtual bool isHidden() const = 0;
  virtual void* widget() = 0;
};

}  // namespace quarn::ui
