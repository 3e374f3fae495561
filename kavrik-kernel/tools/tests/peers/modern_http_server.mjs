// A small MCP server over streamable HTTP on 127.0.0.1:$PORT, for kavrik's
// client tests: one tool "add". "modern" (the first argument) serves only
// the 2026-07-28 revision, which checks the request headers it requires;
// "both" also serves the 2025 revisions.
import http from 'node:http';
import { McpServer, createMcpHandler } from '@modelcontextprotocol/server';
import * as z from 'zod';

const mode = process.argv[2] ?? 'modern';
const handler = createMcpHandler(() => {
  const server = new McpServer({ name: 'modern-http-test', version: '1.0.0' });
  server.registerTool('add', {
    description: 'Adds two numbers',
    inputSchema: z.object({ a: z.number(), b: z.number() }),
  }, async ({ a, b }) => ({ content: [{ type: 'text', text: String(a + b) }] }));
  return server;
}, mode === 'modern' ? { legacy: 'reject' } : {});

http.createServer(async (req, res) => {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  const body = Buffer.concat(chunks);
  const headers = new Headers();
  for (const [name, value] of Object.entries(req.headers)) {
    headers.set(name, Array.isArray(value) ? value.join(', ') : value);
  }
  const request = new Request(`http://127.0.0.1${req.url}`, {
    method: req.method,
    headers,
    body: req.method === 'GET' || req.method === 'HEAD' ? undefined : body,
  });
  const response = await handler.fetch(request);
  res.writeHead(response.status, Object.fromEntries(response.headers));
  if (response.body) {
    for await (const chunk of response.body) res.write(chunk);
  }
  res.end();
}).listen(Number(process.env.PORT), '127.0.0.1');
