// Helpers shared by the fuzz targets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/text_file.h"

// Ends the run with a message when `cond` fails; libFuzzer reports it as a crash and keeps
// the input.
#define QORVA_FUZZ_CHECK(cond)                                                         \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);    \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

namespace qorva::fuzz {

// Hands out the fuzz input in pieces of at most `piece` bytes, straight from libFuzzer's
// buffer (so AddressSanitizer sees any read past it), and counts what it handed out.
class CountingFile : public SequentialFile {
 public:
  CountingFile(const uint8_t* data, size_t size, size_t piece)
      : data_(reinterpret_cast<const char*>(data)), size_(size), piece_(piece) {}

  Status Read(char* buf, size_t n, size_t* got) override {
    QORVA_FUZZ_CHECK(handed_ <= size_);
    size_t take = std::min({n, piece_, size_ - handed_});
    if (take > 0) std::memcpy(buf, data_ + handed_, take);
    handed_ += take;
    *got = take;
    return Status();
  }

  size_t handed() const { return handed_; }

 private:
  const char* data_;
  size_t size_, piece_;
  size_t handed_ = 0;
};

// Hands out the data as the reader asks for it, and one byte a read.
constexpr size_t kWhole = SIZE_MAX;
constexpr size_t kBytewise = 1;

// What a text-mode read of `raw` delivers: carriage returns dropped, the data ending at
// the first Ctrl-Z.
inline std::string TextOf(std::string_view raw) {
  std::string text;
  for (char c : raw) {
    if (c == '\x1a') break;
    if (c != '\r') text.push_back(c);
  }
  return text;
}

// Everything `in` still holds, taken through NextRun.
inline std::string Drain(TextReader& in) {
  std::string rest;
  for (std::string_view run = in.NextRun(); !run.empty(); run = in.NextRun()) rest.append(run);
  return rest;
}

// Where `in` stands inside `text` (the text of the whole input): what is left must be the
// tail of the text, so the stop position is never past its end. `handed` is what the file
// had handed out when the reader stopped: the reader cannot have used more than that.
inline size_t StopPosition(TextReader& in, const std::string& text, std::string_view raw,
                           size_t handed) {
  QORVA_FUZZ_CHECK(handed <= raw.size());
  std::string rest = Drain(in);
  QORVA_FUZZ_CHECK(in.status().ok());
  QORVA_FUZZ_CHECK(in.eof());
  QORVA_FUZZ_CHECK(rest.size() <= text.size());
  size_t stop = text.size() - rest.size();
  QORVA_FUZZ_CHECK(text.compare(stop, std::string::npos, rest) == 0);
  QORVA_FUZZ_CHECK(stop <= TextOf(raw.substr(0, handed)).size());
  return stop;
}

}  // namespace qorva::fuzz
