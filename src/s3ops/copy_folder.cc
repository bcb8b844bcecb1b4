#include "s3ops/copy_folder.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <variant>

#include "base/log.h"
#include "base/quote.h"
#include "encoding/content_encoding.h"
#include "s3ops/read_ahead.h"

namespace s3ops {
namespace {

// Paces the writes of one run; follows every successful write, never a failure.
constexpr std::chrono::milliseconds kPauseAfterWrite{20};

// The largest object read ahead while another is rewritten. A rewrite holds
// up to three times its object (stored, decoded and new bytes); an object
// read ahead adds at most this much beside it.
constexpr int64_t kMaxReadAheadSize = int64_t{8} << 20;

// Room beyond a rewritten object's size for the IDs it replaces (new IDs
// may be longer) and for small objects' allocation slack.
constexpr int64_t kRewriteSlack = int64_t{64} << 10;

// What rewriting `input` bytes holds besides them: the rewritten copy and,
// for a PDF, the parsed structure that the rewriter keeps alongside (its
// decoded streams have a cap of their own).
int64_t ProcessingBytes(int64_t input, bool pdf) {
  return (pdf ? 2 * input : input + input / 8) + kRewriteSlack;
}

// The most a decoded body may take in a hold of `hold` bytes beside
// `stored` bytes and the decoded body's rewrite: ProcessingBytes inverted,
// so that an object read again with the hold a decoding asked for finds
// exactly that room.
int64_t DecodeRoom(int64_t hold, int64_t stored, bool pdf) {
  const int64_t free = hold - stored - kRewriteSlack;
  if (free <= 0) return 0;
  return pdf ? free / 3 : free / 17 * 8;
}

// The budget a text or PDF object of `size` listed bytes is first read
// with: its stored bytes and their rewrite. Content encodings and bodies
// larger than listed grow it later.
int64_t FirstHold(int64_t size, bool pdf) { return size + ProcessingBytes(size, pdf); }

// How much a stage needs: the bytes it holds in all at its height.
struct Need {
  int64_t bytes = 0;
};

std::string_view RelativeName(std::string_view key, std::string_view source_prefix) {
  if (key.starts_with(source_prefix)) key.remove_prefix(source_prefix.size());
  return key;
}

// One object of a run: where it stands, and its names.
struct Item {
  size_t i;
  size_t n;
  const Object& object;
  std::string_view rel;
  const std::string& dest_key;
};

// The folder= field of a run's per-object log lines: the source folder's
// name, so that lines of folders copied at once can be told apart.
std::string_view FolderField(std::string_view source_prefix) {
  if (source_prefix.ends_with('/')) source_prefix.remove_suffix(1);
  return source_prefix;
}

// Copies objects of one run and logs what became of each; each method
// returns whether the object was written.
class Run {
 public:
  Run(const Client& client, const ContentProcessor& process, const CopyLimits& limits,
      base::LogField folder, WriteMode mode, std::string_view dest_prefix)
      : client_(client),
        process_(process),
        limits_(limits),
        folder_(folder),
        mode_(mode),
        dest_prefix_(dest_prefix) {}

  // A per-object log line, with the folder's field.
  template <typename... Args>
  void Log(base::LogLevel level, fmt::format_string<Args...> format, Args&&... args) const {
    base::LogfWith(level, folder_, format, std::forward<Args>(args)...);
  }

  // Keys the destination listed before the folder's first write (where the
  // journal says the run wrote there before), each left to the proof.
  void Seen(std::set<std::string, std::less<>> keys) const { seen_ = std::move(keys); }

  // Whether an object lies under `dest_key`, as far as a create-only run
  // must look itself: once server-side copies cannot carry the condition,
  // the destination is listed once, right before the next write.
  base::Result<bool> Taken(const std::string& dest_key) const {
    if (mode_ != WriteMode::kCreateOnly) return false;
    // Listed before the folder's first write: a server that ignores the
    // condition must not decide whether it is replaced.
    if (seen_.contains(dest_key)) return true;
    if (client_.CopiesCreateOnly()) return false;
    if (!taken_) {
      base::Result<std::vector<Object>> there = client_.ListObjects(dest_prefix_);
      if (!there) return std::unexpected(there.error());
      taken_.emplace();
      for (Object& o : *there) taken_->insert(std::move(o.Key));
    }
    return taken_->contains(dest_key);
  }

