#pragma once
// Header record 1 of a master survey file in the layout its version gives it: the early layouts
// 1.07 and 1.20, the layout of 1.60 to 3.15 (the 1.60 tail from offset 372 on) and that of 3.16
// and later. Read with the field lists the survey database and the conversion use.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "surveydb/types.h"

namespace examination {

enum class MasterLayout { kUnknown, k107, k120, k160, k316 };

// The layout a master file of this version has; kUnknown below 1.07 and above this program's
// version.
MasterLayout master_layout(double version);
// "1.07", "1.20", "1.60", "3.16"; "unknown".
std::string_view layout_name(MasterLayout layout);

struct MasterHeader {
  std::string SRVTAG;
  double VERSN = 0.0;
  MasterLayout layout = MasterLayout::kUnknown;
  int used = 0;        // bytes of record 1 the layout fills
  int code_types = 0;  // feature-code types the layout counts (2, 3 or 4)
  surveydb::SlotHeader h;
  bool tagged() const;  // SRVTAG is the survey tag
};

// Record 1 from the first n bytes of the file (n may be short of the layout's `used`: the
// fields beyond n are left at their start values). False when n is too short even for the tag
// and the version.
bool read_master_header(const std::uint8_t* rec, std::size_t n, MasterHeader& out);

}  // namespace examination
