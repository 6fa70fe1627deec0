// The drawing. Every coordinate is mapped to the device here, in doubles, and drawn with the
// painter's identity transform: an SVG file then holds device coordinates with a few decimals
// rather than survey coordinates of seven digits behind a transform, and the PNG and SVG forms
// put every item at the same place.
//
// Items are drawn class by class with one pen and brush each (break lines and points sorted by
// code), so that the SVG form gets one group per class and code, and the interior triangles
// are the only paths of the group filled kInteriorFill.

#include "picture/draw.h"

#include <fmt/format.h>

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace picture {
namespace {

constexpr std::array<Rgb, 12> kCodeColours = {{
    {0x1f, 0x77, 0xb4},  // blue
    {0xd6, 0x27, 0x28},  // red
    {0x2c, 0xa0, 0x2c},  // green
    {0xff, 0x7f, 0x0e},  // orange
    {0x94, 0x67, 0xbd},  // purple
    {0x8c, 0x56, 0x4b},  // brown
    {0xe3, 0x77, 0xc2},  // pink
    {0x17, 0xbe, 0xcf},  // cyan
    {0xbc, 0xbd, 0x22},  // olive
    {0x39, 0x3b, 0x79},  // navy
    {0xb8, 0x86, 0x0b},  // ochre
    {0x00, 0x6d, 0x5b},  // teal
}};
constexpr Rgb kNoCode{0x40, 0x40, 0x40};
constexpr Rgb kInteriorEdge{0x7d, 0x8c, 0x6e};
constexpr Rgb kExteriorEdge{0x9c, 0x9c, 0x9c};
constexpr int kMaxLegendCodes = 12;
// The scale bar takes at most this part of the drawing's width.
constexpr double kScaleBarShare = 0.3;

QColor qcolor(Rgb c) {
  return QColor(c.r, c.g, c.b);
}

bool usable(const Scene& s, int i) {
  if (i < 0 || static_cast<std::size_t>(i) >= s.points.size()) return false;
  const Point& p = s.points[static_cast<std::size_t>(i)];
  return std::isfinite(p.x) && std::isfinite(p.y);
}

// The model's extent: every point with finite coordinates (all of them are drawn).
struct Extent {
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0;
  double x1 = -x0, y1 = -x0;
  bool empty() const { return x0 > x1; }
};

Extent extent_of(const Scene& s) {
  Extent e;
  for (const Point& p : s.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    e.x0 = std::min(e.x0, p.x);
    e.x1 = std::max(e.x1, p.x);
    e.y0 = std::min(e.y0, p.y);
    e.y1 = std::max(e.y1, p.y);
  }
  return e;
}

// Bands and sizes of a picture of width w and height h.
struct Layout {
  double font_px = 0;  // title and labels
  double margin = 0;
  QRectF title;
  QRectF model;
  QRectF bottom;  // scale bar and codes
};

Layout layout_for(double w, double h) {
  Layout l;
  l.font_px = std::clamp(std::min(w * 0.018, h * 0.04), 9.0, 96.0);
  l.margin = std::max(4.0, std::min(w, h) * 0.02);
  const double title_h = l.font_px * 1.6;
  const double bottom_h = l.font_px * 2.6;
  l.title = QRectF(l.margin, l.margin, std::max(1.0, w - 2 * l.margin), title_h);
  const double top = l.title.bottom() + l.margin * 0.5;
  const double bottom = std::max(top + 1.0, h - l.margin - bottom_h);
  l.model = QRectF(l.margin, top, std::max(1.0, w - 2 * l.margin), bottom - top);
  l.bottom = QRectF(l.margin, bottom + l.margin * 0.5, l.model.width(), bottom_h);
  return l;
}

// Model metres to device units: the extent fitted into the area, centred, north up. A model
// without extent in one direction is fitted by the other; one without any (a single point, or
// none) shows a metre around its middle.
struct Fit {
  double x0 = 0, y0 = 0, scale = 1, left = 0, bottom = 0;
  QPointF map(double x, double y) const {
    return {left + (x - x0) * scale, bottom - (y - y0) * scale};
  }
};

Fit fit(const Extent& e, const QRectF& area) {
  Fit f;
  double x0 = 0, y0 = 0, wx = 1, wy = 1;
  if (!e.empty()) {
    x0 = e.x0;
    y0 = e.y0;
    wx = e.x1 - e.x0;
    wy = e.y1 - e.y0;
  }
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double sx = wx > 0 ? area.width() / wx : inf;
  const double sy = wy > 0 ? area.height() / wy : inf;
  f.scale = std::min(sx, sy);
  if (!(f.scale < inf)) {  // no extent at all
    x0 -= 0.5;
    y0 -= 0.5;
    wx = wy = 1;
    f.scale = std::min(area.width(), area.height());
  }
  if (!std::isfinite(wx) || !std::isfinite(wy)) f.scale = 0;  // coordinates beyond doubles
  f.x0 = x0;
  f.y0 = y0;
  f.left = area.left() + (area.width() - (wx > 0 ? wx : 0) * f.scale) / 2;
  f.bottom = area.bottom() - (area.height() - (wy > 0 ? wy : 0) * f.scale) / 2;
  return f;
}

bool finite(const QPointF& p) {
  return std::isfinite(p.x()) && std::isfinite(p.y());
}

void draw_triangles(QPainter& p, const Scene& s, const Fit& f, bool exterior, double pen_w) {
  p.setPen(QPen(qcolor(exterior ? kExteriorEdge : kInteriorEdge), pen_w, Qt::SolidLine,
                Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(qcolor(exterior ? kExteriorFill : kInteriorFill));
  for (const Triangle& t : s.triangles) {
    if (t.exterior != exterior) continue;
    if (!usable(s, t.v[0]) || !usable(s, t.v[1]) || !usable(s, t.v[2])) continue;
    QPointF q[3];
    bool ok = true;
    for (int k = 0; k < 3; ++k) {
      const Point& pt = s.points[static_cast<std::size_t>(t.v[k])];
      q[k] = f.map(pt.x, pt.y);
      ok = ok && finite(q[k]);
    }
    if (ok) p.drawPolygon(q, 3);
  }
}

void draw_break_lines(QPainter& p, const Scene& s, const Fit& f, double pen_w) {
  std::vector<const Segment*> order;
  for (const Segment& g : s.break_lines) {
    if (usable(s, g.a) && usable(s, g.b)) order.push_back(&g);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const Segment* a, const Segment* b) { return a->code < b->code; });
  p.setBrush(Qt::NoBrush);
  int pen_code = -1;
  for (const Segment* g : order) {
    if (g->code != pen_code) {
      pen_code = g->code;
      p.setPen(QPen(qcolor(code_colour(pen_code)), pen_w, Qt::SolidLine, Qt::RoundCap));
    }
    const Point& a = s.points[static_cast<std::size_t>(g->a)];
    const Point& b = s.points[static_cast<std::size_t>(g->b)];
    const QPointF qa = f.map(a.x, a.y), qb = f.map(b.x, b.y);
    if (finite(qa) && finite(qb)) p.drawLine(qa, qb);
  }
}

void draw_points(QPainter& p, const Scene& s, const Fit& f, double radius, double pen_w) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < s.points.size(); ++i) {
    if (usable(s, static_cast<int>(i))) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&s](std::size_t a, std::size_t b) {
    return s.points[a].code < s.points[b].code;
  });
  p.setPen(QPen(QColor(0x20, 0x20, 0x20), pen_w));
  int brush_code = std::numeric_limits<int>::min();
  for (std::size_t i : order) {
    const Point& pt = s.points[i];
    if (pt.code != brush_code) {
      brush_code = pt.code;
      p.setBrush(qcolor(code_colour(brush_code)));
    }
    const QPointF q = f.map(pt.x, pt.y);
    if (finite(q)) p.drawEllipse(q, radius, radius);
  }
}

