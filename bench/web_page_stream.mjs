// Benchmark of the built-in web page's answer rendering, in the system's
// headless Chromium: a 100 KB answer arriving as 10,000 "tok" events against
// the same text as one event, both in one page load. Each event is handed to
// the page's event handler in a task of its own, as the browser delivers the
// messages of an event stream, so display frames fall between them wherever
// the browser makes them. The page is served by a stub of the API on
// 127.0.0.1 (the page's refreshes get empty answers; no event comes from the
// stream).
//
// Goal: the streamed answer costs at most 3 times the script time of the
// single event (each settled line is rendered once, not again every frame),
// and the script time per frame stays under 16 ms on average.
//
// Usage: node bench/web_page_stream.mjs [chromium]   (scripts/bench.sh runs it)
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const peers = path.join(root, 'kavrik-kernel/tools/tests/peers');
const puppeteer = createRequire(path.join(peers, 'package.json'))('puppeteer-core');
const page = readFileSync(path.join(root, 'kavrik-general/assets/index.html'));
const chromium = process.argv[2] ?? '/usr/bin/chromium';

const EVENTS = 10000;

// About 100 KB of answer in the page's Markdown subset: headings, bold,
// code spans and a fenced block every few paragraphs.
function answerText() {
  const parts = [];
  for (let i = 0; parts.join('').length < 100000; i++) {
    if (i % 12 === 0) parts.push(`## Step ${i / 12 + 1}\n`);
    parts.push(`The **${i}th** point: call \`run_${i}()\` with <care> & check the output twice.\n`);
    if (i % 20 === 19) parts.push('```sh\nfor f in *.txt; do wc -l "$f"; done\n```\n');
  }
  return parts.join('').slice(0, 100000);
}

const API = {
  '/api/status': { version: 'bench', models: ['m:1b'], ollama_ok: true, engine: 'Ollama', workdir: '/w', busy: false,
                   offline: false, session: null, prefs: {}, voice: { local: false, fallback: null } },
  '/api/sessions': { sessions: [] },
  '/api/plan': { plan: [] },
};

const server = createServer((request, reply) => {
  const route = new URL(request.url, 'http://x').pathname;
  if (route === '/') {
    reply.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    reply.end(page);
  } else if (route === '/api/events') {
    reply.writeHead(200, { 'Content-Type': 'text/event-stream' });
    reply.write('retry: 3000\n\n');
  } else if (API[route]) {
    reply.writeHead(200, { 'Content-Type': 'application/json' });
    reply.end(JSON.stringify(API[route]));
  } else {
    reply.writeHead(404);
    reply.end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}`;

const profile = mkdtempSync(path.join(tmpdir(), 'kavrik-bench-'));
const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  pipe: true,
  userDataDir: profile,
  args: [...(process.getuid() === 0 ? ['--no-sandbox'] : []), '--no-first-run'],
});
try {
  const tab = await browser.newPage();
  // Every display-frame callback of the page is timed.
  await tab.evaluateOnNewDocument(() => {
    const frame = window.requestAnimationFrame.bind(window);
    window.benchFrames = [];
    window.requestAnimationFrame = (callback) => frame((time) => {
      const start = performance.now();
      callback(time);
      window.benchFrames.push(performance.now() - start);
    });
  });
  await tab.goto(`${base}/`, { waitUntil: 'load' });
  const result = await tab.evaluate(async (text, events) => {
    const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const { handleEvent } = window.kavrikPage;
    // Hands each piece over in a task of its own; resolves after the last.
    function deliver(pieces, handle) {
      const channel = new MessageChannel();
      let next = 0;
      return new Promise((resolve) => {
        channel.port1.onmessage = () => {
          handle(pieces[next++]);
          if (next < pieces.length) channel.port2.postMessage(0);
          else resolve();
        };
        channel.port2.postMessage(0);
      });
    }
    // Script time of one answer: the handler calls, the page's frame
    // callbacks, and the final render when the turn ends.
    async function run(pieces) {
      await nextFrame();
      window.benchFrames = [];
      let handlers = 0;
      await deliver(pieces, (piece) => {
        const start = performance.now();
        handleEvent({ type: 'tok', data: piece });
        handlers += performance.now() - start;
      });
      await nextFrame();
      const frames = window.benchFrames.length;
      const start = performance.now();
      handleEvent({ type: 'exit', data: 0 });
      handlers += performance.now() - start;
      const rendered = window.benchFrames.reduce((sum, time) => sum + time, 0);
      // The answer as shown, without the blocks it was rendered in.
      const html = document.querySelector('.turn.asst:last-child .answer').innerHTML.replace(/<\/?div>/g, '');
      return { total: handlers + rendered, frames, perFrame: (handlers + rendered) / frames,
               longest: Math.max(...window.benchFrames), html };
    }
    const size = Math.ceil(text.length / events);
    const pieces = Array.from({ length: events }, (_, i) => text.slice(i * size, (i + 1) * size));
    const single = await run([text]);
    const streamed = await run(pieces);
    return { single, streamed, same: single.html === streamed.html };
  }, answerText(), EVENTS);

  const ms = (value) => `${value.toFixed(1)} ms`;
  console.log(`web page, 100 KB answer as 1 event:          script ${ms(result.single.total)}`);
  console.log(`web page, 100 KB answer as ${EVENTS} events:    script ${ms(result.streamed.total)} over ` +
              `${result.streamed.frames} frames, ${ms(result.streamed.perFrame)} per frame, ` +
              `longest frame callback ${ms(result.streamed.longest)}`);
  const ratio = result.streamed.total / result.single.total;
  console.log(`ratio ${ratio.toFixed(2)} (goal <= 3), mean frame ${ms(result.streamed.perFrame)} (goal < 16 ms), ` +
              `same answer: ${result.same}`);
  process.exitCode = ratio <= 3 && result.streamed.perFrame < 16 && result.same ? 0 : 1;
} finally {
  await browser.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
