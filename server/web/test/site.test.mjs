// The website in headless Chromium against a real tolva-service on 127.0.0.1,
// fed by rig reports as the app sends them.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import {
  startService, call, newAccount, report, openBrowser, signInThroughPage, card, editRigs, screenshot, refreshed,
  axeFindings, startPushReceiver, DESKTOP, PHONE,
} from './support.mjs';

// Each group ends well within this even on a busy machine; a hang fails instead of blocking CI.
const LIMIT = 180_000;
const SWITCH_LABEL = 'Allow pause/resume from my phone (website)';

let service;
let desktop;
let phone;

before(async () => {
  service = await startService();
  desktop = await openBrowser(DESKTOP);
});

after(async () => {
  await desktop?.close();
  await phone?.close();
  await service?.stop();
});

/** A port of 127.0.0.1 nobody listens on. */
async function closedPort() {
  return new Promise((res) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

/** A service that offers alerts, through a relay nobody answers. */
async function startMailingService(extraArgs = []) {
  return startService(['--smtp-host', '127.0.0.1', '--smtp-port', String(await closedPort()),
    '--smtp-from', 'alerts@tolva.test', '--public-url', 'https://tolva.test', ...extraArgs]);
}

/** Where the keyboard focus is: "rig: text" inside a rig's card, "page: text" elsewhere, or "body". */
function focusedOn(page) {
  return page.evaluate(() => {
    const a = document.activeElement;
    if (!a || a === document.body) return 'body';
    return `${a.closest('article.rig')?.dataset.worker ?? 'page'}: ${a.textContent.trim()}`;
  });
}

function assertNoErrors(page, allowed = []) {
  const left = page.errors.filter((e) => !allowed.some((re) => re.test(e)));
  assert.deepEqual(left, [], 'the page logged errors');
}

/** A day of history as the service would have gathered it, ending at `now`. */
function dayOfHistory(now) {
  const points = [];
  for (let t = now - 24 * 3600 + 60; t <= now; t += 60) {
    const minute = (t / 60) % 1440;
    if (minute > 300 && minute < 380) continue; // the machine was off for a while
    const paused = minute > 700 && minute < 760;
    points.push({ t, hps: paused ? 0 : 1150 + 120 * Math.sin(t / 2400) + 40 * Math.sin(t / 300), status: paused ? 'paused' : 'mining' });
  }
  return points;
}

describe('account', { timeout: LIMIT }, () => {
  test('create an account, sign out, and sign in again; the token lives only in the tab', async () => {
    const page = await desktop.page();
    await page.goto(`${service.base}/#rig`);
    const email = `new-${Date.now()}@example.com`;
    await page.getByLabel('E-mail').fill(email);
    await page.getByLabel('Password').fill('correct horse 42');
    await page.getByRole('button', { name: 'Create account' }).click();
    await page.getByRole('heading', { name: 'Your rigs' }).waitFor();
    assert.match(page.url(), /#rig$/);
    await page.getByText('No rigs yet').waitFor();
    await page.getByText(email).waitFor();

    const stored = await page.evaluate(() => ({
      session: Object.fromEntries(Object.entries(sessionStorage)),
      local: localStorage.length,
    }));
    const token = Object.values(stored.session)[0];
    assert.match(token, /^[0-9a-f]{64}$/);
    assert.equal(stored.local, 0, 'nothing in localStorage');
    // One cookie: the proof that this browser signed in, for sign-in alone
    // and out of the page's reach.
    const cookies = await desktop.context.cookies();
    assert.deepEqual(cookies.map((c) => [c.name, c.path, c.httpOnly, c.sameSite, c.secure]),
      [['tolva_device', '/api/login', true, 'Strict', false]]);
    assert.equal(await page.evaluate(() => document.cookie), '', 'no cookie the page can read');
    assert.equal((await call(service.base, 'GET', '/me', { token })).json.email, email);

    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.getByText('You have signed out.').waitFor();
    assert.equal(await page.evaluate(() => sessionStorage.length), 0);
    assert.equal((await call(service.base, 'GET', '/me', { token })).status, 401, 'the token is revoked');

    // A wrong password is refused with the service's own words, and the page stays put.
    await page.getByLabel('E-mail').fill(email);
    await page.getByLabel('Password').fill('wrong password');
    await page.getByRole('button', { name: 'Sign in' }).click();
    const refusal = page.getByRole('alert');
    await page.waitForFunction(() => document.querySelector('[role=alert]')?.textContent.trim());
    assert.ok((await refusal.textContent()).length > 3);
    assert.equal(await page.evaluate(() => sessionStorage.length), 0);

    await page.getByLabel('Password').fill('correct horse 42');
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByRole('heading', { name: 'Your rigs' }).waitFor();
    // The refused sign-in is the one failed request Chromium logs by itself.
    assertNoErrors(page, [/status of 40[0-9]/]);
    await page.close();
  });

  test('a token the service no longer takes brings back the sign-in form', async () => {
    const page = await desktop.page();
    const account = await newAccount(service.base);
    await signInThroughPage(page, service.base, account);
    const token = await page.evaluate(() => Object.values(sessionStorage)[0]);
    await call(service.base, 'POST', '/logout', { token });
    await refreshed(page, page.getByText('Your session has ended'));
    await page.getByLabel('Password').waitFor();
    assert.equal(await page.evaluate(() => sessionStorage.length), 0);
    assertNoErrors(page, [/status of 401/]);
    await page.close();
  });
});

describe('account and security', { timeout: LIMIT }, () => {
  test('change the password: a wrong current one is refused, then every other sign-in ends', async () => {
    const page = await desktop.page();
    const account = await newAccount(service.base);
    const elsewhere = await call(service.base, 'POST', '/login', { body: { email: account.email, password: account.password } });
    assert.equal(elsewhere.status, 200);
    await signInThroughPage(page, service.base, account);
    await page.getByText('Account and security').click();

    await page.getByLabel('Current password').fill('not the password');
    await page.getByLabel('New password').fill('a new password 7');
    await page.getByRole('button', { name: 'Change password' }).click();
    await page.getByText('The current password is not right.').waitFor();
    assert.equal((await call(service.base, 'GET', '/me', { token: elsewhere.json.token })).status, 200);

    await page.getByLabel('Current password').fill(account.password);
    await page.getByLabel('New password').fill('a new password 7');
    await page.getByRole('button', { name: 'Change password' }).click();
    await page.getByText('Password changed.').waitFor();
    assert.equal(await page.getByLabel('Current password').inputValue(), '');
    // This page stays signed in; the other sign-ins and the old password do not.
    await page.getByRole('heading', { name: 'Your rigs' }).waitFor();
    assert.equal(await page.evaluate(() => sessionStorage.length), 1);
    assert.equal((await call(service.base, 'GET', '/me', { token: elsewhere.json.token })).status, 401);
    assert.equal((await call(service.base, 'POST', '/login', { body: { email: account.email, password: account.password } })).status, 401);
    assert.equal((await call(service.base, 'POST', '/login', { body: { email: account.email, password: 'a new password 7' } })).status, 200);
    assertNoErrors(page, [/status of 403/]);
    await page.close();
  });

  test('sign out everywhere ends every sign-in of the account, the rig app\'s too', async () => {
    const page = await desktop.page();
    const account = await newAccount(service.base);
    const other = await newAccount(service.base);
    await report(service.base, account.token, { worker: 'Office-Mac' });
    await signInThroughPage(page, service.base, account);
    await card(page, 'Office-Mac').waitFor();
    await page.getByText('Account and security').click();
    await page.getByRole('button', { name: 'Sign out everywhere' }).click();
    await page.getByText('You have signed out on every computer').waitFor();
    await page.getByLabel('Password').waitFor();
    assert.equal(await page.evaluate(() => sessionStorage.length), 0);
    assert.equal((await call(service.base, 'GET', '/me', { token: account.token })).status, 401);
    assert.equal((await call(service.base, 'POST', '/rig', { token: account.token, body: { worker: 'Office-Mac', status: 'mining' } })).status, 401);
    assert.equal((await call(service.base, 'GET', '/me', { token: other.token })).status, 200);
    assertNoErrors(page);
    await page.close();
  });
});

describe('alerts', { timeout: LIMIT }, () => {
  const E_MAIL = "E-mail me at my account's address";

  test('offered only with an e-mail relay; switched on, the page says a confirmation was sent', async () => {
    let page = await desktop.page();
    const plain = await newAccount(service.base);
    const answered = page.waitForResponse((r) => r.url().endsWith('/api/alerts'));
    await signInThroughPage(page, service.base, plain);
    await answered;
    assert.equal(await page.getByRole('heading', { name: 'Alerts', exact: true }).count(), 0);
    await page.close();

    // A relay nobody answers: the confirmation is queued (and fails in the
    // background); the page only shows what the service holds.
    const mailing = await startMailingService();
    try {
      page = await desktop.page();
      const account = await newAccount(mailing.base);
      await signInThroughPage(page, mailing.base, account);
      await page.getByRole('heading', { name: 'Alerts', exact: true }).waitFor();
      // A check box's size, not stretched over the row.
      const box = await page.getByLabel(E_MAIL).boundingBox();
      assert.ok(box.width >= 16 && box.width <= 32 && box.height >= 16 && box.height <= 32,
        `the switch is ${box.width}×${box.height} px`);
      const state = page.locator('[data-role="alerts-state"]');
      await page.getByLabel('A rig has stopped when it has not reported for').selectOption('30');
      await page.getByLabel(E_MAIL).check();
      await state.getByText('Confirmation sent').waitFor();
      const held = await call(mailing.base, 'GET', '/alerts', { token: account.token });
      assert.deepEqual(held.json, {
        available: true, enabled: true, quietMinutes: 30, confirmed: false, linkSent: true,
        stopped: true, back: true, slow: false, slowPct: 50, slowMinutes: 30, paused: false, pausedMinutes: 30,
        crashing: true, crashExits: 3, push: true, pushUrl: '',
      });
      await page.getByLabel(E_MAIL).uncheck();
      await page.waitForFunction(() => !document.querySelector('[data-role="alerts-state"]').textContent);
      assert.equal((await call(mailing.base, 'GET', '/alerts', { token: account.token })).json.enabled, false);

      // A kind and its threshold, each saved as it changes.
      await page.getByLabel('stays paused').check();
      await page.getByLabel('Paused for more than').selectOption('60');
      await page.waitForFunction(() => !document.querySelector('#paused-minutes').disabled);
      const kinds = (await call(mailing.base, 'GET', '/alerts', { token: account.token })).json;
      assert.deepEqual([kinds.paused, kinds.pausedMinutes, kinds.slow], [true, 60, false]);
      assertNoErrors(page);
      await page.close();
    } finally {
      await mailing.stop();
    }
  });

  test('a push address: refused in words, saved with its secret shown once, "Send test" tells what the receiver said; axe-core finds nothing in either scheme', async () => {
    const receiver = await startPushReceiver();
    const mailing = await startMailingService(['--push-allow', '127.0.0.1', '--push-ca', receiver.cert]);
    const browser = await openBrowser({ ...DESKTOP, bypassCSP: true });
    try {
      const page = await browser.page();
      const account = await newAccount(mailing.base);
      await signInThroughPage(page, mailing.base, account);
      await page.getByRole('heading', { name: 'Alerts', exact: true }).waitFor();
      const said = page.locator('[data-role="push-state"]');
      const address = page.getByLabel('Push address');
      assert.equal(await page.getByRole('button', { name: 'Send test' }).isDisabled(), true, 'nothing to test yet');

      await address.fill('https://10.1.2.3/hook');
      await page.getByRole('button', { name: 'Save address' }).click();
      await said.getByText('10.1.2.3 is a private network address').waitFor();
      assert.equal(await address.inputValue(), 'https://10.1.2.3/hook', 'what was typed stays, to be put right');

      await address.fill(receiver.url);
      await address.press('Enter');
      await said.getByText('shown this once').waitFor();
      const secret = await page.getByLabel('Signing secret (keep it in your receiver)').inputValue();
      assert.match(secret, /^[0-9a-f]{64}$/);
      receiver.secret = secret;
      const held = (await call(mailing.base, 'GET', '/alerts', { token: account.token })).json;
      assert.equal(held.pushUrl, receiver.url);
      assert.equal(held.pushSecret, undefined);

      await page.getByRole('button', { name: 'Send test' }).click();
      await said.getByText('Delivered: your receiver answered 204.').waitFor();
      assert.deepEqual(receiver.requests.map((r) => [r.passed, JSON.parse(r.body).kind]), [[true, 'test']]);
      receiver.status = 500;
      await page.getByRole('button', { name: 'Send test' }).click();
      await said.getByText('Not delivered. The receiver answered 500.').waitFor();

      // A new secret, then the old one on asking again: both the new one.
      await page.getByRole('button', { name: 'New signing secret' }).click();
      await said.getByText('the old one no longer signs').waitFor();
      const renewed = await page.getByLabel('Signing secret (keep it in your receiver)').inputValue();
      assert.match(renewed, /^[0-9a-f]{64}$/);
      assert.notEqual(renewed, secret);
      await page.reload();
      await page.getByRole('heading', { name: 'Your rigs' }).waitFor();
      await page.getByRole('button', { name: 'Show signing secret' }).click();
      await said.getByText('This is your signing secret.').waitFor();
      assert.equal(await page.getByLabel('Signing secret (keep it in your receiver)').inputValue(), renewed);

      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme });
        assert.deepEqual(await axeFindings(page), [], `the alerts panel, ${scheme}`);
        await screenshot(page, `alerts-${scheme}.png`);
      }
      assertNoErrors(page, [/status of 400/]);
      await page.close();
    } finally {
      await browser.close();
      await mailing.stop();
      await receiver.close();
    }
  });

  test('the pages a confirmation link opens pass axe-core', async () => {
    const mailing = await startMailingService();
    const browser = await openBrowser({ ...DESKTOP, bypassCSP: true });
    try {
      const page = await browser.context.newPage();
      // The link's page, and what its button leads to for a link that is no
      // longer valid; then a link cut short.
      await page.goto(`${mailing.base}/api/alerts/confirm?token=${'ab'.repeat(32)}`);
      await page.getByRole('heading', { name: 'Confirm e-mail alerts' }).waitFor();
      assert.deepEqual(await axeFindings(page), [], 'the link\'s page');
      await page.getByRole('button', { name: 'Confirm' }).click();
      await page.getByRole('heading', { name: 'Link expired' }).waitFor();
      assert.deepEqual(await axeFindings(page), [], 'a link used or expired');
      await page.goto(`${mailing.base}/api/alerts/confirm?token=abc`);
      await page.getByRole('heading', { name: 'Not a confirmation link' }).waitFor();
      assert.deepEqual(await axeFindings(page), [], 'a link cut short');
    } finally {
      await browser.close();
      await mailing.stop();
    }
  });
});

