// The folder copy engine, the only code that writes to the bucket: copies
// every object under one folder key to the same relative name under another,
// text and PDF objects through a content processor, the rest server-side.
//
// Every object arrives with everything S3 keeps with it. A text or PDF object
// is read with its headers and tags, its content encoding undone, rewritten,
// encoded again in the same form and written with the same headers and tags;
// when nothing was replaced its stored bytes go up unchanged. One whose
// encoding cannot be undone is copied server-side unchanged, with a warning,
// and named in CopyStats::NotRewritten, as is one whose processor could not
// read all of its links.
// Every other object is looked up (HeadObject) and copied server-side, told
// what a copy does not carry by itself; objects over the multipart threshold
// are copied in parts. Where the client carries object ACLs, each object's
// grants are read and written with its copy.
//
// Objects are written one at a time in listing order on the caller's thread,
// with a pause after each successful write. Meanwhile one helper thread per
// run (a kept one, base/kept_thread.h) reads the next object ahead (a text
// or PDF object of a few MB at most, or the lookup and ACL of one copied
// server-side), so that reads cost no wall time. The batch workers each run
// their own folder at once through one shared Client.
//
// Memory: a text or PDF object is read only once the run holds budget for
// it (CopyLimits::budget): its listed size several times over, for the
// stored, decoded, rewritten and encoded bytes that may be alive at once.
// Each stage grows the hold when it needs more; when the budget cannot give
// that at once, the object gives back everything (the next object read
// ahead too), waits its turn for the whole size it now knows, and is read
// and rewritten again. The run waits for memory only while it holds none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/memory_budget.h"
#include "s3ops/client.h"

namespace s3ops {

// A link with a lesson ID that the processor read, for a report.
struct LinkNote {
  std::string Where;  // "line 3, column 14"
  std::string Old;
  std::string New;  // empty: its ID is not in the map, the link is kept
};

// Rewrites one text or PDF object: given its full source key and content,
// returns the new content and the number of replacements, or an error (then
// nothing is written for the object).
struct Processed {
  std::string Content;
  int64_t Replacements = 0;
  // Why some links may have been left unread (old IDs may remain); the
  // object is still written. Empty when every link was read.
  std::string Unread = {};
  // The links it read, when it was made to list them; else empty.
  std::vector<LinkNote> Links = {};
  // Links into the source folder found and left as they are.
  int64_t FolderLinks = 0;
};
using ContentProcessor =
    std::function<base::Result<Processed>(std::string_view key, std::string_view content)>;

// What the engine may hold and how it copies large objects. The defaults are
// S3's own limits; tests lower them to exercise large objects with small ones.
struct CopyLimits {
  // Text and PDF objects are rewritten in memory and go up in one PutObject:
  // a larger one fails.
  int64_t max_rewrite_size = kMaxSinglePut;
  // The most a text or PDF object's body may grow to when its content
  // encoding is undone; a larger one fails (a decompression bomb).
  int64_t max_decoded_size = int64_t{1} << 30;
  // Larger objects are copied server-side in parts (one CopyObject copies at
  // most 5 GiB).
  int64_t multipart_threshold = kMaxSinglePut;
  int64_t part_size = int64_t{512} << 20;  // raised when 10,000 parts would not do
  // What every body held counts against; null for the process's budget
  // (base::ProcessMemoryBudget()), which callers other than tests use.
  base::MemoryBudget* budget = nullptr;
};

// The default limits with the client's configured multipart threshold and
// part size, where its profile sets them; what the commands copy with.
CopyLimits ConfiguredCopyLimits(const Client& client);

// Told on the engine's thread as each object is finished: whether it was
// written, and how many objects the folder holds. For progress displays.
using ObjectFinished = std::function<void(bool written, size_t objects)>;

struct CopyStats {
  int64_t Copied = 0;    // objects written (uploads and server-side copies)
  int64_t Replaced = 0;  // uploads whose processor replaced at least one ID
  int64_t Errors = 0;    // objects that failed at any step
  // Source keys of written text and PDF objects whose links could not all be
  // read (an encoding that cannot be undone, a PDF whose structure could not
  // be read): copied as they are, old IDs and all. Counted in Copied too.
  std::vector<std::string> NotRewritten = {};
  // The links of written objects, each with the object's source key, as
  // the processor listed them (nothing when it lists none).
  std::vector<std::pair<std::string, LinkNote>> Links = {};
  // The source key of each failed object and why it failed.
  std::vector<std::pair<std::string, std::string>> Failures = {};
  // Links into the source folder that written objects keep as they were.
  int64_t FolderLinksLeft = 0;
};

// Whether an object that IsTextFile refuses goes through the processor too
// (the kinds an operator opted in to); empty: none does.
using AlsoRewrite = std::function<bool(std::string_view key)>;

// Asked before each object; true stops the copy there (the request in flight
// has finished, and what was written stays).
using StopRequested = std::function<bool()>;

// The error text of a copy that stopped because it was asked to.
inline constexpr std::string_view kInterrupted = "interrupted";

// Copies every object under `source_prefix` to the same relative name under
// `dest_prefix`, each with everything S3 keeps with it: text and PDF objects
// (and those `also` names) through `process` (their content encoding undone
// and redone), the rest server-side. One object's failure is logged and counted, never fatal.
// When `stop` (if given) answers true before an object, fails with
// kInterrupted. `finished`, when set, hears of every object once it is done.
//
// With WriteMode::kCreateOnly no object already stored under a destination
// key is replaced: writes carry If-None-Match, and where the server refuses
// that on server-side copies the destination is listed once more right
// before the folder's next write and objects found there fail with
// kExistsAtDestination.
base::Result<CopyStats> CopyFolder(const Client& client, std::string_view source_prefix,
                                   std::string_view dest_prefix, const ContentProcessor& process,
                                   const StopRequested& stop = {},
                                   const ObjectFinished& finished = {},
                                   const CopyLimits& limits = {},
                                   WriteMode mode = WriteMode::kReplace,
                                   const AlsoRewrite& also = {});

// The objects under `source_prefix` as CopyListedFolder takes them: listed
// without the pause after the last page, which the copy takes while it
// reads its first object.
base::Result<std::vector<Object>> ListSourceFolder(const Client& client,
                                                   std::string_view source_prefix);

// CopyFolder over the objects `listed` by ListSourceFolder, for a caller
// that has looked at them first (an empty listing copies nothing).
base::Result<CopyStats> CopyListedFolder(
    const Client& client, const std::vector<Object>& listed, std::string_view source_prefix,
    std::string_view dest_prefix, const ContentProcessor& process, const StopRequested& stop = {},
    const ObjectFinished& finished = {}, const CopyLimits& limits = {},
    WriteMode mode = WriteMode::kReplace, const AlsoRewrite& also = {});

}  // namespace s3ops
