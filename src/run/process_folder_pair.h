// One folder of an executed run: lists the source folder (nothing listed: it
// does not exist) and copies what was listed into its destination folder
// with the folder copy engine and the content processor. Any failed file
// makes the whole folder count as failed.
// The existence check and the failed-files text are shared with the copy and
// audit commands.
//
// Called from the batch command's main thread or from its worker threads at
// once; it only reads the client, the names and the map.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "folder/parser.h"
#include "idmap/reader.h"
#include "s3ops/client.h"
#include "s3ops/copy_folder.h"

namespace run {

// Fails unless something lies under `source_key`: a failed request is wrapped
// in `context`, and a folder with nothing in it fails with `missing`, which
// each command words its own way.
base::Status CheckSourceExists(const s3ops::Client& client, const std::string& source_key,
                               std::string_view context, std::string missing);

// "3 files had errors during copy".
std::string FilesHadErrors(int64_t errors);

// The folder's counts on success. Fails with "checking source: ...",
// "source folder %q does not exist", the engine's error unchanged (among
// them s3ops::kInterrupted when `stop` answered true), or "%d files had
// errors during copy". `finished` hears of every object copied or failed.
// `mode` says whether objects already at the destination may be replaced;
// `also` names objects beyond the text and PDF files to rewrite. Links into
// the source folder are counted, or with `rewrite_folder_links` pointed at
// the destination folder. `list_links` has the processor list the links it
// reads (CopyStats::Links). On failure, `failed_stats` (when given) receives
// the counts of a copy that ran to its end with failed objects.
base::Result<s3ops::CopyStats> processFolderPair(
    const s3ops::Client& client, const folder::FolderName& source, const folder::FolderName& dest,
    const idmap::IdMap& ids, const s3ops::StopRequested& stop = {},
    const s3ops::ObjectFinished& finished = {}, s3ops::WriteMode mode = s3ops::WriteMode::kReplace,
    const s3ops::AlsoRewrite& also = {}, bool rewrite_folder_links = false, bool list_links = false,
    s3ops::CopyStats* failed_stats = nullptr);

}  // namespace run
