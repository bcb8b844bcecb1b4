/*
 * Tests for the ID map reader. ReadFromReader is checked against tables of accepted inputs, which
 * must give exactly the listed pairs, and rejected inputs, which must give exactly the listed
 * message; it is also checked with a stream whose buffer throws. CanonicalText is checked to give
 * one text per map, and ReadCSV is checked against real files. Each ReadCsvTest gets a fresh
 * directory under /tmp, which TearDown deletes.
 */
#include "idmap/reader.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace idmap {
namespace {

using ::testing::UnorderedElementsAreArray;

// A header is dropped only when it is the first record and its first field, ignoring case and
// surrounding ASCII or Unicode spaces, is old_id. Columns after the second are dropped, even
// quoted multi-line ones.
TEST(ReadFromReaderTest, AcceptedFiles) {
  struct Case {
    std::string name;
    std::string in;
    IdMap want;
  };
  const Case cases[] = {
      {"header and rows", "old_id,new_id\n101,202\n303,404\n", {{"101", "202"}, {"303", "404"}}},
      {"no header", "101,202", {{"101", "202"}}},
      {"header in capitals", "OLD_ID,whatever\r\n101,202\r\n", {{"101", "202"}}},
      {"header with spaces", "  Old_Id  ,x\n101,202", {{"101", "202"}}},
      {"header with Unicode spaces", "\xc2\xa0old_id\xe3\x80\x80,x\n101,202", {{"101", "202"}}},
      {"space after comma", "101, 202", {{"101", "202"}}},
      {"quoted with spaces inside", "\" 101 \",202", {{"101", "202"}}},
      {"Unicode space around IDs", "101\xc2\xa0,202\xe2\x80\xa8\n", {{"101", "202"}}},
      {"extra columns ignored",
       "old_id,new_id,note\n101,202,first\n303,404,\"two\nlines\"",
       {{"101", "202"}, {"303", "404"}}},
      {"leading zeros are distinct", "0101,202\n101,303", {{"0101", "202"}, {"101", "303"}}},
      {"shared targets and chains",
       "101,202\n303,202\n202,303",
       {{"101", "202"}, {"303", "202"}, {"202", "303"}}},
  };
  // Pairs are compared without regard to order, since IdMap is an unordered_map.
  for (const Case& c : cases) {
    std::istringstream in(c.in);
    auto got = ReadFromReader(in);
    // ASSERT ends the test at the first case that fails to parse, so the cases after it go
    // unchecked.
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_THAT(*got, UnorderedElementsAreArray(c.want)) << c.name;
  }
}

// Messages are compared byte for byte, so any change of wording in the reader must be made here
// too.
TEST(ReadFromReaderTest, RejectedFiles) {
  struct Case {
    std::string name;
    std::string in;
    std::string want;
  };
  // "line N" counts records, header included. In "blank lines do not count", 303,abc is the third
  // record but stands on the file's fifth line. Errors from the CSV parser itself carry a "parsing
  // CSV:" prefix, and the first record fixes the field count for the records after it.
  const Case cases[] = {
      {"empty", "", "CSV file is empty"},
      {"only empty lines", "\n\r\n\n", "CSV file is empty"},
      {"header only", "old_id,new_id\n\n", "CSV file has no data rows"},
      {"one-field header is data", "old_id\n101", "line 1: expected 2 columns, got 1"},
      {"header only counts first", "old_id,new_id\nold_id,new_id",
       R"(line 2: old_id "old_id" must be numeric)"},
      {"byte-order mark", "\xef\xbb\xbfold_id,new_id\n101,202",
       R"(line 1: old_id "\ufeffold_id" must be numeric)"},
      // Record numbers ignore blank lines and count a multi-line record once.
      {"blank lines do not count", "old_id,new_id\n\n\n101,202\n303,abc",
       R"(line 3: new_id "abc" must be numeric)"},
      {"multi-line record counts once", "old_id,new_id,note\n101,202,\"a\nb\nc\"\n303,303,x",
       "line 3: old_id and new_id are the same: 303"},
      {"empty old", ",202", "line 1: old_id and new_id must not be empty"},
      {"blank new", "101,  \xc2\xa0", "line 1: old_id and new_id must not be empty"},
      {"letters", "12a,1", R"(line 1: old_id "12a" must be numeric)"},
      {"minus", "-5,1", R"(line 1: old_id "-5" must be numeric)"},
      {"plus", "+5,1", R"(line 1: old_id "+5" must be numeric)"},
      {"inner space", "1 2,3", R"(line 1: old_id "1 2" must be numeric)"},
      {"full-width digit", "\xef\xbc\x91,2", "line 1: old_id \"\xef\xbc\x91\" must be numeric"},
      {"control char quoted", "1\x01,2", R"(line 1: old_id "1\x01" must be numeric)"},
      {"new not numeric", "101,2.0", R"(line 1: new_id "2.0" must be numeric)"},
      {"same", "101,101", "line 1: old_id and new_id are the same: 101"},
      {"duplicate", "old_id,new_id\n101,202\n101,202",
       "line 3: duplicate old_id 101 (already mapped to 202)"},
      {"duplicate names first target", "101,202\n101,303",
       "line 2: duplicate old_id 101 (already mapped to 202)"},
      {"first bad row wins", "101,101\n1x,2", "line 1: old_id and new_id are the same: 101"},
      {"field count", "101,202,x\n303,404",
       "parsing CSV: record on line 2: wrong number of fields"},
      {"bare quote", "old_id,new_id\n10\"1,202",
       R"(parsing CSV: parse error on line 2, column 3: bare " in non-quoted-field)"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.in);
    auto got = ReadFromReader(in);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }
}

// underflow throws on the very first read, so the reader must turn the exception into an error
// result rather than let it escape.
TEST(ReadFromReaderTest, StreamFailureIsAParseError) {
  struct Broken : std::streambuf {
    int_type underflow() override { throw std::runtime_error("disk gone"); }
  } broken;
  std::istream in(&broken);
  auto got = ReadFromReader(in);
  ASSERT_FALSE(got.has_value());
  // The exception's own text does not reach the message.
  EXPECT_EQ(got.error().message(), "parsing CSV: read error on input stream");
}

// Files that give the same map give the same text; leading zeros are part
// of an ID, so a map that differs only there does not.
TEST(CanonicalTextTest, OneTextPerMap) {
  // A parse failure is reported, and the empty string it yields makes the comparisons below fail
  // rather than dereference an error.
  const auto text = [](const std::string& csv) {
    std::istringstream in(csv);
    auto ids = ReadFromReader(in);
    EXPECT_TRUE(ids) << csv;
    return ids ? CanonicalText(*ids) : std::string();
  };
  // Byte order, not numeric order: "1" < "10" < "2".
  const std::string want = "1,7\n10,3\n2,20";
  EXPECT_EQ(text("old_id,new_id\n2,20\n10,3\n1,7\n"), want);
  EXPECT_EQ(text("10, 3\r\n1,7\r\n\"2\",20"), want);
  // "01" and "1" are different IDs, so this map's text differs.
  EXPECT_NE(text("01,7\n10,3\n2,20"), want);
  EXPECT_EQ(text("5,6"), "5,6");
}

// Each test gets its own directory, so file names can repeat between tests.
class ReadCsvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/idmap_test_XXXXXX";
    // mkdtemp fills in the XXXXXX of tmpl in place, so tmpl holds the created path afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string dir_;
};

TEST_F(ReadCsvTest, ReadsFile) {
  const std::string path = dir_ + "/ids.csv";
  // The temporary ofstream is destroyed at the end of this statement, flushing and closing the
  // file before ReadCSV opens it.
  std::ofstream(path) << "old_id,new_id\r\n101,202\r\n";
  auto got = ReadCSV(path);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_THAT(*got, UnorderedElementsAreArray(IdMap{{"101", "202"}}));
}

// The outer error adds "opening ID map file:" to a cause that keeps the system error's own
// message.
TEST_F(ReadCsvTest, ErrorsWrapTheSystemError) {
  const std::string missing = dir_ + "/missing.csv";
  auto got = ReadCSV(missing);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "opening ID map file: open " + missing + ": no such file or directory");
  ASSERT_NE(got.error().cause(), nullptr);
  EXPECT_EQ(got.error().cause()->message(), "open " + missing + ": no such file or directory");

  // Opening a directory succeeds and only the read fails, so the error comes from the parsing
  // step, not the opening step.
  got = ReadCSV(dir_);  // a directory opens but cannot be read
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "parsing CSV: read " + dir_ + ": is a directory");
}

}  // namespace
}  // namespace idmap
