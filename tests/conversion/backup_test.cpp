// Kept originals and restores: a conversion with a backup folder keeps every original its
// commit replaces, durably, before the commit is decided; a restore puts them back byte for
// byte with their modes and owners. Failures and power cuts anywhere leave the survey at one of
// its two states with the backup matching it.

#include "conversion/backup.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "common/sha256.h"
#include "conversion/restore.h"
#include "fixture.h"
#include "support/text_builder.h"
#include "surveys.h"

namespace {

using conversion::Backup;
using conversion::Restorer;

// A file's bytes, permission bits and owner.
struct FileState {
  std::string data;
  unsigned mode = 0;
  std::uint32_t uid = 0, gid = 0;
  bool operator==(const FileState&) const = default;
};
using States = std::map<std::string, FileState>;

// Every plain file under a folder, hidden ones among them.
States states(const std::string& dir) {
  States out;
  for (const auto& [name, data] : cnvtest::snapshot(dir)) {
    if (name.back() == '/') continue;
    struct stat st {};
    if (::lstat((dir + "/" + name).c_str(), &st) != 0) continue;
    out[name] = {data, static_cast<unsigned>(st.st_mode & 07777), st.st_uid, st.st_gid};
  }
  return out;
}

// What a run takes for a backup: the files outside the hidden pending folders, by their size
// and fingerprint.
std::map<std::string, std::string> visible(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& [name, data] : cnvtest::snapshot(dir)) {
    if (name.back() == '/' || name.find("/.") != std::string::npos) continue;
    out[name] = std::to_string(data.size()) + " " + common::Sha256::hex_of(data);
  }
  return out;
}

void PrintTo(const FileState& f, std::ostream* os) {
  *os << f.data.size() << " bytes, mode " << std::oct << f.mode << std::dec << ", owner " << f.uid
      << ":" << f.gid;
}

// The survey's own files' contents: a power cut's replay (FaultEnv) brings back contents and
// names, not modes and owners, so that the crash tests compare only what it restores.
std::map<std::string, std::string> contents(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& [name, data] : cnvtest::snapshot(dir)) {
    if (name.front() != '.') out[name] = data;
  }
  return out;
}

enum class Kind { k107, k125, k160Texts, k205, k316 };