describe('rigs', { timeout: LIMIT }, () => {
  test("shows each rig's report and follows new reports without reloading", async () => {
    const account = await newAccount(service.base);
    await report(service.base, account.token, { worker: 'Studio-Mac' });
    await report(service.base, account.token, {
      worker: 'Attic-Mac', status: 'stopped', hashrate: '', minutes: 0, accepted: 0, feeMode: true, gpu: '', health: 'Warm',
    });
    const page = await desktop.page();
    await signInThroughPage(page, service.base, account);

    const studio = card(page, 'Studio-Mac');
    await studio.waitFor();
    const fact = (c, key) => c.locator(`[data-fact="${key}"]`).textContent();
    assert.equal(await studio.locator('.rig-name').textContent(), 'Studio-Mac');
    assert.equal(await studio.locator('[data-role=status]').textContent(), 'Mining');
    assert.equal(await fact(studio, 'speed'), '1.25 kH/s');
    assert.equal(await fact(studio, 'accepted'), '12');
    assert.equal(await fact(studio, 'minutes'), '2 min');
    assert.equal(await fact(studio, 'lifetime'), '10.0 h');
    assert.equal(await fact(studio, 'health'), 'Cool');
    assert.equal(await fact(studio, 'processor'), 'Apple M2 Pro');
    assert.equal(await fact(studio, 'fee'), 'Off');
    assert.equal(await fact(studio, 'work'), '80 %');
    assert.match(await fact(studio, 'seen'), /just now|s ago/);
    assert.equal(await studio.locator('[data-role=offline]').isVisible(), false);
    assert.equal(await studio.locator('.plot canvas').count(), 1, 'a speed chart');

    const attic = card(page, 'Attic-Mac');
    assert.equal(await attic.locator('[data-role=status]').textContent(), 'Stopped');
    assert.equal(await fact(attic, 'speed'), '–');
    assert.equal(await fact(attic, 'fee'), 'On – mining the app’s fee');
    assert.equal(await fact(attic, 'processor'), '–');
    const order = await page.locator('article.rig').evaluateAll((cards) => cards.map((c) => c.dataset.worker));
    assert.deepEqual(order, ['Attic-Mac', 'Studio-Mac'], 'in the order the service gives');

    await page.evaluate(() => {
      window.stillTheSamePage = true;
    });
    await report(service.base, account.token, {
      worker: 'Studio-Mac', status: 'paused', why: 'on battery', hashrate: '', accepted: 13,
    });
    await refreshed(page, () => document.querySelector('[data-worker="Studio-Mac"] [data-role=status]').textContent === 'Paused');
    assert.equal(await studio.locator('[data-role=why]').textContent(), 'Paused: on battery');
    assert.equal(await fact(studio, 'accepted'), '13');
    assert.equal(await fact(studio, 'speed'), '–');
    assert.equal(await page.evaluate(() => window.stillTheSamePage), true, 'no full reload');

    // What a rig reports is shown as text, never run as markup.
    const markup = '<img src=x onerror=alert(1)>';
    await report(service.base, account.token, { worker: 'Studio-Mac', gpu: markup, why: markup, status: 'paused' });
    await refreshed(page, () => document.querySelector('[data-worker="Studio-Mac"] [data-fact=processor]').textContent.startsWith('<img'));
    assert.equal(await fact(studio, 'processor'), markup);
    assert.equal(await page.locator('article.rig img').count(), 0);
    assertNoErrors(page);
    await page.close();
  });

  test('a rig not heard from for over two minutes shows as offline', async () => {
    const account = await newAccount(service.base);
    await report(service.base, account.token);
    const page = await desktop.page();
    let silence = 115;
    // The service's clock moves on; the page must judge by it, not by its own.
    await editRigs(page, (d) => {
      d.now = d.rigs[0].lastSeen + silence;
    });
    await signInThroughPage(page, service.base, account);
    const rig = card(page, 'Studio-Mac');
    await rig.waitFor();
    assert.equal(await rig.locator('[data-role=offline]').isVisible(), false, 'under two minutes');
    assert.equal(await rig.locator('[data-role=status]').textContent(), 'Mining');
    silence = 125;
    await refreshed(page, rig.locator('[data-role=offline]'));
    assert.match(await rig.locator('[data-fact=seen]').textContent(), /2 min ago \(offline\)/);
    // Only the offline badge: the last report's "Mining" and its speed are stale.
    assert.equal(await rig.locator('[data-role=status]').isVisible(), false);
    assert.equal(await rig.locator('.badges .badge:visible').count(), 1);
    assert.equal(await rig.locator('[data-role=offline]').textContent(), 'Offline');
    assert.match(await rig.locator('[data-role=offline]').getAttribute('title'), /^Offline since /);
    assert.equal(await rig.locator('[data-fact=speed]').textContent(), '–');
    assertNoErrors(page);
    await page.close();
  });

  test('the speed chart shows the last hour or the last day', async () => {
    const account = await newAccount(service.base);
    await report(service.base, account.token);
    const page = await desktop.page();
    // Only speeds from three hours ago: the hour is empty, the day is not.
    await editRigs(page, (d) => {
      d.rigs[0].history = dayOfHistory(d.now - 3 * 3600).filter((p) => p.t > d.now - 6 * 3600);
    });
    await signInThroughPage(page, service.base, account);
    const rig = card(page, 'Studio-Mac');
    await rig.waitFor();
    const hour = rig.getByRole('button', { name: 'Last hour' });
    const day = rig.getByRole('button', { name: 'Last day' });
    assert.equal(await hour.getAttribute('aria-pressed'), 'true');
    await rig.getByText('No speed reported in this period.').waitFor();
    await day.click();
    assert.equal(await day.getAttribute('aria-pressed'), 'true');
    await rig.getByText('No speed reported in this period.').waitFor({ state: 'hidden' });
    assert.equal(await rig.locator('.plot canvas').count(), 1);
    assertNoErrors(page);
    await page.close();
  });

  test('more rigs than the service lists at once all show, in order', async () => {
    const account = await newAccount(service.base);
    const workers = Array.from({ length: 57 }, (_, i) => `rig-${String(i).padStart(2, '0')}`);
    for (const worker of workers) await report(service.base, account.token, { worker });
    const page = await desktop.page();
    await signInThroughPage(page, service.base, account);
    await card(page, 'rig-56').waitFor();
    const shown = await page.locator('article.rig').evaluateAll((cards) => cards.map((c) => c.dataset.worker));
    assert.deepEqual(shown, workers);
    assertNoErrors(page);
    await page.close();
  });
});

