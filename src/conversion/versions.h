#pragma once
// The master file's tag and the version limits at which the conversion chain decides which
// stages a survey goes through; the plan of a conversion reads them too, so that it never
// disagrees with the chain.

#include <string_view>

namespace conversion::versions {

inline constexpr std::string_view kSurveyTag = "SURVEY  ";
inline constexpr double kBefore107 = 1.069;  // below: too old to convert
inline constexpr double kUpTo107 = 1.079;
inline constexpr double kUpTo109 = 1.099;
inline constexpr double kFrom120 = 1.199;  // from here: the layout-1.20 master
inline constexpr double kUpTo131 = 1.319;
inline constexpr double kUpTo144 = 1.449;
inline constexpr double kUpTo159 = 1.599;   // up to here: the early update
inline constexpr double kUpTo160 = 1.6001;  // up to here: the 1.60 rewrite and triangle rebuild
inline constexpr double kVersion160 = 1.6;
inline constexpr double kBefore320 = 3.199;  // below: the 3.20 text model

}  // namespace conversion::versions
