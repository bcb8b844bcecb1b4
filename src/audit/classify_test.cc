#include "audit/classify.h"

#include <string>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "replacer/links.h"

namespace audit {
namespace {

const std::string H = build_settings::kTutorialsHost;

struct Case {
  std::string content;  // the link is the first match of the text link pattern in it
  Verdict verdict;
  std::string id;
  std::string reason = "";
};

TEST(ClassifyTest, VerdictsOfTextLinks) {
  // 101 -> 202 -> 303 makes 202 both old and new.
  const idmap::IdMap ids = {{"123", "456"}, {"101", "202"}, {"202", "303"}, {"007", "8"}};
  const Classifier classifier(ids);
  const std::vector<Case> cases = {
      {"https://" + H + "/tutorials/x/123", Verdict::kOld, "123"},
      {"HTTP://" + H + "/TUTORIALS/x/123?autoplay=1#t=3", Verdict::kOld, "123"},
      {"(see " + H + "/tutorials/x/123).", Verdict::kOld, "123"},
      {"<a href=\"" + H + "/tutorials/x/456\">", Verdict::kNew, "456"},
      {H + "/tutorials/x/303", Verdict::kNew, "303"},
      {H + "/tutorials/x/202", Verdict::kChained, "202"},
      {H + "/tutorials/x/101", Verdict::kOld, "101"},
      {H + "/tutorials/x/999", Verdict::kUnmapped, "999"},
      {H + "/tutorials/x/7", Verdict::kUnmapped, "7"},  // leading zeros count
      {H + "/tutorials/x/007", Verdict::kOld, "007"},
      {H + "/tutorials/12/34", Verdict::kUnmapped, "34"},  // only the last segment is looked up
      {H + "/tutorials/a/123," + H + "/tutorials/b/456", Verdict::kNew, "456"},  // one match
      // A template literal, a brace, a bracket, a CDATA end, a no-break space
      // or escaped slashes: the link closes after its ID and the copy takes it.
      {"const u = `https://" + H + "/tutorials/x/123`;", Verdict::kOld, "123"},
      {"{{" + H + "/tutorials/x/123}}", Verdict::kOld, "123"},
      {"[" + H + "/tutorials/x/123]", Verdict::kOld, "123"},
      {"<![CDATA[" + H + "/tutorials/x/123]]>", Verdict::kOld, "123"},
      {"a{b:url(" + H + "/tutorials/x/999)}c{d:0}", Verdict::kUnmapped, "999"},
      {H + "/tutorials/x/123\xA0next", Verdict::kOld, "123"},
      {H + "/tutorials/x/123\xC2\xA0next", Verdict::kOld, "123"},
      {"\"https:\\/\\/" + H + "\\/tutorials\\/x\\/123\"", Verdict::kOld, "123"},
      // HTML in a script or JSON string: the escaped quote ends the link.
      {"'<a href=\\\"" + H + "/tutorials/x/999\\\">'", Verdict::kUnmapped, "999"},
      {"\"<a href=\\\\\\\"" + H + "\\/tutorials\\/x\\/123\\\\\\\">\"", Verdict::kOld, "123"},
      {"`" + H + "/tutorials/x/55`", Verdict::kUnmapped, "55"},
      // What the copy truly cannot take apart, whatever the map says.
      {"\"" + H + "/tutorials/x/123\\/\"", Verdict::kUnreachable, "123", "escaped slash"},
      {"\"" + H + "/tutorials/x/999\\n\"", Verdict::kUnreachable, "999", "backslash"},
      {"\"<a href=\\\\\"" + H + "/tutorials/x/999\\\\\">\"", Verdict::kUnreachable, "999",
       "backslash"},
      {H + "/tutorials/x/123\xE2\x80\xA6 more", Verdict::kUnreachable, "123", "byte 0xE2"},
      // A segment the map knows that is not the link's last is never "no-id".
      {H + "/tutorials/x/123/", Verdict::kUnreachable, "123", "followed by \"/\""},
      {H + "/tutorials/x/456abc", Verdict::kUnreachable, "456", "followed by \"a\""},
      {H + "/tutorials/x/123-4`", Verdict::kUnreachable, "123", "followed by \"-\""},
      {H + "/tutorials/x/999/", Verdict::kNoId, ""},
      {H + "/tutorials/intro", Verdict::kNoId, ""},
      {H + "/tutorials/", Verdict::kNoId, ""},
      {"`" + H + "/tutorials/x/${id}`", Verdict::kNoId, ""},
  };
  for (const Case& c : cases) {
    replacer::LinkScanner scanner(replacer::TextLinkPattern(), c.content, true);
    const auto link = scanner.Next();
    ASSERT_TRUE(link) << c.content;
    const Classified got =
        classifier.Judge(*link, std::string_view(c.content).substr(scanner.Position()));
    EXPECT_EQ(VerdictName(got.verdict), VerdictName(c.verdict)) << c.content;
    EXPECT_EQ(got.id, c.id) << c.content;
    EXPECT_EQ(got.reason, c.reason) << c.content;
  }
}

TEST(ClassifyTest, RawPdfLinksEndWhereTheCopyEndsThem) {
  // "]" and "\" end a raw PDF link, so the ID before them is reachable there.
  const idmap::IdMap ids = {{"123", "456"}};
  const Classifier classifier(ids);
  for (const std::string& content :
       {"[(" + H + "/tutorials/x/123)]", H + "/tutorials/x/123\\) x"}) {
    const auto link = replacer::NextLink(replacer::RawPdfLinkPattern(), content, 0);
    ASSERT_TRUE(link) << content;
    const Classified got = classifier.Classify(*link, "");
    EXPECT_EQ(got.verdict, Verdict::kOld) << content;
    EXPECT_EQ(got.id, "123") << content;
  }
}

}  // namespace
}  // namespace audit
