#!/usr/bin/env python3
"""A stand-in for the coding agent: takes the same command line, writes the same stream of JSON
events (one object a line) on its standard output, and really calls the vault's endpoint named in
the configuration file it is given. What it does is chosen by the question's first word:

  talk        thinks, says two pieces, calls note_read with its input in pieces, gets an answer
  tools       calls the endpoint for real: note_search, note_read, then note_edit of the note
              named by the rest of the question ("tools notes/a.md|old|new")
  toolfail    a tool answers with an error and the run ends with an error result
  garbage     lines that are not JSON around a piece of text
  huge        a line of 10 MB before a piece of text
  silent      writes nothing and never ends
  hang        starts, says it is thinking, and never ends
  quick       ends at once, writing nothing
  crash       writes to its standard error and exits with status 3
  stubborn    ignores SIGTERM and never ends
  grandchild  leaves a grandchild in its group holding the output open, and ends
  novault     starts without the vault's server
  edit        streams a note_edit of "path|stood|becomes" in small pieces, slowly
  deep        a line nested a hundred thousand deep, as a whole message, before a piece of text
  bigcall     streams a note_write of 2 MB in pieces of 1 kB

With STAND_IN_RECORD set, it writes its arguments and environment as JSON into that folder.
"""
import json
import os
import signal
import sys
import time
import urllib.request
import uuid


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def arg(argv, name):
    if name in argv:
        i = argv.index(name)
        if i + 1 < len(argv):
            return argv[i + 1]
    return None


