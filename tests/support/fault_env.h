#pragma once
// An Env for tests that wraps a real one and can make its calls fail:
//  - fail the n-th write, sync or rename (counted from the last reset_counts());
//  - report a full disk (no free space; writes that would grow a file fail with ENOSPC);
//  - "lose power" at the n-th sync: that sync and every later change fail with EIO, and
//    drop_unsynced() then puts every touched name and file back the way a crash would leave
//    it — file contents as of their last fsync, names as of their folder's last sync.
// Syncs are not passed on to the disk (what they make durable is kept here), which keeps tests
// that run a conversion hundreds of times fast.
// Counting a run once without faults (writes(), syncs(), renames(), stats(), lists()) gives the
// points to try. Calls through folder descriptors (open_at, rename_at, ...) are tracked under the
// path the folder was opened by, so a crash restores them as it restores calls by path.

#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "environment/env.h"
#include "support/forwarding_env.h"

namespace support {

class FaultEnv final : public ForwardingEnv {
 public:
  explicit FaultEnv(environment::Env& base) : ForwardingEnv(base) {}

  // The n-th read (counted from the last reset_counts()) fails.
  void fail_read_at(int n, int error = EIO) {
    fail_read_ = n;
    read_error_ = error;
  }
  int reads() const { return reads_; }

  void fail_write_at(int n, int error = EIO) {
    fail_write_ = n;
    write_error_ = error;
  }
  void fail_sync_at(int n, int error = EIO) {
    fail_sync_ = n;
    sync_error_ = error;
  }
  // The n-th hard link fails.
  void fail_link_at(int n, int error = EIO) {
    fail_link_ = n;
    link_error_ = error;
  }
  int links() const { return links_; }
  // Every hard link fails with EXDEV, as between two file systems.
  void set_links_cross_devices(bool on) { cross_devices_ = on; }
  void fail_rename_at(int n, int error = EIO) {
    fail_rename_ = n;
    rename_error_ = error;
  }
  // The n-th stat, lstat, fstat or stat_at fails; the n-th folder listing fails.
  void fail_stat_at(int n, int error = EIO) {
    fail_stat_ = n;
    stat_error_ = error;
  }
  void fail_list_at(int n, int error = EIO) {
    fail_list_ = n;
    list_error_ = error;
  }
  int stats() const { return stats_; }
  int lists() const { return lists_; }
  void set_disk_full(bool full) { disk_full_ = full; }
  void crash_at_sync(int n) { crash_sync_ = n; }
  // Freezes the clock for now(); 0 lets it run.
  void set_now(std::time_t t) { now_ = t; }

  int writes() const { return writes_; }
  int syncs() const { return syncs_; }
  int renames() const { return renames_; }
  bool crashed() const { return crashed_; }

  // Forgets counts and planned faults (not the crash bookkeeping).
  void reset_counts();
  // Restores the durable state of everything touched since construction or the last
  // forget_history(), then forgets the history. Call after a crash (or instead of one).
  void drop_unsynced();
  // Treats the present state as durable and clears a crash.
  void forget_history();

