// History of one reading (closed minutes of a day, or hours of the month)
// drawn with the charting library, and its knowledge-base description.
import { el, setText } from './dom.mjs';
import { axisTicks, decodeUtf16Hex, formatReading, formatTime, historyDate, historySeries, parseJson, sizeCode } from './format.mjs';
import { t, unitText } from './i18n.mjs';

const MINUTE_MS = 60000;
const HOUR_MS = 3600000;

// Rows [Date, value] in time order with a null row wherever a period (a
// minute of a day, an hour of the month) is missing, so that the chart
// draws a gap instead of joining the points across it.
export function withGaps(rows, stepMs) {
    const out = [];
    for (const row of rows) {
        const last = out.length ? out[out.length - 1][0].getTime() : null;
        if (last !== null && row[0].getTime() - last > 1.5 * stepMs) out.push([new Date(last + stepMs), null]);
        out.push(row);
    }
    return out;
}

const pad = (n) => String(n).padStart(2, '0');
const dayText = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

// The dates a chart covers: one day, or the first and the last.
export function periodText(rows) {
    if (!rows.length) return '';
    const first = dayText(rows[0][0]), last = dayText(rows[rows.length - 1][0]);
    return first === last ? first : `${first} – ${last}`;
}

// Time-axis ticks between min and max (ms) for a chart pixels wide: on whole
// local minutes for a day (labels "HH:MM"), on whole hours or days for the
// month (labels "dd.mm HH:00" or "dd.mm"), spaced so that labels never
// overlap, and never two ticks with one label.
export function timeTicks(min, max, pixels, month) {
    if (!Number.isFinite(min) || !Number.isFinite(max) || max < min) return [];
    const steps = month ? [60, 120, 180, 360, 720, 1440, 2880, 7 * 1440, 14 * 1440]
        : [1, 2, 5, 10, 15, 20, 30, 60, 120, 180, 240, 360, 720, 1440];
    const room = Math.max(1, Math.floor(pixels / (month ? 90 : 50)));
    const span = Math.max(0, max - min) / MINUTE_MS;
    const step = steps.find((s) => span / s < room) ?? steps[steps.length - 1];
    const start = new Date(min);
    const ticks = [];
    let lastLabel = null;
    const push = (when) => {
        const label = !month ? `${pad(when.getHours())}:${pad(when.getMinutes())}`
            : step < 1440 ? `${pad(when.getDate())}.${pad(when.getMonth() + 1)} ${pad(when.getHours())}:00`
                : `${pad(when.getDate())}.${pad(when.getMonth() + 1)}`;
        if (label !== lastLabel) ticks.push({ v: when.getTime(), label });
        lastLabel = label;
    };
    if (step < 1440) {
        // Local minutes since the first day's midnight, so ticks fall on the
        // clock's whole minutes and hours in any time zone.
        const y = start.getFullYear(), mo = start.getMonth(), d = start.getDate();
        const fromMidnight = start.getHours() * 60 + start.getMinutes() + (start.getSeconds() || start.getMilliseconds() ? 1 : 0);
        for (let m = Math.ceil(fromMidnight / step) * step; ; m += step) {
            const when = new Date(y, mo, d, 0, m);
            if (when.getTime() > max || ticks.length > 200) break;
            push(when);
        }
    } else {
        const days = step / 1440;
        let first = new Date(start.getFullYear(), start.getMonth(), start.getDate());
        if (first.getTime() < min) first = new Date(start.getFullYear(), start.getMonth(), start.getDate() + 1);
        for (let k = 0; ; k += days) {
            const when = new Date(first.getFullYear(), first.getMonth(), first.getDate() + k);
            if (when.getTime() > max || ticks.length > 200) break;
            push(when);
        }
    }
    return ticks;
}

// The words for a drawn history: the reading, the time it covers, its lowest
// and highest value and the latest average. Returns the text before the
// reading's name, the name (the program's text) and the text after it.
export function chartSummary(rows, sel, month) {
    const stored = rows.filter((r) => r[1] !== null);
    if (!stored.length) return ['', '', ''];
    const when = (row) => formatTime(row[0]).slice(0, month ? 13 : 16) + (month ? ':00' : '');
    let lo = Infinity, hi = -Infinity;
    for (const [, v] of stored) {
        lo = Math.min(lo, v[0]);
        hi = Math.max(hi, v[2]);
    }
    const [before, after] = t('chartSummary', {
        reading: '\u0001', from: when(stored[0]), to: when(stored[stored.length - 1]),
        min: formatReading(lo, sel.unit), max: formatReading(hi, sel.unit), latest: formatReading(stored[stored.length - 1][1][1], sel.unit),
    }).split('\u0001');
    const core = sel.core ? `${t('core', { n: sel.core })} · ` : '';
    return [before + core, sel.name, after ?? ''];
}

