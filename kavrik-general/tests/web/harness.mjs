// Browser harness of the web page's tests: a loopback model server, a real
// `kavrik serve` against it, and the system's headless Chromium driven
// through the DevTools protocol by puppeteer-core (from the pinned test
// peers; it never downloads a browser).
//
// Each scenario runs in `withPage`, which fails it on any console error or
// uncaught exception of the page and on any request that leaves the page's
// own origin or asks for something other than the page, the logo or the
// API, and which saves a screenshot in the build's shots/ folder.
//
// Environment (set by CMake for each ctest test):
//   KAVRIK_PROGRAM        the kavrik program
//   KAVRIK_PAGE_PROGRAM   when set in ctest's own environment, the kavrik program
//                         instead (scripts/smoke-release.sh: the Release build);
//                         screenshots then go to release/ of the shots folder
//   KAVRIK_MODEL_SERVER   the loopback model server; prints its URL, then serves
//   KAVRIK_TEST_PEERS     the pinned test peers (node_modules with puppeteer-core)
//   CHROMIUM_PROGRAM      the system's Chromium
//   KAVRIK_SHOTS          where screenshots go
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
}

const peers = required('KAVRIK_TEST_PEERS');
const puppeteer = createRequire(path.join(peers, 'package.json'))('puppeteer-core');

// The children of this process, ended on every way out; should this
// process be killed outright, the system ends them (setpriv --pdeathsig).
const children = new Set();
process.on('exit', () => {
  for (const child of children) child.kill('SIGKILL');
});
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => process.exit(1));

// Starts a program and resolves with the first line of its standard output
// that `pattern` matches (its first group), or rejects when the program
// ends before printing one. Standard error is kept for the failure report.
function startUntil(program, args, options, pattern) {
  const child = spawn('setpriv', ['--pdeathsig', 'KILL', '--', program, ...args],
                      { ...options, stdio: ['ignore', 'pipe', 'pipe'] });
  children.add(child);
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const match = pattern.exec(line);
      if (match) resolve({ child, value: match[1], stderr: () => stderr });
    });
    child.on('error', reject);
    child.on('exit', (code, signal) => {
      children.delete(child);
      reject(new Error(`${path.basename(program)} ended (${code ?? signal}) before it was ready:\n${stderr}`));
    });
  });
}

function stop(started) {
  if (started && children.has(started.child)) started.child.kill('SIGTERM');
}

// The environment of `kavrik serve`: its own home and agent home, the
// loopback model server, and the sanitizer settings of the test run.
function serveEnvironment(root, modelUrl) {
  const env = {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    HOME: path.join(root, 'home'),
    KAVRIK_HOME: path.join(root, 'kavrik-home'),
    OLLAMA_HOST: modelUrl,
    NO_COLOR: '1',
    TZ: 'UTC',
  };
  for (const name of ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS']) {
    if (process.env[name]) env[name] = process.env[name];
  }
  return env;
}

