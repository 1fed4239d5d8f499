"""What README.md and release/VELMAR.DOC say the program says, and the limits
they give it, checked against the program.

- Every text that the docs quote in double quotes is one of the program's
  texts (a string of src/ or platform/, its %s and %d standing for any value,
  a "..." of the quote for any text), or is listed in OTHERS with where it
  comes from and the test that checks it. A quote that the docs gain must be
  one or the other.
- Each limit in LIMITS is read from the docs and checked here against the
  host program's behaviour: the numbers the docs give are the numbers the
  program keeps.
"""

import os
import re
import unittest

import harness as h

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DOCS = ["README.md", os.path.join("release", "VELMAR.DOC")]

# Quoted texts that are no string of the program, with where they come from.
OTHERS = {
    "^C": "DOS's echo of Ctrl-C, which the door keeps off (tests/dos/test_freedos.py, Ctrl-C at the keyboard)",
    "Abort, Retry, Fail?": "DOS's critical error prompt, which the door keeps off (tests/dos/test_freedos.py)",
    "DOS error 39: disk full": "the reason line of a write that fell short, built as the one below "
                               "(tests/dosplat/dosplat_test.cpp)",
    "DOS error 5: access denied": "the reason line built from DOS's code and its words "
                                  "(tests/dosplat/dosplat_test.cpp, reason_is_the_extended_error_with_its_words)",
    "|": "the log's field separator (tests/unit/log_test.cpp)",
    "-": "the log's name field before the door file is read (tests/unit/log_test.cpp)",
    ";": "the log's note separator (tests/unit/log_test.cpp)",
    "bbs": "the account of smbnetfs's user file in the steps for a board on SMB (tests/e2e/smb_share.py)",
    "its password": "the password of that account, a placeholder for the sysop's own",
}


def program_texts():
    """Every string literal of the program's sources, escapes decoded."""
    texts = []
    for folder in ("src", "platform"):
        for top, _, names in os.walk(os.path.join(TOP, folder)):
            for name in names:
                if not name.endswith((".cpp", ".h")):
                    continue
                with open(os.path.join(top, name), encoding="latin-1") as f:
                    source = f.read()
                for literal in re.findall(r'"((?:[^"\\\n]|\\.)*)"', source):
                    texts.append(literal.encode("latin-1").decode("unicode_escape"))
    return texts


def doc_quotes(text):
    """The texts quoted in double quotes, white space as one blank."""
    return [" ".join(q.split()) for q in re.findall(r'"([^"]*)"', text)]


def could_say(quote, text):
    """True when quote is a piece of what text, a format, can print: its %s
    stands for a word (a name, a number) or, where no word of the format
    follows it, for any text; %d for a number, %c for one character; a "..."
    of the quote stands for any text; white space counts as one blank."""
    text = " ".join(text.split())
    wild = []
    for piece in re.split(r"(%[sdc])", text):
        wild += [piece] if piece in ("%s", "%d", "%c") else list(piece)
    last = [not any(c.isalpha() for c in wild[j + 1:] if len(c) == 1) for j in range(len(wild))]
    words = quote.split("...")
    asked = []
    for n, word in enumerate(words):
        asked += list(word)
        if n + 1 < len(words):
            asked.append("...")
    # Positions (in the quote, in the format) reachable, and whether a
    # letter of the format's own text has been matched yet; a quote may begin
    # and end anywhere in the format.
    seen = set()
    todo = [(0, j, False) for j in range(len(wild) + 1)]
    while todo:
        state = todo.pop()
        if state in seen:
            continue
        seen.add(state)
        i, j, anchored = state
        if i == len(asked):
            return True
        q = asked[i]
        f = wild[j] if j < len(wild) else None
        if q == "...":
            todo.append((i + 1, j, anchored))
            if f is not None:
                todo.append((i, j + 1, anchored))
            continue
        if f in ("%s", "%d", "%c"):
            todo.append((i, j + 1, anchored))
            takes = {"%s": q != " " or (anchored and last[j]), "%d": q.isdigit() or q == "-", "%c": True}[f]
            if takes:
                todo.append((i + 1, j + 1 if f == "%c" else j, anchored))
        elif f == q:
            todo.append((i + 1, j + 1, anchored or q.isalpha()))
    return False


def read_doc(name):
    with open(os.path.join(TOP, name), encoding="latin-1") as f:
        return f.read()


def flat(text):
    return " ".join(text.split())


class QuotedTexts(unittest.TestCase):
    def test_every_quoted_text_is_the_programs_or_known(self):
        texts = program_texts()
        for doc in DOCS:
            for quote in doc_quotes(read_doc(doc)):
                with self.subTest(doc=doc, quote=quote):
                    if quote in OTHERS:
                        continue
                    candidates = [t for t in texts if any(len(w) >= 4 and w in t for w in re.findall(r"\w+", quote))]
                    self.assertTrue(any(could_say(quote, t) for t in candidates),
                                    "%s quotes a text that the program has not; name it in OTHERS with where it "
                                    "comes from if it is not the program's" % doc)

    def test_the_matching_knows_a_wrong_text(self):
        # The check itself: a text that differs from the program's is none.
        CASES = [
            ("Config file line 3: path over 194 characters!", "Config file line %d: path over %d characters!\n",
             True),
            ("Config file line 3 is too long!", "Config file line %d: path over %d characters!\n", False),
            ("Lock file ... is no longer this run's!", "Lock file %s is no longer this run's! This run...\n", True),
            ("write 'path C:\\BOARD', without '='", "Config file line %d is '%s': write '%s %s', without '='!\n",
             True),
            ("line 3x", "line %d\n", False),
            # A value of the format is no sentence of the docs.
            ("Config file line 3 is too long!", "I can't write log file: %s!\n", False),
            ("Linux says: Permission denied", "Linux says: %s\n", True),
        ]
        for quote, text, says in CASES:
            with self.subTest(quote=quote):
                self.assertEqual(could_say(quote, text), says)