export class HistoryView {
    constructor(bridge, dialog) {
        this.bridge = bridge;
        this.dialog = dialog;
        this.title = dialog.querySelector('#history-title');
        this.range = dialog.querySelector('#history-range');
        this.chart = dialog.querySelector('#history-chart');
        this.status = dialog.querySelector('#history-status');
        this.summary = dialog.querySelector('#history-summary');
        this.description = dialog.querySelector('#history-description');
        this.graph = null;
        this.selection = null;
        this.request = 0;
        this.range.addEventListener('change', () => this.loadHistory());
        dialog.querySelector('#history-close').addEventListener('click', () => this.close());
        dialog.addEventListener('close', () => this.clearGraph());
    }

    // Device title and reading (the program's texts), and for a core's row which core.
    setHeading(sel) {
        const device = el('span', { translate: 'no', text: typeof sel.title === 'function' ? sel.title() : sel.hwName });
        const reading = el('span', { translate: 'no', text: sel.name });
        const [before, middle, after] = t('historyOf', { device: '\u0001', reading: '\u0002' }).split(/[\u0001\u0002]/);
        const core = sel.core ? `${t('core', { n: sel.core })} · ` : '';
        this.title.replaceChildren(before, device, middle + core, reading, after ?? '');
    }

    relabel() {
        if (!this.dialog.open || !this.selection) return;
        this.setHeading(this.selection);
        this.loadHistory();
        this.loadDescription();
    }

    open(selection) {
        this.selection = selection;
        this.setHeading(selection);
        this.range.value = '0';
        if (!this.dialog.open) this.dialog.showModal();
        this.loadHistory();
        this.loadDescription();
    }

    close() {
        if (this.dialog.open) this.dialog.close();
    }

    clearGraph() {
        if (this.graph) {
            this.graph.destroy();
            this.graph = null;
        }
        this.chart.replaceChildren();
        this.chart.hidden = true;
        this.chart.removeAttribute('role');
        this.chart.removeAttribute('aria-labelledby');
        this.summary.replaceChildren();
    }

    // The rows of one day or of the month; undefined when the answer is not JSON.
    async loadRows(sel, date) {
        const res = await this.bridge.call('doLoadGlobalHistoryData',
            JSON.stringify({ date, hwname: sel.hwName, pgroup: sel.group, pname: sel.name }));
        const answer = res.ok ? parseJson(res.text) : undefined;
        return answer === undefined ? undefined : historySeries(answer, date);
    }

    async loadHistory() {
        const sel = this.selection;
        const id = ++this.request;
        const date = this.range.value === 'month' ? 'month' : historyDate(new Date(), Number(this.range.value));
        this.clearGraph();
        setText(this.status, t('loading'));
        const rows = await this.loadRows(sel, date);
        if (id !== this.request) return;  // a newer request replaced this one
        if (rows === undefined) {
            setText(this.status, t('historyError'));
            return;
        }
        const stored = (r) => r !== undefined && r.some((row) => row[1] !== null);
        if (!stored(rows)) {
            if (date === 'month') {
                setText(this.status, t('historyMonthEmpty'));
                return;
            }
            if (this.range.value !== '0') {
                setText(this.status, t('historyEmpty'));
                return;
            }
            // Just after midnight today has no closed minute yet: yesterday's
            // minutes are offered, when there are any.
            const yesterday = await this.loadRows(sel, historyDate(new Date(), 1));
            if (id !== this.request) return;
            if (!stored(yesterday)) {
                setText(this.status, t('historyRecentEmpty'));
                return;
            }
            this.status.replaceChildren(`${t('historyTodayEmpty')} `, el('button', {
                type: 'button', className: 'secondary', text: t('showYesterday'),
                onclick: () => {
                    this.range.value = '1';
                    this.loadHistory();
                },
            }));
            return;
        }
        setText(this.status, '');
        this.draw(withGaps(rows, date === 'month' ? HOUR_MS : MINUTE_MS), sel);
    }