  // An object found under the destination key when the folder looked right
  // before writing: counted as copied when it is proven the run's own
  // write of `expected`, else failed.
  bool InTheWay(const Item& item, const Expected& expected) const {
    if (client_.Proven(item.dest_key, expected)) {
      Log(base::LogLevel::kDebug, "[{}/{}] already written by this run: {}", item.i, item.n,
          item.rel);
      return true;
    }
    // The journal knows of writes of this run to the folder but none to
    // this key: its note may have been lost with the power.
    const Journal* journal = client_.JournalKept();
    const bool unnoted =
        journal != nullptr && journal->AnyUnder(dest_prefix_) && !journal->Find(item.dest_key);
    return Failed(item, "copy",
                  base::Error(fmt::format(
                      "{}: {}{}", base::Quote(item.dest_key), kExistsAtDestination,
                      unnoted ? "; if an earlier run of this folder was cut off by a power loss, "
                                "it may be that run's: carry the folder again with --force"
                              : "")));
  }

  // Copies server-side an object looked up by LookUpSource.
  bool CopyServerSide(const Item& item, const base::Result<SourceObject>& looked_up) const {
    if (!looked_up) return Failed(item, "copy", looked_up.error());
    return CopyWith(item, looked_up->Object.Info);
  }

  // Refuses a text or PDF object too large to go up in one upload, before
  // anything is read.
  bool FitsOneUpload(const Item& item) const {
    if (item.object.Size <= limits_.max_rewrite_size) return true;
    return Failed(item, "process",
                  base::Error(fmt::format("rewriting {}: the object has {} bytes, more than one "
                                          "upload takes ({} bytes)",
                                          base::Quote(item.object.Key), item.object.Size,
                                          limits_.max_rewrite_size)));
  }

