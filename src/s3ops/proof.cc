// Client's proof that an object found at the destination is the run's own,
// and its clean-up of the uploads the journal saw left open.
#include <algorithm>
#include <atomic>
#include <set>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "aws/s3_service.h"
#include "base/ascii.h"
#include "base/log.h"
#include "base/memory_budget.h"
#include "base/quote.h"
#include "s3ops/client.h"

namespace s3ops {
namespace {

// Stored bytes are hashed in ranges of this size, held against the memory
// budget when it has room, else in much smaller ranges.
constexpr int64_t kHashRange = int64_t{8} << 20;
// With 8 MiB ranges a 20 MiB object takes three GETs (0–8 MiB-1, 8–16 MiB-1, 16–20 MiB-1). Without
// a budget hold it takes 80 reads of 256 KiB.
constexpr int64_t kSmallHashRange = int64_t{256} << 10;

// An ETag that is the plain MD5 of the object's bytes, as far as its form
// tells: 32 hex digits (a multipart ETag ends in "-N").
bool PlainMd5(std::string_view etag) {
  // Upper- and lower-case hex both count. A multipart ETag such as "<32 hex>-3" is longer than 32
  // characters and fails.
  return etag.size() == 32 && std::ranges::all_of(etag, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

bool Kms(const ObjectHeaders& headers) {
  // starts_with matches both "aws:kms" and "aws:kms:dsse".
  return headers.ServerSideEncryption.starts_with("aws:kms");
}

// Compares only content headers, the redirect and user metadata. Storage class, encryption and
// grants are left out. Metadata is compared as a sorted list, so a different answer order still
// matches while a duplicate entry does not.
bool SameHeaders(const ObjectHeaders& found, const ObjectHeaders& written) {
  auto sorted = [](std::vector<UserMetadata> metadata) {
    std::ranges::sort(metadata, [](const UserMetadata& a, const UserMetadata& b) {
      return std::tie(a.Name, a.Value) < std::tie(b.Name, b.Value);
    });
    return metadata;
  };
  const auto same_metadata = [&] {
    std::vector<UserMetadata> a = sorted(found.Metadata), b = sorted(written.Metadata);
    return std::ranges::equal(a, b, [](const UserMetadata& x, const UserMetadata& y) {
      return x.Name == y.Name && x.Value == y.Value;
    });
  };
  return found.ContentType == written.ContentType &&
         found.ContentEncoding == written.ContentEncoding &&
         found.ContentLanguage == written.ContentLanguage &&
         found.ContentDisposition == written.ContentDisposition &&
         found.CacheControl == written.CacheControl && found.Expires == written.Expires &&
         found.WebsiteRedirectLocation == written.WebsiteRedirectLocation && same_metadata();
}

// Sorted so that two tag sets listed in different orders compare equal.
std::vector<std::pair<std::string, std::string>> TagPairs(const std::vector<Tag>& tags) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const Tag& tag : tags) pairs.emplace_back(tag.key, tag.value);
  std::ranges::sort(pairs);
  return pairs;
}

// Each header becomes "name:value" and the list is sorted, so header order does not matter;
// grantee order inside one header still does.
std::vector<std::string> GrantTexts(const std::vector<aws::Header>& headers) {
  std::vector<std::string> texts;
  for (const aws::Header& header : headers) texts.push_back(header.name + ":" + header.value);
  std::ranges::sort(texts);
  return texts;
}

// Only a service error with HTTP 404 counts as gone; errors without service details never do.
bool Gone(const base::Error& error) {
  const base::ServiceDetails* details = error.service();
  return details != nullptr && details->http_status == 404;
}

bool Unsupported(const base::Error& error) {
  const base::ServiceDetails* details = error.service();
  return details != nullptr && (details->http_status == 405 || details->http_status == 501);
}

}  // namespace

// Reads inclusive byte ranges [first, last] and feeds each into one SHA-256. A size of 0 makes no
// request and yields the hash of no bytes. The budget hold, if any, lasts until return.
base::Result<std::string> Client::StoredSha256(std::string_view key, int64_t size) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::optional<base::MemoryHold> hold = base::ProcessMemoryBudget().TryAcquire(kHashRange);
  const int64_t range = hold ? kHashRange : kSmallHashRange;
  for (int64_t first = 0; first < size; first += range) {
    const int64_t last = std::min(size, first + range) - 1;
    auto part = s3_->GetObjectRange(bucket_, key, first, last);
    if (!part) {
      return base::FailWrap(fmt::format("reading back {}", base::Quote(key)),
                            std::move(part.error()));
    }
    // A range shorter or longer than asked means the object is not the one that was sized, so no
    // hash is given for mixed bytes.
    if (static_cast<int64_t>(part->body.size()) != last - first + 1) {
      return base::Fail(fmt::format("reading back {}: the object changed", base::Quote(key)));
    }
    EVP_DigestUpdate(context.get(), part->body.data(), part->body.size());
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  std::string hex;
  // Two lower-case hex digits per byte: SHA-256's 32 bytes give 64 characters.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Proven never fails: each reason to doubt the object is logged and gives nullopt. Checks run in
// order: HEAD, journal outcome, size, bytes, headers, tags, grants. The cheaper ones go first so
// that reading bytes back is avoided where possible.
std::optional<ObjectInfo> Client::Proven(std::string_view key, const Expected& expected) const {
  const auto refused = [&](std::string_view why) -> std::optional<ObjectInfo> {
    base::LogDebug("{} is not taken for this run's own: {}", base::Quote(key), why);
    return std::nullopt;
  };
  auto answer = s3_->HeadObject(bucket_, key);
  if (!answer) return refused(answer.error().message());
  auto found = ReadObjectInfo(*answer);  // fails for SSE-C: never proven
  if (!found) return refused(found.error().message());
  const std::optional<JournalEntry> entry =
      journal_ != nullptr ? journal_->Find(key) : std::nullopt;
  // A journal outcome that matches the found ETag, size and Last-Modified is taken as proof and
  // skips every later check.
  if (entry && entry->Outcome &&
      SameAsOutcome(*entry->Outcome, found->ETag, found->Size, found->LastModified))
    return *found;

  // Its bytes: those of a write noted in the journal, or of this one.
  std::vector<WriteContent> candidates{expected.Content};
  if (entry) candidates.insert(candidates.end(), entry->Intents.begin(), entry->Intents.end());
  // Only writes of the found size can match: a found size of 1234 against this write's 1000 and a
  // journaled intent of 1234 leaves one candidate.
  std::erase_if(candidates, [&](const WriteContent& c) { return c.Size != found->Size; });
  if (candidates.empty()) return refused("its size is that of no write of this run");
  // An empty Sha256 on the expected content marks a server-side copy, whose bytes are known only
  // through its source.
  const bool copy = expected.Content.Sha256.empty();
  bool same = false;
  if (!copy) {
    std::set<std::string> hashes;
    for (const WriteContent& c : candidates) {
      if (!c.Sha256.empty()) hashes.insert(c.Sha256);
    }
    // The object is read back once and its hash tested against every candidate hash.
    auto stored = StoredSha256(key, found->Size);
    if (!stored) return refused(stored.error().message());
    same = hashes.contains(*stored);
  } else {
    // The source ETag is trusted as the bytes' MD5 only when the expected headers are known,
    // neither side uses KMS, and the found ETag has the 32-hex form.
    const bool plain = expected.Headers != nullptr && !Kms(*expected.Headers) &&
                       !Kms(found->Headers) && PlainMd5(found->ETag);
    for (const WriteContent& c : candidates) {
      if (plain && c.SourceKey == expected.Content.SourceKey &&
          base::AsciiLower(c.SourceEtag) == base::AsciiLower(found->ETag)) {
        same = true;
      }
    }
    if (!same) {
      // Encrypted or multipart: both read back and hashed.
      auto stored = StoredSha256(key, found->Size);
      // The source is hashed only if the found object was; otherwise source carries stored's error
      // and same stays false.
      auto source =
          stored ? StoredSha256(expected.Content.SourceKey, expected.Content.Size) : stored;
      same = stored && source && *stored == *source;
    }
  }
  if (!same) return refused("its bytes are not those this run writes");

  // What the run writes with those bytes.
  if (expected.Headers != nullptr && !SameHeaders(found->Headers, *expected.Headers)) {
    // Applies only where expected headers are given; see SameHeaders for what is compared.
    return refused("its headers or metadata are not those this run writes");
  }
  // Tags written after the object are not checked here. Without explicit tags the source's tags
  // stand for what the copy carries, read now.
  if (!expected.TagsSetAfter) {
    std::vector<Tag> written_tags;
    if (expected.Tags != nullptr) {
      written_tags = *expected.Tags;
    } else {
      auto source_tags = s3_->GetObjectTagging(bucket_, expected.Content.SourceKey);
      if (!source_tags) return refused(source_tags.error().message());
      written_tags = std::move(*source_tags);
    }
    auto found_tags = s3_->GetObjectTagging(bucket_, key);
    // A failed tagging read is refused like a mismatch.
    if (!found_tags || TagPairs(*found_tags) != TagPairs(written_tags)) {
      return refused("its tags are not those this run writes");
    }
  }
  // Grants are compared in header form, so the same grants in another order match. A failed ACL
  // read is refused with its own message.
  if (carry_acls_ && expected.Headers != nullptr && !expected.GrantsSetAfter) {
    auto grants = Grants(key);
    if (!grants ||
        GrantTexts(GrantHeaders(*grants)) != GrantTexts(GrantHeaders(expected.Headers->Grants))) {
      return refused(grants ? "its grants are not those this run writes"
                            : grants.error().message());
    }
  }
  base::LogDebug("{} is this run's own write: not written again", base::Quote(key));
  return *found;
}

base::Status Client::SetTags(std::string_view key, const std::vector<Tag>& tags) const {
  // The request is noted before it is sent, and a failed note means no request.
  base::Status done = Note("PutObjectTagging", key);
  if (done) done = s3_->PutObjectTagging(bucket_, key, tags);
  if (!done) {
    return base::FailWrap(fmt::format("setting the tags of {}", base::Quote(key)),
                          std::move(done.error()));
  }
  return {};
}

base::Status Client::SetGrants(std::string_view key, const std::vector<Grant>& grants) const {
  if (!carry_acls_) return {};
  base::Status done = Note("PutObjectAcl", key);
  if (done) {
    // No grants writes the canned "private" ACL, leaving only the owner's FULL_CONTROL.
    done = s3_->PutObjectAcl(
        bucket_, key,
        grants.empty() ? std::vector<aws::Header>{{"x-amz-acl", "private"}} : GrantHeaders(grants));
  }
  if (!done) {
    return base::FailWrap(fmt::format("setting the ACL of {}", base::Quote(key)),
                          std::move(done.error()));
  }
  return {};
}

base::Result<int64_t> Client::AbortJournaledUploads(std::string_view prefix) const {
  if (journal_ == nullptr) return int64_t{0};
  // Static, so the warning below is logged once per process across all clients and threads.
  static std::atomic<bool> warned{false};
  int64_t aborted = 0;
  for (const OpenUpload& upload : journal_->OpenUploads(prefix)) {
    base::Status done = s3_->AbortMultipartUpload(bucket_, upload.Key, upload.UploadId);
    // A server that cannot abort stops the loop: the count so far is returned and the remaining
    // journal entries stay open.
    if (!done && Unsupported(done.error())) {
      if (!warned.exchange(true)) {
        base::LogWarning("the server does not abort multipart uploads ({}); left as they are",
                         done.error().message());
      }
      return aborted;
    }
    // A 404 means the upload is already gone. It is not counted, but it is still marked ended in
    // the journal.
    if (!done && !Gone(done.error())) {
      return base::FailWrap(fmt::format("aborting the upload of {}", base::Quote(upload.Key)),
                            std::move(done.error()));
    }
    if (done) ++aborted;
    // Each upload is marked ended right after its abort, so a later failure leaves no aborted
    // upload listed as open.
    if (base::Status noted = journal_->UploadEnded(upload.Key, upload.UploadId); !noted) {
      return std::unexpected(noted.error());
    }
  }
  return aborted;
}

}  // namespace s3ops
