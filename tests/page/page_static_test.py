#!/usr/bin/env python3
"""Static checks of the connection screen: it must live within a strict
content security policy (no inline script or style, only local files) and
show its texts exactly."""
import argparse
import re
import sys
import unittest
from html.parser import HTMLParser
from pathlib import Path

SHELL_DIR = Path(__file__).resolve().parents[2] / "shell"

# Attributes that make the page fetch or navigate to something.
URL_ATTRIBUTES = {"src", "href", "srcset", "action", "formaction", "poster",
                  "data", "background", "ping", "manifest", "xlink:href"}


class Element:
    def __init__(self, tag, attrs, parent):
        self.tag = tag
        self.attrs = attrs
        self.parent = parent
        self.children = []
        self.text = ""

    def find(self, **want):
        return [e for e in self.walk()
                if all(e.attrs.get(k) == v if k != "tag" else e.tag == v
                       for k, v in want.items())]

    def walk(self):
        for child in self.children:
            yield child
            yield from child.walk()

    def all_text(self):
        return self.text + "".join(c.all_text() + c.tail for c in self.children)


class Page(HTMLParser):
    VOID = {"meta", "link", "img", "br", "hr", "input", "source", "area",
            "base", "col", "embed", "track", "wbr"}

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.root = Element("#document", {}, None)
        self.current = self.root
        self.doctype = None
        self.feed(text)
        self.close()

    def handle_decl(self, decl):
        self.doctype = decl

    def handle_starttag(self, tag, attrs):
        element = Element(tag, dict(attrs), self.current)
        element.tail = ""
        self.current.children.append(element)
        if tag not in self.VOID:
            self.current = element

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in self.VOID:
            self.current = self.current.parent

    def handle_endtag(self, tag):
        node = self.current
        while node is not self.root and node.tag != tag:
            node = node.parent
        if node is not self.root:
            self.current = node.parent

    def handle_data(self, data):
        if self.current.children:
            self.current.children[-1].tail += data
        else:
            self.current.text += data


def squash(text):
    return " ".join(text.split())


def is_local_file(url):
    # A plain relative file name of the local origin: no scheme, no
    # network path, no absolute path, no query or fragment tricks.
    return re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9._-]*", url) is not None


