// The built-in web page in a real browser against a real `kavrik serve`:
// what it loads, the texts it shows, both themes and the narrow layout, and
// what its script does with the API: a streamed turn, permission cards,
// sessions, settings, the chips, the kept theme and voice input.
// One ctest test per scenario: node web_page.mjs <scenario>.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { runScenario, withPage } from './harness.mjs';

// How an element shows: whether it takes space and can be seen, and its box.
function layoutOf(page, selector) {
  return page.$eval(selector, (element) => {
    const style = getComputedStyle(element);
    const box = element.getBoundingClientRect();
    const shown = element.getClientRects().length > 0 && style.visibility === 'visible' &&
                  box.right > 0 && box.left < innerWidth;
    return { shown, x: box.x, y: box.y, width: box.width, height: box.height, right: box.right };
  });
}

async function assertShown(page, selectors, expected) {
  for (const selector of selectors) {
    assert.equal((await layoutOf(page, selector)).shown, expected, `${selector} shown`);
  }
}

// Fills the conversation with one of each of its pieces, from the page's
// templates, as a turn in the middle of its run looks.
function fillConversation(page) {
  return page.evaluate(() => {
    const make = (id) => document.getElementById(id).content.firstElementChild.cloneNode(true);
    const stream = document.getElementById('streamIn');
    document.getElementById('welcome').hidden = true;
    const user = make('tplUser');
    user.querySelector('.bubble').textContent = 'Write a script that lists the largest files here.';
    stream.append(user);
    const turn = make('tplAsst');
    const think = make('tplThink');
    think.querySelector('.think-title').textContent = 'Thinking · 2.4 s';
    think.querySelector('.think-body').textContent = 'The user wants the largest files.\nA short shell script will do.';
    turn.append(think);
    const run = make('tplRun');
    run.querySelector('.run-title').textContent = 'Working · 12 s · 4 tool calls';
    const rows = [['done', 'create_file', 'biggest.sh', '1.2 s'], ['blocked', 'run_bash', 'rm -rf /tmp/x', '0.4 s'],
                  ['failed', 'read_file', 'missing.txt', '0.1 s'], ['running', 'run_bash', 'sh biggest.sh', '…']];
    for (const [state, name, args, time] of rows) {
      const row = make('tplTool');
      row.className = `tool ${state}`;
      row.querySelector('.tool-name').textContent = name;
      row.querySelector('.tool-args').textContent = args;
      row.querySelector('.tool-time').textContent = time;
      if (state === 'blocked' || state === 'failed') {
        const out = row.querySelector('.tool-out');
        out.hidden = false;
        out.textContent = state === 'blocked' ? '[safety gate: blocked]' : '[not found: missing.txt]';
      }
      run.querySelector('.run-rows').append(row);
    }
    const note = make('tplNote');
    note.textContent = 'context compacted';
    run.querySelector('.run-rows').append(note);
    turn.append(run);
    const answer = make('tplAnswer');
    const code = document.createElement('code');
    code.textContent = 'biggest.sh';
    const block = document.createElement('pre');
    block.textContent = 'du -ah . | sort -rh | head -n 10';
    const cursor = document.createElement('span');
    cursor.className = 'cursor';
    answer.append('I wrote ', code, ':\n', block, 'It prints the ten largest files.', cursor);
    turn.append(answer);
    stream.append(turn);
    const error = make('tplNote');
    error.classList.add('err');
    error.textContent = '[error] the model server went away';
    stream.append(error);
    const loop = make('tplLoop');
    loop.querySelector('.loop-head').textContent = 'keep making real progress';
    loop.querySelector('.loop-body').textContent = 'Continue: keep making real progress on the task.';
    stream.append(loop);
    const ask = make('tplAsk');
    ask.querySelector('.ask-head').textContent = 'Outside the working directory';
    ask.querySelector('.ask-what').textContent = 'create_file wants to write:';
    ask.querySelector('.ask-path').textContent = '/etc/hosts';
    ask.querySelector('.ask-why').textContent = 'Anything outside it needs your go-ahead.';
    stream.append(ask);
    document.getElementById('planChip').hidden = false;
    document.getElementById('planChipCount').textContent = '1/3';
    document.getElementById('btnSend').hidden = true;
    document.getElementById('btnStop').hidden = false;
    document.getElementById('btnMic').hidden = false;
  });
}

// Waits until every transition of the page has run its course.
function settled(page) {
  return page.waitForFunction(() => !document.getAnimations().some((animation) => animation instanceof CSSTransition));
}

function setState(page, { app = '', theme = null } = {}) {
  return page.evaluate((classes, theme) => {
    document.getElementById('app').className = `app ${classes}`.trim();
    if (theme) document.documentElement.dataset.theme = theme;
    else delete document.documentElement.dataset.theme;
  }, app, theme);
}

