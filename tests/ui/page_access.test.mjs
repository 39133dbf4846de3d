// The staged page in headless Chromium for every reader, at a phone's and a
// laptop's width in both languages: what assistive technology is told (names
// from the accessibility tree), contrast computed from the rendered colours,
// tabs by keyboard, words that must not break, and the history chart's axis
// and empty states.
import assert from 'node:assert/strict';
import { resolve } from 'node:path';
import { after, before, test } from 'node:test';

import { launchBrowser } from './cdp.mjs';
import { LONG_WORD_EVENT, OLD_EVENTS, desktopDevices, startStandin } from './standin_bridge.mjs';
import { TEXTS } from '../../ui/talvoro/js/i18n.mjs';
import { encodeUtf16Hex, historyDate } from '../../ui/talvoro/js/format.mjs';

const UI_DIR = resolve(process.env.TALVORO_UI_DIR ?? 'build-test/stage/ui/talvoro');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// Accessible names of the elements a selector finds, as the browser computes them.
async function accessibleNames(page, selector) {
    const { root } = await page.send('DOM.getDocument', { depth: 0 });
    const { nodeIds } = await page.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector });
    const names = [];
    for (const nodeId of nodeIds) {
        const { nodes } = await page.send('Accessibility.getPartialAXTree', { nodeId, fetchRelatives: false });
        names.push(nodes[0]?.name?.value ?? '');
    }
    return names;
}

async function pressKey(page, key, keyCode) {
    for (const type of ['keyDown', 'keyUp']) await page.send('Input.dispatchKeyEvent', { type, key, code: key, windowsVirtualKeyCode: keyCode });
}

// Every visible text (and the cards' column labels) whose colour is below
// 4.5:1 against the background it is drawn on, both as rendered.
const LOW_CONTRAST = `(() => {
    const parse = (c) => { const m = c.match(/[\\d.]+/g).map(Number); return { rgb: m.slice(0, 3), a: m.length > 3 ? m[3] : 1 }; };
    const lum = (rgb) => { const [r, g, b] = rgb.map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
    const background = (node) => {
        const layers = [];
        for (let e = node; e; e = e.parentElement) {
            const b = parse(getComputedStyle(e).backgroundColor);
            if (b.a > 0) layers.push(b);
            if (b.a === 1) break;
        }
        let rgb = [255, 255, 255];
        for (const l of layers.reverse()) rgb = rgb.map((v, i) => l.rgb[i] * l.a + v * (1 - l.a));
        return rgb;
    };
    const ratio = (color, host) => {
        const bg = background(host), fg = parse(color);
        const mixed = fg.rgb.map((v, i) => v * fg.a + bg[i] * (1 - fg.a));
        const [x, y] = [lum(mixed), lum(bg)].sort((p, q) => q - p);
        return (x + 0.05) / (y + 0.05);
    };
    const low = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const e = n.parentElement;
        if (!n.textContent.trim() || !e || !e.checkVisibility({ visibilityProperty: true }) || e.closest('.sr-only, dialog')) continue;
        const r = ratio(getComputedStyle(e).color, e);
        if (r < 4.5) low.push(n.textContent.trim().slice(0, 30) + ' in ' + e.tagName + '.' + e.className + ': ' + r.toFixed(2));
    }
    for (const td of document.querySelectorAll('table.cards td')) {
        const before = getComputedStyle(td, '::before');
        if (!td.checkVisibility() || before.content === 'none' || before.content === 'normal') continue;
        const r = ratio(before.color, td);
        if (r < 4.5) low.push('label ' + td.dataset.label + ': ' + r.toFixed(2));
    }
    return low;
})()`;

// Words of 16 characters or fewer in the events table that the browser broke over two lines.
const BROKEN_SHORT_WORDS = `(() => {
    const broken = [];
    for (const cell of document.querySelectorAll('#events-body td')) {
        const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
            for (const m of n.textContent.matchAll(/[^\\s/:,.()]+/g)) {
                if (m[0].length > 16) continue;
                const range = document.createRange();
                range.setStart(n, m.index);
                range.setEnd(n, m.index + m[0].length);
                const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
                if (lines.size > 1) broken.push(m[0]);
            }
        }
    }
    return broken;
})()`;

