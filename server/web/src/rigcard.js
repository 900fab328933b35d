// One card per rig: built once, then updated in place on every refresh so
// that the chart, the chosen workload and the focus survive.

import { SpeedChart } from './chart.js';
import {
  HOUR, DAY, WORK_CHOICES, ageSecs, isOffline, agoText, fmtHours, fmtMinutes, cmdLabel, deliveredCmds,
  rigMoney, fmtDayMonth, netText, powerText, pauseText,
} from './format.js';
import { el } from './dom.js';

export const SWITCH_LABEL = 'Allow pause/resume from my phone (website)';

// The most pauses the list under the chart names; older ones are counted.
const MAX_PAUSES_LISTED = 8;

const STATUS_TEXT = { mining: 'Mining', paused: 'Paused', stopped: 'Stopped' };

const FACTS = [
  ['speed', 'Speed'],
  ['accepted', 'Accepted results'],
  ['minutes', 'Mining for'],
  ['lifetime', 'Lifetime'],
  ['health', 'Health'],
  ['power', 'Power for mining'],
  ['processor', 'Processor'],
  ['version', 'Miner'],
  ['fee', 'Fee mode'],
  ['work', 'Max workload'],
  ['seen', 'Last seen'],
];

export class RigCard {
  /**
   * send(worker, cmd) posts a command and resolves to the reply;
   * remove(worker) removes the rig from the account.
   */
  constructor(worker, send, remove) {
    this.worker = worker;
    this.send = send;
    this.remove = remove;
    this.span = HOUR;
    this.pending = null;
    this.last = null;
    this.build();
  }

  build() {
    // Focus lands on a rig's name when the rig beside it is removed.
    this.nameEl = el('h2', { class: 'rig-name', tabindex: '-1' }, this.worker);
    this.statusEl = el('span', { class: 'badge', 'data-role': 'status' });
    this.offlineEl = el('span', { class: 'badge badge-offline', 'data-role': 'offline' }, 'Offline');
    this.whyEl = el('p', { class: 'why', 'data-role': 'why' });

    this.values = {};
    const facts = el('dl', { class: 'facts' });
    for (const [key, label] of FACTS) {
      const dd = el('dd', { 'data-fact': key });
      this.values[key] = dd;
      facts.append(el('div', { class: 'fact' }, el('dt', {}, label), dd));
    }

    this.rangeButtons = [[HOUR, 'Last hour'], [DAY, 'Last day']].map(([span, label]) => {
      const b = el('button', { type: 'button', class: 'seg', 'aria-pressed': String(span === this.span) }, label);
      b.addEventListener('click', () => this.setSpan(span));
      return b;
    });
    this.plotBox = el('div', { class: 'plot', role: 'img', 'aria-label': `Speed of ${this.worker}` });
    this.chartEmpty = el('p', { class: 'chart-empty' }, 'No speed reported in this period.');
    // The pauses shaded in the chart, in words: the legend's swatch, then one line each.
    this.pausesEl = el('ul', { class: 'pauses', 'data-role': 'pauses', 'aria-label': 'Pauses in this period' });
    this.pauseLegend = el('p', { class: 'pause-legend', 'aria-hidden': 'true' },
      el('span', { class: 'swatch' }), 'Paused');
    const chart = el('section', { class: 'chart' },
      el('div', { class: 'chart-head' }, el('h3', {}, 'Speed'),
        el('div', { class: 'segmented', role: 'group', 'aria-label': 'Chart period' }, ...this.rangeButtons)),
      this.plotBox, this.chartEmpty, this.pauseLegend, this.pausesEl);

    // Earnings, electricity and net at the current speed.
    this.money = {};
    const money = el('dl', { class: 'money-facts' });
    this.moneyFacts = money;
    for (const [key, label] of [['earn', 'Earnings'], ['cost', 'Electricity'], ['net', 'Net']]) {
      this.money[key] = el('dd', { 'data-money': key });
      money.append(el('div', {}, el('dt', {}, label), this.money[key]));
    }
    this.moneyIdle = el('p', { class: 'note', 'data-role': 'money-idle' },
      'Not mining now: nothing earned, and no electricity goes to mining.');
    this.moneyNote = el('p', { class: 'note', 'data-role': 'money-note' });
    this.moneyEl = el('section', { class: 'money', 'aria-label': `Earnings and electricity of ${this.worker}` },
      money, this.moneyIdle, this.moneyNote);

    this.pauseBtn = el('button', { type: 'button', class: 'btn', 'data-cmd': 'pause' }, 'Pause');
    this.resumeBtn = el('button', { type: 'button', class: 'btn', 'data-cmd': 'resume' }, 'Resume');
    this.pauseBtn.addEventListener('click', () => this.command('pause'));
    this.resumeBtn.addEventListener('click', () => this.command('resume'));
    const selectId = `work-${Math.random().toString(36).slice(2)}`;
    this.workSelect = el('select', { id: selectId, 'data-role': 'work' },
      ...WORK_CHOICES.map((n) => el('option', { value: String(n) }, `${n} %`)));
    this.workBtn = el('button', { type: 'button', class: 'btn', 'data-cmd': 'work' }, 'Set');
    this.workBtn.addEventListener('click', () => this.command(`work:${this.workSelect.value}`));
    this.remoteOffEl = el('p', { class: 'remote-off', 'data-role': 'remote-off' },
      'Remote control is off for this rig. To pause, resume or change its workload from here, turn on ',
      el('strong', {}, `“${SWITCH_LABEL}”`), ' in the app\u2019s Settings.');
    this.pendingEl = el('ul', { class: 'pending', 'data-role': 'pending', 'aria-label': 'Commands waiting for the rig' });
    this.messageEl = el('p', { class: 'cmd-message', role: 'status', 'data-role': 'message' });
    const control = el('section', { class: 'control' },
      el('h3', {}, 'Remote control'),
      el('div', { class: 'buttons' }, this.pauseBtn, this.resumeBtn,
        el('span', { class: 'work' },
          el('label', { for: selectId }, 'Max workload'), this.workSelect, this.workBtn)),
      this.remoteOffEl, this.pendingEl, this.messageEl);

    this.root = el('article', { class: 'rig', 'data-worker': this.worker },
      el('header', { class: 'rig-head' }, this.nameEl, el('span', { class: 'badges' }, this.statusEl, this.offlineEl)),
      this.whyEl, facts, this.moneyEl, chart, control, this.buildRemoval());
    this.chart = new SpeedChart(this.plotBox);
  }

