"""The real program under attack: a fresh home and vault, the program in browser mode with its
agent endpoint on, its memory capped, its peak resident memory read when it ends, and small
clients for both doors (the window's RPC services and the agent endpoint) and the assets."""

import http.client
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import tempfile
import time

# No attack may take the machine's memory: the program's address space is capped.
MEMORY_CAP = int(os.environ.get("ATTACK_MEMORY_CAP", str(8 << 30)))


def cap_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_CAP, MEMORY_CAP))


class Program:
    """tarvo serving one vault, started on a fresh home."""

    def __init__(self, exe, vault=None, lay=None, mcp=True, args=()):
        self.exe = exe
        self.dir = tempfile.mkdtemp(prefix="tarvo-attack-")
        self.vault = vault or os.path.join(self.dir, "vault")
        os.makedirs(self.vault, exist_ok=True)
        if lay:
            lay(self.vault)
        self.env = dict(os.environ)
        for k in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(k, None)
        for k, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"),
                       ("XDG_CACHE_HOME", "cache"), ("XDG_DATA_HOME", "data")):
            self.env[k] = os.path.join(self.dir, sub)
            os.makedirs(self.env[k], exist_ok=True)
        # The list of vaults in a folder of its own, which an attack may make immutable.
        os.makedirs(os.path.join(self.dir, "conf"))
        self.registry = os.path.join(self.dir, "conf", "vaults.json")
        with open(self.registry, "w") as f:
            json.dump({"vaults": [{"id": "01HZX3J4Q5R6S7T8V9W0XYZATK", "name": "Attacked",
                                   "path": self.vault}]}, f)
        argv = [exe, "-registry", self.registry, "-index", os.path.join(self.dir, "index.db")]
        argv += ["-mcp-addr", "127.0.0.1:0"] if mcp else ["-no-mcp"]
        argv += list(args) + ["-serve", "127.0.0.1:0"]
        self.out = open(os.path.join(self.dir, "out.txt"), "w+")
        self.err = open(os.path.join(self.dir, "err.txt"), "w+")
        self.started = time.monotonic()
        self.child = subprocess.Popen(argv, env=self.env, stdout=self.out, stderr=self.err,
                                      preexec_fn=cap_memory)
        self.peak = 0
        self.port = self.mcp_port = None
        try:
            self._serving(mcp)
        except BaseException:
            self.remove()  # never leave a program behind
            raise

    def text(self, which="out"):
        f = self.out if which == "out" else self.err
        f.flush()
        with open(f.name) as g:
            return g.read()

    def _serving(self, mcp):
        until = time.monotonic() + 60
        while time.monotonic() < until:
            if self.child.poll() is not None:
                raise RuntimeError("tarvo ended before serving: " + self.text("err")[-2000:])
            out = self.text()
            m = re.search(r"^open (http://127\.0\.0\.1:(\d+))/#secret=([A-Za-z0-9_-]+) in a browser$",
                          out, re.M)
            a = re.search(r"^agents: http://127\.0\.0\.1:(\d+)/mcp$", out, re.M)
            if m and (a or not mcp):
                self.port = int(m.group(2))
                status, body, _ = self.request("POST", "/session",
                                               headers={"Tarvo-Secret": m.group(3)}, session=False)
                self.session = json.loads(body)["session"]
                if a:
                    self.mcp_port = int(a.group(1))
                    with open(os.path.join(os.path.dirname(self.registry), "agents.token")) as f:
                        self.token = f.read().strip()
                return
            time.sleep(0.05)
        raise RuntimeError("tarvo did not serve within 60 s")

    def alive(self):
        return self.child.poll() is None

    def rss(self):
        """The peak resident memory so far, in bytes (VmHWM)."""
        try:
            with open(f"/proc/{self.child.pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        self.peak = max(self.peak, int(line.split()[1]) * 1024)
        except OSError:
            pass
        return self.peak

    def request(self, method, path, body=b"", headers=None, session=True, port=None, timeout=600):
        c = http.client.HTTPConnection("127.0.0.1", port or self.port, timeout=timeout)
        h = dict(headers or {})
        if session and port is None:
            h["Tarvo-Session"] = self.session
        if isinstance(body, str):
            body = body.encode()
        c.request(method, path, body=body, headers=h)
        r = c.getresponse()
        data = r.read()
        c.close()
        return r.status, data, dict(r.getheaders())

    def rpc(self, service, method, message=None, timeout=600):
        status, body, _ = self.request("POST", f"/tarvo.v1.{service}/{method}",
                                       json.dumps(message or {}),
                                       {"Content-Type": "application/json"}, timeout=timeout)
        return status, json.loads(body or b"{}")

    def ready(self, within=600):
        until = time.monotonic() + within
        while time.monotonic() < until:
            if not self.alive():
                return False
            try:
                status, state = self.rpc("VaultService", "State", timeout=10)
                if status == 200 and state.get("ready"):
                    return True
            except (OSError, ValueError, http.client.HTTPException):
                pass
            self.rss()
            time.sleep(0.2)
        return False

    # --- the agent endpoint ---
    def mcp_headers(self, session=None, accept="application/json, text/event-stream"):
        h = {"Content-Type": "application/json", "Accept": accept,
             "Authorization": "Bearer " + self.token}
        if session:
            h["Mcp-Session-Id"] = session
        return h

    def mcp_initialize(self):
        body = {"jsonrpc": "2.0", "id": 0, "method": "initialize",
                "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                           "clientInfo": {"name": "attack", "version": "1"}}}
        status, data, headers = self.request("POST", "/mcp", json.dumps(body), self.mcp_headers(),
                                             port=self.mcp_port)
        return headers.get("Mcp-Session-Id") if status == 200 else None

    def mcp_call(self, session, tool, arguments, id_=1, timeout=600):
        body = {"jsonrpc": "2.0", "id": id_, "method": "tools/call",
                "params": {"name": tool, "arguments": arguments}}
        status, data, _ = self.request("POST", "/mcp", json.dumps(body),
                                       self.mcp_headers(session, "application/json"),
                                       port=self.mcp_port, timeout=timeout)
        try:
            return status, json.loads(data)
        except ValueError:
            return status, {"raw": data[:200]}

    def stop(self, within=120):
        """SIGTERM; answers how long the program took to end (None: killed after `within`)."""
        self.rss()
        if not self.alive():
            return 0.0
        sent = time.monotonic()
        self.child.send_signal(signal.SIGTERM)
        try:
            self.child.wait(within)
            return time.monotonic() - sent
        except subprocess.TimeoutExpired:
            self.child.kill()
            self.child.wait()
            return None

    def remove(self):
        if self.alive():
            self.child.kill()
            self.child.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def mib(n):
    return f"{n / (1 << 20):.0f} MiB"
