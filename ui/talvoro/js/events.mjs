// Stored events, newest first, and the table of system event sources.
import { el, setProperty, setText } from './dom.mjs';
import { describeEvent, formatReading, formatTime, groupSources, levelClass } from './format.mjs';
import { levelWord, t, unitText } from './i18n.mjs';

// The list only grows in the program; the page shows the newest rows and counts the rest.
const SHOWN_ROWS = 500;
const SOURCE_COLUMNS = ['colType', 'colGroup', 'colSource', 'colCount'];

export class EventsView {
    // deviceTitle(name, type, reading): what the hardware view titles that device.
    constructor(body, note, sources, deviceTitle = (name) => name) {
        this.body = body;
        this.note = note;
        this.sources = sources;
        this.deviceTitle = deviceTitle;
        this.total = 0;
        this.shown = [];
        this.sourceRows = [];
    }

    // Whole list, oldest first as the program keeps it.
    setList(records) {
        this.body.replaceChildren();
        this.shown = [];
        this.total = 0;
        this.add(Array.isArray(records) ? records : []);
    }

    // New records, oldest first; each goes on top.
    add(records) {
        const valid = records.filter((r) => r !== null && typeof r === 'object');
        this.total += valid.length;
        // Only the newest rows are built, however long the stored list is.
        for (const record of valid.slice(-SHOWN_ROWS)) {
            const e = describeEvent(record);
            this.shown.unshift(e);
            this.body.prepend(this.row(e));
        }
        if (this.shown.length > SHOWN_ROWS) this.shown.length = SHOWN_ROWS;
        while (this.body.childElementCount > SHOWN_ROWS) this.body.lastElementChild.remove();
        this.updateNote();
    }

    // The rows again, in the current language and with the current device titles.
    relabel() {
        this.body.replaceChildren(...this.shown.map((e) => this.row(e)));
        this.updateNote();
        for (const { cells } of this.sourceRows) cells.forEach((cell, j) => { cell.dataset.label = t(SOURCE_COLUMNS[j]); });
    }

    updateNote() {
        const shown = this.body.childElementCount;
        setText(this.note, shown === 0 ? t('eventsEmpty') : shown < this.total ? t('eventsShown', { shown, total: this.total }) : '');
    }

    // Hardware events: the device as the panels title it, the reading, its
    // value and level in words; journal events: their source, what the parser
    // recognised, the journal text, and in place of a rating's level the
    // journal's own priority (only errors and worse are read from it).
    row(e) {
        const cls = e.system ? 'journal' : levelClass(e.level);
        const level = e.system ? t('levelJournal') : levelWord(cls);
        const device = e.system ? e.device : this.deviceTitle(e.device, e.type, e.reading);
        const value = e.system ? '' : formatReading(e.rawValue, unitText(e.unit), t('unavailable'));
        // The reading's name is the program's text, the rest the page's own words.
        const [before, after] = e.system ? [e.message, ''] : t('eventReading', { reading: '\u0001', value, level }).split('\u0001');
        const message = e.system ? [e.message] : [before, el('span', { translate: 'no', text: e.reading }), after ?? ''];
        return el('tr', { className: `event ${cls}` },
            el('td', { className: 'time', 'data-label': t('colTime'), text: formatTime(e.time) }),
            el('td', { 'data-label': t('colDevice'), translate: 'no', text: device }),
            el('td', { 'data-label': t('colReading'), translate: 'no', text: e.reading }),
            el('td', { className: 'value-cell', 'data-label': t('colValue'), text: value }),
            el('td', { className: 'level', 'data-label': t('colLevel'), text: level }),
            el('td', { className: e.system ? 'message journal' : 'message', 'data-label': t('colMessage'), translate: e.system ? 'no' : undefined }, el('span', {}, ...message)));
    }

    // One row per journal source: the types and groups it covers, and its count once.
    setSources(rows) {
        if (!Array.isArray(rows)) return;
        const sources = groupSources(rows);
        if (this.sourceRows.length !== sources.length) {
            this.sourceRows = sources.map(() => {
                const cells = [el('td', { translate: 'no' }), el('td', { translate: 'no' }), el('td', { translate: 'no' }), el('td', { className: 'count' })];
                const tr = el('tr', {}, ...cells);
                return { tr, cells };
            });
            this.sources.replaceChildren(...this.sourceRows.map((r) => r.tr));
        }
        sources.forEach((s, i) => {
            const texts = [s.types.join(', '), s.groups.join(', '), s.source, s.value === null ? '' : String(s.value)];
            this.sourceRows[i].cells.forEach((cell, j) => {
                setText(cell, texts[j]);
                setProperty(cell.dataset, 'label', t(SOURCE_COLUMNS[j]));
            });
            this.sourceRows[i].tr.classList.toggle('nonzero', s.value !== null && s.value > 0);
        });
    }
}
