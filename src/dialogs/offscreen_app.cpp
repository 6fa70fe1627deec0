/*
 * Creates the toolkit's application object when the process has none, and owns only one it made
 * itself.
 */
#include "dialogs/offscreen_app.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace dialogs {

OffscreenApplication::OffscreenApplication() {
  if (QCoreApplication::instance() == nullptr)
    app_ = std::make_unique<QGuiApplication>(argc_, argv_);
}

OffscreenApplication::~OffscreenApplication() = default;

}  // namespace dialogs