  // "Remove", then a second, explicit confirmation: the rig's history goes with it.
  buildRemoval() {
    this.removeBtn = el('button', { type: 'button', class: 'btn btn-quiet', 'data-role': 'remove' }, 'Remove');
    this.confirmBtn = el('button', { type: 'button', class: 'btn btn-danger' }, `Remove ${this.worker}`);
    this.keepBtn = el('button', { type: 'button', class: 'btn' }, 'Keep');
    this.removeMsg = el('p', { class: 'cmd-message', role: 'status' });
    this.confirmEl = el('div', { class: 'remove-confirm', 'data-role': 'remove-confirm' },
      el('p', {}, `Remove ${this.worker} and its speed history from this account? `
        + 'Use this for a computer you no longer use: if it reports again, it comes back as a new rig.'),
      el('div', { class: 'buttons' }, this.confirmBtn, this.keepBtn));
    this.confirmEl.hidden = true;
    this.removeBtn.addEventListener('click', () => {
      this.confirmEl.hidden = false;
      this.removeBtn.hidden = true;
      this.keepBtn.focus();
    });
    this.keepBtn.addEventListener('click', () => {
      this.confirmEl.hidden = true;
      this.removeBtn.hidden = false;
      this.removeMsg.textContent = '';
      // Back where the person started, not on the page's body.
      this.removeBtn.focus();
    });
    this.confirmBtn.addEventListener('click', () => this.removeNow());
    return el('section', { class: 'removal' }, this.removeBtn, this.confirmEl, this.removeMsg);
  }

  async removeNow() {
    this.confirmBtn.disabled = this.keepBtn.disabled = true;
    this.removeMsg.textContent = '';
    this.removeMsg.classList.remove('error');
    try {
      await this.remove(this.worker);
    } catch (e) {
      this.removeMsg.textContent = e.message;
      this.removeMsg.classList.add('error');
      this.confirmBtn.disabled = this.keepBtn.disabled = false;
      // The disabled button lost the focus: it gets it back to try again.
      this.confirmBtn.focus();
    }
  }

  setSpan(span) {
    this.span = span;
    for (const b of this.rangeButtons) b.setAttribute('aria-pressed', String(b === this.rangeButtons[span === HOUR ? 0 : 1]));
    if (this.last) this.drawChart(this.last.rig, this.last.now);
  }