describe('removing a rig', { timeout: LIMIT }, () => {
  test('Remove asks first, then the rig and its history leave the account', async () => {
    const account = await newAccount(service.base);
    await report(service.base, account.token);
    await report(service.base, account.token, { worker: 'Old-Laptop' });
    const page = await desktop.page();
    await signInThroughPage(page, service.base, account);
    const old = card(page, 'Old-Laptop');
    await old.waitFor();
    await card(page, 'Studio-Mac').waitFor();

    // Changing one's mind leaves the rig where it is.
    await old.getByRole('button', { name: 'Remove', exact: true }).click();
    await old.getByText('Remove Old-Laptop and its speed history').waitFor();
    await old.getByRole('button', { name: 'Keep' }).click();
    await refreshed(page, old.getByRole('button', { name: 'Remove', exact: true }));
    assert.equal((await call(service.base, 'GET', '/rigs', { token: account.token })).json.rigs.length, 2);

    await old.getByRole('button', { name: 'Remove', exact: true }).click();
    await old.getByRole('button', { name: 'Remove Old-Laptop' }).click();
    await old.waitFor({ state: 'detached' });
    await page.getByText('Removed Old-Laptop.').waitFor();
    const left = await call(service.base, 'GET', '/rigs', { token: account.token });
    assert.deepEqual(left.json.rigs.map((r) => r.worker), ['Studio-Mac']);
    // It stays gone through the next refreshes, and the other rig stays.
    await refreshed(page, page.getByText(/^Updated /));
    assert.equal(await card(page, 'Old-Laptop').count(), 0);
    assert.equal(await card(page, 'Studio-Mac').count(), 1);

    // Someone else's rig of that name is not this account's to remove.
    const other = await newAccount(service.base);
    await report(service.base, other.token, { worker: 'Old-Laptop' });
    const refused = await call(service.base, 'DELETE', '/rigs?worker=Old-Laptop', { token: account.token });
    assert.equal(refused.status, 404);
    assert.equal((await call(service.base, 'GET', '/rigs', { token: other.token })).json.rigs.length, 1);
    assertNoErrors(page);
    await page.close();
  });
});

