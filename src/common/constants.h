#pragma once
// Program-wide constants set once at start-up.

namespace common {

inline constexpr double DBVERS = 3.2;  // database version this program writes
inline constexpr double PI = 3.141592653589793;
inline constexpr double TWOPI = 2.0 * PI;
inline constexpr double HALFPI = PI / 2.0;

}  // namespace common
