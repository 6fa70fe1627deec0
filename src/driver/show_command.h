#pragma once
// The command show: a picture of a survey's terrain model.
//
//   zetvupdt show SURVEY (--svg FILE|- | --png FILE|-) [--width PIXELS] [--contours M]
//
// Reads the survey's triangle file in either layout, and the title text of its master file's
// header (the survey's name when it holds none), without writing or locking anything; the
// picture is drawn by the picture module.

#include <string>

#include "examination/terrain.h"
#include "picture/picture.h"

namespace driver {

// The scene of a terrain model under a title (UTF-8).
[[nodiscard]] picture::Scene scene_of(const examination::TerrainModel& model,
                                      const std::string& title);

// The entry of show: argv[1] is "show".
[[nodiscard]] int show_main(int argc, char** argv);

}  // namespace driver
