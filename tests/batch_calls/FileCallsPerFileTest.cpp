// What a batch costs per file on the file system does not grow with its length: the calls
// that reach the file system (stat and its kin, opens, renames, unlinks, syncs) are counted
// by wrappers of the C library's own functions in this program, while a whole batch of 50
// small files and one of 500 run. A batch that asked its whole list about every result
// made some 600 calls a file at 200 files, growing with the list: at ten times the list
// such a cost is several times the calls a file, far past the margin allowed here.
//
// The wrappers stand in front of the C library for everything in this process (the engine,
// libtiff, the C++ library's file system calls); they count and hand on.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/batch/BatchEngine.h"
#include "engine/EngineHost.h"
#include "engine/ReadWrite/LineReader.h"
#include "platform/PooledThread.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/ProgramSettings.h"
#include "tests/common/TestUtil.h"

namespace {
std::atomic<long> g_calls{0};
// Of those, the flushes to the disk and the renames: a safe save of a result needs one
// flush of its data, one rename into place and one flush of its folder.
std::atomic<long> g_flushes{0};
std::atomic<long> g_renames{0};
// Threads the process made, whoever made them.
std::atomic<long> g_threadsMade{0};

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}
}  // namespace

// Each wrapper counts, then calls what the name meant before this program defined it.
#define ORB_COUNTED(ret, name, params, args)                 \
  extern "C" ret name params {                               \
    static const auto next = Next<ret(*) params>(#name);     \
    g_calls.fetch_add(1, std::memory_order_relaxed);         \
    return next args;                                        \
  }

ORB_COUNTED(int, stat, (const char* p, struct stat* s), (p, s))
ORB_COUNTED(int, lstat, (const char* p, struct stat* s), (p, s))
ORB_COUNTED(int, fstatat, (int d, const char* p, struct stat* s, int f), (d, p, s, f))
ORB_COUNTED(int, stat64, (const char* p, struct stat64* s), (p, s))
ORB_COUNTED(int, lstat64, (const char* p, struct stat64* s), (p, s))
ORB_COUNTED(int, fstatat64, (int d, const char* p, struct stat64* s, int f), (d, p, s, f))
ORB_COUNTED(int, statx, (int d, const char* p, int f, unsigned m, struct statx* s), (d, p, f, m, s))
ORB_COUNTED(int, access, (const char* p, int m), (p, m))
// The same, counted a second time in `also`.
#define ORB_COUNTED_TOO(ret, name, params, args, also)       \
  extern "C" ret name params {                               \
    static const auto next = Next<ret(*) params>(#name);     \
    g_calls.fetch_add(1, std::memory_order_relaxed);         \
    also.fetch_add(1, std::memory_order_relaxed);            \
    return next args;                                        \
  }

ORB_COUNTED_TOO(int, rename, (const char* a, const char* b), (a, b), g_renames)
ORB_COUNTED_TOO(int, renameat, (int da, const char* a, int db, const char* b), (da, a, db, b), g_renames)
ORB_COUNTED(int, unlink, (const char* p), (p))
ORB_COUNTED_TOO(int, fsync, (int fd), (fd), g_flushes)
ORB_COUNTED_TOO(int, fdatasync, (int fd), (fd), g_flushes)
ORB_COUNTED(int, mkstemps, (char* t, int n), (t, n))

extern "C" int pthread_create(pthread_t* t, const pthread_attr_t* a, void* (*run)(void*), void* arg) {
  static const auto next = Next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
  g_threadsMade.fetch_add(1, std::memory_order_relaxed);
  return next(t, a, run, arg);
}

#define ORB_COUNTED_OPEN(name, before, args)                                     \
  extern "C" int name(before, int flags, ...) {                                   \
    static const auto next = Next<int (*)(decltype(args), int, ...)>(#name);      \
    mode_t mode = 0;                                                            \
    if (flags & (O_CREAT | O_TMPFILE)) {                                        \
      va_list ap;                                                               \
      va_start(ap, flags);                                                      \
      mode = va_arg(ap, mode_t);                                                \
      va_end(ap);                                                               \
    }                                                                           \
    g_calls.fetch_add(1, std::memory_order_relaxed);                            \
    return next(args, flags, mode);                                             \
  }
ORB_COUNTED_OPEN(open, const char* path, path)
ORB_COUNTED_OPEN(open64, const char* path, path)

extern "C" int openat(int dir, const char* path, int flags, ...) {
  static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  g_calls.fetch_add(1, std::memory_order_relaxed);
  return next(dir, path, flags, mode);
}

namespace {

namespace fs = std::filesystem;

class BatchFileCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    // In memory where the machine has a file system there: the calls are counted, not
    // timed, and 550 pages each flushed to a disk would take many seconds.
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) {
      dir_ = fs::path("/dev/shm") / ("orb-bcalls." + std::to_string(::getpid()));
      fs::remove_all(dir_, ec);
      fs::create_directories(dir_);
    } else {
      dir_ = orbtest::FreshTestFolder("bcalls");
    }
    fs::create_directories(dir_ / "work");
    orb::SetTempFilesFolder((dir_ / "work").string());
    CancelFlag = 0;
    // Two small grey pages of different greys, made once and copied: every source is one
    // of them.
    for (const char* grey : {"gray(40)", "gray(200)"}) {
      const std::string p = (dir_ / (std::string(grey).substr(5, 2) + ".tif")).string();
      ASSERT_EQ(orbtest::ShellExit("convert -size 8x8 xc:'" + std::string(grey) +
                                   "' -colorspace Gray -depth 8 -compress none '" + p + "'"),
                0);
    }
  }
  void TearDown() override {
    orb::SetTempFilesFolder("");
    fs::remove_all(dir_);
  }

  // A batch of `n` pages in src/ (and the extra sources given), inverted into out/ as
  // uncompressed TIFF, no log: the calls a file of it makes, on average. The flushes and
  // renames of the whole batch are added to `flushes_` and `renames_`.
  double CallsPerFile(const std::string& name, int n, const std::vector<std::string>& extra = {}) {
    const fs::path src = dir_ / name / "src", out = dir_ / name / "out";
    fs::create_directories(src);
    fs::create_directories(out);
    std::string list;
    for (int i = 0; i < n; ++i) {
      const fs::path p = src / ("p" + std::to_string(10000 + i).substr(1) + ".tif");
      fs::copy_file(dir_ / "40.tif", p);
      list += "File" + std::to_string(i) + "=" + p.string() + "\n";
    }
    for (size_t i = 0; i < extra.size(); ++i) list += "File" + std::to_string(n + i) + "=" + extra[i] + "\n";
    const std::string bch = (dir_ / name / "job.bch").string();
    std::ofstream(bch, std::ios::binary) << "[General]\nCreateLog=0\nSaveAsLocation=" << out.string()
                                         << "\nSaveAsFormat=tif-uncompressed\n[Files]\n" << list
                                         << "[Invert]\nInvert=True\n";
    const long before = g_calls.load(), flushesBefore = g_flushes.load(), renamesBefore = g_renames.load();
    const orb::batch::BatchSummary s = orb::batch::RunBatch(bch, orbtest::ProgramSettings());
    const long calls = g_calls.load() - before;
    flushes_ += g_flushes.load() - flushesBefore;
    renames_ += g_renames.load() - renamesBefore;
    const int files = n + static_cast<int>(extra.size());
    EXPECT_EQ(s.files, files);
    EXPECT_EQ(s.saved, files);
    return static_cast<double>(calls) / files;
  }

  fs::path dir_;
  long flushes_ = 0;
  long renames_ = 0;
};

TEST_F(BatchFileCalls, TheCallsOfAFileDoNotGrowWithTheBatchsLength) {
  // The wrappers see the calls at all (stats through the C++ library).
  const long seen = g_calls.load();
  EXPECT_TRUE(fs::exists(dir_ / "40.tif"));
  EXPECT_GT(fs::file_size(dir_ / "40.tif"), 64u);
  ASSERT_GE(g_calls.load() - seen, 2);

  const double short50 = CallsPerFile("short", 50);
  // Each result: its data flushed once, renamed into place once, its folder flushed once.
  EXPECT_EQ(renames_, 50);
  EXPECT_EQ(flushes_, 100);
  // A page of another folder with the name of one of src/'s: both results would take
  // out/p0250.tif.
  fs::create_directories(dir_ / "long" / "other");
  const std::string twin = (dir_ / "long" / "other" / "p0250.tif").string();
  fs::copy_file(dir_ / "20.tif", twin);
  const double long500 = CallsPerFile("long", 499, {twin});
  RecordProperty("calls_per_file_50", std::to_string(short50));
  RecordProperty("calls_per_file_500", std::to_string(long500));
  EXPECT_GT(short50, 5.0);
  EXPECT_LE(long500, short50 * 1.1) << "50 files: " << short50 << " a file; 500 files: " << long500;

  // The two sources of one name: the first keeps the name, the second takes the next free
  // one, and neither replaced the other's result. Read back by ImageMagick: the first
  // source's grey 40 inverted is 215, the second's 200 is 55.
  const fs::path out = dir_ / "long" / "out";
  EXPECT_EQ(orbtest::Samples((out / "p0250.tif").string(), "gray"), std::string(64, static_cast<char>(215)));
  EXPECT_EQ(orbtest::Samples((out / "p0250_2.tif").string(), "gray"), std::string(64, static_cast<char>(55)));
  size_t results = 0;
  for (const auto& e : fs::directory_iterator(out)) results += e.is_regular_file();
  EXPECT_EQ(results, 500u);
  EXPECT_FALSE(fs::exists(out / "p0250_3.tif"));
}

// A run of many small pages makes its threads once, not for every page: each page's
// streams still decode and write on threads of their own (the jobs counted), but those
// threads are the ones the pages before ended on. Every kind at an odd width, each result
// read back by ImageMagick as its source's negative.
TEST_F(BatchFileCalls, AManyFileRunMakesItsThreadsOnceNotForEachPage) {
  struct Kind {
    const char* name;
    int width, height;
    const char* raw;      // the samples' layout for ImageMagick
    const char* options;  // what makes the TIFF of that kind
  };
  const Kind kinds[] = {
      {"colour", 7, 5, "rgb", "-type TrueColor"},
      {"grey", 9, 3, "gray", ""},
      {"palette256", 11, 5, "rgb", "+dither -colors 256 -type Palette"},
      {"palette16", 5, 7, "rgb", "+dither -colors 16 -type Palette"},
      {"bilevel", 13, 3, "gray", "-depth 1"},
  };
  const fs::path src = dir_ / "kinds" / "src", out = dir_ / "kinds" / "out";
  fs::create_directories(src);
  fs::create_directories(out);
  std::string list;
  int n = 0;
  for (const Kind& k : kinds) {
    // 55 colours for the 256-colour page, 12 for the 16-colour one, black and white for
    // the bilevel one.
    std::string bytes;
    for (int y = 0; y < k.height; ++y) {
      for (int x = 0; x < k.width; ++x) {
        if (std::string(k.name) == "bilevel") {
          bytes += static_cast<char>((x + y) % 3 ? 255 : 0);
        } else if (std::string(k.name) == "palette16") {
          bytes += {static_cast<char>((x % 4) * 80), static_cast<char>((y % 3) * 100), '\0'};
        } else if (std::string(k.raw) == "rgb") {
          bytes += {static_cast<char>(x * 20), static_cast<char>(y * 50), static_cast<char>((x + y) * 10)};
        } else {
          bytes += static_cast<char>(x * 25 + y * 9);
        }
      }
    }
    const fs::path raw = dir_ / "kinds" / k.name;
    std::ofstream(raw, std::ios::binary) << bytes;
    const fs::path first = src / (std::string(k.name) + "00.tif");
    ASSERT_EQ(orbtest::ShellExit("convert -size " + std::to_string(k.width) + "x" + std::to_string(k.height) +
                                 " -depth 8 " + k.raw + ":'" + raw.string() + "' " + k.options +
                                 " -compress none '" + first.string() + "'"),
              0);
    for (int i = 0; i < 10; ++i) {
      const fs::path p = src / (std::string(k.name) + std::to_string(100 + i).substr(1) + ".tif");
      if (i > 0) fs::copy_file(first, p);
      list += "File" + std::to_string(n++) + "=" + p.string() + "\n";
    }
  }
  std::string warmList;  // one page of each kind
  for (size_t i = 0; i < std::size(kinds); ++i)
    warmList += "File" + std::to_string(i) + "=" + (src / (std::string(kinds[i].name) + "00.tif")).string() + "\n";
  auto run = [&](const std::string& name, const std::string& files, const fs::path& to) {
    fs::create_directories(to);
    const std::string bch = (dir_ / "kinds" / name).string();
    std::ofstream(bch, std::ios::binary) << "[General]\nCreateLog=0\nSaveAsLocation=" << to.string()
                                         << "\nSaveAsFormat=tif-uncompressed\n[Files]\n" << files
                                         << "[Invert]\nInvert=True\n";
    return orb::batch::RunBatch(bch, orbtest::ProgramSettings());
  };
  // What a process makes once (the pools of its filters, the streams' first threads) is
  // made by a first run of a page of each kind.
  EXPECT_EQ(run("warm.bch", warmList, dir_ / "kinds" / "warm").saved, 5);

  const long threadsBefore = g_threadsMade.load();
  const uint64_t jobsBefore = orb::PooledThreadCounts().jobs;
  const orb::batch::BatchSummary s = run("job.bch", list, out);
  const long threads = g_threadsMade.load() - threadsBefore;
  const uint64_t jobs = orb::PooledThreadCounts().jobs - jobsBefore;
  EXPECT_EQ(s.files, 50);
  EXPECT_EQ(s.saved, 50);
  RecordProperty("threads_made_50_pages", std::to_string(threads));
  // Every page's save still writes on a thread beside the reading: a job a page at least.
  EXPECT_GE(jobs, 50u);
  // Three threads a page before; now the ones the first run ended on serve every page.
  EXPECT_EQ(threads, 0) << jobs << " jobs";

  // The first result of a kind is read back by ImageMagick; the others are its copies.
  for (const Kind& k : kinds) {
    const std::string map = std::string(k.raw) == "rgb" ? "rgb" : "gray";
    const std::string want = orbtest::Samples((src / (std::string(k.name) + "00.tif")).string(), map, "-negate");
    ASSERT_EQ(want.size(), static_cast<size_t>(k.width * k.height) * (map == "rgb" ? 3 : 1)) << k.name;
    const fs::path first = out / (std::string(k.name) + "00.tif");
    EXPECT_EQ(orbtest::Samples(first.string(), map), want) << first;
    const std::string firstBytes = orbtest::ReadFile(first);
    for (int i = 1; i < 10; ++i) {
      const fs::path p = out / (std::string(k.name) + std::to_string(100 + i).substr(1) + ".tif");
      EXPECT_EQ(orbtest::ReadFile(p), firstBytes) << p;
    }
  }
}

}  // namespace
