// Fuzzes the message header reader, and the field scanner under each format the reader
// uses, with arbitrary bytes as the message file. Beyond crashes and reads past the data,
// it checks that the stream stops inside the data, that every field was taken from the
// part of the text the reader consumed, and that how the file hands out its bytes (all
// at once or in small pieces) changes nothing.
#include <array>
#include <bit>
#include <utility>

#include "fuzz_util.h"
#include "header/header.h"
#include "header/scanner.h"

namespace qorva::fuzz {
namespace {

bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// ---- The header reader.

struct HeaderRun {
  Header header;
  size_t stop = 0;
};

bool operator==(const HeaderRun& a, const HeaderRun& b) {
  const Header &x = a.header, &y = b.header;
  return a.stop == b.stop && x.type == y.type && x.addressee == y.addressee &&
         x.sender_column == y.sender_column && x.first_line == y.first_line &&
         x.recipient == y.recipient && x.date == y.date && x.sent_date == y.sent_date &&
         x.title == y.title && x.supplied == y.supplied;
}

HeaderRun ReadOnce(const uint8_t* data, size_t size, Pieces pieces, const std::string& text) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  CountingFile file(data, size, pieces);
  TextReader in(&file);
  HeaderRun run;
  run.header = ReadHeader(in);
  run.stop = StopPosition(in, text, raw, file.handed());
  QORVA_FUZZ_CHECK(file.handed() <= size);

  const Header& h = run.header;
  const std::string consumed = text.substr(0, run.stop);
  constexpr uint32_t kAll = Header::kType | Header::kRecipient | Header::kDate | Header::kTitle;
  QORVA_FUZZ_CHECK((h.supplied & ~kAll) == 0);
  if (text.empty()) {
    QORVA_FUZZ_CHECK(h.supplied == 0 && run.stop == 0);
  } else {
    QORVA_FUZZ_CHECK((h.supplied & Header::kType) && h.type == text[0] && run.stop >= 1);
  }

  // Every field comes from the consumed text, whole or cut, apart from the padding of the
  // sender column and the date put together from the long first line.
  for (const std::string* field :
       {&h.addressee, &h.first_line, &h.recipient, &h.sent_date, &h.title})
    QORVA_FUZZ_CHECK(field->size() <= kMaxConversion && Contains(consumed, *field));
  std::string sender = h.sender_column;
  while (!sender.empty() && sender.back() == '-') sender.pop_back();
  QORVA_FUZZ_CHECK(Contains(consumed, sender));
  QORVA_FUZZ_CHECK(h.sender_column.size() <= std::max<size_t>(kMaxConversion, 40));
  for (char c : h.date) QORVA_FUZZ_CHECK(c == '-' || consumed.find(c) != std::string::npos);
  QORVA_FUZZ_CHECK(h.date.size() <= kMaxConversion);

