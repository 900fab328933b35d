// Pure helpers for showing a rig: no DOM, no network, so they can be run under
// node as well as in the page.

/** A rig not heard from for longer than this is shown as offline. */
export const OFFLINE_AFTER_SECS = 120;

/** Chart windows, in seconds. */
export const HOUR = 3600;
export const DAY = 24 * HOUR;

/** Max workload choices offered to the user, in percent. */
export const WORK_CHOICES = [100, 90, 80, 70, 60, 50];

/** Seconds since the rig's last report, measured on the service's clock. */
export function ageSecs(now, lastSeen) {
  if (!Number.isFinite(now) || !Number.isFinite(lastSeen)) return Infinity;
  return Math.max(0, now - lastSeen);
}

export function isOffline(now, lastSeen) {
  return ageSecs(now, lastSeen) > OFFLINE_AFTER_SECS;
}

/** "just now", "45 s ago", "3 min ago", "5 h ago", "2 days ago". */
export function agoText(secs) {
  if (!Number.isFinite(secs)) return 'never';
  const s = Math.floor(secs);
  if (s < 10) return 'just now';
  if (s < 60) return `${s} s ago`;
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 2 * 86400) return `${Math.floor(s / 3600)} h ago`;
  return `${Math.floor(s / 86400)} days ago`;
}

/** A speed in H/s with the unit that keeps it short: "812 H/s", "1.25 kH/s". */
export function fmtHps(v) {
  if (v == null || !Number.isFinite(v)) return '–';
  if (v === 0) return '0 H/s';
  const units = [['GH/s', 1e9], ['MH/s', 1e6], ['kH/s', 1e3]];
  for (const [unit, f] of units) {
    if (Math.abs(v) >= f) return `${trim(v / f)} ${unit}`;
  }
  return `${trim(v)} H/s`;
}

function trim(x) {
  const digits = Math.abs(x) >= 100 ? 0 : Math.abs(x) >= 10 ? 1 : 2;
  return x.toFixed(digits).replace(/\.0+$|(\.\d*?)0+$/, '$1');
}

/** Lifetime hours as the app counts them, one decimal: "12.3 h". */
export function fmtHours(h) {
  if (!Number.isFinite(h)) return '–';
  return `${h.toFixed(1)} h`;
}

/** Whole minutes as "0 min", "59 min", "2 h 05 min". */
export function fmtMinutes(m) {
  if (!Number.isInteger(m) || m < 0) return '–';
  if (m < 60) return `${m} min`;
  return `${Math.floor(m / 60)} h ${String(m % 60).padStart(2, '0')} min`;
}

/** The user's words for a queued command. */
export function cmdLabel(cmd) {
  if (cmd === 'pause') return 'Pause';
  if (cmd === 'resume') return 'Resume';
  const m = /^work:(\d+)$/.exec(cmd);
  if (m) return `Max workload ${m[1]} %`;
  return cmd;
}

/**
 * Commands that left the queue between two readings of it. Commands are
 * delivered oldest first, so what is left is the tail of what was queued
 * (plus anything queued since); the ones gone are taken from the front.
 */
export function deliveredCmds(before, after) {
  if (!Array.isArray(before) || !Array.isArray(after)) return [];
  for (let k = 0; k <= before.length; k++) {
    const rest = before.slice(k);
    if (rest.every((c, i) => after[i] === c)) return before.slice(0, k);
  }
  return before.slice();
}

/**
 * Chart data for the window [now - span, now]: uPlot's [xs, ys]. A silence of
 * more than a few minutes between two points (the rig was off or unreachable)
 * is drawn as a gap rather than as a line across it. The service sends a
 * point a minute for the last hour and one for every five minutes before, so
 * a silence there counts from a longer pause.
 */
export function chartSeries(history, now, span) {
  const xs = [];
  const ys = [];
  if (!Array.isArray(history)) return [xs, ys];
  const from = now - span;
  let prev = null;
  for (const p of history) {
    if (!p || !Number.isFinite(p.t) || p.t < from || p.t > now + 60) continue;
    const hps = Number.isFinite(p.hps) ? p.hps : null;
    const gap = prev !== null && prev >= now - HOUR ? 3 * 60 : 11 * 60;
    if (prev !== null && p.t - prev > gap) {
      xs.push(prev + 60);
      ys.push(null);
    }
    xs.push(p.t);
    ys.push(hps);
    prev = p.t;
  }
  return [xs, ys];
}
