#pragma once
// Reads an SVG file as the picture writes it and counts what it holds: paths by the fill of the
// group around them (the interior triangles by height, the exterior ones, the north arrow),
// lines, circles, rectangles and texts. The file must be well-formed XML: a parse error is reported
// with its place.

#include <QString>
#include <QXmlStreamReader>
#include <map>
#include <string>
#include <vector>

#include "picture/picture.h"

namespace picture_test {

struct SvgCounts {
  bool parsed = false;
  std::string error;  // the parser's message and place when not parsed
  std::string title;  // text of the <title> element
  std::string description;
  std::map<std::string, int> paths_by_fill;  // fill of the nearest group with one -> paths
  int polylines = 0;                         // lines (break lines) are written as polylines
  int circles = 0;                           // points (and round ellipses)
  int rects = 0;
  std::vector<std::string> texts;
  double width = 0, height = 0;  // of the viewBox

  int paths(const std::string& fill) const {
    const auto it = paths_by_fill.find(fill);
    return it == paths_by_fill.end() ? 0 : it->second;
  }
  // The interior triangles: the paths in the fills of the height ramp.
  int interior() const {
    int n = 0;
    for (const picture::Rgb& c : picture::kHeightRamp) n += paths(picture::to_hex(c));
    return n;
  }
};

inline SvgCounts count_svg(const std::string& bytes) {
  SvgCounts c;
  QXmlStreamReader xml(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  std::vector<std::string> fills;  // one per open element: its own fill, or the inherited one
  while (!xml.atEnd()) {
    const QXmlStreamReader::TokenType t = xml.readNext();
    if (t == QXmlStreamReader::EndElement) {
      if (!fills.empty()) fills.pop_back();
      continue;
    }
    if (t != QXmlStreamReader::StartElement) continue;
    const QXmlStreamAttributes a = xml.attributes();
    const std::string parent = fills.empty() ? "" : fills.back();
    const std::string name = xml.name().toString().toStdString();
    fills.push_back(name == "g" && a.hasAttribute("fill") ? a.value("fill").toString().toStdString()
                                                          : parent);
    if (name == "svg") {
      const QStringList box = a.value("viewBox").toString().split(' ', Qt::SkipEmptyParts);
      if (box.size() == 4) {
        c.width = box[2].toDouble();
        c.height = box[3].toDouble();
      }
    } else if (name == "path") {
      ++c.paths_by_fill[parent];
    } else if (name == "polyline" || name == "line") {
      ++c.polylines;
    } else if (name == "circle") {
      ++c.circles;
    } else if (name == "ellipse" && a.value("rx") == a.value("ry")) {
      ++c.circles;
    } else if (name == "rect") {
      ++c.rects;
    } else if (name == "title" || name == "desc" || name == "text") {
      const std::string text = xml.readElementText().toStdString();
      fills.pop_back();  // readElementText consumed the end of the element
      if (name == "title") {
        c.title = text;
      } else if (name == "desc") {
        c.description = text;
      } else {
        c.texts.push_back(text);
      }
    }
  }
  c.parsed = !xml.hasError();
  if (!c.parsed) {
    c.error = xml.errorString().toStdString() + " at line " + std::to_string(xml.lineNumber()) +
              ", column " + std::to_string(xml.columnNumber());
  }
  return c;
}

}  // namespace picture_test