describe('removing rigs by keyboard', { timeout: LIMIT }, () => {
  test('after Keep or a removal the focus stays where the person is working', async () => {
    const account = await newAccount(service.base);
    for (const worker of ['Attic-Box', 'Hall-Box', 'Yard-Box']) await report(service.base, account.token, { worker });
    const page = await desktop.page();
    await signInThroughPage(page, service.base, account);
    await card(page, 'Yard-Box').waitFor();

    // Remove, then Keep, by keyboard: back on Remove.
    const hall = card(page, 'Hall-Box');
    await hall.getByRole('button', { name: 'Remove', exact: true }).focus();
    await page.keyboard.press('Enter');
    assert.equal(await focusedOn(page), 'Hall-Box: Keep');
    await page.keyboard.press('Enter');
    assert.equal(await focusedOn(page), 'Hall-Box: Remove');

    // Each removal by keyboard, and where the focus lands: the next rig's
    // name, the one before when the last rig goes, the list's heading when
    // none is left.
    const steps = [['Hall-Box', 'Yard-Box: Yard-Box'], ['Yard-Box', 'Attic-Box: Attic-Box'], ['Attic-Box', 'page: Your rigs']];
    for (const [worker, focus] of steps) {
      const c = card(page, worker);
      await c.getByRole('button', { name: 'Remove', exact: true }).focus();
      await page.keyboard.press('Enter');
      await page.keyboard.press('Shift+Tab');
      assert.equal(await focusedOn(page), `${worker}: Remove ${worker}`);
      await page.keyboard.press('Enter');
      await c.waitFor({ state: 'detached' });
      await page.getByText(`Removed ${worker}.`).waitFor();
      assert.equal(await focusedOn(page), focus, `after removing ${worker}`);
    }
    assert.deepEqual((await call(service.base, 'GET', '/rigs', { token: account.token })).json.rigs, []);
    assertNoErrors(page);
    await page.close();
  });
});

