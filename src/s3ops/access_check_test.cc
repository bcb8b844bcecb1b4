/*
 * Tests that AccessFromOwnership and AccessFromAclRead together give the expected plan text or the
 * error that stops the run. The inputs are service errors and ACL answers built by hand, with no
 * server involved. Each table case first feeds an ownership answer, which must leave ACLs on, and
 * then an ACL answer for key "a". A case with an empty plan expects a failure whose message holds
 * the given text. A second test checks how single ownership settings render, including
 * BucketOwnerEnforced, an empty setting and a 403.
 */
#include "s3ops/access_check.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace s3ops {
namespace {

base::Error ServiceError(int status, const std::string& code) {
  // The message copies the "GetObjectAcl: 501 NotImplemented" form, so the expected plan texts and
  // error substrings can name the status and code.
  return base::Error::FromService(fmt::format("GetObjectAcl: {} {}", status, code),
                                  {status, code, "R1"});
}

using AclAnswer = base::Result<base::Result<std::vector<Grant>>>;

// An outer failure: the ACL request itself did not succeed.
AclAnswer Failed(base::Error error) { return base::Fail(std::move(error)); }

// An outer success whose inner result failed: the server answered, but its ACL could not be read.
// The cause is wrapped twice, so AccessFromAclRead's walk down to the innermost message is
// exercised.
AclAnswer Unreadable() {
  base::Result<std::vector<Grant>> inner = base::FailWrap(
      "reading the ACL of \"a\"",
      base::Error::Wrap("GetObjectAcl",
                        base::Error("the ACL holds a grant without grantee or permission")));
  // Returning the inner result converts it into a successful outer result.
  return inner;
}

// What the ownership answer and the sample's ACL read decide together: the
// plan text, or the error that stops the run.
TEST(AccessCheckTest, OwnershipAndAclReadDecideTheAcls) {
  // An answered request that carried no ownership controls document: OwnershipKnown stays false.
  const base::Result<std::optional<std::string>> no_document = std::optional<std::string>();
  const base::Result<std::optional<std::string>> not_found =
      base::Fail(base::Error::FromService("404", {404, "OwnershipControlsNotFoundError", ""}));
  const base::Result<std::optional<std::string>> not_implemented =
      base::Fail(base::Error::FromService("501", {501, "NotImplemented", ""}));
  const base::Result<std::optional<std::string>> writer =
      std::optional<std::string>("ObjectWriter");
  // An empty grant list still counts as a readable ACL, so ACLs stay carried.
  const AclAnswer readable = base::Result<std::vector<Grant>>(std::vector<Grant>{});

  struct Case {
    const char* name;
    // A reference to one of the shared answers above, so each answer is built once for every case
    // that uses it.
    const base::Result<std::optional<std::string>>& ownership;
    AclAnswer acl;
    // An empty plan marks a case that must fail; error then holds the expected part of the
    // message.
    std::string plan;   // "" when the run stops
    std::string error;  // a part of the error's text
  };
  // The ownership answer decides what an unreadable ACL means. With no document or a 501 to the
  // controls request, OwnershipKnown is false and ACLs go off. With ObjectWriter or the 404,
  // OwnershipKnown is true and the run stops.
  const Case cases[] = {
      {"readable ACL", not_found, readable, "carried over (no ownership controls set)", ""},
      {"readable ACL, no controls document", no_document, readable,
       "carried over (the server answered no ownership controls)", ""},
      {"501", not_implemented, Failed(ServiceError(501, "NotImplemented")),
       "not carried (the server does not support them: GetObjectAcl answered 501 "
       "NotImplemented)",
       ""},
      {"400 not supported", writer, Failed(ServiceError(400, "AccessControlListNotSupported")),
       "not carried (the server does not support them: GetObjectAcl answered 400 "
       "AccessControlListNotSupported)",
       ""},
      {"unreadable, no controls document", no_document, Unreadable(),
       "not carried (the server does not support them: GetObjectAcl answered no readable ACL "
       "(the ACL holds a grant without grantee or permission))",
       ""},
      {"unreadable, 501 to the controls", not_implemented, Unreadable(),
       "not carried (the server does not support them: GetObjectAcl answered no readable ACL "
       "(the ACL holds a grant without grantee or permission))",
       ""},
      // A server that knows ownership controls keeps ACLs: our reader's gap
      // must not drop grants.
      {"unreadable, controls known", writer, Unreadable(), "",
       "checking s3:GetObjectAcl on \"a\": reading the ACL of \"a\": GetObjectAcl: the ACL holds"},
      {"unreadable, controls not set", not_found, Unreadable(), "", "the ACL holds a grant"},
      {"403", no_document, Failed(ServiceError(403, "AccessDenied")), "",
       "the caller lacks s3:GetObjectAcl on \"a\""},
      {"other 400", no_document, Failed(ServiceError(400, "InvalidRequest")), "",
       "checking s3:GetObjectAcl on \"a\": GetObjectAcl: 400 InvalidRequest"},
      {"404", not_implemented, Failed(ServiceError(404, "NoSuchBucket")), "", "NoSuchBucket"},
      {"503 after retries", no_document, Failed(ServiceError(503, "SlowDown")), "", "SlowDown"},
      {"no answer", no_document, Failed(base::Error("GetObjectAcl: connection refused")), "",
       "connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<BucketAccess> ownership = AccessFromOwnership(c.ownership);
    // Every ownership answer in the table leaves ACLs on, so only the ACL read varies between
    // cases.
    ASSERT_TRUE(ownership);
    ASSERT_TRUE(ownership->Acls);
    // ownership is copied here, because AccessFromAclRead takes its BucketAccess by value.
    base::Result<BucketAccess> access = AccessFromAclRead(*ownership, c.acl, "a");
    if (c.plan.empty()) {
      ASSERT_FALSE(access);
      // Only a substring is checked, since the wrap chain puts contexts in front of the original
      // message.
      EXPECT_NE(access.error().message().find(c.error), std::string::npos)
          << access.error().message();
      continue;
    }
    ASSERT_TRUE(access) << access.error().message();
    EXPECT_EQ(AclPlanText(*access), c.plan);
    // ACLs stay on exactly when the plan says carried over; an unsupported answer must turn them
    // off.
    EXPECT_EQ(access->Acls, c.plan.starts_with("carried over"));
  }
}

TEST(AccessCheckTest, OwnershipSettings) {
  // A failure becomes "error: " followed by its message, so one string comparison covers both
  // success and failure.
  const auto plan = [](base::Result<std::optional<std::string>> answer) {
    base::Result<BucketAccess> access = AccessFromOwnership(answer);
    return access ? AclPlanText(*access) : "error: " + access.error().message();
  };
  EXPECT_EQ(plan(std::optional<std::string>("BucketOwnerEnforced")),
            "not used (BucketOwnerEnforced)");
  // A 200 that names an empty setting counts as no controls set and leaves ACLs carried.
  EXPECT_EQ(plan(std::optional<std::string>("")), "carried over (no ownership controls set)");
  // A 403 names the missing permission and keeps the service message as the tail after "which
  // copying needs".
  EXPECT_EQ(plan(base::Fail(base::Error::FromService("GetBucketOwnershipControls: 403",
                                                     {403, "AccessDenied", ""}))),
            "error: the caller lacks s3:GetBucketOwnershipControls on the bucket, which copying "
            "needs: GetBucketOwnershipControls: 403");
}

}  // namespace
}  // namespace s3ops
