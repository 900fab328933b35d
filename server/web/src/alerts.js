// Alerts on the rigs page: which news of a rig to send (stopped, back,
// slow, paused, XMRig crashing, each with its threshold), and where: by
// e-mail to the account's address once confirmed, and by web push to an
// https address the person gives, with its signing secret and a "Send test"
// button. Shown only when the service offers alerts.

import * as api from './api.js';
import { el } from './dom.js';

const QUIET = [15, 30, 60, 120];
const SLOW_PCT = [25, 50, 75];
const SLOW_MINUTES = [10, 30, 60, 120];
const PAUSED_MINUTES = [15, 30, 60, 120];
const CRASH_EXITS = [3, 5, 10];

function minutesText(m) {
  if (m < 60) return `${m} minutes`;
  return m === 60 ? '1 hour' : `${m / 60} hours`;
}

function choice(id, values, text) {
  return el('select', { id }, ...values.map((v) => el('option', { value: v }, text(v))));
}

// Shows `value`, adding it to the list when the service holds one the page does not offer.
function pick(select, value, text) {
  if (!Number.isInteger(value)) return;
  if (![...select.options].some((o) => Number(o.value) === value)) select.append(el('option', { value }, text(value)));
  select.value = String(value);
}

function say(node, text, ok) {
  node.classList.toggle('ok', ok);
  node.textContent = text;
}

function check(id, text) {
  const box = el('input', { id, type: 'checkbox' });
  return { box, label: el('label', { class: 'check', for: id }, box, ` ${text}`) };
}

export class AlertsPanel {
  constructor() {
    // The kinds, each with its threshold.
    this.kinds = {
      stopped: check('alert-stopped', 'has stopped reporting'),
      back: check('alert-back', 'is back after that'),
      slow: check('alert-slow', 'mines slower than usual'),
      paused: check('alert-paused', 'stays paused'),
      crashing: check('alert-crashing', 'has XMRig crashing again and again'),
    };
    this.quiet = choice('alerts-quiet', QUIET, minutesText);
    this.slowPct = choice('slow-pct', SLOW_PCT, (p) => `${p} %`);
    this.slowMinutes = choice('slow-minutes', SLOW_MINUTES, minutesText);
    this.pausedMinutes = choice('paused-minutes', PAUSED_MINUTES, minutesText);
    this.crashExits = choice('crash-exits', CRASH_EXITS, (n) => `${n} times`);
    const setting = (id, text, select) => el('div', { class: 'threshold' }, el('label', { for: id }, text), select);
    const kinds = el('fieldset', { class: 'alert-kinds' },
      el('legend', {}, 'Tell me when a rig'),
      this.kinds.stopped.label,
      setting('alerts-quiet', 'A rig has stopped when it has not reported for', this.quiet),
      this.kinds.back.label,
      this.kinds.slow.label,
      setting('slow-pct', 'Slower means below this share of its usual speed', this.slowPct),
      setting('slow-minutes', 'for at least', this.slowMinutes),
      this.kinds.paused.label,
      setting('paused-minutes', 'Paused for more than', this.pausedMinutes),
      this.kinds.crashing.label,
      setting('crash-exits', 'XMRig ended by itself within an hour', this.crashExits));

    // By e-mail.
    this.toggle = el('input', { id: 'alerts-on', type: 'checkbox' });
    this.stateEl = el('p', { class: 'form-error', role: 'status', 'data-role': 'alerts-state' });

    // By web push.
    this.pushUrl = el('input', {
      id: 'push-url', type: 'url', inputmode: 'url', autocomplete: 'off', spellcheck: 'false', maxlength: 512,
      placeholder: 'https://push.example.com/your-topic', 'aria-describedby': 'push-help',
    });
    this.saveUrlBtn = el('button', { type: 'submit', class: 'btn' }, 'Save address');
    this.testBtn = el('button', { type: 'button', class: 'btn' }, 'Send test');
    this.showSecretBtn = el('button', { type: 'button', class: 'btn' }, 'Show signing secret');
    this.newSecretBtn = el('button', { type: 'button', class: 'btn' }, 'New signing secret');
    this.secret = el('input', { id: 'push-secret', type: 'text', readonly: true, spellcheck: 'false', autocomplete: 'off' });
    this.secretRow = el('div', { class: 'secret' },
      el('label', { for: 'push-secret' }, 'Signing secret (keep it in your receiver)'), this.secret);
    this.secretRow.hidden = true;
    this.pushStateEl = el('p', { class: 'form-error', role: 'status', 'data-role': 'push-state' });
    this.pushForm = el('form', { class: 'push' },
      el('h3', {}, 'By web push'),
      el('label', { for: 'push-url' }, 'Push address'), this.pushUrl,
      el('p', { id: 'push-help', class: 'help' },
        'An https address of yours, or of a push service you use. Each alert is POSTed there as JSON, signed with your signing secret. Leave it empty and save to stop.'),
      el('div', { class: 'form-buttons' }, this.saveUrlBtn, this.testBtn),
      el('div', { class: 'form-buttons' }, this.showSecretBtn, this.newSecretBtn),
      this.secretRow,
      this.pushStateEl);

    this.root = el('section', { class: 'account-form alerts', 'data-role': 'alerts', 'aria-labelledby': 'alerts-title' },
      el('h2', { id: 'alerts-title' }, 'Alerts'),
      kinds,
      el('h3', {}, 'By e-mail'),
      el('label', { class: 'check', for: 'alerts-on' }, this.toggle, ' E-mail me at my account\'s address'),
      this.stateEl,
      this.pushForm);
    this.root.hidden = true;

    this.controls = [this.toggle, this.quiet, this.slowPct, this.slowMinutes, this.pausedMinutes, this.crashExits,
      ...Object.values(this.kinds).map((k) => k.box)];
    for (const c of this.controls) c.addEventListener('change', () => this.save());
    this.pushForm.addEventListener('submit', (e) => {
      e.preventDefault();
      this.save(this.pushUrl.value.trim());
    });
    this.testBtn.addEventListener('click', () => this.sendTest());
    this.showSecretBtn.addEventListener('click', () => this.secretCall(api.pushSecret, 'This is your signing secret.'));
    this.newSecretBtn.addEventListener('click', () => this.secretCall(api.newPushSecret,
      'A new signing secret: the old one no longer signs. Put this one in your receiver.'));
  }

