/*
 * Feeds literal messages through ReadHeader and compares the fields, the supplied bits and the
 * unread remainder with expected results. Check does this for one case, and the first three tests
 * differ in their tables: type Y, the labelled layout, and texts around a NUL byte. The last test
 * reads several messages through one reader and compares each result with that of a new reader.
 * Carriage returns in the data do not show up in the expected texts, because the reader drops
 * them.
 */
#include "header/header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qorva {
namespace {

// Hands out a whole message in one read.
class MessageFile : public SequentialFile {
 public:
  explicit MessageFile(std::string data) : data_(std::move(data)) {}
  // Copies at most n bytes from the current position. At the end `pos_` equals the size, which
  // `copy` accepts and answers with 0, so the end shows as an empty read and not as an error. A
  // larger position would throw, but `pos_` grows only by what was copied.
  Status Read(char* buf, size_t n, size_t* got) override {
    *got = data_.copy(buf, n, pos_);
    pos_ += *got;
    return Status();
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// The dash count in a case is the final column width less the sender's length: 35 - 5 = 30 for
// G4ABC with addressee ALL.
std::string Dashes(size_t n) { return std::string(n, '-'); }

// Drains the reader, so it has to run after the header was read. The result of Get stays an int
// until it is tested, because the end is a negative value that a char could not tell from a byte.
std::string Rest(TextReader& in) {
  std::string out;
  for (int c; (c = in.Get()) >= 0;) out.push_back(static_cast<char>(c));
  return out;
}

constexpr uint32_t kAll = Header::kType | Header::kRecipient | Header::kDate | Header::kTitle;

// One message and the result expected for it. `supplied` is listed apart from the texts, since an
// empty text alone does not show whether the header had the field.
struct Case {
  const char* name;
  std::string data;
  char type;
  std::string addressee;  // the addressee word; other types use it only as scratch, so unchecked
  std::string sender_column, first_line, recipient, date, sent_date, title;
  uint32_t supplied;
  std::string rest;  // what stays unread
};

void Check(const Case& c) {
  SCOPED_TRACE(c.name);
  MessageFile file(c.data);
  TextReader in(&file);
  Header h = ReadHeader(in);
  EXPECT_EQ(h.type, c.type);
  if (c.type == 'Y') {
    EXPECT_EQ(h.addressee, c.addressee);
  }
  EXPECT_EQ(h.sender_column, c.sender_column);
  EXPECT_EQ(h.first_line, c.first_line);
  EXPECT_EQ(h.recipient, c.recipient);
  EXPECT_EQ(h.date, c.date);
  EXPECT_EQ(h.sent_date, c.sent_date);
  EXPECT_EQ(h.title, c.title);
  EXPECT_EQ(h.supplied, c.supplied);
  // The answer depends on the type bit as well as on the letter, so the empty file, with type 0
  // and no bits, must give false.
  EXPECT_EQ(h.type_y(), c.type == 'Y' && (c.supplied & Header::kType));
  // Comes last because it consumes the input. It shows that the formats took no character too
  // many, such as the line break after a title.
  EXPECT_EQ(Rest(in), c.rest);
}

TEST(ReadHeaderTest, TypeY) {
  // 7 + 38 = 45 characters, longer than the padded width. With addressee ALL the cut leaves 45 - 3
  // - 2 = 40.
  const std::string sender45 = "GB7XYZ." + std::string(38, 'Q');
  // A short sender is padded to 40 and then cut to 40 - w - 2 for an addressee of w characters. At
  // w = 37 one character is left; at w = 38 none would be, so the cut is skipped and the column
  // stays at 40. A missing addressee still costs two characters, which is why a lone Y gives 38
  // dashes.
  const Case cases[] = {
      {"type letter, three words and a title", "Y 00123 ALL G4ABC Weekly net news\nbody line\n",
       'Y', "ALL", "G4ABC" + Dashes(30), "", "", "", "", "Weekly net news",
       Header::kType | Header::kTitle, "\nbody line\n"},
      {"CR LF line ends", "Y 00123 ALL G4ABC Weekly net news\r\nbody line\r\n", 'Y', "ALL",
       "G4ABC" + Dashes(30), "", "", "", "", "Weekly net news", Header::kType | Header::kTitle,
       "\nbody line\n"},
      {"tabs between the words", "Y\t00125\tALL\tG4ABC\tNet\ttonight\nbody", 'Y', "ALL",
       "G4ABC" + Dashes(30), "", "", "", "", "Net\ttonight", Header::kType | Header::kTitle,
       "\nbody"},
      {"title on a later line", "Y 00124 ALL G4ABC\r\n\r\n\t  Rig for sale\r\nbody\r\n", 'Y', "ALL",
       "G4ABC" + Dashes(30), "", "", "", "", "Rig for sale", Header::kType | Header::kTitle,
       "\nbody\n"},
      {"sender of 45 is cut to 40", "Y 1 ALL " + sender45 + " Title\n", 'Y', "ALL",
       sender45.substr(0, 40), "", "", "", "", "Title", Header::kType | Header::kTitle, "\n"},
      {"addressee of 37 leaves one sender character", "Y 1 " + std::string(37, 'A') + " G4ABC T",
       'Y', std::string(37, 'A'), "G", "", "", "", "", "T", Header::kType | Header::kTitle, ""},
      {"addressee of 38 leaves the sender column alone", "Y 1 " + std::string(38, 'A') + " G4ABC T",
       'Y', std::string(38, 'A'), "G4ABC" + Dashes(35), "", "", "", "", "T",
       Header::kType | Header::kTitle, ""},
      {"no title before the end", "Y 00127 ALL G4ABC\n", 'Y', "ALL", "G4ABC" + Dashes(30), "", "",
       "", "", "", Header::kType, ""},
      {"cut short after the addressee", "Y 00126 ALL", 'Y', "ALL", Dashes(35), "", "", "", "", "",
       Header::kType, ""},
      {"type letter only", "Y", 'Y', "", Dashes(38), "", "", "", "", "", Header::kType, ""},
  };
  for (const Case& c : cases) Check(c);
}

TEST(ReadHeaderTest, LabelledLayout) {
  // The sent date 14-Apr differs from the 15-Apr of the date line, so a mix-up of the two would
  // show.
  const std::string standard =
      "B From: G4ABC\n"
      "To: GB7XYZ@#32.GBR.EU\n"
      "Date: 15-Apr 1230Z\n"
      "Sent 4711 14-Apr Title: Weekly net news\n"
      "Body line one\n";
  const std::string origin34 = "GB7XYZ Packet BBS 15-Apr-24 12:30z";  // 18-19 "15", 21-23 "Apr"
  // The four-word group here is Queued, at, 14-Apr and 0800, which makes "Bid: 4711_GB7XYZ" the
  // title. The second scan then passes over From, G4ABC, to and "ALL Subject" and stores ": Weekly
  // net news", which loses its colon and blank in the clean-up.
  const std::string bid_lines =
      "Queued at 14-Apr 0800 Bid: 4711_GB7XYZ\n"
      "From G4ABC to ALL Subject: Weekly net news\n"
      "Body\n";
  // A label read as a word takes its colon along when the two touch. In "Date : 15-Apr 1230" the
  // colon stays with the value, and the clean-up removes it. First lines of 25 and 26 characters
  // sit on either side of the long-date limit. A message cut short keeps what was stored so far:
  // "B From:" ends before its value, so the label " From" remains as the sender.
  const Case cases[] = {
      {"standard header", standard, 'B', "", "G4ABC" + Dashes(35), "G4ABC", "GB7XYZ", "15-Apr",
       "14-Apr", "Weekly net news", kAll, "\nBody line one\n"},
      {"CR LF line ends",
       "B From: G4ABC\r\nTo: GB7XYZ@#32.GBR.EU\r\nDate: 15-Apr 1230Z\r\n"
       "Sent 4711 14-Apr Title: Weekly net news\r\nBody line one\r\n",
       'B', "", "G4ABC" + Dashes(35), "G4ABC", "GB7XYZ", "15-Apr", "14-Apr", "Weekly net news",
       kAll, "\nBody line one\n"},
      // The scan skips tabs; the clean-up cuts only at the byte 0x20.
      {"tabs",
       "B From:\t\tG4ABC\nTo:\tGB7XYZ\nDate:\t15-Apr\t1230Z\n"
       "Sent\t4711\t14-Apr\tTitle:\tWeekly net news\nBody\n",
       'B', "", "G4ABC" + Dashes(35), "G4ABC", "GB7XYZ", "15-Apr\t1230Z", "14-Apr",
       "Weekly net news", kAll, "\nBody\n"},
      {"labels apart from their colons",
       "B From : G4ABC\nTo : GB7XYZ@WW\nDate : 15-Apr 1230\n"
       "Sent 4711 14-Apr Title : Weekly net news\nBody\n",
       'B', "", "G4ABC" + Dashes(35), "G4ABC", "GB7XYZ", "15-Apr", "14-Apr", "Weekly net news",
       kAll, "\nBody\n"},
      {"recipient starting with @",
       "B From: G4ABC\nTo: @WW\nDate: 15-Apr\nSent 4711 14-Apr Title: News\n", 'B', "",
       "G4ABC" + Dashes(35), "G4ABC", "@WW", "15-Apr", "14-Apr", "News", kAll, "\n"},
      {"recipient with a blank before the distribution",
       "B From: G4ABC\nTo: ALL @ WW\nDate: 15-Apr\nSent 4711 14-Apr Title: News\n", 'B', "",
       "G4ABC" + Dashes(35), "G4ABC", "ALL", "15-Apr", "14-Apr", "News", kAll, "\n"},
      {"long values are kept whole",
       "B From: G4ABC\nTo: GB7XYZABCDEFGHIJKL@WW\nDate: 15-Apr\nSent 4711 14-Apr Title: " +
           std::string(60, 'T') + "\n",
       'B', "", "G4ABC" + Dashes(35), "G4ABC", "GB7XYZABCDEFGHIJKL", "15-Apr", "14-Apr",
       std::string(60, 'T'), kAll, "\n"},
      {"first line of 34: long-date form",
       "B Origin: " + origin34 + "\nTo: GB7XYZ\nDate: 01-Jan 0000\nSent 4711 14-Apr Title: News\n",
       'B', "", origin34 + Dashes(6), origin34, "GB7XYZ", "15-Apr", "14-Apr", "News", kAll, "\n"},
      {"first line of 26: long-date form",
       "B Origin: GB7XYZ Packet BBS 15-Apr-2\nTo: GB7XYZ\nDate: 01-Jan\nSent 4711 14-Apr Title: "
       "News\n",
       'B', "", "GB7XYZ Packet BBS 15-Apr-2" + Dashes(14), "GB7XYZ Packet BBS 15-Apr-2", "GB7XYZ",
       "15-Apr", "14-Apr", "News", kAll, "\n"},
      {"first line of 25: date line stands",
       "B Origin: GB7XYZ Packet BBS 15-Apr-\nTo: GB7XYZ\nDate: 01-Jan\nSent 4711 14-Apr Title: "
       "News\n",
       'B', "", "GB7XYZ Packet BBS 15-Apr-" + Dashes(15), "GB7XYZ Packet BBS 15-Apr-", "GB7XYZ",
       "01-Jan", "14-Apr", "News", kAll, "\n"},
      {"Bid header", "B From: G4ABC\nTo: ALL@WW\nDate: 15-Apr 1230\n" + bid_lines, 'B', "",
       "G4ABC" + Dashes(35), "G4ABC", "ALL", "14-Apr", "14-Apr", "Weekly net news", kAll,
       "\nBody\n"},
      {"Bid header wins over the long-date form",
       "B Origin: " + origin34 + "\nTo: ALL@WW\nDate: 15-Apr 1230\n" + bid_lines, 'B', "",
       origin34 + Dashes(6), origin34, "ALL", "14-Apr", "14-Apr", "Weekly net news", kAll,
       "\nBody\n"},
      {"lower-case bid is a plain title",
       "B From: G4ABC\nTo: ALL\nDate: 15-Apr\nSent 4711 14-Apr Title: bid: 4711\nBody\n", 'B', "",
       "G4ABC" + Dashes(35), "G4ABC", "ALL", "15-Apr", "14-Apr", "bid: 4711", kAll, "\nBody\n"},
      {"cut short after the recipient", "B From: G4ABC\nTo: GB7XYZ@WW\n", 'B', "",
       "G4ABC" + Dashes(35), "G4ABC", "GB7XYZ", "", "", "", Header::kType | Header::kRecipient, ""},
      {"cut short in the four-word group",
       "B From: G4ABC\nTo: GB7XYZ\nDate: 15-Apr 1230\nSent 4711\n", 'B', "", "G4ABC" + Dashes(35),
       "G4ABC", "GB7XYZ", "15-Apr", "", "", Header::kType | Header::kRecipient | Header::kDate, ""},
      {"cut short after the first colon", "B From:", 'B', "", " From" + Dashes(35), " From", "", "",
       "", "", Header::kType, ""},
      {"empty file", "", 0, "", Dashes(40), "", "", "", "", "", 0, ""},
  };
  for (const Case& c : cases) Check(c);
}

// A NUL byte ends a field's text wherever the field is used later; the formats still read
// past it.
TEST(ReadHeaderTest, NulEndsAField) {
  using namespace std::string_literals;
  // Together with G4ABC and the NUL this makes a first line of 36 bytes, over the long-date limit,
  // but the stored text has 5 characters and so the date line is used.
  const std::string tail30(30, 'x');
  const std::string rest = "\nDate: 24-Dec\nSent 4711 23-Dec Title: News\nBody\n";
  // The date case joins two literals because \0 directly followed by 4 would be read as one octal
  // escape. In the type-Y case G4 is all that remains of the sender, and 33 dashes bring it to 35.
  const Case cases[] = {
      {"NUL in a short first line keeps the date line",
       "B From: G4ABC\0"s + tail30 + "\nTo: GB7XYZ" + rest, 'B', "", "G4ABC" + Dashes(35), "G4ABC",
       "GB7XYZ", "24-Dec", "23-Dec", "News", kAll, "\nBody\n"},
      {"NUL after the node name", "B From: G4ABC\nTo : XNODE\0junk" + rest, 'B', "",
       "G4ABC" + Dashes(35), "G4ABC", "XNODE", "24-Dec", "23-Dec", "News", kAll, "\nBody\n"},
      {"NUL before the node name", "B From: G4ABC\nTo : \0XNODE" + rest, 'B', "",
       "G4ABC" + Dashes(35), "G4ABC", "", "24-Dec", "23-Dec", "News", kAll, "\nBody\n"},
      {"NUL inside the date",
       "B From: G4ABC\nTo: XNODE\nDate: 2\0"s + "4-Dec\nSent 4711 23-Dec Title: News\0Bid\nBody\n"s,
       'B', "", "G4ABC" + Dashes(35), "G4ABC", "XNODE", "2", "23-Dec", "News", kAll, "\nBody\n"},
      {"NUL in a type-Y sender pads from there", "Y 1 ALL G4\0ABC Net\0x\nbody"s, 'Y', "ALL",
       "G4" + Dashes(33), "", "", "", "", "Net", Header::kType | Header::kTitle, "\nbody"},
  };
  for (const Case& c : cases) Check(c);
}

TEST(ReadHeaderTest, NothingCarriesOverToTheNextMessage) {
  // The first message fills recipient, date, sent date and title, so leftovers would show in the
  // shorter messages after it.
  const std::vector<std::string> messages = {
      "B From: G4ABC\nTo: GB7XYZ@WW\nDate: 15-Apr 1230\n"
      "Queued at 14-Apr 0800 Bid: 4711_GB7XYZ\nFrom G4ABC to ALL Subject: News\nBody\n",
      "",
      "B From: G4XYZ\n",
      "Y 00126 ALL G4ABC Net\n",
      "Y 00127",
      "B From: G4ABC\nTo: GB7XYZ\n",
  };
  // One reader for the whole run, as the scan loop keeps it.
  MessageFile first(messages[0]);
  TextReader in(&first);
  // Stops before "\nBody\n", so the reader still holds unread text at its first reset.
  ReadHeader(in);
  for (size_t i = 1; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    MessageFile next(messages[i]), alone(messages[i]);
    // Has to drop the unread text and, in later rounds, the end-of-data state that Rest leaves
    // behind. If the old text stayed, the empty second message would get a line break as its type.
    in.Reset(&next);
    TextReader fresh(&alone);
    // Each call returns a new Header, so the reader is what successive messages share here;
    // `fresh` has no earlier message behind it.
    Header h = ReadHeader(in), want = ReadHeader(fresh);
    EXPECT_EQ(h.type, want.type);
    EXPECT_EQ(h.addressee, want.addressee);
    EXPECT_EQ(h.sender_column, want.sender_column);
    EXPECT_EQ(h.first_line, want.first_line);
    EXPECT_EQ(h.recipient, want.recipient);
    EXPECT_EQ(h.date, want.date);
    EXPECT_EQ(h.sent_date, want.sent_date);
    EXPECT_EQ(h.title, want.title);
    EXPECT_EQ(h.supplied, want.supplied);
    EXPECT_EQ(Rest(in), Rest(fresh));
  }
  // And what each of them holds of its own: no recipient, no date from the first.
  MessageFile cut(messages[2]);
  TextReader cut_in(&cut);
  // The loop compares two readers and would miss an error common to both, so this message is also
  // checked against fixed values. Its data ends before the "To:" line, which leaves just the type
  // bit.
  Header h = ReadHeader(cut_in);
  EXPECT_EQ(h.recipient, "");
  EXPECT_EQ(h.date, "");
  EXPECT_EQ(h.supplied, Header::kType);
}

}  // namespace
}  // namespace qorva