class IndexHtml(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.text = (SHELL_DIR / "index.html").read_text(encoding="utf-8")
        cls.page = Page(cls.text)
        cls.elements = list(cls.page.root.walk())

    def one(self, **want):
        found = self.page.root.find(**want)
        self.assertEqual(len(found), 1, f"exactly one element with {want}")
        return found[0]

    def test_nothing_inline(self):
        for e in self.elements:
            with self.subTest(element=e.tag, attrs=e.attrs):
                self.assertNotEqual(e.tag, "style")
                self.assertNotIn("style", e.attrs)
                self.assertEqual([a for a in e.attrs if a.startswith("on")], [])
                if e.tag == "script":
                    self.assertIn("src", e.attrs, "inline script")
                    self.assertEqual(e.all_text().strip(), "")
                for a in URL_ATTRIBUTES & e.attrs.keys():
                    self.assertFalse(e.attrs[a].lower().startswith("javascript:"))

    def test_only_local_files(self):
        urls = [(e.tag, a, e.attrs[a]) for e in self.elements
                for a in URL_ATTRIBUTES & e.attrs.keys()]
        self.assertEqual(sorted(u for _, _, u in urls),
                         ["kelo.png", "kelo.png", "shell.css", "shell.js"])
        for tag, attr, url in urls:
            with self.subTest(tag=tag, attr=attr, url=url):
                self.assertTrue(is_local_file(url))
                self.assertTrue((SHELL_DIR / url).is_file(), f"{url} exists")

    def test_head(self):
        self.assertEqual(self.page.doctype.lower(), "doctype html")
        self.assertEqual(self.one(tag="html").attrs.get("lang"), "en")
        self.assertEqual(self.one(tag="meta", charset="utf-8").attrs, {"charset": "utf-8"})
        self.one(tag="meta", name="viewport", content="width=device-width, initial-scale=1")
        self.one(tag="meta", name="color-scheme", content="light dark")
        self.assertEqual(self.one(tag="title").all_text(), "Kelo")
        self.one(tag="link", rel="icon", href="kelo.png")
        self.one(tag="link", rel="stylesheet", href="shell.css")
        script = self.one(tag="script")
        self.assertEqual(script.attrs.get("src"), "shell.js")
        self.assertIn("defer", script.attrs)

    def test_main_region(self):
        main = self.one(tag="main")
        self.assertEqual(main.attrs.get("aria-labelledby"), "title")
        order = [(e.tag, e.attrs.get("id"), e.attrs.get("class"))
                 for e in main.walk()]
        self.assertEqual(order, [
            ("img", None, "keeper"),
            ("h1", "title", None),
            ("p", "message", None),
            ("div", "actions", None),
            ("button", "retry", None),
            ("button", "browser", "secondary"),
            ("p", "hint", None),
        ])
        image = self.one(tag="img")
        self.assertEqual((image.attrs.get("src"), image.attrs.get("alt"),
                          image.attrs.get("width"), image.attrs.get("height")),
                         ("kelo.png", "", "112", "112"))
        message = self.one(id="message")
        self.assertEqual(message.attrs.get("role"), "status")
        self.assertEqual(message.attrs.get("aria-live"), "polite")
        self.assertIn("hidden", self.one(id="actions").attrs)
        for button in main.find(tag="button"):
            self.assertEqual(button.attrs.get("type"), "button")

    def test_exact_texts(self):
        cases = [
            ("title", "A little room for everything."),
            ("message", "Opening Kelo\u2026"),
            ("retry", "Try again"),
            ("browser", "Open in browser"),
            ("hint", "Your workspace needs an internet connection."),
        ]
        for element_id, text in cases:
            with self.subTest(id=element_id):
                self.assertEqual(self.one(id=element_id).all_text(), text)

    def test_footer(self):
        footer = self.one(tag="footer")
        self.assertEqual(squash(footer.all_text()),
                         "Kelo \u00b7 your little keeper of everything")
        dot = [e for e in footer.walk() if e.all_text() == "\u00b7"]
        self.assertEqual(len(dot), 1, "the middle dot has an element of its own")
        self.assertEqual(dot[0].attrs.get("aria-hidden"), "true")


class ShellCss(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        text = (SHELL_DIR / "shell.css").read_text(encoding="utf-8")
        cls.css = re.sub(r"/\*.*?\*/", "", text, flags=re.S)

    def block(self, pattern, within=None):
        m = re.search(pattern + r"\s*\{", within if within is not None else self.css)
        self.assertIsNotNone(m, pattern)
        source = within if within is not None else self.css
        depth, i = 1, m.end()
        while depth:
            depth += {"{": 1, "}": -1}.get(source[i], 0)
            i += 1
        return source[m.end():i - 1]

    def props(self, body):
        return dict(re.findall(r"(--[\w-]+)\s*:\s*([^;]+);", body))

    def test_only_local_resources(self):
        self.assertNotIn("@import", self.css)
        urls = re.findall(r"url\(\s*['\"]?([^'\")]*)", self.css)
        self.assertEqual(sorted(urls), ["figtree-latin.woff2", "newsreader-latin.woff2"])

    def test_palettes(self):
        light = {"--bg": "#faf8fd", "--ink": "#30293b", "--muted": "#70647e",
                 "--accent": "#7552a3", "--accent-hover": "#64418f",
                 "--accent-fg": "#ffffff", "--rule": "#d9cfe4",
                 "--selection": "#d7c2ed"}
        dark = {"--bg": "#201b28", "--ink": "#f3edf9", "--muted": "#bcb0ca",
                "--accent": "#c7a5eb", "--accent-hover": "#d6baf4",
                "--accent-fg": "#281c36", "--rule": "#51445f",
                "--selection": "#604677"}
        media = self.block(r"@media\s*\(\s*prefers-color-scheme\s*:\s*dark\s*\)")
        outside = self.css.replace(media, "")
        self.assertEqual(self.props(self.block(r"(?m)^:root", outside)), light)
        self.assertEqual(self.props(self.block(r":root", media)), dark)

    def test_font_faces(self):
        faces = re.findall(r"@font-face\s*\{([^}]*)\}", self.css)
        found = {}
        for body in faces:
            decl = dict((k.strip(), v.strip()) for k, v in
                        re.findall(r"([\w-]+)\s*:\s*([^;]+);", body))
            found[decl.get("font-family")] = (decl.get("font-weight"),
                                              decl.get("font-display"),
                                              decl.get("src"))
        self.assertEqual(found, {
            '"Newsreader"': ("200 800", "swap",
                             'url("newsreader-latin.woff2") format("woff2")'),
            '"Figtree"': ("300 900", "swap",
                          'url("figtree-latin.woff2") format("woff2")'),
        })

    def test_hidden_always_wins(self):
        body = self.block(r"(?m)^\[hidden\]")
        self.assertRegex(body, r"display\s*:\s*none\s*!important")


class ShellJs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.js = (SHELL_DIR / "shell.js").read_text(encoding="utf-8")

    def test_no_remote_url_but_the_dashboard(self):
        urls = re.findall(r"[A-Za-z][A-Za-z0-9+.-]*://[^\s\"'`]*", self.js)
        self.assertEqual(urls, ["https://@KELO_SERVICE_HOST@/dashboard"])

    def test_only_the_host_is_configured(self):
        # configure_file(@ONLY) replaces every @NAME@; only the host may be one.
        self.assertEqual(set(re.findall(r"@[A-Za-z0-9_]+@", self.js)),
                         {"@KELO_SERVICE_HOST@"})
        self.assertNotIn("${KELO", self.js)

    def test_strict_and_self_contained(self):
        self.assertTrue(self.js.lstrip().startswith('"use strict";'))
        for word in ("import(", "import ", "require(", "eval(", "new Function",
                     "document.write", "innerHTML"):
            with self.subTest(word=word):
                self.assertNotIn(word, self.js)
        self.assertIn("window.__KELO_SHELL__?.core?.invoke", self.js)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell-dir", type=Path)
    args, rest = parser.parse_known_args()
    if args.shell_dir:
        SHELL_DIR = args.shell_dir.resolve()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
