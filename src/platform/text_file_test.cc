/*
 * Checks both directions of text mode against in-memory files. The reader tests compare
 * character-wise and run-wise reading, vary how the data is split into reads, and look at when the
 * end and errors show. The writer tests check the bytes that reach the file, which of several
 * failures is kept, and that Rollback() leaves a file that can be written to again. FakeFileSystem
 * injects errors by path, and ScriptedFile injects them by append call.
 */
#include "platform/text_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "testing/fake_file_system.h"

namespace qorva {
namespace {

// Tests the sign of Get(), not the character: a NUL is 0 and bytes such as 0xCD come back as
// positive values, so neither ends the loop.
std::string ReadByGet(TextReader& in) {
  std::string out;
  for (int c; (c = in.Get()) >= 0;) out.push_back(static_cast<char>(c));
  return out;
}

std::string ReadByRuns(TextReader& in) {
  std::string out;
  // An empty run can only mean the end, because Available() first moves past carriage returns and
  // refills as needed.
  for (std::string_view run = in.NextRun(); !run.empty(); run = in.NextRun()) {
    EXPECT_EQ(run.find_first_of("\r\x1A"), std::string_view::npos);
    out.append(run);
  }
  return out;
}

TEST(TextReaderTest, DropsCarriageReturnsAndEndsAtCtrlZ) {
  struct Case {
    std::string data, want;
  };
  const std::string big(5000, 'a');
  // The literals are split after \x1A because a hex escape takes in every hex digit that follows,
  // so "\x1Acd" would be one escape. The last case passes its length, 4, since the NUL would
  // otherwise end the string after "a".
  const Case cases[] = {
      {"", ""},
      {"line\r\nnext\r\n", "line\nnext\n"},
      {"\ra\r\r\rb\r", "ab"},
      {"\r\r\r", ""},
      {"ab\x1A"
       "cd\r\n",
       "ab"},
      {"\x1A"
       "ab",
       ""},
      {"a\r\x1A\r"
       "b",
       "a"},
      {big + "\r\n" + big + "\x1A" + "tail", big + "\n" + big},  // Ctrl-Z in a later fill
      {"ab\x1A" + big + big, "ab"},  // nothing after Ctrl-Z, however many fills follow
      {std::string("a\0\xCD"
                   "b",
                   4),
       std::string("a\0\xCD"
                   "b",
                   4)},
  };
  for (const Case& c : cases) {
    // The small chunks put carriage returns and Ctrl-Z at the edges of blocks. With the largest,
    // the reader's own request sizes, 512 bytes and then 64 KiB, decide where the blocks end.
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{1} << 20}) {
      // Each way of reading gets its own file, since reading uses one up.
      StringFile by_get(c.data, chunk), by_runs(c.data, chunk);
      TextReader get_reader(&by_get), run_reader(&by_runs);
      EXPECT_EQ(ReadByGet(get_reader), c.want) << c.data.size() << " by " << chunk;
      EXPECT_EQ(ReadByRuns(run_reader), c.want) << c.data.size() << " by " << chunk;
      EXPECT_TRUE(get_reader.eof());
      EXPECT_TRUE(run_reader.eof());
      EXPECT_EQ(get_reader.Get(), -1);  // stays ended
    }
  }
}

TEST(TextReaderTest, LargeFileAcrossFills) {
  FakeFileSystem fs;
  std::string data, want;
  // The lines come to 348,890 bytes, which takes at least seven fills: one of 512 bytes and six of
  // up to 64 KiB. Runs are therefore cut in the middle of lines as well as at carriage returns.
  for (int i = 0; i < 30000; ++i) {
    data += "line " + std::to_string(i) + "\r\n";
    want += "line " + std::to_string(i) + "\n";
  }
  // The second copy follows the Ctrl-Z, so if it were read the result would be twice as long.
  fs.files["/f"] = data + "\x1A" + data;
  std::unique_ptr<SequentialFile> file;
  ASSERT_TRUE(fs.OpenRead("/f", &file).ok());
  TextReader in(file.get());
  EXPECT_EQ(ReadByRuns(in), want);
  EXPECT_TRUE(in.status().ok());
}

