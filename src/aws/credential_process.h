// Credentials from an external command (a profile's credential_process).
//
// The command line comes from the operator's own config file and is run as
// the AWS CLI runs it on Unix: by /bin/sh -c, with the tool's environment,
// standard input and standard error (so that a command may prompt), and its
// standard output captured. The output must be the JSON document of version 1:
//   {"Version": 1, "AccessKeyId": "...", "SecretAccessKey": "...",
//    "SessionToken": "...", "Expiration": "2026-01-15T09:30:00Z"}
// (SessionToken and Expiration optional). Error messages never repeat the
// output: it may hold secrets.
//
// Thread-safe (the pipe is close-on-exec, so concurrent spawns do not inherit
// it). Blocks until the command ends or the time-out kills it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "aws/credentials.h"
#include "base/error.h"

namespace aws {

base::Result<Credentials> RunCredentialProcess(const std::string& command,
                                               std::chrono::milliseconds timeout);

// Decodes what the command printed.
base::Result<Credentials> DecodeCredentialProcessOutput(std::string_view output);

}  // namespace aws
