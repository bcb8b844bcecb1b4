/*
 * Builds the coursecarry command tree: a root command with persistent flags for bucket, region,
 * profile, dry run, logging and ID map, with the copy, batch, audit and version subcommands under
 * it. Each builder binds its flags by pointer to fields of the caller's Options. Its run lambda
 * reads those same fields by reference, so parsed values reach runCopy, runBatch or runAudit with
 * no copying step. That also means the Options object must outlive the returned tree. The root's
 * before_run picks the log level from --verbose.
 */
#include "commands/command_tree.h"

#include <fmt/format.h>

#include "base/log.h"
#include "build_settings.h"
#include "commands/audit.h"
#include "commands/batch.h"
#include "commands/copy.h"
#include "commands/exit_status.h"
#include "commands/shared_steps.h"

namespace commands {
namespace {

// The paragraph of copy's and batch's help on the kinds rewritten on request.
std::string RewriteAlsoHelp() {
  // Returned as std::string rather than a const char*, because each caller's help text starts with
  // joined string literals, and `literal + literal` would not compile. One std::string operand
  // makes every `+` in the chain valid.
  return "Links are rewritten in HTML, CSS, JS, XML and PDF files; every other\n"
         "file is copied as it is. --rewrite-also adds kinds: json, svg, vtt, md,\n"
         "txt (as text), docx, pptx, xlsx, odt, odp, ods, epub and h5p (entry by\n"
         "entry; entries without links keep their bytes; signed or encrypted files\n"
         "are copied unchanged and listed). \"all\" names them all.\n";
}

// Shared by copy and batch. Audit writes verdicts rather than carried objects, so it has its own
// wording in kAuditReportHelp.
constexpr const char* kReportHelp =
    "Write an HTML report of what was carried: FILE.html, or DIR/ for a page per folder";

constexpr const char* kAuditReportHelp =
    "Also write the verdicts as an HTML report: FILE.html, or DIR/ for a page per folder";

// Used unchanged by copy, batch and audit. Each binds it to its own memory_limit field, so the
// flag can differ per subcommand only in the struct it fills.
constexpr const char* kMemoryLimitHelp =
    "Memory for object contents held at once, e.g. 2GiB (default: half of RAM or of the cgroup "
    "limit)";
constexpr const char* kRequestPayerHelp =
    "Pay for the requests to a Requester Pays bucket (the only value: requester)";

constexpr const char* kRewriteFolderLinksHelp =
    "Point links into the source folder at the destination folder instead";

// Ties the copy flags to the CopyOptions fields and the single positional argument to runCopy.
// Both references are captured, so the lambda depends on global and copy staying alive.
std::unique_ptr<cli::Command> NewCopyCmd(GlobalOptions& global, CopyOptions& copy) {
  auto cmd = std::make_unique<cli::Command>(
      "copy <source-folder> --id-map <csv>", "Copy a single folder with updated lesson IDs",
      "Copy a source folder to a new destination with the year bumped by 1\n"
      "and replace all lesson IDs using the provided ID map CSV.\n"
      "\n"
      "The ID map CSV maps old lesson IDs to new ones (old_id,new_id).\n"
      "All matching IDs found in supported files will be replaced.\n"
      "\n" +
          RewriteAlsoHelp() +
          "\n"
          "Examples:\n"
          "  # Dry run (default)\n"
          "  coursecarry copy 25MOLDPE02_01 --id-map ids.csv\n"
          "\n"
          "  # Execute for real\n"
          "  coursecarry copy 25MOLDPE02_01 --id-map ids.csv --execute\n"
          "\n"
          "  # Also rewrite JSON, SVG and Word files\n"
          "  coursecarry copy 25MOLDPE02_01 --id-map ids.csv --rewrite-also json,svg,docx\n"
          "\n" +
          ExitStatusHelp());
  // ExactArgs(1) guarantees the argument that the run lambda reads as in.args[0].
  cmd->args = cli::ExactArgs(1);
  cmd->run = [&global, &copy](const cli::Invocation& in) {
    return runCopy(global, copy, in.args[0], in.out);
  };
  cmd->flags.Switch(&copy.force, "force", false, "Allow overwriting existing destination folder");
  cmd->flags.Text(&copy.memory_limit, "memory-limit", "", kMemoryLimitHelp);
  // The usage line comes from RewriteAlsoUsage, while the longer RewriteAlsoHelp paragraph goes
  // into the command's description.
  cmd->flags.Text(&copy.rewrite_also, "rewrite-also", "", RewriteAlsoUsage());
  // request-payer is declared on each subcommand rather than as a persistent flag, but every
  // declaration writes the same GlobalOptions field.
  cmd->flags.Text(&global.request_payer, "request-payer", "", kRequestPayerHelp);
  cmd->flags.Text(&copy.report, "report", "", kReportHelp);
  // Only copy and batch take this switch; audit has no such field bound.
  cmd->flags.Switch(&copy.rewrite_folder_links, "rewrite-folder-links", false,
                    kRewriteFolderLinksHelp);
  return cmd;
}

// Mirrors NewCopyCmd but fills BatchOptions. It adds the flags for worker count, error handling,
// selection and resuming from a progress file.
std::unique_ptr<cli::Command> NewBatchCmd(GlobalOptions& global, BatchOptions& batch) {
  auto cmd = std::make_unique<cli::Command>(
      "batch <prefix> --id-map <csv>", "Copy multiple folders matching a prefix",
      "Search S3 for folders matching a prefix, then interactively select\n"
      "which ones to process. Each folder is copied with the year bumped by 1\n"
      "and lesson IDs replaced using the provided ID map CSV.\n"
      "\n" +
          RewriteAlsoHelp() +
          "\n"
          "Examples:\n"
          "  # Interactive selection (default)\n"
          "  coursecarry batch 26IntroCMPE --id-map ids.csv\n"
          "\n"
          "  # Skip interactive prompt, process all matches\n"
          "  coursecarry batch 26IntroCMPE --id-map ids.csv --execute --all\n"
          "\n"
          "  # Also rewrite links in every kind --rewrite-also knows\n"
          "  coursecarry batch 26IntroCMPE --id-map ids.csv --execute --all --rewrite-also all\n"
          "\n"
          "  # Write a report with a page for each course owner\n"
          "  coursecarry batch 26IntroCMPE --id-map ids.csv --execute --all --report report/\n"
          "\n"
          "  # Execute with parallel workers\n"
          "  coursecarry batch 26IntroCMPE --id-map ids.csv --execute --workers 3\n"
          "\n"
          "  # Carry on after an interrupted or failed run: skip the folders it\n"
          "  # completed, copy the ones it did not finish again\n"
          "  coursecarry batch 26IntroCMPE --id-map ids.csv --execute --all \\\n"
          "      --resume batch_progress_20260115_093000.json\n"
          "\n" +
          ExitStatusHelp());
  cmd->args = cli::ExactArgs(1);
  cmd->run = [&global, &batch](const cli::Invocation& in) {
    // Overwrites batch.workers in place with FitWorkersToOpenFiles' result before runBatch runs.
    // The body therefore sees the fitted value, not the raw --workers value.
    batch.workers = FitWorkersToOpenFiles(batch.workers);
    return runBatch(global, batch, in.args[0], in.out);
  };
  // The 1-200 range is the body's to enforce, with its own message.
  cmd->flags.Int(&batch.workers, "workers", 1, "Number of parallel folder operations (1-200)");
  // Stored in BatchOptions for runBatch to read. Nothing in the command setup acts on it.
  cmd->flags.Switch(&batch.continue_on_error, "continue-on-error", false,
                    "Continue processing if one folder fails");
  cmd->flags.Switch(&batch.all, "all", false,
                    "Skip interactive selection, process all matching folders");
  cmd->flags.Switch(&batch.force, "force", false, "Allow overwriting existing destination folders");
  // Empty by default. A non-empty value names the progress file of an earlier run, as in the
  // help's --resume example.
  cmd->flags.Text(&batch.resume, "resume", "", "Resume the run recorded in this progress file");
  cmd->flags.Text(&batch.memory_limit, "memory-limit", "", kMemoryLimitHelp);
  cmd->flags.Text(&batch.rewrite_also, "rewrite-also", "", RewriteAlsoUsage());
  cmd->flags.Text(&global.request_payer, "request-payer", "", kRequestPayerHelp);
  cmd->flags.Text(&batch.report, "report", "", kReportHelp);
  cmd->flags.Switch(&batch.rewrite_folder_links, "rewrite-folder-links", false,
                    kRewriteFolderLinksHelp);
  return cmd;
}

// Builds the read-only audit command. Like batch, it fits its worker count before calling the
// body, and it adds --compare and --json, which copy and batch lack.
std::unique_ptr<cli::Command> NewAuditCmd(GlobalOptions& global, AuditOptions& audit) {
  auto cmd = std::make_unique<cli::Command>(
      "audit <folder-or-prefix> --id-map <csv>", "Report every tutorial link in course folders",
      "Read a course folder, or every course folder under a prefix, and report\n"
      "each tutorial link in the files a copy rewrites (HTML, CSS, JS, XML, PDF)\n"
      "and in other text (JSON, SVG, captions, Markdown, ...; by content type when\n"
      "a name has no extension) and in Office, OpenDocument, EPUB and H5P files,\n"
      "with its position and a verdict on its lesson ID.\n"
      "Images, audio, video and fonts are never downloaded. The verdicts:\n"
      "\n"
      "  old          an old ID of the map (rewritten by a copy; after one, left behind)\n"
      "  new          a new ID of the map\n"
      "  chained      both an old and a new ID (101->202->303 makes 202 both)\n"
      "  unmapped     an ID the map does not know\n"
      "  unreachable  digits a copy leaves alone, because the link runs on past them\n"
      "               (a backslash, a byte of 128 or more other than a no-break\n"
      "               space, or a mapped ID that is not the last segment: /123/)\n"
      "  no-id        no lesson ID (listed with --verbose)\n"
      "  not-carried  in text a copy carries over unchanged (the kind is printed)\n"
      "\n"
      "With --rewrite-also (as given to copy or batch), links in the kinds it\n"
      "names get the verdicts above instead of not-carried.\n"
      "\n"
      "With --compare, each folder is also compared key by key with last year's\n"
      "folder: objects missing here, extra objects, and objects copied server-side\n"
      "whose size differs. The audit only reads the bucket.\n"
      "\n"
      "Exit status 1 when an old or unreachable link, a not-carried link with an\n"
      "old ID, an object that could not be read or decoded, or (with --compare) a\n"
      "missing or differing object was found; 0 otherwise.\n"
      "\n"
      "Examples:\n"
      "  # Before a carry-over: which links will it rewrite, which will it miss?\n"
      "  coursecarry audit 25MOLDPE02_01 --id-map ids.csv\n"
      "\n"
      "  # After it: did everything arrive, does every link lead to this year?\n"
      "  coursecarry audit 26MOLDPE02_01 --id-map ids.csv --compare && publish\n"
      "\n"
      "  # Every course under a prefix, 8 at a time, as JSON Lines\n"
      "  coursecarry audit 26 --id-map ids.csv --workers 8 --json");
  cmd->args = cli::ExactArgs(1);
  cmd->run = [&global, &audit](const cli::Invocation& in) {
    // Same in-place fitting as batch: audit.workers is replaced before runAudit reads it.
    audit.workers = FitWorkersToOpenFiles(audit.workers);
    return runAudit(global, audit, in.args[0], in.out);
  };
  cmd->flags.Switch(&audit.compare, "compare", false,
                    "Also compare each folder with last year's folder");
  cmd->flags.Switch(&audit.json, "json", false, "Write JSON Lines instead of the report");
  // The 1-200 range is the body's to enforce, with its own message.
  cmd->flags.Int(&audit.workers, "workers", 1, "Number of folders audited at once (1-200)");
  cmd->flags.Text(&audit.memory_limit, "memory-limit", "", kMemoryLimitHelp);
  // Audit only judges links, so this value is meant to match the --rewrite-also given to the copy
  // or batch being checked, for the verdicts to line up with what that run rewrote.
  cmd->flags.Text(&audit.rewrite_also, "rewrite-also", "",
                  "Judge these kinds as a copy given the same option rewrites them");
  cmd->flags.Text(&global.request_payer, "request-payer", "", kRequestPayerHelp);
  cmd->flags.Text(&audit.report, "report", "", kAuditReportHelp);
  return cmd;
}

// The only subcommand without options. It takes no flags and needs no Options reference.
std::unique_ptr<cli::Command> NewVersionCmd() {
  auto cmd = std::make_unique<cli::Command>("version", "Print version information");
  // Writes to the invocation's stream rather than directly to stdout. The return type is given
  // explicitly so the plain kExitSuccess converts to base::Result<int>.
  cmd->run = [](const cli::Invocation& in) -> base::Result<int> {
    in.out << fmt::format("coursecarry {}\n", build_settings::kVersion);
    return kExitSuccess;
  };
  return cmd;
}

}  // namespace

// The caller's Options is split here. Its global part feeds the persistent flags and every
// subcommand, and copy, batch and audit each get only their own struct.
std::unique_ptr<cli::Command> NewRootCommand(Options& options) {
  auto root = std::make_unique<cli::Command>(
      "coursecarry", "Copy S3 folders in the legacy bucket with updated lesson IDs",
      fmt::format("coursecarry automates copying course folders in the legacy S3 bucket\n"
                  "({}) with year-bumped names and updated lesson IDs.\n"
                  "\n"
                  "Dry-run mode is enabled by default. Use --execute to make changes.",
                  build_settings::kDefaultBucket));
  GlobalOptions& global = options.global;
  // Captures global by reference, so the level follows whatever --verbose parsed to: debug when
  // set, info otherwise.
  root->before_run = [&global] {
    base::SetLogLevel(global.verbose ? base::LogLevel::kDebug : base::LogLevel::kInfo);
  };

  // Persistent flags are declared once on the root, so copy, batch and audit share --bucket,
  // --execute, --id-map and the rest.
  cli::FlagSet& flags = root->persistent_flags;
  flags.Text(&global.bucket, "bucket", build_settings::kDefaultBucket, "S3 bucket name");
  flags.Text(&global.region, "region", kDefaultRegion, "AWS region");
  flags.Text(&global.profile, "profile", "", "AWS profile name");
  // Defaults to false, so a run without --execute is the dry run described in the root help.
  flags.Switch(&global.execute, "execute", false, "Actually make changes (default is dry-run)");
  flags.Switch(&global.verbose, "verbose", false, "Enable debug logging");
  // Empty by default. The subcommands' usage lines show --id-map as required, but nothing in this
  // builder rejects a missing map.
  flags.Text(&global.id_map, "id-map", "", "Path to ID map CSV (old_id,new_id)");

  root->AddCommand(NewCopyCmd(global, options.copy));
  root->AddCommand(NewBatchCmd(global, options.batch));
  root->AddCommand(NewAuditCmd(global, options.audit));
  root->AddCommand(NewVersionCmd());
  return root;
}

}  // namespace commands
