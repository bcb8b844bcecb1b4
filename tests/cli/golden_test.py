"""Golden tests of the built coursecarry binary: exact help, usage and error
texts, which stream they go to, exit statuses, and shell completion in a real
bash.

Needs COURSECARRY_BIN (the binary), COURSECARRY_VERSION and
COURSECARRY_DEFAULT_BUCKET (the build's values) in the environment; ctest
sets them.
"""

import os
import subprocess
import tempfile
import unittest

BIN = os.environ["COURSECARRY_BIN"]
VERSION = os.environ["COURSECARRY_VERSION"]
BUCKET = os.environ["COURSECARRY_DEFAULT_BUCKET"]

GLOBAL_FLAGS = f"""\
      --bucket string    S3 bucket name (default "{BUCKET}")
      --execute          Actually make changes (default is dry-run)
      --id-map string    Path to ID map CSV (old_id,new_id)
      --profile string   AWS profile name
      --region string    AWS region (default "us-west-1")
      --verbose          Enable debug logging
"""

ROOT_LONG = f"""\
coursecarry automates copying course folders in the legacy S3 bucket
({BUCKET}) with year-bumped names and updated lesson IDs.

Dry-run mode is enabled by default. Use --execute to make changes.
"""

ROOT_USAGE = f"""\
Usage:
  coursecarry [flags]
  coursecarry [command]

Available Commands:
  audit       Report every tutorial link in course folders
  batch       Copy multiple folders matching a prefix
  completion  Generate the autocompletion script for the specified shell
  copy        Copy a single folder with updated lesson IDs
  help        Help about any command
  version     Print version information

Flags:
      --bucket string    S3 bucket name (default "{BUCKET}")
      --execute          Actually make changes (default is dry-run)
  -h, --help             help for coursecarry
      --id-map string    Path to ID map CSV (old_id,new_id)
      --profile string   AWS profile name
      --region string    AWS region (default "us-west-1")
      --verbose          Enable debug logging

Use "coursecarry [command] --help" for more information about a command.
"""

EXIT_STATUS = """\
Exit status:
  0    success: everything was carried over, or the dry run found nothing wrong
  1    an error (printed on standard error), a failed object or folder, or audit findings
  129  hung up by SIGHUP (the terminal closed)
  130  interrupted by SIGINT (Ctrl-C)
  143  terminated by SIGTERM
"""

COPY_LONG = """\
Copy a source folder to a new destination with the year bumped by 1
and replace all lesson IDs using the provided ID map CSV.

The ID map CSV maps old lesson IDs to new ones (old_id,new_id).
All matching IDs found in supported files will be replaced.

Links are rewritten in HTML, CSS, JS, XML and PDF files; every other
file is copied as it is. --rewrite-also adds kinds: json, svg, vtt, md,
txt (as text), docx, pptx, xlsx, odt, odp, ods, epub and h5p (entry by
entry; entries without links keep their bytes; signed or encrypted files
are copied unchanged and listed). "all" names them all.

Examples:
  # Dry run (default)
  coursecarry copy 25MOLDPE02_01 --id-map ids.csv

  # Execute for real
  coursecarry copy 25MOLDPE02_01 --id-map ids.csv --execute

  # Also rewrite JSON, SVG and Word files
  coursecarry copy 25MOLDPE02_01 --id-map ids.csv --rewrite-also json,svg,docx

""" + EXIT_STATUS

COPY_USAGE = """\
Usage:
  coursecarry copy <source-folder> --id-map <csv> [flags]

Flags:
      --force                  Allow overwriting existing destination folder
  -h, --help                   help for copy
      --memory-limit string    Memory for object contents held at once, e.g. 2GiB (default: half of RAM or of the cgroup limit)
      --report string          Write an HTML report of what was carried: FILE.html, or DIR/ for a page per folder
      --request-payer string   Pay for the requests to a Requester Pays bucket (the only value: requester)
      --rewrite-also string    Also rewrite links in these kinds (comma-separated, or all)
      --rewrite-folder-links   Point links into the source folder at the destination folder instead

Global Flags:
""" + GLOBAL_FLAGS

BATCH_LONG = """\
Search S3 for folders matching a prefix, then interactively select
which ones to process. Each folder is copied with the year bumped by 1
and lesson IDs replaced using the provided ID map CSV.

Links are rewritten in HTML, CSS, JS, XML and PDF files; every other
file is copied as it is. --rewrite-also adds kinds: json, svg, vtt, md,
txt (as text), docx, pptx, xlsx, odt, odp, ods, epub and h5p (entry by
entry; entries without links keep their bytes; signed or encrypted files
are copied unchanged and listed). "all" names them all.

Examples:
  # Interactive selection (default)
  coursecarry batch 26IntroCMPE --id-map ids.csv

  # Skip interactive prompt, process all matches
  coursecarry batch 26IntroCMPE --id-map ids.csv --execute --all

  # Also rewrite links in every kind --rewrite-also knows
  coursecarry batch 26IntroCMPE --id-map ids.csv --execute --all --rewrite-also all

  # Write a report with a page for each course owner
  coursecarry batch 26IntroCMPE --id-map ids.csv --execute --all --report report/

  # Execute with parallel workers
  coursecarry batch 26IntroCMPE --id-map ids.csv --execute --workers 3

  # Carry on after an interrupted or failed run: skip the folders it
  # completed, copy the ones it did not finish again
  coursecarry batch 26IntroCMPE --id-map ids.csv --execute --all \\
      --resume batch_progress_20260115_093000.json

""" + EXIT_STATUS