class Backups : public cnvtest::ConversionTest {
 protected:
  Backups() {
    fault.set_now(1'800'000'000);  // manifests of two runs compare equal
    backup = std::make_unique<Backup>(env, keep.path(), "test");
    restart_with_backup();
  }
  void restart_with_backup() {
    restart();
    cnv().keep_originals(backup.get());
  }

  void build(Kind k) {
    switch (k) {
      case Kind::k107:
        cnvtest::write_survey107(base(), 2);
        break;
      case Kind::k125:
        cnvtest::write_survey125(base());
        break;
      case Kind::k160Texts: {
        support::write_master(srv(), cnvtest::master(1.6));
        support::write_old_tri_file(tri(), cnvtest::old_tri());
        support::TextFile x;
        x.texts.push_back(cnvtest::text(10, 10, {"PLAIN", "TWO LINES"}, 20));
        x.texts.push_back(cnvtest::text(20, 20, {"WIPED"}, 7));
        support::write_text_file(trx(), x);
        break;
      }
      case Kind::k316:
        support::write_master(srv(), cnvtest::master(3.16));
        support::write_tri_file(tri(), cnvtest::current_tri({{1, 2, 3}, {4, 5, 6}}));
        support::write_text_file(trx(), support::TextFile{});
        break;
      case Kind::k205:
        support::write_master(srv(), cnvtest::master(2.05));
        support::write_tri_file(tri(), cnvtest::current_tri({{1, 2, 3}}));
        support::write_text_file(trx(), support::TextFile{});
        break;
    }
    // Modes of their own, and owners of their own where the test may give them.
    const unsigned modes[] = {0640, 0604, 0660};
    int i = 0;
    for (const char* ext : {".SRV", ".TRI", ".TRX"}) {
      const std::string p = base() + ext;
      if (!support::file_exists(p)) continue;
      ::chmod(p.c_str(), modes[i++]);
      if (::geteuid() == 0) (void)!::chown(p.c_str(), 4321, 8765);
    }
  }

  int restore_survey(bool force = false, bool dry_run = false) {
    std::vector<char> buffer;
    Restorer r(env, buffer);
    Restorer::Outcome out;
    return r.restore(base(), keep.path(), force, dry_run, out);
  }
  // The survey folder's place in the backup.
  std::string kept(const std::string& name) const {
    std::string real;
    (void)environment::default_env().real_path(dir.path(), real);
    return keep.path() + real + "/" + name;
  }
  // Both folders put back as they were (a fresh disk state).
  void reset(const States& survey, const std::map<std::string, std::string>& backup_files) {
    std::filesystem::remove_all(dir.path());
    std::filesystem::remove_all(keep.path());
    std::filesystem::create_directory(dir.path());
    std::filesystem::create_directory(keep.path());
    for (const auto& [name, f] : survey) {
      support::write_all(dir.file(name), f.data);
      ::chmod(dir.file(name).c_str(), f.mode);
      if (::geteuid() == 0) (void)!::chown(dir.file(name).c_str(), f.uid, f.gid);
    }
    for (const auto& [name, data] : backup_files) {
      std::filesystem::create_directories(std::filesystem::path(keep.file(name)).parent_path());
      support::write_all(keep.file(name), data);
    }
    fault.forget_history();
    fault.reset_counts();
  }

  support::TempDir keep;
  std::unique_ptr<Backup> backup;
};

// Every kind of survey the conversion meets, kept by links and by copies, comes back byte for
// byte with its modes and owners; a second conversion keeps the first originals.
TEST_F(Backups, EveryKindRoundTrips) {
  const Kind kinds[] = {Kind::k107, Kind::k125, Kind::k160Texts, Kind::k205, Kind::k316};
  for (bool copies : {false, true}) {
    for (Kind k : kinds) {
      SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(k) << " copies " << copies);
      reset({}, {});
      fault.set_links_cross_devices(copies);
      build(k);
      const States original = states(dir.path());
      struct stat before {};
      ASSERT_EQ(::stat(srv().c_str(), &before), 0);
      restart_with_backup();
      ASSERT_EQ(bato33(), 0);
      const States converted = states(dir.path());
      ASSERT_NE(converted, original);
      const auto backup_files = visible(keep.path());
      ASSERT_TRUE(support::file_exists(kept("S.zetbackup")));
      // Every original the conversion replaced is kept as it was.
      for (const auto& [name, f] : original) {
        if (converted.count(name) != 0 && converted.at(name).data == f.data) continue;
        EXPECT_EQ(support::read_all(kept(name)), f.data) << name;
      }
      struct stat first {};
      ASSERT_EQ(::stat(kept("S.SRV").c_str(), &first), 0);
      EXPECT_EQ(first.st_ino == before.st_ino, !copies);  // linked, or copied

      ASSERT_EQ(restore_survey(), 0);
      EXPECT_EQ(states(dir.path()), original);
      EXPECT_EQ(visible(keep.path()), backup_files);  // the backup stays
      ASSERT_EQ(restore_survey(), 0);                 // a second restore has nothing to do
      EXPECT_EQ(states(dir.path()), original);

      // Converted again: the first originals and manifest stay (not even rewritten).
      struct stat manifest {};
      ASSERT_EQ(::stat(kept("S.zetbackup").c_str(), &manifest), 0);
      restart_with_backup();
      ASSERT_EQ(bato33(), 0);
      EXPECT_EQ(visible(keep.path()), backup_files);
      struct stat again {};
      ASSERT_EQ(::stat(kept("S.zetbackup").c_str(), &again), 0);
      EXPECT_EQ(again.st_ino, manifest.st_ino);
      ASSERT_EQ(restore_survey(), 0);
      EXPECT_EQ(states(dir.path()), original);
    }
  }
  fault.set_links_cross_devices(false);
}

