#pragma once
// What the desktop module (zetvupdt-desktop.so) makes for the program: the toolkit's windows,
// fonts, PDF printing and pictures. The program maps the toolkit's GUI libraries only when it
// loads this module (driver/desktop_loader.h), so a batch conversion, which never shows a
// window or draws, starts with the toolkit's core library alone.
//
// Only the interfaces below cross between the program and the module; every object is made and
// destroyed on the module's side through them. Each side carries its own copy of the code it
// links, so nothing here may rely on a static or singleton of the other side: the toolkit's
// application object lives in the toolkit's shared library, which both sides share.

#include <memory>
#include <string>

#include "dialogs/backend.h"
#include "environment/env.h"
#include "environment/fonts.h"
#include "picture/picture.h"

namespace desktop {

enum class PictureForm { kSvg, kPng };

class Toolkit {
 public:
  virtual ~Toolkit() = default;

  // The desktop backend, with the toolkit's application made from argc and argv (which must
  // outlive it); nullptr when no display can be opened.
  [[nodiscard]] virtual std::unique_ptr<dialogs::DesktopBackend> make_backend(environment::Env& env,
                                                                              int& argc,
                                                                              char** argv) = 0;
  // The toolkit's font database; made after make_backend, else the built-in face.
  [[nodiscard]] virtual std::unique_ptr<environment::FontSource> make_font_source() = 0;
  // A print job into the PDF file printer.pdf_file, drawn in the fonts' toolkit form without a
  // display; nullptr when it cannot be opened.
  [[nodiscard]] virtual std::unique_ptr<dialogs::PrintDevice> open_pdf_printer(
      const dialogs::PrinterInfo& printer, const std::string& job_name, int copies,
      const environment::Fonts& fonts) = 0;
  // The scene drawn width pixels wide and written to path through env (picture::save_svg,
  // save_png), drawn without a display: picture::kPictureDone or its failure code and why.
  [[nodiscard]] virtual int save_picture(environment::Env& env, const picture::Scene& scene,
                                         PictureForm form, const std::string& path, int width,
                                         std::string& why) = 0;
};

// The module's one entry. It answers nullptr when the program was built against another
// version of these interfaces; the caller owns what it returns. Objects the toolkit makes must
// be destroyed before it.
inline constexpr int kInterfaceVersion = 1;
inline constexpr const char* kEntryName = "zetvupdt_desktop_toolkit";
using EntryFunction = Toolkit* (*)(int interface_version);

}  // namespace desktop
