import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  isOffline, agoText, fmtHps, chartSeries, deliveredCmds, cmdLabel, HOUR, DAY,
  parseHashrate, fmtMoney, fmtDayMonth, rigMoney, netText, powerText, fleetTotals, sortRigs, rigShown,
  pauseSpans, pauseText, fleetCommandText,
} from '../src/format.js';

test('a rig is offline only after more than two minutes of silence', () => {
  const cases = [[0, false], [119, false], [120, false], [121, true], [3600, true]];
  for (const [age, offline] of cases) assert.equal(isOffline(1000 + age, 1000), offline, `age ${age}`);
  assert.equal(isOffline(1000, undefined), true, 'never seen');
  assert.equal(isOffline(1000, 1005), false, 'service clock a little behind the report');
});

test('texts for ages, speeds and commands', () => {
  const cases = [
    [agoText(3), 'just now'], [agoText(45), '45 s ago'], [agoText(121), '2 min ago'],
    [agoText(7200), '2 h ago'], [agoText(3 * 86400), '3 days ago'],
    [fmtHps(0), '0 H/s'], [fmtHps(812.4), '812 H/s'], [fmtHps(1250), '1.25 kH/s'],
    [fmtHps(1500), '1.5 kH/s'], [fmtHps(2000), '2 kH/s'], [fmtHps(12.5e6), '12.5 MH/s'], [fmtHps(null), '–'],
    [cmdLabel('pause'), 'Pause'], [cmdLabel('resume'), 'Resume'], [cmdLabel('work:70'), 'Max workload 70 %'],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('commands that left the queue are the oldest ones', () => {
  const cases = [
    [['pause', 'work:70'], ['work:70'], ['pause']],
    [['pause', 'work:70'], [], ['pause', 'work:70']],
    [['pause'], ['pause'], []],
    [['pause'], ['pause', 'resume'], []],                 // one more queued, none delivered
    [['pause', 'pause'], ['pause'], ['pause']],           // the same command twice
    [['pause', 'resume'], ['resume', 'pause'], ['pause']], // delivered one, a new one queued since
    [[], ['pause'], []],
  ];
  for (const [before, after, gone] of cases) assert.deepEqual(deliveredCmds(before, after), gone, `${before} -> ${after}`);
});

test('chart data covers the chosen window and breaks where the rig was silent', () => {
  const now = 100 * DAY;
  const history = [
    { t: now - 2 * HOUR, hps: 900, status: 'mining' },
    { t: now - 50 * 60, hps: 1000, status: 'mining' },
    { t: now - 49 * 60, hps: 0, status: 'paused' },
    // 40 minutes of silence
    { t: now - 9 * 60, hps: 1100, status: 'mining' },
    { t: now - 8 * 60, hps: 1200, status: 'mining' },
  ];
  const [xs, ys] = chartSeries(history, now, HOUR);
  assert.deepEqual(ys, [1000, 0, null, 1100, 1200]);
  assert.equal(xs.length, ys.length);
  assert.ok(xs.every((x, i) => i === 0 || x > xs[i - 1]), 'times ascend');
  assert.equal(chartSeries(history, now, DAY)[1][0], 900, 'the day window reaches two hours back');
  assert.deepEqual(chartSeries(undefined, now, DAY), [[], []]);
});

test('points five minutes apart before the last hour are one line, a longer silence a gap', () => {
  const now = 100 * DAY;
  const history = [
    { t: now - 5 * HOUR, hps: 500 },
    { t: now - 5 * HOUR + 300, hps: 600 },
    { t: now - 5 * HOUR + 600, hps: 700 },
    // 20 minutes of silence
    { t: now - 5 * HOUR + 1800, hps: 800 },
    { t: now - HOUR - 100, hps: 900 },
    { t: now - HOUR + 100, hps: 1000 },
    { t: now - HOUR + 160, hps: 1100 },
    // 4 minutes of silence within the last hour
    { t: now - HOUR + 400, hps: 1200 },
  ];
  const [, ys] = chartSeries(history, now, DAY);
  assert.deepEqual(ys, [500, 600, 700, null, 800, null, 900, 1000, 1100, null, 1200]);
});

// ---- the fleet ---------------------------------------------------------------------

const NOW = 100 * DAY;
const ESTIMATE = { perHashDay: 2.5e-7, usdPerCoin: 160, prices: { USD: 160, EUR: 150 } };

/** A rig as GET /api/rigs lists it, reporting just now. */
function rig(worker, report = {}, lastSeen = NOW - 10) {
  return { worker, lastSeen, report: { status: 'mining', hashrate: '1 kH/s', ...report } };
}

test('speeds as rigs report them', () => {
  const cases = [['1.23 kH/s', 1230], ['950.5 H/s', 950.5], ['2.5 MH/s', 2.5e6], ['1.1 GH/s', 1.1e9],
    ['-', 0], ['fast', 0], ['', 0], [undefined, 0], ['1.2 kh/s', 0]];
  for (const [text, hps] of cases) assert.equal(parseHashrate(text), hps, String(text));
});

test('money in the app\'s words and rounding: three decimals a day, two a month of 30 days', () => {
  const cases = [
    [fmtMoney(0.04, 'USD', 3), '$0.040'], [fmtMoney(-1.2, 'USD', 2), '-$1.20'],
    [fmtMoney(0.0421, 'EUR', 3), '0.042 EUR'], [fmtMoney(-0.42, 'EUR', 3), '-0.420 EUR'],
    [fmtMoney(-0.0004, 'EUR', 3), '0.000 EUR'], // rounds to nothing: no sign
    [fmtMoney(NaN, 'EUR', 3), '–'],
    [fmtDayMonth(0.04, 'USD'), '$0.040 a day · $1.20 a month'],
    [fmtDayMonth(-0.42, 'EUR'), '-0.420 EUR a day · -12.60 EUR a month'],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('a rig\'s earnings, electricity and net, and the net said plainly', () => {
  const cases = [
    // 1000 H/s × 2.5e-7 × 160 = $0.04 a day; 65 W × 24 h × 0.30 = 0.468 a day
    ['mining, no power told', rig('a'), { currency: 'USD', earnDay: 0.04, costDay: null, netDay: null },
      '–'],
    ['mining, earns more', rig('b', { powerW: 5, kwhPrice: 0.25 }), { currency: 'USD', earnDay: 0.04, costDay: 0.03, netDay: 0.01 },
      'Earns $0.010 a day · $0.30 a month after electricity'],
    ['mining, costs more, in euros', rig('c', { hashrate: '1.2 kH/s', powerW: 65, kwhPrice: 0.3, currency: 'EUR' }),
      { currency: 'EUR', earnDay: 0.045, costDay: 0.468, netDay: -0.423 },
      'Costs more than it earns: -0.423 EUR a day · -12.69 EUR a month'],
    ['mining, a currency without a coin price', rig('d', { powerW: 10, kwhPrice: 0.2, currency: 'CHF' }),
      { currency: 'CHF', earnDay: null, costDay: 0.048, netDay: null }, '–'],
    ['mining, even', rig('e', { powerW: 10, kwhPrice: 1 / 6 }), { currency: 'USD', earnDay: 0.04, costDay: 0.04, netDay: 0 },
      'Earns as much as its electricity costs'],
    ['paused: nothing either way', rig('f', { status: 'paused', hashrate: '', powerW: 65, kwhPrice: 0.3 }),
      { currency: 'USD', earnDay: 0, costDay: 0, netDay: 0 }, 'Earns as much as its electricity costs'],
    ['offline while it said mining', rig('g', { powerW: 65, kwhPrice: 0.3, currency: 'EUR' }, NOW - 600),
      { currency: 'EUR', earnDay: 0, costDay: 0, netDay: 0 }, 'Earns as much as its electricity costs'],
    ['a currency that is no code counts as dollars', rig('h', { currency: 'euro' }), { currency: 'USD', earnDay: 0.04, costDay: null, netDay: null }, '–'],
  ];
  for (const [name, r, want, net] of cases) {
    const got = rigMoney(r, NOW, ESTIMATE);
    assert.equal(got.currency, want.currency, name);
    for (const k of ['earnDay', 'costDay', 'netDay']) {
      if (want[k] === null) assert.equal(got[k], null, `${name}: ${k}`);
      else assert.ok(Math.abs(got[k] - want[k]) < 1e-9, `${name}: ${k} ${got[k]} != ${want[k]}`);
    }
    assert.equal(netText(got.netDay, got.currency), net, name);
  }
  assert.equal(rigMoney(rig('i'), NOW, null).earnDay, null, 'no estimate yet');
});

test('the power with its source', () => {
  const cases = [[{ powerW: 65, powerSource: 'measured' }, '65 W, measured'], [{ powerW: 64.6, powerSource: 'entered' }, '65 W, entered'],
    [{ powerW: 4.5, powerSource: 'measured' }, '4.5 W, measured'], [{ powerW: 12 }, '12 W'], [{ powerW: 12, powerSource: 'guessed' }, '12 W'],
    [{}, '–'], [{ powerW: -1 }, '–']];
  for (const [report, want] of cases) assert.equal(powerText(report), want, JSON.stringify(report));
});

test('fleet totals count states and add money only within one currency', () => {
  const rigs = [
    rig('a', { hashrate: '1 kH/s', powerW: 5, kwhPrice: 0.25 }),                       // USD +0.04 -0.03
    rig('b', { hashrate: '2 kH/s', powerW: 65, kwhPrice: 0.3, currency: 'EUR' }),      // EUR +0.075 -0.468
    rig('c', { hashrate: '2 kH/s', currency: 'EUR' }),                                 // EUR +0.075, no power
    rig('d', { status: 'paused', hashrate: '', powerW: 65, kwhPrice: 0.3, currency: 'EUR' }),
    rig('e', { status: 'stopped', hashrate: '' }),
    rig('f', { hashrate: '5 kH/s', powerW: 30, kwhPrice: 0.2, currency: 'CHF' }),      // no CHF price
    rig('g', {}, NOW - 3600),                                                          // offline
  ];
  const t = fleetTotals(rigs, NOW, ESTIMATE);
  assert.deepEqual([t.hps, t.mining, t.paused, t.offline], [10000, 4, 2, 1]);
  const [chf, eur, usd] = t.currencies;
  assert.deepEqual(t.currencies.map((c) => c.currency), ['CHF', 'EUR', 'USD']);
  assert.deepEqual([chf.rigs, chf.earnDay, chf.netDay, chf.unpriced, chf.unpowered], [1, null, null, true, 0]);
  assert.ok(Math.abs(chf.costDay - 0.144) < 1e-9);
  assert.deepEqual([eur.rigs, eur.unpriced, eur.unpowered], [2, false, 1]);
  // The net covers the rig whose electricity is known: 0.075 - 0.468.
  assert.ok(Math.abs(eur.earnDay - 0.15) < 1e-9 && Math.abs(eur.costDay - 0.468) < 1e-9 && Math.abs(eur.netDay + 0.393) < 1e-9);
  assert.ok(Math.abs(usd.netDay - 0.01) < 1e-9);
  const unknown = fleetTotals([rig('x', { currency: 'EUR' })], NOW, ESTIMATE).currencies[0];
  assert.deepEqual([unknown.costDay, unknown.netDay, unknown.unpowered], [null, null, 1], 'no rig with its electricity known');
  assert.deepEqual(fleetTotals([], NOW, ESTIMATE), { hps: 0, mining: 0, paused: 0, offline: 0, currencies: [] });
});

test('rigs sorted by name, speed, state or net, and filtered by state', () => {
  const rigs = [
    rig('b-slow', { hashrate: '500 H/s', powerW: 1, kwhPrice: 0.1 }),                   // +0.02 - 0.0024 USD
    rig('a-loss', { hashrate: '2 kH/s', powerW: 65, kwhPrice: 0.3, currency: 'EUR' }),  // -0.393 EUR
    rig('d-off', {}, NOW - 3600),
    rig('c-paused', { status: 'paused', hashrate: '' }),
    rig('e-fast', { hashrate: '4 kH/s', powerW: 10, kwhPrice: 0.1, currency: 'EUR' }), // +0.15 - 0.024 EUR
    rig('f-unknown', { hashrate: '1 kH/s' }),                                           // no power: net unknown
  ];
  const order = (sort) => sortRigs(rigs, sort, NOW, ESTIMATE).map((r) => r.worker);
  assert.deepEqual(order('name'), ['a-loss', 'b-slow', 'c-paused', 'd-off', 'e-fast', 'f-unknown']);
  assert.deepEqual(order('speed'), ['e-fast', 'a-loss', 'f-unknown', 'b-slow', 'c-paused', 'd-off']);
  assert.deepEqual(order('state'), ['a-loss', 'b-slow', 'e-fast', 'f-unknown', 'c-paused', 'd-off']);
  assert.deepEqual(order('net'), ['e-fast', 'b-slow', 'c-paused', 'd-off', 'a-loss', 'f-unknown']);
  assert.deepEqual(rigs.map((r) => r.worker), ['b-slow', 'a-loss', 'd-off', 'c-paused', 'e-fast', 'f-unknown'], 'the list itself stays');
  const shown = (filter) => rigs.filter((r) => rigShown(r, filter, NOW)).map((r) => r.worker);
  assert.deepEqual(shown('paused'), ['c-paused']);
  assert.deepEqual(shown('offline'), ['d-off']);
  assert.equal(shown('mining').length, 4);
  assert.equal(shown('all').length, 6);
});

test('pauses in the history, with their reasons, as the chart and its list tell them', () => {
  const t0 = NOW - 50 * 60;
  const at = (m, status, why) => ({ t: t0 + m * 60, hps: status === 'mining' ? 1000 : 0, status, ...(why === undefined ? {} : { why }) });
  const history = [
    at(0, 'mining'), at(1, 'paused', 'too hot'), at(2, 'paused', 'too hot'), at(3, 'paused', 'on battery'),
    at(4, 'mining'), at(5, 'paused'), at(6, 'stopped'),
    at(10, 'paused', 'too hot'), /* silent for 20 minutes */ at(30, 'mining'),
    at(40, 'paused', 'paused from your phone'),
  ];
  const spans = pauseSpans(history, NOW, HOUR);
  const m = (s) => (s - t0) / 60;
  assert.deepEqual(spans.map((s) => [m(s.from), m(s.to), s.why]), [
    [1, 3, 'too hot'], [3, 4, 'on battery'], [5, 6, ''], [10, 10, 'too hot'], [40, 40, 'paused from your phone'],
  ]);
  assert.deepEqual(pauseSpans(history, NOW, 20 * 60).map((s) => m(s.from)), [40], 'only the window');
  const base = Date.UTC(2026, 11, 18, 14, 2) / 1000;
  assert.equal(pauseText({ from: base, to: base + 28 * 60, why: 'too hot' }, 'UTC'), 'Paused 14:02–14:30: too hot');
  assert.equal(pauseText({ from: base, to: base, why: '' }, 'UTC'), 'Paused at 14:02');
});

test('what Pause all and Resume all say they did', () => {
  const label = 'Allow pause/resume from my phone (website)';
  const cases = [
    ['pause', { queued: 3, skipped: 0, remoteOff: 0 }, 'Pause sent to 3 rigs.'],
    ['resume', { queued: 1, skipped: 0, remoteOff: 0 }, 'Resume sent to 1 rig.'],
    ['pause', { queued: 2, skipped: 1, remoteOff: 2 },
      'Pause sent to 2 rigs. 1 rig has too many commands waiting and was skipped. 2 rigs do not take commands from the website.'],
    ['pause', { queued: 0, skipped: 2, remoteOff: 0 }, 'Pause was sent to no rig. 2 rigs have too many commands waiting and were skipped.'],
    ['pause', { queued: 0, skipped: 0, remoteOff: 2 }, `No rig takes commands from the website: turn on “${label}” in the app’s Settings.`],
    ['resume', { queued: 0, skipped: 0, remoteOff: 0 }, 'There is no rig to send it to.'],
  ];
  for (const [cmd, reply, want] of cases) assert.equal(fleetCommandText(cmd, reply, label), want);
});