  int open(const std::string& path, environment::OpenMode mode, int& fd) override;
  int pread(int fd, void* buf, std::size_t n, std::uint64_t offset, std::size_t& got) override {
    ++reads_;
    if (fail_read_ != 0 && reads_ == fail_read_) {
      got = 0;
      return read_error_;
    }
    return base_.pread(fd, buf, n, offset, got);
  }
  int pwrite(int fd, const void* buf, std::size_t n, std::uint64_t offset) override;
  int append(int fd, const void* buf, std::size_t n) override;
  int sync(int fd) override;
  // One sync point like any other, which makes every file and name touched durable; or,
  // set_file_system_sync(false), ENOSYS as a network share answers (no sync point).
  int sync_file_system(int fd) override;
  void set_file_system_sync(bool on) { file_system_sync_ = on; }
  // A power cut in the middle of a sync of the file system (the crash_at_sync point being
  // one): what it had written by then is a part of what it was writing, chosen by `seed`
  // (0: none of it) — each name as it is now or as it was, each file's content as it is now,
  // cut to half of it, or as it was.
  void set_partial_crash(std::uint32_t seed) { partial_seed_ = seed; }
  int close(int fd) override;
  int rename(const std::string& from, const std::string& to) override;
  int remove(const std::string& path) override;
  int make_dir(const std::string& path, unsigned perms) override;
  int remove_dir(const std::string& path) override;
  int sync_dir(const std::string& path) override;
  int set_writable(const std::string& path, bool writable) override;
  int set_mode(const std::string& path, unsigned mode) override {
    int e;
    if (fail_change(e)) return e;
    return base_.set_mode(path, mode);
  }
  int free_space(const std::string& path, std::uint64_t& bytes) override;
  int stat(const std::string& path, environment::FileInfo& info) override {
    if (int e = stat_fault()) return e;
    return base_.stat(path, info);
  }
  int lstat(const std::string& path, environment::FileInfo& info) override {
    if (int e = stat_fault()) return e;
    return base_.lstat(path, info);
  }
  int fstat(int fd, environment::FileInfo& info) override {
    if (int e = stat_fault()) return e;
    return base_.fstat(fd, info);
  }
  int list_dir(const std::string& path, std::vector<environment::DirEntry>& entries) override {
    if (int e = list_fault()) return e;
    return base_.list_dir(path, entries);
  }
  int open_dir(const std::string& path, int& dfd) override;
  int open_dir_at(int dfd, const std::string& name, int& sub) override;
  int open_at(int dfd, const std::string& name, environment::OpenMode mode, unsigned perms,
              int& fd) override;
  int stat_at(int dfd, const std::string& name, environment::FileInfo& info) override {
    if (int e = stat_fault()) return e;
    return base_.stat_at(dfd, name, info);
  }
  int make_dir_at(int dfd, const std::string& name, unsigned perms) override;
  int remove_at(int dfd, const std::string& name) override;
  int remove_dir_at(int dfd, const std::string& name) override;
  int rename_at(int from_dfd, const std::string& from, int to_dfd, const std::string& to) override;
  int link_at(int from_dfd, const std::string& from, int to_dfd, const std::string& to) override;
  int set_owner_fd(int fd, std::uint32_t uid, std::uint32_t gid) override {
    int e;
    if (fail_change(e)) return e;
    return base_.set_owner_fd(fd, uid, gid);
  }
  int list_dir_at(int dfd, std::vector<environment::DirEntry>& entries) override {
    if (int e = list_fault()) return e;
    return base_.list_dir_at(dfd, entries);
  }
  // A listing read in batches counts (and fails) once, where it starts.
  int read_dir_at(int dfd, bool rewind, std::vector<environment::DirEntry>& batch) override {
    if (rewind) {
      if (int e = list_fault()) return e;
    }
    return base_.read_dir_at(dfd, rewind, batch);
  }
  int set_mode_fd(int fd, unsigned mode) override {
    int e;
    if (fail_change(e)) return e;
    return base_.set_mode_fd(fd, mode);
  }
  int free_space_at(int dfd, std::uint64_t& bytes) override {
    if (disk_full_) {
      bytes = 0;
      return 0;
    }
    return base_.free_space_at(dfd, bytes);
  }
  std::time_t now() override { return now_ != 0 ? now_ : base_.now(); }

 private:
  // What a name refers to: nothing, a folder, or a file identified by its inode.
  struct NameState {
    enum Kind { kNone, kDir, kFile } kind = kNone;
    std::uint64_t inode = 0;
  };
  struct Open {
    std::string path;
    std::uint64_t inode = 0;
  };

  NameState current_state(const std::string& path);
  void track_name(const std::string& path);  // records the durable state before a change
  void capture_content(std::uint64_t inode, const std::string& path);
  std::optional<std::string> read_file(const std::string& path);
  std::optional<std::string> read_open(int fd);  // what an open file holds, where it can be read
  bool fail_change(int& error);                  // after a crash every change fails
  int stat_fault() {
    ++stats_;
    return fail_stat_ != 0 && stats_ == fail_stat_ ? stat_error_ : 0;
  }
  int list_fault() {
    ++lists_;
    return fail_list_ != 0 && lists_ == fail_list_ ? list_error_ : 0;
  }
  std::string at(int dfd, const std::string& name) const;  // the path of a name in a folder
  // 0 or the fault; existed tells whether the name was there before an open that changes it.
  int before_open(const std::string& path, environment::OpenMode mode, bool& existed);
  int open_tracked(const std::string& path, bool changes, bool existed, int result, int fd);
  void retire_inode(std::uint64_t inode);
  int settle_dir(const std::string& path);  // the names of a synced folder are durable

  int reads_ = 0, fail_read_ = 0, read_error_ = EIO;
  int stats_ = 0, fail_stat_ = 0, stat_error_ = EIO;
  int lists_ = 0, fail_list_ = 0, list_error_ = EIO;
  int writes_ = 0, syncs_ = 0, renames_ = 0, links_ = 0, fail_link_ = 0, link_error_ = EIO;
  int fail_write_ = 0, fail_sync_ = 0, fail_rename_ = 0, crash_sync_ = 0;
  int write_error_ = EIO, sync_error_ = EIO, rename_error_ = EIO;
  bool disk_full_ = false;
  bool cross_devices_ = false;
  bool file_system_sync_ = true;
  std::uint32_t partial_seed_ = 0;
  std::vector<std::pair<std::string, std::string>> renamed_;  // since the history began
  bool crashed_ = false;
  std::time_t now_ = 0;

  std::map<int, Open> open_;
  std::map<int, std::string> dirs_;  // open folder descriptors and the path each was opened by
  std::map<std::string, NameState> durable_names_;        // name -> state at its folder's last sync
  std::map<std::uint64_t, std::string> durable_content_;  // inode -> content at its last fsync
  std::map<std::uint64_t, std::string> inode_paths_;      // inode -> a name it was seen under
  std::uint64_t next_ghost_ = ~std::uint64_t{0};  // keys for the durable state of removed files
};

}  // namespace support
