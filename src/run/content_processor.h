// The content processor that both copy workflows hand to the folder copy
// engine: PDFs (by key extension) go through PDF link rewriting, ZIP
// containers (Office, OpenDocument, EPUB; only handed over when the operator
// opted in to them) through container rewriting, every other processed
// object through text link rewriting, all with the run's ID map.
//
// The processor only reads the map it captures by reference, so the map must
// outlive it; one processor may be called from many threads at once.
#pragma once

#include <string>

#include "idmap/reader.h"
#include "replacer/folder_links.h"
#include "s3ops/copy_folder.h"

namespace run {

// With `list_links`, every processed text object's links are listed in its
// Processed::Links, for a report (containers and PDFs list none).
s3ops::ContentProcessor NewContentProcessor(const idmap::IdMap& ids, bool list_links = false);

// Links into the source folder of one folder pair, as a processor handles
// them in text and (opted-in) containers: counted, and with `rewrite` given
// the destination folder instead.
struct FolderPairLinks {
  std::string bucket;
  std::string source_prefix;  // "25X_01/"
  std::string dest_prefix;    // "26X_01/"
  bool rewrite = false;
};

// The processor of one folder pair: as above, and each object's links into
// the source folder (resolved against its destination key) counted in
// Processed::FolderLinks or, with `links.rewrite`, rewritten and counted
// among its replacements. The processor holds its own copy of `links`.
s3ops::ContentProcessor NewContentProcessor(const idmap::IdMap& ids, const FolderPairLinks& links,
                                            bool list_links = false);

}  // namespace run
