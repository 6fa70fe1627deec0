// The export module's entry (exporter.h): the export library and the field's library behind
// one exported symbol; the static libraries inside keep their symbols to themselves.

#include "export/exporter.h"
#include "export/make_exporter.h"

extern "C" __attribute__((visibility("default"))) exporting::Exporter* zetvupdt_exporter(
    int interface_version) {
  if (interface_version != exporting::kInterfaceVersion) return nullptr;
  return exporting::make_exporter().release();
}
