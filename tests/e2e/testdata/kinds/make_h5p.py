#!/usr/bin/env python3
"""Writes lesson.h5p beside this script: an H5P package laid out as H5P
exports it (h5p.json, content/content.json, the content's media under
content/, and the libraries it uses, every entry deflated). The content
links to casting/123 in HTML held in JSON with escaped slashes; a library
script links to safety/101 in HTML held in a script string."""

import os
import random
import zipfile

STAMP = (2025, 3, 14, 9, 26, 52)

H5P_JSON = ('{"title":"Casting safety","language":"en","mainLibrary":"H5P.Column",'
            '"embedTypes":["iframe"],"license":"U","defaultLanguage":"en",'
            '"preloadedDependencies":[{"machineName":"H5P.Column","majorVersion":"1",'
            '"minorVersion":"16"},{"machineName":"H5P.AdvancedText","majorVersion":"1",'
            '"minorVersion":"1"},{"machineName":"H5P.Image","majorVersion":"1",'
            '"minorVersion":"1"}]}')

CONTENT_JSON = (
    '{"content":[{"content":{"params":{"text":"<p>Before you pour, read '
    '<a href=\\"https:\\/\\/learn.example.com\\/tutorials\\/casting\\/123\\" '
    'target=\\"_blank\\">the casting lesson<\\/a>.<\\/p>\\n"},'
    '"library":"H5P.AdvancedText 1.1","metadata":{"contentType":"Text"},'
    '"subContentId":"7c1f0a3e-2b7d-4f7e-9d0a-1d2c3b4a5e6f"},"useSeparator":"auto"},'
    '{"content":{"params":{"file":{"path":"images\\/image-8Fk2Qx.jpg","mime":"image\\/jpeg",'
    '"width":640,"height":480},"alt":"Mold"},"library":"H5P.Image 1.1"},'
    '"useSeparator":"auto"}]}')

LIBRARY_JSON = ('{"title":"Text","machineName":"H5P.AdvancedText","majorVersion":1,'
                '"minorVersion":1,"patchVersion":34,"runnable":0,'
                '"preloadedJs":[{"path":"text.js"}],"preloadedCss":[{"path":"text.css"}]}')

TEXT_JS = ('H5P.AdvancedText = (function ($) {\n'
           '  var safety = "<p class=\\"note\\">Always wear gloves: '
           '<a href=\\"https://learn.example.com/tutorials/safety/101\\">safety</a></p>";\n'
           '  function AdvancedText(params) { this.html = params.text + safety; }\n'
           '  return AdvancedText;\n'
           '})(H5P.jQuery);\n')

TEXT_CSS = '.h5p-advanced-text { margin: 0 0 1em; }\n'


def image():
    data = random.Random(26).randbytes(6000)
    return b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + data + b"\xff\xd9"


def main():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lesson.h5p")
    entries = [
        ("h5p.json", H5P_JSON.encode()),
        ("content/content.json", CONTENT_JSON.encode()),
        ("content/images/image-8Fk2Qx.jpg", image()),
        ("H5P.AdvancedText-1.1/library.json", LIBRARY_JSON.encode()),
        ("H5P.AdvancedText-1.1/text.js", TEXT_JS.encode()),
        ("H5P.AdvancedText-1.1/text.css", TEXT_CSS.encode()),
    ]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, STAMP)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, data)


if __name__ == "__main__":
    main()
