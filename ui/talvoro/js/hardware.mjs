// Device panels of the annotated hardware list. Panels and rows are built
// once and then updated in place every sync, so a cycle with thousands of
// readings only changes the texts, classes and paths that moved.
import { el, svg, setText } from './dom.mjs';
import { formatReading, levelClass, levelRank, sparklinePath, unitFor } from './format.mjs';
import { t } from './i18n.mjs';

const SPARK_W = 60;
const SPARK_H = 16;
const BUILD_SLICE_MS = 25;

function text(v) {
    return typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v);
}

// Panels are told apart by type, name and id (two identical disks share a name).
function deviceKey(device) {
    return `${text(device.type)}\u0001${text(device.name)}\u0001${text(device.id)}`;
}

let template = null;

function readingTemplate() {
    if (!template) {
        const spark = svg('svg', { class: 'spark', viewBox: `-1 -1 ${SPARK_W + 2} ${SPARK_H + 2}`, width: SPARK_W, height: SPARK_H, 'aria-hidden': 'true' });
        spark.append(svg('path', { d: '' }));
        template = el('li', {}, el('button', { type: 'button', className: 'reading' },
            el('span', { className: 'reading-name' }), el('span', { className: 'value' }), spark));
    }
    return template;
}

export class HardwareView {
    constructor(container, summary, onSelect, onTotals) {
        this.container = container;
        this.summary = summary;
        this.onSelect = onSelect;
        this.onTotals = onTotals;
        this.list = [];
        this.resume = 0;
        this.started = 0;
        this.devices = new Map();
        // One listener for all rows; each row's button maps to what it opens.
        this.selections = new WeakMap();
        container.addEventListener('click', (ev) => {
            const button = ev.target instanceof Element ? ev.target.closest('button.reading') : null;
            const selection = button && this.selections.get(button);
            if (selection) this.onSelect(selection);
        });
        this.empty = el('p', { className: 'empty', text: t('noDevices') });
        container.append(this.empty);
    }

    // Texts that depend on the language are written again at the next update.
    relabel() {
        setText(this.empty, t('noDevices'));
        for (const view of this.devices.values()) view.deviatedCount = null;
    }

    // Takes the list of a sync. Panels of new devices are first built
    // detached, in slices of at most BUILD_SLICE_MS that each run in a task of
    // their own, so the first sync of a large machine does not block the page;
    // then all panels are updated and placed in one pass.
    update(list) {
        this.list = Array.isArray(list) ? list : [];
        this.started = performance.now();
        clearTimeout(this.resume);
        this.render();
    }

    render() {
        const sliceStart = performance.now();
        for (const device of this.list) {
            if (device === null || typeof device !== 'object') continue;
            const key = deviceKey(device);
            if (this.devices.has(key)) continue;
            if (performance.now() - sliceStart > BUILD_SLICE_MS) {
                this.resume = setTimeout(() => this.render(), 0);
                return;
            }
            const view = this.createDevice(text(device.type), text(device.name));
            this.updateDevice(view, device);
            this.devices.set(key, view);
        }
        const seen = new Set();
        let readings = 0, alarms = 0, warnings = 0, index = 0;
        for (const device of this.list) {
            if (device === null || typeof device !== 'object') continue;
            const key = deviceKey(device);
            if (seen.has(key)) continue;
            seen.add(key);
            const view = this.devices.get(key);
            const counts = this.updateDevice(view, device);
            readings += counts.readings;
            alarms += counts.alarms;
            warnings += counts.warnings;
            if (this.container.children[index] !== view.panel) this.container.insertBefore(view.panel, this.container.children[index] ?? null);
            index++;
        }
        for (const [key, view] of this.devices) {
            if (!seen.has(key)) {
                view.panel.remove();
                this.devices.delete(key);
            }
        }
        if (seen.size === 0) this.container.append(this.empty);
        else this.empty.remove();
        setText(this.summary, t('summary', { devices: seen.size, readings, alarms, warnings }));
        this.summary.className = alarms ? 'summary level-alarm' : warnings ? 'summary level-warning' : 'summary';
        this.container.dataset.renderMs = (performance.now() - this.started).toFixed(2);
        this.onTotals({ alarms, warnings });
    }

