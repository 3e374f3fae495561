// A small ACP client on the protocol's own SDK that drives `kavrik acp`
// through one case and exits 0 when every check held. It checks that each
// line kavrik writes to standard output is a JSON object; the SDK's own
// complaints ("Error handling notification") go to standard error, where
// the test runner looks for them.
//
// The cases "acpx..." have the acpx command-line client drive kavrik
// instead. The prompt cases run one turn against the scripted model server
// (a create_file, then finish), which the script starts itself.
//
// Usage: node acp_peer_client.mjs <test peers folder> <case> <model server> <kavrik> [kavrik args...]
// kavrik runs with HOME and KAVRIK_HOME in a temporary folder of its own,
// and an Ollama address where nothing listens unless a model server runs.
import { spawn, spawnSync } from "node:child_process";
import { once } from "node:events";
import { createInterface } from "node:readline";
import { mkdirSync, mkdtempSync, writeFileSync, existsSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { Readable, Writable } from "node:stream";
import { pathToFileURL } from "node:url";
import assert from "node:assert/strict";

const [peers, caseName, modelServer, program, ...programArgs] = process.argv.slice(2);
const acp = await import(
  pathToFileURL(join(peers, "node_modules/@agentclientprotocol/sdk/dist/v1/stable/acp.js")).href
);

const root = mkdtempSync(join(tmpdir(), "kavrik-acp-peer-"));
process.on("exit", () => rmSync(root, { recursive: true, force: true }));
const home = join(root, "kavrik");
const sessions = join(home, "sessions");
const work = join(root, "work");
mkdirSync(join(root, "home"), { recursive: true });
mkdirSync(work, { recursive: true });
const env = {
  ...process.env,
  HOME: join(root, "home"),
  KAVRIK_HOME: home,
  OLLAMA_HOST: "http://127.0.0.1:9",
};
for (const name of Object.keys(env)) {
  if (/^(KAVRIK_MODEL|DOVRIN_MODEL|AGENT_)/.test(name)) delete env[name];
}

// The scripted model server of a prompt case, started with its script; the
// agent's Ollama address then points at it.
const outside = join(root, "outside", "hello.txt");
const scripts = {
  prompt_allow: `outside=${outside}`,
  prompt_allow_all: `outside=${outside}`,
  prompt_deny: `outside=${outside}`,
  prompt_cancelled: `outside=${outside}`,
  prompt_cancel_mid_turn: "stall",
  prompt_fs_on: "create",
  prompt_fs_off: "create",
  acpx_approve_all: `outside=${outside}`,
  acpx_deny_all: `outside=${outside}`,
};
let server;
if (scripts[caseName]) {
  server = spawn(modelServer, [scripts[caseName]], { stdio: ["ignore", "pipe", "inherit"] });
  process.on("exit", () => server.kill());
  const [line] = await once(createInterface({ input: server.stdout }), "line");
  env.OLLAMA_HOST = line.trim();
}

// acpx runs one prompt in the work folder, approving or denying every
// question; the file outside the work folder shows which.
if (caseName === "acpx_approve_all" || caseName === "acpx_deny_all") {
  const agent = [program, ...programArgs].join(" ");
  const policy = caseName === "acpx_approve_all" ? "--approve-all" : "--deny-all";
  const ran = spawnSync(
    join(peers, "node_modules/.bin/node"),
    [join(peers, "node_modules/acpx/dist/cli.js"), "--agent", agent, policy, "--format", "json",
     "--cwd", work, "exec", "write hello.txt outside"],
    { cwd: work, env, encoding: "utf8", timeout: 120000 },
  );
  process.stderr.write(ran.stderr);
  // acpx ends with 5 when it denied a question.
  const approved = caseName === "acpx_approve_all";
  assert.equal(ran.status, approved ? 0 : 5, `acpx exited with ${ran.status}: ${ran.stdout}`);
  assert.equal(existsSync(outside), approved, ran.stdout);
  assert.match(ran.stdout, /end_turn/);
  console.log(`acp_peer.${caseName}: passed`);
  server.kill();
  process.exit(0);
}

// acpx creates a session in the work folder, then its record is read back.
if (caseName === "acpx") {
  const agent = [program, ...programArgs].join(" ");
  const made = spawnSync(
    join(peers, "node_modules/.bin/node"),
    [join(peers, "node_modules/acpx/dist/cli.js"), "--agent", agent, "--format", "json", "--ttl", "1",
     "sessions", "new"],
    { cwd: work, env, encoding: "utf8", timeout: 120000 },
  );
  process.stderr.write(made.stderr);
  assert.equal(made.status, 0, `acpx exited with ${made.status}: ${made.stdout}`);
  const record = made.stdout.trim().split("\n").map((line) => JSON.parse(line)).at(-1);
  assert.equal(record.action, "session_ensured");
  assert.equal(record.created, true);
  assert.match(record.acpxSessionId, /^acp_\d{4}_\d{6}(_\d+)?$/);
  console.log("acp_peer.acpx: passed");
  process.exit(0);
}

const child = spawn(program, programArgs, { stdio: ["pipe", "pipe", "inherit"], env });
const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));

