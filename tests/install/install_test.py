"""The installed layout and the Debian package of coursecarry.

Installs the build into a temporary prefix with `cmake --install` and checks
every file: the program runs, the completion scripts are what it prints, the
manual page renders without warnings, is found by `man` under the prefix and
names every command and option that --help shows, with its help text and
default, and bash completes through bash-completion's loader in a real
terminal (tmux). Then builds the package with CPack and inspects it with
dpkg-deb: name, version, maintainer, file list, and dependencies derived from
the shared libraries the program links.

Needs BUILD_DIR (a build with `coursecarry` and `docs` built), CMAKE, CPACK
and COURSECARRY_VERSION in the environment; ctest sets them.
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from tmux_pane import TMUX, TmuxPane  # noqa: E402

BUILD_DIR = os.environ["BUILD_DIR"]
CMAKE = os.environ["CMAKE"]
CPACK = os.environ["CPACK"]
VERSION = os.environ["COURSECARRY_VERSION"]
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"

INSTALLED = {
    "bin/coursecarry",
    "share/man/man1/coursecarry.1",
    "share/bash-completion/completions/coursecarry",
    "share/zsh/vendor-completions/_coursecarry",
    "share/fish/vendor_completions.d/coursecarry.fish",
}
COMPLETIONS = {
    "bash": "share/bash-completion/completions/coursecarry",
    "zsh": "share/zsh/vendor-completions/_coursecarry",
    "fish": "share/fish/vendor_completions.d/coursecarry.fish",
}
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "EXIT STATUS",
            "ENVIRONMENT", "FILES", "EXAMPLES"]

# "      --bucket string    S3 bucket name (default ...)", "  -h, --help   help for copy"
FLAG_LINE = re.compile(r"^ +(?:-\w, )?--([a-z0-9-]+)(?: (?:string|int))? {2,}(.*)$")


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=120, check=True,
                          **kwargs)


def files_under(root):
    found = set()
    for dirpath, _, names in os.walk(root):
        found.update(os.path.relpath(os.path.join(dirpath, n), root) for n in names)
    return found


def words(text):
    return " ".join(text.split())


def help_tree(program):
    """{command path: help text} for the root and every command below it, as
    --help shows them."""
    helps = {}
    pending = [[]]
    while pending:
        path = pending.pop()
        text = run(program, *path, "--help").stdout
        helps[" ".join(["coursecarry", *path])] = text
        listing = text.split("Available Commands:\n", 1)
        if len(listing) == 2:
            for line in listing[1].split("\n\n", 1)[0].splitlines():
                pending.append([*path, line.split()[0]])
    return helps


def help_flags(help_text):
    """(name, help text with default) of every flag a help text lists."""
    flags = []
    for line in help_text.splitlines():
        match = FLAG_LINE.match(line)
        if match:
            flags.append((match.group(1), match.group(2)))
    return flags


class InstallTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.prefix = os.path.join(cls.scratch.name, "prefix")
        run(CMAKE, "--install", BUILD_DIR, "--prefix", cls.prefix)
        cls.program = os.path.join(cls.prefix, "bin", "coursecarry")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_installs_the_program_its_manual_and_completions(self):
        self.assertEqual(files_under(self.prefix), INSTALLED)
        self.assertTrue(os.access(self.program, os.X_OK))
        self.assertEqual(run(self.program, "version").stdout, f"coursecarry {VERSION}\n")

    def test_completion_scripts_are_what_the_program_prints(self):
        for shell, path in COMPLETIONS.items():
            with self.subTest(shell=shell):
                with open(os.path.join(self.prefix, path)) as f:
                    self.assertEqual(f.read(), run(self.program, "completion", shell).stdout)

    def render_manual(self):
        page = os.path.join(self.prefix, "share/man/man1/coursecarry.1")
        env = dict(os.environ, LC_ALL="C", MANWIDTH="80")
        done = run("man", "--warnings", "-l", page, env=env)
        self.assertEqual(done.stderr, "")
        return done.stdout

    def test_manual_page_renders_with_every_command_and_option_of_help(self):
        text = self.render_manual()
        lines = text.splitlines()
        for section in SECTIONS:
            self.assertIn(section, lines)
        manual = words(text)
        for path, help_text in help_tree(self.program).items():
            with self.subTest(command=path):
                self.assertIn(path, manual)
                for name, usage in help_flags(help_text):
                    self.assertIn(f"--{name}", manual)
                    if name != "help":  # the page describes -h/--help once, for every command
                        self.assertIn(words(usage), manual)
        for status in ("0", "1", "130", "143"):
            self.assertRegex(text, rf"\n {{7}}{status} +\S")
        for name in ("AWS_PROFILE", "AWS_ENDPOINT_URL_S3", "~/.aws/config",
                     "batch_progress_YYYYMMDD_HHMMSS.json"):
            self.assertIn(name, manual)

    def test_man_finds_the_page_under_the_prefix(self):
        env = dict(os.environ, MANPATH=os.path.join(self.prefix, "share/man"))
        self.assertEqual(run("man", "-w", "coursecarry", env=env).stdout.strip(),
                         os.path.join(self.prefix, "share/man/man1/coursecarry.1"))

    @unittest.skipUnless(TMUX and os.path.exists(BASH_COMPLETION),
                         "needs tmux and bash-completion")
    def test_bash_completion_loader_finds_the_installed_script(self):
        env = {
            "HOME": self.scratch.name,
            "PATH": os.path.dirname(self.program) + ":/usr/bin:/bin",
            # Searched before bash-completion's own directory.
            "XDG_DATA_DIRS": os.path.join(self.prefix, "share"),
            "TERM": "xterm",
        }
        # bash with only that environment.
        command = ["env", "-i", *(f"{k}={v}" for k, v in env.items()), "PS1=$ ",
                   "bash", "--norc", "--noprofile"]
        pane = TmuxPane(self.scratch.name, " ".join(f"'{word}'" for word in command), width=120,
                        history=False)
        try:
            pane.type_line(f"source {BASH_COMPLETION}")
            pane.keys("-l", "coursecarry ver")
            pane.keys("Tab")
            pane.wait_for(lambda s: s.endswith("$ coursecarry version"), "the command completed")
            pane.keys("C-u")
            pane.keys("-l", "coursecarry ")
            pane.keys("Tab", "Tab")
            pane.wait_for(lambda s: re.search(
                r"audit +batch +completion +copy +help +version", s), "the commands listed")
            pane.keys("C-u")
            pane.keys("-l", "coursecarry batch x --cont")
            pane.keys("Tab")
            pane.wait_for(lambda s: s.endswith("$ coursecarry batch x --continue-on-error"),
                          "the flag completed")
        finally:
            pane.close()


class PackageTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.out = os.path.join(cls.scratch.name, "package")
        run(CPACK, "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", cls.out)
        cls.debs = [n for n in os.listdir(cls.out) if n.endswith(".deb")]

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def deb(self):
        self.assertEqual(len(self.debs), 1, self.debs)
        return os.path.join(self.out, self.debs[0])

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb(), name).stdout.strip()

    def test_name_version_and_maintainer(self):
        arch = run("dpkg", "--print-architecture").stdout.strip()
        version = VERSION.removeprefix("v")
        self.assertEqual(self.debs, [f"coursecarry_{version}_{arch}.deb"])
        self.assertEqual(self.field("Package"), "coursecarry")
        self.assertEqual(self.field("Version"), version)
        self.assertEqual(self.field("Architecture"), arch)
        self.assertRegex(self.field("Maintainer"), r"^\S.* <[^@ ]+@[^@ ]+>$")

    def test_files_are_the_installed_layout_under_usr(self):
        listing = run("dpkg-deb", "-c", self.deb()).stdout.splitlines()
        files = {line.split()[-1] for line in listing if line.startswith("-")}
        self.assertEqual(files, {f"./usr/{path}" for path in INSTALLED})
        tree = os.path.join(self.scratch.name, "tree")
        run("dpkg-deb", "-x", self.deb(), tree)
        self.assertEqual(run(os.path.join(tree, "usr/bin/coursecarry"), "version").stdout,
                         f"coursecarry {VERSION}\n")

    def test_depends_on_the_package_of_every_linked_library(self):
        depends = self.field("Depends")
        self.assertNotEqual(depends, "")
        wanted = {name.split(" ")[0] for name in depends.split(", ")}
        program = os.path.join(BUILD_DIR, "src", "coursecarry")
        needed = re.findall(r"\(NEEDED\).*\[(.+)\]", run("readelf", "-d", program).stdout)
        self.assertNotEqual(needed, [])
        resolved = dict(re.findall(r"^\s*(\S+) => (\S+)", run("ldd", program).stdout, re.M))
        for soname in needed:
            with self.subTest(library=soname):
                self.assertIn(owning_package(resolved[soname]), wanted)


def owning_package(path):
    """The installed package that holds a library, looked up under the names
    a merged /usr gives it."""
    real = os.path.realpath(path)
    candidates = [path, real]
    for p in (path, real):
        candidates.append(p[4:] if p.startswith("/usr/") else "/usr" + p)
    for candidate in candidates:
        done = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
        if done.returncode == 0:
            return done.stdout.split(":")[0]
    raise AssertionError(f"no package holds {path}")


if __name__ == "__main__":
    unittest.main()
