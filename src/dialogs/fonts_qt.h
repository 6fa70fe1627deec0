#pragma once
// The fonts on the toolkit's side: its font database as a FontSource, and the toolkit's font for
// a font choice. The desktop module and the Qt printing use them; the program itself reaches
// them only through the module.

#include <memory>

#include "environment/fonts.h"

class QFont;  // only the toolkit's side completes it

namespace dialogs {

// The toolkit's font database when a QGuiApplication exists, else the built-in source.
[[nodiscard]] std::unique_ptr<environment::FontSource> make_qt_font_source();

// The toolkit's font for a choice; the width is met by stretching the face.
[[nodiscard]] QFont qfont(const environment::FontChoice& choice);

}  // namespace dialogs
