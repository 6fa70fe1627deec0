#pragma once
// The desktop backend: the program's windows as Qt Widgets dialogs.
//
// Every Window becomes a QDialog with no minimise or maximise box, centred over the window
// beneath it and kept on that window's screen, application-modal (the windows beneath stay
// visible but take no input until it is answered). A modeless window (a progress window) is a
// non-modal QDialog, centred on the screen, that stays up while the program works and handles
// its events whenever the program yields; its buttons, keys and close box only record their
// answers. Rows are horizontal layouts, framed groups
// are QGroupBoxes, fields are QLineEdits (display-only ones are labels), radio buttons and
// check boxes are bound to their variables, the viewer is a read-only QPlainTextEdit in the
// fixed-pitch face. Enter, Esc and closing the window by its frame give the window's
// enter_answer, esc_answer and close_answer whatever element has the focus. What the user
// types is in the bound variable at once, so call-backs see it; after a call-back every
// element is refreshed from its variable and every enable switch evaluated again.
//
// Making it (the program does this when a display is available and no script is given):
//
//   if (dialogs::qt_display_available(env)) {
//     auto desktop = dialogs::make_qt_backend(env, argc, argv);   // before the font source
//     auto source = dialogs::make_qt_font_source();               // now the toolkit's fonts
//     environment::Fonts fonts(*source, settings);
//     desktop->set_fonts(fonts);                                  // what printing draws with
//     dialogs::Dialogs dialogs(*desktop, ...);
//   }
//
// make_qt_backend creates the QApplication when the process has none (the backend then owns it
// and destroys it last; argc and argv must outlive the backend, and the toolkit takes its own
// options such as -platform out of them). When an application object exists already (the
// tests), it is used and not owned.
//
// Elements carry object names, so tests (and accessibility tools) can find them:
//   "window"                     the dialog of a Window (its id is the property "windowId")
//   "field:LABEL"                an integer or text field; LABEL is the text, radio button or
//                                check box before it on its row without a trailing ":"
//   "radio:LABEL", "check:LABEL" radio buttons and check boxes by their label
//   "button:TEXT"                buttons by their text
//   "group:TITLE"                framed groups
//   "viewer", "mark"             the text viewer and the mark of a note
//   "bar"                        a progress bar (QProgressBar)
// A second element of the same name gets " #2", a third " #3" (as script labels do).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dialogs/backend.h"
#include "environment/env.h"
#include "environment/fonts.h"

class QDialog;  // only dialogs/ completes it

namespace dialogs {

class QtBackend : public DesktopBackend {
 public:
  // Stand-ins for the toolkit's own dialogs (tests; nothing set = the real dialogs).
  using FileDialogHook = std::function<std::optional<std::string>(const FileDialogRequest&)>;
  using FolderDialogHook = std::function<std::optional<std::string>(const FolderDialogRequest&)>;
  using PrinterDialogHook = std::function<std::optional<PrinterInfo>(const PrinterInfo& current)>;
  // Called for every modal dialog the backend opens (its windows, and the real file, folder and
  // printer dialogs) once it is on the screen and waiting for its answer.
  using ShownHook = std::function<void(QDialog& dialog)>;
  // Called for a modeless window each time it has been shown from its variables: when it opens
  // and after every refresh, before the program goes on with its work.
  using ModelessHook = std::function<void(QDialog& dialog)>;

  virtual void set_file_dialog_hook(FileDialogHook hook) = 0;
  virtual void set_folder_dialog_hook(FolderDialogHook hook) = 0;
  virtual void set_printer_dialog_hook(PrinterDialogHook hook) = 0;
  virtual void set_shown_hook(ShownHook hook) = 0;
  virtual void set_modeless_hook(ModelessHook hook) = 0;

  // The dialog showing the window of that id (modal or modeless), or nullptr when it is not
  // shown.
  virtual QDialog* dialog_of(int window_id) = 0;
};

// Whether a desktop can be opened: a display server named in WAYLAND_DISPLAY or DISPLAY, or a
// platform named in QT_QPA_PLATFORM (such as offscreen).
[[nodiscard]] bool qt_display_available(environment::Env& env);

// The desktop backend; nullptr when no display is available. pdf_file is where the "PDF file"
// destination of the printer list writes (empty: ZETVUPDT.PDF in the current folder).
[[nodiscard]] std::unique_ptr<QtBackend> make_qt_backend(environment::Env& env, int& argc,
                                                         char** argv, std::string pdf_file = {});

}  // namespace dialogs