def number_in(pattern, docs=DOCS):
    """The numbers that pattern's groups find in each doc, which must agree."""
    found = set()
    for doc in docs:
        match = re.search(pattern, flat(read_doc(doc)))
        if match is None:
            raise AssertionError("%s no longer says %r: change the claim and its check together" % (doc, pattern))
        found.add(tuple(int(g) for g in match.groups()))
    if len(found) != 1:
        raise AssertionError("the docs give %r different numbers: %s" % (pattern, sorted(found)))
    return found.pop()


class Limits(h.BoardCase):
    def test_a_path_line_has_its_characters_and_no_more(self):
        line, value = number_in(r"may have (\d+) characters at most \(`path`, one blank and (\d+) characters",
                                ["README.md"])
        self.assertEqual((line, value), number_in(r"A `path' line may have (\d+) characters at most, a value of "
                                                  r"(\d+) after `path' and one blank", [DOCS[1]]))
        self.assertEqual(number_in(r"path over (\d+) characters!"), (value,))
        self.assertEqual(line, len("path ") + value)
        for length, refused in ((value, False), (value + 1, True)):
            with self.subTest(length=length):
                board = self.board(cfg=h.cfg_text(path="P" * length))
                result = h.run(board, ["apply"])
                said = b"Config file line 3: path over %d characters!\n" % value
                self.assertEqual(said in result.stdout, refused, result)
                self.assertEqual(result.code, 10)  # the folder P... is not there either way

    def test_a_name_has_its_characters_and_no_more(self):
        (most,) = number_in(r"one space between, may have (\d+) characters at most")
        for length, refused in ((most, False), (most + 1, True)):
            with self.subTest(length=length):
                first = "F" * (length - len(" LAST"))
                board = self.board(door=h.door_text(first=first))
                result = h.run(board, ["apply"])
                self.assertEqual(result.code, 10 if refused else 0, result)
                self.assertEqual(b"file has a name too long for %d characters!" % most in result.stdout, refused)

    def test_a_folder_holds_the_origins_characters_and_no_more(self):
        (most,) = number_in(r"A folder holds (\d+) characters of it at most")
        board = self.board(cfg=h.cfg_text(default="D" * (most + 9)))
        result = h.run(board, [])
        self.assertEqual(result.code, 0, result)
        self.assertEqual(board.record(0)[66:67 + most], bytes([most]) + b"D" * most)

    def test_the_first_200_records_are_the_areas(self):
        (first,) = number_in(r"among the first (\d+)")
        (past,) = number_in(r'"(\d+) areas past the \d+th left as they were"')
        records = [h.folder(b"Area", b"old origin")] * (first + past)
        board = self.board(records=records)
        result = h.run(board, [])
        self.assertEqual(result.code, 0, result)
        self.assertIn(b"Origin line changed in %d folders\n%d areas past the %dth left as they were\n"
                      % (first, past, first), result.stdout)
        self.assertEqual(board.read("MESSAGES.RA")[first * h.RECORD:], h.messages(records)[first * h.RECORD:])

    def test_what_the_docs_say_a_run_says_it_says(self):
        # The quote that follows the words of each doc, and a board that
        # shows it.
        CASES = [
            (r"in a CR alone[^\"]*\"([^\"]*)\"", dict(door=h.door_text().replace(b"\r\n", b"\r")), ["apply"]),
            (r"what to write instead \(\"([^\"]*)\"\)", dict(cfg=h.cfg_text(path=None) + b"path=C:\\BOARD\r\n"),
             ["apply"]),
            (r"each on its line \(\"([^\"]*)\"\)", dict(cfg=h.cfg_text(path=None)), ["apply"]),
        ]
        for pattern, files, args in CASES:
            for doc in DOCS:
                with self.subTest(doc=doc, pattern=pattern):
                    match = re.search(pattern, flat(read_doc(doc)))
                    self.assertIsNotNone(match, "%s no longer says it: change the claim and its check together" % doc)
                    said = re.compile(".*".join(re.escape(w) for w in match.group(1).split("...")).encode())
                    result = h.run(self.board(**files), args)
                    self.assertRegex(flat(result.stdout.decode("latin-1")).encode(), said)

    def test_a_new_line_has_the_characters_that_the_caller_is_told(self):
        least, most = number_in(r"A new line has (\d+) to (\d+) characters")
        self.assertTrue(any("Must be from %d to %d characters in length:" % (least, most) in t
                            for t in program_texts()))
        self.assertEqual(number_in(r"(\d+) to (\d+) characters", ["README.md"]), (least, most))


if __name__ == "__main__":
    unittest.main()