void draw_scale_bar(QPainter& p, const Layout& l, const Fit& f, const QFont& font) {
  if (!(f.scale > 0) || !std::isfinite(f.scale)) return;
  const double metres = scale_bar_length(kScaleBarShare * l.model.width() / f.scale);
  const double len = metres * f.scale;
  if (!(len > 0)) return;
  const double h = l.font_px * 0.45;
  const double x = l.bottom.left();
  const double y = l.bottom.top() + l.font_px * 0.3;
  p.setPen(QPen(Qt::black, std::max(0.5, l.font_px / 16)));
  p.setBrush(Qt::black);
  p.drawRect(QRectF(x, y, len / 2, h));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(x + len / 2, y, len / 2, h));
  p.setFont(font);
  p.drawText(QRectF(x, y + h, len + l.font_px * 8, l.font_px * 1.5),
             Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(scale_bar_label(metres)));
}

// The codes of the points and break lines, each with its colour, right-aligned in the bottom band.
void draw_codes(QPainter& p, const Scene& s, const Layout& l, const QFont& font) {
  std::set<int> codes;
  for (const Point& pt : s.points) {
    if (pt.code != 0) codes.insert(pt.code);
  }
  for (const Segment& g : s.break_lines) {
    if (g.code != 0) codes.insert(g.code);
  }
  if (codes.empty()) return;
  const QFontMetricsF fm(font);
  const double box = l.font_px * 0.7;
  const double gap = l.font_px * 0.5;
  QString more;
  std::vector<int> shown;
  for (int c : codes) {
    if (static_cast<int>(shown.size()) == kMaxLegendCodes) {
      more = QStringLiteral("…");
      break;
    }
    shown.push_back(c);
  }
  const QString head = QStringLiteral("codes");
  double width = fm.horizontalAdvance(head) + gap + fm.horizontalAdvance(more);
  for (int c : shown) width += box + gap * 0.4 + fm.horizontalAdvance(QString::number(c)) + gap;
  double x = std::max(l.bottom.left() + l.bottom.width() / 2, l.bottom.right() - width);
  const double mid = l.bottom.top() + l.font_px * 0.55;
  const QRectF text_box(0, mid - l.font_px, 0, 2 * l.font_px);
  p.setFont(font);
  auto text = [&](const QString& t) {
    const double w = fm.horizontalAdvance(t);
    p.setPen(Qt::black);
    p.drawText(QRectF(x, text_box.top(), w + 1, text_box.height()),
               Qt::AlignLeft | Qt::AlignVCenter, t);
    x += w;
  };
  text(head);
  x += gap;
  for (int c : shown) {
    p.setPen(QPen(Qt::black, 0.5));
    p.setBrush(qcolor(code_colour(c)));
    p.drawRect(QRectF(x, mid - box / 2, box, box));
    x += box + gap * 0.4;
    text(QString::number(c));
    x += gap;
  }
  if (!more.isEmpty()) text(more);
}

