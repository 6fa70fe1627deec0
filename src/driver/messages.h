#pragma once
// The driver's own wording, kept byte for byte (window and message texts, as against the
// survey's annotation texts of surveydb/texts.cpp): the request window and its notes, the folder
// checks, the report viewer and printout, and the report lines of what the search could not
// take.

#include <string_view>

namespace driver {

// The request window and its notes.
inline constexpr std::string_view kRequestCaption = "ZET survey file conversion to ZET version 4";
inline constexpr std::string_view kAlreadyConvertedText =
    "Invalid surveyname - file already converted !";
inline constexpr std::string_view kNoSurveyText = "Survey does not exist...";
inline constexpr std::string_view kSurveyOpenText = "Survey already open...";
inline constexpr std::string_view kAbortedText = "Conversion program aborted";
inline constexpr std::string_view kErrorsText =
    "ERRORS detected on conversion - refer to file:ZETVUPDT.RPT.";

// The progress window of a mask or folder request ("Survey 2 of 5"), and the report line of a
// request its Cancel stopped: the text, one blank and the number of surveys left unconverted.
inline constexpr std::string_view kProgressCaption = "ZET survey file conversion in progress";
inline constexpr std::string_view kProgressItem = "Survey";
inline constexpr std::string_view kProgressHint =
    "Cancel stops the request after the survey in hand.";
inline constexpr std::string_view kProgressStopping = "Stopping after the survey in hand...";
inline constexpr std::string_view kCancelledText = "Request cancelled - surveys left unconverted:";

// The notes the search and the folder checks give rise to. The reasons of a refused folder
// follow the folder's name and one blank.
inline constexpr std::string_view kNoFolderText = "No folder chosen - please try again...";
inline constexpr std::string_view kTooManyText = "Too many sub-directories and/or files";
inline constexpr std::string_view kNotFolderText = "MUST be a folder (and NOT the root)...";
inline constexpr std::string_view kDriveKindText =
    "MUST be a fixed drive or a remote network drive...";
inline constexpr std::string_view kUnknownDriveText = " *** drive cannot be determined ***";
inline constexpr std::string_view kNoRootText = " *** root directory does not exist ***";
inline constexpr std::string_view kCdRomText = " drive is a CD-ROM drive";
inline constexpr std::string_view kRamDiskText = " drive is a RAM disk";
inline constexpr std::string_view kReadOnlyText = "MUST NOT be Read only...";
inline constexpr std::string_view kHiddenText = "MUST NOT be hidden...";

// The report viewer and the printout.
inline constexpr std::string_view kViewerCaption = "ZETVUPDT report file";
inline constexpr std::string_view kDeviceFailedText = "Selected device cannot be accessed.";
// The viewer's way out while the printer stays unusable: the report goes to the report file.
inline constexpr std::string_view kSaveInsteadText = "Save to report file";

// Report lines of what the search could not take: each is the text, one blank and the path. The
// reason comes first, so that it survives when a long path is cut to the report file's width.
inline constexpr std::string_view kFolderTooLongText =
    "Folder not searched - path longer than 252 characters:";
inline constexpr std::string_view kSurveyTooLongText =
    "Survey not converted - path longer than 252 characters:";
inline constexpr std::string_view kLinkedFolderText = "Folder not searched - it is a link:";
inline constexpr std::string_view kUnreadableFolderText =
    "Folder not searched - it cannot be read:";
inline constexpr std::string_view kChangedFolderText =
    "Folder not searched - it changed during the search:";
inline constexpr std::string_view kSearchedFolderText =
    "Folder not searched again - it has been searched already:";
inline constexpr std::string_view kUnreadableSurveyText =
    "Survey not converted - it cannot be examined:";

// What the search passes over without a report line, told on the command line only.
inline constexpr std::string_view kReadOnlySurveyText = "Survey not converted - it is read-only:";
inline constexpr std::string_view kHiddenSurveyText = "Survey not converted - it is hidden:";
inline constexpr std::string_view kNotPlainSurveyText =
    "Survey not converted - it is not a plain file:";
inline constexpr std::string_view kSurveyNameText =
    "Survey not converted - the name is not NAME.SRV:";
inline constexpr std::string_view kReadOnlyFolderText = "Folder not searched - it is read-only:";

}  // namespace driver
