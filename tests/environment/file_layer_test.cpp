/*
 * Drives fixed-length records, text lines and inquiries through the numbered channels of a
 * FileLayer, on real files in a temporary folder. Records count from 1, so record n of length len
 * starts at byte (n - 1) * len. Calls answer 0 on success, and otherwise one of the layer's own
 * codes or the errno value that came up from the Env below it. The closing tests check FaultEnv,
 * the Env that injects such errors and can roll the disk back to what was synced.
 */
#include "environment/file_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/fault_env.h"
#include "support/temp_dir.h"

namespace {

using environment::FileLayer;
using environment::OpenStatus;
using environment::TextMode;

// len must not be negative: converted to size_t, -1 would ask for an enormous vector.
std::vector<std::uint8_t> record(int len, std::uint8_t fill) {
  return std::vector<std::uint8_t>(static_cast<std::size_t>(len), fill);
}

TEST(FileLayer, RecordsPastTheEndAndGaps) {
  support::TempDir dir;
  FileLayer files(environment::default_env());
  std::string name = dir.file("A.SRV");
  ASSERT_EQ(files.open(11, name, OpenStatus::kNew, 512), 0);
  auto buf = record(512, 0xAB);
  // Without a length the whole 512 bytes are taken. Record 3 starts at byte 1024, so the file
  // grows from nothing to 1536 bytes, which count as 3 records.
  ASSERT_EQ(files.write(11, 3, buf.data()), 0);  // records 1 and 2 are a gap
  int count = 0;
  ASSERT_EQ(files.record_count(11, count), 0);
  EXPECT_EQ(count, 3);
  // Filled with 0xFF so that the zeros expected from the gap must come from the read and not from
  // an untouched buffer.
  auto in = record(512, 0xFF);
  ASSERT_EQ(files.read(11, 1, in.data()), 0);
  EXPECT_EQ(in, record(512, 0));
  ASSERT_EQ(files.read(11, 3, in.data()), 0);
  EXPECT_EQ(in, buf);
  // Record 4 would start at byte 1536, exactly the end of the file. That is told apart from record
  // 0, a number no record can have.
  EXPECT_EQ(files.read(11, 4, in.data()), environment::kRecordNotPresent);
  EXPECT_EQ(files.read(11, 0, in.data()), environment::kBadRecordNumber);
  // A short write is padded with zeros.
  std::uint8_t three[3] = {1, 2, 3};
  ASSERT_EQ(files.write(11, 2, three, 3), 0);
  ASSERT_EQ(files.read(11, 2, in.data()), 0);
  // Index 2 is the last byte given and index 3 the first of the padding. The buffer still held
  // 0xAB from record 3, so the zero was read from the file.
  EXPECT_EQ(in[2], 3);
  EXPECT_EQ(in[3], 0);
  ASSERT_EQ(files.close(11), 0);
  EXPECT_EQ(files.close(11), environment::kNotConnected);
}

// A run of records reads and writes the bytes its single records do; a run that reaches past
// the end reads the whole records there are.
TEST(FileLayer, RunsOfRecords) {
  support::TempDir dir;
  FileLayer files(environment::default_env());
  ASSERT_EQ(files.open(11, dir.file("R.TRI"), OpenStatus::kNew, 4), 0);
  const std::uint8_t run[12] = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
  // The 12 bytes start at offset (2 - 1) * 4 = 4 and end at 16, hence 4 records with the gap
  // counted.
  ASSERT_EQ(files.write_run(11, 2, 3, run), 0);  // records 2 to 4; record 1 is a gap
  int count = 0;
  ASSERT_EQ(files.record_count(11, count), 0);
  EXPECT_EQ(count, 4);
  std::uint8_t one[4] = {};
  ASSERT_EQ(files.read(11, 3, one), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(one, one + 4), record(4, 2));
  std::uint8_t in[16] = {};
  int got = -1;
  ASSERT_EQ(files.read_run(11, 1, 4, in, got), 0);
  EXPECT_EQ(got, 4);
  EXPECT_EQ(std::vector<std::uint8_t>(in, in + 8),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 1, 1, 1, 1}));
  // Records 3 to 6 are asked for. Coming up short is no error: the call answers 0, and got says
  // how much of the buffer counts, here the first 8 bytes.
  ASSERT_EQ(files.read_run(11, 3, 4, in, got), 0);
  EXPECT_EQ(got, 2);  // records 3 and 4
  EXPECT_EQ(std::vector<std::uint8_t>(in, in + 8),
            (std::vector<std::uint8_t>{2, 2, 2, 2, 3, 3, 3, 3}));
  // Half a record at the end is no record.
  {
    // Written past the layer, through a stream of its own. The end of the block closes the stream
    // and so flushes it before the next read; the file then has 18 bytes, 4 whole records and 2
    // bytes over.
    std::ofstream tail(dir.file("R.TRI"), std::ios::binary | std::ios::app);
    tail.write("\x09\x09", 2);
  }
  ASSERT_EQ(files.read_run(11, 4, 2, in, got), 0);
  EXPECT_EQ(got, 1);
  // A run that starts where no whole record is left answers 0 with got 0, while a single read past
  // the end answers kRecordNotPresent.
  ASSERT_EQ(files.read_run(11, 5, 2, in, got), 0);
  EXPECT_EQ(got, 0);
  // Starting at record 6, beyond the end, an empty run must not stretch the file either: the count
  // stays 4.
  ASSERT_EQ(files.write_run(11, 6, 0, in), 0);  // nothing to write
  ASSERT_EQ(files.record_count(11, count), 0);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(files.read_run(11, 0, 1, in, got), environment::kBadRecordNumber);
  EXPECT_EQ(files.write_run(12, 1, 1, in), environment::kNotConnected);
  ASSERT_EQ(files.close(11), 0);
}

