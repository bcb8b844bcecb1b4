/*
 * Carries out the setup checks that the copy, batch and audit commands run around their work, and
 * prints the texts they share. Option text as the command line gave it becomes a memory budget, a
 * fitted worker count, a KindSet, a connected Client, or an error wrapped with the option or step
 * it came from. CheckBucketAccess needs a connected Client and must run before any copy, since it
 * also tells that client which ACLs to carry. The functions keep no state of their own; they
 * change only the shared budget and client.
 */
#include "commands/shared_steps.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "base/byte_size.h"
#include "base/large_buffer.h"
#include "base/log.h"
#include "base/memory_budget.h"
#include "base/open_files.h"
#include "base/quote.h"
#include "run/worker_pool.h"
#include "s3ops/access_check.h"

namespace commands {

// An empty text takes the default. A failed parse returns before SetLimit, so the budget stays as
// it was.
base::Status SetMemoryLimit(std::string_view text) {
  int64_t limit = 0;
  if (text.empty()) {
    limit = base::DefaultMemoryLimit();
  } else {
    base::Result<int64_t> parsed = base::ParseByteSize(text);
    if (!parsed) return base::FailWrap("--memory-limit", parsed.error());
    limit = *parsed;
  }
  base::ProcessMemoryBudget().SetLimit(limit);
  // Bodies given back to the budget must be given back to the system too.
  base::ReturnLargeBuffersWhenFreed();
  base::LogDebug("memory for object contents: {}", base::FormatByteSize(limit));
  return {};
}

// Both ends are allowed: 1 and run::kMaxWorkers pass, while 0 and negatives fail.
base::Status CheckWorkers(int64_t workers) {
  if (workers >= 1 && workers <= run::kMaxWorkers) return {};
  return base::Fail(
      fmt::format("workers must be between 1 and {}, got {}", run::kMaxWorkers, workers));
}

namespace {

// Descriptors one worker may hold: a connection each for its folder, its
// read-ahead and the ACL read beside it, doubled for the moment a finishing
// folder's handles overlap the next one's, and doubled again for a
// connection being replaced.
constexpr int64_t kFilesPerWorker = 12;
// Standard streams, the progress file, the ID map, name lookups and the like.
constexpr int64_t kFilesKeptBack = 32;

}  // namespace

// Out-of-range counts come back unchanged so CheckWorkers still reports them. With 1024
// descriptors and 100 workers, (1024 - 32) / 12 = 82 workers fit. With 40 descriptors the room is
// 0, and with 20 it is -1; both are raised to 1, so a run keeps at least one worker.
int64_t WorkersForOpenFiles(int64_t workers, int64_t open_files) {
  if (workers < 1 || workers > run::kMaxWorkers) return workers;
  const int64_t room = (open_files - kFilesKeptBack) / kFilesPerWorker;
  return std::clamp<int64_t>(room, 1, workers);
}

// There is no warning when the count fits or is out of range, because WorkersForOpenFiles then
// returns it as given.
int64_t FitWorkersToOpenFiles(int64_t workers) {
  const int64_t limit = base::OpenFileLimit();
  const int64_t fitted = WorkersForOpenFiles(workers, limit);
  if (fitted < workers) {
    base::LogWarning(
        "The open-file limit of {} (ulimit -n, raised as far as the hard limit lets it) is too low "
        "for {} workers; running {} worker(s)",
        limit, workers, fitted);
  }
  return fitted;
}

base::Result<idmap::IdMap> ReadIdMap(const std::string& path) {
  base::Result<idmap::IdMap> ids = idmap::ReadCSV(path);
  if (!ids) return base::FailWrap("reading ID map", ids.error());
  return ids;
}

// The payer value is checked before any connection is made and compared exactly, so "Requester"
// fails.
base::Result<s3ops::Client> Connect(const GlobalOptions& global) {
  if (!global.request_payer.empty() && global.request_payer != "requester") {
    return base::Fail(fmt::format("--request-payer: the only value is requester, not {}",
                                  base::Quote(global.request_payer)));
  }
  base::Result<s3ops::Client> client = s3ops::Client::NewClient(
      global.bucket, global.region, global.profile, global.request_payer == "requester");
  if (!client) return base::FailWrap("connecting to AWS", client.error());
  return client;
}

// Errors without service details or with another status pass through unchanged, as do runs that
// already set --request-payer. The hint is appended while the service details are kept, so callers
// can still read the status.
base::Error FirstListingError(const GlobalOptions& global, base::Error error) {
  const base::ServiceDetails* details = error.service();
  if (details == nullptr || details->http_status != 403 || !global.request_payer.empty()) {
    return error;
  }
  return base::Error::FromService(
      error.message() +
          "\nif the bucket is Requester Pays, run again with --request-payer requester",
      *details);
}

// Names that fail to parse are kept as views into `names`, which must outlive the result. Folders
// are sorted by String(), so the order does not follow the listing's.
ParsedFolders ParseFolderNames(const std::vector<std::string>& names) {
  ParsedFolders parsed;
  for (const std::string& name : names) {
    base::Result<folder::FolderName> folder = folder::Parse(name);
    if (!folder) {
      base::LogDebug("Skipping {}: {}", base::Quote(name), folder.error().message());
      parsed.skipped.push_back(name);
      continue;
    }
    parsed.folders.push_back(std::move(*folder));
  }
  std::ranges::sort(parsed.folders, {}, &folder::FolderName::String);
  return parsed;
}

// Reads are always checked, and writes only for an executed run. The client learns which ACLs to
// carry only after every check passes, so a failure changes the client and prints nothing.
base::Status CheckBucketAccess(std::ostream& out, s3ops::Client& client,
                               std::string_view sample_key, std::string_view dest_prefix,
                               bool execute) {
  base::Result<s3ops::BucketAccess> access = s3ops::CheckReadAccess(client, sample_key);
  if (!access) return base::FailWrap("checking permissions", access.error());
  if (execute) {
    if (base::Status writes = s3ops::CheckWriteAccess(client, dest_prefix, *access); !writes) {
      return base::FailWrap("checking permissions", writes.error());
    }
  }
  client.CarryAcls(access->Acls);
  if (!access->Unsupported.empty()) {
    base::LogWarning("Object ACLs are not carried: the server does not support them ({})",
                     access->Unsupported);
  }
  fmt::print(out, "--- Bucket Access ---\n");
  fmt::print(out, "  Object ACLs: {}\n\n", s3ops::AclPlanText(*access));
  return {};
}

std::string_view ModeText(bool execute) {
  return execute ? "LIVE" : "DRY RUN (use --execute to make changes)";
}

void PrintDryRunFooter(std::ostream& out) {
  fmt::print(out, "--- DRY RUN ---\n");
  fmt::print(out, "No changes were made. To execute, run again with --execute\n");
}

base::Result<replacer::KindSet> ParseRewriteAlso(const std::string& list) {
  base::Result<replacer::KindSet> kinds = replacer::KindSet::Parse(list);
  if (!kinds) return base::FailWrap("--rewrite-also", kinds.error());
  return kinds;
}

// An empty set gives an empty test. Otherwise the lambda holds its own copy of the set, so it
// stays valid after `kinds` is gone.
s3ops::AlsoRewrite AlsoRewriteOf(const replacer::KindSet& kinds) {
  if (kinds.Empty()) return {};
  return [kinds](std::string_view key) { return kinds.Covers(key); };
}

std::string RewriteAlsoUsage() {
  return "Also rewrite links in these kinds (comma-separated, or all)";
}

void PrintNotRewritten(std::ostream& out, const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  fmt::print(out, "  Files copied without rewriting: {}\n", keys.size());
  for (const std::string& key : keys) fmt::print(out, "    - {}\n", base::EscapeControls(key));
}

void PrintFolderLinksLeft(std::ostream& out, int64_t links) {
  if (links == 0) return;
  fmt::print(out, "  Links into the source folder left as they are: {}\n", links);
}

}  // namespace commands