describe('remote control', { timeout: LIMIT }, () => {
  test('Pause and a new workload stay pending until the rig picks them up, one per report', async () => {
    const account = await newAccount(service.base);
    await report(service.base, account.token, { allowRemote: true });
    const page = await desktop.page();
    await signInThroughPage(page, service.base, account);
    const rig = card(page, 'Studio-Mac');
    await rig.waitFor();
    const pending = rig.locator('[data-role=pending] li');

    await rig.getByRole('button', { name: 'Pause' }).click();
    await pending.filter({ hasText: 'Pause' }).waitFor();
    assert.match(await pending.first().textContent(), /pending/);
    await rig.getByLabel('Max workload').selectOption('70');
    await rig.getByRole('button', { name: 'Set' }).click();
    await pending.filter({ hasText: 'Max workload 70 %' }).waitFor();
    assert.equal(await pending.count(), 2);

    const first = await report(service.base, account.token, { allowRemote: true });
    assert.equal(first.cmd, 'pause');
    await refreshed(page, rig.getByText('The rig picked up: Pause.'));
    assert.deepEqual(await pending.allTextContents(), ['Max workload 70 %pending – waiting for the rig']);

    const second = await report(service.base, account.token, { allowRemote: true, status: 'paused', why: 'paused from your phone' });
    assert.equal(second.cmd, 'work:70');
    await refreshed(page, rig.locator('[data-role=pending]'), { state: 'hidden' });
    assert.equal((await report(service.base, account.token, { allowRemote: true })).cmd, undefined, 'delivered once');

    await rig.getByRole('button', { name: 'Resume' }).click();
    await pending.filter({ hasText: 'Resume' }).waitFor();
    assert.equal((await report(service.base, account.token, { allowRemote: true })).cmd, 'resume');
    assertNoErrors(page);
    await page.close();
  });

  test('without "allowRemote" the controls are off and say where to allow them', async () => {
    const account = await newAccount(service.base);
    await report(service.base, account.token, { allowRemote: false });
    const page = await desktop.page();
    await signInThroughPage(page, service.base, account);
    const rig = card(page, 'Studio-Mac');
    await rig.waitFor();
    const controls = [
      rig.getByRole('button', { name: 'Pause' }), rig.getByRole('button', { name: 'Resume' }),
      rig.getByRole('button', { name: 'Set' }), rig.getByLabel('Max workload'),
    ];
    for (const c of controls) assert.equal(await c.isDisabled(), true);
    const note = rig.locator('[data-role=remote-off]');
    assert.equal(await note.isVisible(), true);
    const text = await note.textContent();
    assert.ok(text.includes(SWITCH_LABEL), text);
    assert.match(text, /Settings/);

    // Turned on in the app: the next report enables the controls in place.
    await report(service.base, account.token, { allowRemote: true });
    await refreshed(page, () => !document.querySelector('[data-worker="Studio-Mac"] [data-cmd=pause]').disabled);
    for (const c of controls) assert.equal(await c.isDisabled(), false);
    assert.equal(await note.isVisible(), false);
    assertNoErrors(page);
    await page.close();
  });
});

