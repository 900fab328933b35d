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

// ---- the fleet: speed, money and pauses ------------------------------------------

/** A month, as the app's dashboard counts it. */
export const DAYS_PER_MONTH = 30;

/** "1.23 kH/s" as the rig reports it, in H/s; anything else is 0. */
export function parseHashrate(text) {
  if (typeof text !== 'string') return 0;
  const m = /^\s*([0-9]+(?:\.[0-9]+)?)\s*(H|kH|MH|GH)\/s\s*$/.exec(text);
  if (!m) return 0;
  const v = Number(m[1]) * { H: 1, kH: 1e3, MH: 1e6, GH: 1e9 }[m[2]];
  return Number.isFinite(v) ? v : 0;
}

/** A currency as ISO 4217 codes it: three capital letters. */
export function isCurrencyCode(c) {
  return typeof c === 'string' && /^[A-Z]{3}$/.test(c);
}

/**
 * An amount of money with a fixed number of decimals, "." whatever the
 * language, as the app shows it: US dollars as "$0.040" ("-$1.20"), any other
 * currency by its code ("0.040 EUR", "-1.20 EUR"). An amount that rounds to
 * zero has no sign.
 */
export function fmtMoney(amount, currency, decimals) {
  if (!Number.isFinite(amount)) return '–';
  const digits = Math.abs(amount).toFixed(decimals);
  const negative = amount < 0 && Number(digits) !== 0;
  if (currency === 'USD') return `${negative ? '-' : ''}$${digits}`;
  return `${negative ? '-' : ''}${digits} ${currency}`;
}

/** A day's amount with its month, in the app's words and rounding: "$0.040 a day · $1.20 a month". */
export function fmtDayMonth(perDay, currency) {
  if (!Number.isFinite(perDay)) return '–';
  return `${fmtMoney(perDay, currency, 3)} a day · ${fmtMoney(perDay * DAYS_PER_MONTH, currency, 2)} a month`;
}

/** The rig's state in the fleet: "mining", "paused" (paused or stopped, but reporting) or "offline". */
export function rigState(rig, now) {
  if (isOffline(now, rig?.lastSeen)) return 'offline';
  return rig?.report?.status === 'mining' ? 'mining' : 'paused';
}

/** The rig's speed in H/s: what it reports while it mines, else 0. */
export function rigSpeed(rig, now) {
  return rigState(rig, now) === 'mining' ? parseHashrate(rig.report.hashrate) : 0;
}

/** The coin's price in `currency`, from the service's estimate; null when it has none. */
export function coinPrice(estimate, currency) {
  const p = estimate?.prices?.[currency] ?? (currency === 'USD' ? estimate?.usdPerCoin : undefined);
  return Number.isFinite(p) && p >= 0 ? p : null;
}

/**
 * What a rig earns, what its mining costs in electricity and the difference,
 * per day, in the rig's currency (US dollars for a rig that names none):
 * earnings = speed × coins per H/s and day × the coin's price; electricity =
 * the watts mining adds / 1000 × 24 h × the price of a kWh. Only a rig that
 * mines earns and draws anything extra. A figure that cannot be known (no
 * coin price in that currency, no power or kWh price) is null, and so is the
 * net then.
 */
export function rigMoney(rig, now, estimate) {
  const r = rig?.report ?? {};
  const currency = isCurrencyCode(r.currency) ? r.currency : 'USD';
  if (rigState(rig, now) !== 'mining') return { currency, mining: false, earnDay: 0, costDay: 0, netDay: 0 };
  const price = coinPrice(estimate, currency);
  const perHashDay = estimate?.perHashDay;
  const earnDay = price !== null && Number.isFinite(perHashDay) ? parseHashrate(r.hashrate) * perHashDay * price : null;
  const powered = Number.isFinite(r.powerW) && r.powerW >= 0 && Number.isFinite(r.kwhPrice) && r.kwhPrice >= 0;
  const costDay = powered ? (r.powerW / 1000) * 24 * r.kwhPrice : null;
  const netDay = earnDay !== null && costDay !== null ? earnDay - costDay : null;
  return { currency, mining: true, earnDay, costDay, netDay };
}