    createDevice(type, name) {
        const nameEl = el('h3', { className: 'device-name', text: name || type });
        const deviated = el('span', { className: 'deviated' });
        const panel = el('section', { className: 'device', 'data-type': type },
            el('header', {}, nameEl, el('span', { className: 'device-type', text: type }), deviated));
        return { panel, deviated, type, name, groups: new Map(), readings: new Map(), deviatedCount: null };
    }

    updateDevice(view, device) {
        const seen = new Set();
        let rank = 0, alarms = 0, warnings = 0, readings = 0;
        const place = (param, kind) => {
            if (param === null || typeof param !== 'object') return;
            const name = text(param.name);
            // Drive-health rows have no group; the program rates and stores them as "Status".
            const group = kind === 'additional' ? 'Status' : text(param.group);
            const key = `${kind}\u0001${text(param.id) || name}`;
            if (seen.has(key)) return;
            seen.add(key);
            let row = view.readings.get(key);
            if (row && row.group !== group) {
                row.node.remove();
                row = undefined;
            }
            if (!row) {
                row = this.createReading(view, kind, name, group);
                view.readings.set(key, row);
            }
            this.updateReading(row, param);
            readings++;
            const r = levelRank(param.level);
            if (r === 2) alarms++;
            else if (r === 1) warnings++;
            if (r > rank) rank = r;
        };
        for (const param of Array.isArray(device.info) ? device.info : []) place(param, 'info');
        for (const param of Array.isArray(device.additional) ? device.additional : []) place(param, 'additional');
        for (const [key, row] of view.readings) {
            if (!seen.has(key)) {
                row.node.remove();
                view.readings.delete(key);
            }
        }
        for (const [group, g] of view.groups) {
            if (!g.list.firstChild) {
                g.section.remove();
                view.groups.delete(group);
            }
        }
        const count = typeof device.deviated_count === 'number' ? device.deviated_count : 0;
        if (view.deviatedCount !== count) {
            view.deviatedCount = count;
            setText(view.deviated, t('deviated', { n: count }));
            view.deviated.classList.toggle('nonzero', count > 0);
        }
        const cls = ['device', rank === 2 ? 'has-alarm' : rank === 1 ? 'has-warning' : ''].join(' ').trim();
        if (view.panel.className !== cls) view.panel.className = cls;
        return { readings, alarms, warnings };
    }

    createReading(view, kind, name, group) {
        let g = view.groups.get(group);
        if (!g) {
            const list = el('ul', { className: 'readings' });
            const section = el('div', { className: 'group' }, el('h4', { text: group || '–' }), list);
            view.panel.append(section);
            g = { section, list };
            view.groups.set(group, g);
        }
        const unit = unitFor(view.type, group, name);
        // Rows are cloned from one template: thousands of them are built on the first sync.
        const node = readingTemplate().cloneNode(true);
        const button = node.firstChild;
        const [nameEl, value, spark] = button.children;
        nameEl.textContent = name;
        const path = spark.firstChild;
        const selection = {
            hwName: view.name, hwType: kind === 'additional' ? 'Storage' : view.type, group, name, unit,
        };
        this.selections.set(button, selection);
        g.list.append(node);
        return { node, button, value, path, unit, group, valueText: null, cls: null, d: null };
    }

    updateReading(row, param) {
        const valueText = formatReading(param.value, row.unit);
        if (row.valueText !== valueText) {
            row.valueText = valueText;
            row.value.textContent = valueText;
        }
        const cls = `reading ${levelClass(param.level)}`;
        if (row.cls !== cls) {
            row.cls = cls;
            row.button.className = cls;
        }
        const d = sparklinePath(param.history, SPARK_W, SPARK_H);
        if (row.d !== d) {
            row.d = d;
            row.path.setAttribute('d', d);
        }
    }
}
