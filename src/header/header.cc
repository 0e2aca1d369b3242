/*
 * Takes the header apart with fixed scan formats, one for type Y and one for the other types, then
 * cleans up the texts. For scanned fields the record of written targets decides what was supplied,
 * so an empty text still counts. Later steps override earlier ones: a long first line replaces the
 * scanned date, and a title starting with Bid then replaces both date and title.
 */
#include "header/header.h"

#include "header/scanner.h"

namespace qorva {
namespace {

void DropLeading(std::string* s, char c) {
  if (!s->empty() && (*s)[0] == c) s->erase(0, 1);
}

bool Wrote(const ScanResult& r, int index) { return (r.written >> index) & 1; }

constexpr size_t kLongDate = 25;  // a first-line value longer than this carries the date
constexpr size_t kColumn = 40;    // width the sender column is padded to

}  // namespace

void ReadHeader(TextReader& in, Header* out) {
  Header& h = *out;
  h.type = 0;
  h.supplied = 0;
  for (std::string* field : {&h.addressee, &h.sender_column, &h.first_line, &h.recipient, &h.date,
                             &h.sent_date, &h.title})
    field->clear();
  thread_local std::string skip;  // words the formats read past
  if (Wrote(Scan(in, "%c", {&h.type}), 0)) h.supplied |= Header::kType;

  bool sent_date_supplied = false;
  if (h.type_y()) {
    ScanResult r = Scan(in, "%s %s %s %[^\n]", {&skip, &h.addressee, &h.sender_column, &h.title});
    if (Wrote(r, 3)) h.supplied |= Header::kTitle;
  } else {
    char colon = 0;
    ScanResult r = Scan(in, "%[^:] %c %[^\n] %s %[^\n] %s %[^\n] %s %s %s %s %[^\n]",
                        {&h.sender_column, &colon, &h.sender_column, &skip, &h.recipient, &skip,
                         &h.date, &skip, &skip, &h.sent_date, &skip, &h.title});
    if (Wrote(r, 4)) h.supplied |= Header::kRecipient;
    if (Wrote(r, 6)) h.supplied |= Header::kDate;
    if (Wrote(r, 11)) h.supplied |= Header::kTitle;
    sent_date_supplied = Wrote(r, 9);
    // Copied before the padding below, so the long-date test sees the value's true length.
    h.first_line = h.sender_column;
  }

  if (h.first_line.size() > kLongDate) {
    const std::string& v = h.first_line;
    h.date = {v[18], v[19], '-', v[21], v[22], v[23]};
    h.supplied |= Header::kDate;
  }

  if (h.title.compare(0, 3, "Bid") == 0) {
    // The title scan stopped at the line end, so the first set stores an empty text and the words
    // come from the next line.
    Scan(in, "%[^\n] %s %s %s %[^:] %[^\n]", {&skip, &skip, &skip, &skip, &skip, &h.title});
    h.date = h.sent_date;
    h.supplied = sent_date_supplied ? (h.supplied | Header::kDate) : (h.supplied & ~Header::kDate);
  }

  if (h.sender_column.size() < kColumn) h.sender_column.resize(kColumn, '-');

  if (h.type_y()) {
    // Addressee, blank, "@" and sender column together fill the column width.
    size_t l = h.sender_column.size(), w = h.addressee.size();
    if (l >= w + 3) h.sender_column.resize(l - w - 2);
  } else {
    DropLeading(&h.title, ':');
    DropLeading(&h.title, ' ');
    DropLeading(&h.date, ':');
    DropLeading(&h.recipient, ':');
    DropLeading(&h.recipient, ' ');
    // Searching from index 1 keeps a leading "@": "@WW" stays whole.
    size_t cut = h.recipient.find_first_of("@ ", 1);
    if (cut != std::string::npos) h.recipient.resize(cut);
    // Must precede the cut, which would otherwise leave " 15-Apr" empty.
    DropLeading(&h.date, ' ');
    cut = h.date.find(' ');
    if (cut != std::string::npos) h.date.resize(cut);
  }
}

}  // namespace qorva
