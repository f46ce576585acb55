// Writes a deterministic synthetic developer disk for the sizing benchmark: ~30 projects
// with node_modules trees, a large two-level cache folder and a few huge folders (one of
// them deep), about 400,000 files in 50,000 directories. Files are sparse: their lengths
// are real, their blocks are not, so the tree is cheap to keep around.
//
//   kestrune_gen_tree <output dir> [scale]      (scale 1.0 gives the full tree)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Fixed seed, so runs with the same scale write the same tree; every call to next() advances this
// state, so adding or removing a draw anywhere changes every file and folder drawn after it.
std::uint64_t g_state = 0x6b657374'72756e65ULL;  // fixed seed
// Running totals for the closing report; make_dir counts a folder even when it already existed.
std::uint64_t g_files = 0, g_dirs = 0, g_bytes = 0;

std::uint64_t next() {  // splitmix64
  std::uint64_t z = (g_state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}
// Gives a value in [0, n); for n == 0 it returns 0 without drawing, so the sequence does not
// advance.
std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }

void make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "mkdir %s: %s\n", path.c_str(), std::strerror(errno));
    std::exit(1);
  }
  ++g_dirs;
}

void make_file(const std::string& path) {
  const std::uint64_t bucket = below(100);
  // Three size bands picked by bucket: 70 of 100 below 4 KiB, 25 below 64 KiB, 5 below 2 MiB (2 <<
  // 20 = 2,097,152); e.g. bucket 80 falls to below(65536).
  std::uint64_t size = bucket < 70 ? below(4096) : bucket < 95 ? below(65536) : below(2 << 20);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // ftruncate sets the length without writing any data, which gives the sparse file; O_TRUNC first
  // resets a file left from before, and any failure ends the program.
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    std::fprintf(stderr, "file %s: %s\n", path.c_str(), std::strerror(errno));
    std::exit(1);
  }
  ::close(fd);
  ++g_files;
  g_bytes += size;
}

// Writes stem0.js through stem{n-1}.js into dir.
void files(const std::string& dir, std::uint64_t n, const char* stem) {
  for (std::uint64_t i = 0; i < n; ++i) make_file(dir + "/" + stem + std::to_string(i) + ".js");
}

// Recursive: a nested node_modules appears only at depth 0 and 1, with a one-in-five chance, so
// package folders nest at most three deep.
void package(const std::string& dir, int depth) {
  make_dir(dir);
  make_file(dir + "/package.json");
  files(dir, 3 + below(8), "index");
  const std::uint64_t subdirs = 1 + below(3);
  static const char* kNames[] = {"lib", "dist", "src", "types"};
  for (std::uint64_t s = 0; s < subdirs; ++s) {
    const std::string sub = dir + "/" + kNames[s];
    make_dir(sub);
    files(sub, 2 + below(12), "m");
    // About 3 in 10 subfolders get an internal folder.
    if (below(10) < 3) {
      make_dir(sub + "/internal");
      files(sub + "/internal", 1 + below(8), "i");
    }
  }
  if (depth < 2 && below(5) == 0) {
    const std::string nested = dir + "/node_modules";
    make_dir(nested);
    const std::uint64_t n = 1 + below(3);
    for (std::uint64_t k = 0; k < n; ++k) package(nested + "/dep" + std::to_string(k), depth + 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "--help" || first == "-h") {
    std::printf("usage: %s <output dir> [scale]\n", argv[0]);
    return 0;
  }
  // Any first argument starting with '-' other than the help flags is refused rather than taken as
  // the output folder.
  if (argc < 2 || first.starts_with('-')) {
    std::fprintf(stderr, "usage: %s <output dir> [scale]\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  const double scale = argc > 2 ? std::atof(argv[2]) : 1.0;
  // Rounds to the nearest count: scale 0.1 gives 36 * 0.1 + 0.5 = 4.1, so 4; text that atof cannot
  // read gives scale 0, so every scaled count is 0.
  auto scaled = [&](double n) { return static_cast<std::uint64_t>(n * scale + 0.5); };
  // Unlike make_dir, this call fails on an existing folder, so the tree is always written into a
  // new, empty root.
  if (::mkdir(root.c_str(), 0755) != 0) {
    std::fprintf(stderr, "%s: %s (it must not exist yet)\n", root.c_str(), std::strerror(errno));
    return 1;
  }

  make_dir(root + "/projects");
  for (int p = 0; p < 30; ++p) {
    const std::string proj = root + "/projects/p" + std::to_string(p);
    make_dir(proj);
    make_file(proj + "/package.json");
    make_dir(proj + "/src");
    files(proj + "/src", 8, "app");
    make_dir(proj + "/node_modules");
    // 150 to 309 packages per project before scaling.
    const std::uint64_t packages = scaled(150 + static_cast<double>(below(160)));
    for (std::uint64_t k = 0; k < packages; ++k) {
      package(proj + "/node_modules/pkg" + std::to_string(k), 0);
    }
  }

  // A content-addressed cache: two levels of 100 folders, ten files in each leaf.
  make_dir(root + "/cache");
  // Only the first level scales; each first-level folder always gets 100 leaves of 10 files, so at
  // scale 1.0 the cache holds 100,000 files.
  const std::uint64_t fan = scaled(100);
  for (std::uint64_t a = 0; a < fan; ++a) {
    const std::string first = root + "/cache/" + std::to_string(a);
    make_dir(first);
    for (std::uint64_t b = 0; b < 100; ++b) {
      const std::string leaf = first + "/" + std::to_string(b);
      make_dir(leaf);
      files(leaf, 10, "blob");
    }
  }

  // Two wide huge folders and one deep one.
  for (int h = 1; h <= 2; ++h) {
    const std::string huge = root + "/huge-" + std::to_string(h);
    make_dir(huge);
    // At scale 1.0 each wide folder gets 36 × 36 leaves of 15 files, 19,440 files.
    for (std::uint64_t a = 0; a < scaled(36); ++a) {
      const std::string first = huge + "/" + std::to_string(a);
      make_dir(first);
      for (int b = 0; b < 36; ++b) {
        const std::string leaf = first + "/" + std::to_string(b);
        make_dir(leaf);
        files(leaf, 15, "part");
      }
    }
  }
  const std::string deep = root + "/huge-3";
  make_dir(deep);
  // Each chain nests 30 levels, since dir grows by "/lN" after every level, with 16 files at each:
  // 40 chains give 19,200 files at scale 1.0.
  for (std::uint64_t c = 0; c < scaled(40); ++c) {
    std::string dir = deep + "/chain" + std::to_string(c);
    for (int level = 0; level < 30; ++level) {
      make_dir(dir);
      files(dir, 16, "layer");
      dir += "/l" + std::to_string(level);
    }
  }

  std::printf("%s: %llu files, %llu directories, %llu bytes\n", root.c_str(),
              static_cast<unsigned long long>(g_files), static_cast<unsigned long long>(g_dirs),
              static_cast<unsigned long long>(g_bytes));
  return 0;
}
