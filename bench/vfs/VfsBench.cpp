// Reading many small files: packed into stored content files of an app archive and read through
// the virtual file system, against the same files as plain stored zip entries read through
// PhysFS, and as loose files on disk. Plus index loading and existence lookups.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#ifdef VEXA_HAVE_PHYSFS
#include <physfs.h>
#endif

#include "engine/Runtime.h"
#include "support/ScopedRuntime.h"
#include "support/TempDir.h"
#include "vfs/FileSystemLauncher.h"
#include "vfs/InnerPackage.h"
#include "vfs/VFileSystem.h"
#include "vfs/pack/AppArchivePack.h"

namespace fs = std::filesystem;
using namespace vexa;

namespace {

// Each file gets one name in the fixture and one slot in the read order, so a run of more than
// 10,000 iterations starts over on the same sequence.
constexpr int kFiles = 10000;

// Holds everything the benchmarks share: the generated files, the three archives built from them
// and the live runtime. The constructor must write the loose files before it packs them, and must
// build the app archive before it starts the runtime on it.
struct Fixture {
  test::TempDir temp{"vexa-bench-vfs"};
  fs::path dir = temp.path();
  std::vector<std::string> paths;  // virtual paths, in random read order
  std::vector<std::string> order;
  std::unique_ptr<test::ScopedRuntime> runtime;
  fs::path app, plainZip, loose, bigIndexApp;

  Fixture() {
    loose = dir / "loose";
    // The fixed seed makes a rerun with the same standard library produce the same sizes, contents
    // and read order.
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> size(1024, 16 * 1024);
    std::vector<char> buf(16 * 1024);
    for (int i = 0; i < kFiles; ++i) {
      // The directory is i % 100, which puts 100 files in each of 100 directories; file 1234
      // becomes Data/34/file1234.bytes.
      const std::string vp = "Data/" + std::to_string(i % 100) + "/file" + std::to_string(i) + ".bytes";
      const fs::path p = loose / vp;
      fs::create_directories(p.parent_path());
      // The size is at most 16 * 1024, the length of buf, so filling and writing n bytes stays
      // inside the buffer.
      const int n = size(rng);
      for (int k = 0; k < n; ++k) buf[k] = static_cast<char>(rng());
      std::ofstream(p, std::ios::binary).write(buf.data(), n);
      paths.push_back(vp);
    }
    order = paths;
    std::shuffle(order.begin(), order.end(), rng);

    vfs::pack::PackOptions packed;
    packed.buildId = "bench";
    packed.checksumIndex = std::vector<vfs::pack::ChecksumRow>{};
    app = dir / "app.apk";
    vfs::pack::BuildAppArchive(loose.string(), app.string(), packed);
    // Copying the first set of options leaves combineBelow as the only difference between the two
    // archives.
    vfs::pack::PackOptions plain = packed;
    plain.combineBelow = 0;  // every file its own stored entry
    plainZip = dir / "plain.zip";
    vfs::pack::BuildAppArchive(loose.string(), plainZip.string(), plain);

    // An index of 100,000 entries (the content files themselves are not needed to load it).
    std::vector<vfs::pack::IndexContentFile> contents(13);
    // Entry i goes to content file i % 13, with i * 100 and 100 as its numbers: entry 27 lands in
    // contents[1] as Index/27/entry_27.lua with 2700. The cast is needed because a braced
    // initializer rejects a narrowing conversion from int.
    for (int i = 0; i < 100000; ++i)
      contents[i % 13].files.push_back({"Index/" + std::to_string(i % 500) + "/entry_" + std::to_string(i) + ".lua",
                                        static_cast<uint64_t>(i) * 100, 100});
    for (size_t c = 0; c < contents.size(); ++c)
      contents[c].contentFile = "_vfileContent" + std::to_string(c) + ".bytes";
    vfs::pack::PackOptions idx;
    idx.buildId = "bench-index";
    idx.rawEntries["assets/_vfileIndexV2.fb"] = vfs::pack::BuildFileIndex(contents);
    // The source folder is empty, so the index passed as a raw entry is the content that matters
    // in this archive.
    fs::create_directories(dir / "empty");
    bigIndexApp = dir / "index.apk";
    vfs::pack::BuildAppArchive((dir / "empty").string(), bigIndexApp.string(), idx);

    StartRuntime(app, dir / "persistent");
#ifdef VEXA_HAVE_PHYSFS
    PHYSFS_init("bench_vfs");
    // A null mount point puts the archive at the root of the search path, so names start at the
    // archive's own top folder.
    PHYSFS_mount(plainZip.c_str(), nullptr, 0);
#endif
  }
  ~Fixture() {
#ifdef VEXA_HAVE_PHYSFS
    PHYSFS_deinit();
#endif
    // The runtime ends here, before the members are destroyed and the temporary folder with them.
    runtime.reset();
  }
  // A runtime on the real clock whose file system reads the app archive.
  void StartRuntime(const fs::path& archive, const fs::path& persistent) {
    // The old runtime must be gone first: plain assignment would construct the new one while the
    // old one was still alive.
    runtime.reset();
    runtime = std::make_unique<test::ScopedRuntime>(Options(archive, persistent));
    vfs::FileSystemLauncher().Execute();
  }
  // Static, so that the index benchmark can build a runtime of its own with the same settings but
  // other paths.
  static test::ScopedRuntimeOptions Options(const fs::path& archive, const fs::path& persistent) {
    test::ScopedRuntimeOptions options;
    options.dataPath = archive.string();
    options.persistentPath = persistent;
    options.virtualClock = false;
    return options;
  }
};

// Built on the first call and kept until exit. The benchmarks call it ahead of their timed loop,
// so the setup cost stays out of the results.
Fixture& F() {
  static Fixture f;
  return f;
}

void Report(benchmark::State& state, int64_t bytes) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
}

