// The page script's pure functions, loaded from the page itself: its one
// inline script runs with a `module` object and no document, so it only
// defines its functions and hands them over.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

const page = readFileSync(new URL('../../assets/index.html', import.meta.url), 'utf8');
const script = page.match(/<script>([\s\S]*?)<\/script>/)[1];
const module = { exports: {} };
new Function('module', script)(module);
const {
  argSummary, relPath, fmtDur, isFailedOutput, renderMarkdown, askView, sessionRows, sessionTime, encodeWav,
  shortFolder, replayUser,
} = module.exports;

const WORK = '/home/ada/work';

test('argument summaries', () => {
  const cases = [
    [undefined, ''],
    [null, ''],
    ['null', ''],
    // A cut-off JSON head: the first key that can be picked out, relative to
    // the work folder.
    [`{"content":"x","path":"${WORK}/src/main.c","text":"abc`, 'src/main.c'],
    ['{"command":"ls -la \\"my dir\\"', 'ls -la "my dir"'],
    ['{"path":"/etc/ho\\u00', '/etc/ho'],
    [`not json at all ${'z'.repeat(100)}`, `not json at all ${'z'.repeat(64)}`],
    ['42', '42'],
    ['[1,2]', '[1,2]'],
    [{ calls: [{ tool: 'a' }, { tool: 'b' }, { name: 'c' }] }, '3 calls: a, b, c'],
    [{ calls: [{ tool: 'read_file' }] }, '1 call: read_file'],
    [{ calls: [{ args: 1 }], path: 'x' }, 'x'],
    [{ path: `${WORK}/a.txt`, content: 'hi' }, 'a.txt · content=hi'],
    [{ path: WORK }, '.'],
    [{ path: `${WORK}2/a.txt` }, `${WORK}2/a.txt`],
    [{ query: 'cats', queries: ['a', 'b'], name: 'x' }, 'cats · queries=2 items'],
    [{ path: null, action: 'read', pattern: { n: 1 } }, 'action=read · pattern={"n":1}'],
    [{ offset: 'x'.repeat(80) }, `offset=${'x'.repeat(60)}`],
    [{ limit: 5 }, 'limit=5'],
    [{}, ''],
    [{ command: 'y'.repeat(200) }, 'y'.repeat(90)],
  ];
  for (const [value, expected] of cases) assert.equal(argSummary(value, WORK), expected, JSON.stringify(value));
});

test('paths relative to the work folder', () => {
  assert.equal(relPath(`${WORK}//deep/x`, `${WORK}/`), 'deep/x');
  assert.equal(relPath('/elsewhere/x', WORK), '/elsewhere/x');
  assert.equal(relPath('/x', ''), '/x');
  assert.equal(shortFolder('/home/ada/work'), '…/ada/work');
  assert.equal(shortFolder('/srv/w'), '/srv/w');
});

test('durations', () => {
  const cases = [[0, '0.0 s'], [4.25, '4.2 s'], [9.99, '9.9 s'], [10, '10 s'], [125.7, '125 s'], [-1, '0.0 s']];
  for (const [seconds, text] of cases) assert.equal(fmtDur(seconds), text);
});

test('failed tool outputs', () => {
  for (const head of ['[tool error', '[safety gate', '[safety net', '[edit failed', '[not found', '[overwrite guard',
                      '[web_search error', '[web_fetch error']) {
    assert.equal(isFailedOutput(`${head}: x]`), true, head);
  }
  assert.equal(isFailedOutput(' [tool error'), false);
  assert.equal(isFailedOutput('ok'), false);
});