/**
 * The net, said plainly: "Earns $0.012 a day · $0.36 a month after electricity",
 * "Costs more than it earns: -0.420 EUR a day · -12.60 EUR a month",
 * "Earns as much as its electricity costs". Judged by the day's figure as shown.
 */
export function netText(netDay, currency) {
  if (!Number.isFinite(netDay)) return '–';
  const shown = Number(netDay.toFixed(3));
  if (shown < 0) return `Costs more than it earns: ${fmtDayMonth(netDay, currency)}`;
  if (shown === 0) return 'Earns as much as its electricity costs';
  return `Earns ${fmtDayMonth(netDay, currency)} after electricity`;
}

/** "65 W, measured", "12.5 W, entered", "65 W" (source not told), or "–". */
export function powerText(report) {
  const w = report?.powerW;
  if (!Number.isFinite(w) || w < 0) return '–';
  const watts = `${w >= 10 ? Math.round(w) : trim(w)} W`;
  const source = report.powerSource === 'measured' || report.powerSource === 'entered' ? report.powerSource : '';
  return source ? `${watts}, ${source}` : watts;
}

/**
 * The fleet at a glance: total speed, rigs mining / paused / offline, and
 * earnings, electricity and net per day summed by currency (amounts in
 * different currencies are never added together). A currency's sums cover
 * its mining rigs; `unpriced` says the service has no coin price in it (no
 * earnings, no net), `unpowered` how many of its rigs told no power or kWh
 * price: their electricity is not in the sum, and the net covers only the
 * rigs whose electricity is known (none of them: no electricity, no net).
 */
export function fleetTotals(rigs, now, estimate) {
  const out = { hps: 0, mining: 0, paused: 0, offline: 0, currencies: [] };
  const byCurrency = new Map();
  for (const rig of Array.isArray(rigs) ? rigs : []) {
    const state = rigState(rig, now);
    out[state] += 1;
    if (state !== 'mining') continue;
    out.hps += rigSpeed(rig, now);
    const m = rigMoney(rig, now, estimate);
    let c = byCurrency.get(m.currency);
    if (!c) {
      c = { currency: m.currency, rigs: 0, earnDay: 0, costDay: 0, netDay: 0, netRigs: 0, unpriced: false, unpowered: 0 };
      byCurrency.set(m.currency, c);
    }
    c.rigs += 1;
    if (m.earnDay === null) c.unpriced = true;
    else c.earnDay += m.earnDay;
    if (m.costDay === null) c.unpowered += 1;
    else c.costDay += m.costDay;
    if (m.netDay !== null) {
      c.netDay += m.netDay;
      c.netRigs += 1;
    }
  }
  for (const c of byCurrency.values()) {
    if (c.unpriced) c.earnDay = null;
    if (c.unpowered === c.rigs) c.costDay = null;
    if (c.unpriced || c.netRigs === 0) c.netDay = null;
  }
  out.currencies = [...byCurrency.values()].sort((a, b) => (a.currency < b.currency ? -1 : a.currency > b.currency ? 1 : 0));
  return out;
}

/** How the rigs may be ordered and filtered, with the words the page shows. */
export const SORTS = [['name', 'Name'], ['speed', 'Speed'], ['state', 'State'], ['net', 'Net a day']];
export const FILTERS = [['all', 'All rigs'], ['mining', 'Mining'], ['paused', 'Paused or stopped'], ['offline', 'Offline']];

const STATE_ORDER = { mining: 0, paused: 1, offline: 2 };

function byName(a, b) {
  return a.worker < b.worker ? -1 : a.worker > b.worker ? 1 : 0;
}

/**
 * The rigs in the chosen order: by name (as the service lists them), by
 * speed (fastest first), by state (mining, paused, offline), or by net a day
 * (best first; nets in different currencies compared through the coin's
 * price in each, and a net that cannot be known last). Ties go by name.
 */
