/*
 * Reads a message's type letter, picks one of two scan formats by it, then repairs the raw fields
 * in place. The order of the repairs matters: a long first line replaces the date line's date, the
 * Bid layout replaces either, and the trimming of colons and blanks comes last because it also
 * cleans the title that the Bid scan stored.
 */
#include "header/header.h"

#include "header/scanner.h"

namespace qorva {
namespace {

void DropLeading(std::string* s, char c) {
  if (!s->empty() && (*s)[0] == c) s->erase(0, 1);
}

// `index` counts conversions from 0, skipped words included; a set that matched nothing still
// counts as written.
bool Wrote(const ScanResult& r, int index) { return (r.written >> index) & 1; }

constexpr size_t kLongDate = 25;  // a first-line value longer than this carries the date
constexpr size_t kColumn = 40;    // width the sender column is padded to

}  // namespace

void ReadHeader(TextReader& in, Header* out) {
  Header& h = *out;
  h.mtype = 0;
  h.supplied = 0;
  for (std::string* field : {&h.to, &h.atbbs, &h.verydate, &h.bto, &h.bdate, &h.odddate, &h.title})
    field->clear();
  thread_local std::string skip;  // words the formats read past
  if (Wrote(Scan(in, "%c", {&h.mtype}), 0)) h.supplied |= Header::kType;

  bool odddate_supplied = false;
  if (h.type_y()) {
    ScanResult r = Scan(in, "%s %s %s %[^\n]", {&skip, &h.to, &h.atbbs, &h.title});
    if (Wrote(r, 3)) h.supplied |= Header::kTitle;
  } else {
    char colon = 0;
    // The label before the colon lands in `atbbs` first and is then overwritten by the value,
    // unless the data ends in between.
    ScanResult r = Scan(in, "%[^:] %c %[^\n] %s %[^\n] %s %[^\n] %s %s %s %s %[^\n]",
                        {&h.atbbs, &colon, &h.atbbs, &skip, &h.bto, &skip, &h.bdate, &skip, &skip,
                         &h.odddate, &skip, &h.title});
    if (Wrote(r, 4)) h.supplied |= Header::kRecipient;
    if (Wrote(r, 6)) h.supplied |= Header::kDate;
    if (Wrote(r, 11)) h.supplied |= Header::kTitle;
    odddate_supplied = Wrote(r, 9);
    h.verydate = h.atbbs;
  }

  if (h.verydate.size() > kLongDate) {
    const std::string& v = h.verydate;
    h.bdate = {v[18], v[19], '-', v[21], v[22], v[23]};
    h.supplied |= Header::kDate;
  }

  if (h.title.compare(0, 3, "Bid") == 0) {
    // The Bid title stopped just before its line end, so the first set matches nothing and the
    // scan goes on to the next line.
    Scan(in, "%[^\n] %s %s %s %[^:] %[^\n]", {&skip, &skip, &skip, &skip, &skip, &h.title});
    h.bdate = h.odddate;
    h.supplied = odddate_supplied ? (h.supplied | Header::kDate) : (h.supplied & ~Header::kDate);
  }

  if (h.atbbs.size() < kColumn) h.atbbs.resize(kColumn, '-');

  if (h.type_y()) {
    // Addressee, blank, "@" and sender column together fill the column width.
    size_t l = h.atbbs.size(), w = h.to.size();
    // With ALL and a column of 40 this leaves 40 - 3 - 2 = 35. The condition keeps at least one
    // character and stops the unsigned subtraction from wrapping.
    if (l >= w + 3) h.atbbs.resize(l - w - 2);
  } else {
    DropLeading(&h.title, ':');
    DropLeading(&h.title, ' ');
    DropLeading(&h.bdate, ':');
    DropLeading(&h.bto, ':');
    DropLeading(&h.bto, ' ');
    // Searching from 1 keeps a recipient that starts with "@".
    size_t cut = h.bto.find_first_of("@ ", 1);
    if (cut != std::string::npos) h.bto.resize(cut);
    DropLeading(&h.bdate, ' ');
    cut = h.bdate.find(' ');
    if (cut != std::string::npos) h.bdate.resize(cut);
  }
}

}  // namespace qorva
