// Device panels of the annotated hardware list (panels.mjs decides which
// objects share a panel). Panels and rows are built once and then updated in
// place every sync, so a cycle with thousands of readings only changes the
// texts, classes and paths that moved. Panels out of sight (the browser skips
// their rendering, see "content-visibility" in the style sheet) are not
// touched at all: they keep the panel data of the latest sync and are brought
// up to date when they come into sight.
import { el, svg, setText } from './dom.mjs';
import { formatReading, levelClass, sparklinePath, unitFor } from './format.mjs';
import { groupText, levelWord, t, typeText } from './i18n.mjs';
import { buildLayout, isUnnamed } from './panels.mjs';

const SPARK_W = 60;
const SPARK_H = 16;
// The program's histories hold twelve samples; sparklines keep that spacing.
const SPARK_SLOTS = 12;
const BUILD_SLICE_MS = 25;

let template = null;

function readingTemplate() {
    if (!template) {
        const spark = svg('svg', { class: 'spark', viewBox: `-1 -1 ${SPARK_W + 2} ${SPARK_H + 2}`, width: SPARK_W, height: SPARK_H, 'aria-hidden': 'true' });
        spark.append(svg('path', { d: '' }));
        template = el('li', {}, el('button', { type: 'button', className: 'reading' },
            el('span', { className: 'reading-name' }), el('span', { className: 'value' }), spark,
            // The level in words for assistive technology; the eye has the colours.
            el('span', { className: 'level-word sr-only' })));
    }
    return template;
}

// What a panel is titled by: the device's name when it tells which device it
// is, else the disk's id ("/dev/vda") or the device type.
export function panelTitle(panel) {
    if (!isUnnamed(panel.name)) return { text: panel.name, own: false };
    if (panel.type === 'Storage' && panel.id) return { text: panel.id, own: false };
    return { text: typeText(panel.type) || t('unavailable'), own: true };
}

