// A small command tree for the facility's tests: root "app" with persistent
// --bucket (text, default "b.example.com"), --verbose (switch) and --id-map
// (text); "run <target>" taking exactly one argument, with --force (switch)
// and --workers (int, default 1); "version" taking any arguments. It records
// what the parser wrote and which hooks and bodies ran. Test-only.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"

namespace cli {

struct TestTree {
  std::string bucket;
  bool verbose = false;
  std::string id_map;
  bool force = false;
  int64_t workers = 0;

  std::vector<std::string> events;  // "hook", "run x y", "version"
  std::string fail_with;            // when set, the run body fails with it
  int exit_with = 0;                // the exit status the run body chooses

  Command root{"app", "An app", "App does things\nwith folders.\n"};
  Command* run = nullptr;
  Command* version = nullptr;

  std::ostringstream out, err;

  TestTree() {
    root.persistent_flags.Text(&bucket, "bucket", "b.example.com", "Bucket name");
    root.persistent_flags.Switch(&verbose, "verbose", false, "Enable debug logging");
    root.persistent_flags.Text(&id_map, "id-map", "", "Path to ID map");
    root.before_run = [this] { events.push_back(verbose ? "hook verbose" : "hook"); };

    auto run_cmd = std::make_unique<Command>("run <target>", "Run one target", "Runs one target.");
    run_cmd->args = ExactArgs(1);
    run_cmd->flags.Switch(&force, "force", false, "Allow overwriting");
    run_cmd->flags.Int(&workers, "workers", 1, "Number of workers (1-200)");
    run_cmd->run = [this](const Invocation& in) -> base::Result<int> {
      std::string event = "run";
      for (const std::string& arg : in.args) event += " " + arg;
      events.push_back(event);
      in.out << "running\n";
      if (!fail_with.empty()) return base::Fail(fail_with);
      return exit_with;
    };
    run = &root.AddCommand(std::move(run_cmd));

    auto version_cmd = std::make_unique<Command>("version", "Print version information");
    version_cmd->run = [this](const Invocation& in) -> base::Result<int> {
      events.push_back("version");
      in.out << "app v1\n";
      return {};
    };
    version = &root.AddCommand(std::move(version_cmd));
  }

  base::Result<int> Execute(std::vector<std::string> args,
                            const std::function<void()>& at_end = {}) {
    return cli::Execute(root, args, out, err, at_end);
  }
};

}  // namespace cli