const tab = (name) => `document.querySelector('[data-tab=${name}]').click()`;
const rowNamed = (name) => `[...document.querySelectorAll('.reading')].find((r) => r.querySelector('.reading-name').textContent === ${JSON.stringify(name)})`;
const yLabels = `[...document.querySelectorAll('#history-chart .dygraph-axis-label-y')].map((l) => [l.textContent, l.getClientRects().length,
    Math.round(l.getBoundingClientRect().height), l.scrollWidth <= l.clientWidth + 1])`;

// A minute series of today for a reading, from lo to hi.
function daySeries(lo, hi) {
    const answer = {};
    for (let m = 0; m < 20; m++) {
        const v = lo + ((hi - lo) * (m % 5)) / 4;
        answer[`10:${String(m).padStart(2, '0')}`] = { deviation_max: 0, level_max: 0, value: v, value_min: v - (hi - lo) / 10, value_max: v };
    }
    return answer;
}

const journal = (ts, source, text) => ({ hw_name: '', hw_type: source, timestamp: ts, type_id: 0, info: { type: '1', value: 0, name: encodeUtf16Hex(text), group: 'x' } });
const warningEvent = { hw_name: 'Planted Disk', hw_type: 'Storage', timestamp: 1765630000, type_id: 3,
    info: { id: 'nvme.unsafe_shutdowns', name: 'Unsafe Shutdowns', group: '', value: '17.000000', level: 3 } };

// The scenario's machine with a warning and an alarm, events whose sources
// and levels are short words beside a 200-character word, and histories:
// memory (stored in kibibytes / 10^6), a fan near 1205 RPM, the processor
// load; other readings, the month and yesterday have nothing stored.
function accessStandin() {
    const today = historyDate(new Date(), 0);
    const series = { 'Memory Total': daySeries(17, 20), 'Fan 1': daySeries(1180, 1230), 'CPU Total': daySeries(20, 40) };
    return startStandin({
        root: UI_DIR,
        events: [...OLD_EVENTS, journal(1765621000, 'smartd', 'Device: /dev/sda, 8 Currently unreadable sectors'),
            journal(1765622000, 'mdadm', 'md0: degraded array'), journal(1765623000, 'systemd-coredump', 'Process 4711 dumped core'),
            LONG_WORD_EVENT, warningEvent],
        history: (q) => (q.date === today && series[q.pname]) || {},
    });
}

