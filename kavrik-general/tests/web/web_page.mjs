// The built-in web page in a real browser against a real `kavrik serve`:
// what it loads, the texts it shows, both themes and the narrow layout.
// One ctest test per scenario: node web_page.mjs <scenario>.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';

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
  ['#searchKey', 'text', '⌘K'],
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
    const found = await page.evaluate((table) => table.map(([selector, what]) => {
      // The text of the nodes under `root`, without the markup's line breaks
      // and indentation between elements.
      const textOf = (root) => {
        const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
        let text = '';
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          if (!/^\s*\n\s*$/.test(node.data)) text += node.data;
        }
        return text;
      };
      const element = document.querySelector(selector);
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
    }), TEXTS);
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
    // Dark as delivered; light by one attribute on the root element.
    assert.equal(await page.$eval('body', (body) => getComputedStyle(body).backgroundColor), 'rgb(22, 24, 22)');
    await checkTheme(page, 0);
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
    await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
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
    await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'no-preference' }]);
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

await runScenario('web_page', { loads, texts, narrow, themes });
