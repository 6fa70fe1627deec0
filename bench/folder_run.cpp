// A folder of old surveys converted by the program (the request window answered by a script,
// "All surveys in folder"), beside the floor of the same work: reading, writing and syncing
// each of the folder's files once; and the first program's `convert --folder` without and
// with `--backup` (a backup folder on the same file system, emptied before each run), and
// without it but with every original linked from another folder (what keeping them costs the
// file system itself). Runs interleaved; prints min and median of each and their ratio to the
// floor, and the backup run's to the two plain ones.
//
// Usage: bench_folder_run [SURVEYS [REPEATS [PROGRAM...]]]   (default 200 surveys, 7 runs, the
// program beside this one; several programs are run in turn, e.g. an older build beside this
// one). The work folder (ZET_BENCH_DIR, default beside this program) should be on the disk the
// surveys live on, not a RAM disk.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The processor time (user and system) of the last run's process, in seconds: on a machine
// whose disk others use, steadier than the wall clock.
double last_cpu = 0;

int run(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int st = 0;
  struct rusage use {};
  if (pid < 0 || ::wait4(pid, &st, 0, &use) != pid || !WIFEXITED(st)) return -1;
  last_cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
             static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  return WEXITSTATUS(st);
}

// Read, write and sync each file of the folder once (into a copy beside it).
void floor_pass(const fs::path& dir) {
  std::vector<char> buf(1 << 20);
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    int in = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    const std::string to = e.path().string() + ".copy";
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0 || out < 0) std::exit(3);
    for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) > 0;) {
      if (::write(out, buf.data(), static_cast<std::size_t>(n)) != n) std::exit(3);
    }
    if (::fsync(out) != 0) std::exit(3);
    ::close(in);
    ::close(out);
  }
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void fresh_copy(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
  ::sync();  // the copy's own writes are not timed
}

}  // namespace