  // Rewrites and writes an object read by ReadSource. Sets `replacements`
  // to what the processor replaced in a written object, and `unread` when
  // some of its links could not be read. Returns whether it was written, or
  // the Need of an object whose hold could not grow: it was not written, and
  // is to be read again with that much held.
  std::variant<bool, Need> Rewrite(const Item& item, base::Result<SourceObject> read,
                                   int64_t& replacements, bool& unread,
                                   int64_t& folder_links) const {
    if (!read) return Failed(item, "download", read.error());
    Downloaded* source = &read->Object;
    const std::vector<Tag>& tags = read->Tags;
    base::MemoryHold& hold = read->Hold;
    const bool pdf = IsPDF(item.object.Key);
    const auto stored = [&] { return static_cast<int64_t>(source->Body.capacity()); };

    // The text to rewrite: the body itself, or what its encoding holds.
    const ObjectHeaders& headers = source->Info.Headers;
    encoding::Coding coding = encoding::Coding::kIdentity;
    std::string decoded;
    if (!headers.ContentEncoding.empty()) {
      // Decoded into room the hold covers, tried again in twice the room
      // while the body decodes larger, up to the decoding cap.
      const int64_t cap = limits_.max_decoded_size;
      int64_t room = std::min(cap, std::max(DecodeRoom(hold.bytes(), stored(), pdf), 4 * stored()));
      std::expected<encoding::Decoded, encoding::DecodeError> undone;
      for (;;) {
        const int64_t height = stored() + room + ProcessingBytes(room, pdf);
        if (!hold.Cover(height)) return Need{height};
        undone = encoding::Decode(headers.ContentEncoding, source->Body, static_cast<size_t>(room));
        if (undone || undone.error().kind != encoding::DecodeError::Kind::kTooLarge ||
            room >= cap) {
          break;
        }
        room = std::min(cap, 2 * room);
      }
      if (!undone && undone.error().kind == encoding::DecodeError::Kind::kTooLarge) {
        return Failed(item, "process",
                      base::Error("decoding its content: " + undone.error().message));
      }
      if (!undone) {
        Log(base::LogLevel::kWarning, "[{}/{}] not rewriting links in {}, copying it unchanged: {}",
            item.i, item.n, item.rel, undone.error().message);
        std::string().swap(source->Body);
        unread = CopyWith(item, source->Info);
        return unread;
      }
      coding = undone->coding;
      decoded = std::move(undone->body);
    }
    const bool encoded = coding != encoding::Coding::kIdentity;

    const std::string_view input = encoded ? std::string_view(decoded) : source->Body;
    const int64_t before = stored() + static_cast<int64_t>(decoded.capacity());
    const int64_t processing = ProcessingBytes(static_cast<int64_t>(input.size()), pdf);
    if (!hold.Cover(before + processing)) return Need{before + processing};
    base::Result<Processed> processed = process_(item.object.Key, input);
    if (!processed) return Failed(item, "process", processed.error());
    // A rewrite that came out larger than foreseen is counted as it is; the
    // object starts again if the budget has no room for it.
    const int64_t rewritten = static_cast<int64_t>(processed->Content.capacity());
    if (!hold.Cover(before + rewritten)) return Need{before + rewritten + processing};
    std::string().swap(decoded);

    // What goes up: the stored bytes when nothing was replaced (not encoded
    // again), else the new content in the source's encoding. One object's
    // content is held at a time.
    std::string body;
    if (processed->Replacements <= 0) {
      body = std::move(source->Body);
    } else {
      std::string().swap(source->Body);
      if (encoded) {
        // The encoder's output is at most a little more than its input.
        const int64_t encoding_room = 2 * rewritten + kRewriteSlack;
        if (!hold.Cover(encoding_room)) return Need{std::max(hold.bytes(), encoding_room)};
        auto again = encoding::Encode(coding, processed->Content);
        if (!again) {
          return Failed(item, "process",
                        base::Error::Wrap(
                            fmt::format("encoding it as {} again", encoding::CodingName(coding)),
                            again.error()));
        }
        body = std::move(*again);
      } else {
        body = std::move(processed->Content);
      }
    }
    std::string().swap(processed->Content);

    base::Result<bool> taken = Taken(item.dest_key);
    if (!taken) return Failed(item, "upload", taken.error());
    if (*taken) {
      const Expected expected{
          .Content = {.Size = static_cast<int64_t>(body.size()), .Sha256 = ContentSha256(body)},
          .Headers = &headers,
          .Tags = &tags};
      if (!InTheWay(item, expected)) return false;
    } else if (base::Status uploaded =
                   client_.Upload(item.dest_key, body, headers, tags, mode_,
                                  processed->Unread.empty() ? processed->Replacements : -1);
               !uploaded) {
      return Failed(item, "upload", uploaded.error());
    }
    replacements = processed->Replacements;
    links_ = std::move(processed->Links);
    folder_links = processed->FolderLinks;
    if (!processed->Unread.empty()) {
      unread = true;
      Log(base::LogLevel::kWarning,
          "[{}/{}] links in {} may keep old IDs, copied without rewriting them: {}", item.i, item.n,
          item.rel, processed->Unread);
    }
    if (replacements <= 0) {
      Log(base::LogLevel::kInfo, "[{}/{}] Copied (no URLs to replace): {}", item.i, item.n,
          item.rel);
    } else {
      Log(base::LogLevel::kInfo, "[{}/{}] Copied with {} replacement(s): {}", item.i, item.n,
          replacements, item.rel);
    }
    return true;
  }