test('the Markdown subset escapes first and builds no attribute', () => {
  const cases = [
    ['a < b & c > d', 'a &lt; b &amp; c &gt; d'],
    ['<img src=x onerror="alert(1)">', '&lt;img src=x onerror="alert(1)"&gt;'],
    ['`a*b` and **bold** and **`code`**', '<code>a*b</code> and <b>bold</b> and **<code>code</code>**'],
    ['# Title\n### Small\n#### four\n#no', '<b>Title</b>\n<b>Small</b>\n#### four\n#no'],
    ['**not\nbold**', '**not\nbold**'],
    ['```sh\nls <dir>\n```\nafter', '<pre><code>ls &lt;dir&gt;\n</code></pre>after'],
    ['```\n**x**\n```', '<pre><code>**x**\n</code></pre>'],
    ['[link](http://x) ![i](y) - item', '[link](http://x) ![i](y) - item'],
  ];
  for (const [text, html] of cases) assert.equal(renderMarkdown(text), html, text);
});

test('the permission card', () => {
  const cases = [
    [{ tool: 'read_file', path: '/etc/hostname', action: 'access', workdir: WORK },
     { outside: true, title: 'Outside the working directory', what: 'read_file wants to access:',
       path: '/etc/hostname',
       why: `Allowed paths are under ${WORK}. Anything outside it needs your go-ahead; nothing is written until you answer.` }],
    [{ tool: 'read_file', path: `${WORK}/.env`, action: 'read a sensitive file', workdir: WORK },
     { outside: false, title: 'Confirm: read a sensitive file', what: 'read_file wants to read a sensitive file:',
       path: `${WORK}/.env`, why: 'This action is gated by the safety rules. Nothing happens until you answer.' }],
    [{ command: 'rm -rf build', action: 'Out of Bounds' },
     { outside: true, title: 'Outside the working directory', what: 'The agent wants to Out of Bounds:',
       path: 'rm -rf build',
       why: 'Allowed paths are under the working directory. Anything outside it needs your go-ahead; nothing is written until you answer.' }],
    ['/tmp/x', { outside: false, title: 'Permission needed', what: 'The agent wants to access:', path: '/tmp/x',
                 why: 'This action is gated by the safety rules. Nothing happens until you answer.' }],
    // A folder beside the work folder whose name begins like it is outside.
    [{ tool: 'create_file', path: `${WORK}2/x`, action: 'write', workdir: WORK },
     { outside: true, title: 'Outside the working directory', what: 'create_file wants to write:', path: `${WORK}2/x`,
       why: `Allowed paths are under ${WORK}. Anything outside it needs your go-ahead; nothing is written until you answer.` }],
    [{ tool: 'mcp_call' }, { outside: false, title: 'Permission needed', what: 'mcp_call wants to access',
                              path: '{"tool":"mcp_call"}',
                              why: 'This action is gated by the safety rules. Nothing happens until you answer.' }],
  ];
  for (const [question, view] of cases) assert.deepEqual(askView(question), view, JSON.stringify(question));
});

test('sessions group by local midnight and filter on title, name and task', () => {
  // 2026-03-15 14:25:07 UTC (the tests run with TZ=UTC).
  const now = Date.UTC(2026, 2, 15, 14, 25, 7);
  const midnight = Date.UTC(2026, 2, 15) / 1000;
  const sessions = [
    { name: 'chat_a', title: 'Garden plan', task: '', mtime: midnight + 3600 * 9 + 60 * 5 },
    { name: 'chat_b', title: 'Build fix', task: 'fix the garden hose', mtime: midnight },
    { name: 'chat_c', title: 'Taxes', task: '', mtime: midnight - 1 },
    { name: 'chat_d', title: 'Recipes', task: '', mtime: midnight - 86400 },
    { name: 'chat_e', title: 'Old', task: '', mtime: midnight - 86401 },
  ];
  const shown = (rows) => rows.map((row) => [row.header, row.session.name, row.time]);
  assert.deepEqual(shown(sessionRows(sessions, '', now)), [
    ['today', 'chat_a', '09:05'],
    [null, 'chat_b', '00:00'],
    ['yesterday', 'chat_c', '23:59'],
    [null, 'chat_d', '00:00'],
    ['earlier', 'chat_e', '03-13'],
  ]);
  assert.deepEqual(shown(sessionRows(sessions, '  GARDEN ', now)), [['today', 'chat_a', '09:05'], [null, 'chat_b', '00:00']]);
  assert.deepEqual(shown(sessionRows(sessions, 'chat_e', now)), [['earlier', 'chat_e', '03-13']]);
  assert.deepEqual(sessionRows(sessions, 'nothing', now), []);
  assert.equal(sessionTime(midnight - 86400 * 40, now), '02-03');
});