  async load() {
    try {
      const s = await api.alerts();
      this.show(s);
      this.pushUrl.value = typeof s.pushUrl === 'string' ? s.pushUrl : '';
    } catch {
      // Stays hidden; the rig list shows what is wrong with the service.
    }
  }

  // The service's state on the controls (the push address's field is left
  // as typed: it changes only by its own button).
  show(s) {
    this.last = s;
    this.root.hidden = !s.available;
    if (!s.available) return;
    pick(this.quiet, Number(s.quietMinutes), minutesText);
    pick(this.slowPct, Number(s.slowPct), (p) => `${p} %`);
    pick(this.slowMinutes, Number(s.slowMinutes), minutesText);
    pick(this.pausedMinutes, Number(s.pausedMinutes), minutesText);
    pick(this.crashExits, Number(s.crashExits), (n) => `${n} times`);
    for (const [name, k] of Object.entries(this.kinds)) k.box.checked = Boolean(s[name]);
    this.toggle.checked = Boolean(s.enabled);
    this.stateEl.classList.toggle('ok', Boolean(s.enabled && s.confirmed));
    if (!s.enabled) this.stateEl.textContent = '';
    else if (s.confirmed) this.stateEl.textContent = 'Confirmed: alerts go to your account\'s e-mail address.';
    else if (s.linkSent) this.stateEl.textContent = 'Confirmation sent: open the link in the message to your e-mail address. Nothing else is sent until then.';
    else this.stateEl.textContent = 'Not confirmed: the link has expired. Switch e-mail off and on again for a new one.';
    this.pushForm.hidden = !s.push;
    const hasUrl = typeof s.pushUrl === 'string' && s.pushUrl !== '';
    this.testBtn.disabled = this.showSecretBtn.disabled = this.newSecretBtn.disabled = !hasUrl;
    if (!hasUrl) this.secretRow.hidden = true;
  }

  choice(pushUrl) {
    const body = {
      enabled: this.toggle.checked,
      quietMinutes: Number(this.quiet.value),
      slowPct: Number(this.slowPct.value),
      slowMinutes: Number(this.slowMinutes.value),
      pausedMinutes: Number(this.pausedMinutes.value),
      crashExits: Number(this.crashExits.value),
    };
    for (const [name, k] of Object.entries(this.kinds)) body[name] = k.box.checked;
    if (pushUrl !== undefined) body.pushUrl = pushUrl;
    return body;
  }

  busy(on) {
    for (const c of [...this.controls, this.pushUrl, this.saveUrlBtn]) c.disabled = on;
    if (on) this.testBtn.disabled = this.showSecretBtn.disabled = this.newSecretBtn.disabled = true;
  }

  // Saves every choice; with `pushUrl`, the push address too.
  async save(pushUrl) {
    const pushing = pushUrl !== undefined;
    this.busy(true);
    try {
      const reply = await api.setAlerts(this.choice(pushUrl));
      this.busy(false);
      this.show(reply);
      if (pushing) this.pushUrl.value = reply.pushUrl ?? '';
      if (typeof reply.pushSecret === 'string') {
        this.revealSecret(reply.pushSecret, 'Push address saved. Its signing secret is shown this once: keep it in your receiver.');
      } else if (pushing) {
        say(this.pushStateEl, pushUrl ? 'Push address saved.' : 'Push address removed: nothing is pushed.', true);
      }
    } catch (e) {
      // The controls go back to what the service holds; the reason stays.
      this.busy(false);
      if (this.last) this.show(this.last);
      say(pushing ? this.pushStateEl : this.stateEl, e.message, false);
    }
  }

  revealSecret(secret, text) {
    this.secret.value = secret;
    this.secretRow.hidden = false;
    say(this.pushStateEl, text, true);
  }

  async secretCall(call, text) {
    this.busy(true);
    try {
      const reply = await call();
      this.revealSecret(String(reply.pushSecret ?? ''), text);
    } catch (e) {
      say(this.pushStateEl, e.message, false);
    } finally {
      this.busy(false);
      if (this.last) this.show(this.last);
    }
  }

  async sendTest() {
    this.busy(true);
    say(this.pushStateEl, 'Sending a test…', false);
    try {
      const r = await api.testPush();
      say(this.pushStateEl, r.delivered
        ? `Delivered: your receiver answered ${r.status}.`
        : `Not delivered. ${r.error || `Your receiver answered ${r.status}.`}`, Boolean(r.delivered));
    } catch (e) {
      say(this.pushStateEl, e.message, false);
    } finally {
      this.busy(false);
      if (this.last) this.show(this.last);
    }
  }
}