    draw(rows, sel) {
        // Sizes are scaled per value (MB … TB), so their title names no unit
        // and their values are formatted like the panels' readings.
        const unit = sizeCode(sel.unit) ? '' : unitText(sel.unit);
        const label = unit ? `${sel.name} (${unit})` : sel.name;
        this.chart.hidden = false;  // the chart takes the size of its visible box
        if (typeof window.Dygraph === 'function') {
            let lo = Infinity, hi = -Infinity;
            for (const [, v] of rows) {
                if (v === null) continue;
                lo = Math.min(lo, v[0]);
                hi = Math.max(hi, v[2]);
            }
            const month = this.range.value === 'month';
            const stepMs = month ? HOUR_MS : MINUTE_MS;
            // Half a period of room on both sides (a whole one around a single
            // period), so that the first and last points and their ticks show
            // instead of being cut at the edges or on an axis of zero width.
            const first = rows[0][0].getTime(), last = rows[rows.length - 1][0].getTime();
            const room = first === last ? stepMs : stepMs / 2;
            const dateWindow = [first - room, last + room];
            const axisLabel = ({ text, suffix, unit: u }) => {
                const shownUnit = unitText(u);
                return `${text}${suffix ? t(`suffix_${suffix}`) : ''}${shownUnit ? ` ${shownUnit}` : ''}`;
            };
            const valueTicks = (min, max, pixels) => axisTicks(sel.unit, min, max, pixels).map((tick) => ({ v: tick.v, label: axisLabel(tick) }));
            // The value labels stay on one line: the axis is as wide as the
            // longest of them (the chart adds some room above and below the values).
            const pad = (hi - lo) / 10;
            const axisWidth = Math.max(48, Math.ceil(Math.max(...valueTicks(lo - pad, hi + pad, 300).map((tick) => this.textWidth(tick.label)))) + 10);
            // The drawing is one image to assistive technology, told in words
            // (a hidden element, so that the reading's name keeps translate="no").
            const [before, name, after] = chartSummary(rows, sel, month);
            this.summary.replaceChildren(before, el('span', { translate: 'no', text: name }), after);
            this.chart.setAttribute('role', 'img');
            this.chart.setAttribute('aria-labelledby', 'history-summary');
            this.graph = new window.Dygraph(this.chart, rows, {
                labels: [t('colTime'), label],
                xlabel: periodText(rows),
                dateWindow,
                customBars: true,
                connectSeparatedPoints: false,
                drawGapEdgePoints: true,  // a period alone between gaps is a point, not nothing
                drawPoints: rows.length < 60,
                legend: 'follow',
                colors: ['#2f6fb0'],
                axisLabelFontSize: 12,
                axes: {
                    y: { axisLabelWidth: axisWidth, ticker: valueTicks, valueFormatter: (v) => formatReading(v, sel.unit) },
                    // Times and dates as numbers, the same in both languages.
                    x: {
                        axisLabelWidth: month ? 90 : 56,
                        ticker: (min, max, pixels) => timeTicks(min, max, pixels, month),
                        valueFormatter: (ms) => formatTime(new Date(ms)).slice(0, month ? 13 : 16),
                    },
                },
            });
            return;
        }
        // Without the charting library the points are listed as a table.
        const table = el('table', { className: 'history-table' },
            el('tr', {}, el('th', { text: t('colTime') }), el('th', { text: t('appMin') }), el('th', { text: t('average') }), el('th', { text: t('appMax') })));
        for (const [when, v] of rows) {
            if (v === null) continue;
            table.append(el('tr', {}, el('td', { text: formatTime(when) }), ...v.map((x) => el('td', { text: formatReading(x, sel.unit) }))));
        }
        this.chart.append(table);
    }

    // Width in pixels of a value label as the chart writes it (12 px, the page's font).
    textWidth(text) {
        if (!this.measure) this.measure = document.createElement('canvas').getContext('2d');
        this.measure.font = `12px ${getComputedStyle(this.chart).fontFamily}`;
        return this.measure.measureText(text).width;
    }

    async loadDescription() {
        const sel = this.selection;
        setText(this.description, t('loading'));
        const res = await this.bridge.call('doLoadParameterDescription',
            JSON.stringify({ hwtype: sel.hwType, pgroup: sel.group, pname: sel.name }));
        if (this.selection !== sel) return;
        // "" answers a malformed query and "{}" a reading the knowledge base does not know.
        const decoded = res.ok && res.text !== '{}' ? decodeUtf16Hex(res.text.trim()) : null;
        setText(this.description, decoded ? decoded : t('descriptionNone'));
        if (decoded) this.description.setAttribute('translate', 'no');
        else this.description.removeAttribute('translate');
    }
}
