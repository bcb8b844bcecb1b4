"""End-to-end tests of an interrupted `coursecarry batch` and of --resume:
SIGINT in the middle of an executed run records the folders in flight as
interrupted and exits with 130; SIGKILL leaves them recorded as not finished;
runs resumed from its progress file (and from theirs) finish every folder
without copying a completed one again. A progress file that cannot be written
is never silent.
"""

import glob
import hashlib
import json
import os
import signal
import subprocess
import threading
import time
import unittest
import urllib.parse

import botocore.exceptions

from support import E2ETestCase, RUN_TIMEOUT_SECONDS, link, log_messages
from fault_proxy import FaultProxy, RequestHold  # found through the path support sets up

NAMES = ["25R_01", "25R_02", "25R_03", "25R_04"]
# Pages per folder. With every request delayed the first folder is done in
# well under a second, while the second, started beside it, is still being
# copied: the signal sent when the first is recorded finds it in flight.
PAGES = {"25R_01": 2, "25R_02": 12, "25R_03": 12, "25R_04": 12}
LIVE = "<p>this year's live course</p>"


def source_files(name):
    files = {f"page-{n}.html": f'<a href="{link(123, f"{name}-{n}")}">{n}</a>'
             for n in range(PAGES[name])}
    files["logo.png"] = f"png {name}"
    return files


def dest_files(name):
    """What a carried-over folder holds: every page with its ID replaced."""
    return {"26" + name[2:] + "/" + rel: body.replace("/123", "/456")
            for rel, body in source_files(name).items()}


