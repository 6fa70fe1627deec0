#pragma once
// The toolkit's application object for a run whose windows the toolkit does not draw (the
// script backend) but whose printout goes through the toolkit's print support, which needs one
// for its fonts and painting. It runs on the offscreen platform, so no display is needed.

#include <memory>
#include <string>

class QGuiApplication;  // only dialogs/ completes it

namespace dialogs {

class OffscreenApplication {
 public:
  // Makes the application unless the process has one already (that one is then used).
  OffscreenApplication();
  ~OffscreenApplication();
  OffscreenApplication(const OffscreenApplication&) = delete;
  OffscreenApplication& operator=(const OffscreenApplication&) = delete;

 private:
  // The toolkit keeps references to the arguments for the application's whole life.
  int argc_ = 3;
  std::string name_ = "zetvupdt", option_ = "-platform", platform_ = "offscreen";
  char* argv_[4] = {name_.data(), option_.data(), platform_.data(), nullptr};
  std::unique_ptr<QGuiApplication> app_;
};

}  // namespace dialogs