void draw_title(QPainter& p, const Scene& s, const Layout& l, QFont font) {
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::black);
  const QString title =
      QFontMetricsF(font).elidedText(printable(s.title), Qt::ElideRight, l.title.width());
  p.drawText(l.title, Qt::AlignLeft | Qt::AlignVCenter, title);
}

}  // namespace

Rgb code_colour(int code) {
  if (code <= 0) return kNoCode;
  return kCodeColours[static_cast<std::size_t>(code - 1) % kCodeColours.size()];
}

std::string to_hex(Rgb c) {
  return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b);
}

double scale_bar_length(double at_most) {
  if (!std::isfinite(at_most) || !(at_most > 0)) return 0;
  int k = static_cast<int>(std::floor(std::log10(at_most)));
  // log10 may land a hair off at exact powers of ten.
  if (std::pow(10.0, k) > at_most) --k;
  if (std::pow(10.0, k + 1) <= at_most) ++k;
  const double unit = std::pow(10.0, k);
  for (double m : {5.0, 2.0}) {
    if (m * unit <= at_most * (1 + 1e-12)) return m * unit;
  }
  return unit;
}

std::string scale_bar_label(double metres) {
  auto number = [](double v) {
    // Enough decimals for 1, 2 or 5 times a negative power of ten, none for the rest.
    int decimals = 0;
    while (decimals < 12 && std::fabs(v - std::round(v)) > 1e-9 * std::max(1.0, std::fabs(v))) {
      v *= 10;
      ++decimals;
    }
    v /= std::pow(10.0, decimals);
    return fmt::format("{:.{}f}", v, decimals);
  };
  if (metres >= 1000) return number(metres / 1000) + " km";
  return number(metres) + " m";
}

PixelSize picture_size(const Scene& scene, int width) {
  const int w = std::clamp(width, kMinWidth, kMaxWidth);
  const Extent e = extent_of(scene);
  // The model's aspect, height over width; a model without extent in a direction is square.
  double aspect = 1;
  if (!e.empty() && e.x1 > e.x0 && e.y1 > e.y0) aspect = (e.y1 - e.y0) / (e.x1 - e.x0);
  if (!std::isfinite(aspect)) aspect = 1;
  const Layout l = layout_for(w, 2.0 * w);
  const double h = l.model.top() + l.model.width() * aspect + (2.0 * w - l.model.bottom());
  const int lo = std::max(kMinWidth, w / 3);
  const int hi = std::min(kMaxWidth, 2 * w);
  const double clamped = std::clamp(h, static_cast<double>(lo), static_cast<double>(hi));
  return {w, static_cast<int>(std::lround(clamped))};
}

QString printable(const std::string& text) {
  QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  for (QChar& c : s) {
    const char16_t u = c.unicode();
    if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || c.isNonCharacter()) c = QLatin1Char(' ');
  }
  return s.simplified();
}

void draw(QPainter& p, const Scene& s, QSizeF size) {
  const double w = std::max(1.0, size.width()), h = std::max(1.0, size.height());
  const Layout l = layout_for(w, h);
  const Fit f = fit(extent_of(s), l.model);
  const double line = std::max(0.5, w / 1600);

  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  p.fillRect(QRectF(0, 0, w, h), Qt::white);
  draw_triangles(p, s, f, true, line);
  draw_triangles(p, s, f, false, line);
  draw_break_lines(p, s, f, 2.5 * line);
  draw_points(p, s, f, std::max(2.0, w / 320), 0.5 * line);

  QFont font;
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(l.font_px))));
  draw_title(p, s, l, font);
  QFont small = font;
  small.setPixelSize(std::max(1, static_cast<int>(std::lround(l.font_px * 0.75))));
  draw_scale_bar(p, l, f, small);
  draw_codes(p, s, l, small);
  p.restore();
}

}  // namespace picture