TEST(TextReaderTest, EndOfFileIndicatorOnlyAfterAReadMeetsTheEnd) {
  // In each of these nothing but skipped or cut-off bytes follows "b". The reader must not look
  // ahead after handing out "b": the indicator may change only when the next character is asked
  // for.
  for (const std::string data : {"ab", "ab\r", "ab\r\r",
                                 "ab\x1A"
                                 "cd"}) {
    StringFile file(data, 1);
    TextReader in(&file);
    EXPECT_FALSE(in.eof());
    EXPECT_EQ(in.Get(), 'a');
    EXPECT_EQ(in.Get(), 'b');
    EXPECT_FALSE(in.eof()) << "after the last byte of " << data.size();
    EXPECT_EQ(in.Peek(), -1);
    EXPECT_TRUE(in.eof());
  }
  StringFile empty("", 1);
  TextReader in(&empty);
  // Constructing a reader reads nothing, so even an empty file is not yet at its end.
  EXPECT_FALSE(in.eof());
  EXPECT_TRUE(in.NextRun().empty());
  EXPECT_TRUE(in.eof());
}

TEST(TextReaderTest, PeekDoesNotConsume) {
  StringFile file("\rx\ry", 1);
  TextReader in(&file);
  EXPECT_EQ(in.Peek(), 'x');
  EXPECT_EQ(in.Peek(), 'x');
  EXPECT_EQ(in.Get(), 'x');
  // The run starts after the second carriage return, which is skipped although no Peek() came
  // before.
  EXPECT_EQ(in.NextRun(), "y");
  EXPECT_FALSE(in.eof());
  EXPECT_EQ(in.Peek(), -1);
}

TEST(TextReaderTest, ReadErrorEndsTheDataAndIsReported) {
  FakeFileSystem fs;
  fs.files["/f"] = "head\r\ner" + std::string(10000, 'x');
  // The first 7 bytes are "head\r\ne", so "head\ne" must still arrive before the error ends the
  // data.
  fs.read_errors["/f"] = {7, EIO};
  for (bool runs : {false, true}) {
    std::unique_ptr<SequentialFile> file;
    ASSERT_TRUE(fs.OpenRead("/f", &file).ok());
    TextReader in(file.get());
    EXPECT_EQ(runs ? ReadByRuns(in) : ReadByGet(in), "head\ne");
    EXPECT_EQ(in.status().code(), EIO);
    EXPECT_NE(in.status().message().find("/f"), std::string::npos) << in.status().message();
    EXPECT_EQ(in.Get(), -1);
  }
}

TEST(TextReaderTest, ResetStartsOver) {
  FakeFileSystem fs;
  fs.files["/f"] = "bad";
  fs.read_errors["/f"] = {0, EIO};
  std::unique_ptr<SequentialFile> bad;
  ASSERT_TRUE(fs.OpenRead("/f", &bad).ok());
  TextReader in(bad.get());
  EXPECT_EQ(in.Get(), -1);
  ASSERT_FALSE(in.status().ok());
  // The first reader state is both ended and failed; Reset() has to clear the two together, or the
  // good file would never be read.
  StringFile good("ok", 8);
  in.Reset(&good);
  EXPECT_TRUE(in.status().ok());
  EXPECT_FALSE(in.eof());
  EXPECT_EQ(ReadByGet(in), "ok");
}

// Records appends, failing them with the codes in `append_fails` (0 = success) in turn.
class ScriptedFile : public WritableFile {
 public:
  // The writer owns and destroys this file, so the data and the count live in the test, where they
  // can be checked after Close(). Both must outlive the writer.
  ScriptedFile(std::vector<int> append_fails, int close_fails, std::string* data, int* appends)
      : fails_(std::move(append_fails)),
        close_fails_(close_fails),
        data_(data),
        appends_(appends) {}
  Status Append(std::string_view data) override {
    // Appends past the end of the script succeed. The count goes up before the outcome is known,
    // so failed attempts are counted too.
    int code = static_cast<size_t>(*appends_) < fails_.size() ? fails_[*appends_] : 0;
    ++*appends_;
    if (code) return Status::Error(code, "/r");
    data_->append(data);
    return Status();
  }
  Status Close() override { return close_fails_ ? Status::Error(close_fails_, "/r") : Status(); }

 private:
  std::vector<int> fails_;
  int close_fails_;
  std::string* data_;
  int* appends_;
};

TEST(TextWriterTest, LineFeedsBecomeCrLfAndNothingIsAppended) {
  FakeFileSystem fs;
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(fs.Create("/r", &file).ok());
  TextWriter out(std::move(file));
  out.Write("-1");
  out.Write("\nab\n\nc");
  out.Write("");
  // Only the line feed is converted: the carriage return already there stays, giving "\r\r\n".
  out.Write("\r\n");
  out.Write(std::string("\xCD\0\x1A", 3));
  EXPECT_TRUE(out.Close().ok());
  const char want[] = "-1\r\nab\r\n\r\nc\r\r\n\xCD\0\x1A";
  // The explicit length keeps the NUL inside `want` and leaves out the literal's closing one.
  EXPECT_EQ(fs.files["/r"], std::string(want, sizeof want - 1));
}