// Runs one scenario: `body({ page, base, workdir, home, shot, requests })`.
// `shot(label)` saves a screenshot named after the scenario and the label;
// the scenario's own screenshot is taken at the end. Options:
//   width, height   the window (1280 by 800)
//   model           the model server's scenario (none: just a model list)
//   browserArgs     further command-line switches of the browser
//   setup           called with { root, home, workdir } before the server starts
//   beforeLoad      called with the page before it loads
// The system's colour scheme is dark, as the page is delivered.
export async function withPage(name, {
  width = 1280, height = 800, model: modelScenario, browserArgs = [], setup, beforeLoad,
} = {}, body) {
  const root = mkdtempSync(path.join(tmpdir(), 'kavrik-web-'));
  const workdir = path.join(root, 'work');
  const home = path.join(root, 'kavrik-home');
  mkdirSync(workdir);
  mkdirSync(home);
  const other = process.env.KAVRIK_PAGE_PROGRAM;
  const shots = other ? path.join(required('KAVRIK_SHOTS'), 'release') : required('KAVRIK_SHOTS');
  mkdirSync(shots, { recursive: true });
  let model;
  let serve;
  let browser;
  try {
    if (setup) await setup({ root, home, workdir });
    model = await startUntil(required('KAVRIK_MODEL_SERVER'), modelScenario ? [modelScenario] : [], { cwd: root },
                             /^(http:\/\/127\.0\.0\.1:\d+)$/);
    serve = await startUntil(
      other || required('KAVRIK_PROGRAM'),
      ['--no-start-engine', 'serve', '0', '--workdir', workdir],
      { cwd: root, env: serveEnvironment(root, model.value) },
      /^kavrik Web UI [^:]+: (http:\/\/127\.0\.0\.1:\d+) /,
    );
    const base = serve.value;
    browser = await puppeteer.launch({
      executablePath: required('CHROMIUM_PROGRAM'),
      headless: true,
      userDataDir: path.join(root, 'browser'),
      // Over a pipe rather than a port: the browser ends when this process does.
      pipe: true,
      // Its crash and settings folders stay in the scenario's folder.
      env: { ...process.env, HOME: path.join(root, 'browser-home') },
      // Root cannot use the browser's sandbox.
      args: [...(process.getuid() === 0 ? ['--no-sandbox'] : []), '--no-first-run', '--no-default-browser-check',
             ...browserArgs],
    });
    const page = await browser.newPage();
    await page.setViewport({ width, height });
    await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
    if (beforeLoad) await beforeLoad(page);
    const errors = [];
    const requests = [];
    let errorSeen = () => {};
    const addError = (text) => {
      errors.push(text);
      errorSeen();
    };
    page.on('console', (message) => {
      if (message.type() === 'error') addError(`console: ${message.text()}`);
    });
    page.on('pageerror', (error) => addError(`page: ${error.message}`));
    page.on('request', (request) => requests.push(request.url()));
    // The event stream is the one request that a reload or the end of the
    // browser cuts off.
    page.on('requestfailed', (request) => {
      const aborted = request.failure()?.errorText === 'net::ERR_ABORTED';
      if (!(aborted && new URL(request.url()).pathname === '/api/events')) addError(`request failed: ${request.url()}`);
    });
    const shot = (label) =>
      page.screenshot({ path: path.join(shots, label ? `${name}.${label}.png` : `${name}.png`) });
    const response = await page.goto(`${base}/`, { waitUntil: 'load' });
    if (response.status() !== 200) throw new Error(`GET / answered ${response.status()}`);
    // A probe that provokes `count` errors on purpose waits for them and
    // takes them out of the list.
    const expectErrors = async (probe, count) => {
      const before = errors.length;
      const result = await probe();
      await new Promise((resolve, reject) => {
        const limit = setTimeout(() => reject(new Error(`expected ${count} errors, saw: ${errors.slice(before)}`)),
                                 30000);
        errorSeen = () => {
          if (errors.length < before + count) return;
          clearTimeout(limit);
          errorSeen = () => {};
          resolve();
        };
        errorSeen();
      });
      return { result, errors: errors.splice(before) };
    };
    // Takes out the errors that `expected` accepts, for errors a scenario
    // provokes in numbers it cannot know beforehand.
    const takeErrors = (expected) => {
      const taken = errors.filter(expected);
      errors.splice(0, errors.length, ...errors.filter((text) => !expected(text)));
      return taken;
    };
    await body({ page, base, workdir, home, response, shot, expectErrors, takeErrors });
    await shot('');
    const foreign = requests.filter((url) => {
      const parsed = new URL(url);
      return parsed.origin !== base || !(parsed.pathname === '/' || parsed.pathname === '/logo.png' ||
                                         parsed.pathname.startsWith('/api/'));
    });
    if (foreign.length) throw new Error(`requests beyond the page's own: ${foreign.join(', ')}`);
    if (errors.length) throw new Error(`errors in the page:\n  ${errors.join('\n  ')}`);
  } catch (error) {
    if (serve) process.stderr.write(`kavrik serve said:\n${serve.stderr()}\n`);
    throw error;
  } finally {
    if (browser) await browser.close();
    stop(serve);
    stop(model);
    rmSync(root, { recursive: true, force: true });
  }
}

// Runs the scenario named on the command line from a table of scenarios and
// sets the exit status.
export async function runScenario(prefix, scenarios) {
  const name = process.argv[2];
  const scenario = scenarios[name];
  if (!scenario) {
    console.error(`unknown scenario "${name}"; known: ${Object.keys(scenarios).join(', ')}`);
    process.exit(2);
  }
  try {
    await scenario(`${prefix}.${name}`);
    console.log(`${prefix}.${name}: 1 passed, 0 failed`);
    process.exit(0);
  } catch (error) {
    console.error(error.stack ?? String(error));
    console.log(`${prefix}.${name}: 0 passed, 1 failed`);
    process.exit(1);
  }
}
