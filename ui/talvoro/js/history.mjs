// History of one reading (closed minutes of a day, or hours of the month)
// drawn with the charting library, and its knowledge-base description.
import { el, setText } from './dom.mjs';
import { axisFormatter, decodeUtf16Hex, formatNumber, formatTime, historyDate, historySeries, parseJson } from './format.mjs';
import { t, unitText } from './i18n.mjs';

export class HistoryView {
    constructor(bridge, dialog) {
        this.bridge = bridge;
        this.dialog = dialog;
        this.title = dialog.querySelector('#history-title');
        this.range = dialog.querySelector('#history-range');
        this.chart = dialog.querySelector('#history-chart');
        this.status = dialog.querySelector('#history-status');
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
    }

    async loadHistory() {
        const sel = this.selection;
        const id = ++this.request;
        const date = this.range.value === 'month' ? 'month' : historyDate(new Date(), Number(this.range.value));
        this.clearGraph();
        setText(this.status, t('loading'));
        const res = await this.bridge.call('doLoadGlobalHistoryData',
            JSON.stringify({ date, hwname: sel.hwName, pgroup: sel.group, pname: sel.name }));
        if (id !== this.request) return;  // a newer request replaced this one
        const answer = res.ok ? parseJson(res.text) : undefined;
        if (answer === undefined) {
            setText(this.status, t('historyError'));
            return;
        }
        const rows = historySeries(answer, date);
        if (!rows.some((r) => r[1] !== null)) {
            setText(this.status, t('historyEmpty'));
            return;
        }
        setText(this.status, '');
        this.draw(rows, sel);
    }

    draw(rows, sel) {
        const unit = unitText(sel.unit);
        const label = unit ? `${sel.name} (${unit})` : sel.name;
        this.chart.hidden = false;  // the chart takes the size of its visible box
        if (typeof window.Dygraph === 'function') {
            let lo = Infinity, hi = -Infinity;
            for (const [, v] of rows) {
                if (v === null) continue;
                lo = Math.min(lo, v[0]);
                hi = Math.max(hi, v[2]);
            }
            const format = axisFormatter(sel.unit, lo, hi);
            const month = this.range.value === 'month';
            const axisLabel = (v) => {
                const [n, suffix, u] = format(v);
                const shownUnit = unitText(u);
                return `${n}${suffix ? t(`suffix_${suffix}`) : ''}${shownUnit ? ` ${shownUnit}` : ''}`;
            };
            this.graph = new window.Dygraph(this.chart, rows, {
                labels: [t('colTime'), label],
                customBars: true,
                connectSeparatedPoints: false,
                drawPoints: rows.length < 60,
                legend: 'follow',
                colors: ['#2f6fb0'],
                axisLabelFontSize: 12,
                axes: {
                    y: { axisLabelWidth: 72, axisLabelFormatter: axisLabel, valueFormatter: (v) => (unit ? `${formatNumber(v)} ${unit}` : formatNumber(v)) },
                    // Times and dates as numbers, the same in both languages.
                    x: {
                        axisLabelWidth: 56,
                        axisLabelFormatter: (d) => (month ? formatTime(d).slice(5, 10).split('-').reverse().join('.') : formatTime(d).slice(11, 16)),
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
            table.append(el('tr', {}, el('td', { text: formatTime(when) }), ...v.map((x) => el('td', { text: formatNumber(x) }))));
        }
        this.chart.append(table);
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