TEST(TextWriterTest, LargeWritesArriveWhole) {
  FakeFileSystem fs;
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(fs.Create("/r", &file).ok());
  std::string want;
  {
    TextWriter out(std::move(file));
    // This adds up to 228,890 bytes, so the 64 KiB limit is crossed several times and the
    // destructor writes the remainder.
    for (int i = 0; i < 20000; ++i) {
      out.Write("\nline " + std::to_string(i));
      want += "\r\nline " + std::to_string(i);
    }
  }  // the destructor closes
  EXPECT_EQ(fs.files["/r"], want);
}

TEST(TextWriterTest, FirstFailureIsKeptAndNothingMoreIsWritten) {
  std::string data;
  int appends = 0;
  // A third append would meet ENOSPC and closing gives EBADF. Neither may replace EIO, and the
  // count of 2 shows that "three" never reached the file.
  TextWriter out(
      std::make_unique<ScriptedFile>(std::vector<int>{0, EIO, ENOSPC}, EBADF, &data, &appends));
  out.Write("one\n");
  EXPECT_TRUE(out.Flush().ok());
  out.Write("two");
  EXPECT_EQ(out.Flush().code(), EIO);
  out.Write("three");
  EXPECT_EQ(out.Flush().code(), EIO);
  EXPECT_EQ(out.status().code(), EIO);
  EXPECT_EQ(out.Close().code(), EIO);
  EXPECT_EQ(appends, 2);
  EXPECT_EQ(data, "one\r\n");
}

TEST(TextWriterTest, CloseReportsAFailureOfItsOwn) {
  std::string data;
  int appends = 0;
  TextWriter out(std::make_unique<ScriptedFile>(std::vector<int>{}, EIO, &data, &appends));
  // Far below the flush limit, so the text is first appended inside Close(), before the file's own
  // close fails.
  out.Write("text");
  EXPECT_TRUE(out.status().ok());
  Status s = out.Close();
  EXPECT_EQ(s.code(), EIO);
  EXPECT_NE(s.message().find("/r"), std::string::npos);
  EXPECT_EQ(data, "text");
}

TEST(TextWriterTest, BufferedFailureSurfacesAtClose) {
  FakeFileSystem fs;
  fs.write_errors["/r"] = {3, ENOSPC};
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(fs.Create("/r", &file).ok());
  TextWriter out(std::move(file));
  out.Write("abcdef");
  Status s = out.Close();
  EXPECT_EQ(s.code(), ENOSPC);
  EXPECT_NE(s.message().find("/r"), std::string::npos);
  // The three bytes taken before the failure remain; only Rollback() would remove them.
  EXPECT_EQ(fs.files["/r"], "abc");
}

}  // namespace
// Back to the mark, whether what followed it was still queued, written out, or failed
// part way: the file and the writer stand as they did, and writing goes on from there.
TEST(TextWriterTest, RollbackGoesBackToTheMark) {
  // 71,680 bytes against a limit of 65,536, so Write() itself flushes.
  const std::string big(70 * 1024, 'x');  // more than is queued before it is written out
  struct Case {
    const char* name;
    std::string after_mark;
    size_t fails_after;  // the file fails past this many bytes (0: never)
  };
  const Case cases[] = {
      {"still queued", "\nqueued", 0},
      {"written out", "\n" + big, 0},
      {"failed part way", "\n" + big, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFileSystem fs;
    if (c.fails_after) fs.write_errors["/r"] = {c.fails_after, ENOSPC};
    std::unique_ptr<WritableFile> file;
    ASSERT_TRUE(fs.Create("/r", &file).ok());
    TextWriter out(std::move(file));
    out.Write("head\n");
    ASSERT_TRUE(out.Mark().ok());
    // Mark() has to flush first, or the mark would not count the queued "head".
    EXPECT_EQ(fs.files["/r"], "head\r\n");
    out.Write(c.after_mark);
    out.Flush();
    // Confirms that the failing case really failed; otherwise the rollback would have no error to
    // clear.
    EXPECT_EQ(out.status().ok(), c.fails_after == 0);
    EXPECT_TRUE(out.Rollback().ok());
    EXPECT_EQ(fs.files["/r"], "head\r\n");
    // Works only if Rollback() cleared the failure, since Write() ignores text while one is set.
    // The file stays well under 1000 bytes, so the injected error is not met again.
    out.Write("tail");
    EXPECT_TRUE(out.Close().ok());
    EXPECT_EQ(fs.files["/r"], "head\r\ntail");
  }
}

}  // namespace qorva
