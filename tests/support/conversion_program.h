#pragma once
// The subsystems of one run of the program that a conversion needs, made as the program makes
// them, over a test's Env. Header-only: the programs that use it link the conversion.

#include "conversion/converter.h"
#include "environment/error_log.h"
#include "environment/file_layer.h"
#include "environment/system.h"
#include "surveydb/survey_db.h"
#include "triangulation/store.h"

namespace support {

struct ConversionProgram {
  explicit ConversionProgram(environment::Env& env)
      : files(env),
        log(files),
        db(files, log),
        sys(env, files),
        tri(files, log, sys),
        cnv(db, tri, sys, files, env, log) {
    tri.TMINITT();
  }
  environment::FileLayer files;
  environment::ErrorLog log;
  surveydb::SurveyDb db;
  environment::System sys;
  triangulation::TriangleStore tri;
  conversion::Converter cnv;
};

}  // namespace support