TEST_F(Backups, TheManifestTellsEveryFileAndBothVersions) {
  build(Kind::k107);
  const std::string srv_before = support::read_all(srv());
  ASSERT_EQ(bato33(), 0);
  conversion::Manifest m;
  ASSERT_EQ(Restorer::find(env, base(), keep.path(), m), 0);
  EXPECT_EQ(m.program_version, "test");
  EXPECT_EQ(m.time, "2027-01-15T08:00:00Z");
  ASSERT_TRUE(m.version_from && m.version_to);
  EXPECT_NEAR(*m.version_from, 1.07, 1e-9);
  EXPECT_NEAR(*m.version_to, 3.2, 1e-9);
  ASSERT_EQ(m.files.size(), 3u);  // .SRV and .TRI replaced, .TRX made
  EXPECT_EQ(m.files[0].name, "S.SRV");
  EXPECT_TRUE(m.files[0].kept);
  EXPECT_EQ(m.files[0].size, srv_before.size());
  EXPECT_EQ(m.files[0].mode, 0640u);
  EXPECT_EQ(m.files[0].sha256, common::Sha256::hex_of(srv_before));
  EXPECT_EQ(m.files[0].converted_sha256, common::Sha256::hex_of(support::read_all(srv())));
  EXPECT_EQ(m.files[2].name, "S.TRX");
  EXPECT_FALSE(m.files[2].kept);
  // The text a run writes is the text it reads.
  conversion::Manifest again;
  ASSERT_EQ(conversion::parse_manifest(conversion::format_manifest(m), "S", again), 0);
  EXPECT_EQ(conversion::format_manifest(again), conversion::format_manifest(m));
  EXPECT_EQ(conversion::parse_manifest(conversion::format_manifest(m), "T", again), EINVAL);
  EXPECT_EQ(conversion::parse_manifest("{\"schema\": 1}", "S", again), EINVAL);
  EXPECT_EQ(conversion::parse_manifest("not json", "S", again), EINVAL);
}

TEST_F(Backups, ASurveyNeedingNoConversionKeepsNothing) {
  support::write_master(srv(), cnvtest::master(3.2));
  support::write_tri_file(tri(), cnvtest::current_tri({{1, 2, 3}}));
  support::write_text_file(trx(), support::TextFile{});
  EXPECT_EQ(bato33(), 3);
  EXPECT_TRUE(cnvtest::snapshot(keep.path()).empty());
}

TEST_F(Backups, ASurveyChangedSinceItsConversionIsRefusedUnlessForced) {
  build(Kind::k316);
  const States original = states(dir.path());
  ASSERT_EQ(bato33(), 0);
  support::write_all(srv(), support::read_all(srv()) + "EDITED");
  const States edited = states(dir.path());
  EXPECT_EQ(restore_survey(false, true), conversion::kSurveyChanged);
  EXPECT_EQ(restore_survey(), conversion::kSurveyChanged);
  EXPECT_EQ(states(dir.path()), edited);
  EXPECT_EQ(restore_survey(true, true), 0);  // a dry run writes nothing
  EXPECT_EQ(states(dir.path()), edited);
  EXPECT_EQ(restore_survey(true), 0);
  EXPECT_EQ(states(dir.path()), original);
}

