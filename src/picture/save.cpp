// The two forms of the picture, rendered in memory and written through the Env: the toolkit
// never opens a file itself, so that the program's one way to the file system (and the tests'
// faults in it) covers the picture too.

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>
#include <cerrno>
#include <cstring>

#include "environment/replace_file.h"
#include "picture/draw.h"
#include "picture/picture.h"

namespace picture {
namespace {

bool have_toolkit(std::string& why) {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) return true;
  why = "the toolkit is not started (no QGuiApplication)";
  return false;
}

std::string describe(const Scene& s) {
  std::size_t exterior = 0, points = 0;
  for (const Triangle& t : s.triangles) exterior += t.exterior ? 1 : 0;
  for (const Point& p : s.points) points += p.frame ? 0 : 1;
  return "Terrain model: " + std::to_string(points) + " points, " +
         std::to_string(s.triangles.size() - exterior) + " triangles inside the model and " +
         std::to_string(exterior) + " outside it, " + std::to_string(s.break_lines.size()) +
         " break-line edges";
}

std::string bytes_of(const QBuffer& buffer) {
  return std::string(buffer.data().constData(), static_cast<std::size_t>(buffer.data().size()));
}

std::string error_text(int e) {
  return std::strerror(e);
}

// The generator gives the picture's size in millimetres at its resolution, which a browser
// turns into pixels of its own; the size asked for is pixels, and the view box is in them.
std::string pixel_size(std::string svg, PixelSize size) {
  const std::size_t open = svg.find("<svg");
  const std::size_t close = open == std::string::npos ? open : svg.find('>', open);
  if (close == std::string::npos) return svg;
  for (const auto& [key, value] : {std::pair<std::string, int>{" width=\"", size.width},
                                   std::pair<std::string, int>{" height=\"", size.height}}) {
    const std::size_t at = svg.find(key, open);
    const std::size_t end = at == std::string::npos ? at : svg.find('"', at + key.size());
    if (at == std::string::npos || end == std::string::npos || end > svg.find('>', open)) continue;
    svg.replace(at + key.size(), end - at - key.size(), std::to_string(value));
  }
  return svg;
}

}  // namespace

int render_svg(const Scene& scene, int width, std::string& bytes, std::string& why) {
  if (!have_toolkit(why)) return kPictureNoToolkit;
  const PixelSize size = picture_size(scene, width);
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  QSvgGenerator svg;
  svg.setOutputDevice(&buffer);
  svg.setSize(QSize(size.width, size.height));
  svg.setViewBox(QRect(0, 0, size.width, size.height));
  // The generator writes title and description as they are given: they are escaped here.
  svg.setTitle(printable(scene.title).toHtmlEscaped());
  svg.setDescription(printable(describe(scene)).toHtmlEscaped());
  QPainter painter;
  if (!painter.begin(&svg)) {
    why = "the SVG drawing could not be started";
    return kPictureDrawFailed;
  }
  draw(painter, scene, QSizeF(size.width, size.height));
  if (!painter.end()) {
    why = "the SVG drawing could not be finished";
    return kPictureDrawFailed;
  }
  bytes = pixel_size(bytes_of(buffer), size);
  return kPictureDone;
}

int render_png(const Scene& scene, int width, std::string& bytes, std::string& why) {
  if (!have_toolkit(why)) return kPictureNoToolkit;
  const PixelSize size = picture_size(scene, width);
  QImage image(size.width, size.height, QImage::Format_RGB32);
  if (image.isNull()) {
    why = "no memory for a picture of " + std::to_string(size.width) + " x " +
          std::to_string(size.height) + " pixels";
    return kPictureDrawFailed;
  }
  image.fill(Qt::white);
  QPainter painter;
  if (!painter.begin(&image)) {
    why = "the picture could not be drawn";
    return kPictureDrawFailed;
  }
  draw(painter, scene, QSizeF(size.width, size.height));
  painter.end();
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) {
    why = "the picture could not be encoded as PNG";
    return kPictureDrawFailed;
  }
  bytes = bytes_of(buffer);
  return kPictureDone;
}

int write_file(environment::Env& env, const std::string& path, const std::string& bytes,
               std::string& why) {
  if (path == "-") {
    if (int r = env.append(1, bytes.data(), bytes.size()); r != 0) {
      why = "cannot write the picture to standard output: " + error_text(r);
      return kPictureWriteFailed;
    }
    return kPictureDone;
  }
  // A file the user may not write is refused, as a shell's redirection would refuse it.
  const environment::ReplaceRules rules{
      .refuse_read_only = true, .not_plain = " is not a plain file (a fifo, a device or a socket)"};
  return environment::replace_file(env, path, bytes, rules, why) == 0 ? kPictureDone
                                                                      : kPictureWriteFailed;
}

int save_svg(environment::Env& env, const Scene& scene, const std::string& path, int width,
             std::string& why) {
  std::string bytes;
  if (int r = render_svg(scene, width, bytes, why); r != kPictureDone) return r;
  return write_file(env, path, bytes, why);
}

int save_png(environment::Env& env, const Scene& scene, const std::string& path, int width,
             std::string& why) {
  std::string bytes;
  if (int r = render_png(scene, width, bytes, why); r != kPictureDone) return r;
  return write_file(env, path, bytes, why);
}

}  // namespace picture
