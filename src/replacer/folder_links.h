// Links that lead into a course's own source folder: after a carry-over they
// send next year's students into last year's pages. A link leads there when
// its path, resolved as a browser resolves it from the page that holds it,
// starts with the folder's segment:
//
// - root-relative ("/25X_01/p2.html");
// - relative, resolved against the key the page is stored under, so
//   "p2.html" in 26X_01/ stays in its own folder while "../25X_01/p2.html"
//   leaves it;
// - absolute on one of the bucket's own hosts: the bucket's name itself (a
//   website served under it), its S3 endpoints in virtual-hosted style
//   ("BUCKET.s3.REGION.amazonaws.com") and path style
//   ("s3.REGION.amazonaws.com/BUCKET"), and its website endpoints
//   ("BUCKET.s3-website-REGION.amazonaws.com", "...s3-website.REGION...").
//
// Links are found by a search for the folder's name and a look at the bytes
// around each occurrence, each byte read a bounded number of times; content
// without the name costs one vectorised search.
//
// Pure functions over bytes; safe to call from many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "replacer/links.h"

namespace replacer {

// Which folder links to look for, and what becomes of them.
struct FolderLinkRule {
  std::string bucket;       // the bucket whose hosts count as the page's own
  std::string folder;       // the folder's name, "25X_01" (no slash)
  std::string replacement;  // the folder's name the links get; empty: they are only found
};

// One link into the folder.
struct FolderLink {
  size_t start = 0;    // where the link starts
  size_t end = 0;      // where it ends (the first byte that ends a link)
  size_t segment = 0;  // where its folder segment starts (rule.folder.size() bytes)
};

// The links of `content` that lead into `rule.folder`, in order; relative
// links are resolved against `page_key`, the key the content is read from.
std::vector<FolderLink> FindFolderLinks(std::string_view content, std::string_view page_key,
                                        const FolderLinkRule& rule);

// Adds to `edits` (sorted by position, as ApplyEdits takes them) an edit that
// replaces the folder segment of every link `FindFolderLinks` finds with
// `rule.replacement`, leaving out those that would overlap an edit already
// there. Returns the number of links found (edited or not).
int64_t AddFolderLinkEdits(std::string_view content, std::string_view page_key,
                           const FolderLinkRule& rule, std::vector<Edit>& edits);

}  // namespace replacer
