#pragma once
// The exporter the module hands out, for the module's entry and for tests that link the
// export library directly.

#include <memory>

#include "export/exporter.h"

namespace exporting {

[[nodiscard]] std::unique_ptr<Exporter> make_exporter();

}  // namespace exporting
