#pragma once
// The survey database: the survey slots and their files, the in-memory survey header (per-slot
// rows and the survey-wide master and secondary copies), the write-back block cache over the
// record sections of the master file and the text file, and the current records of each slot
// (supplementary record, feature codes, text). Their value types are in types.h.
//
// Routines keep the names, argument order and result codes of the database: the result
// argument is the int return value, every other output is a reference. Results (named below):
// 0 success, small positive values ordinary outcomes, negative values failures.
//
// Slots are numbered 1 to 4; functions that take a slot without returning a result code (the
// state accessors) require a valid slot.

#include <array>
#include <cassert>
#include <string>
#include <string_view>
#include <vector>

#include "common/constants.h"
#include "environment/channels.h"
#include "environment/error_log.h"
#include "environment/file_layer.h"
#include "surveydb/types.h"

namespace surveydb {

// ---- Results ----------------------------------------------------------------------------------
inline constexpr int kReadFailed = -5;   // a block of the slot's file could not be read
inline constexpr int kWriteFailed = -6;  // a block of the slot's file could not be written
// A slot that is not 1 to 4 (or not open), or a section, record, line, mode or type out of range.
inline constexpr int kBadArgument = -8;
// A count of the survey's own that cannot be true: a header count, a text-file counter.
inline constexpr int kBadCount = -8;
// Records of the survey that cannot be true: a line chain that ends early, loops or leaves the
// line records handed out; an observation of no known kind.
inline constexpr int kDamaged = -8;
// BAHDIO has the read and write failures the other way round.
inline constexpr int kHeaderReadFailed = -6;
inline constexpr int kHeaderWriteFailed = -5;

// Ordinary outcomes.
inline constexpr int kForeignTag = 1;   // BAHDIO: the header's tag is not "SURVEY  "
inline constexpr int kEmptyRecord = 1;  // BAOBSR: the observation record is empty
inline constexpr int kNotFound = 1;     // BALEGQ: no such code; BATXTQ, BATXTA: no such text
inline constexpr int kNoSuchText = 1;   // BATXTR: no text NTXT
inline constexpr int kStorageFull = 1;  // BATXYR, BATXTR: no text or line record left to hand out
inline constexpr int kNewText = 2;      // BATXTR: a new text was started in memory
inline constexpr int kNewLine = 3;      // BATXTR: a new line was started in memory
// The box routines.
inline constexpr int kNoBox = -1;    // the text has no box (or no leaders can start at it)
inline constexpr int kTooTall = -3;  // BABOXT: the characters would be taller than 50000

// Reads a real of a fixed-width field as a formatted read with `decimals` implied decimals
// does: blanks are ignored (an all-blank field is 0), a field without a decimal point has its
// last `decimals` digits after the point, an exponent may follow. false for anything else
// (letters, a NUL, a value out of range).
[[nodiscard]] bool read_fixed_real(std::string_view field, int decimals, double& value);
// A real right-aligned in `width` columns with `decimals` decimals; `width` asterisks when it
// does not fit.
std::string fixed_real(double value, int width, int decimals);

// The three files of a survey.
enum class SurveyFile { kMaster, kTriangle, kText };

class SurveyDb {
 public:
  static constexpr int MSLOT = environment::channels::kMasterSlot;
  static constexpr int kSlots = environment::channels::kSlots;
  static constexpr int kGroups = 13;  // 1-11 record sections, 12 text blocks, 13 line blocks
  static constexpr int kCacheEntries = kGroups * kSlots;

  SurveyDb(environment::FileLayer& files, environment::ErrorLog& log);
  SurveyDb(const SurveyDb&) = delete;
  SurveyDb& operator=(const SurveyDb&) = delete;

  // Start values of every piece of database state: header rows and both survey-wide copies,
  // NAOPEN, empty block cache, current records, text-file headers and current texts.
  // Leaves files alone.
  void set_start_values();

