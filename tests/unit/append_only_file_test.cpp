// The shared append-only file on the real file system: the tail it reads
// under its lock, a torn last line, and several writers at once.
#include "platform/append_only_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qv::os {
namespace {

namespace fs = std::filesystem;

class AppendOnlyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("qv-append-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    path_ = (folder_ / "ledger.jsonl").string();
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void put(const std::string& text) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text;
  }

  fs::path folder_;
  std::string path_;
};

std::string digest_of(const std::string& text) {
  Sha256Digest d{};
  sha256(text.data(), text.size(), &d);
  return to_hex(d);
}

// A line that names what came before it, as the ledger's records do.
std::string chained(const FileTail& tail, const std::string& body) {
  return (tail.empty ? std::string(64, '0') : to_hex(tail.last_line)) + " " + body;
}

TEST_F(AppendOnlyFileTest, ReadsTheLastLineItEndsWithAndLeavesTheRestAlone) {
  struct Case {
    const char* name;
    std::string before;
    bool empty;
    bool torn;
    std::string last_line;
  };
  const Case cases[] = {
      {"new file", "", true, false, ""},
      {"whole lines", "one\ntwo\n", false, false, "two"},
      {"torn last line", "one\ntw", false, true, "tw"},
      {"one torn line", "{\"time\":", false, true, "{\"time\":"},
      {"a line longer than a read", "x\n" + std::string(200000, 'y') + "\n", false, false,
       std::string(200000, 'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path_);
    if (!c.before.empty()) put(c.before);
    std::string error;
    const auto file = AppendOnlyFile::open(path_, &error);
    ASSERT_NE(file, nullptr) << error;
    FileTail seen;
    ASSERT_TRUE(file->append(
        [&](const FileTail& tail) {
          seen = tail;
          return std::string("next");
        },
        &error))
        << error;
    EXPECT_EQ(seen.empty, c.empty);
    EXPECT_EQ(seen.torn, c.torn);
    if (!c.empty) {
      EXPECT_EQ(to_hex(seen.last_line), digest_of(c.last_line));
    }
    // What was there stays byte for byte; a torn line is never glued to
    // the new one.
    EXPECT_EQ(contents(), c.before + (c.torn ? "\n" : "") + "next\n");
  }
}

// Each open file stands for a program of its own (its own lock, its own
// memory of where it last appended); threads sharing one append in groups.
TEST_F(AppendOnlyFileTest, WritersAtOnceKeepEveryLineWholeAndTheChainIntact) {
  struct Case {
    const char* name;
    int files;
    int threads_each;
    int lines_each;
  };
  const Case cases[] = {
      {"two programs", 2, 1, 300},
      {"two programs of four threads each", 2, 4, 60},
      {"one program of eight threads", 1, 8, 40},
  };
  const std::string body(300, 'r');  // larger than one small write
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path_);
    std::vector<std::unique_ptr<AppendOnlyFile>> files;
    for (int f = 0; f < c.files; ++f) {
      std::string error;
      files.push_back(AppendOnlyFile::open(path_, &error));
      ASSERT_NE(files.back(), nullptr) << error;
    }
    std::vector<std::thread> threads;
    for (int f = 0; f < c.files; ++f) {
      for (int t = 0; t < c.threads_each; ++t) {
        const char who = static_cast<char>('a' + f * c.threads_each + t);
        threads.emplace_back([&, f, who] {
          for (int i = 0; i < c.lines_each; ++i) {
            std::string error;
            EXPECT_TRUE(files[f]->append(
                [&](const FileTail& tail) { return chained(tail, std::string(1, who) + body); },
                &error))
                << error;
          }
        });
      }
    }
    for (std::thread& t : threads) t.join();

    std::istringstream lines(contents());
    std::string line;
    std::string prev(64, '0');
    int count = 0;
    while (std::getline(lines, line)) {
      ASSERT_EQ(line.size(), 64u + 2 + body.size()) << "line " << count + 1;
      EXPECT_EQ(line.substr(0, 64), prev) << "line " << count + 1;
      prev = digest_of(line);
      ++count;
    }
    EXPECT_EQ(count, c.files * c.threads_each * c.lines_each);
  }
}

TEST_F(AppendOnlyFileTest, WhatCannotBeAppendedToIsRefusedWithTheSystemsReason) {
  std::string error;
  EXPECT_EQ(AppendOnlyFile::open((folder_ / "no-such-folder" / "l.jsonl").string(), &error),
            nullptr);
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_EQ(AppendOnlyFile::open(folder_.string(), &error), nullptr);  // a folder
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace qv::os