test('for every reader, at 390 and 1366 px in both languages: level words, contrast, tabs, words, the history in words', async () => {
    const standin = await accessStandin();
    try {
        for (const [width, height] of [[390, 844], [1366, 768]]) {
            const page = await browser.newPage({ width, height });
            try {
                await page.goto(`${standin.origin}/`);
                await page.waitFor(`document.querySelectorAll('#devices .device').length === 4 && document.querySelectorAll('#events-body tr').length === 7`);
                for (const lang of ['en', 'ru']) {
                    const at = `${width} px, ${lang}`;
                    const T = TEXTS[lang];
                    if (lang === 'ru') {
                        await page.evaluate(`${tab('settings')}; document.getElementById('settings-lang').value = '0'; document.getElementById('settings-form').requestSubmit()`);
                        await page.waitFor(`document.documentElement.lang === 'ru'`);
                        await page.evaluate(tab('hardware'));
                    }

                    // A reading's level is said in words; the alarm glyph is not read out.
                    const names = await accessibleNames(page, '#devices .reading');
                    assert.ok(names.includes(`Temperature 71 °C ${T.levelAlarm}`), `${at}: ${names}`);
                    assert.ok(names.includes(`Unsafe Shutdowns 17 ${T.levelWarning}`), `${at}: ${names}`);
                    assert.ok(names.includes('Media Errors 0'), `${at}: ${names}`);

                    // Contrast of every text as rendered: the hardware view, then the events.
                    assert.deepEqual(await page.evaluate(LOW_CONTRAST), [], `hardware at ${at}`);
                    await page.evaluate(tab('events-tab'));
                    assert.deepEqual(await page.evaluate(LOW_CONTRAST), [], `events at ${at}`);

                    // Short words stay whole, the long one wraps inside the window.
                    assert.deepEqual(await page.evaluate(BROKEN_SHORT_WORDS), [], at);
                    const [table, inner] = await page.evaluate(`[document.querySelector('#events-body').closest('table').getBoundingClientRect().right, window.innerWidth]`);
                    assert.ok(table <= inner, `events table ends at ${table} px of ${inner} at ${at}`);

                    // Tabs: each controls its panel, and the arrow keys, Home and End move between them.
                    const wiring = await page.evaluate(`[...document.querySelectorAll('[role=tab]')].map((t) => {
                        const panel = document.getElementById(t.getAttribute('aria-controls'));
                        return panel && panel.getAttribute('role') === 'tabpanel' && panel.getAttribute('aria-labelledby') === t.id;
                    })`);
                    assert.deepEqual(wiring, [true, true, true, true], at);
                    const selected = `[document.activeElement.dataset.tab, document.querySelector('[role=tab][aria-selected=true]').dataset.tab,
                        [...document.querySelectorAll('[role=tab]')].filter((t) => t.tabIndex === 0).length]`;
                    await page.evaluate(`document.querySelector('[role=tab][aria-selected=true]').focus()`);
                    await pressKey(page, 'ArrowRight', 39);
                    assert.deepEqual(await page.evaluate(selected), ['apps', 'apps', 1], at);
                    await pressKey(page, 'End', 35);
                    assert.deepEqual(await page.evaluate(selected), ['settings', 'settings', 1], at);
                    await pressKey(page, 'ArrowRight', 39);
                    assert.deepEqual(await page.evaluate(selected), ['hardware', 'hardware', 1], at);
                    assert.equal(await page.evaluate(`document.getElementById('settings').hidden && !document.getElementById('hardware').hasAttribute('aria-hidden')`), true);
                    await pressKey(page, 'ArrowLeft', 37);
                    assert.deepEqual(await page.evaluate(selected), ['settings', 'settings', 1], at);
                    await pressKey(page, 'Home', 36);
                    assert.deepEqual(await page.evaluate(selected), ['hardware', 'hardware', 1], at);

                    // The memory history: grid lines at round GB, labels on one line, the chart told in words.
                    await page.evaluate(`${rowNamed('Memory Total')}.click()`);
                    await page.waitFor(`document.querySelectorAll('#history-chart .dygraph-axis-label-y').length > 2`);
                    const memory = await page.evaluate(yLabels);
                    const gb = memory.map(([text]) => Number(text.replace(',', '.').replace(` ${T.unit_GB}`, '')));
                    const steps = gb.slice(1).map((v, i) => Math.round((v - gb[i]) * 1000) / 1000);
                    assert.equal(new Set(steps).size, 1, `${at}: ${memory}`);
                    for (const v of gb) assert.ok(Number.isInteger(Math.round(v * 1000) / 1000 / steps[0]), `${at}: ${v} GB is not on a step of ${steps[0]}`);
                    for (const [text, lines, , fits] of memory) assert.ok(lines === 1 && fits, `${at}: ${text}`);
                    assert.equal(await page.evaluate(`document.getElementById('history-chart').getAttribute('role')`), 'img');
                    const [summary] = await accessibleNames(page, '#history-chart');
                    assert.match(summary, lang === 'en'
                        ? /^Memory Total from \d{4}-\d\d-\d\d 10:00 to \d{4}-\d\d-\d\d 10:19: minimum 17\.\d+ GB, maximum 20\.\d+ GB, latest \d+\.\d+ GB$/
                        : /^Memory Total с \d{4}-\d\d-\d\d 10:00 по \d{4}-\d\d-\d\d 10:19: минимум 17,\d+ ГБ, максимум 20,\d+ ГБ, последнее \d+,\d+ ГБ$/, at);
                    await page.evaluate(`document.getElementById('history-close').click()`);

                    // A fan near 1205 RPM keeps its figures, on one line in either language.
                    await page.evaluate(`${rowNamed('Fan 1')}.click()`);
                    await page.waitFor(`document.querySelectorAll('#history-chart .dygraph-axis-label-y').length > 2`);
                    const fan = await page.evaluate(yLabels);
                    for (const [text, lines, , fits] of fan) {
                        assert.match(text, new RegExp(`^1\\d{3} ${T.unit_RPM}$`), at);
                        assert.ok(lines === 1 && fits, `${at}: ${text}`);
                    }
                    const fanHeights = new Set(fan.map(([, , h]) => h));
                    assert.equal(fanHeights.size, 1, `${at}: label heights ${[...fanHeights]}`);

                    // Nothing stored today or yesterday: nothing offered; an empty month speaks of hours.
                    await page.evaluate(`document.getElementById('history-close').click(); ${rowNamed('Temperature 1')}.click()`);
                    await page.waitFor(`document.getElementById('history-status').textContent === ${JSON.stringify(T.historyRecentEmpty)}`);
                    assert.equal(await page.evaluate(`document.querySelector('#history-status button')`), null);
                    await page.evaluate(`document.getElementById('history-range').value = 'month'; document.getElementById('history-range').dispatchEvent(new Event('change'))`);
                    await page.waitFor(`document.getElementById('history-status').textContent === ${JSON.stringify(T.historyMonthEmpty)}`);
                    await page.evaluate(`document.getElementById('history-close').click()`);
                }
                assert.deepEqual(page.errors, []);
            } finally {
                await page.close();
            }
        }
    } finally {
        await standin.close();
    }
});

