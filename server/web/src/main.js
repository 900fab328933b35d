// The companion website: sign in, then "#rig" lists the account's rigs and
// lets the user pause, resume or limit them from a phone.

import './style.css';
import * as api from './api.js';
import { RigCard, SWITCH_LABEL } from './rigcard.js';
import { FleetPanel } from './fleet.js';
import { AlertsPanel } from './alerts.js';
import { sortRigs, rigShown } from './format.js';
import { el } from './dom.js';

const REFRESH_MS = 5000;
// The earnings estimate changes slowly: asked for again after this long.
const ESTIMATE_MS = 60 * 1000;

const app = document.getElementById('app');
let view = null;

function show(next) {
  if (view) view.destroy();
  view = next;
  app.replaceChildren(next.root);
  next.start();
}

function route() {
  if (!api.token()) {
    if (!(view instanceof SignInView)) show(new SignInView());
    return;
  }
  if (location.hash !== '#rig') history.replaceState(null, '', '#rig');
  if (!(view instanceof RigsView)) show(new RigsView());
}

function clock(date = new Date()) {
  return date.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

class SignInView {
  constructor(notice = '') {
    this.email = el('input', { id: 'email', name: 'email', type: 'email', autocomplete: 'username', required: true, inputmode: 'email', spellcheck: 'false' });
    this.password = el('input', { id: 'password', name: 'password', type: 'password', autocomplete: 'current-password', required: true });
    this.signInBtn = el('button', { type: 'submit', class: 'btn btn-primary' }, 'Sign in');
    this.signUpBtn = el('button', { type: 'button', class: 'btn' }, 'Create account');
    this.errorEl = el('p', { class: 'form-error', role: 'alert' });
    this.noticeEl = el('p', { class: 'notice' }, notice);
    this.noticeEl.hidden = !notice;
    this.form = el('form', { class: 'signin', novalidate: false },
      el('h1', {}, 'Tolva'),
      el('p', { class: 'lead' }, 'Watch and steer your rigs. Use the e-mail and password of your Tolva Miner account.'),
      this.noticeEl,
      el('label', { for: 'email' }, 'E-mail'), this.email,
      el('label', { for: 'password' }, 'Password'), this.password,
      this.errorEl,
      el('div', { class: 'form-buttons' }, this.signInBtn, this.signUpBtn));
    this.form.addEventListener('submit', (e) => {
      e.preventDefault();
      this.go(api.signIn);
    });
    this.signUpBtn.addEventListener('click', () => {
      if (this.form.reportValidity()) this.go(api.signUp);
    });
    this.root = el('main', { class: 'signin-page' }, this.form);
  }

  start() {
    document.title = 'Sign in – Tolva';
    this.email.focus();
  }

  async go(call) {
    this.errorEl.textContent = '';
    this.signInBtn.disabled = this.signUpBtn.disabled = true;
    try {
      api.clearToken();
      // As typed, like the app: the service does all the checking.
      const reply = await call(this.email.value, this.password.value);
      if (typeof reply.token !== 'string' || !reply.token) throw new Error('The service sent no sign-in token.');
      api.setToken(reply.token);
      route();
    } catch (e) {
      this.errorEl.textContent = e.message;
      this.signInBtn.disabled = this.signUpBtn.disabled = false;
    }
  }

  destroy() {}
}

class RigsView {
  constructor() {
    this.cards = new Map();
    this.timer = 0;
    this.dead = false;
    this.lastOk = null;
    this.removals = 0;  // rigs removed from this page so far
    this.data = null;  // the last rig list, for a new order or filter
    this.estimate = null;
    this.estimateAt = -Infinity;

    this.emailEl = el('span', { class: 'account', 'data-role': 'account' });
    // Where the focus goes when the last rig has been removed.
    this.titleEl = el('h1', { tabindex: '-1' }, 'Your rigs');
    this.signOutBtn = el('button', { type: 'button', class: 'btn btn-quiet' }, 'Sign out');
    this.signOutBtn.addEventListener('click', () => this.signOut());
    this.statusEl = el('p', { class: 'refresh-status', 'aria-live': 'polite' }, 'Loading your rigs…');
    this.list = el('div', { class: 'rigs' });
    this.emptyEl = el('p', { class: 'empty' },
      'No rigs yet. Sign in to the Tolva Miner app with this account: your computer shows up here after its first report, within a minute.');
    this.emptyEl.hidden = true;
    this.noneShownEl = el('p', { class: 'empty', 'data-role': 'none-shown' });
    this.noneShownEl.hidden = true;
    this.fleet = new FleetPanel({
      command: async (cmd) => {
        const reply = await (cmd === 'pause' ? api.pauseAll() : api.resumeAll());
        // The queued commands show on the cards at once.
        this.refresh();
        return reply;
      },
      onView: () => this.arrange(),
      switchLabel: SWITCH_LABEL,
    });
    this.fleet.root.hidden = true;
    this.account = new AccountPanel(() => this.signOutEverywhere());
    this.alerts = new AlertsPanel();

    this.root = el('div', { class: 'page' },
      el('header', { class: 'topbar' },
        el('span', { class: 'brand' }, 'Tolva'), this.emailEl, this.signOutBtn),
      el('main', { class: 'content' },
        el('div', { class: 'title-row' }, this.titleEl, this.statusEl),
        this.emptyEl, this.fleet.root, this.noneShownEl, this.list, this.alerts.root, this.account.root));

    this.onVisible = () => {
      if (!document.hidden) this.refresh();
    };
    this.scheme = matchMedia('(prefers-color-scheme: dark)');
    this.onScheme = () => {
      for (const card of this.cards.values()) card.chart.rebuild();
    };
  }

  start() {
    document.title = 'Your rigs – Tolva';
    document.addEventListener('visibilitychange', this.onVisible);
    this.scheme.addEventListener('change', this.onScheme);
    api.me().then((m) => {
      if (!this.dead && typeof m.email === 'string') this.emailEl.textContent = m.email;
    }, () => {});
    this.alerts.load();
    this.refresh();
  }

  async refresh() {
    clearTimeout(this.timer);
    if (this.dead) return;
    try {
      if (!document.hidden) {
        const removals = this.removals;
        await this.loadEstimate();
        const data = await api.rigs();
        if (this.dead) return;
        // A list fetched before a removal finished would bring the rig back.
        if (removals !== this.removals) return;
        this.render(data);
        this.lastOk = new Date();
        this.statusEl.textContent = `Updated ${clock(this.lastOk)}`;
        this.statusEl.classList.remove('error');
      }
    } catch (e) {
      if (this.dead) return;
      const since = this.lastOk ? ` Showing what was known at ${clock(this.lastOk)}.` : '';
      this.statusEl.textContent = `${e.message}${since} Trying again…`;
      this.statusEl.classList.add('error');
    } finally {
      if (!this.dead) this.timer = setTimeout(() => this.refresh(), REFRESH_MS);
    }
  }

  // The estimate, when it is a minute old; a failure keeps the last one (the
  // rigs still show, without their earnings).
  async loadEstimate() {
    if (performance.now() - this.estimateAt < ESTIMATE_MS) return;
    this.estimateAt = performance.now();
    try {
      const e = await api.estimate();
      if (e.ok === true) this.estimate = e;
    } catch {
      this.estimateAt = -Infinity;
    }
  }

  render(data) {
    const now = Number(data.now);
    const rigs = Array.isArray(data.rigs) ? data.rigs.filter((r) => r && typeof r.worker === 'string') : [];
    this.data = { now, rigs };
    const seen = new Set();
    for (const rig of rigs) {
      seen.add(rig.worker);
      let card = this.cards.get(rig.worker);
      if (!card) {
        card = new RigCard(rig.worker, api.command, (worker) => this.removeRig(worker));
        this.cards.set(rig.worker, card);
      }
      card.update(rig, now, this.estimate);
    }
    for (const [worker, card] of this.cards) {
      if (!seen.has(worker)) {
        card.destroy();
        this.cards.delete(worker);
      }
    }
    this.emptyEl.hidden = rigs.length > 0;
    this.fleet.root.hidden = rigs.length === 0;
    this.fleet.update(rigs, now, this.estimate);
    this.arrange();
  }

  // The cards in the chosen order, those the filter leaves out hidden (kept,
  // with their chart and choices, for when they show again).
  arrange() {
    if (!this.data) return;
    const { now, rigs } = this.data;
    const { sort, show } = this.fleet.view;
    const focused = document.activeElement;
    let shown = 0;
    sortRigs(rigs, sort, now, this.estimate).forEach((rig, i) => {
      const card = this.cards.get(rig.worker);
      if (!card) return;
      card.root.hidden = !rigShown(rig, show, now);
      if (!card.root.hidden) shown += 1;
      // Cards already in place stay: moving one would take the focus from it.
      if (this.list.children[i] !== card.root) this.list.insertBefore(card.root, this.list.children[i] || null);
    });
    if (focused && focused !== document.activeElement && focused.isConnected && !focused.closest('[hidden]')) focused.focus();
    this.fleet.shown(shown, rigs.length);
    const names = { mining: 'mining', paused: 'paused or stopped', offline: 'offline' };
    this.noneShownEl.textContent = `No rig is ${names[show] ?? ''} now.`;
    this.noneShownEl.hidden = shown > 0 || rigs.length === 0;
  }

  // Resolves once the rig is gone from the account and from the page;
  // rejects with the service's words otherwise.
  async removeRig(worker) {
    try {
      await api.removeRig(worker);
    } catch (e) {
      // Gone already (removed from another tab or phone): nothing to undo.
      if (e.status !== 404) throw e;
    }
    this.removals += 1;
    const card = this.cards.get(worker);
    // The focus was on the removed card's button: it moves to the next rig's
    // name (the one before it when it was the last), or to the list's
    // heading when no rig is left.
    const visible = (e) => e && !e.hidden;
    let next = card?.root.nextElementSibling;
    while (next && !visible(next)) next = next.nextElementSibling;
    if (!next) {
      next = card?.root.previousElementSibling;
      while (next && !visible(next)) next = next.previousElementSibling;
    }
    const focused = card?.root.contains(document.activeElement) || document.activeElement === document.body;
    if (card) {
      card.destroy();
      this.cards.delete(worker);
    }
    this.emptyEl.hidden = this.cards.size > 0;
    if (this.data) {
      this.data = { ...this.data, rigs: this.data.rigs.filter((r) => r.worker !== worker) };
      this.fleet.root.hidden = this.data.rigs.length === 0;
      this.fleet.update(this.data.rigs, this.data.now, this.estimate);
      this.arrange();
    }
    this.statusEl.textContent = `Removed ${worker}.`;
    this.statusEl.classList.remove('error');
    if (focused) (next?.querySelector('.rig-name') || this.titleEl).focus();
  }

  async signOut() {
    this.signOutBtn.disabled = true;
    this.dead = true;
    clearTimeout(this.timer);
    try {
      await api.signOut();
    } catch {
      // The token is dropped below whatever the service said.
    }
    api.clearToken();
    show(new SignInView('You have signed out.'));
  }

  async signOutEverywhere() {
    await api.signOutEverywhere();
    this.dead = true;
    clearTimeout(this.timer);
    api.clearToken();
    show(new SignInView('You have signed out on every computer, phone and browser.'));
  }

  destroy() {
    this.dead = true;
    clearTimeout(this.timer);
    document.removeEventListener('visibilitychange', this.onVisible);
    this.scheme.removeEventListener('change', this.onScheme);
    for (const card of this.cards.values()) card.destroy();
    this.cards.clear();
  }
}

// The account's password and sessions, folded away below the rigs.
class AccountPanel {
  constructor(onSignOutEverywhere) {
    this.current = el('input', { id: 'current-password', type: 'password', autocomplete: 'current-password', required: true });
    this.next = el('input', { id: 'new-password', type: 'password', autocomplete: 'new-password', required: true, minlength: 8 });
    this.changeBtn = el('button', { type: 'submit', class: 'btn' }, 'Change password');
    this.changeMsg = el('p', { class: 'form-error', role: 'status' });
    this.form = el('form', { class: 'account-form' },
      el('h2', {}, 'Change password'),
      el('label', { for: 'current-password' }, 'Current password'), this.current,
      el('label', { for: 'new-password' }, 'New password (8 characters or more)'), this.next,
      this.changeMsg,
      el('div', { class: 'form-buttons' }, this.changeBtn));
    this.form.addEventListener('submit', (e) => {
      e.preventDefault();
      this.change();
    });

    this.everywhereBtn = el('button', { type: 'button', class: 'btn' }, 'Sign out everywhere');
    this.everywhereMsg = el('p', { class: 'form-error', role: 'status' });
    this.everywhereBtn.addEventListener('click', async () => {
      this.everywhereBtn.disabled = true;
      this.everywhereMsg.textContent = '';
      try {
        await onSignOutEverywhere();
      } catch (e) {
        this.everywhereMsg.textContent = e.message;
        this.everywhereBtn.disabled = false;
      }
    });

    this.root = el('details', { class: 'account-panel' },
      el('summary', {}, 'Account and security'),
      this.form,
      el('section', { class: 'account-form' },
        el('h2', {}, 'Sessions'),
        el('p', {}, 'Ends every sign-in of this account: browsers, phones and the Tolva Miner app on every computer, this one included. Rigs stop reporting until the app signs in again.'),
        this.everywhereMsg,
        el('div', { class: 'form-buttons' }, this.everywhereBtn)));
  }

  async change() {
    this.changeMsg.textContent = '';
    this.changeMsg.classList.remove('ok');
    this.changeBtn.disabled = true;
    try {
      await api.changePassword(this.current.value, this.next.value);
      this.current.value = this.next.value = '';
      this.changeMsg.textContent = 'Password changed. Every other sign-in of this account has ended, the app on your computers included: sign in there with the new password.';
      this.changeMsg.classList.add('ok');
    } catch (e) {
      this.changeMsg.textContent = e.message;
    } finally {
      this.changeBtn.disabled = false;
    }
  }
}

api.whenSessionEnds(() => show(new SignInView('Your session has ended. Please sign in again.')));
addEventListener('hashchange', route);
route();
