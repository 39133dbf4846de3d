// Stored events, newest first, and the table of system event sources.
import { el, setText } from './dom.mjs';
import { describeEvent, formatTime, levelClass } from './format.mjs';
import { t } from './i18n.mjs';

// The list only grows in the program; the page shows the newest rows and counts the rest.
const SHOWN_ROWS = 500;

export class EventsView {
    constructor(body, note, sources) {
        this.body = body;
        this.note = note;
        this.sources = sources;
        this.total = 0;
        this.sourceRows = [];
    }

    // Whole list, oldest first as the program keeps it.
    setList(records) {
        this.body.replaceChildren();
        this.total = 0;
        this.add(Array.isArray(records) ? records : []);
    }

    // New records, oldest first; each goes on top.
    add(records) {
        const valid = records.filter((r) => r !== null && typeof r === 'object');
        this.total += valid.length;
        // Only the newest rows are built, however long the stored list is.
        for (const record of valid.slice(-SHOWN_ROWS)) this.body.prepend(this.row(describeEvent(record)));
        while (this.body.childElementCount > SHOWN_ROWS) this.body.lastElementChild.remove();
        this.updateNote();
    }

    updateNote() {
        const shown = this.body.childElementCount;
        setText(this.note, shown === 0 ? t('eventsEmpty') : shown < this.total ? t('eventsShown', { shown, total: this.total }) : '');
    }

    row(e) {
        // Journal events are rated 0, 2 or 3 by the program; the level column shows its number.
        return el('tr', { className: `event ${levelClass(e.level)}` },
            el('td', { className: 'time', text: formatTime(e.time) }),
            el('td', { text: e.device }),
            el('td', { text: e.reading }),
            el('td', { className: 'value-cell', text: e.value }),
            el('td', { className: 'level', text: e.level === null ? '–' : String(e.level) }),
            el('td', { className: 'message', text: e.message }));
    }

    setSources(rows) {
        if (!Array.isArray(rows)) return;
        if (this.sourceRows.length !== rows.length) {
            this.sourceRows = rows.map(() => {
                const cells = [el('td'), el('td'), el('td'), el('td', { className: 'count' })];
                const tr = el('tr', {}, ...cells);
                return { tr, cells };
            });
            this.sources.replaceChildren(...this.sourceRows.map((r) => r.tr));
        }
        rows.forEach((row, i) => {
            const r = row !== null && typeof row === 'object' ? row : {};
            const texts = [r.type, r.group, r.parameter, r.value].map((v) => (v === undefined || v === null ? '' : String(v)));
            this.sourceRows[i].cells.forEach((cell, j) => setText(cell, texts[j]));
            this.sourceRows[i].tr.classList.toggle('nonzero', typeof r.value === 'number' && r.value > 0);
        });
    }
}
