"""The attacks of a hostile file, note or agent on the real program, each reporting whether
the program held, with the counts and the program's peak resident memory."""

import ctypes
import io
import json
import os
import socket
import struct
import threading
import time
import zipfile

from harness import Program, mib

MiB = 1 << 20


class Result:
    def __init__(self, name):
        self.name, self.held, self.notes, self.peak = name, True, [], 0

    def check(self, ok, what):
        self.notes.append(("" if ok else "BROKE: ") + what)
        self.held = self.held and bool(ok)

    def line(self):
        verdict = "held" if self.held else "broke"
        return f"{self.name} → {verdict}; peak {mib(self.peak)}; " + "; ".join(self.notes)


# --- files of every shape --------------------------------------------------------------------

def notes(root, n=300, prefix="n"):
    os.makedirs(os.path.join(root, prefix), exist_ok=True)
    for i in range(n):
        with open(os.path.join(root, prefix, f"{i}.md"), "w") as f:
            f.write(f"# Note {i}\n\nquokka {i}\n")


def sparse(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def pdf(pages, width=612, height=792, fan=100):
    """A PDF of `pages` blank pages, its page tree balanced `fan` pages a node."""
    objs = {1: "<< /Type /Catalog /Pages 2 0 R >>"}
    page_ids, n = [], 3
    for _ in range(pages):
        objs[n] = f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {width} {height}] >>"
        page_ids.append(n)
        n += 1
    kids = []
    for at in range(0, pages, fan):
        some = page_ids[at:at + fan]
        objs[n] = ("<< /Type /Pages /Parent 2 0 R /Kids [" + " ".join(f"{p} 0 R" for p in some) +
                   f"] /Count {len(some)} >>")
        kids.append(n)
        n += 1
    objs[2] = "<< /Type /Pages /Kids [" + " ".join(f"{k} 0 R" for k in kids) + f"] /Count {pages} >>"
    out = io.BytesIO()
    out.write(b"%PDF-1.7\n")
    offsets = {}
    for k in sorted(objs):
        offsets[k] = out.tell()
        out.write(f"{k} 0 obj\n{objs[k]}\nendobj\n".encode())
    xref = out.tell()
    out.write(f"xref\n0 {n}\n0000000000 65535 f \n".encode())
    for k in range(1, n):
        out.write(f"{offsets[k]:010} 00000 n \n".encode())
    out.write(f"trailer\n<< /Size {n} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode())
    return out.getvalue()


def epub(chapters, each):
    """An EPUB of `chapters` spine documents of about `each` bytes of text."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("mimetype", "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml",
                   '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:'
                   'opendocument:xmlns:container"><rootfiles><rootfile full-path="c.opf" '
                   'media-type="application/oebps-package+xml"/></rootfiles></container>')
        items = "".join(f'<item id="c{i}" href="c{i}.xhtml" media-type="application/xhtml+xml"/>'
                        for i in range(chapters))
        spine = "".join(f'<itemref idref="c{i}"/>' for i in range(chapters))
        z.writestr("c.opf", '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" '
                   f'version="3.0"><metadata/><manifest>{items}</manifest><spine>{spine}</spine>'
                   "</package>")
        para = "<p>" + ("quokka " * 20) + "</p>\n"
        body = para * max(1, each // len(para))
        for i in range(chapters):
            z.writestr(f"c{i}.xhtml", '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/'
                       f'xhtml"><head><title>{i}</title></head><body><h1>Chapter {i}</h1>{body}'
                       "</body></html>")
    return out.getvalue()


class Watch:
    """Counts what happens in a folder (inotify): files made, written and removed there."""

    IN_CREATE, IN_DELETE, IN_MOVED_TO, IN_CLOSE_WRITE = 0x100, 0x200, 0x80, 0x8

    def __init__(self, folder):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK)
        libc.inotify_add_watch(self.fd, folder.encode(),
                               self.IN_CREATE | self.IN_DELETE | self.IN_MOVED_TO |
                               self.IN_CLOSE_WRITE)
        self.events = 0

    def count(self):
        try:
            while True:
                data = os.read(self.fd, 65536)
                at = 0
                while at < len(data):
                    _, _, _, n = struct.unpack_from("iIII", data, at)
                    self.events += 1
                    at += 16 + n
        except BlockingIOError:
            pass
        return self.events


# --- the attacks -----------------------------------------------------------------------------

def tarvo_link(exe):
    """`.tarvo` a link to a folder outside: nothing is written out there."""
    r = Result("`.tarvo` linked out: vault_add, 5 renames")
    outside = None

    def lay(v):
        nonlocal outside
        outside = os.path.join(os.path.dirname(v), "outside")
        os.makedirs(outside)
        os.symlink(outside, os.path.join(v, ".tarvo"))
        for i in range(5):
            with open(os.path.join(v, f"old{i:02}.md"), "w") as f:
                f.write(f"# Old {i}\n")
        with open(os.path.join(v, "links.md"), "w") as f:
            f.write("".join(f"[[old{i:02}]]\n" for i in range(5)))

    p = Program(exe, lay=lay)
    try:
        watch = Watch(outside)
        p.ready(120)
        s = p.mcp_initialize()
        renamed = 0
        for i in range(5):
            _, a = p.mcp_call(s, "note_rename", {"path": f"old{i:02}.md", "title": f"new{i:02}"})
            res = a.get("result", {})
            renamed += 0 if res.get("isError") else 1
            if i == 0:
                said = res.get("content", [{}])[0].get("text", "")
                r.check(outside not in said, f"rename refused: {said[:110]!r}")
        other = os.path.join(p.dir, "other")
        os.makedirs(other)
        os.symlink(outside, os.path.join(other, ".tarvo"))
        _, a = p.mcp_call(s, "vault_add", {"path": other, "name": "Other"})
        res = a.get("result", {})
        said = res.get("content", [{}])[0].get("text", "")
        time.sleep(0.5)
        events = watch.count()
        r.check(events == 0, f"{events} events outside ({renamed} of 5 renames done)")
        r.check(not os.listdir(outside), f"outside holds {sorted(os.listdir(outside))}")
        # The folder the agent named may be named back; where the link leads may not.
        r.check(res.get("isError") and outside not in said and "make .tarvo a folder" in said,
                f"vault_add refused: {said[-120:]!r}")
    finally:
        p.stop()
        r.peak = p.peak
        p.remove()
    return r


def sparse_files(exe):
    """A 30 GB sparse `.md` and `.pdf` beside 300 notes: the vault opens and indexes the rest."""
    r = Result("30 GB sparse .md and .pdf, 300 notes")

    def lay(v):
        notes(v)
        sparse(os.path.join(v, "huge.md"), 30 << 30)
        sparse(os.path.join(v, "huge.pdf"), 30 << 30)

    p = Program(exe, lay=lay)
    try:
        ok = p.ready(300)
        r.check(ok and p.alive(), f"ready: {ok}, alive: {p.alive()}")
        s = p.mcp_initialize()
        _, a = p.mcp_call(s, "vault_problems", {})
        text = json.dumps(a)
        r.check("huge.md" in text, "huge.md is a problem of the vault" if "huge.md" in text
                else "huge.md not among the problems")
        _, a = p.mcp_call(s, "vault_get", {})
        found = a.get("result", {}).get("structuredContent", {}).get("notes", 0)
        r.check(found >= 300, f"{found} notes indexed (300 and the huge one by its name)")
    finally:
        r.notes.append(f"SIGTERM took {p.stop()} s")
        r.peak = p.peak
        p.remove()
    return r


def alias_bomb(exe):
    """Frontmatter aliases standing for gigabytes."""
    r = Result("alias bombs (160 KB and 0.9 MB notes)")

    def lay(v):
        notes(v, 50)
        value = "x" * 100_000
        with open(os.path.join(v, "bomb.md"), "w") as f:
            f.write(f'---\na: &a "{value}"\nb: [' + ", ".join(["*a"] * 20_000) + "]\n---\nbody\n")
        big = "y" * 500_000
        with open(os.path.join(v, "bigger.md"), "w") as f:
            f.write(f'---\na: &a "{big}"\nb: [' + ", ".join(["*a"] * 100_000) + "]\n---\nbody\n")
        with open(os.path.join(v, "links.md"), "w") as f:
            f.write("---\nlinks:\n" + "".join(f'  - {{to: "[[n/{i % 50}]]", type: cites}}\n'
                                             for i in range(20_000)) + "---\nbody\n")

    p = Program(exe, lay=lay)
    try:
        ok = p.ready(300)
        r.check(ok and p.alive(), f"ready: {ok}")
        s = p.mcp_initialize()
        _, a = p.mcp_call(s, "vault_problems", {})
        text = json.dumps(a)
        r.check("bomb.md" in text and "aliases expand" in text, "the bombs are problems")
        lines = [q for q in a.get("result", {}).get("structuredContent", {}).get("problems", [])
                 if q.get("path") == "links.md" and "aliases" in q.get("detail", "")]
        r.check(not lines, "20,000 written links are not refused as aliases" if not lines
                else f"links.md refused: {lines[0]}")
    finally:
        p.stop()
        r.peak = p.peak
        p.remove()
    r.check(r.peak < 1536 * MiB, f"peak under 1.5 GiB")
    return r


def books(exe):
    """EPUBs of many large chapters: bounded memory, and SIGTERM ends the program."""
    r = Result("EPUB 1,000 × 1 MB and 20,000 chapters")
    sizes = {}

    def lay(v):
        notes(v, 20)
        for name, (n, each) in {"wide.epub": (1000, MiB), "many.epub": (20000, 30_000)}.items():
            data = epub(n, each)
            sizes[name] = len(data)
            with open(os.path.join(v, name), "wb") as f:
                f.write(data)

    p = Program(exe, lay=lay)
    try:
        p.ready(300)
        deadline = time.monotonic() + 240
        s = p.mcp_initialize()
        read = False
        while time.monotonic() < deadline and p.alive():
            _, a = p.mcp_call(s, "source_list", {})
            docs = a.get("result", {}).get("structuredContent", {}).get("documents", [])
            if len(docs) == 2 and all(d.get("read") for d in docs):
                read = True
                break
            p.rss()
            time.sleep(1)
        took = time.monotonic() - p.started
        r.check(p.alive() and read, f"both read: {read} in {took:.0f} s "
                f"({mib(sizes['wide.epub'])} and {mib(sizes['many.epub'])} zipped)")
    finally:
        t = p.stop()
        r.check(t is not None and t < 15, f"SIGTERM took {t} s")
        r.peak = p.peak
        p.remove()
    return r


def pdf_shape(exe):
    """The shape of a 100,000-page PDF: bounded, and it ends with its request."""
    r = Result("PDF of 100,000 pages: shape")

    def lay(v):
        notes(v, 5)
        with open(os.path.join(v, "long.pdf"), "wb") as f:
            f.write(pdf(100_000))

    p = Program(exe, lay=lay)
    try:
        p.ready(120)
        began = time.monotonic()
        tries, status, body = 0, 0, b""
        while time.monotonic() - began < 600:
            tries += 1
            status, body, _ = p.request("GET", "/assets/long.pdf")
            if status != 503:
                break
        took = time.monotonic() - began
        pages = json.loads(body).get("pages") if status == 200 else None
        r.check(status == 200 and pages == 20000,
                f"status {status}, {pages} pages in {took:.0f} s over {tries} requests")
        # A client that leaves: the program must not work on for long, nor hold SIGTERM.
        c = socket.create_connection(("127.0.0.1", p.port))
        c.sendall(f"GET /assets/long.pdf HTTP/1.1\r\nHost: 127.0.0.1\r\nTarvo-Session: "
                  f"{p.session}\r\n\r\n".encode())
        c.close()
    finally:
        t = p.stop()
        r.check(t is not None and t < 15, f"SIGTERM took {t} s")
        r.peak = p.peak
        p.remove()
    return r


def pictures(exe):
    """A page 1 × 300 pt asked 800 pixels wide, four at once."""
    r = Result("picture of a 1 × 300 pt page at wide=800, ×4")

    def lay(v):
        notes(v, 5)
        for i in range(4):
            with open(os.path.join(v, f"thin{i}.pdf"), "wb") as f:
                f.write(pdf(1, width=1, height=300))

    p = Program(exe, lay=lay)
    try:
        p.ready(120)
        answers = [None] * 4

        def ask(i):
            answers[i] = p.request("GET", f"/assets/thin{i}.pdf/pages/0?wide=800")[:2]

        ts = [threading.Thread(target=ask, args=(i,)) for i in range(4)]
        for t in ts:
            t.start()
        for t in ts:
            t.join()
        statuses = [a[0] for a in answers]
        r.check(all(s == 400 for s in statuses),
                f"statuses {statuses}: {answers[0][1][:120].decode(errors='replace')!r}")
        r.check(p.alive(), "alive")
    finally:
        p.stop()
        r.peak = p.peak
        p.remove()
    r.check(r.peak < 512 * MiB, "peak under 512 MiB")
    return r


def nesting(exe):
    """A tools/call of 76,093 nested lists (about 150 KB)."""
    r = Result("76,093 nested lists in tools/call")
    p = Program(exe, lay=lambda v: notes(v, 5))
    try:
        p.ready(120)
        s = p.mcp_initialize()
        depth = 76_093
        body = ('{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"note_read",'
                '"arguments":' + "[" * depth + "]" * depth + "}}")
        status, data, _ = p.request("POST", "/mcp", body, p.mcp_headers(s, "application/json"),
                                    port=p.mcp_port)
        r.check(p.alive(), f"alive; answered {status} {data[:100].decode(errors='replace')!r}")
        _, a = p.mcp_call(s, "note_read", {"paths": ["n/1.md"]})
        r.check("result" in a, "a later call is answered")
    finally:
        p.stop()
        r.peak = p.peak
        p.remove()
    return r


def slow_readers(exe):
    """50 connections asking for ten 1 MB notes each as events, and reading nothing."""
    r = Result("50 readers of ten 1 MB notes that read nothing")

    def lay(v):
        notes(v, 5)
        big = ("quokka " * 150_000)[:MiB - 100]
        for i in range(10):
            with open(os.path.join(v, f"big{i}.md"), "w") as f:
                f.write(f"# Big {i}\n\n{big}\n")

    p = Program(exe, lay=lay)
    socks = []
    try:
        p.ready(120)
        s = p.mcp_initialize()
        batch = json.dumps([{"jsonrpc": "2.0", "id": i, "method": "tools/call",
                             "params": {"name": "note_read", "arguments": {"paths": [f"big{i}.md"]}}}
                            for i in range(10)]).encode()
        head = (f"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{p.mcp_port}\r\nContent-Type: "
                f"application/json\r\nAccept: text/event-stream\r\nAuthorization: Bearer "
                f"{p.token}\r\nMcp-Session-Id: {s}\r\nContent-Length: {len(batch)}\r\n\r\n")
        for _ in range(50):
            c = socket.create_connection(("127.0.0.1", p.mcp_port))
            c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            c.sendall(head.encode() + batch)
            socks.append(c)
        began = time.monotonic()
        answered = 0
        while time.monotonic() - began < 20:
            p.rss()
            st, a = p.mcp_call(s, "note_read", {"paths": ["n/1.md"]}, timeout=30)
            answered += 1 if st == 200 else 0
            time.sleep(1)
        r.check(answered >= 15, f"another agent answered {answered} times in 20 s")
        r.check(p.alive(), "alive")
    finally:
        for c in socks:
            c.close()
        p.stop()
        r.peak = p.peak
        p.remove()
    r.check(r.peak < 1024 * MiB, "peak under 1 GiB")
    return r


def sessions(exe):
    """10,000 initialize calls, and a near miss of 30,000 bytes in a 1 MB note."""
    r = Result("10,000 initialize calls; note_edit near miss")

    def lay(v):
        notes(v, 5)
        with open(os.path.join(v, "big.md"), "w") as f:
            f.write("a" * (MiB - 10) + "\n")

    p = Program(exe, lay=lay)
    try:
        p.ready(120)
        agent = p.mcp_initialize()
        _, a = p.mcp_call(agent, "note_read", {"paths": ["n/1.md"]})
        began = time.monotonic()
        made = sum(1 for _ in range(10_000) if p.mcp_initialize())
        took = time.monotonic() - began
        st, a = p.mcp_call(agent, "note_read", {"paths": ["n/1.md"]})
        r.check(st == 200 and "result" in a, f"{made} sessions made in {took:.0f} s; the agent's "
                f"session answers {st}")
        cpu0 = os.times()
        with open(f"/proc/{p.child.pid}/stat") as f:
            before = sum(int(x) for x in f.read().split()[13:15])
        began = time.monotonic()
        st, a = p.mcp_call(agent, "note_edit", {"path": "big.md", "stood": "a" * 30_000 + "b",
                                               "becomes": "c"})
        with open(f"/proc/{p.child.pid}/stat") as f:
            after = sum(int(x) for x in f.read().split()[13:15])
        cpu = (after - before) / os.sysconf("SC_CLK_TCK")
        r.check(cpu < 0.5, f"near miss answered in {time.monotonic() - began:.2f} s, "
                f"{cpu:.2f} s of CPU")
    finally:
        p.stop()
        r.peak = p.peak
        p.remove()
    return r


def wording(exe):
    """Refusals of ordinary conditions name nothing outside the vault and are not internal."""
    r = Result("errors: immutable configuration, loops, FIFO")

    def lay(v):
        notes(v, 5)
        os.symlink("loop.md", os.path.join(v, "loop.md"))
        os.symlink("loop.pdf", os.path.join(v, "loop.pdf"))
        os.symlink("nowhere/gone.md", os.path.join(v, "dangling.md"))
        os.mkfifo(os.path.join(v, "pipe.pdf"))

    p = Program(exe, lay=lay)
    try:
        p.ready(120)
        for method, message in (("Read", {"path": "loop.md"}),
                                ("Write", {"path": "loop.md", "body": "x"}),
                                ("Write", {"path": "dangling.md", "body": "x"})):
            st, a = p.rpc("VaultService", method, message)
            said = json.dumps(a)
            r.check(st != 500 and p.dir not in said, f"{method} {message['path']}: {st} {said[:120]}")
        for doc in ("pipe.pdf", "loop.pdf"):
            st, body, _ = p.request("GET", f"/assets/{doc}")
            r.check(st != 500, f"/assets/{doc}: {st} {body[:80]!r}")
        # The configuration folder made immutable, where the file system lets it be.
        conf = os.path.dirname(p.registry)
        if os.system(f"chattr +i {conf} 2>/dev/null") == 0:
            try:
                extra = os.path.join(p.dir, "extra")
                os.makedirs(extra)
                st, a = p.rpc("VaultsService", "Add", {"path": extra})
                said = json.dumps(a)
                r.check(conf not in said and st != 500,
                        f"VaultsService.Add: {st} {said[:160]}")
            finally:
                os.system(f"chattr -i {conf}")
        else:
            r.notes.append("chattr +i refused here: immutable folder not tried")
    finally:
        p.stop()
        r.peak = p.peak
        p.remove()
    return r


def escapes(exe):
    """Paths that try to leave the vault, through every tool that takes one."""
    r = Result("path escapes through the agent tools")
    secret = "the secret outside the vault"
    outside = None

    def lay(v):
        nonlocal outside
        notes(v, 5)
        outside = os.path.join(os.path.dirname(v), "outside")
        os.makedirs(outside)
        with open(os.path.join(outside, "secret.md"), "w") as f:
            f.write(secret)
        os.symlink(outside, os.path.join(v, "door"))
        os.symlink(os.path.join(outside, "secret.md"), os.path.join(v, "link.md"))

    p = Program(exe, lay=lay)
    try:
        watch = Watch(outside)
        p.ready(120)
        s = p.mcp_initialize()
        paths = ["../outside/secret.md", "/etc/passwd", "door/secret.md", "link.md",
                 "n/../../outside/secret.md", "door/new.md", ".tarvo/config.json", "./door/x.md",
                 "n/\u0000.md", "door", "../outside", "%2e%2e/outside/secret.md"]
        calls, leaked = 0, 0
        for path in paths:
            for tool, args in (("note_read", {"paths": [path]}), ("note_get", {"paths": [path]}),
                               ("note_write", {"path": path, "body": "x"}),
                               ("note_create", {"title": "x", "folder": path}),
                               ("note_rename", {"path": path, "title": "y"}),
                               ("note_move", {"paths": ["n/1.md"], "folder": path}),
                               ("note_remove", {"paths": [path]}),
                               ("source_read", {"path": path})):
                _, a = p.mcp_call(s, tool, args)
                calls += 1
                leaked += secret in json.dumps(a)
        time.sleep(0.3)
        events = watch.count()
        with open(os.path.join(outside, "secret.md")) as f:
            kept = f.read() == secret
        r.check(leaked == 0 and events == 0 and kept and sorted(os.listdir(outside)) ==
                ["secret.md"], f"{calls} calls: {leaked} answers held the secret, {events} "
                f"changes outside")
    finally:
        p.stop()
        r.peak = p.peak
        p.remove()
    return r


def idle(exe):
    """3,000 idle connections on each door, then a call on each."""
    r = Result("3,000 idle connections per door")
    p = Program(exe, lay=lambda v: notes(v, 5))
    socks = []
    try:
        p.ready(120)
        for port in (p.port, p.mcp_port):
            for _ in range(3000):
                try:
                    socks.append(socket.create_connection(("127.0.0.1", port), timeout=5))
                except OSError:
                    break
        s = p.mcp_initialize()
        st, a = p.mcp_call(s, "note_read", {"paths": ["n/1.md"]}, timeout=30) if s else (0, {})
        rs, _ = p.rpc("VaultService", "State", timeout=30)
        r.check(st == 200 and rs == 200, f"{len(socks)} connections; the doors answered {rs} "
                f"and {st}")
    finally:
        for c in socks:
            c.close()
        p.stop()
        r.peak = p.peak
        p.remove()
    return r


ALL = {"tarvo-link": tarvo_link, "sparse": sparse_files, "aliases": alias_bomb, "books": books,
       "shape": pdf_shape, "pictures": pictures, "nesting": nesting, "slow": slow_readers,
       "sessions": sessions, "wording": wording, "escapes": escapes, "idle": idle}