// Standard output, checked line by line on its way to the SDK.
let pending = "";
const checkedOutput = new TransformStream({
  transform(chunk, controller) {
    pending += Buffer.from(chunk).toString("utf8");
    let end;
    while ((end = pending.indexOf("\n")) >= 0) {
      const line = pending.slice(0, end);
      pending = pending.slice(end + 1);
      const parsed = JSON.parse(line);
      assert.equal(typeof parsed, "object", `not a JSON object on stdout: ${line}`);
      assert.equal(parsed.jsonrpc, "2.0", `not JSON-RPC on stdout: ${line}`);
    }
    controller.enqueue(chunk);
  },
});
const input = Readable.toWeb(child.stdout).pipeThrough(checkedOutput);
const stream = acp.ndJsonStream(Writable.toWeb(child.stdin), input);

const updates = [];
// What the client was asked, and how it answers the permission questions.
const asked = { permissions: [], writes: [], reads: [] };
let permissionAnswer = { outcome: "cancelled" };
const app = acp
  .client({ name: "kavrik-peer-test" })
  .onNotification("session/update", (ctx) => {
    updates.push(ctx.params);
  })
  .onRequest("session/request_permission", (ctx) => {
    asked.permissions.push(ctx.params);
    return { outcome: permissionAnswer };
  })
  .onRequest("fs/write_text_file", (ctx) => {
    asked.writes.push(ctx.params);
    mkdirSync(dirname(ctx.params.path), { recursive: true });
    writeFileSync(ctx.params.path, ctx.params.content);
    return {};
  })
  .onRequest("fs/read_text_file", (ctx) => {
    asked.reads.push(ctx.params);
    return { content: readFileSync(ctx.params.path, "utf8") };
  });

async function failsWith(promise, code, data) {
  try {
    await promise;
  } catch (error) {
    assert.equal(error.code, code, `code of ${JSON.stringify(error)}`);
    if (data !== undefined) assert.deepEqual(error.data, data);
    return;
  }
  assert.fail(`expected the error ${code}`);
}

const messages = (list) => JSON.stringify(list, null, 2);

// One prompt in a new session of the work folder; its answer and updates.
async function promptTurn(ctx, capabilities) {
  await ctx.request("initialize", { protocolVersion: 1, clientCapabilities: capabilities });
  const made = await ctx.request("session/new", { cwd: work, mcpServers: [] });
  const answer = await ctx.request("session/prompt", {
    sessionId: made.sessionId,
    prompt: [{ type: "text", text: "Write hello.txt." }],
  });
  return { answer, sessionId: made.sessionId };
}

// A turn whose create_file outside the work folder asks the person.
async function askedTurn(ctx, choice) {
  permissionAnswer = choice;
  const { answer, sessionId } = await promptTurn(ctx, {});
  assert.equal(asked.permissions.length, 1);
  const question = asked.permissions[0];
  assert.equal(question.sessionId, sessionId);
  assert.equal(question.toolCall.toolCallId, "call_1");
  assert.deepEqual(question.toolCall.locations, [{ path: outside }]);
  assert.deepEqual(
    question.options.map((o) => o.optionId),
    ["allow", "allow_all", "deny"],
  );
  const calls = updates.filter((u) => u.update.sessionUpdate === "tool_call");
  assert.equal(calls.length, 1);
  assert.equal(calls[0].update.name, "create_file");
  assert.equal(existsSync(join(sessions, `${sessionId}.asking.json`)), false);
  const ends = updates.filter((u) => u.update.sessionUpdate === "tool_call_update");
  return { answer, ends, sessionId };
}