describe('the fleet', { timeout: LIMIT }, () => {
  // Coins per H/s and day, and the coin's price in US dollars and in euros.
  before(async () => {
    await service.setEstimate('2.5e-7', '160', 'EUR=150');
  });

  /**
   * Five rigs: two mining in euros with their power (both cost more than they
   * earn), one in dollars without power, one paused, one silent for hours.
   */
  async function fleetOf(account) {
    const t = account.token;
    await report(service.base, t, {
      worker: 'Desk-PC', hashrate: '2.4 kH/s', powerW: 40, powerSource: 'measured', kwhPrice: 0.25, currency: 'EUR',
      version: 'XMRig 6.26.0', gpu: 'Ryzen 7 5700G',
    });
    await report(service.base, t, {
      worker: 'Old-Laptop', hashrate: '640 H/s', powerW: 65, powerSource: 'entered', kwhPrice: 0.3, currency: 'EUR',
      allowRemote: false, gpu: 'Core i5-8250U', health: 'Warm',
    });
    await report(service.base, t, { worker: 'Studio-Mac', hashrate: '1.25 kH/s' });
    await report(service.base, t, {
      worker: 'Attic-Mac', status: 'paused', why: 'too hot', hashrate: '', powerW: 20, powerSource: 'measured',
      kwhPrice: 0.25, currency: 'EUR', health: 'Too hot',
    });
    await report(service.base, t, { worker: 'Garage-Box', hashrate: '900 H/s' });
  }

  /**
   * The page sees Garage-Box as silent for three hours and, with `history`,
   * a day of it for every rig, with pauses and their reasons.
   */
  async function showFleet(page, { history = false } = {}) {
    await editRigs(page, (d) => {
      for (const r of d.rigs) {
        if (r.worker === 'Garage-Box') r.lastSeen = d.now - 3 * 3600;
        if (!history) continue;
        // Minutes ago: too hot for a while in the last hour, and on battery in the afternoon.
        const why = (ago) => (ago > 28 && ago < 40 ? 'too hot' : ago > 300 && ago < 420 ? 'on battery' : '');
        r.history = dayOfHistory(d.now).map((p) => {
          const reason = why((d.now - p.t) / 60);
          if (reason) return { ...p, hps: 0, status: 'paused', why: reason };
          return p.status === 'paused' ? { ...p, hps: 1100, status: 'mining' } : p;
        });
      }
    });
  }

  const fleetFact = (page, key) => page.locator(`[data-fleet="${key}"]`).textContent();
  const money = (scope, key) => scope.locator(`[data-money="${key}"]`).textContent();

  test('totals at the top: speed, rigs by state, and money per currency, a loss said plainly', async () => {
    const account = await newAccount(service.base);
    await fleetOf(account);
    const page = await desktop.page();
    await showFleet(page);
    await signInThroughPage(page, service.base, account);
    await card(page, 'Garage-Box').waitFor();

    assert.equal(await fleetFact(page, 'speed'), '4.29 kH/s', 'the mining rigs\' speeds added');
    assert.equal(await fleetFact(page, 'states'), '3 mining · 1 paused or stopped · 1 offline');
    // Euros and dollars each on their own, never added together.
    const eur = page.locator('[data-fleet=money] [data-currency=EUR]');
    const usd = page.locator('[data-fleet=money] [data-currency=USD]');
    assert.equal(await eur.locator('h3').textContent(), 'In EUR (2 rigs mining)');
    assert.equal(await money(eur, 'earn'), '0.114 EUR a day · 3.42 EUR a month');
    assert.equal(await money(eur, 'cost'), '0.708 EUR a day · 21.24 EUR a month');
    assert.equal(await money(eur, 'net'), 'Costs more than it earns: -0.594 EUR a day · -17.82 EUR a month');
    assert.equal(await money(usd, 'earn'), '$0.050 a day · $1.50 a month');
    assert.equal(await money(usd, 'cost'), '–');
    assert.equal(await money(usd, 'net'), '–');
    assert.match(await usd.textContent(), /1 rig mining in USD told no power or kWh price/);

    // Each rig's own figures, its power with where it comes from, and the XMRig it runs.
    const laptop = card(page, 'Old-Laptop');
    assert.equal(await laptop.locator('[data-fact=power]').textContent(), '65 W, entered');
    assert.equal(await laptop.locator('[data-fact=version]').textContent(), 'XMRig 6.27.0');
    assert.equal(await money(laptop, 'earn'), '0.024 EUR a day · 0.72 EUR a month');
    assert.equal(await money(laptop, 'net'), 'Costs more than it earns: -0.444 EUR a day · -13.32 EUR a month');
    const desk = card(page, 'Desk-PC');
    assert.equal(await desk.locator('[data-fact=power]').textContent(), '40 W, measured');
    assert.equal(await desk.locator('[data-fact=version]').textContent(), 'XMRig 6.26.0');
    const attic = card(page, 'Attic-Mac');
    assert.equal(await attic.locator('[data-fact=power]').textContent(), '20 W, measured');
    assert.equal(await attic.locator('[data-role=money-idle]').isVisible(), true, 'a paused rig earns and draws nothing extra');
    assert.equal(await attic.locator('[data-money=net]').isVisible(), false);

    // The laptop pauses: the totals follow the next report without a reload.
    await report(service.base, account.token, {
      worker: 'Old-Laptop', status: 'paused', why: 'on battery', hashrate: '', powerW: 65, powerSource: 'entered',
      kwhPrice: 0.3, currency: 'EUR', allowRemote: false,
    });
    await refreshed(page, () => document.querySelector('[data-fleet=states]').textContent.startsWith('2 mining'));
    assert.equal(await fleetFact(page, 'speed'), '3.65 kH/s');
    assert.equal(await eur.locator('h3').textContent(), 'In EUR (1 rig mining)');
    assert.equal(await money(eur, 'net'), 'Costs more than it earns: -0.150 EUR a day · -4.50 EUR a month');
    assertNoErrors(page);
    await page.close();
  });

  test('order and filter are labelled controls, and the choice survives a reload', async () => {
    const account = await newAccount(service.base);
    await fleetOf(account);
    // A browser of its own: the choice is kept in its storage.
    const browser = await openBrowser(DESKTOP);
    try {
      const page = await browser.page();
      await showFleet(page);
      await signInThroughPage(page, service.base, account);
      await card(page, 'Garage-Box').waitFor();
      const order = () => page.locator('article.rig:visible').evaluateAll((cards) => cards.map((c) => c.dataset.worker));
      assert.deepEqual(await order(), ['Attic-Mac', 'Desk-PC', 'Garage-Box', 'Old-Laptop', 'Studio-Mac']);

      const sort = page.getByRole('combobox', { name: 'Sort by' });
      const show = page.getByRole('combobox', { name: 'Show' });
      await sort.selectOption('speed');
      assert.deepEqual(await order(), ['Desk-PC', 'Studio-Mac', 'Old-Laptop', 'Attic-Mac', 'Garage-Box']);
      await sort.selectOption('state');
      assert.deepEqual(await order(), ['Desk-PC', 'Old-Laptop', 'Studio-Mac', 'Attic-Mac', 'Garage-Box']);
      // Best net first, in whichever currency; a rig whose net cannot be known last.
      await sort.selectOption('net');
      assert.deepEqual(await order(), ['Attic-Mac', 'Garage-Box', 'Desk-PC', 'Old-Laptop', 'Studio-Mac']);

      await sort.selectOption('speed');
      await show.selectOption('paused');
      assert.deepEqual(await order(), ['Attic-Mac']);
      assert.equal(await page.locator('[data-role=shown-count]').textContent(), 'Showing 1 of 5 rigs');
      await show.selectOption('offline');
      assert.deepEqual(await order(), ['Garage-Box']);
      await show.selectOption('mining');
      assert.deepEqual(await order(), ['Desk-PC', 'Studio-Mac', 'Old-Laptop']);

      await page.reload();
      await page.getByRole('heading', { name: 'Your rigs' }).waitFor();
      await card(page, 'Desk-PC').waitFor();
      assert.equal(await sort.inputValue(), 'speed');
      assert.equal(await show.inputValue(), 'mining');
      assert.deepEqual(await order(), ['Desk-PC', 'Studio-Mac', 'Old-Laptop']);
      // By keyboard as well: the filter back to every rig.
      await show.focus();
      await page.keyboard.press('ArrowUp');
      assert.equal(await show.inputValue(), 'all');
      assert.equal((await order()).length, 5);
      assertNoErrors(page);
      await page.close();
    } finally {
      await browser.close();
    }
  });

  test('Pause all and Resume all queue one command per rig that takes them, and say so', async () => {
    const account = await newAccount(service.base);
    await report(service.base, account.token, { worker: 'Den-Mac', allowRemote: true });
    await report(service.base, account.token, { worker: 'Hall-Mac', allowRemote: true, status: 'paused', why: 'on battery', hashrate: '' });
    await report(service.base, account.token, { worker: 'Loft-Mac', allowRemote: false });
    const page = await desktop.page();
    await signInThroughPage(page, service.base, account);
    await card(page, 'Loft-Mac').waitFor();
    const message = page.locator('[data-role=fleet-message]');

    await page.getByRole('button', { name: 'Pause all' }).click();
    await message.getByText('Pause sent to 2 rigs. 1 rig does not take commands from the website.').waitFor();
    for (const worker of ['Den-Mac', 'Hall-Mac']) await card(page, worker).locator('[data-role=pending] li', { hasText: 'Pause' }).waitFor();
    assert.equal(await card(page, 'Loft-Mac').locator('[data-role=pending]').isVisible(), false);
    assert.equal((await report(service.base, account.token, { worker: 'Den-Mac', allowRemote: true })).cmd, 'pause');
    assert.equal((await report(service.base, account.token, { worker: 'Loft-Mac', allowRemote: false })).cmd, undefined);

    await page.getByRole('button', { name: 'Resume all' }).click();
    await message.getByText('Resume sent to 2 rigs. 1 rig does not take commands from the website.').waitFor();
    const listed = await call(service.base, 'GET', '/rigs', { token: account.token });
    const pending = Object.fromEntries(listed.json.rigs.map((r) => [r.worker, r.pendingCmds]));
    assert.deepEqual(pending, { 'Den-Mac': ['resume'], 'Hall-Mac': ['pause', 'resume'], 'Loft-Mac': [] });
    assertNoErrors(page);
    await page.close();
  });

  test('the speed chart shades each pause and tells its reason', async () => {
    const account = await newAccount(service.base);
    await report(service.base, account.token, { worker: 'Den-Mac', status: 'paused', why: 'too hot', hashrate: '' });
    const page = await desktop.page();
    await signInThroughPage(page, service.base, account);
    const rig = card(page, 'Den-Mac');
    await rig.waitFor();
    // The service keeps the reason with the history point.
    const pauses = rig.locator('[data-role=pauses] li');
    await pauses.first().waitFor();
    assert.match(await pauses.first().textContent(), /^Paused at \d\d:\d\d: too hot$/);

    // A last hour with a pause too hot, then one on battery right after.
    await editRigs(page, (d) => {
      d.rigs[0].history = Array.from({ length: 60 }, (_, i) => {
        const m = i + 1;
        const why = m >= 20 && m < 26 ? 'too hot' : m >= 26 && m < 30 ? 'on battery' : '';
        return { t: d.now - 3600 + m * 60, hps: why ? 0 : 1200, status: why ? 'paused' : 'mining', ...(why ? { why } : {}) };
      });
    });
    await refreshed(page, () => document.querySelectorAll('[data-worker="Den-Mac"] [data-role=pauses] li').length === 2);
    const lines = await pauses.allTextContents();
    assert.match(lines[0], /^Paused \d\d:\d\d–\d\d:\d\d: too hot$/);
    assert.match(lines[1], /^Paused \d\d:\d\d–\d\d:\d\d: on battery$/);
    assert.equal(await rig.locator('.pause-legend').isVisible(), true);
    // Pointing at the band tells its reason on the chart.
    const over = await rig.locator('.plot .u-over').boundingBox();
    await page.mouse.move(over.x + over.width * (22 / 60), over.y + over.height / 2);
    assert.equal(await rig.locator('.chart-tip').textContent(), lines[0]);
    assert.equal(await rig.locator('.chart-tip').isVisible(), true);
    await page.mouse.move(over.x + over.width * (45 / 60), over.y + over.height / 2);
    assert.equal(await rig.locator('.chart-tip').isVisible(), false);
    assertNoErrors(page);
    await page.close();
  });

  for (const scheme of ['light', 'dark']) {
    test(`the fleet view, ${scheme}: axe-core finds nothing, and a screenshot`, async () => {
      const account = await newAccount(service.base);
      await fleetOf(account);
      const browser = await openBrowser({ ...DESKTOP, bypassCSP: true });
      try {
        const page = await browser.page();
        await page.emulateMedia({ colorScheme: scheme });
        await showFleet(page, { history: true });
        await signInThroughPage(page, service.base, account);
        await card(page, 'Garage-Box').waitFor();
        await page.getByRole('button', { name: 'Pause all' }).click();
        await page.locator('[data-role=fleet-message]').getByText('Pause sent to 4 rigs.').waitFor();
        assert.deepEqual(await axeFindings(page), []);
        // The top of the page, as the README shows it: the fleet and the first rigs with their charts.
        await page.setViewportSize({ width: 1280, height: 1320 });
        await page.evaluate(() => window.scrollTo(0, 0));
        await screenshot(page, `fleet-${scheme}.png`, { fullPage: false });
        assertNoErrors(page);
        await page.close();
      } finally {
        await browser.close();
      }
    });
  }
});

