// What the browser tests share: a real tolva-service on 127.0.0.1, a rig that
// reports to it as the app does, and Debian's Chromium driven by playwright-core.

import { spawn, spawnSync } from 'node:child_process';
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import { existsSync, readFileSync } from 'node:fs';
import { createServer as createHttpsServer } from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { createHmac, randomBytes, timingSafeEqual } from 'node:crypto';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const webDir = resolve(here, '..');
export const repoRoot = resolve(webDir, '../..');
export const distDir = join(webDir, 'dist');
export const artifactsDir = process.env.TOLVA_WEB_ARTIFACTS || join(repoRoot, 'artifacts', 'web');

const serviceBin = process.env.TOLVA_SERVICE_BIN || join(repoRoot, 'build-server', 'server', 'tolva-service');
const chromiumBin = process.env.CHROMIUM_BIN || '/usr/bin/chromium';

/**
 * Starts tolva-service on a free port of 127.0.0.1 with a fresh data folder
 * and the built page as its web root, and `extraArgs` after the usual ones.
 * Resolves to { base, stop() }.
 */
export async function startService(extraArgs = []) {
  if (!existsSync(join(distDir, 'index.html'))) throw new Error(`${distDir} is not built: run npm run build`);
  if (!existsSync(serviceBin)) throw new Error(`no tolva-service at ${serviceBin} (set TOLVA_SERVICE_BIN)`);
  const data = await mkdtemp(join(tmpdir(), 'tolva-web-data-'));
  // Every test account signs up from 127.0.0.1.
  const proc = spawn(serviceBin, ['--port', '0', '--data', data, '--web-root', distDir, '--signup-limit', '0', ...extraArgs], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (d) => {
    stderr += d;
  });
  const exited = new Promise((res) => proc.once('exit', (code, signal) => res({ code, signal })));
  const port = await new Promise((res, rej) => {
    const lines = createInterface({ input: proc.stdout });
    const timer = setTimeout(() => rej(new Error(`tolva-service printed no port within 20 s\n${stderr}`)), 20000);
    lines.once('line', (line) => {
      clearTimeout(timer);
      const p = Number(line.trim());
      if (Number.isInteger(p) && p > 0) res(p);
      else rej(new Error(`tolva-service's first line is not a port: ${JSON.stringify(line)}`));
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      rej(new Error(`tolva-service ended (${code ?? signal}) before printing its port\n${stderr}`));
    });
    proc.stdout.resume();
  });
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    /**
     * Stores an estimate as an operator does (`set-estimate PER_HASH_DAY
     * USD_PER_COIN [CUR=PRICE ...]`), has the service re-read it (SIGHUP) and
     * waits until it answers with it.
     */
    async setEstimate(...args) {
      const verb = spawn(serviceBin, ['set-estimate', ...args, '--data', data], { stdio: ['ignore', 'ignore', 'pipe'] });
      let err = '';
      verb.stderr.on('data', (d) => {
        err += d;
      });
      const code = await new Promise((res) => verb.once('exit', res));
      if (code !== 0) throw new Error(`set-estimate ${args.join(' ')}: ${code}\n${err}`);
      proc.kill('SIGHUP');
      for (let i = 0; i < 100; i++) {
        const e = await call(base, 'GET', '/estimate?coin=xmr');
        if (e.json?.perHashDay === Number(args[0]) && e.json?.usdPerCoin === Number(args[1])) return e.json;
        await new Promise((res) => setTimeout(res, 100));
      }
      throw new Error('the service did not take the new estimate');
    },
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
      const timer = setTimeout(() => proc.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
      await rm(data, { recursive: true, force: true });
    },
  };
}

