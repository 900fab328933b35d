// The speed chart of one rig, drawn with uPlot.

import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import { fmtHps, chartSeries } from './format.js';

const HEIGHT = 170;

function themeColour(name) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

function options(width) {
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
    scales: {
      x: { time: true },
      y: { range: (u, min, max) => [0, max > 0 ? max * 1.15 : 1] },
    },
    series: [
      {},
      { label: 'Speed', stroke: line, fill, width: 2, spanGaps: false, value: (u, v) => fmtHps(v) },
    ],
    axes: [
      { ...axis },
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
    const opts = options(this.width);
    opts.scales.x.range = () => this.range;
    this.plot = new uPlot(opts, this.data, this.box);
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