// With read-ahead, every record read answers what the file holds, whatever was written
// through which channel: two channels on one file and one on another, in a long random mix of
// record writes (short ones padded), runs, reads and reads past the end, against a model of
// the files' bytes. Record lengths that do not divide the window are among them.
TEST(FileLayer, ReadAheadAnswersWhatTheFileHolds) {
  for (const int len : {512, 1000, 70000}) {
    SCOPED_TRACE(len);
    support::TempDir dir;
    FileLayer files(environment::default_env());
    files.set_read_ahead(true);
    const std::string a = dir.file("A.SRV"), b = dir.file("B.SRV");
    ASSERT_EQ(files.open(1, a, OpenStatus::kNew, len), 0);
    // Channels 1 and 2 share one file, so what is written through one has to show in reads through
    // the other, even where those bytes were read ahead before.
    ASSERT_EQ(files.open(2, a, OpenStatus::kOld, len), 0);
    ASSERT_EQ(files.open(3, b, OpenStatus::kNew, len), 0);
    const std::size_t ulen = static_cast<std::size_t>(len);
    std::string model_a, model_b;  // the files' bytes
    // A fixed seed, set anew for each length, repeats the same mix on every run, so a reported
    // step can be reached again.
    std::uint32_t x = 7;
    // A linear congruential generator that relies on unsigned wrap-around. Its lowest bits repeat
    // after a short cycle, so they are shifted out. n must not be 0.
    auto next = [&x](std::uint32_t n) {
      x = x * 1103515245u + 12345u;
      return (x >> 8) % n;
    };
    // Keeps the files small: at 70000 bytes a run of 3 from record 6 ends with record 8, at 560000
    // bytes; at 1000 bytes the furthest end is record 302, at 302000.
    const int records = len > 60000 ? 6 : 300;
    for (int step = 0; step < 3000; ++step) {
      const int channel = 1 + static_cast<int>(next(3));
      std::string& model = channel == 3 ? model_b : model_a;
      const int nrec = 1 + static_cast<int>(next(static_cast<std::uint32_t>(records)));
      const std::size_t off = static_cast<std::size_t>(nrec - 1) * ulen;
      // Of ten values, 0 to 2 write one record (0 a short one), 3 writes a run and 4 to 9 read, so
      // reads often follow writes made elsewhere in the file.
      const std::uint32_t what = next(10);
      if (what < 3) {
        std::vector<std::uint8_t> rec(ulen);
        for (auto& c : rec) c = static_cast<std::uint8_t>(next(256));
        // For length 1000 the short write passes 333 bytes, and the model gets 667 zeros behind
        // them.
        const std::size_t n = what == 0 ? ulen / 3 : ulen;  // a short one is padded
        ASSERT_EQ(files.write(channel, nrec, rec.data(), n), 0);
        std::fill(rec.begin() + static_cast<std::ptrdiff_t>(n), rec.end(), 0);
        // The model only grows, and what it skips becomes zeros, just as a gap in the file reads.
        if (model.size() < off + ulen) model.resize(off + ulen, '\0');
        std::copy(rec.begin(), rec.end(), model.begin() + static_cast<std::ptrdiff_t>(off));
      } else if (what == 3) {
        const int count = 1 + static_cast<int>(next(3));
        std::vector<std::uint8_t> run(ulen * static_cast<std::size_t>(count));
        for (auto& c : run) c = static_cast<std::uint8_t>(next(256));
        ASSERT_EQ(files.write_run(channel, nrec, count, run.data()), 0);
        if (model.size() < off + run.size()) model.resize(off + run.size(), '\0');
        std::copy(run.begin(), run.end(), model.begin() + static_cast<std::ptrdiff_t>(off));
      } else {
        std::vector<std::uint8_t> in(ulen, 0xEE);
        const int r = files.read(channel, nrec, in.data());
        // The model grows by whole records, so its size is a multiple of the length: a record is
        // there entirely or not at all.
        if (off + ulen > model.size()) {
          ASSERT_EQ(r, environment::kRecordNotPresent) << "step " << step;
        } else {
          ASSERT_EQ(r, 0) << "step " << step;
          ASSERT_EQ(std::string(in.begin(), in.end()), model.substr(off, ulen))
              << "step " << step << " channel " << channel << " record " << nrec;
        }
      }
    }
    for (int c = 1; c <= 3; ++c) ASSERT_EQ(files.close(c), 0);
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    // Comparing whole files also catches stray bytes after the last record, which reads by record
    // number would not show.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(fa), {}), model_a);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(fb), {}), model_b);
  }
}

