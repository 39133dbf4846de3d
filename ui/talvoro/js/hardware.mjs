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
// Sparklines are only a picture (hidden from screen readers). A panel draws
// all of its rows' lines on one canvas laid over its rows' sparkline boxes:
// a new line is painted, never laid out, and a panel is one layer however
// many rows it has. A panel draws them while it is in or near the window,
// placed by where its rows are, after layout; a panel farther away keeps the
// latest histories, gives its canvas's pixels back and draws as it comes near.
import { el, setProperty, setText } from './dom.mjs';
import { levelClass, readingText, sparklinePoints, unitFor } from './format.mjs';
import { groupText, levelWord, t, typeText } from './i18n.mjs';
import { buildLayout, isUnnamed } from './panels.mjs';

const SPARK_W = 60;
const SPARK_H = 16;
// The program's histories hold twelve samples; sparklines keep that spacing.
const SPARK_SLOTS = 12;
const BUILD_SLICE_MS = 25;
// At most this many panels per slice: the frame after a slice lays out and
// paints every new panel in or near the window for the first time, some
// 4 ms each, and must stay a short task too.
const BUILD_SLICE_PANELS = 5;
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
        // The value's text and the sparkline each sit in a box of fixed size
        // inside their grid cell: the browser lays such a box out on its own
        // when what it holds changes (a grid cell itself it cannot).
        // The level in words for assistive technology (the eye has the
        // colours) is read after the value. It sits in the sparkline's box, so
        // that a new level, too, lays out that box alone: a hidden text placed
        // anywhere else in the row would lay its whole panel out again.
        template = el('li', {}, el('button', { type: 'button', className: 'reading' },
            el('span', { className: 'reading-name' }), el('span', { className: 'value' }, el('span', { className: 'value-text' }, '')),
            el('span', { className: 'spark-box' }, el('span', { className: 'level-word sr-only' }, ''))));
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
                if (view.near) this.drawSparks(view);
                else releaseSparks(view);
            }
        }, { rootMargin: `${NEAR_PX}px 0px` });
        // A panel whose size changed has rows in new places: its lines are
        // drawn again where the rows now are (the browser reports a size
        // after layout, so the rows' places are read without a layout of
        // their own).
        this.resized = new ResizeObserver((entries) => {
            for (const entry of entries) {
                const view = this.panelViews.get(entry.target);
                if (view && view.near) {
                    view.placed = false;
                    this.drawSparks(view);
                }
            }
        });
        // Panels whose lines changed in the last sync, drawn before the next frame.
        this.sparksDue = new Set();
        this.sparksFrame = 0;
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
            // Names in the other language may wrap otherwise: the rows' places
            // are read again (and the lines drawn there).
            view.placed = false;
            if (view.shown) this.updatePanel(view, view.shown);
        }
        this.render();
    }

    // Takes the list of a sync. Panels of new devices are built in slices of
    // at most BUILD_SLICE_MS and BUILD_SLICE_PANELS panels that each run in a
    // task of their own and put on the page at once, so the first sync of a
    // large machine does not block the page and each frame lays out only the
    // panels of one slice; then all panels are updated and put in list order
    // in one pass.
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
        let built = 0;
        for (const panel of panels) {
            if (this.views.has(panel.key)) continue;
            if (built === BUILD_SLICE_PANELS || performance.now() - sliceStart > BUILD_SLICE_MS) {
                // The next slice after the next frame, so that each frame lays out one slice.
                this.resumeFrame = requestAnimationFrame(() => { this.resume = setTimeout(() => this.render(), 0); });
                return;
            }
            built++;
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
                this.resized.unobserve(view.panel);
                this.sparksDue.delete(view);
                this.views.delete(key);
            }
        }
        if (panels.length === 0) this.container.append(this.empty);
        else this.empty.remove();
        // Devices as the user sees them: one panel per disk and per processor with its cores.
        setText(this.summary, t('summary', { ...totals, devices: panels.length }));
        setProperty(this.summary, 'className', totals.alarms ? 'summary level-alarm' : totals.warnings ? 'summary level-warning' : 'summary');
        this.scheduleSparks();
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
        const sparks = el('canvas', { className: 'sparks', width: 0, height: 0, 'aria-hidden': 'true' });
        const section = el('section', { className: 'device', 'data-type': panel.type },
            el('header', {}, nameEl, idEl, typeEl, deviated), sparks);
        const view = {
            panel: section, nameEl, typeEl, deviated, type: panel.type, name: panel.name, id: panel.id,
            groups: new Map(), rows: new Map(), deviatedCount: null,
            // The panel data its rows show; near: the panel is in or near the
            // window (as the browser last reported), and its sparklines are
            // drawn at each sync.
            shown: null, near: false,
            // The canvas of its sparklines, where it lies in the panel (css px;
            // null: no row to draw) and at what pixel ratio; placed: the rows'
            // places were read since the panel last changed size; drawn: the
            // canvas shows the rows' current lines.
            sparks, box: null, ratio: 0, placed: false, drawn: false,
        };
        this.nearness.observe(section);
        this.resized.observe(section);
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
            this.updateReading(view, row, r.param, r.placeholders);
            if (r.rank > rank) rank = r.rank;
        }
        for (const [key, row] of view.rows) {
            if (!seen.has(key)) {
                row.node.remove();
                view.rows.delete(key);
                view.placed = false;
            }
        }
        if ((!view.drawn || !view.placed) && view.near) this.sparksDue.add(view);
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
        setProperty(view.panel, 'className', cls);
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
        const selection = {
            hwName: r.hwKey, hwType: r.hwType, group: r.group, name: r.name, unit, core: r.core,
            title: () => panelTitle(view).text,
        };
        this.selections.set(button, selection);
        g.list.append(node);
        // Rows after it may have moved, even where the panel keeps its size.
        view.placed = false;
        // raw, level, history, placeholders: what the row shows was made from these.
        return {
            node, button, nameEl, value, valueText, sparkBox, levelText, unit, group: r.group, hwKey: r.hwKey, core: r.core,
            raw: UNSET, text: '', wide: false, level: UNSET, cls: null, history: UNSET, placeholders: 0,
            // The sparkline's points (null: to be made from the history when
            // drawn) and where its box lies in the panel (css px; null: not read yet).
            points: null, at: null,
        };
    }

    // placeholders: the oldest history values that are not readings, left out
    // of the sparkline. A new history or level marks the panel's lines to be
    // drawn again.
    updateReading(view, row, param, placeholders) {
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
                // The name beside it may wrap otherwise.
                view.placed = false;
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
                setProperty(row.levelText, 'data', word);
                view.drawn = false;
            }
        }
        if (!sameSeries(row.history, param.history) || row.placeholders !== placeholders) {
            row.history = param.history;
            row.placeholders = placeholders;
            row.points = null;
            view.drawn = false;
        }
    }

    // Draws the lines of the panels whose lines changed before the next frame
    // (none while the page is not shown).
    scheduleSparks() {
        if (this.sparksFrame || this.sparksDue.size === 0) return;
        this.sparksFrame = requestAnimationFrame(() => {
            this.sparksFrame = 0;
            for (const view of [...this.sparksDue]) this.drawSparks(view);
        });
    }

    drawSparks(view) {
        this.sparksDue.delete(view);
        if (!view.near || !view.panel.isConnected) return;
        const ratio = window.devicePixelRatio || 1;
        if (!view.placed || view.ratio !== ratio) placeSparks(view, ratio);
        else if (view.drawn) return;
        paintSparks(view);
    }
}