BATCH_USAGE = """\
Usage:
  coursecarry batch <prefix> --id-map <csv> [flags]

Flags:
      --all                    Skip interactive selection, process all matching folders
      --continue-on-error      Continue processing if one folder fails
      --force                  Allow overwriting existing destination folders
  -h, --help                   help for batch
      --memory-limit string    Memory for object contents held at once, e.g. 2GiB (default: half of RAM or of the cgroup limit)
      --report string          Write an HTML report of what was carried: FILE.html, or DIR/ for a page per folder
      --request-payer string   Pay for the requests to a Requester Pays bucket (the only value: requester)
      --resume string          Resume the run recorded in this progress file
      --rewrite-also string    Also rewrite links in these kinds (comma-separated, or all)
      --rewrite-folder-links   Point links into the source folder at the destination folder instead
      --workers int            Number of parallel folder operations (1-200) (default 1)

Global Flags:
""" + GLOBAL_FLAGS

AUDIT_USAGE = """\
Usage:
  coursecarry audit <folder-or-prefix> --id-map <csv> [flags]

Flags:
      --compare                Also compare each folder with last year's folder
  -h, --help                   help for audit
      --json                   Write JSON Lines instead of the report
      --memory-limit string    Memory for object contents held at once, e.g. 2GiB (default: half of RAM or of the cgroup limit)
      --report string          Also write the verdicts as an HTML report: FILE.html, or DIR/ for a page per folder
      --request-payer string   Pay for the requests to a Requester Pays bucket (the only value: requester)
      --rewrite-also string    Judge these kinds as a copy given the same option rewrites them
      --workers int            Number of folders audited at once (1-200) (default 1)

Global Flags:
""" + GLOBAL_FLAGS

VERSION_USAGE = """\
Usage:
  coursecarry version [flags]

Flags:
  -h, --help   help for version

Global Flags:
""" + GLOBAL_FLAGS

ROOT_HELP = ROOT_LONG + "\n" + ROOT_USAGE
COPY_HELP = COPY_LONG + "\n" + COPY_USAGE
BATCH_HELP = BATCH_LONG + "\n" + BATCH_USAGE


def run(*args, **kwargs):
    with tempfile.TemporaryDirectory() as cwd:  # nothing may be written here
        done = subprocess.run([BIN, *args], capture_output=True, text=True, cwd=cwd,
                              timeout=60, **kwargs)
        leftovers = os.listdir(cwd)
    return done.stdout, done.stderr, done.returncode, leftovers


