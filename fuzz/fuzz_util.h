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
#define QORVA_FUZZ_CHECK(cond)                                                      \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace qorva::fuzz {

// How a file hands out its bytes: as much as each read asks for, or in small pieces (one
// byte a read for the first kBytewiseStretch bytes, where a header lies, then pieces of
// an odd size, so that every character of a header meets a piece boundary and large
// inputs still meet many, at varying offsets).
enum class Pieces { kWhole, kSmall };
constexpr size_t kBytewiseStretch = 1024;
constexpr size_t kOddPiece = 509;

// Hands out the fuzz input straight from libFuzzer's buffer (so AddressSanitizer sees any
// read past it), in pieces as chosen, and counts what it handed out.
class CountingFile : public SequentialFile {
 public:
  CountingFile(const uint8_t* data, size_t size, Pieces pieces)
      : data_(reinterpret_cast<const char*>(data)), size_(size), pieces_(pieces) {}

  Status Read(char* buf, size_t n, size_t* got) override {
    QORVA_FUZZ_CHECK(handed_ <= size_);
    size_t take = std::min(n, size_ - handed_);
    if (pieces_ == Pieces::kSmall)
      take = std::min(take, handed_ < kBytewiseStretch ? 1 : kOddPiece);
    if (take > 0) std::memcpy(buf, data_ + handed_, take);
    handed_ += take;
    *got = take;
    return Status();
  }

  size_t handed() const { return handed_; }

 private:
  const char* data_;
  size_t size_;
  Pieces pieces_;
  size_t handed_ = 0;
};

// The part of `raw` a text-mode read sees: up to the first Ctrl-Z.
inline std::string_view BeforeCtrlZ(std::string_view raw) {
  const void* z = raw.empty() ? nullptr : std::memchr(raw.data(), '\x1a', raw.size());
  return z ? raw.substr(0, static_cast<const char*>(z) - raw.data()) : raw;
}

// What a text-mode read of `raw` delivers: carriage returns dropped, the data ending at
// the first Ctrl-Z. (Whole runs at a time: per-character work in the harness is
// instrumented too and would slow the fuzzing down.)
inline std::string TextOf(std::string_view raw) {
  raw = BeforeCtrlZ(raw);
  std::string text;
  text.reserve(raw.size());
  while (!raw.empty()) {
    const void* cr = std::memchr(raw.data(), '\r', raw.size());
    size_t n = cr ? static_cast<size_t>(static_cast<const char*>(cr) - raw.data()) : raw.size();
    text.append(raw.substr(0, n));
    raw.remove_prefix(cr ? n + 1 : n);
  }
  return text;
}

// The length of TextOf(raw).
inline size_t TextSizeOf(std::string_view raw) {
  raw = BeforeCtrlZ(raw);
  size_t size = raw.size();
  for (const char *p = raw.data(), *end = p + raw.size();
       p < end && (p = static_cast<const char*>(std::memchr(p, '\r', end - p))) != nullptr; ++p)
    --size;
  return size;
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
  QORVA_FUZZ_CHECK(stop <= TextSizeOf(raw.substr(0, handed)));
  return stop;
}

}  // namespace qorva::fuzz