// Links where a backup folder, a manifest or a kept file should be, and a backup that does not
// match its manifest: the conversion or the restore is refused and the survey stays as it was.
TEST_F(Backups, LinksAndDamageAreRefused) {
  build(Kind::k316);
  const States original = states(dir.path());
  support::TempDir elsewhere;
  {
    SCOPED_TRACE("the backup folder a link");
    const std::string link = elsewhere.file("link");
    std::filesystem::create_directory_symlink(keep.path(), link);
    Backup through(env, link, "test");
    cnv().keep_originals(&through);
    EXPECT_EQ(bato33(), conversion::kBackupFailed);
    EXPECT_EQ(states(dir.path()), original);
    EXPECT_TRUE(cnvtest::snapshot(keep.path()).empty());
    cnv().keep_originals(backup.get());
  }
  {
    SCOPED_TRACE("the manifest a link");
    std::filesystem::create_directories(std::filesystem::path(kept("")).parent_path());
    support::write_all(elsewhere.file("m"), "{}");
    std::filesystem::create_symlink(elsewhere.file("m"), kept("S.zetbackup"));
    EXPECT_EQ(bato33(), conversion::kBackupFailed);
    EXPECT_EQ(states(dir.path()), original);
    std::filesystem::remove(kept("S.zetbackup"));
  }
  ASSERT_EQ(bato33(), 0);
  const States converted = states(dir.path());
  const std::string manifest = support::read_all(kept("S.zetbackup"));
  const std::string kept_srv = support::read_all(kept("S.SRV"));
  struct Case {
    const char* what;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"a kept file changed", [&] { support::write_all(kept("S.SRV"), kept_srv + "X"); }},
      {"a kept file missing", [&] { std::filesystem::remove(kept("S.SRV")); }},
      {"a kept file a link",
       [&] {
         support::write_all(elsewhere.file("srv"), kept_srv);
         std::filesystem::remove(kept("S.SRV"));
         std::filesystem::create_symlink(elsewhere.file("srv"), kept("S.SRV"));
       }},
      {"the manifest a link",
       [&] {
         support::write_all(elsewhere.file("manifest"), manifest);
         std::filesystem::remove(kept("S.zetbackup"));
         std::filesystem::create_symlink(elsewhere.file("manifest"), kept("S.zetbackup"));
       }},
      {"the manifest cut",
       [&] { support::write_all(kept("S.zetbackup"), manifest.substr(0, 40)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(kept("S.SRV"));
    std::filesystem::remove(kept("S.zetbackup"));
    support::write_all(kept("S.SRV"), kept_srv);
    support::write_all(kept("S.zetbackup"), manifest);
    c.damage();
    EXPECT_EQ(restore_survey(true, true), conversion::kBackupDamaged);
    EXPECT_EQ(restore_survey(true), conversion::kBackupDamaged);
    EXPECT_EQ(states(dir.path()), converted);
  }
}

// Every write, sync, link and rename of a conversion with a backup fails in turn, by links and
// by copies, with EIO and with a full disk: the survey is as it was with no backup, or
// converted with its backup; a second run then ends as an uninterrupted one.
TEST_F(Backups, EachFailedCallKeepsSurveyAndBackupTogether) {
  for (bool copies : {false, true}) {
    reset({}, {});
    fault.set_links_cross_devices(copies);
    build(Kind::k160Texts);
    const States original = states(dir.path());
    restart_with_backup();
    fault.reset_counts();
    ASSERT_EQ(bato33(), 0);
    const States converted = states(dir.path());
    const auto backup_files = visible(keep.path());
    const int counts[4] = {fault.writes(), fault.syncs(), fault.links(), fault.renames()};
    ASSERT_GT(counts[2], 0);
    for (int error : {EIO, ENOSPC}) {
      for (int kind = 0; kind < 4; ++kind) {
        for (int n = 1; n <= counts[kind]; ++n) {
          SCOPED_TRACE(testing::Message() << "copies " << copies << " error " << error << " kind "
                                          << kind << " call " << n);
          reset(original, {});
          restart_with_backup();
          if (kind == 0) fault.fail_write_at(n, error);
          if (kind == 1) fault.fail_sync_at(n, error);
          if (kind == 2) fault.fail_link_at(n, error);
          if (kind == 3) fault.fail_rename_at(n, error);
          const int r = bato33();
          const bool decided = support::file_exists(
              conversion::SurveyTransaction::stage_dir_of(base()) + "/JOURNAL");
          if (r < 0 && !decided) {
            EXPECT_EQ(states(dir.path()), original) << r;
            EXPECT_TRUE(visible(keep.path()).empty()) << r;
          } else if (r >= 0) {
            EXPECT_EQ(states(dir.path()), converted);
            EXPECT_EQ(visible(keep.path()), backup_files);
          }
          restart_with_backup();
          fault.reset_counts();
          const int again = bato33();
          EXPECT_TRUE(again == 0 || again == 3) << again;
          EXPECT_EQ(states(dir.path()), converted);
          EXPECT_EQ(visible(keep.path()), backup_files);
        }
      }
    }
    // A full disk at the link itself is the survey's failure, named as the backup's.
    reset(original, {});
    restart_with_backup();
    fault.fail_link_at(1, ENOSPC);
    EXPECT_EQ(bato33(), conversion::kBackupFailed);
    EXPECT_EQ(states(dir.path()), original);
  }
  fault.set_links_cross_devices(false);
}

// The power fails at each sync point of a conversion with a backup: the survey is as it was
// with nothing kept in sight, or converted with its originals durable in the backup folder
// (in place, or pending for the recovery the journal asks for); the next run ends as an
// uninterrupted one.
TEST_F(Backups, CrashAtEverySyncPointOfAConversion) {
  // Linked, copied, and linked with the commits of a folder batched (settled at the end of the
  // run, as the commands do).
  // Each of them with one sync of the file system, and with a sync of each file and folder
  // (as on a network share).
  for (int mode = 0; mode < 6; ++mode) {
    const bool copies = mode % 3 == 1, batched = mode % 3 == 2;
    fault.set_file_system_sync(mode < 3);
    auto convert = [&] {
      restart_with_backup();
      cnv().batch_commits(batched);
      const int r = bato33();
      cnv().settle();
      return r;
    };
    reset({}, {});
    fault.set_links_cross_devices(copies);
    build(Kind::k107);
    const States original = states(dir.path());
    const auto original_files = contents(dir.path());
    fault.reset_counts();
    ASSERT_EQ(convert(), 0);
    const auto converted = contents(dir.path());
    const auto backup_files = visible(keep.path());
    const int syncs = fault.syncs();
    for (int n = 1; n <= syncs + 1; ++n) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " crash at sync " << n);
      reset(original, {});
      fault.crash_at_sync(n);
      (void)convert();
      fault.drop_unsynced();
      fault.reset_counts();
      const auto after = contents(dir.path());
      const auto kept_now = visible(keep.path());
      if (after == original_files) {
        EXPECT_TRUE(kept_now.empty());
      } else {
        EXPECT_EQ(after, converted);
        // Kept in place, or every kept file waiting beside its manifest: in the staging folder
        // (linked) or in the pending folder (copied).
        if (kept_now != backup_files) {
          EXPECT_TRUE(kept_now.empty());
          const std::string stage = conversion::SurveyTransaction::stage_dir_of(base());
          const std::string pending = kept(Backup::pending_name_of("S"));
          for (const auto& [name, digest] : backup_files) {
            const std::string file = name.substr(name.find_last_of('/') + 1);
            const bool manifest = file == "S.zetbackup";
            std::string data;
            if (copies) {
              data = support::read_all(pending + "/" + file);
            } else if (!manifest) {
              data = support::read_all(stage + "/" + Backup::staged_name_of(file));
            } else {
              // Beside them the commit's journal carries the manifest.
              std::vector<std::string> names;
              conversion::JournalExtra extra;
              ASSERT_EQ(conversion::parse_journal(support::read_all(stage + "/JOURNAL"), "S", names,
                                                  &extra),
                        0);
              data = extra.manifest;
            }
            EXPECT_EQ(std::to_string(data.size()) + " " + common::Sha256::hex_of(data), digest)
                << file;
          }
        }
      }
      const int r = convert();
      EXPECT_TRUE(r == 0 || r == 3) << r;
      EXPECT_EQ(contents(dir.path()), converted);
      EXPECT_EQ(visible(keep.path()), backup_files);
      for (const auto& [name, data] : cnvtest::snapshot(keep.path())) {
        EXPECT_EQ(name.find("/."), std::string::npos) << name;  // no pending folder is left
      }
    }
  }
  fault.set_links_cross_devices(false);
}

