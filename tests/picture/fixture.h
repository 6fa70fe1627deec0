#pragma once
// Scenes for the picture's tests, and the toolkit's application object they need.

#include <QCoreApplication>
#include <QGuiApplication>
#include <cmath>

#include "picture/picture.h"

namespace picture_test {

// The application object the toolkit's fonts need, made once for the test program.
inline void ensure_gui_app() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "test_picture";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  (void)app;
}

// A field 40 m wide and 20 m high around a centre point E, cut into four triangles: the
// southern one lies outside the trimmed model, the eastern, northern and western ones inside.
// One break line runs from the centre to the north-east corner.
//
//   D(0,20) ------------ C(40,20)
//     |  \    north    /  |
//     | west    E    east |
//     |  /    south    \  |
//   A(0,0) ------------- B(40,0)
inline picture::Scene field() {
  picture::Scene s;
  s.title = "North & South <field>";
  const double x0 = 512300, y0 = 188400;  // survey coordinates: the drawing must not mind
  s.points = {{x0, y0, 1},
              {x0 + 40, y0, 1},
              {x0 + 40, y0 + 20, 2},
              {x0, y0 + 20, 0},
              {x0 + 20, y0 + 10, 5}};
  enum { A, B, C, D, E };
  s.triangles = {{{A, E, B}, true}, {{B, E, C}, false}, {{C, E, D}, false}, {{D, E, A}, false}};
  s.break_lines = {{E, C, 2}};
  return s;
}

inline constexpr int kFieldInterior = 3;
inline constexpr int kFieldExterior = 1;

}  // namespace picture_test