TEST(FileLayer, OpenStatusesAndChannels) {
  support::TempDir dir;
  FileLayer files(environment::default_env());
  std::string name = dir.file("B.TRI");
  EXPECT_NE(files.open(15, name, OpenStatus::kOld, 1024), 0);  // missing
  ASSERT_EQ(files.open(15, name, OpenStatus::kNew, 1024), 0);
  EXPECT_EQ(files.open(15, name, OpenStatus::kOld, 1024), environment::kChannelInUse);
  EXPECT_NE(files.open(16, name, OpenStatus::kNew, 1024), 0);  // exists
  // The file exists by now, so it is the channel number that is refused, at both ends of the
  // range.
  EXPECT_EQ(files.open(100, name, OpenStatus::kOld, 1024), environment::kBadChannel);
  EXPECT_EQ(files.open(0, name, OpenStatus::kOld, 1024), environment::kBadChannel);
  ASSERT_EQ(files.close_delete(15), 0);
  EXPECT_FALSE(support::file_exists(name));
}

TEST(FileLayer, InquireByResolvedNameAndByChannel) {
  support::TempDir dir;
  FileLayer files(environment::default_env());
  std::string name = dir.file("C.SRV");
  // The starting values are the opposite of what is expected, so the call has to set all three. A
  // missing file is a successful answer, with channel 0.
  bool exists = true, connected = true;
  int ch = -1;
  ASSERT_EQ(files.inquire_name(name, exists, connected, ch), 0);
  EXPECT_FALSE(exists);
  EXPECT_FALSE(connected);
  EXPECT_EQ(ch, 0);
  ASSERT_EQ(files.open(12, name, OpenStatus::kNew, 512), 0);
  // The same file under another spelling of its path.
  ASSERT_EQ(files.inquire_name(dir.path() + "/./C.SRV", exists, connected, ch), 0);
  EXPECT_TRUE(exists);
  EXPECT_TRUE(connected);
  EXPECT_EQ(ch, 12);
  std::string who;
  ASSERT_EQ(files.inquire_channel(12, who), 0);
  // Only the tail is compared, as the temporary folder may resolve to another path. A name shorter
  // than 6 characters would make substr throw.
  EXPECT_EQ(who.substr(who.size() - 6), "/C.SRV");
  // An unconnected channel is no error here: the answer is 0 and an empty name.
  ASSERT_EQ(files.inquire_channel(13, who), 0);
  EXPECT_EQ(who, "");
}