  // ---- Survey slots and files (survey_files.cpp) ----------------------------------------------
  static bool valid_slot(int NAREA) { return NAREA >= 1 && NAREA <= kSlots; }
  static int SRVCH(int NAREA) { return environment::channels::srv(NAREA); }
  static int TRICH(int NAREA) { return environment::channels::tri(NAREA); }
  static int TRXCH(int NAREA) { return environment::channels::trx(NAREA); }
  // Channel of one of the slot's files; 0 for an invalid slot.
  static int channel(int NAREA, SurveyFile kind);
  static std::string_view extension(SurveyFile kind);  // ".SRV", ".TRI", ".TRX"
  static int record_length(SurveyFile kind);           // 512, 1024, 512
  // The file name: the base name (folder and survey name, no extension) with the extension
  // written directly after it. The second form takes the first NCHAR characters of SNAME.
  static std::string file_name(std::string_view base, SurveyFile kind);
  static std::string file_name(std::string_view SNAME, int NCHAR, SurveyFile kind);

  // Opens one file of a survey on the slot's channel for it, with the kind's record length.
  // Returns the file layer's status (0 success); kBadChannel for an invalid slot. Slots 2 to 4
  // have one channel for all three files, so only one of them can be open at a time.
  [[nodiscard]] int open_file(int NAREA, std::string_view base, SurveyFile kind,
                              environment::OpenStatus status);
  // Closes the channel of one file of the slot; the file layer's status.
  [[nodiscard]] int close_file(int NAREA, SurveyFile kind);
  // Ends the slot's survey: the slot flush, then every open channel of the slot closed, then
  // NAOPEN 0. 0, or kWriteFailed when a write to the slot's files failed since its last flush
  // (see flush_slot) or a close failed (every step still runs); kBadArgument for an invalid
  // slot. A triangle
  // file held by the triangle store is closed by the store first.
  [[nodiscard]] int close_slot(int NAREA);

  int& NAOPEN(int NAREA) { return slot(NAREA).NAOPEN; }

  // The header: per-slot rows and the two survey-wide copies.
  SlotHeader& header(int NAREA) { return slot(NAREA).hdr; }
  SurveyWide& master() { return master_; }
  SurveyWide& secondary() { return secondary_; }
  double DBVERS = common::DBVERS;  // version written into every header

  // Whether a header record 1 of this version carries the tail of the 1.60 layout.
  static bool old_header_tail(double VERSN);

  // Moves header records 1 to 3 of slot NAREA: INDRW 1 reads, any other value writes.
  // Read: 0, kForeignTag the tag is not "SURVEY  " (fields stored all the same),
  // kHeaderReadFailed, kBadCount a count out of range (NOBS 0-32500, NSUPS 0-255, NCODES
  // 0-255/15; fields stored). Write: 0, kHeaderWriteFailed. kBadArgument for an invalid slot.
  [[nodiscard]] int BAHDIO(int NAREA, int INDRW);

  // Asks about a file by name: exists, connected, channel (false, false, 0 when blank/unknown).
  void BAFINN(std::string_view FNAME, bool& IEXIST, bool& IOPEN, int& ICHAN);
  // The name of the file connected to ICHAN, blank-padded to 252 (blanks when none).
  void BAFINU(int ICHAN, std::string& FNAME);

  // ---- Block cache (block_cache.cpp) ----------------------------------------------------------
  static int cache_index(int group, int NAREA) { return (group - 1) * kSlots + NAREA; }
  CacheEntry& cache(int IBUF) {
    assert(IBUF >= 1 && IBUF <= kCacheEntries);
    return cache_[IBUF];
  }
  void mark_dirty(int IBUF) { cache(IBUF).BUFDTY = 1; }
  // First block after the observation blocks of a survey with NOBS observations.
  static int NOBSEND(int NOBS) { return 112 + (NOBS + 20) / 21; }

