// Header reading of typical bulletins, set against opening, reading and closing the same
// files. Run as: header_bench STORE_ROOT [--benchmark_... flags]; takes up to 1000
// bulletins from STORE_ROOT/bulls.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "header/header.h"
#include "platform/text_file.h"

namespace {

std::vector<std::string> paths, contents;

// A bulletin already in memory, read as the program reads a file.
class MemoryFile : public qorva::SequentialFile {
 public:
  void Reset(const std::string& data) {
    data_ = &data;
    at_ = 0;
  }
  qorva::Status Read(char* buf, size_t n, size_t* got) override {
    *got = std::min(n, data_->size() - at_);
    std::memcpy(buf, data_->data() + at_, *got);
    at_ += *got;
    return qorva::Status();
  }

 private:
  const std::string* data_ = nullptr;
  size_t at_ = 0;
};

void BM_ReadHeader(benchmark::State& state) {
  MemoryFile file;
  qorva::TextReader in;
  qorva::Header h;  // reused, as the scan loop reuses it
  size_t i = 0;
  for (auto _ : state) {
    file.Reset(contents[i++ % contents.size()]);
    in.Reset(&file);
    qorva::ReadHeader(in, &h);
    benchmark::DoNotOptimize(h);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadHeader);

void BM_OpenReadClose(benchmark::State& state) {
  char buf[4096];
  size_t i = 0;
  for (auto _ : state) {
    int fd = ::open(paths[i++ % paths.size()].c_str(), O_RDONLY | O_CLOEXEC);
    benchmark::DoNotOptimize(::read(fd, buf, sizeof buf));
    ::close(fd);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenReadClose);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s STORE_ROOT [benchmark flags]\n", argv[0]);
    return 2;
  }
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(std::string(argv[1]) + "/bulls")) {
    if (!e.is_regular_file()) continue;
    paths.push_back(e.path());
    if (paths.size() == 1000) break;
  }
  if (paths.empty()) return 2;
  for (const std::string& p : paths) {
    std::ifstream f(p, std::ios::binary);
    contents.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
