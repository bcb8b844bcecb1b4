// One batch work item: a source course folder and its year-bumped destination.
// The FolderName records belong to the batch command, which keeps them alive
// (and unchanged) for the whole run; a pair only points at them and is never
// made with a null pointer. Plain value; safe to copy and share read-only
// between threads.
#pragma once

#include "folder/parser.h"

namespace commands {

struct folderPair {
  const folder::FolderName* Source;
  const folder::FolderName* Dest;  // Source->BumpYear()
};

}  // namespace commands