class BatchResumeTest(E2ETestCase):

    def setUp(self):
        super().setUp()
        for name in NAMES:
            for rel, body in source_files(name).items():
                content_type = "text/html" if rel.endswith(".html") else "image/png"
                self.put(f"{name}/{rel}", body, content_type)
        # A course whose destination is live: no run may touch it.
        self.put("25RLIVE_01/index.html", "<p>last year</p>", "text/html")
        self.put("26RLIVE_01/index.html", LIVE, "text/html")
        self.write_id_map([("123", "456")])

    def argv(self, *args):
        return [self.binary, "batch", "25R", "--id-map", "ids.csv", "--all", "--execute",
                "--bucket", self.bucket, *args]

    def env(self, endpoint=None):
        env = self.server.env(self.home)
        if endpoint:
            env["AWS_ENDPOINT_URL_S3"] = endpoint
        return env

    def run_batch(self, *args, endpoint=None):
        # Runs may begin in the same second: each still gets a progress file
        # of its own (a suffix after the time).
        return subprocess.run(self.argv(*args), cwd=self.workdir, env=self.env(endpoint),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=RUN_TIMEOUT_SECONDS)

    def progress_files(self):
        return set(glob.glob(os.path.join(self.workdir, "batch_progress_*.json")))

    def any_folder_completed(self):
        # A progress file holds a whole record from the moment it appears.
        for path in self.progress_files():
            with open(path) as f:
                if json.load(f)["completed"]:
                    return True
        return False

    def new_progress_file(self, before):
        """The one progress file that a run added to `before`, and its record."""
        added = self.progress_files() - before
        self.assertEqual(len(added), 1, added)
        path = added.pop()
        with open(path) as f:
            return os.path.basename(path), json.load(f)

    def interrupted_run(self, delay_range=(0.02, 0.05), second_signal_after=None,
                        signum=signal.SIGINT):
        """Runs the batch with two workers through a proxy that slows every
        request by `delay_range` seconds, and sends `signum` to the binary once
        the first folder is recorded complete, and again `second_signal_after`
        seconds later if given. Before a second signal the proxy holds the
        next request until the run has ended, so that the first signal always
        finds one in flight. Returns the exit status (negative: the signal
        that ended it), standard output and standard error."""
        hold = RequestHold(RUN_TIMEOUT_SECONDS)
        with FaultProxy(self.server.endpoint, rate=1.0, kinds=("delay",),
                        delay_range=delay_range, screen=hold) as proxy:
            self.proxy_port = proxy.port
            with open(os.path.join(self.workdir, "out.txt"), "w+") as out, \
                    open(os.path.join(self.workdir, "err.txt"), "w+") as err:
                proc = subprocess.Popen(self.argv("--workers", "2"), cwd=self.workdir,
                                        env=self.env(proxy.endpoint), stdin=subprocess.DEVNULL,
                                        stdout=out, stderr=err, text=True)
                try:
                    deadline = time.monotonic() + RUN_TIMEOUT_SECONDS
                    while not self.any_folder_completed() and proc.poll() is None:
                        self.assertLess(time.monotonic(), deadline, "no folder completed")
                        time.sleep(0.01)
                    if second_signal_after is not None:
                        self.assertTrue(hold.hold_next(), "no request was held")
                    self.assertIsNone(proc.poll(), "the run ended before the signal")
                    os.kill(proc.pid, signum)
                    if second_signal_after is not None:
                        time.sleep(second_signal_after)
                        self.assertIsNone(proc.poll(), "the run ended before the second signal")
                        os.kill(proc.pid, signal.SIGINT)
                    proc.wait(timeout=RUN_TIMEOUT_SECONDS)
                finally:
                    hold.release()
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                out.seek(0)
                err.seek(0)
                return proc.returncode, out.read(), err.read()

    def run_resumed(self, *args, permanent=()):
        """Runs the batch through a proxy on the port that the interrupted
        run wrote through: a record names its endpoint, and a resume through
        another is refused."""
        with FaultProxy(self.server.endpoint, port=self.proxy_port,
                        permanent=permanent) as proxy:
            return self.run_batch(*args, endpoint=proxy.endpoint)

    def assertNotCopiedAgain(self, run, names):
        # One worker says so on standard output, a pool in its log.
        for name in names:
            self.assertNotIn(f"Processing {name}...", run.stdout + run.stderr)

    def test_interrupt_then_resume_then_resume_the_resumed_run(self):
        status, stdout, stderr = self.interrupted_run()
        self.assertEqual(status, 130, f"stdout:\n{stdout}\nstderr:\n{stderr}")
        self.assertNotRegex(stderr, r"(?m)^Error:")
        self.assertNotIn("Done!", stdout)
        first, record = self.new_progress_file(set())
        self.assertIn("--- Destination exists (use --force to overwrite) ---\n"
                      "  25RLIVE_01/ -> 26RLIVE_01/\n\n", stdout)
        self.assertIn(("warning",
                       f"Stopped by SIGINT; to carry on, run again with --resume {first}"),
                      log_messages(stderr))
        # The folders in flight are failed as interrupted; the others were
        # never started and are in neither list.
        completed = record["completed"]
        self.assertGreaterEqual(len(completed), 1, record)
        self.assertGreaterEqual(len(record["failed"]), 1, record)
        self.assertEqual(set(record["failed"].values()), {"interrupted"}, record)
        self.assertEqual(record["total"], len(NAMES))
        self.assertEqual(record["stats"]["errors"], len(record["failed"]))
        self.assertEqual(record["stats"]["files_copied"], sum(PAGES[n] + 1 for n in completed))
        self.assertIn(f"  Failed:         {len(record['failed'])}\n", stdout)

        # Resumed, with one page of a folder that is not complete refused
        # (one the first run did not write, which the journal would prove):
        # the completed folders are skipped, every other one is copied, the
        # interrupted ones over their partial destinations without --force.
        there = set(self.keys("26"))
        refused, refused_page = [(name, key) for name in sorted(set(NAMES) - set(completed))
                                 for key in sorted(dest_files(name))
                                 if key.endswith(".html") and key not in there][0]
        refused_key = f"/{self.bucket}/{refused_page}"
        second_run = self.run_resumed("--resume", first, "--workers", "2",
                                      permanent=[f"PUT:{refused_key}=403"])
        self.assertEqual(second_run.returncode, 1, second_run.stdout + second_run.stderr)
        self.assertNotRegex(second_run.stderr, r"(?m)^Error:")
        redo = [name for name in NAMES if name not in completed]
        self.assertIn(f"--- Already completed ({first}) ---\n" +
                      "".join(f"  {name}/ -> 26{name[2:]}/\n" for name in sorted(completed)) +
                      "\n" +
                      f"  Processing all {len(redo)} folder(s) (--all)\n\n--- Batch Plan ---\n" +
                      "".join(f"  {name}/ -> 26{name[2:]}/\n" for name in redo), second_run.stdout)
        self.assertNotCopiedAgain(second_run, completed)
        second, record = self.new_progress_file({os.path.join(self.workdir, first)})
        self.assertEqual(record["completed"][:len(completed)], completed)
        self.assertCountEqual(record["completed"], [n for n in NAMES if n != refused])
        self.assertEqual(record["failed"], {refused: "1 files had errors during copy"})
        self.assertEqual(record["total"], len(NAMES))
        self.assertEqual(record["stats"]["errors"], 1)
        self.assertEqual(record["stats"]["files_copied"],
                         sum(PAGES[n] + 1 for n in NAMES if n != refused))

        # Resumed from the resumed run's file: only the refused folder is left.
        third_run = self.run_resumed("--resume", second)
        self.assertEqual(third_run.returncode, 0, third_run.stdout + third_run.stderr)
        self.assertIn(f"--- Batch Plan ---\n  {refused}/ -> 26{refused[2:]}/\n\n", third_run.stdout)
        self.assertNotCopiedAgain(third_run, [n for n in NAMES if n != refused])
        third, record = self.new_progress_file(
            {os.path.join(self.workdir, name) for name in (first, second)})
        self.assertCountEqual(record["completed"], NAMES)
        # Each resume continues the first run's journal.
        self.assertEqual(record.pop("journal"), first.removesuffix(".json") + ".journal")
        record.pop("started_at")
        record.pop("completed")
        for key in ("bucket", "endpoint", "prefix", "id_map_sha256", "rewrite_also", "force",
                    "rewrite_folder_links"):
            record.pop(key)  # the run it names (test_the_record_names_its_run_...)
        self.assertEqual(record, {"total": len(NAMES), "failed": {},
                                  "stats": {"files_copied": sum(PAGES[n] + 1 for n in NAMES),
                                            "replacements": sum(PAGES.values()), "errors": 0}})
        self.assertIn("  Total entries:  4\n  Completed:      4\n  Failed:         0\n",
                      third_run.stdout)

        # Every folder is whole; the live destination and the sources are untouched.
        for name in NAMES:
            for key, body in dest_files(name).items():
                self.assertEqual(self.get(key)[0], body.encode(), key)
        self.assertEqual(sorted(self.keys("26")),
                         sorted([k for n in NAMES for k in dest_files(n)] +
                                ["26RLIVE_01/index.html"]))
        self.assertEqual(self.get("26RLIVE_01/index.html")[0], LIVE.encode())

        # Resumed from the third run's file: nothing is left to copy.
        fourth_run = self.run_resumed("--resume", third)
        self.assertEqual(fourth_run.returncode, 0, fourth_run.stderr)
        self.assertTrue(fourth_run.stdout.endswith("\nNo folders to copy.\n"), fourth_run.stdout)

    def test_second_signal_ends_the_run_at_once(self):
        # The first signal finds a request in flight (held by the proxy) that
        # the second does not wait for.
        status, stdout, stderr = self.interrupted_run(second_signal_after=0.1)
        self.assertEqual(status, -signal.SIGINT, f"stdout:\n{stdout}\nstderr:\n{stderr}")
        self.assertNotIn("--- Batch Summary ---", stdout)

    def assertAllCarriedOver(self):
        for name in NAMES:
            for key, body in dest_files(name).items():
                self.assertEqual(self.get(key)[0], body.encode(), key)
        self.assertEqual(sorted(self.keys("26")),
                         sorted([k for n in NAMES for k in dest_files(n)] +
                                ["26RLIVE_01/index.html"]))
        self.assertEqual(self.get("26RLIVE_01/index.html")[0], LIVE.encode())

    def test_killed_run_resumes_its_unfinished_folders(self):
        # Killed outright, the run records nothing more: the folders it was
        # copying are in the file as not finished, and a resume copies them
        # over their partial destinations without --force.
        status, stdout, stderr = self.interrupted_run(signum=signal.SIGKILL)
        self.assertEqual(status, -signal.SIGKILL)
        first, record = self.new_progress_file(set())
        self.assertGreaterEqual(len(record["completed"]), 1, record)
        self.assertGreaterEqual(len(record["failed"]), 1, record)
        self.assertEqual(set(record["failed"].values()), {"not finished"}, record)
        self.assertEqual(record["stats"]["errors"], len(record["failed"]))

        resumed = self.run_resumed("--resume", first, "--workers", "2")
        self.assertEqual(resumed.returncode, 0, resumed.stdout + resumed.stderr)
        self.assertNotIn("--- Destination exists (use --force to overwrite) ---\n  25R_",
                         resumed.stdout)
        self.assertNotCopiedAgain(resumed, record["completed"])
        _, final = self.new_progress_file({os.path.join(self.workdir, first)})
        self.assertCountEqual(final["completed"], NAMES)
        self.assertEqual((final["failed"], final["stats"]["errors"]), ({}, 0))
        self.assertAllCarriedOver()

    def test_a_progress_file_that_cannot_be_saved_is_never_silent(self):
        # The first save fails (the working directory is gone): an error
        # naming the file before anything is copied.
        gone = os.path.join(self.workdir, "gone")
        os.mkdir(gone)
        argv = [a if a != "ids.csv" else os.path.join(self.workdir, "ids.csv")
                for a in self.argv("--workers", "2")]
        result = subprocess.run(["sh", "-c", 'rmdir "$PWD" && exec "$@"', "sh", *argv],
                                cwd=gone, env=self.env(), stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=RUN_TIMEOUT_SECONDS)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertRegex(result.stderr, r'^Error: saving progress file "batch_progress_\d{8}_'
                                        r'\d{6}\.json": open \./batch_progress_\d{8}_\d{6}'
                                        r'\.tmp-\w+: no such file or directory\n')
        self.assertNotIn("--- Executing ---", result.stdout)
        self.assertEqual(self.keys("26R_"), [])

        # Later saves fail (a directory took the file's place): a warning at
        # each failure, the run goes on to the end, says the file may be
        # stale and exits with 1.
        with FaultProxy(self.server.endpoint, rate=1.0, kinds=("delay",),
                        delay_range=(0.01, 0.02)) as proxy:
            proc = subprocess.Popen(self.argv("--workers", "2"), cwd=self.workdir,
                                    env=self.env(proxy.endpoint), stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                deadline = time.monotonic() + RUN_TIMEOUT_SECONDS
                while not self.progress_files():
                    self.assertLess(time.monotonic(), deadline, "no progress file")
                    time.sleep(0.005)
                path = self.progress_files().pop()
                while not os.path.isdir(path):
                    try:
                        os.remove(path)
                        os.mkdir(path)
                        open(os.path.join(path, "keep"), "w").close()
                    except OSError:
                        pass  # a save put the file back in between
                stdout, stderr = proc.communicate(timeout=RUN_TIMEOUT_SECONDS)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
        self.assertEqual(proc.returncode, 1, stdout + stderr)
        warnings = [m for level, m in log_messages(stderr) if level == "warning"]
        name = os.path.basename(path)
        self.assertGreaterEqual(len(warnings), len(NAMES), stderr)
        for message in warnings:
            self.assertTrue(message.startswith(f'Could not save progress file "{name}": rename '),
                            message)
            self.assertTrue(message.endswith(": is a directory; the run goes on"), message)
        self.assertRegex(stdout, r"  The progress file may be stale: \d+ of its saves failed\n")
        self.assertIn("Done!", stdout)
        self.assertAllCarriedOver()

    def test_resume_aborts_exactly_the_uploads_its_journal_left_open(self):
        # A run died in the middle of a copy in parts in 25R_02: its journal
        # names the upload it created (with a stored part), and one that
        # someone has aborted since. A colleague's uploads, one under the
        # same destination and one under another, are not the run's.
        uploads = {}
        for key in ("26R_02/media/big.bin", "26R_02/deeper/big.bin", "26RLIVE_01/big.bin"):
            upload = self.s3.create_multipart_upload(Bucket=self.bucket, Key=key)["UploadId"]
            self.s3.upload_part(Bucket=self.bucket, Key=key, UploadId=upload, PartNumber=1,
                                Body=b"x" * 1024)
            uploads[key] = upload
        lines = [{"intent": "CreateMultipartUpload", "key": "26R_02/media/big.bin",
                  "size": 1024, "source": "25R_02/media/big.bin", "source_etag": "e"},
                 {"upload": uploads["26R_02/media/big.bin"], "key": "26R_02/media/big.bin"},
                 {"intent": "UploadPart", "key": "26R_02/media/big.bin",
                  "upload_id": uploads["26R_02/media/big.bin"], "part": 1},
                 {"upload": "gone-since", "key": "26R_02/old.bin"}]
        with open(os.path.join(self.workdir, "died.journal"), "w") as f:
            f.write("".join(json.dumps(line) + "\n" for line in lines))
        with open(os.path.join(self.workdir, "died.json"), "w") as f:
            json.dump({"started_at": "2026-01-15T09:30:00Z", "total": 4,
                       "completed": ["25R_01", "25R_03", "25R_04"],
                       "failed": {"25R_02": "not finished"},
                       "stats": {"files_copied": 0, "replacements": 0, "errors": 1},
                       "journal": "died.journal"}, f)
        result = self.run_batch("--resume", "died.json")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn(("info", "  25R_02: aborted 1 unfinished multipart upload(s) of the "
                               "earlier run"), log_messages(result.stderr))
        left = self.s3.list_multipart_uploads(Bucket=self.bucket).get("Uploads", [])
        self.assertCountEqual([(u["Key"], u["UploadId"]) for u in left],
                              [(k, uploads[k]) for k in ("26R_02/deeper/big.bin",
                                                         "26RLIVE_01/big.bin")])
        for key, body in dest_files("25R_02").items():
            self.assertEqual(self.get(key)[0], body.encode(), key)
        # The resumed run's record names the same journal, which now says
        # both uploads ended: a resume of the resume aborts nothing.
        _, record = self.new_progress_file({os.path.join(self.workdir, "died.json")})
        self.assertEqual(record["journal"], "died.journal")
        with open(os.path.join(self.workdir, "died.journal")) as f:
            ended = [json.loads(line).get("upload_ended") for line in f]
        self.assertIn(uploads["26R_02/media/big.bin"], ended)
        self.assertIn("gone-since", ended)

    def test_a_run_killed_after_a_write_landed_writes_nothing_twice_when_resumed(self):
        # The run dies after the server stored a write and before the run
        # heard so (its outcome never reached the journal): a page upload,
        # and the completion of a copy in parts. The resumed run writes each
        # object once in all, and ends with what a clean run leaves.
        os.makedirs(os.path.join(self.home, ".aws"), exist_ok=True)
        with open(os.path.join(self.home, ".aws", "config"), "a") as f:
            f.write("\n[default]\ns3 =\n  multipart_threshold = 5MB\n"
                    "  multipart_chunksize = 5MB\n")
        # moto answers GetObjectAcl on an object made by a multipart upload
        # with a 500: the bucket uses no ACLs, so none are read. (The gateway
        # keeps no ownership controls, and reads such ACLs.)
        try:
            self.s3.put_bucket_ownership_controls(
                Bucket=self.bucket,
                OwnershipControls={"Rules": [{"ObjectOwnership": "BucketOwnerEnforced"}]})
        except botocore.exceptions.ClientError:
            pass
        big = bytes(range(256)) * (11 << 12)  # 11 MiB: three parts
        self.s3.put_object(Bucket=self.bucket, Key="25R_02/media/big.bin", Body=big,
                           ContentType="video/mp4", Tagging="kind=large")
        held_targets = {"page": ("PUT", "/26R_02/page-5.html"),
                        "completion": ("POST", "/26R_02/media/big.bin")}
        for held, (held_method, held_path) in held_targets.items():
            with self.subTest(held=held):
                self.delete_under("26R_")
                for path in self.progress_files() | set(
                        glob.glob(os.path.join(self.workdir, "*.journal"))):
                    os.remove(path)
                writes = {}
                landed, release = threading.Event(), threading.Event()

                def answered(method, target, fields, status):
                    path, _, query = target.partition("?")
                    is_write = ((method == "PUT" and not query) or
                                (method == "POST" and query.startswith("uploadId=")))
                    if not is_write or status != 200:
                        return
                    writes[path] = writes.get(path, 0) + 1
                    if (method, path) == (held_method, f"/{self.bucket}{held_path}") and \
                            not landed.is_set():
                        landed.set()
                        release.wait(RUN_TIMEOUT_SECONDS)

                with FaultProxy(self.server.endpoint, answered=answered) as proxy:
                    proc = subprocess.Popen(self.argv("--workers", "1"), cwd=self.workdir,
                                            env=self.env(proxy.endpoint),
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL)
                    try:
                        self.assertTrue(landed.wait(RUN_TIMEOUT_SECONDS), "no write was held")
                        proc.kill()
                        proc.wait(timeout=RUN_TIMEOUT_SECONDS)
                    finally:
                        release.set()
                        if proc.poll() is None:
                            proc.kill()
                            proc.wait()
                    first, record = self.new_progress_file(set())
                    self.assertEqual(record["failed"], {"25R_02": "not finished"}, record)
                    resumed = self.run_batch("--resume", first, endpoint=proxy.endpoint)
                self.assertEqual(resumed.returncode, 0, resumed.stdout + resumed.stderr)
                twice = {path: n for path, n in writes.items() if n > 1}
                self.assertEqual(twice, {})
                for name in NAMES:
                    for key, body in dest_files(name).items():
                        self.assertEqual(self.get(key)[0], body.encode(), key)
                self.assertEqual(sorted(self.keys("26R_")),
                                 sorted([k for n in NAMES for k in dest_files(n)] +
                                        ["26R_02/media/big.bin"]))
                self.assertEqual(self.get("26R_02/media/big.bin")[0], big)
                etag = self.s3.head_object(Bucket=self.bucket, Key="26R_02/media/big.bin")["ETag"]
                self.assertTrue(etag.strip('"').endswith("-3"), etag)
                tags = self.s3.get_object_tagging(Bucket=self.bucket,
                                                  Key="26R_02/media/big.bin")["TagSet"]
                self.assertEqual(tags, [{"Key": "kind", "Value": "large"}])
                self.assertEqual(self.s3.list_multipart_uploads(
                    Bucket=self.bucket, Prefix="26R_").get("Uploads", []), [])
                _, final = self.new_progress_file({os.path.join(self.workdir, first)})
                self.assertEqual(final["stats"], {"files_copied": sum(PAGES.values()) + 5,
                                                  "replacements": sum(PAGES.values()),
                                                  "errors": 0})

    def test_the_record_names_its_run_and_another_run_may_not_resume_it(self):
        result = self.run_batch("--workers", "2")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        first, record = self.new_progress_file(set())
        url = urllib.parse.urlsplit(self.server.endpoint)
        endpoint = f"{url.scheme}://{url.hostname}:{url.port or {'http': 80}.get(url.scheme, 443)}"
        self.assertEqual(list(record)[5:], ["bucket", "endpoint", "prefix", "id_map_sha256",
                                            "rewrite_also", "force", "rewrite_folder_links",
                                            "journal"])
        self.assertEqual({k: record[k] for k in list(record)[5:12]}, {
            "bucket": self.bucket, "endpoint": endpoint, "prefix": "25R",
            "id_map_sha256": hashlib.sha256(b"123,456").hexdigest(),
            "rewrite_also": [], "force": False, "rewrite_folder_links": False})

        # The same record, made on a server that no longer answers: every
        # refusal comes before any request.
        unreachable = "http://127.0.0.1:9"
        with open(os.path.join(self.workdir, "gone.json"), "w") as f:
            json.dump({**record, "endpoint": "http://127.0.0.1:9"}, f)
        self.write_id_map([("123", "789")], name="other-ids.csv")
        other_place = "; pass the progress file that belongs to this bucket, prefix and map"
        cases = [
            # (command line after "batch", what the error says after "its ")
            (["25R", "--id-map", "ids.csv", "--bucket", "other-bucket"],
             f'bucket is "{self.bucket}" where this run\'s is "other-bucket"' + other_place),
            (["25R", "--id-map", "other-ids.csv", "--bucket", self.bucket],
             f'id_map_sha256 is "{record["id_map_sha256"]}" where this run\'s is '
             f'"{hashlib.sha256(b"123,789").hexdigest()}"' + other_place),
            (["25", "--id-map", "ids.csv", "--bucket", self.bucket],
             'prefix is "25R" where this run\'s is "25"' + other_place),
            (["25R", "--id-map", "ids.csv", "--bucket", self.bucket, "--rewrite-also", "all"],
             "rewrite_also is [] where this run's is [\"docx\", \"epub\", \"h5p\", \"json\", \"md\", "
             "\"odp\", \"ods\", \"odt\", \"pptx\", \"svg\", \"txt\", \"vtt\", \"xlsx\"]; "
             "resume with the --rewrite-also of that run, or start a new run"),
            (["25R", "--id-map", "ids.csv", "--bucket", self.bucket, "--force"],
             "force is false where this run's is true; resume without --force as that run "
             "was, or start a new run"),
            (["25R", "--id-map", "ids.csv", "--bucket", self.bucket, "--rewrite-folder-links"],
             "rewrite_folder_links is false where this run's is true; resume without "
             "--rewrite-folder-links as that run was, or start a new run"),
        ]
        for args, error in cases:
            with self.subTest(args=args):
                result = subprocess.run(
                    [self.binary, "batch", *args, "--all", "--execute", "--resume", "gone.json"],
                    cwd=self.workdir, env=self.env(unreachable), stdin=subprocess.DEVNULL,
                    capture_output=True, text=True, timeout=RUN_TIMEOUT_SECONDS)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertTrue(result.stderr.startswith(
                    f'Error: progress file "gone.json" belongs to another run: its {error}\n'),
                    result.stderr)
                self.assertNotIn("--- Searching for folders ---", result.stdout)
        # Against the server it was made on, the record resumes: nothing is left.
        again = self.run_batch("--resume", first)
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertTrue(again.stdout.endswith("\nNo folders to copy.\n"), again.stdout)
        self.assertEqual([m for level, m in log_messages(again.stderr) if level == "warning"], [])

    def test_everything_completed_leaves_nothing_to_copy(self):
        name = os.path.join(self.workdir, "done.json")
        with open(name, "w") as f:
            json.dump({"started_at": "2026-01-15T09:30:00Z", "total": 4, "completed": NAMES,
                       "failed": {},
                       "stats": {"files_copied": 0, "replacements": 0, "errors": 0}}, f)
        result = self.run_batch("--resume", "done.json")
        self.assertEqual(result.returncode, 0, result.stderr)
        # Made before records named their run: resumed, with one warning.
        self.assertEqual([m for level, m in log_messages(result.stderr) if level == "warning"],
                         ['progress file "done.json" names no bucket, prefix or ID map (an '
                          "earlier version made it), so whether it belongs to this bucket, "
                          "prefix and map could not be checked"])
        self.assertTrue(result.stdout.endswith(
            "--- Destination exists (use --force to overwrite) ---\n"
            "  25RLIVE_01/ -> 26RLIVE_01/\n"
            "\n"
            "--- Already completed (done.json) ---\n" +
            "".join(f"  {n}/ -> 26{n[2:]}/\n" for n in NAMES) +
            "\n"
            "No folders to copy.\n"), result.stdout)
        self.assertEqual(self.keys("26R_"), [])

    def test_unusable_progress_file_is_an_error_before_the_bucket_is_read(self):
        good = {"started_at": "x", "total": 1, "completed": [], "failed": {},
                "stats": {"files_copied": 0, "replacements": 0, "errors": 0}}
        cases = [
            # (file content or None for no file, what the error says after the file's name)
            (None, "no such file or directory"),
            ("{\"total\": 1,", "not JSON: "),
            ("[]", "not a progress record: the document is not an object"),
            (json.dumps({k: v for k, v in good.items() if k != "completed"}),
             'missing key "completed"'),
            (json.dumps({**good, "total": "1"}), '"total" is not a whole number'),
            (json.dumps({**good, "failed": {"25R_01": 3}}),
             '"failed" holds a value that is not a text (for "25R_01")'),
            (json.dumps({**good, "stats": {"files_copied": 0, "replacements": 0}}),
             'missing key "stats.errors"'),
        ]
        for content, error in cases:
            with self.subTest(error=error):
                path = os.path.join(self.workdir, "old.json")
                if os.path.exists(path):
                    os.remove(path)
                if content is not None:
                    with open(path, "w") as f:
                        f.write(content)
                # The server is not even reachable: nothing is asked of it.
                result = subprocess.run(self.argv("--resume", "old.json"), cwd=self.workdir,
                                        env=self.env("http://127.0.0.1:9"),
                                        stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                        timeout=RUN_TIMEOUT_SECONDS)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertTrue(result.stderr.startswith(
                    f'Error: reading progress file "old.json": {error}'), result.stderr)
        self.assertEqual(self.keys("26R_"), [])


if __name__ == "__main__":
    unittest.main()
