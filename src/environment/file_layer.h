#pragma once
// Channels 1 to 99 over files: direct-access files of fixed-length records, numbered from 1,
// and sequential text files (the report and the error log). Every call answers with an I/O
// status: 0 success, kRecordNotPresent for a record the file does not hold, the layer's own
// codes below for misuse, otherwise the operating system's error number.
//
// Writes go through the page cache; sync() forces one channel's file to stable storage and is
// used only at the conversion's commit points. With read-ahead (set_read_ahead), record reads
// of the channels opened meanwhile are served from a window of the file read ahead (a
// survey's stages read most records several times): every record write still goes to the
// file at once, and also into the windows of every channel open on that file, so that a read
// always answers what the file holds.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "environment/env.h"

namespace environment {

inline constexpr int kMinChannel = 1;
inline constexpr int kMaxChannel = 99;

inline constexpr int kEndOfFile = -1;           // sequential read at the end of the file
inline constexpr int kRecordNotPresent = 3081;  // read of a record the file does not hold
inline constexpr int kQuietStatus = 3084;       // reserved; this layer never produces it
inline constexpr int kBadChannel = 3090;        // channel outside 1..99
inline constexpr int kNotConnected = 3091;      // nothing open on the channel
inline constexpr int kChannelInUse = 3092;      // open on a channel that is already open
inline constexpr int kBadRecordNumber = 3093;   // record number below 1
inline constexpr int kWrongAccess = 3094;       // record call on a text channel or the reverse
inline constexpr int kBadRecordLength = 3095;   // record length below 1

enum class OpenStatus {
  kOld,      // the file must exist
  kNew,      // the file must not exist; it is created
  kReplace,  // created, or emptied when it exists
};

enum class TextMode {
  kWrite,   // created when missing, written from its start (an old content is dropped)
  kAppend,  // created when missing, written at its end
  kRead,    // must exist, read from its start
};

class FileLayer {
 public:
  explicit FileLayer(Env& env) : env_(env) {}
  ~FileLayer();
  FileLayer(const FileLayer&) = delete;
  FileLayer& operator=(const FileLayer&) = delete;

  // The Env the channels open their files through: the layer's own, or the one it is bound to.
  Env& env() { return bound_ != nullptr ? *bound_ : env_; }
  // While bound, files are opened, looked at and inquired about through env (a survey's
  // staging folder: its names are bare names in that folder, resolved as they are); nullptr
  // returns to the layer's own Env. A channel keeps the Env it was opened through.
  void bind(Env* env) {
    bound_ = env;
    resolved_dir_.clear();
    resolved_as_.clear();
  }
  Env* bound() const { return bound_; }
  // Whether record channels opened from now on read ahead (off at first: the layers above
  // that keep caches of their own are tested call by call without it).
  void set_read_ahead(bool on) { read_ahead_ = on; }

  // Direct-access files.
  [[nodiscard]] int open(int channel, const std::string& name, OpenStatus status,
                         int record_length);
  // Reads record nrec (from 1) into buf, which holds the channel's record length.
  [[nodiscard]] int read(int channel, int nrec, std::uint8_t* buf);
  // Writes record nrec; a record past the end extends the file (a gap reads as zeros).
  // Fewer bytes than the record length are padded with zeros.
  [[nodiscard]] int write(int channel, int nrec, const std::uint8_t* buf, std::size_t n);
  [[nodiscard]] int write(int channel, int nrec, const std::uint8_t* buf) {
    return write(channel, nrec, buf, static_cast<std::size_t>(record_length(channel)));
  }
  // Records first to first + count - 1 in one read into buf, which holds count records; got
  // is the number of whole records read (fewer when the file ends within the run, 0 when it
  // holds none of them). A channel's single-record reads and this read the same bytes.
  [[nodiscard]] int read_run(int channel, int first, int count, std::uint8_t* buf, int& got);
  // Records first to first + count - 1 from buf (count whole records) in one write.
  [[nodiscard]] int write_run(int channel, int first, int count, const std::uint8_t* buf);
  // Number of whole records the file holds.
  [[nodiscard]] int record_count(int channel, int& count);
  [[nodiscard]] int record_length(int channel) const;

  // Sequential text files.
  [[nodiscard]] int open_text(int channel, const std::string& name, TextMode mode);
  [[nodiscard]] int write_line(int channel, std::string_view line);
  // Reads the next line without its end mark, cut at max_chars (the rest of the line is
  // skipped); kEndOfFile at the end.
  [[nodiscard]] int read_line(int channel, std::size_t max_chars, std::string& line);

  // Both kinds.
  [[nodiscard]] int sync(int channel);
  [[nodiscard]] int close(int channel);
  [[nodiscard]] int close_delete(int channel);

  // Inquiry by name: names are compared after the path has been resolved. Only "no such file"
  // is a name that does not exist: another failure of the look is the result.
  [[nodiscard]] int inquire_name(const std::string& name, bool& exists, bool& connected,
                                 int& channel);
  // Inquiry by channel: the name of the connected file (empty when nothing is connected).
  [[nodiscard]] int inquire_channel(int channel, std::string& name) const;
  [[nodiscard]] bool is_open(int channel) const;

 private:
  struct Unit {
    Env* env = nullptr;  // the Env the file was opened through
    int fd = -1;
    bool text = false;
    bool writable = true;
    int record_length = 0;
    std::string name;      // as given
    std::string resolved;  // full path
    // record reading: the file's identity, and a window of its bytes from window_off
    bool read_ahead = false;
    std::uint64_t device = 0, inode = 0;
    std::vector<std::uint8_t> window;
    std::uint64_t window_off = 0;
    std::size_t window_len = 0;  // bytes of the window that hold the file's
    // sequential reading
    std::string buffer;
    std::size_t buffer_pos = 0;
    std::uint64_t file_pos = 0;
    bool at_end = false;
  };
  static bool valid(int channel) { return channel >= kMinChannel && channel <= kMaxChannel; }
  // What a record write of n bytes at off changed, copied into the read windows of every
  // channel open on the same file.
  void written(const Unit& by, const std::uint8_t* data, std::size_t n, std::uint64_t off);
  std::string resolve(const std::string& name);
  std::string resolved_dir_, resolved_as_;  // the last folder resolved, and what it resolved to

  Env& env_;
  Env* bound_ = nullptr;
  bool read_ahead_ = false;
  std::array<std::unique_ptr<Unit>, kMaxChannel + 1> units_{};
};

}  // namespace environment