// Reads where the panel's sparkline boxes are and lays the canvas over them
// (one css px more on every side, so that a line along a box's edge is drawn
// whole), its pixels at the screen's pixel ratio.
function placeSparks(view, ratio) {
    const { panel, sparks } = view;
    const frame = panel.getBoundingClientRect();
    const ox = frame.left + panel.clientLeft, oy = frame.top + panel.clientTop;
    let left = Infinity, top = Infinity, right = -Infinity, bottom = -Infinity;
    for (const row of view.rows.values()) {
        const r = row.sparkBox.getBoundingClientRect();
        row.at = r.width > 0 ? [r.left - ox, r.top - oy] : null;
        if (!row.at) continue;
        left = Math.min(left, row.at[0]);
        top = Math.min(top, row.at[1]);
        right = Math.max(right, row.at[0] + SPARK_W);
        bottom = Math.max(bottom, row.at[1] + SPARK_H);
    }
    view.placed = true;
    view.ratio = ratio;
    view.drawn = false;
    if (left === Infinity) {
        // No row shows a sparkline box.
        view.box = null;
        sparks.width = 0;
        sparks.height = 0;
        return;
    }
    left = Math.floor(left - 1);
    top = Math.floor(top - 1);
    const w = Math.ceil(right + 1) - left, h = Math.ceil(bottom + 1) - top;
    for (const [side, px] of [['left', left], ['top', top], ['width', w], ['height', h]]) {
        setProperty(sparks.style, side, `${px}px`);
    }
    setProperty(sparks, 'width', Math.round(w * ratio));
    setProperty(sparks, 'height', Math.round(h * ratio));
    view.box = { left, top };
}

