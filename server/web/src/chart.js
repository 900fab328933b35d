// The speed chart of one rig, drawn with uPlot, with its pauses shaded
// behind the line; hovering a pause tells its reason.

import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import { fmtHps, chartSeries, pauseSpans, pauseText, clockHM } from './format.js';
import { el } from './dom.js';

const HEIGHT = 170;

function themeColour(name) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

// A pause shorter than this still shows as a band this wide, in seconds.
const MIN_PAUSE_SECS = 60;

/** Draws the chart's pauses as bands behind its axes and line. */
function pauseBands(chart) {
  return {
    hooks: {
      drawClear: [(u) => {
        if (!chart.spans.length) return;
        const { ctx } = u;
        const { top, height } = u.bbox;
        ctx.save();
        ctx.fillStyle = themeColour('--paused-fill');
        for (const s of chart.spans) {
          const x0 = u.valToPos(s.from, 'x', true);
          const x1 = u.valToPos(Math.max(s.to, s.from + MIN_PAUSE_SECS), 'x', true);
          ctx.fillRect(x0, top, Math.max(2, x1 - x0), height);
        }
        ctx.restore();
      }],
      setCursor: [(u) => chart.pointAt(u)],
    },
  };
}

function options(width, chart) {
  const text = themeColour('--muted');
  const grid = themeColour('--grid');
  const line = themeColour('--accent');
  const fill = themeColour('--accent-fill');
  const axis = { stroke: text, grid: { stroke: grid, width: 1 }, ticks: { stroke: grid, width: 1 }, font: '11px system-ui, sans-serif' };
  return {
    width,
    height: HEIGHT,
    cursor: { drag: { x: false, y: false }, points: { size: 6 } },
    legend: { show: false },
    plugins: [pauseBands(chart)],
    scales: {
      x: { time: true },
      y: { range: (u, min, max) => [0, max > 0 ? max * 1.15 : 1] },
    },
    series: [
      {},
      { label: 'Speed', stroke: line, fill, width: 2, spanGaps: false, value: (u, v) => fmtHps(v) },
    ],
    axes: [
      // The same 24-hour clock as the list of pauses under the chart.
      { ...axis, values: (u, vals) => vals.map((v) => clockHM(v)) },
      { ...axis, size: 64, values: (u, vals) => vals.map((v) => fmtHps(v)) },
    ],
  };
}

/**
 * A chart inside `box` showing `history` over the last `span` seconds up to
 * the service's `now`. Follows the box's width; recreated when the colour
 * scheme changes so its colours follow the page's.
 */
export class SpeedChart {
  constructor(box) {
    this.box = box;
    this.plot = null;
    this.spans = [];
    // The reason of the pause under the pointer; the list beside the chart
    // tells the same to everyone, so this stays out of the accessibility tree.
    this.tip = el('div', { class: 'chart-tip', 'aria-hidden': 'true' });
    this.tip.hidden = true;
    this.data = [[], []];
    this.range = [0, 1];
    this.width = 0;
    this.observer = new ResizeObserver(() => this.fit());
    this.observer.observe(box);
  }

  currentWidth() {
    return Math.max(200, Math.floor(this.box.clientWidth));
  }

  set(history, now, span) {
    this.data = chartSeries(history, now, span);
    this.spans = pauseSpans(history, now, span);
    this.range = [now - span, now];
    if (!this.plot) {
      this.rebuild();
      return;
    }
    this.plot.batch(() => {
      this.plot.setData(this.data, false);
      this.plot.setScale('x', { min: this.range[0], max: this.range[1] });
    });
  }

  rebuild() {
    if (this.plot) this.plot.destroy();
    this.width = this.currentWidth();
    const opts = options(this.width, this);
    opts.scales.x.range = () => this.range;
    this.plot = new uPlot(opts, this.data, this.box);
    this.plot.over.append(this.tip);
  }

  /** Shows the reason of the pause under the pointer, if any. */
  pointAt(u) {
    const left = u.cursor.left;
    const t = left == null || left < 0 ? null : u.posToVal(left, 'x');
    const span = t === null ? null
      : this.spans.find((s) => t >= s.from && t <= Math.max(s.to, s.from + MIN_PAUSE_SECS));
    this.tip.hidden = !span;
    if (!span) return;
    this.tip.textContent = pauseText(span);
    // Beside the pointer, on whichever side has room.
    const right = left > u.over.clientWidth / 2;
    this.tip.style.left = right ? '' : `${left + 10}px`;
    this.tip.style.right = right ? `${u.over.clientWidth - left + 10}px` : '';
  }

  fit() {
    if (!this.plot) return;
    const w = this.currentWidth();
    if (w === this.width) return;
    this.width = w;
    this.plot.setSize({ width: w, height: HEIGHT });
  }

  destroy() {
    this.observer.disconnect();
    if (this.plot) this.plot.destroy();
    this.plot = null;
  }
}