async function loads(name) {
  await withPage(name, {}, async ({ page, base, response, expectErrors }) => {
    assert.equal(await page.title(), 'kavrik');
    const head = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      icon: document.querySelector('link[rel="icon"]').href,
      viewport: document.querySelector('meta[name="viewport"]').content,
    }));
    assert.deepEqual(head, {
      lang: 'en',
      charset: 'UTF-8',
      icon: `${base}/logo.png`,
      viewport: 'width=device-width, initial-scale=1, viewport-fit=cover',
    });
    // The logo arrives (it is the icon and the brand images).
    const images = await page.$$eval('img', (all) => all.map((image) => [image.src, image.naturalWidth]));
    assert.ok(images.length >= 1);
    for (const [src, width] of images) assert.deepEqual([src, width], [`${base}/logo.png`, 128]);

    // Nothing else to load: no outside script, style, font or frame.
    const outside = await page.evaluate(() => ({
      elements: document.querySelectorAll('script[src], link[rel="stylesheet"], iframe, object, embed').length,
      sheets: [...document.styleSheets].filter((sheet) => sheet.href).length,
      fontFaces: [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules])
        .filter((rule) => rule instanceof CSSFontFaceRule).length,
      scripts: document.scripts.length,
      styles: document.querySelectorAll('style').length,
    }));
    assert.deepEqual(outside, { elements: 0, sheets: 0, fontFaces: 0, scripts: 1, styles: 1 });

    // The policy names exactly the page's inline script and style.
    const headers = response.headers();
    assert.equal(headers['x-frame-options'], 'DENY');
    const body = await (await fetch(`${base}/`)).text();
    const hash = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
    const block = (tag) => body.match(new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`))[1];
    assert.equal(headers['content-security-policy'],
                 `default-src 'none'; script-src ${hash(block('script'))}; style-src ${hash(block('style'))}; ` +
                 "img-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");

    // Text that reaches the page cannot run script: neither a script element
    // nor an inline handler nor a style attribute takes effect.
    const probe = await expectErrors(() => page.evaluate(async () => {
      const violations = [];
      const reported = new Promise((resolve) => {
        document.addEventListener('securitypolicyviolation', (event) => {
          violations.push(event.effectiveDirective);
          if (violations.length === 3) resolve();
        });
      });
      const holder = document.createElement('div');
      holder.innerHTML = '<img src="/logo.png?x" onload="window.ranHandler = true">' +
                         '<b style="color: red">x</b>';
      document.body.append(holder);
      const script = document.createElement('script');
      script.textContent = 'window.ranScript = true;';
      document.body.append(script);
      await reported;
      const styled = getComputedStyle(holder.querySelector('b')).color;
      holder.remove();
      script.remove();
      return { ranScript: window.ranScript ?? false, ranHandler: window.ranHandler ?? false,
               styled, violations: violations.sort() };
    }), 3);
    assert.deepEqual(probe.result, {
      ranScript: false,
      ranHandler: false,
      styled: await page.$eval('body', (element) => getComputedStyle(element).color),
      violations: ['script-src-attr', 'script-src-elem', 'style-src-attr'],
    });
    assert.equal(probe.errors.length, 3, probe.errors.join('\n'));
    assert.ok(probe.errors.every((text) => text.includes('Content Security Policy')), probe.errors.join('\n'));

    // As delivered: dark, rail open, inspector closed, nothing of a run shown.
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme ?? 'dark'), 'dark');
    const rail = await layoutOf(page, '#rail');
    assert.deepEqual([rail.shown, rail.x, rail.width], [true, 0, 272]);
    assert.equal((await layoutOf(page, '#insp')).shown, false);
    const main = await layoutOf(page, '.main');
    assert.deepEqual([main.x, main.width], [272, 1280 - 272]);
    await assertShown(page, ['#btnCollapse', '#btnNew', '#search', '#sessEmpty', '#btnSettings', '#btnAbout',
                             '#btnTheme', '#title', '#subtitle', '#btnInsp', '#welcome', '#input', '#modelChip',
                             '#thinkChip', '#netChip', '#btnSend', '#hintKeys', '#resume', '#ctxRing'], true);
    await assertShown(page, ['#btnMenu', '#btnShowRail', '#planChip', '#btnMic', '#btnStop', '#busyNote',
                             '#modelPop', '#settings', '#about', '#scrim'], false);
    assert.equal(await page.$eval('#resume', (box) => box.checked), true);
    assert.deepEqual(await page.$$eval('dialog', (all) => all.map((dialog) => dialog.open)), [false, false]);
  });
}

// Every text of the page, exactly: [selector, what, text], where `what` is
// "text" (the element's text), an attribute name, or "fill" (a card's text).
const TEXTS = [
  ['.brand-name', 'text', 'kavrik'],
  ['#version', 'text', 'v…'],
  ['#btnCollapse', 'title', 'Collapse the rail'],
  ['#btnCollapse', 'aria-label', 'Collapse the rail'],
  ['#btnNew', 'text', 'New chat'],
  ['#search', 'placeholder', 'Search chats'],
  ['#search', 'aria-label', 'Search chats'],
  ['#searchKey', 'text', 'Ctrl+K'],
  ['#sessEmpty', 'text', 'No conversations yet'],
  ['#btnSettings', 'text', 'Settings'],
  ['#btnAbout', 'text', 'About'],
  ['#btnTheme', 'title', 'Theme: auto'],
  ['#btnTheme', 'aria-label', 'Cycle theme'],
  ['#btnMenu', 'aria-label', 'Open sessions'],
  ['#btnShowRail', 'aria-label', 'Show the rail'],
  ['#title', 'text', 'New chat'],
  ['#subtitle', 'text', '…'],
  ['#planChip > span:first-child', 'text', 'Plan'],
  ['#btnInsp', 'title', 'Inspector'],
  ['#btnInsp', 'aria-label', 'Toggle inspector'],
  ['#stream', 'aria-live', 'polite'],
  ['#welcome h1', 'text', 'What should kavrik work on?'],
  ['#welcome .lead', 'text', 'Runs locally. Nothing leaves this machine unless web tools or a cloud model are turned on.'],
  ['.wd > span', 'text', 'Working directory'],
  ['.card:nth-child(1) b', 'text', 'Research'],
  ['.card:nth-child(1) span', 'text', 'Look something up on the web and write a short report with sources.'],
  ['.card:nth-child(1)', 'fill', 'Research <topic> on the web and write a short report in Markdown with sources.'],
  ['.card:nth-child(2) b', 'text', 'Build'],
  ['.card:nth-child(2) span', 'text', 'Write code here, run it, fix it until the tests pass.'],
  ['.card:nth-child(2)', 'fill', 'Write <what> in this directory, run it, and fix it until the tests pass.'],
  ['.card:nth-child(3) b', 'text', 'Explain'],
  ['.card:nth-child(3) span', 'text', 'Read a file or a folder here and explain how it works.'],
  ['.card:nth-child(3)', 'fill', 'Read <file or folder> here and explain how it works.'],
  ['#input', 'placeholder', 'Ask, or give kavrik a task…'],
  ['#input', 'aria-label', 'Message'],
  ['#modelChip', 'title', 'Model and engine'],
  ['#modelName', 'text', '…'],
  ['#thinkChip', 'title', 'Thinking'],
  ['#thinkChip', 'text', 'Think · auto'],
  ['#netLabel', 'text', 'Online'],
  ['#btnMic', 'title', 'Voice input'],
  ['#btnSend', 'title', 'Send'],
  ['#btnStop', 'title', 'Stop the task'],
  ['#btnStop', 'text', 'Stop · 0 s'],
  ['#hintKeys', 'text', 'Enter to send · Shift+Enter for a new line'],
  ['.switch', 'text', 'Continue session'],
  ['.switch', 'title', 'Off: the next message starts a fresh session'],
  ['#ctxText', 'text', '0% ctx'],
  ['#ctxRing', 'title', 'Context window used'],
  ['#tabPlan', 'text', 'Plan'],
  ['#tabActivity', 'text', 'Activity'],
  ['#tabFiles', 'text', 'Files'],
  ['#btnInspClose', 'aria-label', 'Close inspector'],
  ['#planLine', 'text', 'No plan yet'],
  ['#planEmpty', 'text', 'The agent writes a numbered plan when it starts a real task. It appears here as it goes.'],
  ['#activityEmpty', 'text', 'Each assistant turn that used tools shows here with its timing.'],
  ['#filesEmpty', 'text', 'Files this session created or fetched appear here, relative to the working directory.'],
  ['#inspFoot', 'text', 'todo.json · live'],
  ['#modelPop > .pop-head:first-child', 'text', 'LOCAL · Ollama'],
  ['#popCloud .pop-head', 'text', 'CLOUD'],
  ['#popThink', 'text', 'autoonoff'],
  ['#popThinkHead', 'text', 'THINKING'],
  ['#popManage', 'text', 'Manage the cloud endpoint in Settings'],
  ['#settingsTitle', 'text', 'Settings'],
  ['.sections', 'text', 'GenerationEngine & cloudSystem promptVoiceAppearance'],
  ['label[for="setCtx"]', 'text', 'Context window'],
  ['#setCtx', 'options', '16384 32768 65536 131072 262144 524288 1048576'],
  ['#paneGen .field:nth-child(1) .hint', 'text', 'Small models: bigger means more memory. Below 32K the loop compacts often.'],
  ['label[for="setTemp"]', 'text', 'Temperature'],
  ['#setTemp', 'placeholder', 'default'],
  ['#setTemp', 'range', '0 2 0.1'],
  ['#paneGen .field:nth-child(2) .hint', 'text', "Empty keeps the engine's default. Set it only for a reason."],
  ['label[for="setMax"]', 'text', 'Max output'],
  ['#setMax', 'options', '512 1024 2048 4096 8192 16384 32768'],
  ['#paneGen .field:nth-child(3) .hint', 'text', 'Tokens per reply. -1 is unlimited on the desktop app.'],
  ['label[for="setThink"]', 'text', 'Thinking'],
  ['#setThink', 'options', 'default on off'],
  ['#paneGen .field:nth-child(4) .hint', 'text', 'Default lets the model decide; on or off sets the request field explicitly.'],
  ['#paneGen .field:nth-child(5) .check', 'text', 'Batch task mode'],
  ['#paneGen .field:nth-child(5) .hint', 'text',
   'Off: a reply or finish ends the turn, as in an editor. On: the unattended task harness, with finish gates, ' +
   'the test guard and continue notes, for watching it work a task in the workdir.'],
  ['#paneEngine .field:nth-child(1) .check', 'text', 'Use the cloud model (online only)'],
  ['label[for="setEndpoint"]', 'text', 'Endpoint'],
  ['#setEndpoint', 'placeholder', 'https://api.example.com/v1'],
  ['label[for="setModel"]', 'text', 'Model'],
  ['#setModel', 'placeholder', 'deepseek-chat'],
  ['label[for="setKey"]', 'text', 'API key'],
  ['#setKey', 'type', 'password'],
  ['#setKey', 'autocomplete', 'off'],
  ['#setKey', 'value', ''],
  ['#paneEngine .hint', 'text', 'Cloud needs network. The key stays in the local config file and is never shown again.'],
  ['#paneSystem .check', 'text', 'Use a custom system prompt (replaces the built-in one)'],
  ['#setSys', 'placeholder', 'You are…'],
  ['#paneSystem .hint', 'text', 'Applies to the next task. The built-in prompt is about 1,250 tokens with the core tools.'],
  ['label[for="setLang"]', 'text', 'Transcription language'],
  ['#setLang', 'options', 'en'],
  ['#setLang', 'text', 'English'],
  ['#paneLook .field-label', 'text', 'Theme'],
  ['#paneLook .radios', 'text', 'SystemDarkLight'],
  ['#paneLook .hint', 'text', 'Dark is the default; the palette comes from the kavrik mark.'],
  ['#settings .dlg-foot .hint', 'text', 'Shared with the desktop app · applies to the next task'],
  ['#settingsCancel', 'text', 'Cancel'],
  ['#settingsSave', 'text', 'Save'],
  ['#aboutTitle', 'text', 'kavrik'],
  ['#about p', 'text', 'A local-first, small-model-first AI agent. Data stays on this machine.'],
  ['#aboutVersion', 'text', 'kavrik …'],
  ['#aboutClose', 'text', 'Close'],
  ['#tplUser', 'template', 'You'],
  ['#tplAsst', 'template', 'kavrik'],
  ['#tplThink', 'template', 'Thinking…'],
  ['#tplRun', 'template', 'Working…'],
  ['#tplTool', 'template', '…'],
  ['#tplLoop', 'template', 'Loop note · '],
  ['#tplAsk', 'template', 'DenyDAllow for this runAAllow onceO'],
];

async function texts(name) {
  await withPage(name, {}, async ({ page, shot }) => {
    // The page as delivered, before its script has filled anything in.
    const found = await page.evaluate(async (table) => {
      const delivered = new DOMParser().parseFromString(await (await fetch('/')).text(), 'text/html');
      return table.map(([selector, what]) => {
        // The text of the nodes under `root`, without the markup's line breaks
        // and indentation between elements.
        const textOf = (root) => {
          const walker = delivered.createTreeWalker(root, NodeFilter.SHOW_TEXT);
          let text = '';
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            if (!/^\s*\n\s*$/.test(node.data)) text += node.data;
          }
          return text;
        };
        const element = delivered.querySelector(selector);
        if (!element) return null;
        switch (what) {
          case 'text': return textOf(element);
          case 'fill': return element.dataset.fill;
          case 'value': return element.value;
          case 'options': return [...element.options].map((option) => option.value).join(' ');
          case 'range': return `${element.min} ${element.max} ${element.step}`;
          case 'template': return textOf(element.content);
          default: return element.getAttribute(what);
        }
      });
    }, TEXTS);
    TEXTS.forEach(([selector, what, text], index) => assert.equal(found[index], text, `${selector} ${what}`));

    // The script's string table, key by key in order.
    assert.deepEqual(Object.entries(await page.evaluate(() => T)), [
      ['you', 'You'],
      ['asst', 'kavrik'],
      ['newchat', 'New chat'],
      ['busy', 'Busy: stop the current task first'],
      ['empty', 'No conversations yet'],
      ['nosess', 'No matching chats'],
      ['today', 'Today'],
      ['yesterday', 'Yesterday'],
      ['earlier', 'Earlier'],
      ['noplan', 'No plan yet'],
      ['off_note', 'Offline: web tools and cloud are disabled for the next task.'],
      ['cloud_offline', 'Cloud models need network. Switch to Online first.'],
      ['cloud_incomplete', 'Fill in the cloud endpoint and model in Settings first.'],
      ['voice_rec', 'Recording… stops when you pause'],
      ['voice_busy', 'Transcribing…'],
      ['voice_none', 'No speech captured, try again'],
      ['voice_fail', 'Transcription failed: '],
      ['voice_timeout', 'Recording stopped after 60 s'],
      ['voice_nomic', 'Cannot open the microphone: '],
    ]);

    // No three dots where an ellipsis belongs, in any text or attribute.
    const dots = await page.evaluate(() => {
      const all = [document.documentElement, ...document.querySelectorAll('template')]
        .flatMap((root) => [...(root.content ?? root).querySelectorAll('*')])
        .filter((element) => !['SCRIPT', 'STYLE'].includes(element.tagName));
      return all.flatMap((element) => [...element.childNodes].filter((node) => node.nodeType === 3)
        .map((node) => node.textContent)
        .concat([...element.attributes].map((attribute) => attribute.value)))
        .filter((text) => text.includes('...'));
    });
    assert.deepEqual(dots, []);

    // The hidden parts, shown one at a time.
    await page.evaluate(() => {
      const pop = document.getElementById('modelPop');
      pop.hidden = false;
      document.getElementById('popCloud').hidden = false;
      document.getElementById('popCloudModel').textContent = 'deepseek-chat';
      document.getElementById('popCloudNote').textContent = 'api.example.com · no key';
    });
    const pop = await layoutOf(page, '#modelPop');
    assert.ok(pop.shown && pop.width <= 420, JSON.stringify(pop));
    await shot('popover');
    await page.evaluate(() => {
      document.getElementById('modelPop').hidden = true;
      document.getElementById('settings').showModal();
    });
    const sheet = await layoutOf(page, '#settings');
    assert.deepEqual([sheet.shown, sheet.width, sheet.right], [true, 600, 1280]);
    await shot('settings');
    for (const section of ['engine', 'system', 'voice', 'look']) {
      await page.evaluate((section) => {
        for (const pane of document.querySelectorAll('#settings [data-pane]')) {
          pane.hidden = pane.dataset.pane !== section;
        }
      }, section);
      await shot(`settings-${section}`);
    }
    // A modal dialog closes with Escape.
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#settings', (dialog) => dialog.open), false);
    await page.$eval('#about', (dialog) => dialog.showModal());
    const about = await layoutOf(page, '#about');
    assert.ok(about.shown && about.width === 480, JSON.stringify(about));
    await shot('about');
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#about', (dialog) => dialog.open), false);
  });
}

// The colour roles of both themes.
const ROLES = {
  background: ['#161816', '#F1EFE8'],
  panel: ['#1E211E', '#FFFFFF'],
  panel2: ['#262A26', '#F6F5F0'],
  line: ['#343934', '#D9D8CE'],
  line2: ['#434943', '#C4C4B8'],
  foreground: ['#EEEBE3', '#1F221F'],
  muted: ['#A9B0A7', '#5C645B'],
  faint: ['#7E867D', '#8A918A'],
  sage: ['#8B998B', '#5E6F5E'],
  'sage-b': ['#A9B8A6', '#4B5C4B'],
  'on-sage': ['#161816', '#FFFFFF'],
  lichen: ['#B9C2A8', '#6F7D5E'],
  danger: ['#D98C84', '#B4524A'],
  warn: ['#D9B36C', '#9A7322'],
  code: ['#1A1D1A', '#ECEAE2'],
};

function rgb(hex) {
  const value = Number.parseInt(hex.slice(1), 16);
  return `rgb(${value >> 16}, ${(value >> 8) & 255}, ${value & 255})`;
}

async function checkTheme(page, index) {
  const roles = await page.evaluate((names) => {
    const style = getComputedStyle(document.documentElement);
    return Object.fromEntries(names.map((name) => [name, style.getPropertyValue(`--${name}`).trim()]));
  }, [...Object.keys(ROLES), 'soft', 'shadow']);
  for (const [role, values] of Object.entries(ROLES)) assert.equal(roles[role].toUpperCase(), values[index], role);
  // soft: the accent at 18 % (dark) or 14 % (light); shadow: 12 px down, 40 px blur.
  const sage = rgb(ROLES.sage[index]).slice(4, -1);
  assert.equal(roles.soft, `rgba(${sage}, ${['0.18', '0.14'][index]})`);
  assert.match(roles.shadow, index === 0 ? /^0 12px 40px rgba\(0, 0, 0, 0\.45\)$/ : /^0 12px 40px rgba\(\d+, \d+, \d+, 0\.18\)$/);
  // The roles are what the regions are drawn in.
  const used = await page.evaluate(() => {
    const get = (selector, property) => getComputedStyle(document.querySelector(selector))[property];
    return {
      ground: get('body', 'backgroundColor'),
      text: get('body', 'color'),
      rail: get('#rail', 'backgroundColor'),
      composer: get('#composer', 'backgroundColor'),
      send: get('#btnSend', 'backgroundColor'),
      scheme: get('html', 'colorScheme'),
    };
  });
  assert.deepEqual(used, {
    ground: rgb(ROLES.background[index]),
    text: rgb(ROLES.foreground[index]),
    rail: rgb(ROLES.panel[index]),
    composer: rgb(ROLES.panel2[index]),
    send: rgb(ROLES.sage[index]),
    scheme: ['dark', 'light'][index],
  });
}

async function themes(name) {
  await withPage(name, {}, async ({ page, shot }) => {
    // Dark as delivered; light by one attribute on the root element. The
    // page follows the system's scheme while its theme is "auto".
    assert.equal(await page.$eval('body', (body) => getComputedStyle(body).backgroundColor), 'rgb(22, 24, 22)');
    await checkTheme(page, 0);
    await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
    await page.waitForFunction(() => document.documentElement.dataset.theme === undefined);
    await shot('dark-welcome');
    await fillConversation(page);
    await setState(page, { app: 'insp-open' });
    await page.waitForFunction(() => document.getElementById('insp').getBoundingClientRect().width === 340);
    await shot('dark');
    await setState(page, { app: 'insp-open', theme: 'light' });
    assert.equal(await page.$eval('body', (body) => getComputedStyle(body).backgroundColor), 'rgb(241, 239, 232)');
    await checkTheme(page, 1);
    await shot('light');
    await setState(page, { theme: 'dark' });
    await checkTheme(page, 0);
    await setState(page, { theme: 'light' });
    await page.evaluate(() => {
      document.getElementById('streamIn').replaceChildren(document.getElementById('welcome'));
      document.getElementById('welcome').hidden = false;
    });
    await settled(page);
  });
}

// Each emulation replaces the whole set, so the page's dark scheme is given
// again with any other feature; else the page would turn light as it reads.
const darkWith = (name, value) => [{ name: 'prefers-color-scheme', value: 'dark' }, { name, value }];

// The width of the page is set before each check; the layout follows the
// media query at once.
async function narrow(name) {
  await withPage(name, { width: 901, height: 800 }, async ({ page, shot }) => {
    const wide = async () => {
      assert.equal((await layoutOf(page, '#rail')).width, 272);
      await assertShown(page, ['#btnCollapse', '#hintKeys', '#thinkChip', '#searchKey'], true);
      await assertShown(page, ['#btnMenu', '#scrim'], false);
      const cards = await page.$$eval('.card', (all) => all.map((card) => card.getBoundingClientRect().y));
      assert.equal(new Set(cards).size, 1, 'the cards sit in one row');
    };
    await wide();
    await shot('901');

    await page.setViewport({ width: 900, height: 800 });
    await settled(page);
    await assertShown(page, ['#rail', '#insp', '#btnCollapse', '#btnShowRail', '#hintKeys', '#engineLine',
                             '#thinkChip', '#searchKey'], false);
    await assertShown(page, ['#btnMenu', '#modelChip', '#netChip', '#btnSend'], true);
    const main = await layoutOf(page, '.main');
    assert.deepEqual([main.x, main.width], [0, 900]);
    const cards = await page.$$eval('.card', (all) => all.map((card) => {
      const box = card.getBoundingClientRect();
      return { x: box.x, y: box.y };
    }));
    assert.equal(new Set(cards.map((card) => card.x)).size, 1, 'the cards stack');
    assert.ok(cards[0].y < cards[1].y && cards[1].y < cards[2].y);
    // The panels slide in (0.18 s) over a scrim.
    const motion = await page.evaluate(() => ['#rail', '#insp', '#scrim'].map((selector) => {
      const style = getComputedStyle(document.querySelector(selector));
      return `${style.transitionProperty.split(', ')[0]} ${style.transitionDuration.split(', ')[0]}`;
    }));
    assert.deepEqual(motion, ['transform 0.18s', 'transform 0.18s', 'opacity 0.18s']);
    await shot('900');

    // Reduced motion: no slides, no smooth scrolling, a still spinner drawn
    // in warn; the open panels are then in place at once.
    await fillConversation(page);
    const still = () => page.evaluate(() => ({
      rail: getComputedStyle(document.getElementById('rail')).transitionDuration,
      scroll: getComputedStyle(document.getElementById('stream')).scrollBehavior,
      spinner: getComputedStyle(document.querySelector('.tool.running .spin')).animationName,
      edge: getComputedStyle(document.querySelector('.tool.running .spin')).borderTopColor,
    }));
    assert.deepEqual(await still(), { rail: '0.18s, 0s', scroll: 'smooth', spinner: 'spin', edge: rgb('#A9B8A6') });
    await page.emulateMediaFeatures(darkWith('prefers-reduced-motion', 'reduce'));
    assert.deepEqual(await still(), { rail: '0s', scroll: 'auto', spinner: 'none', edge: rgb('#D9B36C') });
    const bubble = await page.$eval('.bubble', (element) => getComputedStyle(element).maxWidth);
    assert.equal(bubble, '90%');

    await setState(page, { app: 'rail-open' });
    const rail = await layoutOf(page, '#rail');
    assert.deepEqual([rail.shown, rail.x, rail.width], [true, 0, 300]);
    const scrim = await page.$eval('#scrim', (element) => {
      const style = getComputedStyle(element);
      return [style.opacity, style.pointerEvents, element.getBoundingClientRect().width];
    });
    assert.deepEqual(scrim, ['1', 'auto', 900]);
    await shot('rail');
    await setState(page, { app: 'insp-open' });
    const insp = await layoutOf(page, '#insp');
    assert.deepEqual([insp.shown, insp.right, insp.width], [true, 900, 360]);
    assert.equal((await layoutOf(page, '#rail')).shown, false);
    await shot('inspector');

    // A phone: the panels keep to 86 % and 92 % of the width.
    await page.setViewport({ width: 320, height: 640 });
    const near = (value, expected) => assert.ok(Math.abs(value - expected) < 0.1, `${value} is not ${expected}`);
    near((await layoutOf(page, '#insp')).width, 320 * 0.92);
    await setState(page, { app: 'rail-open' });
    near((await layoutOf(page, '#rail')).width, 320 * 0.86);
    await page.$eval('#settings', (dialog) => dialog.showModal());
    const sections = await page.$$eval('#settings .sections button', (all) => all.map((b) => b.getBoundingClientRect().y));
    assert.equal(new Set(sections).size, 1, 'the section list is a row above the pane');
    await shot('phone-settings');
    await page.keyboard.press('Escape');
    await setState(page, {});
    await shot('phone');

    // Back at 901 pixels: the three zones again, bubbles at most 80 %.
    await page.emulateMediaFeatures(darkWith('prefers-reduced-motion', 'no-preference'));
    await page.setViewport({ width: 901, height: 800 });
    await settled(page);
    assert.equal(await page.$eval('.bubble', (element) => getComputedStyle(element).maxWidth), 'min(680px, 80%)');
    await page.evaluate(() => {
      document.getElementById('streamIn').replaceChildren(document.getElementById('welcome'));
      document.getElementById('welcome').hidden = false;
    });
    await wide();
  });
}

// -- The script against the API.

const textOf = (page, selector) => page.$eval(selector, (element) => element.textContent);
const allTexts = (page, selector) => page.$$eval(selector, (all) => all.map((element) => element.textContent));

function waitText(page, selector, text) {
  return page.waitForFunction((selector, text) => document.querySelector(selector)?.textContent === text, {},
                              selector, text);
}

// The page has its status: the model chip names the loopback model.
function statusArrived(page) {
  return waitText(page, '#modelName', 'm:1b');
}

// The JSON bodies the page posts to `route`, in order, as texts;
// `reach(count)` resolves once that many have been sent.
function postsTo(page, route) {
  const bodies = [];
  let waiting = [];
  page.on('request', (request) => {
    if (request.method() !== 'POST' || new URL(request.url()).pathname !== route) return;
    bodies.push(request.postData());
    waiting = waiting.filter(([count, resolve]) => bodies.length < count || resolve());
  });
  Object.defineProperty(bodies, 'reach', {
    value: (count) => new Promise((resolve) => {
      if (bodies.length >= count) resolve();
      else waiting.push([count, resolve]);
    }),
  });
  return bodies;
}

async function send(page, text) {
  await page.focus('#input');
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

// A turn with thinking, a tool call and its answer, streamed into the page.
async function chatStreams(name) {
  await withPage(name, { model: 'chat' }, async ({ page, workdir, shot }) => {
    await statusArrived(page);
    const chats = postsTo(page, '/api/chat');
    // The stop button shows while the turn runs, however short it is.
    await page.evaluate(() => {
      const stop = document.getElementById('btnStop');
      new MutationObserver(() => {
        window.stopShown ||= !stop.hidden;
      }).observe(stop, { attributes: true });
      // The list of sessions may rename the chat as soon as the server has
      // saved it, so the title the prompt gave is caught as it is set.
      const title = document.getElementById('title');
      new MutationObserver(() => {
        window.firstTitle ??= title.textContent;
      }).observe(title, { childList: true, characterData: true, subtree: true });
    });
    // Shift+Enter makes a new line; Enter sends the trimmed text.
    await page.focus('#input');
    await page.keyboard.type('  Write a note');
    await page.keyboard.down('Shift');
    await page.keyboard.press('Enter');
    await page.keyboard.up('Shift');
    await page.keyboard.type('in notes/  ');
    assert.equal(await page.$eval('#input', (area) => area.value), '  Write a note\nin notes/  ');
    // No frame is drawn until the turn has been looked at: a turn may end
    // before the browser's next frame, and what it streamed must show all the same.
    await page.evaluate(() => {
      const held = [];
      const drawn = window.requestAnimationFrame;
      window.requestAnimationFrame = (callback) => held.push(callback);
      window.releaseFrames = () => {
        window.requestAnimationFrame = drawn;
        for (const callback of held.splice(0)) callback(performance.now());
      };
    });
    await page.keyboard.press('Enter');
    assert.equal(await page.$eval('#input', (area) => area.value), '');
    assert.equal(await page.$('#welcome'), null);
    assert.equal(await textOf(page, '.turn.user .bubble'), 'Write a note\nin notes/');
    assert.equal(await page.evaluate(() => window.firstTitle), 'Write a note\nin notes/');
    await chats.reach(1);
    assert.equal(chats[0], '{"prompt":"Write a note\\nin notes/","model":"m:1b","resume":true}');

    // Polled by time: polling by frame would wait for the frames held.
    await page.waitForFunction(() => document.querySelector('.run-title')?.textContent.startsWith('Worked'),
                               { timeout: 60000, polling: 50 });
    assert.equal(await page.evaluate(() => window.stopShown), true);
    assert.equal(await page.$eval('#btnStop', (stop) => stop.hidden), true);

    const turn = await page.$eval('.turn.asst', (element) => ({
      label: element.querySelector('.label').textContent,
      order: [...element.children].map((child) => child.className),
      think: element.querySelector('.think-title').textContent,
      thinkOpen: element.querySelector('.think').open,
      thinkBody: element.querySelector('.think-body').textContent,
      run: element.querySelector('.run-title').textContent,
      runOpen: element.querySelector('.run').open,
      rows: [...element.querySelectorAll('.tool')].map((row) => [row.className, row.querySelector('.tool-name').textContent,
                                                             row.querySelector('.tool-args').textContent,
                                                             row.querySelector('.tool-time').textContent]),
      // The answer without the blocks it was streamed in.
      answer: element.querySelector('.answer').innerHTML.replace(/<\/?div>/g, ''),
    }));
    assert.equal(turn.label, 'kavrik');
    assert.deepEqual(turn.order, ['label', 'think', 'run', 'answer']);
    assert.match(turn.think, /^Thinking · \d+\.\d s$/);
    assert.equal(turn.thinkOpen, false);
    assert.equal(turn.thinkBody, 'The user wants a note.');
    assert.match(turn.run, /^Worked \d+(\.\d)? s · 2 tool calls$/);
    assert.equal(turn.runOpen, false);
    assert.deepEqual(turn.rows.map(([state, tool, args]) => [state, tool, args]), [
      ['tool done', 'create_file', 'notes/hello.txt · content=hello from the model\n'.slice(0, 90)],
      ['tool done', 'finish', 'Wrote **notes/hello.txt** with `create_file`. <i>plain</i>'],
    ]);
    assert.match(turn.rows[0][3], /^\d+\.\d s$/);
    // Markup from the model is text; only the subset becomes elements.
    assert.equal(turn.answer, 'Writing the note. \n\nWrote <b>notes/hello.txt</b> with <code>create_file</code>. ' +
                              '&lt;i&gt;plain&lt;/i&gt;');
    assert.equal(readFileSync(path.join(workdir, 'notes/hello.txt'), 'utf8'), 'hello from the model\n');
    const ring = await page.$eval('#ctxRing', (element) => [element.title, element.textContent, element.className]);
    assert.match(ring[0], /^Context: [1-9]\d* \/ [1-9]\d* tokens$/);
    assert.match(ring[1], /^\d+% ctx$/);
    await page.evaluate(() => window.releaseFrames());

    // The inspector's lists, the session list and the composer afterwards.
    await page.click('#btnInsp');
    await settled(page);
    await page.click('#tabFiles');
    assert.deepEqual(await allTexts(page, '#fileList .file'), ['notes/hello.txtcreated']);
    assert.equal(await textOf(page, '#inspFoot'), '1 file · this session');
    await page.click('#tabActivity');
    const activity = await page.$eval('#activityList .act', (entry) =>
      [...entry.children].map((child) => child.textContent));
    assert.equal(activity[0], '#1');
    assert.equal(activity[1], turn.run);
    assert.match(activity[2], /^\d\d:\d\d:\d\d$/);
    assert.equal(await textOf(page, '#inspFoot'), '1 turn with tools');
    await page.waitForFunction(() => document.querySelectorAll('#sessList .sess').length === 1);
    assert.deepEqual(await allTexts(page, '#sessList .sess-group'), ['Today']);
    assert.equal(await page.$eval('#input', (area) => [area.disabled, area.placeholder].join(' ')),
                 'false Ask, or give kavrik a task…');
    assert.equal(await page.$('.cursor'), null);
    await shot('done');
    assert.equal(chats.length, 1);
  });
}

// Both permission cards: the one outside the work folder answered by key,
// the sensitive file's by a click.
async function permission(name) {
  await withPage(name, {
    model: 'ask',
    setup: ({ workdir }) => writeFileSync(path.join(workdir, '.env'), 'TOKEN=x\n'),
  }, async ({ page, workdir, shot }) => {
    await statusArrived(page);
    const asks = postsTo(page, '/api/ask');
    await send(page, 'Read the two files');
    await page.waitForSelector('.ask');
    const card = () => page.$$eval('.ask', (all) => all.map((element) => ({
      head: element.querySelector('.ask-head').textContent,
      what: element.querySelector('.ask-what').textContent,
      path: element.querySelector('.ask-path').textContent,
      why: element.querySelector('.ask-why').textContent,
      answer: element.querySelector('.ask-answer').hidden ? null : element.querySelector('.ask-answer').textContent,
      inRun: Boolean(element.closest('.run[open]')),
    })));
    assert.deepEqual(await card(), [{
      head: 'Outside the working directory',
      what: 'read_file wants to access:',
      path: '/etc/hostname',
      why: `Allowed paths are under ${workdir}. Anything outside it needs your go-ahead; nothing is written until you answer.`,
      answer: null,
      inRun: true,
    }]);
    const composer = () => page.$eval('#input', (area) => [area.disabled, area.placeholder,
      document.getElementById('composer').classList.contains('locked')]);
    assert.deepEqual(await composer(), [true, 'Waiting for your answer above…', true]);
    // The turn runs while it waits: its text so far ends in the cursor.
    await page.waitForFunction(() => document.querySelector('.answer')?.innerText === 'Checking the files. ' &&
                               document.querySelector('.answer .cursor'));
    assert.equal(await textOf(page, '#stopTime').then((text) => /^\d+ s$/.test(text)), true);
    await shot('asked');
    // Keys with a modifier and keys in a text field are not answers.
    await page.keyboard.down('Control');
    await page.keyboard.press('o');
    await page.keyboard.up('Control');
    await page.focus('#search');
    await page.keyboard.press('d');
    assert.equal(await page.$eval('#search', (field) => field.value), 'd');
    await page.$eval('#search', (field) => {
      field.value = '';
      field.blur();
    });
    await page.keyboard.press('O');
    await asks.reach(1);
    assert.equal(asks[0], '{"answer":"allow","id":"ask_1"}');
    assert.equal((await card())[0].answer, 'Allowed once.');

    await page.waitForFunction(() => document.querySelectorAll('.ask').length === 2);
    const second = (await card())[1];
    assert.deepEqual(second, {
      head: 'Confirm: read a sensitive file',
      what: 'read_file wants to read a sensitive file:',
      path: path.join(workdir, '.env'),
      why: 'This action is gated by the safety rules. Nothing happens until you answer.',
      answer: null,
      inRun: true,
    });
    // The first card is answered: its buttons no longer count.
    await page.$$eval('.ask', (all) => all[0].querySelector('[data-answer]').click());
    await page.$$eval('.ask', (all) => all[1].querySelector('[data-answer="deny"]').click());
    await asks.reach(2);
    assert.deepEqual(asks, ['{"answer":"allow","id":"ask_1"}', '{"answer":"deny","id":"ask_2"}']);
    assert.equal((await card())[1].answer, 'Denied.');
    const [disabled, , locked] = await composer();
    assert.deepEqual([disabled, locked], [false, false]);
    await page.waitForFunction(() => document.getElementById('btnStop').hidden, { timeout: 60000 });
    const rows = await page.$$eval('.tool', (all) => all.map((row) => [row.className,
      row.querySelector('.tool-name').textContent, row.querySelector('.tool-out').hidden]));
    assert.deepEqual(rows.slice(0, 2).map((row) => row[1]), ['read_file', 'read_file']);
    assert.equal(rows[0][0], 'tool done');
    assert.notEqual(rows[1][0], 'tool done');
    assert.equal(rows[1][2], false);
    await shot('answered');
  });
}

// Stored chats of today, yesterday and before, searched and opened.
async function sessions(name) {
  const day = 86400;
  const nowSeconds = Math.floor(Date.now() / 1000);
  const midnight = Math.floor(new Date().setUTCHours(0, 0, 0, 0) / 1000);
  const stored = [
    { name: 'chat_today', mtime: Math.max(midnight, nowSeconds - 60),
      meta: { task: 'Plan the garden', status: 'done' },
      messages: [{ role: 'user', content: 'Plan the garden' },
                 { role: 'tool', content: 'ignored' },
                 { role: 'assistant', content: 'Use **raised beds**.' }] },
    { name: 'chat_yesterday', mtime: midnight - 5 * 3600,
      meta: { title: 'Fix the build', task: 'make passes again', status: 'interrupted' },
      messages: [{ role: 'user', content: 'Fix the build\n\n⚠️ [system] No progress in the last steps.' },
                 { role: 'assistant', content: '' },
                 { role: 'user', content: 'Continue: keep making real progress on the task.' },
                 { role: 'assistant', content: 'Fixed `make`.' }] },
    { name: 'chat_old', mtime: midnight - 3 * day, meta: { title: 'Old <b>notes</b>', status: '' }, messages: [] },
  ];
  const setup = ({ home }) => {
    const folder = path.join(home, 'sessions');
    mkdirSync(folder);
    for (const session of stored) {
      const file = path.join(folder, `${session.name}.json`);
      writeFileSync(path.join(folder, `${session.name}.meta.json`), JSON.stringify(session.meta));
      writeFileSync(file, JSON.stringify(session.messages));
      utimesSync(file, session.mtime, session.mtime);
    }
  };
  await withPage(name, { setup }, async ({ page, shot }) => {
    await page.waitForFunction(() => document.querySelectorAll('#sessList .sess').length === 3);
    const list = () => page.$$eval('#sessList > *', (all) => all.map((element) => (element.classList.contains('sess') ?
      [element.className, ...[...element.children].slice(1).map((child) => child.textContent)] : element.textContent)));
    const time = (seconds) => new Date(seconds * 1000).toISOString();
    assert.deepEqual(await list(), [
      'Today', ['sess done', 'Plan the garden', time(stored[0].mtime).slice(11, 16), 'chat_today'],
      'Yesterday', ['sess busy', 'Fix the build', '19:00', 'interrupted · chat_yesterday'],
      'Earlier', ['sess', 'Old <b>notes</b>', time(stored[2].mtime).slice(5, 10), 'chat_old'],
    ]);
    await shot('list');
    await page.type('#search', '  GARDEN');
    assert.deepEqual(await list(), ['Today', ['sess done', 'Plan the garden', time(stored[0].mtime).slice(11, 16),
                                              'chat_today']]);
    await page.type('#search', 'x');
    assert.deepEqual(await list(), ['No matching chats']);
    await page.$eval('#search', (field) => {
      field.value = 'build';
      field.dispatchEvent(new Event('input'));
    });
    assert.equal((await list()).length, 2);

    await page.click('#sessList .sess');
    await waitText(page, '#title', 'Fix the build');
    await page.waitForSelector('.loop');
    const conversation = await page.$$eval('#streamIn > *', (all) => all.map((element) => [element.className,
      element.querySelector('.bubble, .loop-head, .answer')?.innerHTML]));
    assert.deepEqual(conversation, [
      ['turn user', 'Fix the build'],
      ['loop', '[system] No progress in the last steps.'],
      ['loop', 'Continue: keep making real progress on the task.'],
      ['turn asst', 'Fixed <code>make</code>.'],
    ]);
    assert.equal(await page.$eval('.loop .loop-body', (body) => body.textContent),
                 '⚠️ [system] No progress in the last steps.');
    assert.equal(await page.$eval('#sessList .sess.sel .sess-title', (title) => title.textContent), 'Fix the build');
    assert.match(await textOf(page, '#subtitle'), /^chat_yesterday · …\/kavrik-web-\w+\/work · m:1b · Ollama · online$/);
    assert.equal(await (await fetch(`${new URL(page.url()).origin}/api/status`)).json().then((s) => s.session),
                 'chat_yesterday');
    await shot('opened');

    await page.$eval('#search', (field) => {
      field.value = '';
      field.dispatchEvent(new Event('input'));
    });
    await page.click('#sessList .sess:last-of-type');
    await waitText(page, '#title', 'Old <b>notes</b>');
    await waitText(page, '#streamIn', 'This session has no messages yet.');
  });
}

// Save posts the preferences and the cloud settings together, with exactly
// the keys the server takes.
async function settings(name) {
  await withPage(name, {}, async ({ page, shot }) => {
    await statusArrived(page);
    const prefs = postsTo(page, '/api/prefs');
    const clouds = postsTo(page, '/api/cloud');
    await page.click('#btnSettings');
    await page.waitForFunction(() => document.getElementById('settings').open);
    const form = () => page.evaluate(() => ({
      ctx: document.getElementById('setCtx').value,
      temp: document.getElementById('setTemp').value,
      max: document.getElementById('setMax').value,
      think: document.getElementById('setThink').value,
      lang: document.getElementById('setLang').value,
      theme: document.querySelector('input[name=theme]:checked').value,
      key: document.getElementById('setKey').placeholder,
    }));
    assert.deepEqual(await form(), { ctx: '131072', temp: '', max: '2048', think: 'default', lang: 'en', theme: 'auto',
                                     key: 'sk-…' });
    await page.select('#setCtx', '32768');
    await page.type('#setTemp', '0.7');
    await page.select('#setMax', '4096');
    await page.select('#setThink', 'on');
    await page.click('#setBatch');
    await page.click('#settings [data-section="system"]');
    await page.click('#setSysOn');
    await page.type('#setSys', 'You are terse.');
    await page.click('#settings [data-section="look"]');
    await page.click('input[name=theme][value=dark]');
    await page.click('#settings [data-section="engine"]');
    await page.click('#setCloud');
    // Port 9 of the loopback: nothing answers, nothing leaves the machine.
    await page.type('#setEndpoint', ' http://127.0.0.1:9/v1 ');
    await page.type('#setModel', 'deepseek-chat ');
    await page.type('#setKey', ' sk-test ');
    await shot('filled');
    await page.click('#settingsSave');
    await waitText(page, '#settingsSave', 'Saved');
    assert.deepEqual(prefs, ['{"ctx":32768,"temp":0.7,"num_predict":4096,"think":true,"sys_enable":true,' +
                             '"sys_text":"You are terse.","stt_lang":"en","ui_mode":"dark","batch":true}']);
    assert.deepEqual(clouds, ['{"enabled":true,"base_url":"http://127.0.0.1:9/v1","model":"deepseek-chat",' +
                              '"api_key":"sk-test"}']);
    await page.waitForFunction(() => !document.getElementById('settings').open);
    assert.equal(await textOf(page, '#settingsSave'), 'Save');
    assert.equal(await page.evaluate(() => localStorage.getItem('dv_ui_mode')), 'dark');
    assert.equal(await textOf(page, '#modelName'), '☁ deepseek-chat');
    assert.equal(await textOf(page, '#thinkValue'), 'on');
    assert.equal(await page.$eval('#netChip', (chip) => chip.title), 'Cloud model in use; Offline is unavailable');

    // Opened again: the saved values, the key kept but never shown.
    await page.click('#btnSettings');
    await page.waitForFunction(() => document.getElementById('settings').open);
    await page.waitForFunction(() => document.getElementById('setKey').placeholder !== 'sk-…');
    assert.deepEqual(await form(), { ctx: '32768', temp: '0.7', max: '4096', think: 'on', lang: 'en', theme: 'dark',
                                     key: 'saved · leave blank to keep' });
    assert.equal(await page.$eval('#setKey', (field) => field.value), '');
    await page.click('#settingsCancel');

    // The popover offers the cloud model; a local model turns the cloud off.
    await page.click('#modelChip');
    assert.equal(await textOf(page, '#popCloudNote'), '127.0.0.1:9 · key saved');
    await shot('popover');
    await page.click('#popLocal .pop-item');
    await waitText(page, '#modelName', 'm:1b');
    assert.deepEqual(clouds.slice(1), ['{"enabled":false}']);
  });
}

// The thinking and network chips, the model popover and the plan.
async function chips(name) {
  const setup = ({ home, workdir }) => {
    mkdirSync(path.join(home, 'sessions'));
    writeFileSync(path.join(home, 'sessions', 'chat_plan.json'), '[]');
    writeFileSync(path.join(workdir, 'todo.json'), JSON.stringify([
      { item: 'Read the <code>', done: true }, { item: 'Change it', done: false }, { item: 'Test it', done: false }]));
  };
  await withPage(name, { setup }, async ({ page, shot, expectErrors }) => {
    await statusArrived(page);
    // A chat the server refuses (first, while the page's status is fresh):
    // busy keeps the run, any other status ends it with a note. The page
    // reports each refused request on its console.
    const refusals = [409, 500];
    const refuse = (request) => {
      if (new URL(request.url()).pathname === '/api/chat') {
        request.respond({ status: refusals.shift(), contentType: 'application/json', body: '{"error":"x"}' });
      } else {
        request.continue();
      }
    };
    await page.setRequestInterception(true);
    page.on('request', refuse);
    await expectErrors(() => send(page, 'first'), 1);
    await waitText(page, '#busyNote', 'Busy: stop the current task first');
    assert.equal(await page.$eval('#btnStop', (stop) => stop.hidden), false);
    // Sending while running asks for nothing and says so.
    await send(page, 'second');
    assert.equal(await page.$eval('#input', (area) => area.value), 'second');
    await page.$eval('#input', (area) => {
      area.value = '';
    });
    // Stop asks the server; the run ends when its "exit" event comes.
    const stops = postsTo(page, '/api/stop');
    await page.click('#btnStop');
    await stops.reach(1);
    assert.deepEqual(stops, ['{}']);
    assert.equal(await page.$eval('#btnStop', (stop) => stop.hidden), false);
    await page.evaluate(() => kavrikPage.handleEvent({ type: 'exit', data: 0 }));
    await expectErrors(() => send(page, 'third'), 1);
    await page.waitForFunction(() =>
      [...document.querySelectorAll('#streamIn > .note')].pop()?.textContent === '[request failed: 500]');
    assert.equal(await page.$eval('#btnStop', (stop) => stop.hidden), true);
    assert.deepEqual(refusals, []);
    page.off('request', refuse);
    await page.setRequestInterception(false);
    // New chat clears the conversation and brings the welcome screen back.
    assert.equal(await textOf(page, '#title'), 'third');
    const newChats = postsTo(page, '/api/newchat');
    await page.click('#btnNew');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('title').textContent,
      [...document.getElementById('streamIn').children].map((child) => child.id)]), ['New chat', ['welcome']]);
    await newChats.reach(1);
    const prefs = postsTo(page, '/api/prefs');
    const offline = postsTo(page, '/api/offline');
    // A starter card fills the composer and selects its placeholder.
    await page.click('.card:nth-child(2)');
    assert.deepEqual(await page.$eval('#input', (area) => [area.value, area.selectionStart, area.selectionEnd,
                                                           document.activeElement === area]),
                     ['Write <what> in this directory, run it, and fix it until the tests pass.', 6, 12, true]);
    await page.$eval('#input', (area) => {
      area.value = '';
    });
    // Ctrl+K brings back a folded rail and puts the focus in its search.
    await page.click('#btnCollapse');
    await page.keyboard.down('Control');
    await page.keyboard.press('k');
    await page.keyboard.up('Control');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('app').className, document.activeElement.id]),
                     ['app', 'search']);
    await settled(page);
    for (const word of ['on', 'off', 'auto']) {
      await page.click('#thinkChip');
      assert.equal(await textOf(page, '#thinkValue'), word);
    }
    await prefs.reach(3);
    assert.deepEqual(prefs, ['{"think":true}', '{"think":false}', '{"think":null}']);

    await page.click('#netChip');
    await waitText(page, '#netLabel', 'Offline');
    assert.equal(await textOf(page, '#busyNote'), 'Offline: web tools and cloud are disabled for the next task.');
    assert.deepEqual(await page.$eval('#netChip', (chip) => [chip.title, chip.className]),
                     ['Offline: web tools and cloud are disabled', 'chip off']);
    await waitText(page, '#engineLine', 'Ollama ✓ · offline');
    await page.click('#netChip');
    await waitText(page, '#netLabel', 'Online');
    assert.deepEqual(offline, ['{"offline":true}', '{"offline":false}']);
    assert.equal(await textOf(page, '#engineLine'), 'Ollama ✓ · 0 egress');

    await page.click('#modelChip');
    const popover = await page.$eval('#modelPop', (pop) => ({
      hidden: pop.hidden,
      head: pop.querySelector('.pop-head').innerText,
      items: [...pop.querySelectorAll('#popLocal .pop-item')].map((item) => [item.className, item.textContent]),
      cloud: pop.querySelector('#popCloud').hidden,
      think: [...pop.querySelectorAll('#popThink button')].map((b) => b.getAttribute('aria-pressed')),
    }));
    assert.deepEqual(popover, { hidden: false, head: 'LOCAL · OLLAMA', items: [['pop-item sel', 'm:1b']], cloud: true,
                                think: ['true', 'false', 'false'] });
    const [pop, chip] = await Promise.all(['#modelPop', '#modelChip'].map((s) => page.$eval(s, (e) => {
      const box = e.getBoundingClientRect();
      return { top: box.top, bottom: box.bottom, left: box.left };
    })));
    assert.ok(pop.bottom <= chip.top && pop.left >= 8, JSON.stringify({ pop, chip }));
    await page.click('#popThink [data-think="off"]');
    assert.equal(await textOf(page, '#thinkValue'), 'off');
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#modelPop', (element) => element.hidden), true);

    // A chosen session's plan: the chip, and the inspector on its Plan tab.
    await page.waitForSelector('#sessList .sess');
    await page.click('#sessList .sess');
    await waitText(page, '#planChipCount', '1/3');
    await page.click('#planChip');
    const plan = await page.evaluate(() => ({
      open: document.getElementById('app').classList.contains('insp-open'),
      line: document.getElementById('planLine').textContent,
      steps: [...document.querySelectorAll('#planSteps .step')].map((step) => [step.className, step.textContent]),
    }));
    assert.deepEqual(plan, { open: true, line: '1 of 3 done', steps: [
      ['step done', '1. Read the <code>'], ['step cur', '2. Change it'], ['step', '3. Test it']] });
    await shot('plan');
    await settled(page);
    await page.click('#planChip');
    assert.equal(await page.$eval('#app', (app) => app.classList.contains('insp-open')), false);
  });
}

// The theme button cycles auto, light, dark; the choice outlives a reload.
async function themeKept(name) {
  await withPage(name, {}, async ({ page }) => {
    await statusArrived(page);
    const prefs = postsTo(page, '/api/prefs');
    const theme = () => page.evaluate(() => [document.getElementById('btnTheme').title,
      document.documentElement.dataset.theme ?? 'dark', localStorage.getItem('dv_ui_mode')]);
    assert.deepEqual(await theme(), ['Theme: auto', 'dark', null]);
    await page.click('#btnTheme');
    assert.deepEqual(await theme(), ['Theme: light', 'light', 'light']);
    await page.click('#btnTheme');
    assert.deepEqual(await theme(), ['Theme: dark', 'dark', 'dark']);
    await prefs.reach(2);
    assert.deepEqual(prefs, ['{"ui_mode":"light"}', '{"ui_mode":"dark"}']);
    // The system turning light changes nothing while the choice is dark.
    await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
    await page.reload({ waitUntil: 'load' });
    assert.deepEqual(await theme(), ['Theme: dark', 'dark', 'dark']);
    await page.click('#btnTheme');
    assert.deepEqual(await theme(), ['Theme: auto', 'light', 'auto']);
  });
}

// A WAV file made of the voice tests' spoken sentence and two seconds of
// silence, for the browser's fake microphone.
function speechThenSilence(folder) {
  const wav = readFileSync(path.join(process.env.KAVRIK_SPEECH_FIXTURES, 'speech_16k_16bit_mono.wav'));
  const data = wav.indexOf('data');
  const samples = wav.subarray(data + 8, data + 8 + wav.readUInt32LE(data + 4));
  const silence = Buffer.alloc(16000 * 2 * 2);
  const header = Buffer.from(wav.subarray(0, 44));
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + samples.length + silence.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(16000, 24);
  header.writeUInt32LE(32000, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(samples.length + silence.length, 40);
  const file = path.join(folder, 'speech.wav');
  writeFileSync(file, Buffer.concat([header, samples, silence]));
  return file;
}

// The last recording's microphone tracks and audio context, as the page's
// probe reports them.
async function released(page) {
  await page.waitForFunction(() => kavrikPage.microphone()?.audio === 'closed');
  return page.evaluate(() => {
    const { tracks, audio } = kavrikPage.microphone();
    return { tracks, audio };
  });
}

function microphone(file) {
  return ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', `--use-file-for-fake-audio-capture=${file}`];
}

// Voice input on the browser's fake microphone: speech that ends in silence
// is sent and comes back as text; silence alone sends nothing.
async function voice(name) {
  const folder = path.join(process.env.KAVRIK_SHOTS, `${name}.audio`);
  mkdirSync(folder, { recursive: true });
  const mic = (page) => page.$eval('#btnMic', (button) => [button.title, button.className]);
  // The recording limit's 60-second timer is held back and run on demand.
  const holdLimit = (page) => page.evaluateOnNewDocument(() => {
    const setTimer = window.setTimeout;
    window.heldLimits = [];
    window.setTimeout = (callback, delay, ...rest) => {
      if (delay !== 60000) return setTimer(callback, delay, ...rest);
      window.heldLimits.push(callback);
      return 0;
    };
  });
  const speech = { model: 'voice', browserArgs: microphone(speechThenSilence(folder)), beforeLoad: holdLimit };
  await withPage(`${name}.speech`, speech, async ({ page, shot }) => {
    await statusArrived(page);
    await page.waitForFunction(() => !document.getElementById('btnMic').hidden);
    assert.equal(await textOf(page, '#voiceNote'), 'Transcribed by the audio model in Ollama.');
    const uploads = [];
    page.on('request', (request) => {
      if (new URL(request.url()).pathname === '/api/voice') {
        uploads.push([request.method(), new URL(request.url()).search, request.headers()['content-type']]);
      }
    });
    await page.type('#input', 'Note:  ');
    await page.click('#btnMic');
    await waitText(page, '#busyNote', 'Recording… stops when you pause');
    assert.deepEqual(await mic(page), ['Stop recording', 'round rec']);
    await shot('recording');
    // The pause after the sentence ends the recording by itself.
    await page.waitForFunction(() => document.getElementById('input').value !== 'Note:  ', { timeout: 30000 });
    assert.equal(await page.$eval('#input', (area) => area.value), 'Note: Hello world, this is a test of voice input.');
    assert.deepEqual(uploads, [['POST', '?lang=en&model=m%3A1b', 'audio/wav']]);
    assert.deepEqual(await mic(page), ['Voice input', 'round']);
    assert.deepEqual(await released(page), { tracks: ['ended'], audio: 'closed' });

    // The limit ends a recording that is still hearing speech, and sends it;
    // the text joins what the composer holds after one blank.
    await page.click('#btnMic');
    await page.waitForFunction(() => kavrikPage.microphone()?.audio === 'running' && kavrikPage.microphone().heard);
    await page.evaluate(() => window.heldLimits.pop()());
    await waitText(page, '#busyNote', 'Recording stopped after 60 s');
    await page.waitForFunction(() => document.getElementById('input').value ===
                               'Note: Hello world, this is a test of voice input. Hello world, this is a test of voice input.',
                               { timeout: 30000 });
    assert.equal(uploads.length, 2);
    assert.deepEqual(await released(page), { tracks: ['ended'], audio: 'closed' });
  });
  const silence = path.join(process.env.KAVRIK_SPEECH_FIXTURES, 'silence_16k_2s.wav');
  await withPage(`${name}.silence`, { model: 'voice', browserArgs: microphone(silence) }, async ({ page }) => {
    await statusArrived(page);
    await page.waitForFunction(() => !document.getElementById('btnMic').hidden);
    const uploads = [];
    page.on('request', (request) => {
      if (new URL(request.url()).pathname === '/api/voice') uploads.push(request.url());
    });
    await page.click('#btnMic');
    // A second of quiet blocks, then the button stops it.
    await page.waitForFunction(() => kavrikPage.microphone()?.blocks >= 16);
    await page.click('#btnMic');
    await waitText(page, '#busyNote', 'No speech captured, try again');
    assert.deepEqual(await mic(page), ['Voice input', 'round']);
    assert.deepEqual(await released(page), { tracks: ['ended'], audio: 'closed' });
    // A page put out of sight lets go of the microphone and sends nothing.
    await page.click('#btnMic');
    await page.waitForFunction(() => kavrikPage.microphone()?.audio === 'running');
    const other = await page.browser().newPage();
    await other.bringToFront();
    await page.waitForFunction(() => document.hidden);
    assert.deepEqual(await released(page), { tracks: ['ended'], audio: 'closed' });
    await other.close();
    assert.deepEqual(await mic(page), ['Voice input', 'round']);
    assert.deepEqual(uploads, []);
  });
}

// A refused event stream is opened again after a pause, and the footer says
// so meanwhile; a chat sent after that shows its reply. Reloading the page
// many times in a row leaves the last page with its stream all the same.
async function reconnects(name) {
  let refusals = 2;
  const opened = [];
  const refuse = (request) => {
    if (new URL(request.url()).pathname !== '/api/events') {
      request.continue();
      return;
    }
    opened.push(performance.now());
    if (refusals > 0) {
      refusals -= 1;
      request.respond({ status: 503, contentType: 'application/json', body: '{"error":"too_many_streams"}' });
    } else {
      request.continue();
    }
  };
  const beforeLoad = async (page) => {
    await page.setRequestInterception(true);
    page.on('request', refuse);
  };
  await withPage(name, { model: 'chat', beforeLoad }, async ({ page, shot, takeErrors }) => {
    await statusArrived(page);
    await waitText(page, '#streamNote', 'Connection to kavrik lost · reconnecting…');
    assert.equal(await page.$eval('#streamNote', (note) => note.hidden), false);
    await shot('reconnecting');
    await page.waitForFunction(() => document.getElementById('streamNote').hidden, { timeout: 60000 });
    assert.equal(refusals, 0);
    assert.equal(opened.length, 3);
    // Twice as long after the second refusal as after the first.
    assert.ok(opened[1] - opened[0] >= 900, `first pause ${opened[1] - opened[0]} ms`);
    assert.ok(opened[2] - opened[1] >= 1900, `second pause ${opened[2] - opened[1]} ms`);
    const refused = takeErrors((text) => text.includes('503'));
    assert.ok(refused.length >= 2, refused.join('\n'));
    page.off('request', refuse);
    await page.setRequestInterception(false);

    for (let i = 0; i < 20; ++i) await page.reload({ waitUntil: 'domcontentloaded' });
    await page.waitForFunction(() => document.readyState === 'complete');
    await statusArrived(page);
    await send(page, 'Write a note');
    await page.waitForFunction(() => document.querySelector('.run-title')?.textContent.startsWith('Worked'),
                               { timeout: 60000, polling: 50 });
    assert.equal(await page.$eval('#streamNote', (note) => note.hidden), true);
    assert.equal(await textOf(page, '.turn.user .bubble'), 'Write a note');
  });
}

await runScenario('web_page', {
  loads, texts, narrow, themes, chat_streams: chatStreams, permission, sessions, settings, chips, theme_kept: themeKept,
  voice, reconnects,
});
