import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  isOffline, agoText, fmtHps, chartSeries, deliveredCmds, cmdLabel, HOUR, DAY,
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
