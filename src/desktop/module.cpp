// The desktop module: the toolkit's side of desktop/desktop.h, linked with the Qt backend, the
// Qt printing and fonts and the picture module into zetvupdt-desktop.so. Only the entry is
// exported; the static libraries inside keep their symbols to themselves.

#include <memory>

#include "desktop/desktop.h"
#include "dialogs/backends/qt.h"
#include "dialogs/fonts_qt.h"
#include "dialogs/offscreen_app.h"
#include "dialogs/print_qt.h"

namespace desktop {
namespace {

class QtToolkit final : public Toolkit {
 public:
  std::unique_ptr<dialogs::DesktopBackend> make_backend(environment::Env& env, int& argc,
                                                        char** argv) override {
    return dialogs::make_qt_backend(env, argc, argv);
  }

  std::unique_ptr<environment::FontSource> make_font_source() override {
    return dialogs::make_qt_font_source();
  }

  std::unique_ptr<dialogs::PrintDevice> open_pdf_printer(const dialogs::PrinterInfo& printer,
                                                         const std::string& job_name, int copies,
                                                         const environment::Fonts& fonts) override {
    offscreen();
    return dialogs::open_qt_printer(printer, job_name, copies, fonts);
  }

  int save_picture(environment::Env& env, const picture::Scene& scene, PictureForm form,
                   const std::string& path, int width, std::string& why) override {
    offscreen();
    return form == PictureForm::kSvg ? picture::save_svg(env, scene, path, width, why)
                                     : picture::save_png(env, scene, path, width, why);
  }

 private:
  // Drawing needs an application object for its fonts; the one a backend made serves too.
  void offscreen() {
    if (!offscreen_) offscreen_ = std::make_unique<dialogs::OffscreenApplication>();
  }

  std::unique_ptr<dialogs::OffscreenApplication> offscreen_;
};

}  // namespace
}  // namespace desktop

extern "C" __attribute__((visibility("default"))) desktop::Toolkit* zetvupdt_desktop_toolkit(
    int interface_version) {
  if (interface_version != desktop::kInterfaceVersion) return nullptr;
  return new desktop::QtToolkit();
}
