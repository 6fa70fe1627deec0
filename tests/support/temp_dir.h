#pragma once
// A fresh temporary folder for one test, removed with everything in it afterwards.

#include <string>

namespace support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whole content of a file ("" when missing) and writing one.
std::string read_all(const std::string& path);
bool file_exists(const std::string& path);
void write_all(const std::string& path, const std::string& data);

}  // namespace support
