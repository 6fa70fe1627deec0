#include "dialogs/offscreen_app.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>

namespace dialogs {
namespace {

// The toolkit's message hook is a plain function without context: the hook it had is kept
// here while the application starts, and put back right after.
QtMessageHandler g_previous_handler = nullptr;

// Without XDG_RUNTIME_DIR (cron, ssh) the toolkit warns, as it starts, that it makes a runtime
// folder of its own; an offscreen application never uses one, so the warning on every run of
// a scheduled job would only alarm. Every other message goes on as before.
void without_runtime_dir_warning(QtMsgType type, const QMessageLogContext& context,
                                 const QString& message) {
  if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR")))
    return;
  if (g_previous_handler != nullptr) g_previous_handler(type, context, message);
}

}  // namespace

OffscreenApplication::OffscreenApplication() {
  if (QCoreApplication::instance() == nullptr) {
    g_previous_handler = qInstallMessageHandler(without_runtime_dir_warning);
    app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    qInstallMessageHandler(g_previous_handler);
  }
}

OffscreenApplication::~OffscreenApplication() = default;

}  // namespace dialogs