// Only "no such file" is a name that is not there: a look that fails otherwise is the answer,
// never "absent" (a caller would create the file, or take another way).
TEST(FileLayer, InquireTellsAFailedLookFromAMissingFile) {
  support::TempDir dir;
  support::FaultEnv fault(environment::default_env());
  FileLayer files(fault);
  bool exists = true, connected = true;
  int ch = -1;
  fault.fail_stat_at(1, EIO);
  EXPECT_EQ(files.inquire_name(dir.file("C.SRV"), exists, connected, ch), EIO);
  // Counting starts again, so the 1 below means the next stat. After the second reset no fault is
  // set and the inquiry succeeds.
  fault.reset_counts();
  fault.fail_stat_at(1, EACCES);
  EXPECT_EQ(files.inquire_name(dir.file("C.SRV"), exists, connected, ch), EACCES);
  fault.reset_counts();
  ASSERT_EQ(files.inquire_name(dir.file("C.SRV"), exists, connected, ch), 0);
  EXPECT_FALSE(exists);
}

TEST(FileLayer, TextLinesWriteAppendRead) {
  support::TempDir dir;
  FileLayer files(environment::default_env());
  std::string name = dir.file("R.TXT");
  support::write_all(name, "old content that must go\n");
  ASSERT_EQ(files.open_text(6, name, TextMode::kWrite), 0);
  ASSERT_EQ(files.write_line(6, "first"), 0);
  ASSERT_EQ(files.write_line(6, "a longer second line"), 0);
  EXPECT_EQ(files.close(6), 0);
  ASSERT_EQ(files.open_text(6, name, TextMode::kAppend), 0);
  ASSERT_EQ(files.write_line(6, "third"), 0);
  EXPECT_EQ(files.close(6), 0);
  ASSERT_EQ(files.open_text(6, name, TextMode::kRead), 0);
  std::string line;
  ASSERT_EQ(files.read_line(6, 100, line), 0);
  EXPECT_EQ(line, "first");
  // The limit cuts the line to 8 characters and the rest of it is dropped: the next read gives
  // "third", not " second line".
  ASSERT_EQ(files.read_line(6, 8, line), 0);
  EXPECT_EQ(line, "a longer");
  ASSERT_EQ(files.read_line(6, 100, line), 0);
  EXPECT_EQ(line, "third");
  EXPECT_EQ(files.read_line(6, 100, line), environment::kEndOfFile);
  // A text channel refuses record access, and must do so before it uses the buffer, which is null
  // here.
  EXPECT_EQ(files.read(6, 1, nullptr), environment::kWrongAccess);
}

