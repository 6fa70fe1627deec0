// The check of a master survey file, in the layout of its version. The early layouts keep the
// observations in the same blocks of 21 records as the current one, only further forward, and
// the set-up fields as runs of 256 values over whole blocks; up to version 1.44 the chain links
// are the run the early update moves into NEXTOB.

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "common/codec.h"
#include "conversion/old_layouts.h"
#include "conversion/versions.h"
#include "examination/examiner.h"
#include "examination/file_image.h"
#include "examination/master_header.h"
#include "surveydb/layouts.h"

namespace examination {

namespace layout = surveydb::layout;
namespace obs = surveydb::layout::obs;
namespace sup = surveydb::layout::sup;
namespace old = conversion::old;
namespace versions = conversion::versions;
using common::get_i16;

namespace {

constexpr char kExt[] = ".SRV";

// Where the records of one layout lie.
struct Places {
  int first_observation_block = layout::kFirstObservationBlock;
  layout::Run links = obs::NEXTOB;
  bool kind_letters = false;  // 1.07: INDSOB holds a letter
  int fixed_blocks = 0;       // blocks every file of the layout holds (the early ones)
  // Set-up n: block and offset of its type letter, observation count and first observation.
  std::function<void(int n, int&block, int&offset)> suptyp, nsobs, ifstob;
  std::function<std::string(int n)> setup_place;
};

Places places_of(const MasterHeader& h) {
  Places p;
  if (h.layout == MasterLayout::k160 || h.layout == MasterLayout::k316) {
    // A copy, not a reference: the lambdas keep it, and a reference to the constant table would
    // need no capture to one compiler and one to another.
    const layout::Section s = layout::section(layout::kSupplementarySection);
    auto at = [s](layout::Run run) {
      return [s, run](int n, int& block, int& offset) {
        block = s.FIRSTBLK + (n - 1) / s.RPBLK;
        offset = run.at((n - 1) % s.RPBLK);
      };
    };
    p.suptyp = at(sup::SUPTYP);
    p.nsobs = at(sup::NSOBS);
    p.ifstob = at(sup::IFSTOB);
    p.setup_place = [s](int n) {
      return fmt::format("set-up {} (block {}, position {})", n, s.FIRSTBLK + (n - 1) / s.RPBLK,
                         (n - 1) % s.RPBLK);
    };
    return p;
  }
  const bool l107 = h.layout == MasterLayout::k107;
  const int shift = l107 ? old::sup120::kShift107 : 0;
  p.first_observation_block =
      l107 ? old::kFirstObservationBlock107 : old::kFirstObservationBlock120;
  p.fixed_blocks = p.first_observation_block - 1;
  if (h.VERSN <= versions::kUpTo144) p.links = old::obs144::LINKS;
  p.kind_letters = h.VERSN <= versions::kUpTo107;
  auto run = [shift](int first, int width) {
    return [first, width, shift](int n, int& block, int& offset) {
      const int byte = (n - 1) * width;
      block = first - shift + byte / surveydb::kBlockSize;
      offset = byte % surveydb::kBlockSize;
    };
  };
  p.suptyp = run(old::sup120::kSUPTYP, 1);
  p.nsobs = run(old::sup120::kNSOBS, 2);
  p.ifstob = run(old::sup120::kIFSTOB, 2);
  p.setup_place = [](int n) { return fmt::format("set-up {}", n); };
  return p;
}

// The file's blocks and the findings of one master file.
class MasterCheck {
 public:
  MasterCheck(const FileImage& img, const MasterHeader& h, CheckReport& out)
      : img_(img), h_(h), p_(places_of(h)), out_(out) {}

  void run();

 private:
  void problem(std::string where, std::string what, std::string expected, std::string found) {
    out_.problems.push_back(
        {kExt, std::move(where), std::move(what), std::move(expected), std::move(found)});
  }
  bool counts_in_range();
  bool counts_within_file();
  void observations();
  void setups();
  // A set-up whose chain was walked to its length: its last observation and that one's link.
  struct Walked {
    int setup = 0, length = 0, last = 0, last_link = 0;
  };
  void chain_ends(const std::vector<Walked>& walked, std::vector<int>& owner);