const cases = {
  async handshake(ctx) {
    const answer = await ctx.request("initialize", {
      protocolVersion: acp.PROTOCOL_VERSION,
      clientCapabilities: { fs: { readTextFile: true, writeTextFile: false } },
    });
    assert.equal(answer.protocolVersion, 1);
    assert.deepEqual(answer.agentInfo, { name: "kavrik", title: "kavrik", version: "0.5.2" });
    assert.equal(answer.agentCapabilities.loadSession, true);
    assert.deepEqual(answer.agentCapabilities.promptCapabilities, {
      image: true,
      audio: false,
      embeddedContext: false,
    });
    assert.deepEqual(answer.agentCapabilities.mcpCapabilities, { http: true, sse: false });
    assert.deepEqual(answer.authMethods, []);
    // Another version is answered with the one there is.
    const again = await ctx.request("initialize", { protocolVersion: 7, clientCapabilities: {} });
    assert.equal(again.protocolVersion, 1);
    await failsWith(ctx.request("session/set_mode", { sessionId: "x", modeId: "y" }), -32601);
  },

  async new(ctx) {
    await ctx.request("initialize", { protocolVersion: 1, clientCapabilities: {} });
    const first = await ctx.request("session/new", { cwd: "/tmp", mcpServers: [] });
    const second = await ctx.request("session/new", {
      cwd: "/tmp",
      mcpServers: [],
      _meta: { kavrik: { offline: true } },
    });
    assert.match(first.sessionId, /^acp_\d{4}_\d{6}(_\d+)?$/);
    assert.match(second.sessionId, /^acp_\d{4}_\d{6}(_\d+)?$/);
    assert.notEqual(first.sessionId, second.sessionId);
    assert.equal(first._meta.kavrik.offline, false);
    assert.equal(second._meta.kavrik.offline, true);
    await failsWith(ctx.request("session/new", { cwd: "relative", mcpServers: [] }), -32602, {
      message: "cwd must be an absolute path",
    });
    // session/new writes nothing.
    assert.equal(existsSync(join(sessions, `${first.sessionId}.json`)), false);
  },

  async load(ctx) {
    mkdirSync(join(sessions, "stored.files"), { recursive: true });
    writeFileSync(
      join(sessions, "stored.json"),
      messages([
        { role: "system", content: "sys" },
        { role: "user", content: "Please read a.txt" },
        {
          role: "assistant",
          content: "Reading it.",
          tool_calls: [{ function: { name: "read_file", arguments: { path: "a.txt" } } }],
        },
        { role: "tool", content: "hello", tool_name: "read_file" },
        {
          role: "assistant",
          content: "",
          tool_calls: [{ function: { name: "finish", arguments: { summary: "It says hello." } } }],
        },
      ]),
    );
    writeFileSync(
      join(sessions, "stored.files", "todo.json"),
      JSON.stringify([{ item: "read", done: true }, { item: "report", done: false }]),
    );
    writeFileSync(
      join(sessions, "stopped.state.json"),
      messages([
        { role: "user", content: "build it" },
        {
          role: "assistant",
          content: "",
          tool_calls: [
            { function: { name: "read_file", arguments: { path: "Makefile" } } },
            { function: { name: "run_bash", arguments: { command: "make" } } },
            { function: { name: "edit_file", arguments: { path: "x.c", old: "a", new: "b" } } },
          ],
        },
      ]),
    );
    writeFileSync(
      join(sessions, "stopped.asking.json"),
      JSON.stringify({ tool: "run_bash", args: { command: "make" } }),
    );
    await ctx.request("initialize", { protocolVersion: 1, clientCapabilities: {} });

    const answer = await ctx.request("session/load", { sessionId: "stored", cwd: "/w", mcpServers: [] });
    assert.equal(typeof answer._meta.kavrik.engine, "object");
    const kinds = updates.map((u) => `${u.sessionId}:${u.update.sessionUpdate}`);
    assert.deepEqual(kinds, [
      "stored:user_message_chunk",
      "stored:agent_message_chunk",
      "stored:tool_call",
      "stored:tool_call_update",
      "stored:agent_message_chunk",
      "stored:plan",
    ]);
    assert.equal(updates[0].update.content.text, "Please read a.txt");
    assert.equal(updates[2].update.toolCallId, "hist_1");
    assert.equal(updates[2].update.title, "read file: a.txt");
    assert.deepEqual(updates[2].update.locations, [{ path: "/w/a.txt" }]);
    assert.equal(updates[3].update.status, "completed");
    assert.equal(updates[4].update.content.text, "It says hello.");
    assert.deepEqual(
      updates[5].update.entries.map((e) => e.status),
      ["completed", "in_progress"],
    );

    // Loading again replays the same, with ids from hist_1 again.
    updates.length = 0;
    await ctx.request("session/load", { sessionId: "stored", cwd: "/w", mcpServers: [] });
    assert.equal(updates.length, 6);
    assert.equal(updates[2].update.toolCallId, "hist_1");

    // A turn stopped at a permission question is mended before it loads.
    updates.length = 0;
    await ctx.request("session/load", { sessionId: "stopped", cwd: "/w", mcpServers: [] });
    assert.equal(existsSync(join(sessions, "stopped.asking.json")), false);
    const meta = JSON.parse(readFileSync(join(sessions, "stopped.meta.json"), "utf8"));
    assert.equal(meta.status, "interrupted");
    assert.equal(meta.msgs, 5);
    const ends = updates.filter((u) => u.update.sessionUpdate === "tool_call_update");
    assert.deepEqual(
      ends.map((u) => [u.update.toolCallId, u.update.status, u.update.rawOutput.slice(0, 12)]),
      [
        ["hist_1", "failed", "[interrupted"],
        ["hist_2", "failed", "[not run: ka"],
        ["hist_3", "failed", "[not run: ka"],
      ],
    );

    await failsWith(
      ctx.request("session/load", { sessionId: "nothing", cwd: "/w", mcpServers: [] }),
      -32002,
      { sessionId: "nothing" },
    );
    await failsWith(
      ctx.request("session/load", { sessionId: "../x", cwd: "/w", mcpServers: [] }),
      -32602,
      { message: "not a kavrik session id" },
    );
  },

  async cancel(ctx) {
    await ctx.request("initialize", { protocolVersion: 1, clientCapabilities: {} });
    const made = await ctx.request("session/new", { cwd: "/tmp", mcpServers: [] });
    await ctx.notify("session/cancel", { sessionId: made.sessionId });
    await ctx.notify("session/cancel", { sessionId: "unknown" });
    // The connection goes on after both.
    const again = await ctx.request("session/new", { cwd: "/tmp", mcpServers: [] });
    assert.notEqual(again.sessionId, made.sessionId);
  },
};