// The power fails at each sync point of a restore: the survey is converted or restored, the
// backup as it was; the next restore ends restored.
TEST_F(Backups, CrashAtEverySyncPointOfARestore) {
  build(Kind::k107);
  const auto original = contents(dir.path());
  ASSERT_EQ(bato33(), 0);
  const States converted = states(dir.path());
  const auto converted_files = contents(dir.path());
  const auto backup_files = visible(keep.path());
  std::map<std::string, std::string> backup_raw;
  for (const auto& [name, data] : cnvtest::snapshot(keep.path())) {
    if (name.back() != '/') backup_raw[name] = data;
  }
  fault.forget_history();
  fault.reset_counts();
  ASSERT_EQ(restore_survey(), 0);
  const int syncs = fault.syncs();
  ASSERT_GT(syncs, 1);
  for (int n = 1; n <= syncs + 1; ++n) {
    SCOPED_TRACE(testing::Message() << "crash at sync " << n);
    reset(converted, backup_raw);
    fault.crash_at_sync(n);
    (void)restore_survey();
    fault.drop_unsynced();
    fault.reset_counts();
    const auto after = contents(dir.path());
    EXPECT_TRUE(after == original || after == converted_files);
    EXPECT_EQ(visible(keep.path()), backup_files);
    EXPECT_EQ(restore_survey(), 0);
    EXPECT_EQ(contents(dir.path()), original);
    EXPECT_EQ(visible(keep.path()), backup_files);
  }
}