export class HardwareView {
    constructor(container, summary, onSelect, onTotals) {
        this.container = container;
        this.summary = summary;
        this.onSelect = onSelect;
        this.onTotals = onTotals;
        this.layout = { panels: [], totals: { devices: 0, readings: 0, alarms: 0, warnings: 0 } };
        this.resume = 0;
        this.resumeFrame = 0;
        this.started = 0;
        this.views = new Map();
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

    // Writes every text of the page's own words again in the current language.
    relabel() {
        setText(this.empty, t('noDevices'));
        for (const view of this.views.values()) {
            view.deviatedCount = null;
            view.shown = null;
            this.setTitle(view);
            setText(view.typeEl, typeText(view.type));
            for (const [group, g] of view.groups) setText(g.heading, groupText(group) || '–');
            for (const row of view.rows.values()) {
                row.valueText = null;
                row.cls = null;
                if (row.core) setText(row.nameEl, t('core', { n: row.core }));
            }
            // Panels out of sight too: a language switch is rare, and no panel
            // may keep words of the other language until it is scrolled to.
            if (view.latest) this.updatePanel(view, view.latest);
        }
        this.render();
    }

    // Takes the list of a sync. Panels of new devices are built in slices of
    // at most BUILD_SLICE_MS that each run in a task of their own and put on
    // the page at once, so the first sync of a large machine does not block
    // the page and each frame lays out only the panels of one slice; then all
    // panels are updated and put in list order in one pass.
    update(list) {
        this.started = performance.now();
        this.layout = buildLayout(list);
        cancelAnimationFrame(this.resumeFrame);
        clearTimeout(this.resume);
        // The first slice counts the layout's time too.
        this.render(this.started);
    }

    // Where a reading of a stored record is shown now: its panel's title, for a
    // tracked-application comparison row or an event.
    titleOf(hwKey, group, name) {
        for (const panel of this.layout.panels) {
            for (const r of panel.readings) {
                if (r.hwKey === hwKey && r.group === group && r.name === name) {
                    return { device: panelTitle(panel).text, reading: r.core ? `${t('core', { n: r.core })} · ${name}` : name };
                }
            }
        }
        return null;
    }

    // The title of the device of a stored event: its name, or for a device
    // without one the title of the one panel of that type carrying the reading.
    deviceTitle(name, type, reading) {
        if (!isUnnamed(name)) return name;
        const matches = this.layout.panels.filter((p) => p.name === name && (p.type === type || p.type === 'Storage' && type === 'Storage') &&
            p.readings.some((r) => r.name === reading));
        return matches.length === 1 ? panelTitle(matches[0]).text : typeText(type) || t('unavailable');
    }

    render(sliceStart = performance.now()) {
        this.unavailable = t('unavailable');
        const { panels, totals } = this.layout;
        for (const panel of panels) {
            if (this.views.has(panel.key)) continue;
            if (performance.now() - sliceStart > BUILD_SLICE_MS) {
                // The next slice after the next frame, so that each frame lays out one slice.
                this.resumeFrame = requestAnimationFrame(() => { this.resume = setTimeout(() => this.render(), 0); });
                return;
            }
            const view = this.createPanel(panel);
            this.updatePanel(view, panel);
            this.views.set(panel.key, view);
            this.empty.remove();
            this.container.append(view.panel);
        }
        const seen = new Set();
        let index = 0;
        for (const panel of panels) {
            seen.add(panel.key);
            const view = this.views.get(panel.key);
            if (view.skipped) view.shown = null;
            else if (view.shown !== panel) this.updatePanel(view, panel);
            view.latest = panel;
            if (this.container.children[index] !== view.panel) this.container.insertBefore(view.panel, this.container.children[index] ?? null);
            index++;
        }
        for (const [key, view] of this.views) {
            if (!seen.has(key)) {
                view.panel.remove();
                this.views.delete(key);
            }
        }
        if (panels.length === 0) this.container.append(this.empty);
        else this.empty.remove();
        // Devices as the user sees them: one panel per disk and per processor with its cores.
        setText(this.summary, t('summary', { ...totals, devices: panels.length }));
        this.summary.className = totals.alarms ? 'summary level-alarm' : totals.warnings ? 'summary level-warning' : 'summary';
        this.container.dataset.renderMs = (performance.now() - this.started).toFixed(2);
        this.onTotals(totals);
    }

    setTitle(view) {
        const title = panelTitle(view);
        setText(view.nameEl, title.text);
        if (title.own) view.nameEl.removeAttribute('translate');
        else view.nameEl.setAttribute('translate', 'no');
    }

    createPanel(panel) {
        const nameEl = el('h3', { className: 'device-name' });
        const typeEl = el('span', { className: 'device-type', text: typeText(panel.type) });
        const deviated = el('span', { className: 'deviated' });
        // A disk shows its id, beside its name or as its title.
        const idEl = panel.type === 'Storage' && panel.id && panelTitle(panel).text !== panel.id
            ? el('code', { className: 'device-id', translate: 'no', text: panel.id }) : null;
        const section = el('section', { className: 'device', 'data-type': panel.type },
            el('header', {}, nameEl, idEl, typeEl, deviated));
        const view = {
            panel: section, nameEl, typeEl, deviated, type: panel.type, name: panel.name, id: panel.id,
            groups: new Map(), rows: new Map(), deviatedCount: null,
            // skipped: the browser does not render the panel; shown: the panel data its rows show.
            skipped: false, shown: null, latest: panel,
        };
        section.addEventListener('contentvisibilityautostatechange', (ev) => {
            view.skipped = ev.skipped;
            if (!ev.skipped && view.shown !== view.latest && this.views.get(view.key) === view) this.updatePanel(view, view.latest);
        });
        view.key = panel.key;
        this.setTitle(view);
        return view;
    }

    updatePanel(view, panel) {
        view.shown = panel;
        const seen = new Set();
        let rank = 0;
        for (const r of panel.readings) {
            if (seen.has(r.key)) continue;
            seen.add(r.key);
            let row = view.rows.get(r.key);
            if (row && (row.group !== r.group || row.hwKey !== r.hwKey || row.core !== r.core)) {
                row.node.remove();
                row = undefined;
            }
            if (!row) {
                row = this.createReading(view, panel, r);
                view.rows.set(r.key, row);
            }
            this.updateReading(row, r.param, r.placeholders);
            if (r.rank > rank) rank = r.rank;
        }
        for (const [key, row] of view.rows) {
            if (!seen.has(key)) {
                row.node.remove();
                view.rows.delete(key);
            }
        }
        for (const [group, g] of view.groups) {
            if (!g.list.firstChild) {
                g.section.remove();
                view.groups.delete(group);
            }
        }
        if (view.deviatedCount !== panel.deviated) {
            view.deviatedCount = panel.deviated;
            setText(view.deviated, t('deviated', { n: panel.deviated }));
            view.deviated.classList.toggle('nonzero', panel.deviated > 0);
        }
        const cls = ['device', rank === 2 ? 'has-alarm' : rank === 1 ? 'has-warning' : ''].join(' ').trim();
        if (view.panel.className !== cls) view.panel.className = cls;
    }

    createReading(view, panel, r) {
        let g = view.groups.get(r.group);
        if (!g) {
            const list = el('ul', { className: 'readings' });
            const heading = el('h4', { text: groupText(r.group) || '–' });
            const section = el('div', { className: 'group' }, heading, list);
            view.panel.append(section);
            g = { section, list, heading };
            view.groups.set(r.group, g);
        }
        const unit = unitFor(panel.type, r.group, r.name, r.param.id);
        // Rows are cloned from one template: thousands of them are built on the first sync.
        const node = readingTemplate().cloneNode(true);
        const button = node.firstChild;
        const [nameEl, value, spark, levelEl] = button.children;
        if (r.core) {
            nameEl.textContent = t('core', { n: r.core });
            button.title = r.name;
        } else {
            nameEl.textContent = r.name;
            nameEl.setAttribute('translate', 'no');
        }
        const path = spark.firstChild;
        const selection = {
            hwName: r.hwKey, hwType: r.hwType, group: r.group, name: r.name, unit, core: r.core,
            title: () => panelTitle(view).text,
        };
        this.selections.set(button, selection);
        g.list.append(node);
        return { node, button, nameEl, value, path, levelEl, unit, group: r.group, hwKey: r.hwKey, core: r.core, valueText: null, cls: null, d: null };
    }

    // placeholders: the oldest history values that are not readings, left out of the sparkline.
    updateReading(row, param, placeholders) {
        const valueText = formatReading(param.value, row.unit, this.unavailable);
        if (row.valueText !== valueText) {
            row.valueText = valueText;
            row.value.textContent = valueText;
        }
        const level = levelClass(param.level);
        const cls = `reading ${level}`;
        if (row.cls !== cls) {
            row.cls = cls;
            row.button.className = cls;
            row.levelEl.textContent = level === 'level-warning' || level === 'level-alarm' ? levelWord(level) : '';
        }
        const d = sparklinePath(param.history, SPARK_W, SPARK_H, SPARK_SLOTS, placeholders, row.unit);
        if (row.d !== d) {
            row.d = d;
            row.path.setAttribute('d', d);
        }
    }
}