  update(rig, now, estimate) {
    const first = this.last === null;
    this.last = { rig, now };
    const r = rig.report && typeof rig.report === 'object' ? rig.report : {};
    const status = STATUS_TEXT[r.status] ? r.status : 'unknown';
    const offline = isOffline(now, rig.lastSeen);
    this.root.classList.toggle('is-offline', offline);
    this.root.dataset.status = status;
    this.statusEl.textContent = STATUS_TEXT[status] || 'Unknown';
    this.statusEl.className = `badge badge-${status}`;
    // The last report's status is stale once the rig is silent: an offline
    // rig shows only that, and since when.
    this.statusEl.hidden = offline;
    this.offlineEl.hidden = !offline;
    this.offlineEl.title = offline && Number.isFinite(rig.lastSeen)
      ? `Offline since ${new Date(rig.lastSeen * 1000).toLocaleString()}` : '';

    if (status === 'paused' && !offline) {
      this.whyEl.textContent = r.why ? `Paused: ${r.why}` : 'Paused';
      this.whyEl.hidden = false;
    } else {
      this.whyEl.hidden = true;
    }

    const age = ageSecs(now, rig.lastSeen);
    const v = this.values;
    v.speed.textContent = status === 'mining' && !offline && text(r.hashrate) ? r.hashrate : '–';
    v.accepted.textContent = Number.isFinite(r.accepted) ? r.accepted.toLocaleString('en-US') : '–';
    v.minutes.textContent = fmtMinutes(r.minutes);
    v.lifetime.textContent = fmtHours(r.lifetimeHours);
    v.health.textContent = text(r.health) || '–';
    v.processor.textContent = text(r.gpu) || '–';
    v.power.textContent = powerText(r);
    v.version.textContent = text(r.version) || '–';
    v.fee.textContent = r.feeMode === true ? 'On – mining the app\u2019s fee' : r.feeMode === false ? 'Off' : '–';
    v.work.textContent = Number.isFinite(r.workPct) ? `${r.workPct} %` : '–';
    v.seen.textContent = offline ? `${agoText(age)} (offline)` : agoText(age);
    v.seen.title = Number.isFinite(rig.lastSeen) ? new Date(rig.lastSeen * 1000).toLocaleString() : '';

    const allowed = r.allowRemote === true;
    this.root.classList.toggle('remote-allowed', allowed);
    for (const b of [this.pauseBtn, this.resumeBtn, this.workBtn, this.workSelect]) b.disabled = !allowed;
    this.remoteOffEl.hidden = allowed;
    if (first && WORK_CHOICES.includes(r.workPct)) this.workSelect.value = String(r.workPct);

    this.showMoney(rigMoney(rig, now, estimate), r);
    this.showPending(Array.isArray(rig.pendingCmds) ? rig.pendingCmds : []);
    this.drawChart(rig, now);
  }

  showMoney(m, r) {
    this.moneyFacts.hidden = !m.mining;
    this.moneyIdle.hidden = m.mining;
    const notes = [];
    if (m.mining) {
      this.money.earn.textContent = fmtDayMonth(m.earnDay, m.currency);
      this.money.cost.textContent = fmtDayMonth(m.costDay, m.currency);
      this.money.net.textContent = netText(m.netDay, m.currency);
      this.money.net.classList.toggle('net-negative', Number.isFinite(m.netDay) && Number(m.netDay.toFixed(3)) < 0);
      if (m.earnDay === null) notes.push(`The service has no coin price in ${m.currency} yet.`);
      if (m.costDay === null) {
        notes.push(Number.isFinite(r.powerW) ? 'The app told no price for a kWh.' : 'The app told no power for mining.');
      }
    }
    this.moneyNote.textContent = notes.join(' ');
    this.moneyNote.hidden = notes.length === 0;
  }

  showPending(cmds) {
    if (this.pending !== null) {
      const gone = deliveredCmds(this.pending, cmds);
      if (gone.length) this.say(`The rig picked up: ${gone.map(cmdLabel).join(', ')}.`);
    }
    this.pending = cmds.slice();
    this.pendingEl.replaceChildren(...cmds.map((c) =>
      el('li', { 'data-cmd': c }, el('span', { class: 'pending-name' }, cmdLabel(c)),
        el('span', { class: 'pending-state' }, 'pending – waiting for the rig'))));
    this.pendingEl.hidden = cmds.length === 0;
  }

  drawChart(rig, now) {
    const history = Array.isArray(rig.history) ? rig.history : [];
    this.chart.set(history, now, this.span);
    const any = this.chart.data[1].some((y) => y != null);
    this.chartEmpty.hidden = any;
    const spans = this.chart.spans;
    const listed = spans.slice(-MAX_PAUSES_LISTED);
    const earlier = spans.length - listed.length;
    this.pausesEl.replaceChildren(
      ...(earlier > 0 ? [el('li', { class: 'earlier' }, `${earlier} earlier ${earlier === 1 ? 'pause' : 'pauses'} in this period`)] : []),
      ...listed.map((s) => el('li', {}, pauseText(s))));
    this.pausesEl.hidden = this.pauseLegend.hidden = spans.length === 0;
  }

  async command(cmd) {
    const busy = [this.pauseBtn, this.resumeBtn, this.workBtn];
    for (const b of busy) b.disabled = true;
    this.say('');
    try {
      const reply = await this.send(this.worker, cmd);
      if (Array.isArray(reply.pendingCmds)) {
        // Our own command is not "picked up" just because we sent it: take the
        // reply as the new queue without announcing anything.
        this.pending = null;
        this.showPending(reply.pendingCmds);
      }
      const when = this.root.classList.contains('is-offline')
        ? 'The rig is offline: it picks the command up when it reports again.'
        : 'The rig picks it up when it next reports, within about half a minute.';
      this.say(`${cmdLabel(cmd)} sent. ${when}`);
    } catch (e) {
      this.say(e.message, true);
    } finally {
      const allowed = this.root.classList.contains('remote-allowed');
      for (const b of busy) b.disabled = !allowed;
    }
  }

  say(message, error = false) {
    this.messageEl.textContent = message;
    this.messageEl.classList.toggle('error', error);
  }

  destroy() {
    this.chart.destroy();
    this.root.remove();
  }
}

function text(v) {
  return typeof v === 'string' && v.trim() ? v : '';
}
