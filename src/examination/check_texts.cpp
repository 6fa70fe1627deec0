// The check of a text file: its header's counters against their limits, each other and the
// file's size, then each text's chain of line records. The layout is the same at every
// version; only the extents of the header came later, and they are not counts.

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "common/codec.h"
#include "examination/examiner.h"
#include "examination/file_image.h"
#include "surveydb/layouts.h"
#include "surveydb/types.h"

namespace examination {

namespace trx = surveydb::layout::trx;
using common::get_i16;
using common::get_i32;

namespace {
constexpr char kExt[] = ".TRX";
}  // namespace

void Examiner::check_texts(const std::string& path, CheckReport& out) {
  auto problem = [&](std::string where, std::string what, std::string expected, std::string found) {
    out.problems.push_back(
        {kExt, std::move(where), std::move(what), std::move(expected), std::move(found)});
  };
  FileImage img;
  if (int r = img.load(env_, path, surveydb::kBlockSize, trx::kMaxTXNBLK); r != 0) {
    // A missing text file is made by the conversion.
    if (r != ENOENT) {
      problem("the file", "cannot be read", "a text file",
              r == EISDIR ? "not a plain file" : std::strerror(r));
    }
    return;
  }
  if (img.held_bytes(1) < static_cast<std::size_t>(trx::TXHDI.start)) {
    problem("header record", "cut short", fmt::format("at least {} bytes", trx::TXHDI.start),
            fmt::format("{} bytes", img.bytes()));
    return;
  }
  // The file holds whole blocks; a part of one is a file cut short, and what lay beyond the
  // cut is not there to be checked.
  if (img.bytes() % surveydb::kBlockSize != 0) {
    problem(fmt::format("block {}", img.records()), "file cut short",
            fmt::format("whole blocks of {} bytes", surveydb::kBlockSize),
            fmt::format("{} bytes, {} of them in block {}", img.bytes(),
                        img.held_bytes(img.records()), img.records()));
    return;
  }
  const std::uint8_t* h = img.record(1);
  const int TXNBLK = get_i32(h, trx::TXNBLK);
  const int TXNREC = get_i32(h, trx::TXNREC);
  const int TXNLIN = get_i32(h, trx::TXNLIN);
  const std::size_t before = out.problems.size();
  // Blocks come in groups of three after the header.
  if (TXNBLK < trx::kFirstGroupBlock || TXNBLK > trx::kMaxTXNBLK ||
      (TXNBLK - trx::kFirstGroupBlock) % trx::kBlocksPerGroup != 0) {
    problem("header record", "block count TXNBLK",
            fmt::format("2 + 3 x groups, at most {}", trx::kMaxTXNBLK), std::to_string(TXNBLK));
  }
  if (TXNREC < 0 || TXNREC > trx::kMaxTexts) {
    problem("header record", "text count TXNREC out of range",
            fmt::format("0 to {}", trx::kMaxTexts), std::to_string(TXNREC));
  }
  if (TXNLIN < 0 || TXNLIN > trx::kMaxLineRecords) {
    problem("header record", "line count TXNLIN out of range",
            fmt::format("0 to {}", trx::kMaxLineRecords), std::to_string(TXNLIN));
  }
  if (out.problems.size() != before) return;
  if (TXNREC > 0 && trx::text_block(TXNREC) >= TXNBLK) {
    problem("header record", "text count TXNREC beyond the blocks TXNBLK counts",
            fmt::format("text {} in block {}, below TXNBLK", TXNREC, trx::text_block(TXNREC)),
            fmt::format("TXNBLK {}", TXNBLK));
  }
  if (TXNLIN > 0 && trx::line_block(TXNLIN) >= TXNBLK) {
    problem("header record", "line count TXNLIN beyond the blocks TXNBLK counts",
            fmt::format("line {} in block {}, below TXNBLK", TXNLIN, trx::line_block(TXNLIN)),
            fmt::format("TXNBLK {}", TXNBLK));
  }
  if (img.records() < TXNBLK - 1) {
    problem("header record", "header counts beyond the file (TXNBLK)",
            fmt::format("at least {} blocks", TXNBLK - 1), fmt::format("{} blocks", img.records()));
  }
  if (out.problems.size() != before) return;

  // Each text's lines: TXNLN of them, from TXFLN along TXNXL, each line record one text's.
  std::vector<int> owner(static_cast<std::size_t>(TXNLIN) + 1, 0);
  for (int T = 1; T <= TXNREC; ++T) {
    const std::uint8_t* tb = img.record(trx::text_block(T));
    const int p = trx::text_position(T);
    const int n = tb[trx::TXNLN.at(p)];
    if (n == 0) continue;
    const std::string text =
        fmt::format("text {} (block {}, position {})", T, trx::text_block(T), p);
    int L = get_i16(tb, static_cast<std::size_t>(trx::TXFLN.at(p)));
    std::string place = text + ", first line TXFLN";
    bool whole = true;
    for (int j = 1; j <= n && whole; ++j) {
      whole = false;
      if (L < 1 || L > TXNLIN) {
        problem(place, fmt::format("line chain of text {} broken ({} lines)", T, n),
                fmt::format("a line record 1 to {}", TXNLIN), std::to_string(L));
        break;
      }
      const int held_by = owner[static_cast<std::size_t>(L)];
      if (held_by == T) {
        problem(place, fmt::format("line chain of text {} loops", T), fmt::format("{} lines", n),
                fmt::format("line record {} again after {}", L, j - 1));
        break;
      }
      if (held_by != 0) {
        problem(place, "line record in two texts", fmt::format("text {} only", held_by),
                fmt::format("also text {}", T));
        break;
      }
      owner[static_cast<std::size_t>(L)] = T;
      const std::uint8_t* lb = img.record(trx::line_block(L));
      place = fmt::format("line {} (block {}, position {}) of text {}, next line TXNXL", L,
                          trx::line_block(L), trx::line_position(L), T);
      L = get_i16(lb, static_cast<std::size_t>(trx::TXNXL.at(trx::line_position(L))));
      whole = true;
    }
    // A line added to the text goes into the record its last line links to: one of its own
    // lines would be written over.
    if (whole && L >= 1 && L <= TXNLIN && owner[static_cast<std::size_t>(L)] == T) {
      problem(place, fmt::format("last line of text {} links back into its own chain", T),
              "0 or less (no line linked yet)", fmt::format("line record {}", L));
    }
  }
}

}  // namespace examination