int main(int argc, char** argv) {
  const int surveys = argc > 1 ? std::atoi(argv[1]) : 200;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 7;
  const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  std::vector<fs::path> programs;
  for (int i = 3; i < argc; ++i) programs.push_back(fs::absolute(argv[i]));
  if (programs.empty()) programs.push_back(bin / "zetvupdt");
  const char* where = std::getenv("ZET_BENCH_DIR");
  const fs::path work = where != nullptr && *where != '\0' ? fs::path(where) : bin / "bench-folder";
  fs::remove_all(work);
  fs::create_directories(work);
  for (const char* d : {"home", "config", "state", "tmp"}) fs::create_directories(work / d);

  // The sample surveys that convert, repeated under new names up to the count.
  const fs::path samples = work / "samples";
  if (run({(bin / "make_samples").string(), samples.string()}) != 0) return 1;
  const std::vector<fs::path> kinds = {samples / "A27NORTH",         samples / "A27SOUTH",
                                       samples / "archive/LAKESIDE", samples / "archive/RIVERWAY",
                                       samples / "archive/QUARRY",   samples / "archive/HILLFARM"};
  const fs::path model = work / "model";
  fs::create_directories(model);
  for (int i = 0; i < surveys; ++i) {
    const fs::path& k = kinds[static_cast<std::size_t>(i) % kinds.size()];
    char name[16];
    std::snprintf(name, sizeof name, "S%05d", i);
    for (const char* ext : {".SRV", ".TRI", ".TRX"}) {
      fs::path from = k.string() + ext;
      if (fs::exists(from)) fs::copy_file(from, model / (std::string(name) + ext));
    }
  }
  std::uintmax_t bytes = 0;
  int files = 0;
  for (const auto& e : fs::directory_iterator(model)) {
    bytes += e.file_size();
    ++files;
  }

  const fs::path script = work / "run.script";
  const fs::path folder = work / "folder";
  {
    std::ofstream s(script);
    s << "window ZET survey file conversion to ZET version 4\nchoose File :\nset File = "
      << (work / "REPORT.RPT").string()
      << "\ntick Overwrite report file\nchoose All surveys in folder\n"
         "set All surveys in folder = "
      << folder.string()
      << "\nuntick Include sub-folders\npress OK\nwindow Message\nkey Enter\n"
         "window ZET survey file conversion to ZET version 4\npress Exit\n"
         "window ZETVUPDT report file\npress OK\n";
  }
  ::setenv("HOME", (work / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (work / "state").c_str(), 1);
  ::setenv("TMPDIR", (work / "tmp").c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");

  const fs::path kept = work / "kept";
  const fs::path held = work / "held";
  std::vector<double> floor_s, plain_s, held_s, backup_s;
  std::vector<double> plain_cpu, held_cpu, backup_cpu;
  std::vector<std::vector<double>> program_s(programs.size());
  for (int r = 0; r < repeats; ++r) {
    fresh_copy(model, folder);
    auto t0 = std::chrono::steady_clock::now();
    floor_pass(folder);
    floor_s.push_back(seconds_since(t0));

    for (std::size_t p = 0; p < programs.size(); ++p) {
      fresh_copy(model, folder);
      t0 = std::chrono::steady_clock::now();
      const int status = run({programs[p].string(), "--script", script.string()},
                             (work / "transcript.txt").string());
      program_s[p].push_back(seconds_since(t0));
      if (status != 0) {
        std::fprintf(stderr, "bench_folder_run: %s ended with %d\n", programs[p].c_str(), status);
        return 1;
      }
    }
    // The command line's folder run: plain; plain with every original also linked from
    // another folder (what keeping them costs the file system, whoever keeps them: a file
    // system that looks for new files' places past the ones freed lately finds fewer freed);
    // and keeping the originals. In turn, the order changed from round to round.
    const int order[2][3] = {{0, 1, 2}, {2, 1, 0}};
    for (const int variant : order[r % 2]) {
      fresh_copy(model, folder);
      fs::remove_all(kept);
      fs::remove_all(held);
      std::vector<std::string> args = {programs[0].string(), "convert", "--folder", folder.string(),
                                       "--quiet"};
      if (variant == 1) {
        fs::create_directories(held);
        for (const auto& e : fs::directory_iterator(folder)) {
          fs::create_hard_link(e.path(), held / e.path().filename());
        }
        ::sync();
      }
      if (variant == 2) {
        args.push_back("--backup");
        args.push_back(kept.string());
      }
      t0 = std::chrono::steady_clock::now();
      const int status = run(args);
      (variant == 0 ? plain_s : variant == 1 ? held_s : backup_s).push_back(seconds_since(t0));
      (variant == 0 ? plain_cpu : variant == 1 ? held_cpu : backup_cpu).push_back(last_cpu);
      if (status != 0) {
        std::fprintf(stderr, "bench_folder_run: convert%s ended with %d\n",
                     variant == 2 ? " --backup" : "", status);
        return 1;
      }
    }
  }
  auto stats = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return std::make_pair(v.front() * 1000, v[v.size() / 2] * 1000);
  };
  const auto [fmin, fmed] = stats(floor_s);
  std::printf("folder of %d surveys, %d files, %ju bytes; %d interleaved runs\n", surveys, files,
              bytes, repeats);
  std::printf("%-50s %9s %9s %12s\n", "", "min ms", "median ms", "ratio min/med");
  std::printf("%-50s %9.1f %9.1f\n", "floor: read, write, fsync each file once", fmin, fmed);
  for (std::size_t p = 0; p < programs.size(); ++p) {
    const auto [pmin, pmed] = stats(program_s[p]);
    std::printf("%-50s %9.1f %9.1f %6.2f %5.2f\n", programs[p].c_str(), pmin, pmed, pmin / fmin,
                pmed / fmed);
  }
  const auto [cmin, cmed] = stats(plain_s);
  const auto [bmin, bmed] = stats(backup_s);
  std::printf("%-50s %9.1f %9.1f %6.2f %5.2f\n", "convert --folder", cmin, cmed, cmin / fmin,
              cmed / fmed);
  std::printf("%-50s %9.1f %9.1f %6.2f %5.2f\n", "convert --folder --backup (same file system)",
              bmin, bmed, bmin / fmin, bmed / fmed);
  const auto [hmin, hmed] = stats(held_s);
  std::printf("%-50s %9.1f %9.1f %6.2f %5.2f\n", "convert --folder, originals linked elsewhere",
              hmin, hmed, hmin / fmin, hmed / fmed);
  std::printf("%-50s %9s %9s %6.2f %5.2f\n", "  --backup / plain", "", "", bmin / cmin,
              bmed / cmed);
  std::printf("%-50s %9s %9s %6.2f %5.2f\n", "  --backup / plain, originals linked elsewhere", "",
              "", bmin / hmin, bmed / hmed);
  const auto [pcmin, pcmed] = stats(plain_cpu);
  const auto [hcmin, hcmed] = stats(held_cpu);
  const auto [bcmin, bcmed] = stats(backup_cpu);
  std::printf(
      "processor time (user + system), min/median ms: plain %.1f/%.1f, originals linked "
      "elsewhere %.1f/%.1f, --backup %.1f/%.1f\n",
      pcmin, pcmed, hcmin, hcmed, bcmin, bcmed);
  std::printf("%-50s %9s %9s %6.2f %5.2f\n", "  --backup / plain, processor time", "", "",
              bcmin / pcmin, bcmed / pcmed);
  std::printf("%-50s %9s %9s %6.2f %5.2f\n", "  --backup / linked elsewhere, processor time", "",
              "", bcmin / hcmin, bcmed / hcmed);
  fs::remove_all(work);
  return 0;
}