  const std::uint8_t* obs_block(int MO) const {
    return img_.record(p_.first_observation_block + (MO - 1) / 21);
  }
  int obs_pos(int MO) const { return (MO - 1) % 21; }
  int kind(int MO) const { return obs_block(MO)[obs::INDSOB.at(obs_pos(MO))]; }
  bool empty(int MO) const {
    const int k = kind(MO);
    return p_.kind_letters ? (k == 'O' || k == 0) : k == 0;
  }
  std::string obs_place(int MO) const {
    return fmt::format("observation {} (block {}, position {})", MO,
                       p_.first_observation_block + (MO - 1) / 21, obs_pos(MO));
  }
  int setup_field(const std::function<void(int, int&, int&)>& at, int n, int width) const {
    int block = 0, offset = 0;
    at(n, block, offset);
    const std::uint8_t* b = img_.record(block);
    return width == 1 ? b[offset] : get_i16(b, static_cast<std::size_t>(offset));
  }

  const FileImage& img_;
  const MasterHeader& h_;
  Places p_;
  CheckReport& out_;
};

void MasterCheck::run() {
  if (!counts_in_range() || !counts_within_file()) return;
  observations();
  setups();
}

bool MasterCheck::counts_in_range() {
  bool ok = true;
  auto range = [&](const char* name, int v, int limit) {
    if (v >= 0 && v <= limit) return;
    problem("header record 1", fmt::format("{} out of range", name), fmt::format("0 to {}", limit),
            std::to_string(v));
    ok = false;
  };
  range("observation count NOBS", h_.h.NOBS, layout::kMaxObservations);
  range("set-up count NSUPS", h_.h.NSUPS, layout::kMaxSupplementary);
  for (int t = 1; t <= h_.code_types; ++t) {
    range(fmt::format("feature-code count NCODES({})", t).c_str(), h_.h.NCODES[t],
          layout::code_type(t).limit);
  }
  return ok;
}

// The blocks the header's counts need, against the blocks the file holds.
bool MasterCheck::counts_within_file() {
  const int NOBS = h_.h.NOBS;
  int need = 0;
  std::string because;
  auto needs = [&](int block, std::string why) {
    if (block > need) {
      need = block;
      because = std::move(why);
    }
  };
  if (p_.fixed_blocks > 0) {
    needs(p_.fixed_blocks, fmt::format("the fixed part of layout {}", layout_name(h_.layout)));
  } else {
    needs(3, "the three header records");
    for (int t = 1; t <= h_.code_types; ++t) {
      const int n = h_.h.NCODES[t];
      if (n <= 0) continue;
      const layout::CodeType& c = layout::code_type(t);
      for (int s : {c.code_section, c.desc_section}) {
        needs(layout::section(s).FIRSTBLK + (n - 1) / layout::section(s).RPBLK,
              fmt::format("NCODES({}) {}", t, n));
      }
    }
    if (h_.h.NSUPS > 0) {
      const layout::Section& s = layout::section(layout::kSupplementarySection);
      needs(s.FIRSTBLK + (h_.h.NSUPS - 1) / s.RPBLK, fmt::format("NSUPS {}", h_.h.NSUPS));
    }
  }
  if (NOBS > 0) {
    needs(p_.first_observation_block + (NOBS - 1) / 21, fmt::format("NOBS {}", NOBS));
  }
  // A short last block is padded by the file layer; only whole blocks missing count.
  if (img_.records() >= need) return true;
  problem("header record 1", fmt::format("header counts beyond the file ({})", because),
          fmt::format("at least {} blocks", need), fmt::format("{} blocks", img_.records()));
  return false;
}

void MasterCheck::observations() {
  for (int MO = 1; MO <= h_.h.NOBS; ++MO) {
    if (empty(MO)) continue;
    const int k = kind(MO);
    if (!p_.kind_letters && (k & (obs::kMeasured | obs::kCoordinated)) == 0) {
      problem(obs_place(MO), "observation kind INDSOB", "0, or bit 6 or bit 5 set",
              std::to_string(k));
    }
    const int nsup = obs_block(MO)[obs::NSUP.at(obs_pos(MO))];
    if (nsup > h_.h.NSUPS) {
      problem(obs_place(MO), "set-up number NSUP beyond the set-ups",
              fmt::format("0 to {}", h_.h.NSUPS), std::to_string(nsup));
    }
  }
}

// Each set-up's chain: NSOBS observations from IFSTOB along the links. A link of 0 leads to the
// next record, as the chains of the layouts before 3.19 are read (and as the update to 3.19
// repairs them). Set-ups of type "D" are passed over, as the conversion passes them over.
void MasterCheck::setups() {
  const int NOBS = h_.h.NOBS;
  std::vector<int> owner(static_cast<std::size_t>(NOBS) + 1, 0);
  std::vector<Walked> walked;
  for (int n = 1; n <= h_.h.NSUPS; ++n) {
    if (setup_field(p_.suptyp, n, 1) == 'D') continue;
    const int nsobs = setup_field(p_.nsobs, n, 2);
    const int first = setup_field(p_.ifstob, n, 2);
    if (nsobs == 0) continue;
    if (nsobs < 0 || nsobs > NOBS) {
      problem(p_.setup_place(n), "set-up chain length NSOBS", fmt::format("0 to {}", NOBS),
              std::to_string(nsobs));
      continue;
    }
    if (first < 1 || first > NOBS) {
      problem(p_.setup_place(n), "set-up chain start IFSTOB", fmt::format("1 to {}", NOBS),
              std::to_string(first));
      continue;
    }
    int MO = first, from = 0, link = 0;
    bool whole = true;
    for (int j = 1; j <= nsobs && whole; ++j) {
      whole = false;
      const std::string place =
          from == 0 ? p_.setup_place(n) : fmt::format("{}, link {}", obs_place(from), j - 1);
      if (MO < 1 || MO > NOBS) {
        problem(place, fmt::format("observation chain of set-up {} broken", n),
                fmt::format("an observation 1 to {}", NOBS), std::to_string(MO));
        break;
      }
      if (empty(MO)) {
        problem(place, fmt::format("observation chain of set-up {} reaches an empty record", n),
                "an observation", fmt::format("observation {}, empty", MO));
        break;
      }
      const int held_by = owner[static_cast<std::size_t>(MO)];
      if (held_by == n) {
        problem(place, fmt::format("observation chain of set-up {} loops", n),
                fmt::format("{} observations", nsobs),
                fmt::format("observation {} again after {}", MO, j - 1));
        break;
      }
      if (held_by != 0) {
        problem(place, "observation in two set-up chains", fmt::format("set-up {} only", held_by),
                fmt::format("also set-up {}", n));
        break;
      }
      owner[static_cast<std::size_t>(MO)] = n;
      const int nsup = obs_block(MO)[obs::NSUP.at(obs_pos(MO))];
      if (nsup != n) {
        problem(obs_place(MO), fmt::format("set-up number NSUP in the chain of set-up {}", n),
                std::to_string(n), std::to_string(nsup));
      }
      link = get_i16(obs_block(MO), static_cast<std::size_t>(p_.links.at(obs_pos(MO))));
      from = MO;
      MO = link == 0 ? MO + 1 : link;
      whole = true;
    }
    if (whole) walked.push_back({n, nsobs, from, link});
  }
  chain_ends(walked, owner);
}

// Where each whole chain ends. A last link beyond the observations, or one leading on to
// observations of the same set-up that no chain holds (NSOBS counts fewer than the chain has),
// is a chain whose length and links disagree: the conversion walks NSOBS of it and never sees
// the rest. Then every observation of a walked set-up that no chain reaches is one it never
// sees either.
void MasterCheck::chain_ends(const std::vector<Walked>& walked, std::vector<int>& owner) {
  const int NOBS = h_.h.NOBS;
  auto free_of = [&](int MO, int n) {
    return MO >= 1 && MO <= NOBS && !empty(MO) && owner[static_cast<std::size_t>(MO)] == 0 &&
           obs_block(MO)[obs::NSUP.at(obs_pos(MO))] == n;
  };
  std::vector<char> ended(static_cast<std::size_t>(h_.h.NSUPS) + 1, 0);
  for (const Walked& w : walked) {
    ended[static_cast<std::size_t>(w.setup)] = 1;
    if (w.last_link < 0 || w.last_link > NOBS) {
      problem(obs_place(w.last),
              fmt::format("last link NEXTOB of the chain of set-up {} beyond the observations",
                          w.setup),
              fmt::format("0 or an observation 1 to {}", NOBS), std::to_string(w.last_link));
      continue;
    }
    int MO = w.last_link == 0 ? w.last + 1 : w.last_link;
    if (!free_of(MO, w.setup)) continue;
    const int after = MO;
    int more = 0;
    while (free_of(MO, w.setup)) {
      owner[static_cast<std::size_t>(MO)] = w.setup;
      ++more;
      const int link = get_i16(obs_block(MO), static_cast<std::size_t>(p_.links.at(obs_pos(MO))));
      MO = link == 0 ? MO + 1 : link;
    }
    problem(p_.setup_place(w.setup),
            fmt::format("set-up chain length NSOBS shorter than its chain (observation {} "
                        "links on to observation {} of the set-up)",
                        w.last, after),
            fmt::format("{} observations", w.length + more), std::to_string(w.length));
  }
  for (int MO = 1; MO <= NOBS; ++MO) {
    if (empty(MO) || owner[static_cast<std::size_t>(MO)] != 0) continue;
    const int nsup = obs_block(MO)[obs::NSUP.at(obs_pos(MO))];
    if (nsup < 1 || nsup > h_.h.NSUPS || !ended[static_cast<std::size_t>(nsup)]) continue;
    problem(obs_place(MO), fmt::format("observation of set-up {} in no chain", nsup),
            fmt::format("in the chain of set-up {}", nsup), "reached by no link");
  }
}

}  // namespace

bool Examiner::check_master(const std::string& path, CheckReport& out) {
  auto problem = [&](std::string where, std::string what, std::string expected, std::string found) {
    out.problems.push_back(
        {kExt, std::move(where), std::move(what), std::move(expected), std::move(found)});
  };
  FileImage img;
  // The largest master file of any layout ends with the block of observation 32500.
  if (int r = img.load(env_, path, surveydb::kBlockSize, layout::kLastBlock); r != 0) {
    if (r == ENOENT) return false;
    out.exists = true;
    problem("the file", "cannot be read", "a master survey file",
            r == EISDIR ? "not a plain file" : std::strerror(r));
    return false;
  }
  out.exists = true;
  MasterHeader h;
  if (!read_master_header(img.record(1), img.held_bytes(1), h)) {
    problem("header record 1", "cut short before the version", "at least 16 bytes",
            fmt::format("{} bytes", img.bytes()));
    return false;
  }
  if (!h.tagged()) {
    problem("header record 1", "tag SRVTAG", fmt::format("\"{}\"", versions::kSurveyTag),
            fmt::format("\"{}\"", h.SRVTAG));
    return false;
  }
  out.version = h.VERSN;
  if (h.layout == MasterLayout::kUnknown) {
    out.notes.push_back(
        fmt::format("master file version {:.2f} has no layout this program knows; only its tag "
                    "was checked",
                    h.VERSN));
    return true;
  }
  if (img.held_bytes(1) < static_cast<std::size_t>(h.used)) {
    problem("header record 1", "cut short", fmt::format("{} bytes", h.used),
            fmt::format("{} bytes", img.held_bytes(1)));
    return true;
  }
  // A master file holds whole blocks; a part of one is a file cut short, and the records that
  // lay beyond the cut are not there to be checked.
  if (img.bytes() % surveydb::kBlockSize != 0 && !img.beyond_bound()) {
    problem(fmt::format("block {}", img.records()), "file cut short",
            fmt::format("whole blocks of {} bytes", surveydb::kBlockSize),
            fmt::format("{} bytes, {} of them in block {}", img.bytes(),
                        img.held_bytes(img.records()), img.records()));
    return true;
  }
  MasterCheck(img, h, out).run();
  return true;
}

}  // namespace examination