void BM_VFileSystem_ReadAllBytes(benchmark::State& state) {
  auto& f = F();
  size_t i = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    // The modulo wraps the index, since the library picks the iteration count and it may exceed
    // the number of files.
    auto data = vfs::VFileSystem::ReadAllBytes(f.order[i++ % f.order.size()]);
    bytes += static_cast<int64_t>(data->size());
    benchmark::DoNotOptimize(data);
  }
  Report(state, bytes);
}

#ifdef VEXA_HAVE_PHYSFS
void BM_PhysFS_StoredZip(benchmark::State& state) {
  auto& f = F();
  size_t i = 0;
  int64_t bytes = 0;
  std::vector<std::string> names;
  // The names are prepared before the loop so that string building is not timed. Entries sit under
  // assets/ in the archive, unlike the virtual paths.
  for (auto& p : f.order) names.push_back("assets/" + p);
  for (auto _ : state) {
    PHYSFS_File* file = PHYSFS_openRead(names[i++ % names.size()].c_str());
    const PHYSFS_sint64 len = PHYSFS_fileLength(file);
    // The buffer is allocated anew in each iteration, so the allocation is part of the measured
    // read.
    std::vector<uint8_t> data(static_cast<size_t>(len));
    PHYSFS_readBytes(file, data.data(), static_cast<PHYSFS_uint64>(len));
    PHYSFS_close(file);
    bytes += len;
    benchmark::DoNotOptimize(data);
  }
  Report(state, bytes);
}
BENCHMARK(BM_PhysFS_StoredZip);
#endif

void BM_LooseFiles(benchmark::State& state) {
  auto& f = F();
  size_t i = 0;
  int64_t bytes = 0;
  std::vector<std::string> names;
  for (auto& p : f.order) names.push_back((f.loose / p).string());
  for (auto _ : state) {
    const int fd = ::open(names[i++ % names.size()].c_str(), O_RDONLY | O_CLOEXEC);
    // Seeking to the end yields the length; pread then takes an explicit offset of 0, so the moved
    // file position does not matter.
    const off_t len = ::lseek(fd, 0, SEEK_END);
    std::vector<uint8_t> data(static_cast<size_t>(len));
    benchmark::DoNotOptimize(::pread(fd, data.data(), data.size(), 0));
    ::close(fd);
    bytes += len;
    benchmark::DoNotOptimize(data);
  }
  Report(state, bytes);
}

void BM_InnerPackageInit_100kIndex(benchmark::State& state) {
  auto& f = F();
  // The shared runtime makes way for one on the index archive and is started again below.
  // Benchmarks that run later, the existence lookups among them, depend on that restart.
  f.runtime.reset();
  {
    test::ScopedRuntime rt(Fixture::Options(f.bigIndexApp, f.dir / "persistent-index"));
    for (auto _ : state) vfs::InnerPackage::Init();
    // Guards against timing an Init that loaded nothing; the check sits after the loop, so it
    // costs no measured time.
    if (vfs::InnerPackage::IndexedFileCount() != 100000) state.SkipWithError("index not loaded");
  }
  f.StartRuntime(f.app, f.dir / "persistent");
  // Items are index entries here, not calls: 3 iterations count as 300,000.
  state.SetItemsProcessed(state.iterations() * 100000);
}

void BM_VFileSystem_ExistsFile(benchmark::State& state) {
  auto& f = F();
  size_t i = 0;
  // The names all come from the packed set, so this times lookups of files that were packed, not
  // misses.
  for (auto _ : state) benchmark::DoNotOptimize(vfs::VFileSystem::ExistsFile(f.order[i++ % f.order.size()]));
  state.SetItemsProcessed(state.iterations());
}

void BM_InnerPackage_ExistsFile(benchmark::State& state) {
  auto& f = F();
  size_t i = 0;
  // The same names as in the benchmark above, but asked of the inner package directly, so the two
  // results can be compared.
  for (auto _ : state) benchmark::DoNotOptimize(vfs::InnerPackage::ExistsFile(f.order[i++ % f.order.size()]));
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_VFileSystem_ReadAllBytes);
BENCHMARK(BM_LooseFiles);
BENCHMARK(BM_InnerPackageInit_100kIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VFileSystem_ExistsFile);
BENCHMARK(BM_InnerPackage_ExistsFile);

BENCHMARK_MAIN();