// A panel out of reach gives its canvas's pixels back; it is placed and drawn
// again when it comes near.
function releaseSparks(view) {
    view.sparks.width = 0;
    view.sparks.height = 0;
    view.box = null;
    view.placed = false;
    view.drawn = false;
}

// Draws every row's line in its box, in the colour of the row's level, as the
// box's 60 x 16 px show a 62 x 18 frame of the line's 60 x 16 (a margin of
// one unit around it), 1.2 px wide. Each sparkline box keeps the points it
// shows ("sparkPoints"), for tests and tools.
function paintSparks(view) {
    const { sparks, box } = view;
    view.drawn = true;
    if (!box) return;
    const ctx = sparks.getContext('2d');
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, sparks.width, sparks.height);
    ctx.setTransform(view.ratio, 0, 0, view.ratio, -box.left * view.ratio, -box.top * view.ratio);
    ctx.lineWidth = 1.2;
    ctx.lineJoin = 'round';
    const sx = SPARK_W / (SPARK_W + 2), sy = SPARK_H / (SPARK_H + 2);
    for (const row of view.rows.values()) {
        if (!row.at) continue;
        if (row.points === null) row.points = sparklinePoints(row.history, SPARK_W, SPARK_H, SPARK_SLOTS, row.placeholders, row.unit);
        const points = row.points;
        row.sparkBox.sparkPoints = points;
        if (points.length === 0) continue;
        const [x, y] = row.at;
        ctx.beginPath();
        for (let i = 0; i < points.length; i += 2) ctx.lineTo(x + (points[i] + 1) * sx, y + (points[i + 1] + 1) * sy);
        ctx.strokeStyle = sparkColor(row.level);
        ctx.stroke();
    }
}

// The colours of a sparkline per level: the style sheet's, read once.
let sparkColors = null;
function sparkColor(level) {
    if (!sparkColors) {
        const style = getComputedStyle(document.documentElement);
        const color = (name) => style.getPropertyValue(name).trim();
        sparkColors = { 'level-warning': color('--warning'), 'level-alarm': color('--alarm'), other: color('--accent') };
    }
    return sparkColors[levelClass(level)] ?? sparkColors.other;
}

// Whether two histories hold the same values: most readings of a machine do
// not move, and their sparklines are not drawn again.
function sameSeries(a, b) {
    if (a === b) return true;
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!Object.is(a[i], b[i])) return false;
    return true;
}