 private:
  bool CopyWith(const Item& item, const ObjectInfo& info) const {
    Expected expected{.Content = {.Size = info.Size,
                                  .SourceKey = item.object.Key,
                                  .SourceEtag = info.ETag,
                                  .SourceVersion = info.VersionId},
                      .Headers = &info.Headers};
    base::Result<bool> taken = Taken(item.dest_key);
    if (!taken) return Failed(item, "copy", taken.error());
    base::Status copied;
    if (*taken && info.Size > limits_.multipart_threshold) {
      // A copy in parts sets its tags after the object is stored, and not
      // every server takes its grants with the upload: a run that died in
      // between left its object without them.
      expected.TagsSetAfter = true;
      expected.GrantsSetAfter = true;
      if (!InTheWay(item, expected)) return false;
      auto tags = client_.Tags(item.object.Key);
      if (!tags) return Failed(item, "copy", tags.error());
      copied = client_.SetGrants(item.dest_key, info.Headers.Grants);
      if (copied && !tags->empty()) copied = client_.SetTags(item.dest_key, *tags);
    } else if (*taken) {
      if (!InTheWay(item, expected)) return false;
    } else if (info.Size > limits_.multipart_threshold) {
      // One CopyObject cannot do it; a multipart upload is told the tags too.
      auto tags = client_.Tags(item.object.Key);
      if (!tags) return Failed(item, "copy", tags.error());
      copied =
          client_.CopyObjectInParts(item.object.Key, item.dest_key, info.Size, limits_.part_size,
                                    info.Headers, *tags, mode_, info.ETag, info.VersionId);
    } else {
      // A copy that replaces the stored headers is told the tags as well;
      // an answer without a count may hide tags the caller cannot read.
      std::vector<Tag> tags;
      if (info.Headers.StoredAwsChunked && info.TagCount.value_or(1) > 0) {
        auto read = client_.Tags(item.object.Key);
        if (!read) return Failed(item, "copy", read.error());
        tags = std::move(*read);
      }
      copied = client_.CopyObject(item.object.Key, item.dest_key, info.Headers, mode_, info.Size,
                                  tags, info.ETag, info.VersionId);
      if (!copied && copied.error().message().find(kConditionRefused) != std::string::npos) {
        taken = Taken(item.dest_key);
        if (!taken) return Failed(item, "copy", taken.error());
        if (*taken) {
          if (!InTheWay(item, expected)) return false;
          copied = {};
        } else {
          copied = client_.CopyObject(item.object.Key, item.dest_key, info.Headers, mode_,
                                      info.Size, tags, info.ETag, info.VersionId);
        }
      }
    }
    if (!copied) return Failed(item, "copy", Refusal(item, info, copied.error()));
    Log(base::LogLevel::kInfo, "[{}/{}] Copied (binary): {}", item.i, item.n, item.rel);
    return true;
  }

  // Why a copy was refused. A server copies the source's tags by itself
  // and refuses (403) to copy tags the caller may not read, so where the
  // answer showed no tag count, a refusal of the tags' read names that.
  base::Error Refusal(const Item& item, const ObjectInfo& info, const base::Error& error) const {
    const base::ServiceDetails* details = error.service();
    if (details == nullptr || details->http_status != 403 || info.TagCount) return error;
    base::Result<std::vector<Tag>> tags = client_.Tags(item.object.Key);
    const base::ServiceDetails* read = tags ? nullptr : tags.error().service();
    if (read == nullptr || read->http_status != 403) return error;
    return base::Error::Wrap(error.message(), tags.error());
  }

  bool Failed(const Item& item, std::string_view step, const base::Error& error) const {
    Log(base::LogLevel::kError, "[{}/{}] Failed to {} {}: {}", item.i, item.n, step, item.rel,
        error.message());
    failure_ = fmt::format("{}: {}", step, error.message());
    return false;
  }

  const Client& client_;
  const ContentProcessor& process_;
  const CopyLimits& limits_;
  base::LogField folder_;
  const WriteMode mode_;
  const std::string_view dest_prefix_;
  mutable std::optional<std::set<std::string, std::less<>>> taken_;
  mutable std::set<std::string, std::less<>> seen_;

 public:
  // Why the last object failed, and the links of the last object written
  // through the processor; each taken once by the loop.
  std::string TakeFailure() const { return std::exchange(failure_, {}); }
  std::vector<LinkNote> TakeLinks() const { return std::exchange(links_, {}); }

