// The message header reader: turns the first lines of a stored bulletin into the
// fields the message actions decide on.
#pragma once

#include <cstdint>
#include <string>

#include "platform/text_file.h"

namespace qorva {

// The header fields of one message. Every message starts from empty fields, so nothing
// is carried over from an earlier bulletin.
struct Header {
  char type = 0;              // the file's first character: its type
  std::string addressee;      // type Y: the addressee word of the listing line
  std::string sender_column;  // type Y: the sender column; other types: the first line's value
  std::string first_line;     // other types: the first line's value as read, before padding
  std::string recipient;      // the recipient's node name, after clean-up
  std::string date;           // the date text, DD-Mon after clean-up
  std::string sent_date;      // other types: third word of the four-word group after the date
  std::string title;

  // The fields this message's own header supplied (a field can be supplied and empty).
  enum Field : uint32_t { kType = 1, kRecipient = 2, kDate = 4, kTitle = 8 };
  uint32_t supplied = 0;

  bool type_y() const { return (supplied & kType) && type == 'Y'; }
};

// Reads the header of the message open in `in` into `*h`, which starts from empty
// fields (its buffers are reused). `in` is left just after the last character the header
// formats consumed, which is where a dump of the rest begins.
void ReadHeader(TextReader& in, Header* h);

// The same, into a new Header.
inline Header ReadHeader(TextReader& in) {
  Header h;
  ReadHeader(in, &h);
  return h;
}

}  // namespace qorva
