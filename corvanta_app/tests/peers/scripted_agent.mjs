// A scripted ACP agent on the published SDK, which the screens library's
// real-peer test starts through a shim named like the agent program. The SDK
// checks every message it receives against the protocol's schema, so what
// the application sends must be valid ACP for a turn to happen at all.
//
// initialize and session/new answer; a session/prompt turn says what it
// heard, announces a tool call, asks for permission, reports the tool call's
// end with the option chosen, and ends with end_turn. A prompt "wait" stays
// open until session/cancel arrives and then ends with cancelled. The
// process ends when its input ends. Each step is logged on standard error.
import { Readable, Writable } from "node:stream";
import * as acp from "@agentclientprotocol/sdk";

const log = (text) => process.stderr.write(`scripted_agent: ${text}\n`);
const waiting = new Map();

const app = acp
  .agent()
  .onRequest("initialize", ({ params }) => {
    log(`initialize ${JSON.stringify(params)}`);
    return {
      protocolVersion: acp.PROTOCOL_VERSION,
      agentCapabilities: { promptCapabilities: { image: true } },
    };
  })
  .onRequest("session/new", ({ params }) => {
    log(`session/new ${JSON.stringify(params)}`);
    return { sessionId: "acp_peer_1" };
  })
  .onRequest("session/prompt", async ({ params, client }) => {
    const sessionId = params.sessionId;
    const kinds = params.prompt.map((block) => block.type).join(",");
    const text = params.prompt
      .filter((block) => block.type === "text")
      .map((block) => block.text)
      .join("");
    const update = (body) => client.notify("session/update", { sessionId, update: body });
    await update({
      sessionUpdate: "agent_message_chunk",
      content: { type: "text", text: `heard ${kinds}: ${text}` },
    });
    if (text === "wait") {
      await new Promise((resolve) => waiting.set(sessionId, resolve));
      return { stopReason: "cancelled" };
    }
    const toolCall = { toolCallId: "call_1", title: "set_entity customer" };
    await update({ sessionUpdate: "tool_call", ...toolCall, status: "pending" });
    const answer = await client.request("session/request_permission", {
      sessionId,
      toolCall,
      options: [
        { optionId: "allow", name: "Allow", kind: "allow_once" },
        { optionId: "deny", name: "Deny", kind: "reject_once" },
      ],
    });
    const chosen =
      answer.outcome.outcome === "selected" ? answer.outcome.optionId : answer.outcome.outcome;
    await update({
      sessionUpdate: "tool_call_update",
      toolCallId: "call_1",
      status: "completed",
      content: [{ type: "content", content: { type: "text", text: `chose ${chosen}` } }],
    });
    return { stopReason: "end_turn" };
  })
  .onNotification("session/cancel", ({ params }) => {
    log(`session/cancel ${JSON.stringify(params)}`);
    waiting.get(params.sessionId)?.();
  });

log(`started with ${JSON.stringify(process.argv.slice(2))}`);
const connection = app.connect(
  acp.ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin)),
);
await connection.closed;
log("input ended");
