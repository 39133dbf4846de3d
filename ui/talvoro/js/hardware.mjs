// Device panels of the annotated hardware list (panels.mjs decides which
// objects share a panel). Panels and rows are built once and then updated in
// place every sync, every panel, in sight or not: the document always holds
// the latest values, for find-in-page, screen readers and anything else that
// reads it. A sync stays cheap because a row only touches what moved: a
// value's text is formatted when the value changed (texts of numbers come from
// a cache) and written into the row's Text node, the level class when the
// level changed, the sparkline when the history changed. The browser spends
// no style, layout or paint on panels out of sight ("content-visibility" in
// the style sheet), and a value's text sits in a box of fixed size, so a new
// value on screen lays out that box alone, never its row or panel.
// Sparklines, which are only a picture (hidden from screen readers) and cost
// most of a row's update, are drawn for panels in or near the window; a panel
// farther away keeps the latest histories and draws them as it comes near.
import { el, svg, setText } from './dom.mjs';
import { levelClass, readingText, sparklinePath, unitFor } from './format.mjs';
import { groupText, levelWord, t, typeText } from './i18n.mjs';
import { buildLayout, isUnnamed } from './panels.mjs';

const SPARK_W = 60;
const SPARK_H = 16;
// The program's histories hold twelve samples; sparklines keep that spacing.
const SPARK_SLOTS = 12;
const BUILD_SLICE_MS = 25;
// How far outside the window a panel's sparklines are kept drawn.
const NEAR_PX = 200;
// Value texts up to this many characters fit the value cell's fixed width
// (the style sheet's ".value", alarm mark included); a longer one (a text the
// program sent as it is) gets the class "wide" and the width it needs.
const VALUE_CHARS = 11;
// What a row has not shown yet.
const UNSET = Symbol('unset');

let template = null;