 private:
  mutable std::string failure_;
  mutable std::vector<LinkNote> links_;
};

}  // namespace

CopyLimits ConfiguredCopyLimits(const Client& client) {
  CopyLimits limits;
  if (client.MultipartThreshold() > 0) limits.multipart_threshold = client.MultipartThreshold();
  if (client.MultipartChunkSize() > 0) limits.part_size = client.MultipartChunkSize();
  return limits;
}

base::Result<std::vector<Object>> ListSourceFolder(const Client& client,
                                                   std::string_view source_prefix) {
  return client.ListObjects(source_prefix, LastPagePause::kCaller);
}

base::Result<CopyStats> CopyFolder(const Client& client, std::string_view source_prefix,
                                   std::string_view dest_prefix, const ContentProcessor& process,
                                   const StopRequested& stop, const ObjectFinished& finished,
                                   const CopyLimits& limits, WriteMode mode,
                                   const AlsoRewrite& also) {
  base::Result<std::vector<Object>> listed = ListSourceFolder(client, source_prefix);
  if (!listed) return std::unexpected(listed.error());
  if (listed->empty()) {
    return base::Fail(
        fmt::format("source folder {} is empty or does not exist", base::Quote(source_prefix)));
  }
  return CopyListedFolder(client, *listed, source_prefix, dest_prefix, process, stop, finished,
                          limits, mode, also);
}

base::Result<CopyStats> CopyListedFolder(const Client& client, const std::vector<Object>& listed,
                                         std::string_view source_prefix,
                                         std::string_view dest_prefix,
                                         const ContentProcessor& process, const StopRequested& stop,
                                         const ObjectFinished& finished, const CopyLimits& limits,
                                         WriteMode mode, const AlsoRewrite& also) {
  const auto rewrites = [&also](std::string_view key) {
    return IsTextFile(key) || (also && also(key));
  };
  const size_t n = listed.size();
  const Run run(client, process, limits, base::LogField{"folder", FolderField(source_prefix)}, mode,
                dest_prefix);
  const int64_t max_read_ahead = std::min(limits.max_rewrite_size, kMaxReadAheadSize);
  base::MemoryBudget& budget =
      limits.budget != nullptr ? *limits.budget : base::ProcessMemoryBudget();
  ReadAhead ahead(client, limits.max_rewrite_size, &budget);
  // Starts reading the object at position `from` (none past the end): one
  // copied server-side is looked up, one to rewrite read when it is small
  // enough to be held beside the one in hand and the budget has room for it
  // now.
  const auto read_next = [&](size_t from) {
    if (from >= n || ahead.Pending()) return;
    const Object& next = listed[from];
    if (!rewrites(next.Key)) {
      ahead.StartLookUp(next.Key);
    } else if (next.Size <= max_read_ahead) {
      ahead.Start(next.Key, FirstHold(next.Size, IsPDF(next.Key)));
    }
  };
  // Objects the journal holds as finished writes of this run (an earlier
  // attempt of it) and that the destination lists as they were written:
  // counted with the replacements noted then, neither read nor written
  // again. -1: not one of them.
  std::vector<int64_t> carried(n, -1);
  if (const Journal* journal = client.JournalKept();
      journal != nullptr && journal->AnyUnder(dest_prefix)) {
    base::Result<std::vector<Object>> there = client.ListObjects(dest_prefix);
    if (!there) return std::unexpected(there.error());
    std::map<std::string_view, const Object*> by_key;
    std::set<std::string, std::less<>> seen;
    for (const Object& o : *there) {
      by_key.emplace(o.Key, &o);
      seen.insert(o.Key);
    }
    run.Seen(std::move(seen));
    for (size_t i = 0; i < n; ++i) {
      const std::string dest_key =
          fmt::format("{}{}", dest_prefix, RelativeName(listed[i].Key, source_prefix));
      auto found = by_key.find(dest_key);
      if (found == by_key.end()) continue;
      std::optional<JournalEntry> entry = journal->Find(dest_key);
      if (!entry || !entry->Outcome) continue;
      const WriteOutcome& outcome = *entry->Outcome;
      const bool rewritten = rewrites(listed[i].Key);
      if (rewritten && outcome.Replacements < 0) continue;  // its count is not known
      if (!SameAsOutcome(outcome, found->second->ETag, found->second->Size,
                         found->second->LastModified)) {
        continue;
      }
      carried[i] = rewritten ? outcome.Replacements : 0;
    }
  }
  const auto read_next_unwritten = [&](size_t from) {
    while (from < n && carried[from] >= 0) ++from;
    read_next(from);
  };

  // Reads and rewrites the text or PDF object `item`, `read` ahead or not.
  // Fails only when the run was stopped while it waited for memory.
  const auto rewrite = [&](const Item& item, std::optional<base::Result<SourceObject>> read,
                           int64_t& replacements, bool& unread,
                           int64_t& folder_links) -> base::Result<bool> {
    const Object& object = item.object;
    int64_t need = FirstHold(object.Size, IsPDF(object.Key));
    for (;;) {
      if (read && !*read && OverBudget(read->error())) read.reset();  // read ahead in too little
      if (!read) {
        // Nothing of this run may be held while it waits: a waiter that
        // holds budget could wait for itself.
        if (ahead.Pending()) (void)ahead.Take();
        std::optional<base::MemoryHold> hold = budget.Acquire(need, stop);
        if (!hold) return base::Fail(std::string(kInterrupted));
        read = ReadSource(client, object.Key, limits.max_rewrite_size, std::move(*hold));
        if (!*read && OverBudget(read->error())) {
          // Longer than listed: twice the room, until it fits.
          need = 2 * std::max(need, object.Size);
          read.reset();
          continue;
        }
        read_next_unwritten(item.i);
      }
      std::variant<bool, Need> done =
          run.Rewrite(item, std::move(*read), replacements, unread, folder_links);
      read.reset();
      if (const bool* written = std::get_if<bool>(&done)) return *written;
      need = std::max(need, std::get<Need>(done).bytes);
      replacements = 0;
      unread = false;
      run.Log(base::LogLevel::kDebug, "[{}/{}] waiting for {} bytes of memory to rewrite {}",
              item.i, item.n, need, item.rel);
    }
  };

  // The listing's closing pause, with the first read under way.
  read_next_unwritten(0);
  std::this_thread::sleep_for(kListPagePause);

  CopyStats stats;
  for (size_t i = 1; i <= n; ++i) {
    if (stop && stop()) return base::Fail(std::string(kInterrupted));
    const Object& object = listed[i - 1];
    const std::string_view rel = RelativeName(object.Key, source_prefix);
    const std::string dest_key = fmt::format("{}{}", dest_prefix, rel);
    run.Log(base::LogLevel::kDebug, "[{}/{}] Processing: {}", i, n, rel);
    const Item item{i, n, object, rel, dest_key};
    int64_t replacements = 0;
    bool written = false;
    bool unread = false;
    if (carried[i - 1] >= 0) {
      run.Log(base::LogLevel::kInfo, "[{}/{}] Copied (already written by this run): {}", i, n, rel);
      read_next_unwritten(i);
      if (finished) finished(true, n);
      ++stats.Copied;
      if (carried[i - 1] > 0) ++stats.Replaced;
      continue;
    }
    int64_t folder_links = 0;
    // Memory that cannot be had fails the object in hand, not the process.
    try {
      // The destination is listed once, before the folder's first write,
      // where server-side copies cannot carry the condition.
      if (base::Result<bool> taken = run.Taken(dest_key); !taken) {
        return std::unexpected(taken.error());
      }
      if (!rewrites(object.Key)) {
        base::Result<SourceObject> looked_up =
            ahead.Pending() == object.Key ? ahead.Take() : LookUpSource(client, object.Key);
        read_next_unwritten(i);
        written = run.CopyServerSide(item, looked_up);
      } else if (ahead.Pending() == object.Key) {
        base::Result<SourceObject> read = ahead.Take();
        read_next_unwritten(i);
        base::Result<bool> done =
            rewrite(item, std::move(read), replacements, unread, folder_links);
        if (!done) return std::unexpected(done.error());
        written = *done;
      } else if (run.FitsOneUpload(item)) {
        base::Result<bool> done = rewrite(item, std::nullopt, replacements, unread, folder_links);
        if (!done) return std::unexpected(done.error());
        written = *done;
      } else {
        read_next_unwritten(i);
      }
    } catch (const std::bad_alloc&) {
      written = false;
      replacements = 0;
      unread = false;
      run.Log(base::LogLevel::kError, "[{}/{}] Failed to process {}: out of memory", i, n, rel);
      (void)run.TakeFailure();
      stats.Failures.emplace_back(object.Key, "process: out of memory");
    }
    if (finished) finished(written, n);
    if (std::string failure = run.TakeFailure(); !failure.empty() && !written) {
      stats.Failures.emplace_back(object.Key, std::move(failure));
    }
    for (LinkNote& link : run.TakeLinks()) stats.Links.emplace_back(object.Key, std::move(link));
    if (!written) {
      ++stats.Errors;
      continue;
    }
    ++stats.Copied;
    if (replacements > 0) ++stats.Replaced;
    if (unread) stats.NotRewritten.push_back(object.Key);
    stats.FolderLinksLeft += folder_links;
    std::this_thread::sleep_for(kPauseAfterWrite);
  }
  return stats;
}

}  // namespace s3ops
