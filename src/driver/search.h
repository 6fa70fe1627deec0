#pragma once
// The search for the surveys of a request (one named survey, a name mask, a folder walk) and
// the checks a folder must pass before it is walked: their results, the survey table and the
// helpers that judge a name. The search itself is Driver's (driver.h, search.cpp).
//
// Names are held as values (no trailing blanks); a NUL byte closing a name field counts as a
// blank. The search never converts anything itself: it hands each survey base name to the
// caller's ConvertSurvey, folder by folder, so that the surveys of a folder are converted before
// the walk moves on.

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace driver {

// Entries of the survey table: pending folders from the bottom, surveys of the folder in hand
// from the top.
inline constexpr int kTableSize = 2000;
// Entries of a folder held at once by a search without the table's limit: a larger folder is
// listed again for each further batch of names, so that memory stays the same however many
// entries a folder holds.
inline constexpr std::size_t kHeldEntries = 4096;
// Lines of the folder-check note.
inline constexpr int kMaxMessages = 5;

// Results of search_single, search_mask and walk_folder.
inline constexpr int kSearchDone = 0;
inline constexpr int kSearchTooMany = 1;  // the table is full: kTooManyText, the request ends
inline constexpr int kSearchStopped = 2;  // the caller's ConvertSurvey asked to stop, or a
                                          // report line of the search could not be written

// Results of check_folder.
inline constexpr int kFolderAccepted = 0;
inline constexpr int kFolderNone = 1;     // the one message is kNoFolderText
inline constexpr int kFolderRefused = 2;  // the messages hold the reasons

// The answers of a ConvertSurvey.
inline constexpr int kConvertNext = 0;  // go on with the next survey
inline constexpr int kConvertStop = 1;  // any other value as well: the request stops here

// Called once per survey found, with its base name (path without ".SRV"); kConvertNext goes
// on, any other value stops the request where it is (the search then answers kSearchStopped).
using ConvertSurvey = std::function<int(const std::string& base)>;

// Told of a folder or file the search passes over: the reason (a text of texts.h) and its path.
using PassedOver = std::function<void(std::string_view reason, const std::string& path)>;

// The table of the request in hand: 1..NFLDR pending folders, ISRVLO..2000 surveys of the
// folder in hand; [0] unused. NFLDR < ISRVLO always.
struct SurveyTable {
  std::array<std::string, kTableSize + 1> ENTTAB{};
  int NFLDR = 0;
  int ISRVLO = kTableSize + 1;
};

// What the "Survey name/mask" entry asks for.
enum class NameKind {
  kSurvey,     // one survey: N is its base name
  kMask,       // N is the completed mask, ready for search_mask
  kConverted,  // N ends in ".ZET": "Invalid surveyname - file already converted !"
};

// The request name N from the entry's text: the closing NUL and trailing blanks dropped, a
// ".SRV" removed, a mask (ending in "*", "*." or "*.*") completed to end in "*.*". A name with
// "?" but no closing "*" (A27?) names one survey.
[[nodiscard]] NameKind request_name(std::string_view SVNAME, std::string& N);

// Whether a search entry (as MXF1ST/MXFNXT found it, with its attribute bits) is a survey's
// master file: no attribute bit at all, and the part of its name after the first dot is exactly
// "SRV".
[[nodiscard]] bool is_survey_entry(std::string_view found, int attributes);

}  // namespace driver