  // Makes record NREC of section ISECT of slot NAREA available: IBUF the cache entry, IPOS the
  // record's position in the block. 0; kBadArgument ISECT not 1-11, invalid slot or NREC
  // outside the section's capacity; kReadFailed; kWriteFailed writing back the block it
  // replaced failed.
  [[nodiscard]] int BASVYR(int NAREA, int ISECT, int NREC, int& IBUF, int& IPOS);
  // One whole block of the slot's master file: INDRW 1 reads (repairing a short file), any
  // other value writes. 0; kReadFailed; kWriteFailed; kBadArgument invalid slot; kBadCount
  // NOBS out of range when a repair needs it.
  [[nodiscard]] int BASVWR(int INDRW, int NAREA, int NREC, Block& BUF);
  // Writes back the slot's changed entries (groups 1-13), then empties its entries and its
  // current records. 0, or kWriteFailed when a write-back failed (the others are still written) or
  // when any write of this database to the slot's master or text file failed since the slot's last
  // flush — also one whose routine's caller passed over the result (a write-back failing in
  // BASVYR or BATXYR while a box routine reads, a header write inside BABOXT). The mark is
  // cleared by the flush that reports it. The flush clears the read-failed mark too, without
  // reporting it: a read that failed left nothing unwritten.
  [[nodiscard]] int flush_slot(int NAREA);
  // Whether a write to the slot's files failed since its last flush.
  bool write_failed(int NAREA) { return slot(NAREA).write_failed; }
  // Whether a block of the slot's master or text file could not be read since its last flush
  // (BASVWR or BATXWR reported kReadFailed), also where the record routine's caller passed over the
  // result: the box routines take a text or style they cannot read for a text without a box.
  // A master block past the end of the file that BASVWR makes up is no failure, nor is an
  // ordinary outcome of a routine ("no such text"). The header records are not counted: their
  // readers always look at the result.
  bool read_failed(int NAREA) { return slot(NAREA).read_failed; }

  // ---- Observation and supplementary records (observations.cpp) -------------------------------
  [[nodiscard]] int BAOBSR(int NAREA, int MO, int& INDSOB, int& NSUP, int& NUO, double& OBVAL1,
                           double& OBVAL2, double& OBVAL3, double& OBVAL4, char& OBCHR1,
                           char& OBCHR2, int& NEXTOB);
  [[nodiscard]] int BAOBSW(int NAREA, int MO, int INDSOB, int NSUP, int NUO, double OBVAL1,
                           double OBVAL2, double OBVAL3, double OBVAL4, char OBCHR1, char OBCHR2,
                           int NEXTOB);
  [[nodiscard]] int BASUPR(int NAREA, int NSUP);
  [[nodiscard]] int BASUPW(int NAREA);
  SupRecord& current_sup(int NAREA) { return slot(NAREA).sup; }

  // ---- Feature codes (feature_codes.cpp) ------------------------------------------------------
  static int code_limit(int ITYPE);  // 255 for types 1-3, 15 for type 4
  [[nodiscard]] int BALEGR(int NAREA, int ITYPE, int NCODE);
  [[nodiscard]] int BALEGW(int NAREA, int ITYPE);
  [[nodiscard]] int BALEGQ(int NAREA, int ITYPE, int& NCODE, std::string& CODE);
  // Adds IDELTA to the use count of type-4 code NCODE (clamped at 0, 16 bits). 0, also when
  // there is nothing to do; a failure of reading or writing the code is returned and, for a
  // failed read, nothing is changed.
  [[nodiscard]] int BALGSC(int NAREA, int NCODE, int IDELTA);
  CodeRecords& current_codes(int NAREA) { return slot(NAREA).codes; }

  // ---- Text records (texts.cpp) --------------------------------------------------------------
  // The text file of a slot goes through its channel TRXCH. Text-record blocks use cache entry
  // cache_index(12, slot) = 44 + slot, line-record blocks cache_index(13, slot) = 48 + slot;
  // the slot flush writes them back and resets the current text. The file's header lives in
  // memory (text_header) and is written by BATXWH whenever a routine changes its counters.
  //
  // Every routine checks the counters of the header before it uses them (text_header_ok):
  // absurd counts give kBadCount and touch nothing.
  TextHeader& text_header(int NAREA) { return slot(NAREA).txh; }
  CurrentText& current_text(int NAREA) { return slot(NAREA).txt; }
  BoxWork& box_work() { return box_; }
  // New-text defaults of the current text (TXCUR and TXLCUR are left alone).
  void reset_new_text(int NAREA);
  // Box defaults of the current text; BXSIZE is the slot's TXSIZE.
  void reset_box(int NAREA);

