// The options of one invocation as the command line gave them. Written once
// by the command-line layer before a command body runs, then only read (also
// by batch worker threads).
#pragma once

#include <cstdint>
#include <string>

#include "build_settings.h"

namespace commands {

// The --region the tool assumes when none is given.
inline constexpr const char* kDefaultRegion = "us-west-1";

struct GlobalOptions {
  std::string bucket = build_settings::kDefaultBucket;
  std::string region = kDefaultRegion;
  std::string profile;
  bool execute = false;
  bool verbose = false;
  std::string id_map;
  // --request-payer of copy, batch and audit: "requester" or "" (none).
  std::string request_payer;
};

struct CopyOptions {
  bool force = false;
  std::string memory_limit;           // --memory-limit as given; empty: the default
  std::string rewrite_also;           // --rewrite-also: more kinds to rewrite, "json,docx"
  bool rewrite_folder_links = false;  // --rewrite-folder-links
  std::string report;                 // --report: a page (.html) or a directory; empty: none
};

struct BatchOptions {
  int64_t workers = 1;
  bool continue_on_error = false;
  bool all = false;
  bool force = false;
  std::string resume;                 // progress file of an earlier run; empty: none
  std::string memory_limit;           // --memory-limit as given; empty: the default
  std::string rewrite_also;           // --rewrite-also: more kinds to rewrite, "json,docx"
  bool rewrite_folder_links = false;  // --rewrite-folder-links
  std::string report;                 // --report: a page (.html) or a directory; empty: none
};

struct AuditOptions {
  bool compare = false;
  bool json = false;
  int64_t workers = 1;
  std::string memory_limit;  // --memory-limit as given; empty: the default
  std::string rewrite_also;  // --rewrite-also: kinds judged as a copy with it rewrites them
  std::string report;        // --report: a page (.html) or a directory; empty: none
};

}  // namespace commands