describe('layout', { timeout: LIMIT }, () => {
  /** Two rigs with a day of history, as the screenshots show them. */
  async function showcase(page) {
    const account = await newAccount(service.base);
    await report(service.base, account.token, { worker: 'Studio-Mac', allowRemote: true, accepted: 1432, minutes: 187, lifetimeHours: 312.6 });
    await report(service.base, account.token, {
      worker: 'Kitchen-MacBook', status: 'paused', why: 'on battery', hashrate: '', accepted: 88, minutes: 0,
      allowRemote: false, gpu: 'Apple M1', health: 'Warm', workPct: 60, lifetimeHours: 41.2,
    });
    await call(service.base, 'POST', '/rigs/command', { token: account.token, body: { worker: 'Studio-Mac', cmd: 'work:90' } });
    await editRigs(page, (d) => {
      for (const rig of d.rigs) rig.history = dayOfHistory(d.now);
    });
    await signInThroughPage(page, service.base, account);
    await card(page, 'Studio-Mac').waitFor();
    await card(page, 'Kitchen-MacBook').waitFor();
  }

  async function contrast(page, selector) {
    return page.evaluate((sel) => {
      const rgb = (s) => s.match(/[\d.]+/g).slice(0, 3).map(Number);
      const lum = ([r, g, b]) => {
        const f = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
        return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
      };
      const el = document.querySelector(sel);
      let bgEl = el;
      while (bgEl && getComputedStyle(bgEl).backgroundColor.match(/[\d.]+/g)?.[3] === '0') bgEl = bgEl.parentElement;
      const fg = lum(rgb(getComputedStyle(el).color));
      const bg = lum(rgb(getComputedStyle(bgEl || document.documentElement).backgroundColor));
      return { ratio: (Math.max(fg, bg) + 0.05) / (Math.min(fg, bg) + 0.05), bg };
    }, selector);
  }

  for (const scheme of ['light', 'dark']) {
    test(`desktop, ${scheme}: readable, and saved as a screenshot`, async () => {
      const page = await desktop.page();
      await page.emulateMedia({ colorScheme: scheme });
      await showcase(page);
      for (const sel of ['.rig-name', '[data-fact=speed]', '.remote-off', '.fact dt', '.pending-state']) {
        const { ratio, bg } = await contrast(page, sel);
        assert.ok(ratio >= 4.5, `${sel}: contrast ${ratio.toFixed(2)} in ${scheme}`);
        assert.ok(scheme === 'dark' ? bg < 0.1 : bg > 0.5, `${sel}: background fits ${scheme}`);
      }
      await card(page, 'Studio-Mac').getByRole('button', { name: 'Last day' }).click();
      await screenshot(page, `desktop-${scheme}.png`);
      // The removal's confirmation button, open.
      const studio = card(page, 'Studio-Mac');
      await studio.getByRole('button', { name: 'Remove', exact: true }).click();
      const { ratio } = await contrast(page, 'article[data-worker="Studio-Mac"] .remove-confirm .btn-danger');
      assert.ok(ratio >= 4.5, `the confirming Remove button: contrast ${ratio.toFixed(2)} in ${scheme}`);
      await studio.getByRole('button', { name: 'Keep' }).click();
      assertNoErrors(page);
      await page.close();
    });
  }

  test('phone at 360 px: nothing sticks out sideways, and screenshots in both schemes', async () => {
    phone = await openBrowser(PHONE);
    const page = await phone.page();
    await page.goto(`${service.base}/`);
    await page.getByLabel('E-mail').waitFor();
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
    await screenshot(page, 'phone-signin.png');
    await showcase(page);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `the page is ${overflow} px wider than the screen`);
    const rig = card(page, 'Studio-Mac');
    for (const name of ['Pause', 'Resume', 'Set', 'Last day', 'Sign out']) {
      const box = await (name === 'Sign out' ? page : rig).getByRole('button', { name }).boundingBox();
      assert.ok(box.x >= 0 && box.x + box.width <= 360, `${name} lies within the screen`);
      assert.ok(box.height >= 32, `${name} is big enough to tap`);
    }
    const chart = await rig.locator('.plot canvas').boundingBox();
    assert.ok(chart.width > 250 && chart.x + chart.width <= 360, 'the chart fits the screen');
    await screenshot(page, 'phone-light.png');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await screenshot(page, 'phone-dark.png');
    assertNoErrors(page);
    await page.close();
  });
});
