// The commit journal of a survey transaction: the input is the journal's text. It is parsed
// as recovery parses a journal it finds, for the survey S, as it stands and once more sealed
// with the checksum line a complete journal ends with (so that the fuzzer reaches the names
// behind the checksum). A journal that is taken names only S's own files, each once, and the
// journal a commit would write for those names reads back as the same names.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/transaction.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr std::string_view kSurvey = "S";

// The checksum a journal's last line carries (32-bit FNV-1a of everything before "END ").
std::uint32_t checksum(std::string_view text) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return h;
}

std::string sealed(std::string_view body) {
  return std::string(body) + "END " + std::to_string(checksum(body)) + "\n";
}

// The sealing above must be the writer's: otherwise no sealed input ever gets past the
// checksum and the fuzzer never reaches the names.
const bool kSealingChecked = [] {
  const std::string written = conversion::format_journal({"S.SRV", "S.TRX"});
  const std::size_t end = written.rfind("END ");
  fuzz::require(end != std::string::npos && sealed(written.substr(0, end)) == written,
                "the journal's checksum line is sealed as the transaction writes it");
  return true;
}();

void parse(std::string_view text) {
  std::vector<std::string> names;
  const int r = conversion::parse_journal(text, kSurvey, names);
  if (r != 0) return;
  std::vector<std::string> again;
  fuzz::require(conversion::parse_journal(text, kSurvey, again) == 0 && again == names,
                "a journal parses the same way twice");
  std::set<std::string> seen;
  for (const std::string& n : names) {
    fuzz::require(n == "S.SRV" || n == "S.TRI" || n == "S.TRX",
                  "a journal names only the survey's own files");
    fuzz::require(seen.insert(n).second, "a journal names each file once");
  }
  fuzz::require(!names.empty(), "a journal taken names a file");
  std::vector<std::string> back;
  fuzz::require(conversion::parse_journal(conversion::format_journal(names), kSurvey, back) == 0 &&
                    back == names,
                "the journal written for the names reads back as them");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  parse(text);
  const std::size_t end = text.rfind("END ");
  parse(sealed(text.substr(0, end == std::string_view::npos ? text.size() : end)));
  return 0;
}
