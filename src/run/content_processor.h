// The content processor that both copy workflows hand to the folder copy
// engine: PDFs (by key extension) go through PDF link rewriting, ZIP
// containers (Office, OpenDocument, EPUB; only handed over when the operator
// opted in to them) through container rewriting, every other processed
// object through text link rewriting, all with the run's ID map.
//
// The processor only reads the map it captures by reference, so the map must
// outlive it; one processor may be called from many threads at once.
#pragma once

#include "idmap/reader.h"
#include "s3ops/copy_folder.h"

namespace run {

// With `list_links`, every processed text object's links are listed in its
// Processed::Links, for a report (containers and PDFs list none).
s3ops::ContentProcessor NewContentProcessor(const idmap::IdMap& ids, bool list_links = false);

}  // namespace run