export function sortRigs(rigs, sort, now, estimate) {
  const list = (Array.isArray(rigs) ? rigs : []).slice();
  const key = (rig) => {
    if (sort === 'speed') return -rigSpeed(rig, now);
    if (sort === 'state') return STATE_ORDER[rigState(rig, now)];
    if (sort === 'net') {
      const m = rigMoney(rig, now, estimate);
      const price = coinPrice(estimate, m.currency);
      if (m.netDay === null || !price) return m.netDay === 0 ? 0 : Infinity;
      return -m.netDay / price;
    }
    return 0;
  };
  const keys = new Map(list.map((r) => [r, key(r)]));
  return list.sort((a, b) => keys.get(a) - keys.get(b) || byName(a, b));
}

/** Whether the rig is shown under the chosen filter. */
export function rigShown(rig, filter, now) {
  return filter === 'all' || rigState(rig, now) === filter;
}

/**
 * The pauses in a rig's history within [now - span, now]: runs of paused
 * points with one reason, each from its first point to the point that ended
 * it (or to its own last point when the rig then fell silent). A run whose
 * reason changes is two pauses.
 */
export function pauseSpans(history, now, span) {
  const spans = [];
  if (!Array.isArray(history)) return spans;
  const from = now - span;
  let open = null;
  const close = (end) => {
    if (open) spans.push({ from: open.from, to: end, why: open.why });
    open = null;
  };
  for (const p of history) {
    if (!p || !Number.isFinite(p.t) || p.t < from || p.t > now + 60) continue;
    const why = typeof p.why === 'string' ? p.why : '';
    // A silence longer than the gap the chart draws ends a pause where it was last seen.
    if (open && p.t - open.last > (open.last >= now - HOUR ? 3 * 60 : 11 * 60)) close(open.last);
    if (p.status === 'paused') {
      if (open && open.why !== why) close(p.t);
      if (!open) open = { from: p.t, last: p.t, why };
      else open.last = p.t;
    } else {
      close(p.t);
    }
  }
  if (open) close(open.last);
  return spans;
}

/** "14:02" in the page's own time zone (or the one given, for tests). */
export function clockHM(t, timeZone) {
  return new Date(t * 1000).toLocaleTimeString('en-GB', { hour: '2-digit', minute: '2-digit', hour12: false, timeZone });
}

/** "Paused 14:02–14:30: too hot", "Paused at 14:02" (one moment, no reason given). */
export function pauseText(span, timeZone) {
  const when = span.to > span.from
    ? `${clockHM(span.from, timeZone)}–${clockHM(span.to, timeZone)}`
    : `at ${clockHM(span.from, timeZone)}`;
  return `Paused ${when}${span.why ? `: ${span.why}` : ''}`;
}

function rigs(n) {
  return `${n} rig${n === 1 ? '' : 's'}`;
}

/** What "Pause all" or "Resume all" did, from the service's counts. */
export function fleetCommandText(cmd, reply, switchLabel) {
  const queued = Number.isInteger(reply?.queued) ? reply.queued : 0;
  const skipped = Number.isInteger(reply?.skipped) ? reply.skipped : 0;
  const off = Number.isInteger(reply?.remoteOff) ? reply.remoteOff : 0;
  const parts = [];
  if (queued > 0) parts.push(`${cmdLabel(cmd)} sent to ${rigs(queued)}.`);
  else if (skipped === 0 && off === 0) parts.push('There is no rig to send it to.');
  else if (skipped === 0) parts.push(`No rig takes commands from the website: turn on “${switchLabel}” in the app\u2019s Settings.`);
  else parts.push(`${cmdLabel(cmd)} was sent to no rig.`);
  if (skipped > 0) parts.push(`${rigs(skipped)} ${skipped === 1 ? 'has' : 'have'} too many commands waiting and ${skipped === 1 ? 'was' : 'were'} skipped.`);
  if (off > 0 && queued + skipped > 0) parts.push(`${rigs(off)} ${off === 1 ? 'does' : 'do'} not take commands from the website.`);
  return parts.join(' ');
}
