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
#include <QPainterPath>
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
// Room around the model's points, as a part of its larger side.
constexpr double kPadShare = 0.03;
// Coordinate ticks: at least this many along the shorter side of the model's area.
constexpr double kTicksAlong = 4;

QColor qcolor(Rgb c) {
  return QColor(c.r, c.g, c.b);
}

bool usable(const Scene& s, int i) {
  if (i < 0 || static_cast<std::size_t>(i) >= s.points.size()) return false;
  const Point& p = s.points[static_cast<std::size_t>(i)];
  return std::isfinite(p.x) && std::isfinite(p.y);
}

// The model's extent: every point of it with finite coordinates (all of them are drawn).
struct Extent {
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0;
  double x1 = -x0, y1 = -x0;
  bool empty() const { return x0 > x1; }
};

Extent extent_of(const Scene& s) {
  Extent e;
  for (const Point& p : s.points) {
    if (p.frame || !std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    e.x0 = std::min(e.x0, p.x);
    e.x1 = std::max(e.x1, p.x);
    e.y0 = std::min(e.y0, p.y);
    e.y1 = std::max(e.y1, p.y);
  }
  return e;
}

// The model's heights: the lowest and highest finite height of its points.
struct Heights {
  double low = std::numeric_limits<double>::infinity(), high = -low;
  bool empty() const { return low > high; }
};

Heights heights_of(const Scene& s) {
  Heights h;
  for (const Point& p : s.points) {
    if (p.frame || !std::isfinite(p.z)) continue;
    h.low = std::min(h.low, p.z);
    h.high = std::max(h.high, p.z);
  }
  return h;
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
    // A little room around the points, so that those on the edge are whole and the triangles
    // outside the model show along it.
    const double pad = kPadShare * std::max(e.x1 - e.x0, e.y1 - e.y0);
    x0 = e.x0 - pad;
    y0 = e.y0 - pad;
    wx = e.x1 - e.x0 + 2 * pad;
    wy = e.y1 - e.y0 + 2 * pad;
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

// The polygon cut to the rectangle (Sutherland and Hodgman, one side of the rectangle at a
// time); empty when nothing of it lies inside.
std::vector<QPointF> clipped(std::vector<QPointF> poly, const QRectF& r) {
  auto at_x = [](const QPointF& a, const QPointF& b, double x) {
    return QPointF(x, a.y() + (b.y() - a.y()) * (x - a.x()) / (b.x() - a.x()));
  };
  auto at_y = [](const QPointF& a, const QPointF& b, double y) {
    return QPointF(a.x() + (b.x() - a.x()) * (y - a.y()) / (b.y() - a.y()), y);
  };
  for (int side = 0; side < 4 && !poly.empty(); ++side) {
    auto inside = [&](const QPointF& q) {
      switch (side) {
        case 0:
          return q.x() >= r.left();
        case 1:
          return q.x() <= r.right();
        case 2:
          return q.y() >= r.top();
        default:
          return q.y() <= r.bottom();
      }
    };
    auto cut = [&](const QPointF& a, const QPointF& b) {
      switch (side) {
        case 0:
          return at_x(a, b, r.left());
        case 1:
          return at_x(a, b, r.right());
        case 2:
          return at_y(a, b, r.top());
        default:
          return at_y(a, b, r.bottom());
      }
    };
    std::vector<QPointF> out;
    for (std::size_t i = 0; i < poly.size(); ++i) {
      const QPointF& a = poly[i];
      const QPointF& b = poly[(i + 1) % poly.size()];
      if (inside(a)) {
        out.push_back(a);
        if (!inside(b)) out.push_back(cut(a, b));
      } else if (inside(b)) {
        out.push_back(cut(a, b));
      }
    }
    poly.swap(out);
  }
  // A cut that leaves no area (a triangle beyond the rectangle, touching it) is nothing.
  double area = 0;
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const QPointF& a = poly[i];
    const QPointF& b = poly[(i + 1) % poly.size()];
    area += a.x() * b.y() - b.x() * a.y();
  }
  if (poly.size() < 3 || std::fabs(area) < 1e-6) poly.clear();
  return poly;
}

// The corners of a drawable triangle on the device, or nothing; a triangle with a frame point
// is cut to the model's area (a frame lies far outside it).
std::vector<QPointF> corners(const Scene& s, const Triangle& t, const Fit& f, const QRectF& area) {
  if (!usable(s, t.v[0]) || !usable(s, t.v[1]) || !usable(s, t.v[2])) return {};
  std::vector<QPointF> q(3);
  bool frame = false;
  for (int k = 0; k < 3; ++k) {
    const Point& pt = s.points[static_cast<std::size_t>(t.v[k])];
    q[static_cast<std::size_t>(k)] = f.map(pt.x, pt.y);
    if (!finite(q[static_cast<std::size_t>(k)])) return {};
    frame = frame || pt.frame;
  }
  return frame ? clipped(std::move(q), area) : q;
}

void draw_exterior(QPainter& p, const Scene& s, const Fit& f, const QRectF& area, double pen_w) {
  p.setPen(QPen(qcolor(kExteriorEdge), pen_w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(qcolor(kExteriorFill));
  for (const Triangle& t : s.triangles) {
    if (!t.exterior) continue;
    const std::vector<QPointF> q = corners(s, t, f, area);
    if (!q.empty()) p.drawPolygon(q.data(), static_cast<int>(q.size()));
  }
}

// The interior triangles, class by class of the height of their middle. One with a frame point
// is never interior: it is drawn with the exterior ones.
void draw_interior(QPainter& p, const Scene& s, const Fit& f, const Heights& h, double pen_w) {
  p.setPen(QPen(qcolor(kInteriorEdge), pen_w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  std::vector<std::pair<int, std::vector<QPointF>>> drawn;
  for (const Triangle& t : s.triangles) {
    if (t.exterior) continue;
    std::vector<QPointF> q = corners(s, t, f, QRectF());
    if (q.size() != 3) continue;
    bool frame = false;
    double z = 0;
    for (int v : t.v) {
      const Point& pt = s.points[static_cast<std::size_t>(v)];
      frame = frame || pt.frame;
      z += pt.z / 3;
    }
    if (frame) continue;
    drawn.emplace_back(h.empty() ? 0 : height_class(z, h.low, h.high), std::move(q));
  }
  std::stable_sort(drawn.begin(), drawn.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  int brush = -1;
  for (const auto& [c, q] : drawn) {
    if (c != brush) {
      brush = c;
      p.setBrush(qcolor(kHeightRamp[static_cast<std::size_t>(c)]));
    }
    p.drawPolygon(q.data(), 3);
  }
}

// Where the contour at height z crosses the triangle's edges: the two points of the segment,
// or false. A corner exactly at z counts as above it, so that a level through a corner is
// drawn once.
bool contour_segment(const Point* c[3], double z, QPointF& a, QPointF& b, const Fit& f) {
  QPointF found[2];
  int n = 0;
  for (int k = 0; k < 3 && n < 2; ++k) {
    const Point& u = *c[k];
    const Point& v = *c[(k + 1) % 3];
    if ((u.z >= z) == (v.z >= z)) continue;
    const double t = (z - u.z) / (v.z - u.z);
    found[n++] = f.map(u.x + t * (v.x - u.x), u.y + t * (v.y - u.y));
  }
  if (n != 2) return false;
  a = found[0];
  b = found[1];
  // A level at the highest corner meets the triangle in that corner alone.
  return finite(a) && finite(b) && a != b;
}

void draw_contours(QPainter& p, const Scene& s, const Fit& f, const Heights& h, double pen_w) {
  const double m = s.contour_interval;
  if (h.empty() || contour_levels(m, h.low, h.high) < 1 ||
      contour_levels(m, h.low, h.high) > kMaxContourLevels) {
    return;
  }
  QPainterPath path;
  for (const Triangle& t : s.triangles) {
    if (t.exterior) continue;
    if (!usable(s, t.v[0]) || !usable(s, t.v[1]) || !usable(s, t.v[2])) continue;
    const Point* c[3];
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    bool ok = true;
    for (int k = 0; k < 3; ++k) {
      c[k] = &s.points[static_cast<std::size_t>(t.v[k])];
      ok = ok && !c[k]->frame && std::isfinite(c[k]->z);
      lo = std::min(lo, c[k]->z);
      hi = std::max(hi, c[k]->z);
    }
    if (!ok) continue;
    // Levels as whole multiples of the interval, counted, so that no sum drifts off them.
    for (double i = std::ceil(lo / m); i * m <= hi; ++i) {
      QPointF a, b;
      if (!contour_segment(c, i * m, a, b, f)) continue;
      path.moveTo(a);
      path.lineTo(b);
    }
  }
  if (path.isEmpty()) return;
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(qcolor(kContourStroke), pen_w, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(path);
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
    if (usable(s, static_cast<int>(i)) && !s.points[i].frame) order.push_back(i);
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
    if (pt.code != 0 && !pt.frame) codes.insert(pt.code);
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

void draw_title(QPainter& p, const Scene& s, const Layout& l, QFont font, double room) {
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::black);
  QRectF box = l.title;
  box.setWidth(std::max(1.0, box.width() - room));
  const QString title =
      QFontMetricsF(font).elidedText(printable(s.title), Qt::ElideRight, box.width());
  p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, title);
}

// A height as the legend and the ticks write it: to the centimetre below 100 m of range, else
// to the metre.
QString metres(double v, int decimals) {
  return QString::fromStdString(fmt::format("{:.{}f}", v, decimals));
}

// The height legend at the right of the title band: the lowest height, the ramp, the highest
// and "m". Answers the width it takes (0 when the model has no heights).
double draw_height_legend(QPainter& p, const Heights& h, const Layout& l, const QFont& font) {
  if (h.empty()) return 0;
  const int decimals = h.high - h.low < 100 ? 2 : 0;
  const QFontMetricsF fm(font);
  const QString lo = metres(h.low, decimals), hi = metres(h.high, decimals) + " m";
  const double box = l.font_px * 0.7, gap = l.font_px * 0.3;
  const double width =
      fm.horizontalAdvance(lo) + fm.horizontalAdvance(hi) + 2 * gap + kHeightClasses * box;
  double x = l.title.right() - width;
  const double mid = l.title.center().y();
  p.setFont(font);
  auto text = [&](const QString& t) {
    const double w = fm.horizontalAdvance(t);
    p.setPen(Qt::black);
    p.drawText(QRectF(x, mid - l.font_px, w + 1, 2 * l.font_px), Qt::AlignLeft | Qt::AlignVCenter,
               t);
    x += w;
  };
  text(lo);
  x += gap;
  p.setPen(QPen(Qt::black, 0.5));
  for (const Rgb& c : kHeightRamp) {
    p.setBrush(qcolor(c));
    p.drawRect(QRectF(x, mid - box / 2, box, box));
    x += box;
  }
  x += gap;
  text(hi);
  return width + l.font_px;
}

// The frame around the model's area, with ticks at round coordinates along its lower and left
// sides, labelled inside the frame.
void draw_frame_and_ticks(QPainter& p, const Layout& l, const Fit& f, const QFont& font) {
  const QRectF& a = l.model;
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Qt::black, std::max(0.5, l.font_px / 16)));
  p.drawRect(a);
  if (!(f.scale > 0) || !std::isfinite(f.scale)) return;
  // What the area shows, in metres.
  const double x_lo = f.x0 + (a.left() - f.left) / f.scale;
  const double x_hi = f.x0 + (a.right() - f.left) / f.scale;
  const double y_lo = f.y0 + (f.bottom - a.bottom()) / f.scale;
  const double y_hi = f.y0 + (f.bottom - a.top()) / f.scale;
  const double step = scale_bar_length(std::min(x_hi - x_lo, y_hi - y_lo) / kTicksAlong);
  if (!(step > 0)) return;
  int decimals = 0;
  while (decimals < 6 && std::fabs(step * std::pow(10.0, decimals) -
                                   std::round(step * std::pow(10.0, decimals))) > 1e-6) {
    ++decimals;
  }
  const double tick = l.font_px * 0.4, thick = std::max(0.5, l.font_px / 16);
  const QFontMetricsF fm(font);
  p.setFont(font);
  p.setPen(Qt::NoPen);
  // At most this many ticks a side, whatever the numbers.
  constexpr int kMaxTicks = 40;
  int n = 0;
  for (double x = std::ceil(x_lo / step) * step; x <= x_hi && n < kMaxTicks; x += step, ++n) {
    const double px = f.map(x, f.y0).x();
    p.setBrush(Qt::black);
    p.drawRect(QRectF(px - thick / 2, a.bottom() - tick, thick, tick));
    const QString label = metres(x, decimals);
    p.setPen(Qt::black);
    p.drawText(QRectF(px + thick, a.bottom() - tick - l.font_px * 1.1,
                      fm.horizontalAdvance(label) + 1, l.font_px),
               Qt::AlignLeft | Qt::AlignVCenter, label);
    p.setPen(Qt::NoPen);
  }
  n = 0;
  for (double y = std::ceil(y_lo / step) * step; y <= y_hi && n < kMaxTicks; y += step, ++n) {
    const double py = f.map(f.x0, y).y();
    p.setBrush(Qt::black);
    p.drawRect(QRectF(a.left(), py - thick / 2, tick, thick));
    const QString label = metres(y, decimals);
    p.setPen(Qt::black);
    p.drawText(
        QRectF(a.left() + tick * 1.5, py - l.font_px, fm.horizontalAdvance(label) + 1, l.font_px),
        Qt::AlignLeft | Qt::AlignVCenter, label);
    p.setPen(Qt::NoPen);
  }
}

// A north arrow in the upper right corner of the model's area: north is up.
void draw_north_arrow(QPainter& p, const Layout& l, const QFont& font) {
  const double h = l.font_px * 1.6, w = l.font_px * 0.8;
  const double x = l.model.right() - l.font_px * 1.2, top = l.model.top() + l.font_px * 1.6;
  const QPointF arrow[4] = {
      {x, top}, {x + w / 2, top + h}, {x, top + h * 0.7}, {x - w / 2, top + h}};
  p.setPen(QPen(qcolor(kNorthArrowFill), std::max(0.5, l.font_px / 16)));
  p.setBrush(qcolor(kNorthArrowFill));
  p.drawPolygon(arrow, 4);
  p.setFont(font);
  p.setPen(Qt::black);
  p.drawText(QRectF(x - l.font_px, top - l.font_px * 1.3, 2 * l.font_px, l.font_px * 1.2),
             Qt::AlignHCenter | Qt::AlignBottom, QStringLiteral("N"));
}

}  // namespace

Rgb code_colour(int code) {
  if (code <= 0) return kNoCode;
  if (code <= static_cast<int>(kCodeColours.size())) {
    return kCodeColours[static_cast<std::size_t>(code - 1)];
  }
  // Hues a golden angle apart never meet again; three tones (saturation and value) in turn
  // keep neighbouring codes apart in brightness too.
  const int n = code - static_cast<int>(kCodeColours.size());
  const double hue = std::fmod(n * 137.50776405003785 + 17.0, 360.0);
  static constexpr double kSat[3] = {0.85, 0.65, 0.95};
  static constexpr double kVal[3] = {0.80, 0.60, 0.45};
  const QColor c =
      QColor::fromHsvF(static_cast<float>(hue / 360.0), static_cast<float>(kSat[n % 3]),
                       static_cast<float>(kVal[n % 3]));
  return Rgb{static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
             static_cast<std::uint8_t>(c.blue())};
}

int height_class(double z, double low, double high) {
  if (!(high > low) || !std::isfinite(z)) return 0;
  const double t = (z - low) / (high - low);
  return std::clamp(static_cast<int>(std::floor(t * kHeightClasses)), 0, kHeightClasses - 1);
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
  const Heights heights = heights_of(s);
  draw_exterior(p, s, f, l.model, line);
  draw_interior(p, s, f, heights, line);
  draw_contours(p, s, f, heights, 1.2 * line);
  draw_break_lines(p, s, f, 2.5 * line);
  draw_points(p, s, f, std::max(2.0, w / 320), 0.5 * line);

  QFont font;
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(l.font_px))));
  QFont small = font;
  small.setPixelSize(std::max(1, static_cast<int>(std::lround(l.font_px * 0.75))));
  draw_frame_and_ticks(p, l, f, small);
  draw_north_arrow(p, l, small);
  const double legend = draw_height_legend(p, heights, l, small);
  draw_title(p, s, l, font, legend);
  draw_scale_bar(p, l, f, small);
  draw_codes(p, s, l, small);
  p.restore();
}

}  // namespace picture