/** A JSON request to the service, as the app or a test makes it. */
export async function call(base, method, path, { token, body } = {}) {
  const headers = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const res = await fetch(`${base}/api${path}`, {
    method, headers, body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {
    json = null;
  }
  return { status: res.status, json, text };
}

/** A new account with a unique e-mail; resolves to { email, password, token }. */
export async function newAccount(base) {
  const email = `rig-owner-${randomBytes(4).toString('hex')}@example.com`;
  const password = `pw-${randomBytes(6).toString('hex')}`;
  const r = await call(base, 'POST', '/signup', { body: { email, password } });
  if (r.status !== 200 || typeof r.json?.token !== 'string') throw new Error(`signup: ${r.status} ${r.text}`);
  return { email, password, token: r.json.token };
}

/** The 17-member report the app sends every half minute. */
export function rigReport(overrides = {}) {
  return {
    worker: 'Studio-Mac',
    status: 'mining',
    why: '',
    hashrate: '1.25 kH/s',
    accepted: 12,
    minutes: 2,
    profile: 'CPU 75%',
    gpu: 'Apple M2 Pro',
    version: 'XMRig 6.27.0',
    panel: 'mac-1.4',
    feeMode: false,
    allowRemote: true,
    coin: 'xmr',
    cpu: true,
    workPct: 80,
    health: 'Cool',
    lifetimeHours: 10.0347,
    ...overrides,
  };
}

/** Sends a rig report with the account's token; resolves to the reply object. */
export async function report(base, token, overrides = {}) {
  const r = await call(base, 'POST', '/rig', { token, body: rigReport(overrides) });
  if (r.status !== 200 || !r.json || typeof r.json !== 'object') throw new Error(`report: ${r.status} ${r.text}`);
  return r.json;
}

const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  // Nothing but the service on loopback is ever looked up.
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
];

export const DESKTOP = { viewport: { width: 1280, height: 860 } };
export const PHONE = { viewport: { width: 360, height: 780 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 };

/**
 * Debian's Chromium with a fresh profile folder. Every page opened through
 * `page()` records console errors and uncaught exceptions in `errors`.
 */
export async function openBrowser(options = DESKTOP) {
  const profile = await mkdtemp(join(tmpdir(), 'tolva-web-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumBin,
    headless: true,
    args: CHROMIUM_FLAGS,
    ...options,
  });
  return {
    context,
    async page() {
      const page = await context.newPage();
      // The page's timers run on a clock the test moves (see `refreshed`).
      await page.clock.install();
      page.errors = [];
      page.on('console', (m) => {
        if (m.type() === 'error') page.errors.push(`console: ${m.text()}`);
      });
      page.on('pageerror', (e) => page.errors.push(`exception: ${e.message}`));
      return page;
    },
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/** Signs in through the page's form and waits for the rigs page. */
export async function signInThroughPage(page, base, { email, password }) {
  await page.goto(`${base}/#rig`);
  await page.getByLabel('E-mail').fill(email);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByRole('heading', { name: 'Your rigs' }).waitFor();
}

/**
 * Moves the page's clock on by one refresh period at a time until `what` (a
 * locator to appear, or a function run in the page that returns something
 * truthy) holds. A refresh already under way when the clock moves may carry
 * older news, so it keeps going for a while.
 */
export async function refreshed(page, what, { state = 'visible', rounds = 3 } = {}) {
  let last;
  for (let i = 0; i < rounds; i++) {
    await page.clock.runFor(5000);
    try {
      if (typeof what === 'function') await page.waitForFunction(what, null, { timeout: 1000 });
      else await what.waitFor({ state, timeout: 1000 });
      return;
    } catch (e) {
      last = e;
    }
  }
  throw last;
}

/** The card of one rig. */
export function card(page, worker) {
  return page.locator(`article.rig[data-worker="${worker}"]`);
}

/**
 * Lets the page see /api/rigs as the service answers it, changed by `edit`
 * (a test's way to make time pass or to add history the service would take a
 * day to gather).
 */
export async function editRigs(page, edit) {
  await page.route('**/api/rigs', async (route) => {
    const res = await route.fetch();
    const json = await res.json();
    await route.fulfill({ response: res, json: edit(json) ?? json });
  });
}

const axeScript = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

/**
 * What axe-core finds on the page as it stands, every rule it runs by
 * default (WCAG A and AA, and its best practices), one line a finding. The
 * page's own Content-Security-Policy would refuse the script: open it in a
 * context made with `bypassCSP: true`.
 */
export async function axeFindings(page) {
  await page.addScriptTag({ path: axeScript });
  const result = await page.evaluate(() => window.axe.run(document));
  return result.violations.map((v) => `${v.id} (${v.impact}): ${v.help} – ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

/** The whole page (or, with `fullPage` false, what the window shows) as artifacts/web/<name>. */
export async function screenshot(page, name, { fullPage = true } = {}) {
  await mkdir(artifactsDir, { recursive: true });
  const path = join(artifactsDir, name);
  await page.screenshot({ path, fullPage });
  return path;
}

/**
 * An HTTPS receiver of web push on 127.0.0.1, with a certificate for
 * 127.0.0.1 made now by openssl (its file is `cert`, for the service's
 * --push-ca). A POST passes when its X-Tolva-Signature is the HMAC-SHA256 of
 * "<X-Tolva-Timestamp>.<body>" with `secret` (401 otherwise); passing ones
 * are answered with `status`. Every request lands in `requests` as
 * { passed, body }. Resolves to { url, cert, secret, status, requests, close() }.
 */
export async function startPushReceiver() {
  const dir = await mkdtemp(join(tmpdir(), 'tolva-web-push-'));
  const cert = join(dir, 'cert.pem');
  const key = join(dir, 'key.pem');
  const made = spawnSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'],
  { encoding: 'utf8' });
  if (made.status !== 0) throw new Error(`openssl: ${made.stderr}`);
  const receiver = { cert, secret: '', status: 204, requests: [] };
  const server = createHttpsServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      const stamp = String(req.headers['x-tolva-timestamp'] ?? '');
      const want = Buffer.from(`sha256=${createHmac('sha256', receiver.secret).update(`${stamp}.`).update(body).digest('hex')}`);
      const given = Buffer.from(String(req.headers['x-tolva-signature'] ?? ''));
      const passed = receiver.secret !== '' && given.length === want.length && timingSafeEqual(given, want)
        && Math.abs(Date.now() / 1000 - Number(stamp)) <= 300;
      receiver.requests.push({ passed, body: body.toString('utf8') });
      res.writeHead(passed ? receiver.status : 401, { 'Content-Length': '0' });
      res.end();
    });
  });
  await new Promise((res) => server.listen(0, '127.0.0.1', res));
  receiver.url = `https://127.0.0.1:${server.address().port}/hook`;
  receiver.close = async () => {
    await new Promise((res) => server.close(res));
    await rm(dir, { recursive: true, force: true });
  };
  return receiver;
}
