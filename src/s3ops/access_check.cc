/*
 * Turns the answers to the bucket's ownership-controls request and to a sample object's ACL read
 * into a BucketAccess that says whether grants are carried. It also sends the write probes a
 * copy's permissions need. AccessFromOwnership makes the first judgement, and AccessFromAclRead
 * may only turn ACLs off or fail. CheckReadAccess chains the two after a tagging read of the
 * sample key. CheckWriteAccess then uses the settled BucketAccess to decide whether PutObjectAcl
 * is probed too. Every failure passes through CheckFailed, where a 403 names the missing
 * permission, and AclPlanText renders the result for the plan.
 */
#include "s3ops/access_check.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include "base/quote.h"

namespace s3ops {
namespace {

// Only a service error with HTTP 403 counts as a denial; an error without service details, such as
// a refused connection, never does.
bool Denied(const base::Error& error) {
  const base::ServiceDetails* details = error.service();
  return details != nullptr && details->http_status == 403;
}

// The error of a check: a denial names the permission that is missing.
base::Error CheckFailed(std::string_view permission, std::string_view on, base::Error error) {
  // Both branches wrap the original error, so its message stays as the tail, e.g. "the caller
  // lacks s3:GetObjectAcl on "a", which copying needs: GetObjectAcl: 403 AccessDenied".
  if (Denied(error)) {
    return base::Error::Wrap(
        fmt::format("the caller lacks {} on {}, which copying needs", permission, on), error);
  }
  return base::Error::Wrap(fmt::format("checking {} on {}", permission, on), error);
}

// A key under `prefix` that no object holds: a random name.
std::string UnusedKey(std::string_view prefix) {
  // The key is the prefix, a fixed marker and 32 lowercase hex digits made from 16 random bytes.
  unsigned char bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  std::string key = fmt::format("{}.coursecarry-permission-check-", prefix);
  for (unsigned char b : bytes) key += fmt::format("{:02x}", b);
  return key;
}

}  // namespace

// ACLs start on; among successful answers only a setting of exactly BucketOwnerEnforced turns them
// off. OwnershipKnown is set only for a controls document or the 404
// OwnershipControlsNotFoundError, where the server plainly implements ownership controls.
base::Result<BucketAccess> AccessFromOwnership(
    const base::Result<std::optional<std::string>>& answer) {
  BucketAccess access;
  access.Acls = true;
  if (answer) {
    // Answered, but with no document: OwnershipKnown stays false, which later lets an unreadable
    // ACL mean that ACLs are unsupported rather than stop the run.
    if (!answer->has_value()) {
      access.Ownership = "the server answered no ownership controls";
      return access;
    }
    access.OwnershipKnown = true;
    // An empty setting is shown as no controls set; the BucketOwnerEnforced comparison is exact
    // and case-sensitive.
    access.Ownership = answer->value().empty() ? "no ownership controls set" : **answer;
    access.Acls = **answer != "BucketOwnerEnforced";
    return access;
  }
  const base::ServiceDetails* details = answer.error().service();
  if (details != nullptr && details->http_status == 404 &&
      details->code == "OwnershipControlsNotFoundError") {
    access.OwnershipKnown = true;
    access.Ownership = "no ownership controls set";
    return access;
  }
  // A 501 keeps ACLs on with OwnershipKnown false, leaving the decision to the ACL read.
  if (details != nullptr && details->http_status == 501) {
    access.Ownership = "ownership controls not supported by the server";
    return access;
  }
  // Every other failure, a 403 included, stops the run.
  return base::Fail(CheckFailed("s3:GetBucketOwnershipControls", "the bucket", answer.error()));
}

// access is taken by value and returned changed; this function can turn ACLs off or fail, but
// never turns them on.
base::Result<BucketAccess> AccessFromAclRead(
    BucketAccess access, const base::Result<base::Result<std::vector<Grant>>>& answer,
    std::string_view key) {
  const std::string on = base::Quote(key);
  if (!answer) {
    const base::ServiceDetails* details = answer.error().service();
    // The outer failure means the request itself failed; only a 501, or a 400 with code
    // AccessControlListNotSupported, is taken to mean the server has no object ACLs.
    const bool unsupported =
        details != nullptr &&
        (details->http_status == 501 ||
         (details->http_status == 400 && details->code == "AccessControlListNotSupported"));
    if (!unsupported) return base::Fail(CheckFailed("s3:GetObjectAcl", on, answer.error()));
    // details cannot be null here, because unsupported required it. A 501 NotImplemented gives
    // "GetObjectAcl answered 501 NotImplemented".
    access.Unsupported =
        fmt::format("GetObjectAcl answered {} {}", details->http_status,
                    details->code.empty() ? "without an error code" : details->code);
  } else if (!*answer) {
    // A server that knows ownership controls keeps object ACLs: a document
    // this reader cannot read must not drop their grants in silence.
    if (access.OwnershipKnown)
      return base::Fail(CheckFailed("s3:GetObjectAcl", on, answer->error()));
    // Walks to the innermost cause so the wrap contexts are dropped: for an unreadable grant this
    // keeps just "the ACL holds a grant without grantee or permission".
    const base::Error* why = &answer->error();
    while (why->cause() != nullptr) why = why->cause();
    access.Unsupported = fmt::format("GetObjectAcl answered no readable ACL ({})", why->message());
  } else {
    // A readable ACL leaves access untouched, with ACLs on.
    return access;
  }
  // Both unsupported branches end here, after Unsupported has been set.
  access.Acls = false;
  return access;
}

// Ownership is checked first; with an empty sample key no per-object check is made. The tagging
// read comes before the ACL read, so a denied tagging read fails the run even where ACLs would
// later go off.
base::Result<BucketAccess> CheckReadAccess(const Client& client, std::string_view sample_key) {
  base::Result<BucketAccess> access = AccessFromOwnership(client.ObjectOwnership());
  if (!access || sample_key.empty()) return access;
  const std::string on = base::Quote(sample_key);
  if (auto tags = client.Tags(sample_key); !tags) {
    return base::Fail(CheckFailed("s3:GetObjectTagging", on, tags.error()));
  }
  // GetObjectAcl is sent only while ACLs are on, so a BucketOwnerEnforced bucket never gets it.
  if (access->Acls)
    return AccessFromAclRead(std::move(*access), client.ReadAcl(sample_key), sample_key);
  return access;
}

base::Status CheckWriteAccess(const Client& client, std::string_view dest_prefix,
                              const BucketAccess& access) {
  // Each call probes a fresh random key. ProbeWrite counts a 404 NoSuchKey as success, so only a
  // denial or another error fails the check.
  const std::string key = UnusedKey(dest_prefix);
  const std::string on = fmt::format("the destination folder {}", base::Quote(dest_prefix));
  // Tagging is probed first in every case; the ACL probe follows only when ACLs are on.
  if (base::Status tagging = client.ProbeWrite("PutObjectTagging", key); !tagging) {
    return base::Fail(CheckFailed("s3:PutObjectTagging", on, tagging.error()));
  }
  if (access.Acls) {
    if (base::Status acl = client.ProbeWrite("PutObjectAcl", key); !acl) {
      return base::Fail(CheckFailed("s3:PutObjectAcl", on, acl.error()));
    }
  }
  return {};
}

std::string AclPlanText(const BucketAccess& access) {
  // A set Unsupported takes precedence over Acls, which is false in that case anyway.
  if (!access.Unsupported.empty()) {
    return fmt::format("not carried (the server does not support them: {})", access.Unsupported);
  }
  return fmt::format("{} ({})", access.Acls ? "carried over" : "not used", access.Ownership);
}

}  // namespace s3ops
