#include "scan/list_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scan/bulletin_list.h"
#include "testing/fake_file_system.h"
#include "testing/string_console.h"

namespace qorva {
namespace {

const Store kStore{"/b", "/b/list"};

// Lines of 64 KiB, in the store.
std::string Chunk(int n) {
  return "/b/" + std::to_string(n % 10) + "/" + std::string(64 * 1024 - 6, 'a' + n) + "\n";
}

// An entry as the scan sees it: its text, and where it lies ("-" outside the store).
std::string Seen(std::string_view path, const std::optional<StorePlace>& place) {
  return std::string(path) + " = " +
         (place ? std::to_string(place->dir) + " " + std::string(place->relative) : "-");
}

// The entries of `text` read from a list file, each located.
std::vector<std::string> FromFile(const std::string& text, size_t skip = 0) {
  StringFile file(text.substr(skip), 3);
  ListReader reader(&file);
  std::vector<std::string> seen;
  for (std::string path; reader.Next(&path);) seen.push_back(Seen(path, Locate(kStore, path)));
  return seen;
}

// Every entry the feed has, until it ends.
std::vector<std::string> Taken(ListFeed* feed, size_t most = SIZE_MAX) {
  std::vector<std::string> seen;
  std::string_view path;
  std::optional<StorePlace> place;
  while (seen.size() < most && feed->Next(&path, &place)) seen.push_back(Seen(path, place));
  return seen;
}

// The feed gives the entries that the list file would give, in pieces of any size: lines
// split across pushes, blank lines, carriage returns, a last line without a line break and
// a Ctrl-Z included.
TEST(ListFeedTest, EntriesComeSplitAndLocatedAsFromTheFile) {
  const std::string texts[] = {
      "/b/0/one\n/b/9/sub/two\n",
      "\n\n/b/1/x\n\n\n/b/2/y\n\n",  // blank lines, and pushes of them alone
      "/b/3/kept\n/b/4/cut",         // the last line has no line break
      "/elsewhere/x\n/b/5/../x\n/b/5/\n/b/x/y\n/b/6/a/./b\n/b/7/ok\n",           // refused
      "/b/0/dos\r\n\r\n/b/1/in\rner\r\n/b/\r2/x\n\r/b/3/y\r\r\n\r\r\n/b/4/z\r",  // carriage returns
      "/b/0/a\n/b/1/b\x1A/b/2/c\n/b/3/d\n",  // nothing from a Ctrl-Z on
  };
  for (const std::string& text : texts) {
    for (size_t piece : {size_t{1}, size_t{2}, size_t{5}, text.size()}) {
      SCOPED_TRACE(text + " in pieces of " + std::to_string(piece));
      ListFeed feed(kStore);
      for (size_t at = 0; at < text.size(); at += piece) feed.Push(text.substr(at, piece));
      feed.End();
      EXPECT_EQ(Taken(&feed), FromFile(text));
    }
  }
}

// The walk pushes more than the feed holds: it is held back until the scan takes, each
// entry arrives once and in order, and the end of the walk ends the entries.
TEST(ListFeedTest, AFullFeedHoldsTheWalkBackAndPassesEveryEntryInOrder) {
  constexpr int kChunks = 12;
  ListFeed feed(kStore);
  std::atomic<int> pushed{0};
  std::thread walk([&] {
    for (int i = 0; i < kChunks; ++i) {
      feed.Push(Chunk(i));
      ++pushed;
    }
    feed.End();
  });
  ASSERT_TRUE(feed.WaitFull());
  // Nothing taken yet: the walk cannot be more than one push past the bound.
  EXPECT_LE(pushed.load(), static_cast<int>(ListFeed::kMostBytes / Chunk(0).size()) + 1);
  const std::vector<std::string> got = Taken(&feed);
  walk.join();
  std::string text;
  for (int i = 0; i < kChunks; ++i) text += Chunk(i);
  EXPECT_EQ(got, FromFile(text));
  EXPECT_EQ(feed.Detach(), text.size());
}

// A short walk ends before the feed is full: the scan then reads the list file instead.
TEST(ListFeedTest, AWalkThatEndsFirstIsNotFull) {
  ListFeed feed(kStore);
  feed.Push("/b/0/one\n");
  feed.End();
  EXPECT_FALSE(feed.WaitFull());
}

// Detached, the feed lets a waiting walk go and drops the rest; the list file, read on
// from where the feed stopped, holds every entry not taken yet, however many were taken.
TEST(ListFeedTest, DetachedTheWalkGoesOnAndTheListIsReadOnFromItsFile) {
  std::string lines;
  for (int i = 0; i < 40000; ++i)
    lines += "/b/" + std::to_string(i % 10) + "/n" + std::to_string(i) + "\n";
  for (size_t taken : {size_t{0}, size_t{1}, size_t{5000}}) {
    SCOPED_TRACE(taken);
    FakeFileSystem fs;
    std::unique_ptr<WritableFile> file;
    ASSERT_TRUE(fs.Create("/list", &file).ok());
    ListFeed feed(kStore);
    FeedingFile list(std::move(file), &feed);
    std::thread walk([&] {
      for (size_t at = 0; at < lines.size(); at += 4096)
        ASSERT_TRUE(list.Append(std::string_view(lines).substr(at, 4096)).ok());
      feed.End();
    });
    ASSERT_TRUE(feed.WaitFull());
    std::vector<std::string> got = Taken(&feed, taken);
    const uint64_t resume = feed.Detach();
    walk.join();  // it would wait for ever on a full feed that is not detached
    ASSERT_TRUE(list.Close().ok());
    EXPECT_EQ(fs.files["/list"], lines);
    EXPECT_EQ(got.size(), taken);
    for (const std::string& rest : FromFile(lines, resume)) got.push_back(rest);
    EXPECT_EQ(got, FromFile(lines));
  }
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
