#include "audit/folder.h"

#include <algorithm>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "audit/kinds.h"
#include "audit/zip_reader.h"
#include "base/log.h"
#include "base/quote.h"
#include "encoding/content_encoding.h"
#include "replacer/container.h"
#include "s3ops/copy_folder.h"
#include "s3ops/read_ahead.h"

namespace audit {
namespace {

std::string_view RelativeName(std::string_view key, std::string_view folder_key) {
  if (key.starts_with(folder_key)) key.remove_prefix(folder_key.size());
  return key;
}

// Room beyond an object's bytes for its findings and allocation slack.
constexpr int64_t kScanSlack = int64_t{64} << 10;

// How an object's content is scanned, for what the scan holds beside it.
enum class ScanKind { kText, kPdf, kContainer };

// What scanning `input` bytes holds beside them: for a PDF its parsed
// structure (about twice the input); for an Office, OpenDocument or EPUB
// file a first guess at its largest text entry inflated, with the copy of
// it that is scanned (each entry is counted as it is read); for other text
// only its findings.
int64_t ScanBytes(int64_t input, ScanKind scan) {
  switch (scan) {
    case ScanKind::kPdf:
      return 2 * input + kScanSlack;
    case ScanKind::kContainer:
      return 4 * input + kScanSlack;
    case ScanKind::kText:
      break;
  }
  return input / 8 + kScanSlack;
}

// The most a decoded body may take in a hold of `hold` bytes beside
// `stored` bytes and the decoded body's scan: ScanBytes inverted, so that an
// object read again with the hold a decoding asked for finds that room.
int64_t DecodeRoom(int64_t hold, int64_t stored, ScanKind scan) {
  const int64_t free = hold - stored - kScanSlack;
  if (free <= 0) return 0;
  switch (scan) {
    case ScanKind::kPdf:
      return free / 3;
    case ScanKind::kContainer:
      return free / 5;
    case ScanKind::kText:
      break;
  }
  return free / 9 * 8;
}

// The budget an object's hold could not grow to: it is to be read again
// with that much held.
struct Need {
  int64_t bytes = 0;
};

// The links of one object, read and decoded as the copy reads it, with every
// body counted in `hold`; or the Need of an object whose hold could not
// grow (what was read is dropped). `kind` names text the copy does not
// rewrite by default, empty for what it rewrites; `carried` says the run's
// --rewrite-also names that kind.
std::variant<AuditedObject, Need> ReadAndScan(const s3ops::Client& client,
                                              const audit::Classifier& classifier,
                                              const s3ops::Object& object, const std::string& kind,
                                              bool carried, const s3ops::CopyLimits& limits,
                                              ScanKind scan, base::MemoryHold& hold,
                                              const replacer::FolderLinkRule* folder_links) {
  AuditedObject audited;
  audited.key = object.Key;
  std::function<bool(int64_t)> hold_body;
  if (hold.counted()) hold_body = [&hold](int64_t room) { return hold.Cover(room); };
  base::Result<s3ops::Downloaded> read =
      client.Download(object.Key, limits.max_rewrite_size, hold_body);
  if (!read && s3ops::OverBudget(read.error())) {
    // Longer than listed: twice the room, until it fits.
    return Need{2 * std::max(hold.bytes(), object.Size)};
  }
  if (!read) {
    audited.error = read.error().message();
    return audited;
  }
  const auto stored = [&] { return static_cast<int64_t>(read->Body.capacity()); };
  std::string decoded;
  const std::string& encoding = read->Info.Headers.ContentEncoding;
  if (!encoding.empty()) {
    // Decoded into room the hold covers, tried again in twice the room while
    // the body decodes larger, up to the decoding cap.
    const int64_t cap = limits.max_decoded_size;
    int64_t room = std::min(
        cap, std::max({DecodeRoom(hold.bytes(), stored(), scan), 4 * stored(), kScanSlack}));
    std::expected<encoding::Decoded, encoding::DecodeError> undone;
    for (;;) {
      const int64_t height = stored() + room + ScanBytes(room, scan);
      if (!hold.Cover(height)) return Need{height};
      undone = encoding::Decode(encoding, read->Body, static_cast<size_t>(room));
      if (undone || undone.error().kind != encoding::DecodeError::Kind::kTooLarge || room >= cap) {
        break;
      }
      room = std::min(cap, 2 * room);
    }
    if (!undone) {
      audited.error = "decoding its content: " + undone.error().message;
      return audited;
    }
    decoded = std::move(undone->body);
    std::string().swap(read->Body);
  }
  const std::string_view content = encoding.empty() ? std::string_view(read->Body) : decoded;
  const int64_t held = stored() + static_cast<int64_t>(decoded.capacity());
  if (const int64_t height = held + ScanBytes(static_cast<int64_t>(content.size()), scan);
      !hold.Cover(height)) {
    return Need{height};
  }

  if (scan == ScanKind::kContainer) {
    const audit::ZipLimits zip_limits{.max_total_size =
                                          static_cast<size_t>(limits.max_decoded_size)};
    std::optional<Need> more;
    base::Status read_all = audit::ForEachZipTextEntry(
        content, zip_limits, [&](std::string_view name, std::string_view text) {
          // The entry as inflated (its buffer grown by appending, up to
          // twice its length), its field instructions and formulas
          // gathered (at most its length) and the copy of it that is
          // scanned.
          const int64_t height = held + 4 * static_cast<int64_t>(text.size()) + kScanSlack;
          if (!hold.Cover(height)) {
            more = Need{height};
            return false;
          }
          // Read as the copy reads it: field instructions joined, formulas
          // quotes decoded (columns count in that text).
          const std::string view = replacer::ContainerEntryText(name, text);
          std::vector<audit::Finding> links = carried
                                                  ? audit::ScanText(view, classifier)
                                                  : audit::ScanNotCarried(view, kind, classifier);
          if (carried && folder_links != nullptr) {
            audit::AddFolderLinks(view, object.Key, *folder_links, links);
          }
          for (audit::Finding& link : links) {
            link.at.entry = std::string(name);
            audited.links.push_back(std::move(link));
          }
          return true;
        });
    if (more) return *more;
    if (!read_all) audited.error = read_all.error().message();
  } else if (!kind.empty() && !carried) {
    audited.links = audit::ScanNotCarried(content, kind, classifier);
  } else if (scan == ScanKind::kPdf) {
    audit::PdfScan scanned = audit::ScanPdf(content, classifier);
    audited.links = std::move(scanned.links);
    if (!scanned.error.empty()) audited.error = "reading its PDF structure: " + scanned.error;
  } else {
    audited.links = audit::ScanText(content, classifier);
    if (folder_links != nullptr) {
      audit::AddFolderLinks(content, object.Key, *folder_links, audited.links);
    }
  }
  return audited;
}

// The links of one object (see ReadAndScan), read with a hold of `budget`
// that is given back as soon as they are found. The hold starts at the
// object's listed size and what its scan holds beside it; a hold that could
// not grow is given back whole before the larger one is waited for, so no
// one waits while holding budget.
AuditedObject AuditObject(const s3ops::Client& client, const audit::Classifier& classifier,
                          const s3ops::Object& object, const std::string& kind, bool carried,
                          base::MemoryBudget& budget,
                          const replacer::FolderLinkRule* folder_links) {
  // The copy's limits: what it would refuse to rewrite is not read either.
  const s3ops::CopyLimits limits;
  if (object.Size > limits.max_rewrite_size) {
    AuditedObject audited;
    audited.key = object.Key;
    audited.error = fmt::format("the object has {} bytes, more than one upload takes ({} bytes)",
                                object.Size, limits.max_rewrite_size);
    return audited;
  }
  const ScanKind scan = audit::ContainerKind(object.Key) ? ScanKind::kContainer
                        : (kind.empty() || carried) && s3ops::IsPDF(object.Key) ? ScanKind::kPdf
                                                                                : ScanKind::kText;
  int64_t need = object.Size + ScanBytes(object.Size, scan);
  for (;;) {
    // Waits with nothing held: the previous hold went with its attempt.
    std::optional<base::MemoryHold> hold = budget.Acquire(need);
    std::variant<AuditedObject, Need> done =
        ReadAndScan(client, classifier, object, kind, carried, limits, scan, *hold, folder_links);
    if (AuditedObject* audited = std::get_if<AuditedObject>(&done)) return std::move(*audited);
    need = std::max(need, std::get<Need>(done).bytes);
    base::LogDebug("waiting for {} bytes of memory to read {}", need, base::Quote(object.Key));
  }
}

// What the audit reads an object as: "" for what the copy rewrites, the kind
// of other text, or nullopt for what it does not read (media is never
// downloaded; an object without an extension is judged by its content type).
base::Result<std::optional<std::string>> ReadAs(const s3ops::Client& client,
                                                const s3ops::Object& object) {
  if (s3ops::IsTextFile(object.Key)) return std::optional<std::string>("");
  if (std::optional<std::string> kind = audit::NotCarriedTextKind(object.Key)) return kind;
  if (std::optional<std::string> kind = audit::ContainerKind(object.Key)) return kind;
  if (audit::IsMedia(object.Key) || !audit::HasNoExtension(object.Key))
    return std::optional<std::string>();
  base::Result<s3ops::ObjectInfo> info = client.Head(object.Key);
  if (!info) return std::unexpected(info.error());
  return audit::TextKindOfContentType(info->Headers.ContentType);
}

// Key by key against last year's folder: what is missing here, what only
// this folder has, and server-side copies whose size differs (rewritten
// objects may change length; ETags are no content hashes under SSE-KMS or
// multipart uploads, so they are not compared).
void Compare(FolderAudit& folder, const std::vector<s3ops::Object>& objects,
             const std::vector<s3ops::Object>& previous, const replacer::KindSet& carried) {
  std::map<std::string_view, const s3ops::Object*> here;
  for (const s3ops::Object& o : objects) here.emplace(RelativeName(o.Key, folder.key), &o);
  std::map<std::string_view, const s3ops::Object*> before;
  for (const s3ops::Object& o : previous)
    before.emplace(RelativeName(o.Key, folder.previous_key), &o);

  using Status = ComparedObject::Status;
  for (const auto& [rel, old] : before) {
    const auto found = here.find(rel);
    if (found == here.end()) {
      folder.differences.push_back(
          {Status::kMissing, folder.key + std::string(rel), old->Key, -1, old->Size});
      ++folder.missing;
    } else if (!s3ops::IsTextFile(old->Key) && !carried.Covers(old->Key) &&
               found->second->Size != old->Size) {
      folder.differences.push_back(
          {Status::kDiffers, found->second->Key, old->Key, found->second->Size, old->Size});
      ++folder.differing;
    }
  }
  for (const auto& [rel, now] : here) {
    if (before.contains(rel)) continue;
    folder.differences.push_back(
        {Status::kExtra, now->Key, folder.previous_key + std::string(rel), now->Size, -1});
    ++folder.extra;
  }
  std::ranges::sort(folder.differences, {}, &ComparedObject::key);
}

}  // namespace

std::string_view StatusName(ComparedObject::Status status) {
  switch (status) {
    case ComparedObject::Status::kMissing:
      return "missing";
    case ComparedObject::Status::kExtra:
      return "extra";
    case ComparedObject::Status::kDiffers:
      return "differs";
  }
  return "differs";
}

bool FolderAudit::Failed() const {
  return !error.empty() || unreadable > 0 || Count(audit::Verdict::kOld) > 0 ||
         Count(audit::Verdict::kSourceFolder) > 0 || not_carried_old > 0 ||
         Count(audit::Verdict::kUnreachable) > 0 || missing > 0 || differing > 0;
}

FolderAudit AuditFolder(const s3ops::Client& client, const audit::Classifier& classifier,
                        const std::string& folder_key, const std::string& previous_key,
                        const replacer::KindSet& carried, base::MemoryBudget& budget,
                        const replacer::FolderLinkRule* folder_links) {
  FolderAudit result;
  result.key = folder_key;
  result.previous_key = previous_key;
  base::Result<std::vector<s3ops::Object>> objects = client.ListObjects(folder_key);
  if (!objects) {
    result.error = objects.error().message();
    return result;
  }
  std::ranges::sort(*objects, {}, &s3ops::Object::Key);
  for (const s3ops::Object& object : *objects) {
    base::Result<std::optional<std::string>> kind = ReadAs(client, object);
    AuditedObject audited;
    if (!kind) {
      audited.key = object.Key;
      audited.error = "reading its content type: " + kind.error().message();
    } else if (!*kind) {
      continue;
    } else {
      base::LogDebug("Reading {}", base::Quote(object.Key));
      try {
        audited = AuditObject(client, classifier, object, **kind, carried.Covers(object.Key),
                              budget, folder_links);
      } catch (const std::bad_alloc&) {
        // Memory that cannot be had leaves this object unread, not the run.
        audited = AuditedObject{};
        audited.key = object.Key;
        audited.error = "out of memory reading it";
      }
    }
    ++result.objects_read;
    for (const audit::Finding& link : audited.links) {
      ++result.verdicts[static_cast<size_t>(link.verdict.verdict)];
      if (link.verdict.old_id) ++result.not_carried_old;
    }
    if (!audited.error.empty()) {
      base::LogError("{}: {}", base::Quote(object.Key), audited.error);
      ++result.unreadable;
    }
    if (!audited.links.empty() || !audited.error.empty())
      result.objects.push_back(std::move(audited));
  }

  if (!previous_key.empty()) {
    base::Result<std::vector<s3ops::Object>> previous = client.ListObjects(previous_key);
    if (!previous) {
      result.error = previous.error().message();
      return result;
    }
    result.compared = true;
    Compare(result, *objects, *previous, carried);
  }
  return result;
}

}  // namespace audit
