// The companion server driven by the published MCP SDK's client over stdio.
//
//   node sdk_client.mjs <peers folder> <corvanta_mcp program>
//
// Makes a fresh application folder, starts the program on it with every
// group and then with core alone, lists the tools and calls a few, and
// prints "mcp_peer.sdk_client: passed" when every check held. Each process
// it starts is closed before the next starts; the folder is removed at the
// end.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [peers, program] = process.argv.slice(2);
const sdk = (path) => import(pathToFileURL(join(peers, 'node_modules/@modelcontextprotocol/sdk/dist/esm', path)));
const { Client } = await sdk('client/index.js');
const { StdioClientTransport } = await sdk('client/stdio.js');

const folder = mkdtempSync(join(tmpdir(), 'corvanta-mcp-peer-'));

async function connected(groups) {
  const transport = new StdioClientTransport({
    command: program,
    args: ['--app', folder, '--groups', groups],
    stderr: 'inherit',
  });
  const client = new Client({ name: 'sdk-peer', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

const text = (result) => result.content.map((part) => part.text).join('');

try {
  const client = await connected('core,logic,views,data,process');
  assert.equal(client.getServerVersion().name, 'corvanta_mcp');
  const { tools } = await client.listTools();
  assert.equal(tools.length, 22);
  assert.deepEqual(tools.slice(0, 3).map((tool) => tool.name), ['set_entity', 'set_field', 'set_ref']);
  const setField = tools.find((tool) => tool.name === 'set_field');
  assert.match(setField.description, /^Create or change a field\. type: text, long_text,/);
  assert.equal(setField.inputSchema.type, 'object');
  assert.equal(setField.inputSchema.properties.type.enum.length, 15);

  const made = await client.callTool({ name: 'set_entity', arguments: { name: 'customers', kind: 'master' } });
  assert.equal(made.isError, false);
  assert.match(text(made), /^ok /);
  const added = await client.callTool({ name: 'add_record', arguments: { entity: 'customer', values: { name: 'Ada' } } });
  assert.equal(added.isError, false, text(added));
  const found = await client.callTool({ name: 'find', arguments: { entity: 'customer', filter: 'Ada' } });
  assert.match(text(found), /Ada/);
  const unknown = await client.callTool({ name: 'make_table', arguments: {} });
  assert.equal(unknown.isError, true);
  assert.match(text(unknown), /^error unknown_tool: no tool "make_table"/);
  await client.close();

  const core = await connected('core');
  const coreTools = (await core.listTools()).tools.map((tool) => tool.name);
  assert.deepEqual(coreTools, ['set_entity', 'set_field', 'set_ref', 'set_lines', 'use_pattern',
    'tune', 'rename', 'remove', 'show']);
  const off = await core.callTool({ name: 'find', arguments: { entity: 'customer' } });
  assert.equal(off.isError, true);
  assert.match(text(off), /^error tool_off: /);
  await core.close();
  console.log('mcp_peer.sdk_client: passed');
} finally {
  rmSync(folder, { recursive: true, force: true });
}