test('stored user messages that the loop wrote replay as loop notes', () => {
  assert.deepEqual(replayUser('Fix it\n\n⚠️ [system] no progress'), { user: 'Fix it', loop: '⚠️ [system] no progress' });
  // Only after the start: a message that begins with the blank line is the person's.
  assert.deepEqual(replayUser('\n\n⚠️ [system] x'), { user: '\n\n⚠️ [system] x', loop: null });
  for (const text of ['⚠️ stop', '⚠ careful', 'Continue: keep making real progress now', 'Your answer is already sufficient.',
                      'The task is wrapped up. Summarise it.', 'Hint: run_bash is there']) {
    assert.deepEqual(replayUser(text), { user: null, loop: text }, text);
  }
  assert.deepEqual(replayUser('Hello'), { user: 'Hello', loop: null });
});

test('the WAV encoder writes the 44-byte header and clamped 16-bit samples', () => {
  const bytes = encodeWav([0, 1, -1, 0.5, -0.5, 2, -3], 16000);
  const expected = Buffer.concat([
    Buffer.from('RIFF'), u32(36 + 14), Buffer.from('WAVE'), Buffer.from('fmt '), u32(16), u16(1), u16(1), u32(16000),
    u32(32000), u16(2), u16(16), Buffer.from('data'), u32(14),
    i16(0), i16(32767), i16(-32768), i16(16383), i16(-16384), i16(32767), i16(-32768),
  ]);
  assert.equal(bytes.length, 44 + 14);
  assert.deepEqual(Buffer.from(bytes), expected);
  assert.deepEqual(Buffer.from(encodeWav([], 48000)).subarray(0, 44),
                   Buffer.concat([Buffer.from('RIFF'), u32(36), Buffer.from('WAVE'), Buffer.from('fmt '), u32(16), u16(1),
                                  u16(1), u32(48000), u32(96000), u16(2), u16(16), Buffer.from('data'), u32(0)]));
});

function u32(value) {
  const buffer = Buffer.alloc(4);
  buffer.writeUInt32LE(value);
  return buffer;
}
function u16(value) {
  const buffer = Buffer.alloc(2);
  buffer.writeUInt16LE(value);
  return buffer;
}
function i16(value) {
  const buffer = Buffer.alloc(2);
  buffer.writeInt16LE(value);
  return buffer;
}

test('a streamed answer renders its settled part once, the same as the whole', () => {
  const { settledLength } = module.exports;
  const cases = [
    ['no line break yet', 0],
    ['one line\nand a half', 9],
    ['# Head\n**bold** `x`\n', 20],
    ['before\n```js\nlet a;\n', 7],
    ['before\nmid ```js\nlet a;\n', 7],
    ['```js\nlet a;\n', 0],
    ['```js\nlet a;\n```\nafter\nopen ```\nnot closed\n', 23],
    ['```js\nlet a;\n```\nafter\nnot ```a fence\n', 38],
    ['```\nx\n```\n```py\ny\n', 10],
  ];
  for (const [text, length] of cases) assert.equal(settledLength(text), length, JSON.stringify(text));
  // Every split of a text with fences renders as the whole does.
  const text = 'Intro **bold**\n# Title\nSee `a` and ```sh\nls <x>\n``` then\n```\nraw **no**\n```\nend `tail';
  for (let at = 0; at <= text.length; at++) {
    const head = text.slice(0, at);
    const settled = settledLength(head);
    assert.equal(renderMarkdown(head.slice(0, settled)) + renderMarkdown(text.slice(settled)), renderMarkdown(text),
                 `split at ${at}`);
  }
});