class GoldenTest(unittest.TestCase):
    def check(self, args, stdout, stderr, status):
        got_out, got_err, got_status, leftovers = run(*args)
        self.assertEqual(got_out, stdout, args)
        self.assertEqual(got_err, stderr, args)
        self.assertEqual(got_status, status, args)
        self.assertEqual(leftovers, [], args)

    def test_help_goes_to_stdout_with_status_0(self):
        cases = [
            ([], ROOT_HELP),
            (["--help"], ROOT_HELP),
            (["-h"], ROOT_HELP),
            (["help"], ROOT_HELP),
            (["copy", "--help"], COPY_HELP),
            (["help", "copy"], COPY_HELP),
            (["copy", "a", "b", "-h"], COPY_HELP),
            (["batch", "-h"], BATCH_HELP),
            (["--verbose", "batch", "--help"], BATCH_HELP),
            (["version", "--help"], "Print version information\n\n" + VERSION_USAGE),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                self.check(args, want, "", 0)

    def test_version_ignores_arguments(self):
        for args in (["version"], ["version", "extra", "words"], ["--verbose", "version"]):
            with self.subTest(args=args):
                self.check(args, f"coursecarry {VERSION}\n", "", 0)

    def test_errors_print_message_and_usage_to_stderr_with_status_1(self):
        cases = [
            (["--version"], "unknown flag: --version", ROOT_USAGE),
            (["copy"], "accepts 1 arg(s), received 0", COPY_USAGE),
            (["copy", "25MOLDPE02_01", "26MOLDPE02_01"], "accepts 1 arg(s), received 2",
             COPY_USAGE),
            # The argument rule runs before the body's own checks.
            (["batch", "--id-map", "x.csv"], "accepts 1 arg(s), received 0", BATCH_USAGE),
            (["copy", "25MOLDPE02_01"], "--id-map is required", COPY_USAGE),
            (["batch", "26IntroCMPE"], "--id-map is required", BATCH_USAGE),
            (["copy", "X", "--id-map"], "flag needs an argument: --id-map", COPY_USAGE),
            (["copy", "X", "--force=maybe"],
             'invalid argument "maybe" for "--force" flag: '
             'strconv.ParseBool: parsing "maybe": invalid syntax', COPY_USAGE),
            (["copy", "-x", "X"], "unknown shorthand flag: 'x' in -x", COPY_USAGE),
            (["batch", "x", "--workers", "abc"],
             'invalid argument "abc" for "--workers" flag: '
             'strconv.ParseInt: parsing "abc": invalid syntax', BATCH_USAGE),
            (["batch", "x", "--workers=99999999999999999999"],
             'invalid argument "99999999999999999999" for "--workers" flag: '
             'strconv.ParseInt: parsing "99999999999999999999": value out of range',
             BATCH_USAGE),
            (["copy", "X", "--workers", "2"], "unknown flag: --workers", COPY_USAGE),
            # Checked before the map is read or anything is printed.
            (["copy", "25MOLDPE02_01", "--id-map", "missing.csv", "--memory-limit", "lots"],
             '--memory-limit: invalid size "lots": want a positive amount such as 512MiB or 2GiB',
             COPY_USAGE),
            (["batch", "25MOLD", "--id-map", "missing.csv", "--memory-limit", "0"],
             '--memory-limit: invalid size "0": want a positive amount such as 512MiB or 2GiB',
             BATCH_USAGE),
            (["audit", "25MOLD", "--id-map", "missing.csv", "--memory-limit", "2GiQ"],
             '--memory-limit: invalid size "2GiQ": want a positive amount such as 512MiB or 2GiB',
             AUDIT_USAGE),
            # A dry run reads no object, so it has nothing to report.
            (["copy", "25MOLDPE02_01", "--id-map", "missing.csv", "--report", "r.html"],
             "--report needs --execute: a dry run reads no object", COPY_USAGE),
            (["batch", "25MOLD", "--id-map", "missing.csv", "--report", "out/"],
             "--report needs --execute: a dry run reads no object", BATCH_USAGE),
            (["batch", "25MOLD", "--id-map", "missing.csv", "--execute", "--report", "r.txt"],
             '--report "r.txt": name a page ending in .html or a directory ending in /',
             BATCH_USAGE),
            (["version", "--all"], "unknown flag: --all", VERSION_USAGE),
        ]
        for args, message, usage in cases:
            with self.subTest(args=args):
                self.check(args, "", f"Error: {message}\n{usage}\n", 1)

    def test_unknown_command(self):
        self.check(["cpy"], "",
                   'Error: unknown command "cpy" for "coursecarry"\n\n'
                   "Did you mean this?\n\tcopy\n\n"
                   "Run 'coursecarry --help' for usage.\n", 1)
        self.check(["--verbose", "frobnicate", "x"], "",
                   'Error: unknown command "frobnicate" for "coursecarry"\n'
                   "Run 'coursecarry --help' for usage.\n", 1)

    def test_help_for_an_unknown_topic(self):
        self.check(["help", "cpy"], "", "Unknown help topic [`cpy`]\n" + ROOT_USAGE, 0)


class BashCompletionTest(unittest.TestCase):
    """Sources the bash script and completes as bash would after a Tab."""

    def complete(self, *words):
        script = subprocess.run([BIN, "completion", "bash"], capture_output=True, text=True,
                                check=True).stdout
        quoted = " ".join("'" + w.replace("'", "'\\''") + "'" for w in words)
        program = f"""
{script}
COMP_WORDS=({quoted})
COMP_CWORD=$(( ${{#COMP_WORDS[@]}} - 1 ))
_coursecarry_complete
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
        env = dict(os.environ, PATH=os.path.dirname(BIN) + os.pathsep + os.environ["PATH"])
        done = subprocess.run(["bash", "--norc", "-c", program], capture_output=True, text=True,
                              env=env, timeout=60)
        self.assertEqual(done.stderr, "")
        self.assertEqual(done.returncode, 0)
        return [line for line in done.stdout.split("\n") if line]

    def test_completes_commands_and_flags(self):
        self.assertEqual(self.complete("coursecarry", "co"), ["completion", "copy"])
        self.assertEqual(self.complete("coursecarry", "--verbose", "b"), ["batch"])
        self.assertEqual(self.complete("coursecarry", "copy", "--f"), ["--force"])
        self.assertEqual(self.complete("coursecarry", "batch", "x", "--w"), ["--workers"])
        self.assertEqual(self.complete("coursecarry", "copy", "--ex"), ["--execute"])
        self.assertEqual(self.complete("coursecarry", "completion", ""), ["bash", "fish", "zsh"])

    def test_leaves_values_and_arguments_to_file_completion(self):
        self.assertEqual(self.complete("coursecarry", "copy", "--id-map", ""), [])
        self.assertEqual(self.complete("coursecarry", "copy", "25MOLD"), [])


if __name__ == "__main__":
    unittest.main()