class Endpoint:
    def __init__(self, config_path):
        with open(config_path) as f:
            server = json.load(f)["mcpServers"]["tarvo"]
        self.url = server["url"]
        self.headers = dict(server["headers"])
        self.session = None
        self.next_id = 1

    def post(self, message):
        headers = {
            "Content-Type": "application/json",
            "Accept": "application/json, text/event-stream",
            **self.headers,
        }
        if self.session:
            headers["Mcp-Session-Id"] = self.session
        request = urllib.request.Request(
            self.url, data=json.dumps(message).encode(), headers=headers, method="POST")
        with urllib.request.urlopen(request, timeout=20) as answer:
            if answer.headers.get("Mcp-Session-Id"):
                self.session = answer.headers["Mcp-Session-Id"]
            body = answer.read().decode()
            if answer.headers.get("Content-Type", "").startswith("text/event-stream"):
                for line in body.splitlines():
                    if line.startswith("data:"):
                        return json.loads(line[5:])
                return None
            return json.loads(body) if body.strip() else None

    def call(self, method, params):
        message = {"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params}
        self.next_id += 1
        return self.post(message)

    def start(self):
        self.call("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                 "clientInfo": {"name": "stand-in", "version": "1"}})
        self.post({"jsonrpc": "2.0", "method": "notifications/initialized"})

    def tool(self, name, arguments):
        answer = self.call("tools/call", {"name": name, "arguments": arguments})
        return answer["result"]


def tool_use(call_id, name, arguments, pieces=3, pause=0.0):
    text = json.dumps(arguments)
    emit({"type": "stream_event", "event": {"type": "content_block_start", "index": 1,
          "content_block": {"type": "tool_use", "id": call_id, "name": name, "input": {}}}})
    size = max(1, len(text) // pieces)
    for i in range(0, len(text), size):
        emit({"type": "stream_event", "event": {"type": "content_block_delta", "index": 1,
              "delta": {"type": "input_json_delta", "partial_json": text[i:i + size]}}})
        if pause:
            time.sleep(pause)
    emit({"type": "stream_event", "event": {"type": "content_block_stop", "index": 1}})


def tool_result(call_id, content, error=False):
    emit({"type": "user", "message": {"role": "user", "content": [
        {"type": "tool_result", "tool_use_id": call_id, "content": content, "is_error": error}]}})


def say(text):
    emit({"type": "stream_event", "event": {"type": "content_block_delta", "index": 0,
          "delta": {"type": "text_delta", "text": text}}})


def result(session, error=False, text="done"):
    emit({"type": "result", "subtype": "error_during_execution" if error else "success",
          "is_error": error, "result": text, "session_id": session})


def forever():
    while True:
        time.sleep(3600)


def main():
    argv = sys.argv[1:]
    asked = arg(argv, "-p") or ""
    config = arg(argv, "--mcp-config")
    resumed = arg(argv, "--resume")
    session = resumed or str(uuid.uuid4())
    record = os.environ.get("STAND_IN_RECORD")
    if record:
        with open(os.path.join(record, "run-%d.json" % os.getpid()), "w") as f:
            json.dump({"argv": sys.argv, "env": dict(os.environ), "cwd": os.getcwd(),
                       "pgid": os.getpgid(0), "pid": os.getpid()}, f)

    word, _, rest = asked.partition(" ")
    init = {"type": "system", "subtype": "init", "session_id": session,
            "mcp_servers": [{"name": "tarvo", "status": "connected"}]}

    if word == "quick":
        return 0
    if word == "silent":
        forever()
    if word == "stubborn":
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        emit(init)
        forever()
    if word == "novault":
        init["mcp_servers"] = [{"name": "other", "status": "connected"}]
        emit(init)
        result(session)
        return 0
    emit(init)
    if word == "crash":
        sys.stderr.write("getting ready\nthe stand-in fell over\n\n")
        return 3
    if word == "hang":
        emit({"type": "system", "subtype": "status", "status": "requesting"})
        forever()
    if word == "grandchild":
        if os.fork() == 0:
            time.sleep(600)
            os._exit(0)
        say("left one behind")
        result(session)
        return 0

    emit({"type": "system", "subtype": "status", "status": "requesting"})
    if word == "talk":
        say("Resumed " + resumed + ". " if resumed else "Hello")
        say(", reading.")
        tool_use("call-1", "mcp__tarvo__note_read", {"paths": ["notes/a.md", "b.md", "c.md"]})
        tool_result("call-1", "three notes")
        tool_use("call-2", "WebSearch", {"query": "weather"})
        tool_result("call-2", "sunny")
        say("All read.")
        result(session)
        return 0
    if word == "toolfail":
        tool_use("call-1", "mcp__tarvo__note_read", {"paths": ["gone.md"]})
        tool_result("call-1", "no such note", error=True)
        result(session, error=True, text="  the tool failed  ")
        return 1
    if word == "garbage":
        sys.stdout.write("this is not json\n{\"type\": \n\n   \n[1,2]\n")
        say("still here")
        result(session)
        return 0
    if word == "huge":
        sys.stdout.write("{\"type\":\"assistant\",\"pad\":\"" + "x" * (10 << 20) + "\"}\n")
        say("after the long line")
        result(session)
        return 0
    if word == "deep":
        deep = "[" * 100000 + "]" * 100000
        sys.stdout.write('{"type":"assistant","message":{"content":[{"type":"tool_use",'
                         '"id":"d","name":"x","input":' + deep + '}]}}\n')
        say("after the deep line")
        result(session)
        return 0
    if word == "bigcall":
        tool_use("call-b", "mcp__tarvo__note_write",
                 {"path": "big.md", "body": "y" * (2 << 20)}, pieces=2048)
        result(session)
        return 0
    if word == "edit":
        path, stood, becomes = rest.split("|")
        tool_use("call-e", "mcp__tarvo__note_edit",
                 {"path": path, "stood": stood, "becomes": becomes}, pieces=40, pause=0.01)
        result(session)
        return 0
    if word == "tools":
        path, stood, becomes = rest.split("|")
        tools = Endpoint(config)
        tools.start()
        found = tools.tool("note_search", {"query": stood})
        tool_use("call-s", "mcp__tarvo__note_search", {"query": stood})
        tool_result("call-s", found["content"])
        read = tools.tool("note_read", {"paths": [path]})
        tool_use("call-r", "mcp__tarvo__note_read", {"paths": [path]})
        tool_result("call-r", read["content"])
        edited = tools.tool("note_edit", {"path": path, "stood": stood, "becomes": becomes})
        tool_use("call-w", "mcp__tarvo__note_edit",
                 {"path": path, "stood": stood, "becomes": becomes})
        tool_result("call-w", edited["content"], error=bool(edited.get("isError")))
        say("found %d, edited: %s" % (len(found.get("structuredContent", {}).get("matches", [])),
                                      "no" if edited.get("isError") else "yes"))
        result(session)
        return 0
    say("unknown behaviour " + word)
    result(session, error=True, text="the stand-in does not know " + word)
    return 1


if __name__ == "__main__":
    sys.exit(main())