  // Whether the counters of a header can be true: TXNBLK 2 + 3k below kMaxTXNBLK, TXNREC and
  // TXNLIN not negative, within their limits and held by blocks below TXNBLK.
  static bool text_header_ok(const TextHeader& h);
  // Reads record 1 of the slot's text file into text_header: the counters and TXHDI, and the
  // extents too when with_extents (files before 2.05 have none; the extents are then set
  // empty). 0; kReadFailed; kBadArgument invalid slot; kBadCount absurd counters (the fields
  // are stored).
  [[nodiscard]] int read_text_header(int NAREA, bool with_extents);
  // Writes the header record from memory. 0; kWriteFailed; kBadArgument invalid slot.
  [[nodiscard]] int BATXWH(int NAREA);
  // One block of the slot's text file: INDRW 1 reads, 3 zero-fills BUF and writes it, any
  // other value writes BUF; writes to block 1 or below are ignored (0). 0; kReadFailed;
  // kWriteFailed; kBadArgument invalid slot.
  [[nodiscard]] int BATXWR(int INDRW, int NAREA, int NREC, Block& BUF);
  // Makes a text-file record available in the cache: ISECT 12 text record NREC (1 to
  // TXNREC + 1; TXNREC + 1 appends it), ISECT 13 line LINE (1 to TXNLN + 1; TXNLN + 1 adds a
  // line to the text, handing out line record TXNLIN + 1 unless the chain already links a
  // spare one) of text NREC. IBUF the cache entry, IPOS the position in its block. The file
  // grows by zero groups of three blocks as needed. When a counter changed the header is
  // rewritten, also after a failure; a failure is what the caller gets, else the rewrite's
  // result. 0; kStorageFull text or line storage full; kBadArgument; kBadCount absurd
  // counters; kDamaged a broken line chain (a link of 0 or less, past TXNLIN, or back into the
  // chain); kReadFailed, kWriteFailed.
  [[nodiscard]] int BATXYR(int NAREA, int ISECT, int NREC, int LINE, int& IBUF, int& IPOS);
  // Makes text NTXT (and line LINE when > 0) the current text. IBOX 1 when the line is a
  // text-box parameter line (its fields are then in the box fields). 0 read (or already
  // current); kNoSuchText; kStorageFull no line record left for a new line; kNewText NTXT <= 0:
  // a new text was started in memory (NTXT becomes TXNREC + 1, LINE 0); kNewLine LINE is
  // TXNLN + 1: a new blank line was started in memory (nothing is written until BATXTW);
  // kBadArgument bad argument or slot not open; or the failure of BATXYR.
  [[nodiscard]] int BATXTR(int NAREA, int& NTXT, int& LINE, int& IBOX);
  [[nodiscard]] int BATXTR(int NAREA, int NTXT, int LINE) {
    int ibox = 0;
    return BATXTR(NAREA, NTXT, LINE, ibox);
  }
  // Writes the current text back: IMODE 0 the text record (TXNLN only when it shortens the
  // text), 1 the current line TXLCUR (and, for line 1 of a text of at most one line, the text
  // record with a fresh first line). The current text's TXNLN and TXFLN follow what is stored.
  // 0; kBadArgument bad IMODE or slot; or the failure of BATXYR.
  [[nodiscard]] int BATXTW(int NAREA, int IMODE);
  // The text nearest (X, Y) among those with at least one line and TXATT2 below 128 (BATXTQ)
  // or at least 128 (BATXTA): NTXT its number, NLN its line count. 0; kNotFound none;
  // kBadArgument; kBadCount; kReadFailed, kWriteFailed.
  [[nodiscard]] int BATXTQ(int NAREA, double X, double Y, int& NTXT, int& NLN);
  [[nodiscard]] int BATXTA(int NAREA, double X, double Y, int& NTXT, int& NLN);
  // Wipes text NTXT (1 to TXNREC): its lines become blank and unlinked, the text record gets
  // the new-text defaults with TXATT2 146 and no lines, and the current text is that record.
  // The last text is taken off TXNREC; its line records go back (TXNLIN lowered) only when
  // they are exactly the highest-numbered ones. 0; kBadArgument, kBadCount or kDamaged (a
  // broken chain; nothing changed); kReadFailed, kWriteFailed.
  [[nodiscard]] int BATXTI(int NAREA, int NTXT);

