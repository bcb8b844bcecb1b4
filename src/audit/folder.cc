#include "audit/folder.h"

#include <algorithm>
#include <map>
#include <new>
#include <optional>

#include <fmt/format.h>

#include "audit/kinds.h"
#include "audit/zip_reader.h"
#include "base/log.h"
#include "base/quote.h"
#include "encoding/content_encoding.h"
#include "replacer/container.h"
#include "s3ops/copy_folder.h"

namespace audit {
namespace {

std::string_view RelativeName(std::string_view key, std::string_view folder_key) {
  if (key.starts_with(folder_key)) key.remove_prefix(folder_key.size());
  return key;
}

// The links of one object, read and decoded as the copy reads it.
// `kind` names text the copy does not rewrite by default, empty for what it
// rewrites; `carried` says the run's --rewrite-also names that kind.
AuditedObject AuditObject(const s3ops::Client& client, const audit::Classifier& classifier,
                          const s3ops::Object& object, const std::string& kind, bool carried) {
  // The copy's limits: what it would refuse to rewrite is not read either.
  const s3ops::CopyLimits limits;
  AuditedObject audited;
  audited.key = object.Key;
  if (object.Size > limits.max_rewrite_size) {
    audited.error = fmt::format("the object has {} bytes, more than one upload takes ({} bytes)",
                                object.Size, limits.max_rewrite_size);
    return audited;
  }
  base::Result<s3ops::Downloaded> read = client.Download(object.Key, limits.max_rewrite_size);
  if (!read) {
    audited.error = read.error().message();
    return audited;
  }
  std::string decoded;
  const std::string& encoding = read->Info.Headers.ContentEncoding;
  if (!encoding.empty()) {
    auto undone =
        encoding::Decode(encoding, read->Body, static_cast<size_t>(limits.max_decoded_size));
    if (!undone) {
      audited.error = "decoding its content: " + undone.error().message;
      return audited;
    }
    decoded = std::move(undone->body);
    std::string().swap(read->Body);
  }
  const std::string_view content = encoding.empty() ? std::string_view(read->Body) : decoded;
  if (audit::ContainerKind(object.Key)) {
    const audit::ZipLimits zip_limits{.max_total_size =
                                          static_cast<size_t>(limits.max_decoded_size)};
    base::Status read_all = audit::ForEachZipTextEntry(
        content, zip_limits, [&](std::string_view name, std::string_view text) {
          // Read as the copy reads it: field instructions joined, formulas
          // quotes decoded (columns count in that text).
          const std::string view = replacer::ContainerEntryText(name, text);
          for (audit::Finding& link : carried ? audit::ScanText(view, classifier)
                                              : audit::ScanNotCarried(view, kind, classifier)) {
            link.at.entry = std::string(name);
            audited.links.push_back(std::move(link));
          }
        });
    if (!read_all) audited.error = read_all.error().message();
  } else if (!kind.empty() && !carried) {
    audited.links = audit::ScanNotCarried(content, kind, classifier);
  } else if (s3ops::IsPDF(object.Key)) {
    audit::PdfScan scan = audit::ScanPdf(content, classifier);
    audited.links = std::move(scan.links);
    if (!scan.error.empty()) audited.error = "reading its PDF structure: " + scan.error;
  } else {
    audited.links = audit::ScanText(content, classifier);
  }
  return audited;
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
         not_carried_old > 0 || Count(audit::Verdict::kUnreachable) > 0 || missing > 0 ||
         differing > 0;
}

FolderAudit AuditFolder(const s3ops::Client& client, const audit::Classifier& classifier,
                        const std::string& folder_key, const std::string& previous_key,
                        const replacer::KindSet& carried) {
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
        audited = AuditObject(client, classifier, object, **kind, carried.Covers(object.Key));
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
