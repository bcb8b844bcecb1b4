#include "s3ops/access_check.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include "base/quote.h"

namespace s3ops {
namespace {

bool Denied(const base::Error& error) {
  const base::ServiceDetails* details = error.service();
  return details != nullptr && details->http_status == 403;
}

// The error of a check: a denial names the permission that is missing.
base::Error CheckFailed(std::string_view permission, std::string_view on, base::Error error) {
  if (Denied(error)) {
    return base::Error::Wrap(
        fmt::format("the caller lacks {} on {}, which copying needs", permission, on), error);
  }
  return base::Error::Wrap(fmt::format("checking {} on {}", permission, on), error);
}

// A key under `prefix` that no object holds: a random name.
std::string UnusedKey(std::string_view prefix) {
  unsigned char bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  std::string key = fmt::format("{}.coursecarry-permission-check-", prefix);
  for (unsigned char b : bytes) key += fmt::format("{:02x}", b);
  return key;
}

}  // namespace

base::Result<BucketAccess> AccessFromOwnership(const base::Result<std::string>& answer) {
  if (answer) {
    if (*answer == "BucketOwnerEnforced") return BucketAccess{false, *answer};
    return BucketAccess{true, answer->empty() ? "no ownership controls set" : *answer};
  }
  const base::ServiceDetails* details = answer.error().service();
  if (details != nullptr && details->http_status == 404 &&
      details->code == "OwnershipControlsNotFoundError") {
    return BucketAccess{true, "no ownership controls set"};
  }
  if (details != nullptr && details->http_status == 501) {
    return BucketAccess{true, "ownership controls not supported by the server"};
  }
  return base::Fail(CheckFailed("s3:GetBucketOwnershipControls", "the bucket", answer.error()));
}

base::Result<BucketAccess> CheckReadAccess(const Client& client, std::string_view sample_key) {
  base::Result<BucketAccess> access = AccessFromOwnership(client.ObjectOwnership());
  if (!access || sample_key.empty()) return access;
  const std::string on = base::Quote(sample_key);
  if (auto tags = client.Tags(sample_key); !tags) {
    return base::Fail(CheckFailed("s3:GetObjectTagging", on, tags.error()));
  }
  if (access->Acls) {
    if (auto grants = client.Grants(sample_key); !grants) {
      return base::Fail(CheckFailed("s3:GetObjectAcl", on, grants.error()));
    }
  }
  return access;
}

base::Status CheckWriteAccess(const Client& client, std::string_view dest_prefix,
                              const BucketAccess& access) {
  const std::string key = UnusedKey(dest_prefix);
  const std::string on = fmt::format("the destination folder {}", base::Quote(dest_prefix));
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
  return fmt::format("{} ({})", access.Acls ? "carried over" : "not used", access.Ownership);
}

}  // namespace s3ops