function readingTemplate() {
    if (!template) {
        const spark = svg('svg', { class: 'spark', viewBox: `-1 -1 ${SPARK_W + 2} ${SPARK_H + 2}`, width: SPARK_W, height: SPARK_H, 'aria-hidden': 'true' });
        spark.append(svg('path', { d: '' }));
        // The value's text and the sparkline each sit in a box of fixed size
        // inside their grid cell: the browser lays such a box out on its own
        // when what it holds changes (a grid cell itself it cannot).
        // The level in words for assistive technology (the eye has the
        // colours) is read after the value. It sits in the sparkline's box, so
        // that a new level, too, lays out that box alone: a hidden text placed
        // anywhere else in the row would lay its whole panel out again.
        template = el('li', {}, el('button', { type: 'button', className: 'reading' },
            el('span', { className: 'reading-name' }), el('span', { className: 'value' }, el('span', { className: 'value-text' }, '')),
            el('span', { className: 'spark-box' }, spark, el('span', { className: 'level-word sr-only' }, ''))));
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
        // Which panels are in or near the window. The browser renders more
        // than that (half a window's height around it), where redrawing the
        // sparklines at every sync is work nobody sees; a panel keeps its
        // latest histories until it comes near and then draws them, a little
        // before it is in sight.
        this.panelViews = new WeakMap();
        this.nearness = new IntersectionObserver((entries) => {
            for (const entry of entries) {
                const view = this.panelViews.get(entry.target);
                if (!view) continue;
                view.near = entry.isIntersecting;
                if (!view.near) continue;
                for (const row of view.rows.values()) if (row.pending) this.drawSpark(row, row.pending.history, row.pending.placeholders);
            }
        }, { rootMargin: `${NEAR_PX}px 0px` });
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
        this.unavailable = t('unavailable');
        for (const view of this.views.values()) {
            view.deviatedCount = null;
            this.setTitle(view);
            setText(view.typeEl, typeText(view.type));
            for (const [group, g] of view.groups) setText(g.heading, groupText(group) || '–');
            for (const row of view.rows.values()) {
                row.raw = UNSET;
                row.level = UNSET;
                row.cls = null;
                if (row.core) setText(row.nameEl, t('core', { n: row.core }));
            }
            if (view.shown) this.updatePanel(view, view.shown);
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
        // "renderMs" says that the whole of the last list is on the page: it
        // goes while a list is built in slices (a render of the empty page,
        // before the first list, sets it too).
        delete this.container.dataset.renderMs;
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
            if (view.shown !== panel) this.updatePanel(view, panel);
            if (this.container.children[index] !== view.panel) this.container.insertBefore(view.panel, this.container.children[index] ?? null);
            index++;
        }
        for (const [key, view] of this.views) {
            if (!seen.has(key)) {
                view.panel.remove();
                this.nearness.unobserve(view.panel);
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
            // The panel data its rows show; near: the panel is in or near the
            // window, and its sparklines are drawn at each sync.
            shown: null, near: true,
        };
        this.nearness.observe(section);
        view.key = panel.key;
        this.panelViews.set(section, view);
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
            this.updateReading(row, r.param, r.placeholders, view.near);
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
        const [nameEl, value, sparkBox] = button.children;
        const valueText = value.firstChild.firstChild;
        const levelText = sparkBox.lastChild.firstChild;
        if (r.core) {
            nameEl.textContent = t('core', { n: r.core });
            button.title = r.name;
        } else {
            nameEl.textContent = r.name;
            nameEl.setAttribute('translate', 'no');
        }
        const path = sparkBox.firstChild.firstChild;
        const selection = {
            hwName: r.hwKey, hwType: r.hwType, group: r.group, name: r.name, unit, core: r.core,
            title: () => panelTitle(view).text,
        };
        this.selections.set(button, selection);
        g.list.append(node);
        // raw, level, history, placeholders: what the row shows was made from these.
        return {
            node, button, nameEl, value, valueText, path, levelText, unit, group: r.group, hwKey: r.hwKey, core: r.core,
            raw: UNSET, text: '', wide: false, level: UNSET, cls: null, history: UNSET, placeholders: 0, d: null, pending: null,
        };
    }

    // placeholders: the oldest history values that are not readings, left out of
    // the sparkline. drawSpark: whether the sparkline is drawn now; else its
    // history waits in `pending`.
    updateReading(row, param, placeholders, drawSpark) {
        if (!Object.is(row.raw, param.value)) {
            row.raw = param.value;
            const text = readingText(param.value, row.unit, this.unavailable);
            if (row.text !== text) {
                row.text = text;
                row.valueText.data = text;
            }
            const wide = text.length > VALUE_CHARS;
            if (row.wide !== wide) {
                row.wide = wide;
                row.value.classList.toggle('wide', wide);
            }
        }
        if (!Object.is(row.level, param.level)) {
            row.level = param.level;
            const level = levelClass(param.level);
            const cls = `reading ${level}`;
            if (row.cls !== cls) {
                row.cls = cls;
                row.button.className = cls;
                const word = level === 'level-warning' || level === 'level-alarm' ? levelWord(level) : '';
                if (row.levelText.data !== word) row.levelText.data = word;
            }
        }
        if (drawSpark) this.drawSpark(row, param.history, placeholders);
        else row.pending = { history: param.history, placeholders };
    }

    drawSpark(row, history, placeholders) {
        row.pending = null;
        if (sameSeries(row.history, history) && row.placeholders === placeholders) return;
        row.history = history;
        row.placeholders = placeholders;
        const d = sparklinePath(history, SPARK_W, SPARK_H, SPARK_SLOTS, placeholders, row.unit);
        if (row.d !== d) {
            row.d = d;
            row.path.setAttribute('d', d);
        }
    }
}

// Whether two histories hold the same values: most readings of a machine do
// not move, and their sparklines are not drawn again.
function sameSeries(a, b) {
    if (a === b) return true;
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!Object.is(a[i], b[i])) return false;
    return true;
}
