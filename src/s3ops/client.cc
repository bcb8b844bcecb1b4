#include "s3ops/client.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "aws/config.h"
#include "aws/s3_service.h"
#include "base/ascii.h"
#include "base/quote.h"

namespace s3ops {
namespace {

// Pause after every page of ListObjects, to pace listings of large folders.
constexpr std::chrono::milliseconds kListPagePause{20};

// The key's extension in lower case: from the last "." of its last path
// segment ("/" and "\" both separate), or "" when that segment has none.
std::string Extension(std::string_view key) {
  for (size_t i = key.size(); i-- > 0;) {
    if (key[i] == '.') return base::AsciiLower(key.substr(i));
    if (key[i] == '/' || key[i] == '\\') break;
  }
  return "";
}

}  // namespace

base::Result<Client> Client::NewClient(std::string bucket, std::string region,
                                       std::string profile) {
  auto config = aws::LoadConfig(region, profile);
  if (!config) return base::FailWrap("loading AWS config", std::move(config.error()));
  auto s3 = aws::S3Service::New(*config);
  if (!s3) return base::FailWrap("loading AWS config", std::move(s3.error()));
  return Client(std::move(*s3), std::move(bucket));
}

base::Result<std::vector<Object>> Client::ListObjects(std::string_view prefix) const {
  std::vector<Object> objects;
  std::string token;
  for (;;) {
    auto page =
        s3_->ListObjectsV2({.bucket = bucket_, .prefix = prefix, .continuation_token = token});
    if (!page) {
      return base::FailWrap(fmt::format("listing objects with prefix {}", base::Quote(prefix)),
                            std::move(page.error()));
    }
    for (aws::ListedObject& entry : page->contents) {
      objects.push_back(Object{std::move(entry.key), entry.size});
    }
    std::this_thread::sleep_for(kListPagePause);
    if (!page->is_truncated || page->next_continuation_token.empty()) return objects;
    token = std::move(page->next_continuation_token);
  }
}

base::Result<std::vector<std::string>> Client::ListFolders(std::string_view prefix) const {
  std::vector<std::string> folders;
  std::string token;
  for (;;) {
    auto page = s3_->ListObjectsV2(
        {.bucket = bucket_, .prefix = prefix, .delimiter = "/", .continuation_token = token});
    if (!page) {
      return base::FailWrap(fmt::format("listing folders with prefix {}", base::Quote(prefix)),
                            std::move(page.error()));
    }
    for (std::string& name : page->common_prefixes) {
      if (name.ends_with('/')) name.pop_back();
      folders.push_back(std::move(name));
    }
    if (!page->is_truncated || page->next_continuation_token.empty()) return folders;
    token = std::move(page->next_continuation_token);
  }
}

base::Result<bool> Client::FolderExists(std::string_view prefix) const {
  auto page = s3_->ListObjectsV2({.bucket = bucket_, .prefix = prefix, .max_keys = 1});
  if (!page) {
    return base::FailWrap(fmt::format("checking folder {}", base::Quote(prefix)),
                          std::move(page.error()));
  }
  return !page->contents.empty();
}

base::Result<Downloaded> Client::Download(std::string_view key) const {
  // The transport reads the whole body and checks it against Content-Length,
  // retrying a body that breaks off.
  auto object = s3_->GetObject(bucket_, key);
  if (!object) {
    // An answer that arrived with a success status broke off in its body.
    const base::ServiceDetails* details = object.error().service();
    const bool body_failed = details != nullptr && details->http_status / 100 == 2;
    return base::FailWrap(
        fmt::format("{} {}", body_failed ? "reading" : "downloading", base::Quote(key)),
        std::move(object.error()));
  }
  return Downloaded{std::move(object->body), std::move(object->content_type)};
}

base::Status Client::Upload(std::string_view key, std::string_view body,
                            std::string_view content_type) const {
  auto done = s3_->PutObject(bucket_, key, body, content_type);
  if (!done)
    return base::FailWrap(fmt::format("uploading {}", base::Quote(key)), std::move(done.error()));
  return {};
}

base::Status Client::CopyObject(std::string_view source_key, std::string_view dest_key) const {
  auto done = s3_->CopyObject(bucket_, source_key, dest_key);
  if (!done) {
    return base::FailWrap(
        fmt::format("copying {} to {}", base::Quote(source_key), base::Quote(dest_key)),
        std::move(done.error()));
  }
  return {};
}

bool IsTextFile(std::string_view key) {
  static const std::string_view kTextExtensions[] = {".html", ".htm", ".css",
                                                     ".xml",  ".js",  ".pdf"};
  const std::string extension = Extension(key);
  for (std::string_view e : kTextExtensions) {
    if (extension == e) return true;
  }
  return false;
}

bool IsPDF(std::string_view key) { return Extension(key) == ".pdf"; }

}  // namespace s3ops
