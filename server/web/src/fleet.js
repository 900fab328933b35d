// The fleet at the top of the rigs page: what all rigs do together, what
// they earn and cost, "Pause all" and "Resume all", and how the cards below
// are ordered and filtered (kept in this browser across reloads).

import {
  SORTS, FILTERS, fleetTotals, fmtHps, fmtDayMonth, netText, fleetCommandText,
} from './format.js';
import { el } from './dom.js';

const VIEW_KEY = 'tolva.rigsView';

/** The order and filter chosen last in this browser, or the defaults. */
export function loadView() {
  const view = { sort: 'name', show: 'all' };
  try {
    const saved = JSON.parse(localStorage.getItem(VIEW_KEY) || '{}');
    if (SORTS.some(([k]) => k === saved.sort)) view.sort = saved.sort;
    if (FILTERS.some(([k]) => k === saved.show)) view.show = saved.show;
  } catch {
    // nothing kept, or not readable: the defaults
  }
  return view;
}

function saveView(view) {
  try {
    localStorage.setItem(VIEW_KEY, JSON.stringify(view));
  } catch {
    // storage unavailable: the choice holds for this page only
  }
}

function plural(n, word) {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

export class FleetPanel {
  /**
   * command(cmd) sends "pause" or "resume" to every rig and resolves to the
   * service's counts; onView(view) is told when the order or filter changes.
   */
  constructor({ command, onView, switchLabel }) {
    this.command = command;
    this.onView = onView;
    this.switchLabel = switchLabel;
    this.view = loadView();

    this.speedEl = el('dd', { 'data-fleet': 'speed' }, '–');
    this.statesEl = el('dd', { 'data-fleet': 'states' }, '–');
    this.moneyEl = el('div', { class: 'fleet-money', 'data-fleet': 'money' });

    this.pauseBtn = el('button', { type: 'button', class: 'btn' }, 'Pause all');
    this.resumeBtn = el('button', { type: 'button', class: 'btn' }, 'Resume all');
    this.pauseBtn.addEventListener('click', () => this.send('pause'));
    this.resumeBtn.addEventListener('click', () => this.send('resume'));
    this.messageEl = el('p', { class: 'cmd-message', role: 'status', 'data-role': 'fleet-message' });

    this.sortSelect = el('select', { id: 'rigs-sort' }, ...SORTS.map(([k, label]) => el('option', { value: k }, label)));
    this.showSelect = el('select', { id: 'rigs-show' }, ...FILTERS.map(([k, label]) => el('option', { value: k }, label)));
    this.sortSelect.value = this.view.sort;
    this.showSelect.value = this.view.show;
    const changed = () => {
      this.view = { sort: this.sortSelect.value, show: this.showSelect.value };
      saveView(this.view);
      this.onView(this.view);
    };
    this.sortSelect.addEventListener('change', changed);
    this.showSelect.addEventListener('change', changed);
    this.countEl = el('p', { class: 'shown-count', 'data-role': 'shown-count', 'aria-live': 'polite' });

    this.root = el('section', { class: 'fleet', 'aria-labelledby': 'fleet-title', 'data-role': 'fleet' },
      el('div', { class: 'fleet-head' },
        el('h2', { id: 'fleet-title' }, 'All rigs'),
        el('div', { class: 'buttons' }, this.pauseBtn, this.resumeBtn),
        this.messageEl),
      el('dl', { class: 'fleet-facts' },
        el('div', { class: 'fact' }, el('dt', {}, 'Speed'), this.speedEl),
        el('div', { class: 'fact' }, el('dt', {}, 'Rigs'), this.statesEl)),
      this.moneyEl,
      el('div', { class: 'view-controls' },
        el('span', { class: 'work' }, el('label', { for: 'rigs-sort' }, 'Sort by'), this.sortSelect),
        el('span', { class: 'work' }, el('label', { for: 'rigs-show' }, 'Show'), this.showSelect),
        this.countEl));
  }

  /** Shows the totals of `rigs` (as GET /api/rigs lists them) at the service's `now`. */
  update(rigs, now, estimate) {
    const t = fleetTotals(rigs, now, estimate);
    this.speedEl.textContent = fmtHps(t.hps);
    this.statesEl.textContent = `${t.mining} mining · ${t.paused} paused or stopped · ${t.offline} offline`;
    const any = rigs.length > 0;
    this.pauseBtn.disabled = this.resumeBtn.disabled = !any || this.busy === true;

    if (t.currencies.length === 0) {
      this.moneyEl.replaceChildren(el('p', { class: 'note' },
        any ? 'No rig is mining now: nothing is earned, and no electricity goes to mining.' : ''));
      return;
    }
    const several = t.currencies.length > 1;
    this.moneyEl.replaceChildren(...t.currencies.map((c) => {
      const notes = [];
      if (c.unpriced) notes.push(`The service has no coin price in ${c.currency}: earnings and net are not shown.`);
      if (c.unpowered) {
        const one = c.unpowered === 1;
        notes.push(`${plural(c.unpowered, 'rig')} mining in ${c.currency} told no power or kWh price: `
          + `${one ? 'its' : 'their'} electricity is not counted, and the net leaves ${one ? 'it' : 'them'} out.`);
      }
      const negative = Number.isFinite(c.netDay) && Number(c.netDay.toFixed(3)) < 0;
      return el('div', { class: 'money', 'data-currency': c.currency },
        several ? el('h3', {}, `In ${c.currency} (${plural(c.rigs, 'rig')} mining)`) : null,
        el('dl', { class: 'money-facts' },
          el('div', {}, el('dt', {}, 'Earnings'), el('dd', { 'data-money': 'earn' }, fmtDayMonth(c.earnDay, c.currency))),
          el('div', {}, el('dt', {}, 'Electricity'), el('dd', { 'data-money': 'cost' }, fmtDayMonth(c.costDay, c.currency))),
          el('div', {}, el('dt', {}, 'Net'),
            el('dd', { 'data-money': 'net', class: negative ? 'net-negative' : null }, netText(c.netDay, c.currency)))),
        ...notes.map((n) => el('p', { class: 'note' }, n)));
    }));
  }

  /** "Showing 2 of 5 rigs" under a filter; nothing when all show. */
  shown(count, total) {
    this.countEl.textContent = count === total ? '' : `Showing ${count} of ${plural(total, 'rig')}`;
  }

  async send(cmd) {
    this.busy = true;
    this.pauseBtn.disabled = this.resumeBtn.disabled = true;
    this.messageEl.textContent = '';
    this.messageEl.classList.remove('error');
    try {
      const reply = await this.command(cmd);
      this.messageEl.textContent = fleetCommandText(cmd, reply, this.switchLabel);
    } catch (e) {
      this.messageEl.textContent = e.message;
      this.messageEl.classList.add('error');
    } finally {
      this.busy = false;
      this.pauseBtn.disabled = this.resumeBtn.disabled = false;
    }
  }
}
