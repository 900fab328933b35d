// E-mail alerts on the rigs page: a switch and the quiet time after which a
// rig counts as stopped. Shown only when the service can send e-mail.

import * as api from './api.js';
import { el } from './dom.js';

const CHOICES = [15, 30, 60, 120];

function minutesText(m) {
  if (m < 60) return `${m} minutes`;
  return m === 60 ? '1 hour' : `${m / 60} hours`;
}

export class AlertsPanel {
  constructor() {
    this.toggle = el('input', { id: 'alerts-on', type: 'checkbox' });
    this.quiet = el('select', { id: 'alerts-quiet' },
      ...CHOICES.map((m) => el('option', { value: m }, minutesText(m))));
    this.stateEl = el('p', { class: 'form-error', role: 'status', 'data-role': 'alerts-state' });
    this.root = el('section', { class: 'account-form alerts', 'data-role': 'alerts' },
      el('h2', {}, 'E-mail alerts'),
      el('label', { class: 'check', for: 'alerts-on' }, this.toggle,
        ' E-mail me when a rig stops reporting, and when it is back'),
      el('label', { for: 'alerts-quiet' }, 'A rig has stopped when it has not reported for'), this.quiet,
      this.stateEl);
    this.root.hidden = true;
    this.toggle.addEventListener('change', () => this.save());
    this.quiet.addEventListener('change', () => this.save());
  }

  async load() {
    try {
      this.show(await api.alerts());
    } catch {
      // Stays hidden; the rig list shows what is wrong with the service.
    }
  }

  show(s) {
    this.last = s;
    this.root.hidden = !s.available;
    if (!s.available) return;
    const m = Number(s.quietMinutes);
    if (Number.isInteger(m) && !CHOICES.includes(m)) this.quiet.append(el('option', { value: m }, minutesText(m)));
    this.quiet.value = String(m);
    this.toggle.checked = Boolean(s.enabled);
    this.stateEl.classList.toggle('ok', Boolean(s.enabled && s.confirmed));
    if (!s.enabled) this.stateEl.textContent = '';
    else if (s.confirmed) this.stateEl.textContent = 'Confirmed: alerts go to your account\'s e-mail address.';
    else if (s.linkSent) this.stateEl.textContent = 'Confirmation sent: open the link in the message to your e-mail address. Nothing else is sent until then.';
    else this.stateEl.textContent = 'Not confirmed: the link has expired. Switch alerts off and on again for a new one.';
  }

  async save() {
    this.toggle.disabled = this.quiet.disabled = true;
    try {
      this.show(await api.setAlerts(this.toggle.checked, Number(this.quiet.value)));
    } catch (e) {
      // The controls go back to what the service holds; the reason stays.
      if (this.last) this.show(this.last);
      this.stateEl.classList.remove('ok');
      this.stateEl.textContent = e.message;
    } finally {
      this.toggle.disabled = this.quiet.disabled = false;
    }
  }
}
