// The Connect reference client for Node against our server: connect_test_server serves the real
// VaultService schema with test handlers (see its source for what each method does).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { createInterface } from "node:readline";

import { Code, ConnectError, createClient } from "@connectrpc/connect";
import { compressionGzip, createConnectTransport } from "@connectrpc/connect-node";

import { VaultService } from "./gen/tarvo/v1/vault_pb.js";

let server;
let baseUrl;

before(async () => {
  const exe = process.env.TARVO_CONNECT_TEST_SERVER;
  assert.ok(exe, "TARVO_CONNECT_TEST_SERVER names the test server");
  server = spawn(exe, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: server.stdout });
  const [line] = await Promise.race([
    once(lines, "line"),
    once(server, "exit").then(([code]) => {
      throw new Error(`the test server exited with ${code}`);
    }),
  ]);
  const [, address] = line.split(" ");
  baseUrl = `http://${address}`;
});

after(async () => {
  if (server.exitCode !== null) return;
  const exited = once(server, "exit");
  server.kill("SIGTERM");
  const [code, signal] = await exited;
  // A clean shutdown: no handler left hanging, no crash.
  assert.equal(signal, null);
  assert.equal(code, 0);
});

function client(options = {}) {
  return createClient(
    VaultService,
    createConnectTransport({ baseUrl, httpVersion: "1.1", ...options }),
  );
}

for (const [codec, useBinaryFormat] of [
  ["JSON", false],
  ["binary", true],
]) {
  test(`a unary call (${codec})`, async () => {
    const r = await client({ useBinaryFormat }).read({ path: "notes/ä.md" });
    assert.equal(r.body, "notes/ä.md");
    assert.equal(r.at?.path, "notes/ä.md");
    assert.equal(r.at?.size, 11n); // bytes, and an int64 arrives whole
    assert.equal(r.refusal, undefined); // optional and not set
  });

  test(`compressed both ways (${codec})`, async () => {
    const encodings = [];
    const c = client({
      useBinaryFormat,
      sendCompression: compressionGzip,
      compressMinBytes: 1,
      interceptors: [
        (next) => async (req) => {
          const res = await next(req);
          encodings.push(req.header.get("content-encoding"), res.header.get("content-encoding"));
          return res;
        },
      ],
    });
    const r = await c.read({ path: "big:300000" });
    assert.equal(r.body, "a".repeat(300000));
    assert.deepEqual(encodings, ["gzip", "gzip"]);
  });

  test(`a server stream (${codec})`, async () => {
    const got = [];
    for await (const m of client({ useBinaryFormat }).changes({})) got.push(m.paths.join(","));
    assert.deepEqual(got, ["1", "2", "3"]);
  });

  test(`an error (${codec})`, async () => {
    for (const [name, code] of [
      ["not_found", Code.NotFound],
      ["invalid_argument", Code.InvalidArgument],
      ["unavailable", Code.Unavailable],
      ["unimplemented", Code.Unimplemented],
    ]) {
      await assert.rejects(
        client({ useBinaryFormat }).write({ path: name, body: `because ${name}` }),
        (e) => {
          const err = ConnectError.from(e);
          assert.equal(err.code, code);
          assert.equal(err.rawMessage, `because ${name}`);
          return true;
        },
      );
    }
  });
}

test("a stream the client abandons ends its handler", async () => {
  const c = client();
  const stop = new AbortController();
  let token;
  for await (const m of c.quitting({}, { signal: stop.signal })) {
    token = m.token;
    assert.equal(m.flush, true);
    break; // the client walks away with the stream still open
  }
  stop.abort();
  assert.ok(token);
  // Answers once the server's handler for that stream has returned (fails after 10 s).
  await c.flushed({ token });
});

test("a method the schema does not have is not found", async () => {
  const r = await fetch(`${baseUrl}/tarvo.v1.VaultService/Nope`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: "{}",
  });
  assert.equal(r.status, 404);
  assert.equal((await r.json()).code, "not_found");
  await assert.rejects(client().state({}), (e) => ConnectError.from(e).code === Code.Unimplemented);
});