  QORVA_FUZZ_CHECK(h.title.find('\n') == std::string::npos);
  QORVA_FUZZ_CHECK(h.recipient.find('\n') == std::string::npos);
  if (!h.type_y()) {
    // The clean-up leaves the bare node name and a date without blanks.
    QORVA_FUZZ_CHECK(h.recipient.find_first_of("@ ", 1) == std::string::npos);
    QORVA_FUZZ_CHECK(h.date.find(' ') == std::string::npos);
  }
  return run;
}

// ---- The scanner under the header formats.

struct Format {
  const char* text;
  const char* kinds;  // per conversion: 'c', 's', 'd', ':' for "%[^:]", 'n' for "%[^\n]"
};

constexpr Format kFormats[] = {
    {"%c", "c"},
    {"%s %s %s %[^\n]", "sssn"},
    {"%[^:] %c %[^\n] %s %[^\n] %s %[^\n] %s %s %s %s %[^\n]", ":cnsnsnssssn"},
    {"%[^\n] %s %s %s %[^:] %[^\n]", "nsss:n"},
    {"%d", "d"},
};

constexpr size_t kTargets = 12;
// Text-mode data never holds a Ctrl-Z, so it marks what no conversion wrote.
constexpr char kUnset = '\x1a';
constexpr int16_t kUnsetNumber = 12345;

struct ScanRun {
  ScanResult result;
  std::array<std::string, kTargets> texts;
  std::array<char, kTargets> chars;
  std::array<int16_t, kTargets> numbers;
  size_t stop = 0;
  bool eof = false;
};

bool operator==(const ScanRun& a, const ScanRun& b) {
  return a.result.count == b.result.count && a.result.written == b.result.written &&
         a.texts == b.texts && a.chars == b.chars && a.numbers == b.numbers && a.stop == b.stop &&
         a.eof == b.eof;
}

template <size_t... I>
ScanResult ScanAll(TextReader& in, std::string_view format,
                   const std::array<ScanTarget, kTargets>& targets, std::index_sequence<I...>) {
  return Scan(in, format, {targets[I]...});
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

ScanRun ScanOnce(const Format& format, const uint8_t* data, size_t size, Pieces pieces,
                 const std::string& text) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string_view kinds = format.kinds;
  ScanRun run;
  run.texts.fill(std::string(1, kUnset));
  run.chars.fill(kUnset);
  run.numbers.fill(kUnsetNumber);
  std::array<ScanTarget, kTargets> targets;
  for (size_t i = 0; i < kTargets; ++i) {
    char kind = i < kinds.size() ? kinds[i] : 's';
    if (kind == 'c')
      targets[i] = &run.chars[i];
    else if (kind == 'd')
      targets[i] = &run.numbers[i];
    else
      targets[i] = &run.texts[i];
  }

  CountingFile file(data, size, pieces);
  TextReader in(&file);
  run.result = ScanAll(in, format.text, targets, std::make_index_sequence<kTargets>());
  run.eof = in.eof();
  run.stop = StopPosition(in, text, raw, file.handed());

  const int n = static_cast<int>(kinds.size());
  const ScanResult& r = run.result;
  QORVA_FUZZ_CHECK(r.count >= -1 && r.count <= n);
  QORVA_FUZZ_CHECK((r.written >> n) == 0);
  QORVA_FUZZ_CHECK(r.count <= std::popcount(r.written));
  if (r.count == -1) QORVA_FUZZ_CHECK(run.eof);

  // Written targets hold what their conversion may take, found in order in the consumed
  // text; the others keep what they held.
  const std::string consumed = text.substr(0, run.stop);
  size_t cursor = 0;
  for (int i = 0; i < static_cast<int>(kTargets); ++i) {
    const bool written = i < n && ((r.written >> i) & 1);
    const char kind = i < n ? kinds[i] : 's';
    const std::string& t = run.texts[i];
    if (!written) {
      QORVA_FUZZ_CHECK(t.size() == 1 && t[0] == kUnset && run.chars[i] == kUnset &&
                       run.numbers[i] == kUnsetNumber);
      continue;
    }
    if (kind == 'd') continue;
    std::string taken = kind == 'c' ? std::string(1, run.chars[i]) : t;
    // A stored text ends at its first NUL.
    if (kind != 'c') QORVA_FUZZ_CHECK(t.find('\0') == std::string::npos);
    QORVA_FUZZ_CHECK(taken.size() <= kMaxConversion);
    if (kind == 's') {
      QORVA_FUZZ_CHECK(std::none_of(t.begin(), t.end(), IsSpace));
    } else if (kind == ':') {
      QORVA_FUZZ_CHECK(t.find(':') == std::string::npos);
    } else if (kind == 'n') {
      QORVA_FUZZ_CHECK(t.find('\n') == std::string::npos);
    }
    size_t at = consumed.find(taken, cursor);
    QORVA_FUZZ_CHECK(at != std::string::npos);
    cursor = at + taken.size();
  }
  return run;
}

}  // namespace
}  // namespace qorva::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qorva::fuzz;
  const std::string text = TextOf(std::string_view(reinterpret_cast<const char*>(data), size));

  HeaderRun whole = ReadOnce(data, size, Pieces::kWhole, text);
  QORVA_FUZZ_CHECK(whole == ReadOnce(data, size, Pieces::kSmall, text));

  for (const Format& format : kFormats)
    QORVA_FUZZ_CHECK(ScanOnce(format, data, size, Pieces::kWhole, text) ==
                     ScanOnce(format, data, size, Pieces::kSmall, text));
  return 0;
}
