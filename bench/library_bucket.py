"""A bucket shaped like a real lesson library, for the whole-library benchmarks.

`course_codes` codes hold the `folders` course folders of year 25 between them
(variants _01, _02, ... under each code), each with the eight objects a course folder usually holds:
three HTML pages with tutorial links (one of them a page of links), a
stylesheet and a script that name a lesson, a PDF handout with a link
annotation, and two images. `existing` of next year's folders are already
present (a carry-over done by hand), and `noise` objects lie outside any
course folder: loose files at the top and under folders whose names are no
course folder. The content is the same for a seed, so builds compare on
equal buckets.

    from library_bucket import Library
    library = Library()                  # the default shape: 2,200 folders ...
    library.fill(s3, "lessons.example.com")
    library.ids                          # [(old, new)] for the ID map
"""

import concurrent.futures
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "harness"))
from pdf_fixture import make_pdf  # noqa: E402

HOST = "learn.example.com"


class Library:
    def __init__(self, folders=2200, course_codes=40, existing=300, noise=210, seed=29,
                 lessons=400):
        self.folders, self.course_codes = folders, course_codes
        self.existing, self.noise = existing, noise
        self.seed = seed
        self.ids = [(1000 + i, 5000 + i) for i in range(lessons)]
        rng = random.Random(seed)
        codes = [f"{rng.choice(['MOLD', 'CAST', 'WELD', 'GLAZE', 'KILN'])}{c:02d}PE" for c in range(course_codes)]
        per_code = -(-folders // course_codes)
        self.sources = []
        for i in range(folders):
            code, variant = codes[i // per_code], i % per_code + 1
            self.sources.append(f"25{code}_{variant:02d}")
        self.sources.sort()

    def link(self, rng, slug):
        return f"https://{HOST}/tutorials/{slug}/{rng.choice(self.ids)[0]}"

    def folder_objects(self, name):
        """[(relative key, bytes, content type)] of one source folder."""
        rng = random.Random(f"{self.seed}|{name}")
        links = "".join(f'  <li><a href="{self.link(rng, f"unit-{k}")}">Lesson {k}</a></li>\n'
                        for k in range(12))
        index = (f"<!doctype html>\n<html><head><title>{name}</title>"
                 '<link rel="stylesheet" href="css/course.css"></head>\n<body>\n'
                 f"<h1>{name}</h1>\n<p>Start with <a href=\"{self.link(rng, 'intro')}\">the "
                 "introduction</a>.</p>\n" + "<p>" + "Course text. " * 120 + "</p>\n</body></html>\n")
        lessons = f"<!doctype html>\n<html><body>\n<ul>\n{links}</ul>\n</body></html>\n"
        about = ("<!doctype html>\n<html><body>\n<p>" + "About this course. " * 80
                 + '</p>\n<p><a href="https://www.example.org/">elsewhere</a></p>\n</body></html>\n')
        return [
            ("index.html", index.encode(), "text/html"),
            ("lessons.html", lessons.encode(), "text/html"),
            ("about.html", about.encode(), "text/html"),
            ("css/course.css", f"/* {self.link(rng, 'style')} */\nbody {{ margin: 0 }}\n".encode(), "text/css"),
            ("js/app.js", f'const next = "{self.link(rng, "next")}";\n'.encode(), "application/javascript"),
            ("handout.pdf", make_pdf(self.link(rng, "handout")), "application/pdf"),
            ("img/logo.png", rng.randbytes(2_000), "image/png"),
            ("img/photo.jpg", rng.randbytes(30_000), "image/jpeg"),
        ]

    def objects(self):
        """[(key, bytes, content type)] of the whole bucket."""
        out = [(f"{name}/{rel}", body, kind)
               for name in self.sources for rel, body, kind in self.folder_objects(name)]
        for name in self.sources[::max(1, len(self.sources) // self.existing)][:self.existing]:
            out.append((f"26{name[2:]}/index.html",
                        b"<p>done by hand</p>", "text/html"))
        rng = random.Random(self.seed)
        for n in range(self.noise):
            where = ("", "25-archive/", "2025 drafts/", "25MOLD-old/")[n % 4]
            out.append((f"{where}note{n:03d}.txt", rng.randbytes(100), "text/plain"))
        return out

    def fill(self, s3, bucket, threads=16):
        s3.create_bucket(Bucket=bucket)
        objects = self.objects()
        with concurrent.futures.ThreadPoolExecutor(threads) as pool:
            list(pool.map(lambda o: s3.put_object(Bucket=bucket, Key=o[0], Body=o[1], ContentType=o[2]),
                          objects))
        return len(objects)
