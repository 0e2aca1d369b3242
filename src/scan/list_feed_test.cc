#include "scan/list_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "scan/bulletin_list.h"
#include "testing/fake_file_system.h"
#include "testing/string_console.h"

namespace qorva {
namespace {

std::string Chunk(int n) { return std::string(64 * 1024 - 1, static_cast<char>('a' + n)) + "\n"; }

// The walk pushes more than the feed holds: it is held back until the scan reads, each
// byte arrives once and in order, and the end of the walk ends the data.
TEST(ListFeedTest, AFullFeedHoldsTheWalkBackAndPassesEveryByteInOrder) {
  constexpr int kChunks = 12;
  ListFeed feed;
  std::atomic<int> pushed{0};
  std::thread walk([&] {
    for (int i = 0; i < kChunks; ++i) {
      feed.Push(Chunk(i));
      ++pushed;
    }
    feed.End();
  });
  ASSERT_TRUE(feed.WaitFull());
  // Nothing read yet: the walk cannot be more than one push past the bound.
  EXPECT_LE(pushed.load(), static_cast<int>(ListFeed::kMostBytes / Chunk(0).size()) + 1);
  std::string got;
  char buf[10000];
  for (size_t n = 0; feed.Read(buf, sizeof buf, &n).ok() && n > 0;) got.append(buf, n);
  walk.join();
  std::string want;
  for (int i = 0; i < kChunks; ++i) want += Chunk(i);
  EXPECT_EQ(got, want);
  EXPECT_EQ(feed.Detach(), want.size());
}

// A short walk ends before the feed is full: the scan then reads the list file instead.
TEST(ListFeedTest, AWalkThatEndsFirstIsNotFull) {
  ListFeed feed;
  feed.Push("/b/0/one\n");
  feed.End();
  EXPECT_FALSE(feed.WaitFull());
}

// Detached, the feed lets a waiting walk go and drops the rest; the scan reads on from
// the list file, just past the bytes the feed gave it.
TEST(ListFeedTest, DetachedTheWalkGoesOnAndTheListIsReadOnFromItsFile) {
  FakeFileSystem fs;
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(fs.Create("/list", &file).ok());
  ListFeed feed;
  FeedingFile list(std::move(file), &feed);
  std::thread walk([&] {
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(list.Append(Chunk(i)).ok());
    feed.End();
  });
  ASSERT_TRUE(feed.WaitFull());
  ListSource source(&feed);
  ListReader reader(&source);
  std::string line;
  ASSERT_TRUE(reader.Next(&line));
  EXPECT_EQ(line, Chunk(0).substr(0, Chunk(0).size() - 1));
  const uint64_t read = feed.Detach();
  walk.join();  // it would wait for ever on a full feed that is not detached
  ASSERT_TRUE(list.Close().ok());
  EXPECT_EQ(fs.files["/list"].size(), 12 * Chunk(0).size());

  std::unique_ptr<SequentialFile> rest;
  ASSERT_TRUE(fs.OpenRead("/list", &rest).ok());
  ASSERT_TRUE(rest->Skip(read).ok());
  source.Switch(rest.get());
  for (int i = 1; i < 12; ++i) {
    ASSERT_TRUE(reader.Next(&line)) << i;
    EXPECT_EQ(line, Chunk(i).substr(0, Chunk(i).size() - 1));
  }
  EXPECT_FALSE(reader.Next(&line));
}

// Held text reaches the console after what was put on it meanwhile, in order; a text the
// console never shows is not even kept; forgotten text never reaches it.
TEST(ListHoldTest, HeldTextFollowsTheWalksAndIsKeptOnlyWhereItShows) {
  for (ConsoleStyle style : {ConsoleStyle::kTerminal, ConsoleStyle::kPlain}) {
    for (bool release : {true, false}) {
      SCOPED_TRACE(std::string(style == ConsoleStyle::kPlain ? "plain" : "terminal") +
                   (release ? ", released" : ", forgotten"));
      StringConsole console(style);
      ListHold hold(&console);
      hold.Hold();
      hold.Transient("123\b\b\b");
      EXPECT_EQ(hold.held(), style == ConsoleStyle::kTerminal ? 6u : 0u);
      hold.Write("\nheld\n");
      console.Write("walk\n");  // the walk's own notice, put meanwhile
      EXPECT_EQ(console.text(), "walk\n");
      if (release) {
        hold.Release();
      } else {
        hold.Discard();
      }
      EXPECT_EQ(hold.held(), 0u);
      hold.Write("after\n");
      console.Flush();
      const std::string shown = style == ConsoleStyle::kTerminal ? "123\b\b\b\nheld\n" : "held\n";
      EXPECT_EQ(console.text(), "walk\n" + (release ? shown : "") + "after\n");
    }
  }
}

}  // namespace
}  // namespace qorva
