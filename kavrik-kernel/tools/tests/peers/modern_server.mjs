// A small MCP server of the 2026-07-28 revision over stdio, for kavrik's
// client tests: one tool "add" and one tool "fail" that reports an error.
import { McpServer } from '@modelcontextprotocol/server';
import { serveStdio } from '@modelcontextprotocol/server/stdio';
import * as z from 'zod';

serveStdio(() => {
  const server = new McpServer({ name: 'modern-test', version: '1.0.0' });
  server.registerTool('add', {
    description: 'Adds two numbers',
    inputSchema: z.object({ a: z.number(), b: z.number() }),
  }, async ({ a, b }) => ({ content: [{ type: 'text', text: String(a + b) }] }));
  server.registerTool('fail', { description: 'Always fails' },
    async () => ({ content: [{ type: 'text', text: 'it broke' }], isError: true }));
  return server;
});