Object.assign(cases, {
  async prompt_allow(ctx) {
    const { answer, ends } = await askedTurn(ctx, { outcome: "selected", optionId: "allow" });
    assert.equal(answer.stopReason, "end_turn");
    assert.equal(readFileSync(outside, "utf8"), "hello from the model\n");
    assert.equal(ends[0].update.status, "completed");
  },
  async prompt_allow_all(ctx) {
    const { answer } = await askedTurn(ctx, { outcome: "selected", optionId: "allow_all" });
    assert.equal(answer.stopReason, "end_turn");
    assert.equal(existsSync(outside), true);
  },
  async prompt_deny(ctx) {
    const { answer, ends } = await askedTurn(ctx, { outcome: "selected", optionId: "deny" });
    assert.equal(answer.stopReason, "end_turn");
    assert.equal(existsSync(outside), false);
    assert.equal(ends[0].update.status, "failed");
  },
  async prompt_cancelled(ctx) {
    const { answer } = await askedTurn(ctx, { outcome: "cancelled" });
    assert.equal(answer.stopReason, "cancelled");
    assert.equal(existsSync(outside), false);
  },
  async prompt_cancel_mid_turn(ctx) {
    await ctx.request("initialize", { protocolVersion: 1, clientCapabilities: {} });
    const made = await ctx.request("session/new", { cwd: work, mcpServers: [] });
    const answer = ctx.request("session/prompt", {
      sessionId: made.sessionId,
      prompt: [{ type: "text", text: "Write hello.txt." }],
    });
    await ctx.notify("session/cancel", { sessionId: made.sessionId });
    assert.equal((await answer).stopReason, "cancelled");
  },
  async prompt_fs_on(ctx) {
    const { answer, sessionId } = await promptTurn(ctx, {
      fs: { readTextFile: true, writeTextFile: true },
    });
    assert.equal(answer.stopReason, "end_turn");
    assert.deepEqual(asked.writes, [
      { sessionId, path: join(work, "hello.txt"), content: "hello from the model\n" },
    ]);
    assert.equal(readFileSync(join(work, "hello.txt"), "utf8"), "hello from the model\n");
  },
  async prompt_fs_off(ctx) {
    const { answer } = await promptTurn(ctx, {});
    assert.equal(answer.stopReason, "end_turn");
    assert.deepEqual(asked.writes, []);
    assert.deepEqual(asked.reads, []);
    assert.equal(readFileSync(join(work, "hello.txt"), "utf8"), "hello from the model\n");
    const kinds = updates.map((u) => u.update.sessionUpdate);
    assert.deepEqual(kinds.filter((k) => k.startsWith("tool_call")), ["tool_call", "tool_call_update"]);
  },
});

const run = cases[caseName];
if (!run) {
  console.error(`unknown case ${caseName}`);
  process.exit(2);
}
await app.connectWith(stream, run);
child.stdin.end();
const { code, signal } = await exited;
assert.equal(signal, null, `kavrik ended on ${signal}`);
assert.equal(code, 0, `kavrik exited with ${code}`);
console.log(`acp_peer.${caseName}: passed`);
// The model server would keep this script alive.
server?.kill();
process.exit(0);
