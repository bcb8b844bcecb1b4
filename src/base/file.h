// Reading whole files, and the system's error texts as our messages show
// them. Pure functions of the file system; thread-safe.
#pragma once

#include <string>

#include "base/error.h"

namespace base {

// How ReadFile failed, for callers that treat a missing file as normal or
// word the failure themselves.
struct ReadFileFailure {
  bool opening = false;  // open failed (else a read did)
  int error_number = 0;  // errno of the failed call
};

// The whole content of the file at `path`. Fails with "reading PATH: <the
// system's text>" ("reading /x: No such file or directory") and, when
// `failure` is given, fills it in.
Result<std::string> ReadFile(const std::string& path, ReadFileFailure* failure = nullptr);

// The system's text for the errno value `error_number` as it reads inside a
// longer message, first letter in lower case: "no such file or directory".
std::string ErrnoText(int error_number);

}  // namespace base