TEST(FaultEnv, FailsTheNthWriteAndFillsTheDisk) {
  support::TempDir dir;
  support::FaultEnv env(environment::default_env());
  FileLayer files(env);
  ASSERT_EQ(files.open(11, dir.file("D.SRV"), OpenStatus::kNew, 512), 0);
  auto buf = record(512, 1);
  // Only the second write fails. The same record written again succeeds, so the fault does not
  // stick.
  env.fail_write_at(2, EIO);
  EXPECT_EQ(files.write(11, 1, buf.data()), 0);
  EXPECT_EQ(files.write(11, 2, buf.data()), EIO);
  EXPECT_EQ(files.write(11, 2, buf.data()), 0);
  env.set_disk_full(true);
  EXPECT_EQ(files.write(11, 1, buf.data()), 0);  // rewriting in place needs no room
  // The file has 1024 bytes and record 5 would start at 2048, so this write has to grow it.
  EXPECT_EQ(files.write(11, 5, buf.data()), ENOSPC);
  std::uint64_t free_bytes = 1;
  env.free_space(dir.path(), free_bytes);
  EXPECT_EQ(free_bytes, 0u);
}

TEST(FaultEnv, CrashKeepsOnlyWhatWasSynced) {
  support::TempDir dir;
  std::string kept = dir.file("KEPT"), fresh = dir.file("FRESH"), moved = dir.file("MOVED");
  // Written before the FaultEnv exists and not through it, so it counts as already on the disk.
  support::write_all(kept, "original");
  support::FaultEnv env(environment::default_env());
  int fd = -1;
  // Synced content survives, later unsynced content does not.
  ASSERT_EQ(env.open(kept, environment::OpenMode::kReadWrite, fd), 0);
  env.pwrite(fd, "synced!!", 8, 0);
  ASSERT_EQ(env.sync(fd), 0);
  env.pwrite(fd, "lost....", 8, 0);
  env.close(fd);
  // A file created without syncing its folder disappears.
  ASSERT_EQ(env.open(fresh, environment::OpenMode::kCreateExclusive, fd), 0);
  env.pwrite(fd, "x", 1, 0);
  env.sync(fd);
  env.close(fd);
  // A rename without a folder sync is undone.
  support::write_all(moved, "m");
  // The sync of KEPT was the first and that of FRESH the second, so the folder sync below is the
  // third. Another sync added above would move the crash.
  env.crash_at_sync(3);
  ASSERT_EQ(env.rename(moved, moved + "2"), 0);
  EXPECT_EQ(env.sync_dir(dir.path()), EIO);  // power fails here
  EXPECT_TRUE(env.crashed());
  EXPECT_NE(env.remove(kept), 0);  // nothing changes after the crash
  // The checks below read the real folder with plain helpers, so the roll-back must have reached
  // the disk by then.
  env.drop_unsynced();
  EXPECT_EQ(support::read_all(kept), "synced!!");
  EXPECT_FALSE(support::file_exists(fresh));
  EXPECT_EQ(support::read_all(moved), "m");
  EXPECT_FALSE(support::file_exists(moved + "2"));
}

TEST(FaultEnv, FolderSyncMakesNamesDurable) {
  support::TempDir dir;
  std::string a = dir.file("A"), b = dir.file("B");
  support::write_all(a, "old-b-target");
  support::write_all(b, "old-b");
  support::FaultEnv env(environment::default_env());
  int fd = -1;
  ASSERT_EQ(env.open(dir.file("NEW"), environment::OpenMode::kCreateExclusive, fd), 0);
  env.pwrite(fd, "new", 3, 0);
  env.sync(fd);
  env.close(fd);
  ASSERT_EQ(env.rename(dir.file("NEW"), a), 0);
  // One folder sync covers both the creation of NEW and its rename over A. The removal of B comes
  // after it and is therefore undone, content included.
  ASSERT_EQ(env.sync_dir(dir.path()), 0);
  ASSERT_EQ(env.remove(b), 0);  // not made durable
  env.drop_unsynced();
  EXPECT_EQ(support::read_all(a), "new");
  EXPECT_FALSE(support::file_exists(dir.file("NEW")));
  EXPECT_EQ(support::read_all(b), "old-b");
}

}  // namespace
