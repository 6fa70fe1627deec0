/*
 * Offers the toolkit's font families as faces numbered from 1 and builds a QFont from a font
 * choice. QtFontSource measures a 100-pixel sample of the family asked for, while qfont works from
 * the choice alone. Both need a running QGuiApplication, which is why make_qt_font_source tests
 * for one first.
 */
#include "dialogs/fonts_qt.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace dialogs {
namespace {

using environment::FontFace;
using environment::FontSource;

// Faces from the toolkit's font database, in its order.
class QtFontSource : public FontSource {
 public:
  bool face(int n, FontFace& out) override {
    // The list is read once and kept, so a number means the same family for the life of this
    // source.
    if (!loaded_) {
      families_ = QFontDatabase::families();
      loaded_ = true;
    }
    if (n < 1 || n > families_.size()) return false;
    const QString& family = families_[n - 1];
    out = FontFace{};
    out.name = family.toStdString();
    out.outline = QFontDatabase::isScalable(family);
    out.fixed_pitch = QFontDatabase::isFixedPitch(family);
    out.symbol = QFontDatabase::writingSystems(family).contains(QFontDatabase::Symbol);
    QFont font(family);
    font.setPixelSize(100);
    QFontMetrics metrics(font);
    out.sizes_nonzero = metrics.height() > 0 || metrics.averageCharWidth() > 0;
    // At 100 pixels the excess reads as a percentage: ascent 93 and descent 24 give 17.
    out.internal_leading = metrics.ascent() + metrics.descent() - 100;
    QFontInfo info(font);
    out.weight = info.weight();
    out.italic = info.italic();
    return true;
  }

 private:
  bool loaded_ = false;
  QStringList families_;
};

}  // namespace

std::unique_ptr<FontSource> make_qt_font_source() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
    return environment::make_builtin_font_source();
  }
  return std::make_unique<QtFontSource>();
}

QFont qfont(const environment::FontChoice& choice) {
  QFont font(QString::fromStdString(choice.face));
  if (choice.height > 0) font.setPixelSize(choice.height);
  font.setWeight(static_cast<QFont::Weight>(std::clamp(choice.weight, 1, 1000)));
  font.setItalic(choice.italic);
  font.setUnderline(choice.underline);
  if (choice.width > 0) {
    QFontMetrics metrics(font);
    int average = metrics.averageCharWidth();
    if (average > 0) {
      // Measured after size, weight and slant are set, as they change the average: width 6 over
      // average 8 gives 75.
      int stretch = static_cast<int>(std::lround(100.0 * choice.width / average));
      font.setStretch(std::clamp(stretch, 1, 4000));
    }
  }
  return font;
}

}  // namespace dialogs