  // Angles as stored: pi/9000 radian; above 18000 no angle (-999999.0).
  static double decode_angle(int stored);
  static int encode_angle(double angle);
  // Tag number (1 to 3) of a parameter line, 0 for an ordinary line; only lines 1 to 3 can be
  // parameter lines.
  static int parameter_tag(std::string_view line, int LINE);

  // ---- Text boxes (text_boxes.cpp) ------------------------------------------------------------
  // All three leave text NTXT as the slot's current text.
  // Gathers the box parameters of text NTXT into box_work(). 0, or kNoBox.
  [[nodiscard]] int BABOXR(int IMODE, int NAREA, int NTXT, int ISTYLE);
  // Lays out the box(es) of text NTXT and widens the text file's extents (header written).
  // |IMODE| outside 1-9: nothing, 0. 0 done; kNoBox (also when a header write failed);
  // kTooTall the characters would be taller than 50000.
  [[nodiscard]] int BABOXT(int IMODE, int NAREA, int NTXT, int ISTYLE);
  // Follows the leaders of text NTXT: brings the leader codes into canonical form (rewriting
  // the "0003" line), lays out the boxes they join, and with IMODE -3 widens the extents by
  // their free points. Acts for |IMODE| 1-6 except IMODE 3. 0; kNoBox the text cannot have
  // leaders; or the failure code of a text routine it called.
  [[nodiscard]] int BABOXL(int IMODE, int NAREA, int NTXT, int ISTYLE);

  environment::FileLayer& files() { return files_; }
  environment::ErrorLog& log() { return log_; }

 private:
  struct Slot {
    SlotHeader hdr;
    int NAOPEN = 0;
    SupRecord sup;
    CodeRecords codes;
    TextHeader txh;
    CurrentText txt;
    bool write_failed = false;  // a write to the slot's files failed since its last flush
    bool read_failed = false;   // a read of the slot's files failed since its last flush
  };
  Slot& slot(int NAREA) {
    assert(valid_slot(NAREA));
    return slots_[NAREA];
  }

  // Whole-record transfers of a 512-byte block on a channel; the file layer's status. A failed
  // write marks slot NAREA (whose file the channel holds) until its next flush.
  [[nodiscard]] int read_record(int channel, int nrec, Block& buf);
  [[nodiscard]] int write_record(int NAREA, int channel, int nrec, const Block& buf);

  [[nodiscard]] int read_header(int NAREA);
  [[nodiscard]] int write_header(int NAREA);
  void log_bahdio(int ios);

  [[nodiscard]] int repair_short_file(int NAREA, int NREC, Block& BUF);
  [[nodiscard]] int log_basvwr(int IRET, int NAREA, int NREC, int IOS);
  void clear_current_records(int NAREA);

  [[nodiscard]] int observation(int INDRW, int NAREA, int MO, int& INDSOB, int& NSUP, int& NUO,
                                double& OBVAL1, double& OBVAL2, double& OBVAL3, double& OBVAL4,
                                char& OBCHR1, char& OBCHR2, int& NEXTOB);
  static void set_sup_defaults(SupRecord& s);
  static void set_empty_code(CodeRecords& c, int ITYPE);

  [[nodiscard]] int text_access(int NAREA, int ISECT, int NREC, int LINE, int& IBUF, int& IPOS,
                                int& record, std::vector<int>* chain);
  [[nodiscard]] int grow_text_file(int NAREA, int block);
  [[nodiscard]] int fetch_text_block(int group, int NAREA, int block);
  void load_text_record(int NAREA, int NTXT, int IPOS);
  void read_box_fields(int NAREA, int tag);
  [[nodiscard]] int nearest_text(int NAREA, double X, double Y, bool flagged, int& NTXT, int& NLN);
  struct LineScan;
  [[nodiscard]] int scan_lines(int NAREA, int NTXT, LineScan& scan);
  void widen_extents(int NAREA, double x, double y);

  environment::FileLayer& files_;
  environment::ErrorLog& log_;
  Array1<Slot, kSlots> slots_;
  SurveyWide master_;
  SurveyWide secondary_;
  std::array<CacheEntry, kCacheEntries + 1> cache_{};  // entries 1 to 52
  BoxWork box_;
};

}  // namespace surveydb
