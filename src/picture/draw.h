#pragma once
// The one drawing of a terrain model, onto any of the toolkit's paint devices (an SVG
// generator, an image, a printer). The model is fitted into the size with a margin, keeping
// its aspect, north up; a title band above it and a band below with the scale bar and the codes.

#include <QSizeF>
#include <QString>
#include <string>

#include "picture/picture.h"

class QPainter;

namespace picture {

void draw(QPainter& painter, const Scene& scene, QSizeF size);

// Text from a scene as it may be drawn and written into an SVG file: decoded as UTF-8,
// control and non-characters (which XML cannot hold) made blanks, runs of blanks collapsed.
[[nodiscard]] QString printable(const std::string& text);

}  // namespace picture