test('short words stay whole in the events table between a phone and a wide screen too', async () => {
    const standin = await accessStandin();
    try {
        for (const [width, height] of [[768, 1024], [1025, 900], [1920, 1080]]) {
            const page = await browser.newPage({ width, height });
            try {
                await page.goto(`${standin.origin}/`);
                await page.waitFor(`document.querySelectorAll('#events-body tr').length === 7`);
                await page.evaluate(tab('events-tab'));
                assert.deepEqual(await page.evaluate(BROKEN_SHORT_WORDS), [], `${width} px`);
                assert.ok(await page.evaluate(`document.querySelector('#events-body').closest('table').getBoundingClientRect().right <= window.innerWidth`), `${width} px`);
            } finally {
                await page.close();
            }
        }
    } finally {
        await standin.close();
    }
});

test('the token field has a name and room on a phone', async () => {
    const standin = await startStandin({ root: UI_DIR, lan: true });
    const page = await browser.newPage({ width: 390, height: 844 });
    try {
        await page.goto(`${standin.origin}/`);
        await page.waitFor(`!document.getElementById('token-form').hidden`);
        const lang = await page.evaluate(`document.documentElement.lang`);
        assert.deepEqual(await accessibleNames(page, '#token-input'), [TEXTS[lang].tokenTitle]);
        const [form, input, button, inner] = await page.evaluate(`[document.getElementById('token-form').getBoundingClientRect().right,
            document.getElementById('token-input').getBoundingClientRect().right, document.querySelector('#token-form button').getBoundingClientRect().right,
            window.innerWidth]`);
        assert.ok(form <= inner - 7 && input <= form - 7 && button <= form - 7, `form ends at ${form} px, its field at ${input} px, its button at ${button} px, of ${inner}`);
    } finally {
        await page.close();
        await standin.close();
    }
});

test('a reading that has been 1 since the start is drawn from all its readings, not as a dash', async () => {
    const standin = await startStandin({ root: UI_DIR, devices: (cycle) => desktopDevices(cycle) });
    const page = await browser.newPage();
    try {
        await page.goto(`${standin.origin}/`);
        // After three cycles its line has three points, level with each other.
        const points = await page.waitFor(`(() => { const p = ${rowNamed('Critical Warnings')}?.querySelector('.spark-box').sparkPoints ?? [];
            return p.length >= 6 && p; })()`, 20000);
        assert.equal(new Set(points.filter((_, i) => i % 2)).size, 1, `${points}`);
        assert.deepEqual(page.errors, []);
    } finally {
        await page.close();
        await standin.close();
    }
});