// A backup folder on another file system (a tmpfs of its own, mounted when the test may):
// the originals are copied, and come back as they were.
TEST_F(Backups, ABackupFolderOnAnotherFileSystem) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  const std::string mnt = keep.file("other");
  std::filesystem::create_directory(mnt);
  if (::mount("zetbackup", mnt.c_str(), "tmpfs", 0, "size=16m") != 0) {
    GTEST_SKIP() << "mount refused: " << std::strerror(errno);
  }
  struct Unmount {
    std::string at;
    ~Unmount() { (void)::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mnt};
  Backup other(env, mnt, "test");
  build(Kind::k160Texts);
  const States original = states(dir.path());
  cnv().keep_originals(&other);
  ASSERT_EQ(bato33(), 0);
  std::string real;
  ASSERT_EQ(environment::default_env().real_path(dir.path(), real), 0);
  struct stat kept_srv {
  }, survey{};
  ASSERT_EQ(::stat((mnt + real + "/S.SRV").c_str(), &kept_srv), 0);
  ASSERT_EQ(::stat(dir.path().c_str(), &survey), 0);
  EXPECT_NE(kept_srv.st_dev, survey.st_dev);
  EXPECT_EQ(support::read_all(mnt + real + "/S.SRV"), original.at("S.SRV").data);
  std::vector<char> buffer;
  Restorer restorer(env, buffer);
  Restorer::Outcome out;
  ASSERT_EQ(restorer.restore(base(), mnt, false, false, out), 0);
  EXPECT_EQ(states(dir.path()), original);
}

TEST(BackupJournal, NamesTheKeptOriginalsAndRemovalsAndStillReadsAnOldJournal) {
  conversion::JournalExtra extra;
  extra.removed = {"S.TRX"};
  extra.kept = {"/backups", "srv/area 1", true};
  const std::string text = conversion::format_journal({"S.SRV", "S.TRI"}, extra);
  std::vector<std::string> names;
  conversion::JournalExtra read;
  ASSERT_EQ(conversion::parse_journal(text, "S", names, &read), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"S.SRV", "S.TRI"}));
  EXPECT_EQ(read.removed, extra.removed);
  EXPECT_EQ(read.kept.root, "/backups");
  EXPECT_EQ(read.kept.at, "srv/area 1");
  EXPECT_TRUE(read.kept.staged);
  // A reader that could not complete all of it takes none of it.
  EXPECT_EQ(conversion::parse_journal(text, "S", names), EINVAL);
  // A journal as every run wrote it before backups.
  ASSERT_EQ(conversion::parse_journal(conversion::format_journal({"S.SRV"}), "S", names, &read), 0);
  EXPECT_EQ(names, std::vector<std::string>{"S.SRV"});
  EXPECT_TRUE(read.kept.empty());
  EXPECT_TRUE(read.removed.empty());
  // A file both renamed and removed is no journal of ours.
  extra.kept = {};
  EXPECT_EQ(
      conversion::parse_journal(conversion::format_journal({"S.TRX"}, extra), "S", names, &read),
      EINVAL);
}

}  // namespace
