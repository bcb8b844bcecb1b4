// Steps and texts that the copy, batch and audit commands share, written
// once: checking the worker count against the open-file limit, checking the
// bucket's ACL setting and the permissions a run uses, reading the
// ID map, connecting, parsing listed folder names, the mode line and dry-run
// footer, and the list of objects copied without rewriting. Safe to call
// from any thread (the batch workers share one Client).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "commands/settings.h"
#include "folder/parser.h"
#include "idmap/reader.h"
#include "replacer/kinds.h"
#include "s3ops/client.h"
#include "s3ops/copy_folder.h"

namespace commands {

// Fails with "workers must be between 1 and 200, got N" outside that range.
base::Status CheckWorkers(int64_t workers);

// The most workers that `open_files` descriptors carry, at most `workers`:
// each worker may hold a few connections at once (its own, its read-ahead's,
// and for a moment those of the folder before), and a few descriptors stay
// for the process itself. A workers value out of range is left as it is.
int64_t WorkersForOpenFiles(int64_t workers, int64_t open_files);

// `workers`, or fewer with a warning naming the limit when the open-file
// limit in force would not carry that many.
int64_t FitWorkersToOpenFiles(int64_t workers);

// Sets the process's memory budget for object contents from --memory-limit
// (`text`; empty: base::DefaultMemoryLimit()), and makes freed bodies go
// back to the system (base::ReturnLargeBuffersWhenFreed). Fails with
// "--memory-limit: invalid size ..." on a value that is not a size.
base::Status SetMemoryLimit(std::string_view text);

// The ID map at `path`; fails with "reading ID map: ...".
base::Result<idmap::IdMap> ReadIdMap(const std::string& path);

// A client for the options' bucket, region and profile; fails with
// "connecting to AWS: ...".
base::Result<s3ops::Client> Connect(const GlobalOptions& global);

// The error of a run's first listing: a 403 without --request-payer gains a
// line saying what a Requester Pays bucket asks of its readers.
base::Error FirstListingError(const GlobalOptions& global, base::Error error);

// The course folders among `names` (as ListFolders gives them), sorted by
// their text form, and the names that do not parse, each logged at debug
// level; `skipped` views `names`.
struct ParsedFolders {
  std::vector<folder::FolderName> folders;
  std::vector<std::string_view> skipped;
};
ParsedFolders ParseFolderNames(const std::vector<std::string>& names);

// Finds out, before anything is copied, whether the bucket uses object ACLs
// (the client then carries them) and whether the caller holds every
// permission the copy will use: those that read, checked on `sample_key`
// (an object of a source folder; "" for none), and for an executed run
// those that write, checked under `dest_prefix`. Prints the section
// "--- Bucket Access ---" saying whether ACLs are carried over. Fails with
// "checking permissions: ..." naming a missing permission.
base::Status CheckBucketAccess(std::ostream& out, s3ops::Client& client,
                               std::string_view sample_key, std::string_view dest_prefix,
                               bool execute);

// The kinds --rewrite-also names; fails with "--rewrite-also: unknown kind
// ...", which the command line reports with its usage.
base::Result<replacer::KindSet> ParseRewriteAlso(const std::string& list);

// The engine's test for the objects of those kinds; empty for none.
s3ops::AlsoRewrite AlsoRewriteOf(const replacer::KindSet& kinds);

// The text and help of --rewrite-also, shared by copy, batch and audit.
std::string RewriteAlsoUsage();

// What the header's "Mode:" line says.
std::string_view ModeText(bool execute);

// The closing lines of a dry run.
void PrintDryRunFooter(std::ostream& out);

// The summary line "  Files copied without rewriting: N" and, below it, each
// of `keys` (objects copied with links that could not be read, which may
// still hold old IDs), in the order given. Prints nothing for none.
void PrintNotRewritten(std::ostream& out, const std::vector<std::string>& keys);

// The summary line counting links into the source folder that the copy left
// as they are; nothing when there are none.
void PrintFolderLinksLeft(std::ostream& out, int64_t links);

}  // namespace commands
