// The staged page in headless Chromium against the stand-in bridge: what the
// user sees after the scripts ran, and what the page sent to the program.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';

import { launchBrowser } from './cdp.mjs';
import {
    DESCRIPTION, DESKTOP_CPU, DESKTOP_PLANTED, HOSTILE_NAME, KERNEL_ENTRY_TIME, LONG_WORD_EVENT, NEW_EVENT, OLD_EVENTS, REFUSAL, SETTINGS, SOURCES, TOKEN,
    desktopDevices, largeDevices, startStandin, unnamedDevices,
} from './standin_bridge.mjs';
import { TEXTS } from '../../ui/talvoro/js/i18n.mjs';
import { encodeUtf16Hex, entryTime, formatReading, formatTime, levelClass, sparklinePoints, unitFor } from '../../ui/talvoro/js/format.mjs';

const UI_DIR = resolve(process.env.TALVORO_UI_DIR ?? 'build-test/stage/ui/talvoro');
const ARTEFACTS = resolve(process.env.TALVORO_UI_ARTEFACTS ?? 'build-test/ui-artefacts');
mkdirSync(ARTEFACTS, { recursive: true });

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// Waits for every panel of the first answer: panels are built over several
// tasks, so the first one says nothing of the rest.
async function openPage(standin, size) {
    const page = await browser.newPage(size);
    await page.goto(`${standin.origin}/`);
    // Until every panel of the first list is built (on a busy machine a build
    // slice may hold a single panel).
    await page.waitFor(`document.querySelectorAll('#devices .device').length > 0 && document.getElementById('devices').dataset.renderMs`);
    return page;
}

// Deadlines for a step that waits for the page's next "doSyncData" (every 5 s),
// or for its 10 s back-off: ten times what the step needs.
const NEXT_SYNC_MS = 60000;
const BACK_OFF_MS = 100000;

// Resolves once the stand-in has answered `count` syncs in all (polled).
async function syncsAnswered(standin, count) {
    while (standin.state.syncCount < count) await new Promise((r) => setTimeout(r, 50));
}

// Resolves once the page holds the answer of the sync the stand-in counted
// last: the page has had as many answers (the footer's count) and the frames
// that follow have run.
async function syncApplied(page, standin) {
    const syncs = standin.state.syncCount;
    await page.waitFor(`Number(document.getElementById('sync-time').dataset.answers) >= ${syncs}`, NEXT_SYNC_MS);
    await page.evaluate('new Promise((r) => setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(r)), 0))');
}

// What a panel's sparkline canvas shows, read from its pixels (a page
// expression of the panel `p`): per row's sparkline box (with its one-pixel
// margin) the points the box says it shows and the colour of its most covered
// pixel (null when none is covered by at least a quarter), and the covered
// pixels outside every box. Null for a panel whose canvas holds no pixels.
const SPARK_INK = `((p) => {
    const canvas = p.querySelector('canvas.sparks');
    if (canvas.width === 0) return null;
    const frame = canvas.getBoundingClientRect();
    const scale = canvas.width / frame.width;
    const px = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const boxes = [...p.querySelectorAll('.spark-box')].map((box) => {
        const r = box.getBoundingClientRect();
        return { points: box.sparkPoints ?? [], best: -1, x0: Math.floor((r.left - frame.left - 1) * scale), y0: Math.floor((r.top - frame.top - 1) * scale),
            x1: Math.ceil((r.right - frame.left + 1) * scale), y1: Math.ceil((r.bottom - frame.top + 1) * scale) };
    });
    let stray = 0;
    for (let y = 0; y < canvas.height; y++) {
        for (let x = 0; x < canvas.width; x++) {
            const i = (y * canvas.width + x) * 4 + 3;
            const b = boxes.find((b) => x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1);
            if (b && (b.best < 0 || px[i] > px[b.best])) b.best = i;
            else if (!b && px[i] >= 64) stray++;
        }
    }
    return { stray, boxes: boxes.map((b) => ({ points: b.points, rgb: b.best >= 0 && px[b.best] >= 64 ? [px[b.best - 3], px[b.best - 2], px[b.best - 1]] : null })) };
})`;

// Where each panel's lines are: per drawn panel, the rows whose line has two
// points or more and show no ink in their box, and the inked pixels outside
// every row's box.
const SPARK_PLACES = `[...document.querySelectorAll('#devices .device')].map(${SPARK_INK}).filter((ink) => ink)
    .map(({ stray, boxes }) => ({ blank: boxes.filter((b) => !b.rgb && b.points.length >= 4).length, stray }))`;

function onlyOwnOrigin(page, origin) {
    const foreign = page.requests.filter((url) => !url.startsWith(`${origin}/`) && !url.startsWith('data:'));
    assert.deepEqual(foreign, [], 'requests to other hosts');
}

test('on the machine: panels, alarm, events, history, description, applications, settings', async () => {
    const standin = await startStandin({ root: UI_DIR });
    const page = await openPage(standin);
    try {
        // One panel per device, titled by its name, the markup name shown as text.
        const panels = await page.evaluate(`[...document.querySelectorAll('#devices .device')].map((p) => [p.querySelector('.device-name').textContent, p.querySelector('.device-type').textContent])`);
        assert.deepEqual(panels, [['AMD Ryzen 7 7700', 'Processor'], [HOSTILE_NAME, 'Motherboard'], ['Planted Disk', 'Disk'], ['Total Memory', 'Memory']]);
        assert.equal(await page.evaluate(`document.querySelector('[data-type=Storage] .device-id').textContent`), '/dev/sda');
        assert.equal(await page.evaluate(`document.querySelectorAll('img').length`), 0);
        assert.equal(await page.evaluate(`window.__pwned === undefined`), true);

        // Groups, units, levels; drive-health rows under "Status".
        const disk = await page.evaluate(`(() => {
            const p = [...document.querySelectorAll('.device')].find((d) => d.querySelector('.device-name').textContent === 'Planted Disk');
            return { cls: p.className, deviated: p.querySelector('.deviated').textContent,
                groups: [...p.querySelectorAll('.group h4')].map((h) => h.textContent),
                rows: [...p.querySelectorAll('.reading')].map((r) => [r.querySelector('.reading-name').textContent, r.querySelector('.value').textContent, r.className, (r.querySelector('.spark-box').sparkPoints ?? []).length > 0]) };
        })()`);
        assert.match(disk.cls, /has-alarm/);
        assert.equal(disk.deviated, '2 deviated');
        assert.deepEqual(disk.groups, ['Temperature', 'Data', 'Status']);
        assert.deepEqual(disk.rows, [
            ['Temperature', '71 °C', 'reading level-alarm', true],
            ['Total capacity', '512.1 GB', 'reading level-normal', true],
            ['Media Errors', '0', 'reading level-normal', true],
            ['Unsafe Shutdowns', '17', 'reading level-warning', true],
        ]);
        // Each sparkline is drawn over its row, in the colour of the row's
        // level: the alarm, normal and warning rows in red, blue and amber (the
        // colour of the most covered pixel of the panel's canvas within the
        // row's sparkline box; a fresh reading's dash covers none whole).
        const inks = (await page.evaluate(`${SPARK_INK}([...document.querySelectorAll('.device')]
            .find((d) => d.querySelector('.device-name').textContent === 'Planted Disk'))`)).boxes.map((b) => b.rgb);
        const colours = [[198, 40, 40], [47, 111, 176], [47, 111, 176], [154, 91, 0]];
        assert.equal(inks.length, colours.length);
        inks.forEach((rgb, i) => assert.ok(rgb && rgb.every((v, k) => Math.abs(v - colours[i][k]) <= 6), `sparkline ${i}: ${rgb}, not ${colours[i]}`));
        const units = await page.evaluate(`[...document.querySelectorAll('.reading .value')].map((v) => v.textContent)`);
        for (const shown of ['23.5 %', '3800.3 MHz', '16', '41 °C', '1200 RPM', '3.3 V', '16.79 GB']) assert.ok(units.includes(shown), shown);
        assert.match(await page.evaluate(`document.getElementById('summary').textContent`), /4 devices · 12 readings · 1 alarms · 1 warnings/);
        assert.equal(await page.evaluate(`document.title`), '⚠ 1 – Talvoro – testhost');

        // Events newest first with journal texts decoded, shown as text; the source table with counts.
        await page.evaluate(`document.querySelector('[data-tab=events-tab]').click()`);
        await page.waitFor(`document.querySelectorAll('#events-body tr').length === 2`);
        const events = await page.evaluate(`[...document.querySelectorAll('#events-body tr')].map((r) => [...r.cells].map((c) => c.textContent))`);
        assert.equal(events.length, 2);
        // A journal event: its source, what was recognised, and the journal's priority, never a rating's level.
        assert.deepEqual(events[0].slice(1, 5), ['Kernel', 'SMBus Host Controller not enabled', '', 'journal error']);
        assert.match(events[0][5], /<script>alert\(1\)<\/script>/);
        // A hardware event says what happened: value with unit, the level as a word in its colour.
        assert.deepEqual(events[1].slice(1), ['Planted Disk', 'Temperature', '68 °C', 'alarm', 'Temperature at 68 °C: alarm']);
        assert.equal(await page.evaluate(`(() => { const c = document.querySelectorAll('#events-body tr')[1].cells[4];
            return c.closest('tr').classList.contains('level-alarm') && getComputedStyle(c).color; })()`), 'rgb(198, 40, 40)');
        assert.deepEqual(await page.evaluate(`[...document.querySelectorAll('#sources-body tr')].map((r) => [...r.cells].map((c) => c.textContent))`),
            [['FS, Storage, Hardware', 'ext4, XFS, ATA/SCSI, Machine Check', 'kernel', '1'], ['Storage', 'SMART', 'smartd', '3'],
                ['Applications', 'Coredumps', 'systemd-coredump', '0']]);

        // A new event of the next cycle appears on top without a reload, and
        // is counted on the Events tab while another tab is open.
        await page.evaluate(`document.querySelector('[data-tab=hardware]').click()`);
        standin.state.pendingEvents.push(NEW_EVENT);
        await page.waitFor(`document.querySelectorAll('#events-body tr').length === 3`, NEXT_SYNC_MS);
        assert.equal(await page.evaluate(`document.getElementById('events-new').hidden ? '' : document.getElementById('events-new').textContent`), '1');
        await page.evaluate(`document.querySelector('[data-tab=events-tab]').click()`);
        assert.equal(await page.evaluate(`document.getElementById('events-new').hidden`), true);
        // Any other source: the text is the message, and the row does not look normal.
        assert.deepEqual(await page.evaluate(`[...document.querySelector('#events-body tr').cells].slice(1).map((c) => c.textContent)`),
            ['smartd', '', '', 'journal error', 'Device: /dev/sda, 8 Currently unreadable (pending) sectors']);
        assert.deepEqual(await page.evaluate(`(() => { const r = document.querySelector('#events-body tr');
            return [r.className, getComputedStyle(r.cells[4]).color]; })()`), ['event journal', 'rgb(198, 40, 40)']);
        await page.screenshot(join(ARTEFACTS, 'events.png'));

        // Clicking a reading opens its history chart and its description.
        await page.evaluate(`document.querySelector('[data-tab=hardware]').click()`);
        await page.evaluate(`[...document.querySelectorAll('.reading')].find((r) => r.querySelector('.reading-name').textContent === 'CPU Total').click()`);
        await page.waitFor(`document.querySelector('#history-chart canvas') && document.getElementById('history-description').textContent !== 'Loading…'`);
        assert.equal(await page.evaluate(`document.getElementById('history').open`), true);
        assert.equal(await page.evaluate(`document.getElementById('history-title').textContent`), 'AMD Ryzen 7 7700 — CPU Total');
        assert.equal(await page.evaluate(`document.getElementById('history-description').textContent`), DESCRIPTION);
        const history = standin.state.requests.filter((r) => r.event === 'doLoadGlobalHistoryData').map((r) => JSON.parse(r.body));
        assert.deepEqual(history.map(({ hwname, pgroup, pname }) => [hwname, pgroup, pname]), [['AMD Ryzen 7 7700', 'Load', 'CPU Total']]);
        assert.match(history[0].date, /^\d\d\.\d\d\.\d\d$/);
        await page.screenshot(join(ARTEFACTS, 'history.png'));

        // A drive-health row asks with the group and type it is rated under; an unknown description says so.
        await page.evaluate(`document.getElementById('history-close').click()`);
        await page.evaluate(`[...document.querySelectorAll('.reading')].find((r) => r.querySelector('.reading-name').textContent === 'Unsafe Shutdowns').click()`);
        await page.waitFor(`document.getElementById('history-description').textContent === 'No description for this reading.'`);
        const descriptions = standin.state.requests.filter((r) => r.event === 'doLoadParameterDescription').map((r) => JSON.parse(r.body));
        assert.deepEqual(descriptions.at(-1), { hwtype: 'Storage', pgroup: 'Status', pname: 'Unsafe Shutdowns' });
        await page.evaluate(`document.getElementById('history-range').value = 'month'; document.getElementById('history-range').dispatchEvent(new Event('change'))`);
        await page.waitFor(`document.querySelector('#history-chart canvas')`);
        // A month of one stored hour: its point between dated ticks, not an empty axis.
        const oneHour = await page.evaluate(chartAxis);
        assert.ok(oneHour.x.includes('12.12 10:00'), `ticks ${oneHour.x}`);
        assert.equal(oneHour.xlabel, '2026-12-12');
        assert.equal(JSON.parse(standin.state.requests.filter((r) => r.event === 'doLoadGlobalHistoryData').at(-1).body).date, 'month');
        await page.evaluate(`document.getElementById('history-close').click()`);

        // Applications: statistics, add by path, remove by the hexadecimal path.
        await page.evaluate(`document.querySelector('[data-tab=apps]').click()`);
        await page.waitFor(`document.querySelectorAll('#apps-list .app').length === 1`);
        assert.equal(await page.evaluate(`document.querySelector('#apps-list .app-path').textContent`), '/usr/bin/foo');
        assert.match(await page.evaluate(`document.querySelector('#apps-list .app-figures').textContent`), /CPU, %2010305\.5/);
        assert.match(await page.evaluate(`document.querySelector('#apps-list .app-diff').textContent`), /\+200 %/);
        await page.evaluate(`document.getElementById('apps-path').value = '/opt/тест/app'; document.getElementById('apps-form').requestSubmit()`);
        await page.waitFor(`document.querySelectorAll('#apps-list .app').length === 2`);
        assert.equal(standin.state.requests.find((r) => r.event === 'doAddApplicationToList').body, '/opt/тест/app');
        // A refused path: the program's reason, as it was sent.
        await page.evaluate(`document.getElementById('apps-path').value = 'bin/app'; document.getElementById('apps-form').requestSubmit()`);
        await page.waitFor(`document.getElementById('apps-status').textContent !== ''`);
        assert.equal(await page.evaluate(`document.getElementById('apps-status').textContent`), REFUSAL);
        assert.equal(await page.evaluate(`document.getElementById('apps-path').value`), 'bin/app');
        await page.evaluate(`document.querySelector('#apps-list details').open = true`);
        await page.screenshot(join(ARTEFACTS, 'applications.png'));
        await page.evaluate(`document.querySelectorAll('#apps-list .app')[0].querySelector('button.secondary').click()`);
        await page.waitFor(`document.querySelectorAll('#apps-list .app').length === 1`);
        assert.equal(standin.state.requests.find((r) => r.event === 'doRemoveApplication').body, encodeUtf16Hex('/usr/bin/foo'));

        // Settings: the LAN address and token; saving sends every key back, changed ones replaced.
        await page.evaluate(`document.querySelector('[data-tab=settings]').click()`);
        assert.equal(await page.evaluate(`document.getElementById('lan-address').textContent`), 'http://192.168.1.20:8081/');
        assert.equal(await page.evaluate(`document.getElementById('lan-token').textContent`), TOKEN);
        await page.screenshot(join(ARTEFACTS, 'settings.png'));
        await page.evaluate(`document.getElementById('settings-port').value = '99999'; document.getElementById('settings-form').requestSubmit()`);
        assert.equal(standin.state.savedSettings, null, 'an invalid port is not saved');
        await page.evaluate(`document.getElementById('settings-port').value = '9090'; document.getElementById('settings-lang').value = '0'; document.getElementById('settings-form').requestSubmit()`);
        await page.waitFor(`document.getElementById('settings-status').textContent === 'Настройки сохранены.'`);
        assert.deepEqual(standin.state.savedSettings, { ...SETTINGS, lang: 0, web_interface_port: '9090' });
        assert.equal(await page.evaluate(`document.querySelector('[data-tab=hardware]').textContent`), 'Оборудование');

        onlyOwnOrigin(page, standin.origin);
        // The browser logs the refusal's 400 itself.
        assert.deepEqual(page.errors.filter((e) => !/status of 400 .*doAddApplicationToList/.test(e)), []);
        assert.ok(standin.state.requests.every((r) => r.event === 'doWindowReady' || r.authorization === ''), 'no token sent on the machine itself');
    } finally {
        await page.close();
        await standin.close();
    }
});

test('screenshots of the hardware view, wide and narrow', async () => {
    const standin = await startStandin({ root: UI_DIR });
    const page = await openPage(standin);
    try {
        await page.screenshot(join(ARTEFACTS, 'hardware.png'));
        await page.resize(380, 800);
        // A narrow window gets one column and no sideways scrolling.
        await page.waitFor(`document.documentElement.scrollWidth <= 380`);
        await page.screenshot(join(ARTEFACTS, 'hardware-narrow.png'));
        assert.deepEqual(page.errors, []);
    } finally {
        await page.close();
        await standin.close();
    }
});

test('without the charting library the history is listed as a table', async () => {
    const standin = await startStandin({ root: UI_DIR, missing: ['/lib/dygraph.min.js'] });
    const page = await openPage(standin);
    try {
        await page.evaluate(`[...document.querySelectorAll('.reading')].find((r) => r.querySelector('.reading-name').textContent === 'CPU Total').click()`);
        await page.waitFor(`document.querySelector('#history-chart table')`);
        const rows = await page.evaluate(`[...document.querySelectorAll('#history-chart tr')].map((r) => [...r.cells].map((c) => c.textContent))`);
        assert.deepEqual(rows[0], ['Time', 'min', 'average', 'max']);
        assert.equal(rows.length, 1 + 19);  // the minute without the reading is left out
        // each value carries its unit: the table has no title naming it
        assert.deepEqual(rows[1].slice(1), ['38 %', '40 %', '43 %']);
        assert.deepEqual(page.errors.filter((e) => !/404/.test(e)), []);
    } finally {
        await page.close();
        await standin.close();
    }
});

// The settings view shows what the program reports of its LAN server, not
// just the switch: one that cannot listen is shown as not running with the
// program's reason, in both languages; a save's answer updates it, and a save
// that failed says why. Next to the switch: the LAN server is plain HTTP.
test('settings: the LAN server as it really runs, the failed save with its reason, the plain-HTTP note', async () => {
    const reason = 'cannot listen on 0.0.0.0:8081: Address already in use';
    const standin = await startStandin({ root: UI_DIR, lanServer: { enabled: true, running: false, port: 8081, reason } });
    const page = await openPage(standin);
    const shown = (id) => page.evaluate(`!document.getElementById('${id}').hidden && document.getElementById('${id}').textContent`);
    try {
        await page.evaluate(`document.querySelector('[data-tab=settings]').click()`);
        assert.match(await shown('lan-plain'), /^The LAN server speaks plain HTTP: .*unencrypted/);
        assert.equal(await shown('lan-down'), `The LAN server is switched on but does not run on port 8081: ${reason}`);
        assert.equal(await page.evaluate(`document.getElementById('lan-info').hidden && document.getElementById('lan-off').hidden`), true);

        // A save whose answer reports the server running shows its address.
        standin.state.saveAnswer = { lan_server: { enabled: true, running: true, port: 9090, reason: '' } };
        await page.evaluate(`document.getElementById('settings-port').value = '9090'; document.getElementById('settings-form').requestSubmit()`);
        await page.waitFor(`document.getElementById('settings-status').textContent === 'Settings saved.'`);
        assert.equal(await shown('lan-address'), 'http://192.168.1.20:9090/');
        assert.equal(await page.evaluate(`document.getElementById('lan-down').hidden`), true);

        // Still not running after the save: said in the status line too.
        standin.state.saveAnswer = { lan_server: { enabled: true, running: false, port: 9091, reason } };
        await page.evaluate(`document.getElementById('settings-port').value = '9091'; document.getElementById('settings-form').requestSubmit()`);
        await page.waitFor(`document.getElementById('settings-status').textContent === '${TEXTS.en.savedLanDown}'`);
        assert.equal(await shown('lan-down'), `The LAN server is switched on but does not run on port 9091: ${reason}`);
        assert.equal(await page.evaluate(`document.getElementById('lan-info').hidden`), true);

        // A failed save keeps the view and shows the program's reason.
        standin.state.saveFailure = 'Settings not saved: the settings file could not be written: No space left on device';
        await page.evaluate(`document.getElementById('settings-port').value = '9092'; document.getElementById('settings-form').requestSubmit()`);
        await page.waitFor(`document.getElementById('settings-status').textContent.startsWith('Saving failed.')`);
        assert.equal(await page.evaluate(`document.getElementById('settings-status').textContent`), `Saving failed. ${standin.state.saveFailure}`);
        assert.equal(await shown('lan-down'), `The LAN server is switched on but does not run on port 9091: ${reason}`);

        // The other language: the frame of each text changes, the program's reason stays as it came.
        standin.state.saveFailure = '';
        await page.evaluate(`document.getElementById('settings-port').value = '9091'; document.getElementById('settings-lang').value = '0'; document.getElementById('settings-form').requestSubmit()`);
        await page.waitFor(`document.documentElement.lang === 'ru'`);
        assert.equal(await shown('lan-plain'), `${TEXTS.ru.lanPlainBefore}HTTP${TEXTS.ru.lanPlainAfter}`);
        assert.equal(await shown('lan-down'), `Сервер локальной сети включён, но не работает на порту 9091: ${reason}`);
        assert.equal(await page.evaluate(`document.getElementById('settings-status').textContent`), TEXTS.ru.savedLanDown);
    } finally {
        await page.close();
        await standin.close();
    }
});

test('from the LAN: asks for the token, then sends it as the routes require', async () => {
    const standin = await startStandin({ root: UI_DIR, lan: true });
    const page = await browser.newPage();
    try {
        await page.goto(`${standin.origin}/`);
        await page.waitFor(`!document.getElementById('token-form').hidden`);
        await page.evaluate(`document.getElementById('token-input').value = 'wrong'; document.getElementById('token-form').requestSubmit()`);
        await page.waitFor(`!document.getElementById('token-form').hidden && document.getElementById('token-error').textContent !== ''`);
        await page.evaluate(`document.getElementById('token-input').value = '${TOKEN}'; document.getElementById('token-form').requestSubmit()`);
        await page.waitFor(`document.querySelectorAll('#devices .device').length === 4`);

        const syncs = standin.state.requests.filter((r) => r.event === 'doSyncData');
        assert.ok(syncs.length > 0 && syncs.every((r) => JSON.parse(r.body).token === TOKEN));
        // Settings and applications are read-only away from the machine.
        assert.equal(await page.evaluate(`document.getElementById('settings-form').hidden && document.getElementById('apps-form').hidden`), true);
        await page.evaluate(`document.querySelector('[data-tab=apps]').click()`);
        await page.waitFor(`document.querySelectorAll('#apps-list .app').length === 1`);
        assert.equal(await page.evaluate(`document.querySelector('#apps-list .app button')`), null);
        await page.evaluate(`[...document.querySelectorAll('.reading')][0].click()`);
        await page.waitFor(`document.querySelector('#history-chart canvas')`);
        const other = standin.state.requests.filter((r) => !['doWindowReady', 'doSyncData', 'doInitCommon'].includes(r.event));
        assert.ok(other.length >= 3);
        assert.ok(other.every((r) => r.authorization === `Bearer ${TOKEN}`), 'bearer token on the other routes');
        assert.equal(standin.state.requests.find((r) => r.event === 'doWindowReady').authorization, '');
        // The token stays for the session: a reload connects without asking.
        await page.goto(`${standin.origin}/`);
        await page.waitFor(`document.querySelectorAll('#devices .device').length === 4`);
        assert.equal(await page.evaluate(`document.getElementById('token-form').hidden`), true);
        onlyOwnOrigin(page, standin.origin);
        assert.deepEqual(page.errors, []);
    } finally {
        await page.close();
        await standin.close();
    }
});

test('two pages each get every new event; missed records or a restart reload the list', async () => {
    const standin = await startStandin({ root: UI_DIR });
    const pages = [await openPage(standin), await openPage(standin)];
    const rows = `document.querySelectorAll('#events-body tr').length`;
    const both = (count) => Promise.all(pages.map((p) => p.waitFor(`${rows} === ${count}`, 30000)));
    const initCount = () => standin.state.requests.filter((r) => r.event === 'doInitCommon').length;
    try {
        await both(2);
        // Three journal errors: both pages show all three, each page asking after its own newest.
        for (let i = 0; i < 3; i++) standin.state.pendingEvents.push({ ...NEW_EVENT, timestamp: NEW_EVENT.timestamp + i });
        await both(5);
        standin.state.pendingEvents.push({ ...NEW_EVENT, timestamp: NEW_EVENT.timestamp + 5 });
        await both(6);
        const syncs = standin.state.requests.filter((r) => r.event === 'doSyncData').map((r) => JSON.parse(r.body).after);
        assert.ok(syncs.includes(0) && syncs.includes(3), `numbers asked after: ${syncs}`);

        // More new records than the server keeps: the pages load the whole list.
        standin.state.keep = 1;
        const inits = initCount();
        standin.state.pendingEvents.push({ ...NEW_EVENT, timestamp: NEW_EVENT.timestamp + 10 }, { ...NEW_EVENT, timestamp: NEW_EVENT.timestamp + 11 });
        await both(8);
        assert.ok(initCount() >= inits + 2, 'each page asked for the list again');

        // The program started again: its numbers start over in another run.
        standin.state.stored = [OLD_EVENTS[0]];
        standin.state.pendingEvents = [NEW_EVENT, NEW_EVENT, NEW_EVENT, NEW_EVENT, NEW_EVENT, NEW_EVENT, NEW_EVENT, NEW_EVENT];
        standin.state.keep = 1000;
        standin.state.run = 'run-2';
        await both(9);
        for (const page of pages) assert.deepEqual(page.errors, []);
    } finally {
        for (const page of pages) await page.close();
        await standin.close();
    }
});

// The page's requests run in a worker once it has started; without one, and
// after it failed, the page sends them itself, the call the worker held too.
test('without a working request worker the page syncs all the same, and shows no failure', async () => {
    const cases = [
        ['no worker', 'delete window.Worker;'],
        ['a worker that cannot start', `const Own = window.Worker;
            window.Worker = class extends Own { constructor(url, options) { super('/no-such-worker.mjs', options); } };`],
        // It takes the first "doSyncData", then fails without answering it.
        ['a worker that fails holding a call', `const Own = window.Worker;
            window.Worker = class extends Own {
                postMessage(message) {
                    if (!this.failed && String(message?.request?.url).includes('doSyncData')) {
                        this.failed = true;
                        setTimeout(() => this.onerror?.(new Event('error')), 0);
                    } else super.postMessage(message);
                }
            };`],
    ];
    // Whether the header ever said that the program did not answer.
    const watch = `window.failureShown = false;
        new MutationObserver(() => { if (document.getElementById('connection')?.classList.contains('failed')) window.failureShown = true; })
            .observe(document, { subtree: true, attributes: true, attributeFilter: ['class'] });`;
    for (const [name, source] of cases) {
        const standin = await startStandin({ root: UI_DIR });
        const page = await browser.newPage();
        try {
            await page.send('Page.addScriptToEvaluateOnNewDocument', { source: `${source}\n${watch}` });
            await page.goto(`${standin.origin}/`);
            await page.waitFor(`Number(document.getElementById('sync-time').dataset.answers) >= 2 &&
                document.getElementById('connection').className === 'connection ok' && document.querySelectorAll('#devices .device').length === 4`, NEXT_SYNC_MS);
            assert.equal(await page.evaluate('window.failureShown'), false, name);
            const events = standin.state.requests.map((r) => r.event);
            assert.deepEqual(events.slice(0, 2).sort(), ['doInitCommon', 'doWindowReady'], name);
            // The stand-in answers the missing worker script with 404, which the browser logs.
            assert.deepEqual(page.errors.filter((e) => !e.includes('no-such-worker')), [], name);
        } finally {
            await page.close();
            await standin.close();
        }
    }
});

test('opened before the first cycle: waits, then shows readings and the stored events', async () => {
    // A long stored list: the page builds only the newest 500 rows.
    const stored = Array.from({ length: 600 }, (_, i) => ({ ...OLD_EVENTS[0], timestamp: 1765600000 + i }));
    const standin = await startStandin({ root: UI_DIR, events: stored });
    standin.state.pushed = false;
    const page = await browser.newPage();
    try {
        await page.goto(`${standin.origin}/`);
        await page.waitFor(`document.getElementById('connection').className === 'connection ok'`);
        assert.equal(await page.evaluate(`document.querySelector('#devices .empty').textContent`), 'Waiting for the first readings…');
        standin.state.pushed = true;
        await page.waitFor(`document.querySelectorAll('#devices .device').length === 4 && document.querySelectorAll('#events-body tr').length === 500`, NEXT_SYNC_MS);
        assert.equal(await page.evaluate(`document.getElementById('events-note').textContent`), 'Newest 500 of 600 events shown.');
        assert.equal(await page.evaluate(`document.querySelector('#events-body tr td').textContent`),
            await page.evaluate(`(() => { const d = new Date(${(1765600000 + 599) * 1000}); const p = (n) => String(n).padStart(2, '0');
                return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) + ' ' + p(d.getHours()) + ':' + p(d.getMinutes()) + ':' + p(d.getSeconds()); })()`));
        assert.deepEqual(page.errors, []);
    } finally {
        await page.close();
        await standin.close();
    }
});

test('a large machine: panels built over several tasks, in list order, then trimmed', async () => {
    // 200 devices at the first sync, the first 150 of them at the next ones.
    const standin = await startStandin({ root: UI_DIR, devices: (cycle) => largeDevices(cycle === 0 ? 200 : 150, 10, cycle) });
    const page = await browser.newPage();
    try {
        await page.goto(`${standin.origin}/`);
        await page.waitFor(`document.querySelectorAll('#devices .device').length === 200`, NEXT_SYNC_MS);
        const names = await page.evaluate(`[...document.querySelectorAll('#devices .device-name')].map((n) => n.textContent)`);
        assert.deepEqual(names, Array.from({ length: 200 }, (_, i) => `Device ${i}`));
        assert.match(await page.evaluate(`document.getElementById('summary').textContent`), /^200 devices · 2000 readings/);
        await page.waitFor(`document.querySelectorAll('#devices .device').length === 150`, NEXT_SYNC_MS);
        assert.equal(await page.evaluate(`document.querySelectorAll('#devices .reading').length`), 1500);
        // Later cycles change values, levels and histories but add no node.
        const nodes = await page.evaluate(`document.getElementsByTagName('*').length`);
        await syncsAnswered(standin, standin.state.syncCount + 1);
        // The first panel, in sight, shows the new cycle's value once the page applied it.
        const shown = `${largeDevices(150, 10, standin.state.syncCount - 1)[0].info[0].value} °C`;
        await page.waitFor(`document.querySelector('#devices .device .value').textContent === '${shown}'`, NEXT_SYNC_MS);
        await syncApplied(page, standin);
        assert.equal(await page.evaluate(`document.getElementsByTagName('*').length`), nodes);
        assert.deepEqual(page.errors, []);
    } finally {
        await page.close();
        await standin.close();
    }
});

test('a large machine: panels out of sight catch up when seen, and the hardware view is current when shown again', async () => {
    const standin = await startStandin({ root: UI_DIR, devices: (cycle) => largeDevices(200, 10, cycle) });
    const page = await browser.newPage({ width: 1366, height: 768 });
    const nextSync = async () => {
        await syncsAnswered(standin, standin.state.syncCount + 1);
        await syncApplied(page, standin);
    };
    // Right after a sync: `away` puts the panel out of sight (or the view away),
    // the next sync comes, `back` brings it into sight; the panel's first
    // reading must then show that sync's value and sparkline before the
    // following sync (sparklines are drawn only near the window).
    const currentWhenSeen = async (index, away, back) => {
        for (let attempt = 1; ; attempt++) {
            await page.evaluate(away);
            await nextSync();
            const sync = standin.state.syncCount;
            const device = largeDevices(200, 10, sync - 1)[index];
            const p = device.info[0];
            const expected = JSON.stringify([`${p.value} °C`, sparklinePoints(p.history, 60, 16, 12, 0, unitFor(device.type, p.group, p.name, p.id))]);
            await page.evaluate(back);
            let shown = '';
            while (standin.state.syncCount === sync) {
                shown = await page.evaluate(`(() => { const row = document.querySelectorAll('#devices .device')[${index}].querySelector('.reading');
                    return JSON.stringify([row.querySelector('.value').textContent, row.querySelector('.spark-box').sparkPoints ?? null]); })()`);
                if (shown === expected) return;
                await new Promise((r) => setTimeout(r, 50));
            }
            // A sync that came in between proves nothing: try again, a few times.
            if (attempt === 3) assert.fail(`panel ${index} showed ${shown}, not ${expected}, until the next sync`);
        }
    };
    const scrollTo = (index) => `document.querySelectorAll('#devices .device')[${index}].scrollIntoView()`;
    const tab = (name) => `document.querySelector('[data-tab=${name}]').click()`;
    try {
        await page.goto(`${standin.origin}/`);
        await page.waitFor(`document.querySelectorAll('#devices .device').length === 200`, NEXT_SYNC_MS);
        await currentWhenSeen(199, scrollTo(0), scrollTo(199));
        await currentWhenSeen(0, scrollTo(199), scrollTo(0));
        await currentWhenSeen(0, tab('events-tab'), tab('hardware'));
        assert.match(await page.evaluate(`document.getElementById('summary').textContent`), /^200 devices · 2000 readings/);
        assert.deepEqual(page.errors, []);
    } finally {
        await page.close();
        await standin.close();
    }
});

// Every reading of the document as [value, level class], in list order.
const SHOWN_READINGS = `[...document.querySelectorAll('#devices .reading')].map((r) => [r.querySelector('.value').textContent,
    [...r.classList].find((c) => c.startsWith('level-'))])`;

test('a large machine: after each sync every value and level in the document is that sync\'s, in sight or not', async () => {
    const standin = await startStandin({ root: UI_DIR, devices: (cycle) => largeDevices(200, 10, cycle) });
    const page = await browser.newPage({ width: 1366, height: 768 });
    // In the document's order: a panel lists its readings by group, groups in the order they first come.
    const expected = (cycle) => largeDevices(200, 10, cycle).flatMap((d) => [...new Set(d.info.map((p) => p.group))]
        .flatMap((group) => d.info.filter((p) => p.group === group))
        .map((p) => [formatReading(p.value, unitFor(d.type, p.group, p.name, p.id)), levelClass(p.level)]));
    const firstDifference = (shown, want) => {
        const i = want.findIndex((w, k) => shown[k]?.[0] !== w[0] || shown[k]?.[1] !== w[1]);
        return i < 0 && shown.length === want.length ? null : `reading ${i}: ${JSON.stringify(shown[i])}, not ${JSON.stringify(want[i])}`;
    };
    try {
        await page.goto(`${standin.origin}/`);
        await page.waitFor(`document.querySelectorAll('#devices .device').length === 200`, 20000);
        // From the top and from the end of the list: most panels are out of sight each time.
        for (const panel of [0, 199]) {
            await page.evaluate(`document.querySelectorAll('#devices .device')[${panel}].scrollIntoView()`);
            await syncsAnswered(standin, standin.state.syncCount + 1);
            // The sync the stand-in answered last, once the page has handled it.
            let difference = '';
            const until = Date.now() + 10000;
            for (;;) {
                const cycle = standin.state.syncCount - 1;
                difference = firstDifference(await page.evaluate(SHOWN_READINGS), expected(cycle));
                if (difference === null || Date.now() > until) break;
                await new Promise((r) => setTimeout(r, 100));
            }
            assert.equal(difference, null, `scrolled to panel ${panel}`);
        }
        assert.deepEqual(page.errors, []);
    } finally {
        await page.close();
        await standin.close();
    }
});

test('an answer that repeats the last one changes nothing on the page but the time of the answer and the footer', async () => {
    const standin = await startStandin({ root: UI_DIR, devices: () => desktopDevices(0) });
    const page = await openPage(standin, { width: 1366, height: 768 });
    try {
        // From the second answer on the program sends the same readings and sources.
        await syncsAnswered(standin, 2);
        await syncApplied(page, standin);
        await page.evaluate(`window.changed = [];
            new MutationObserver((records) => window.changed.push(...records.map((r) =>
                [r.type, r.target.nodeName, r.target.id, r.attributeName ?? ''].join(' '))))
                .observe(document, { subtree: true, childList: true, attributes: true, characterData: true });`);
        await syncsAnswered(standin, standin.state.syncCount + 2);
        await syncApplied(page, standin);
        // The header's time of the last answer, and the footer's count of answers and handling time.
        const expected = new Set(['childList SPAN connection ', 'childList SPAN sync-time ', 'attributes SPAN sync-time data-ms', 'attributes SPAN sync-time data-answers']);
        assert.deepEqual((await page.evaluate('window.changed')).filter((c) => !expected.has(c)), []);
        assert.equal(await page.evaluate(`document.querySelectorAll('#devices .device').length`), 7);
        assert.deepEqual(page.errors, []);
    } finally {
        await page.close();
        await standin.close();
    }
});

// Values that change their length from one cycle to the next, at alarm level
// (bold, with the alarm mark), and texts longer than a number.
function valueCells(cycle) {
    const odd = cycle % 2 === 1;
    const param = (id, name, group, value, level) => ({ id, name, group, value, history: [1, 2], deviation: 0.01, level, deviated_flag: level > 1 });
    return [{ id: '', name: 'Board', type: 'Motherboard', deviated_count: 4, additional: null, info: [
        param('motherboard.fan.fan1.input', 'Fan 1', 'Fan', odd ? 7 : 65535.5, 5),
        param('cpu_core.cpuinfo_cur_freq_khz', 'Core clock', 'Clock', odd ? 800 : 3800.3, 5),
        param('motherboard.temp.temp1.input', 'Temperature 1', 'Temperature', odd ? 'unavailable' : 41.25, 5),
        param('motherboard.voltage.vbat.input', 'CMOS Battery', 'Voltage', 3.06, 0),
    ] }, { id: '/dev/sda', name: 'Disk', type: 'Storage', deviated_count: 0, info: [], additional: [
        param('smart.self_test', 'Self-test', '', odd ? '0.000000' : 'no answer from the drive', 4),
    ] }];
}

test('value cells: a new value does not move its row, and no value is cut, in either language', async () => {
    const standin = await startStandin({ root: UI_DIR, devices: valueCells });
    const page = await openPage(standin, { width: 1366, height: 768 });
    // Per row: the value, the name's width, the row's height, whether the value's text is cut.
    const rows = `[...document.querySelectorAll('#devices .reading')].map((r) => { const v = r.querySelector('.value').firstElementChild;
        return [r.querySelector('.value').textContent, r.querySelector('.reading-name').getBoundingClientRect().width,
            r.getBoundingClientRect().height, v.scrollWidth > v.clientWidth + 1]; })`;
    // The rows once the page has handled the next sync (the fan's value changes every cycle).
    const nextCycle = async () => {
        const [[was]] = await page.evaluate(rows);
        await syncsAnswered(standin, standin.state.syncCount + 1);
        await page.waitFor(`${rows}[0][0] !== ${JSON.stringify(was)}`, 10000);
        return page.evaluate(rows);
    };
    // What the page shows now, then after the next sync.
    const twoCycles = async (language) => {
        const before = await page.evaluate(rows);
        const after = await nextCycle();
        for (const shown of [before, after]) assert.deepEqual(shown.filter((r) => r[3]).map((r) => r[0]), [], `cut values (${language})`);
        // Rows whose texts both fit the value cell keep their name's width and their height.
        const moved = before.map((r, i) => [r, after[i]]).filter(([a, b]) => a[0].length <= 11 && b[0].length <= 11 && (a[1] !== b[1] || a[2] !== b[2]));
        assert.deepEqual(moved, [], `rows that moved (${language})`);
        return [...before, ...after].map((r) => r[0]);
    };
    try {
        const en = await twoCycles('en');
        for (const shown of ['65535.5 RPM', '7 RPM', '3800.3 MHz', 'unavailable', 'no answer from the drive']) assert.ok(en.includes(shown), `${shown} in ${en}`);
        await page.evaluate(`document.querySelector('[data-tab=settings]').click(); document.getElementById('settings-lang').value = '0';
            document.getElementById('settings-form').requestSubmit()`);
        await page.waitFor(`document.documentElement.lang === 'ru'`);
        await page.evaluate(`document.querySelector('[data-tab=hardware]').click()`);
        const ru = await twoCycles('ru');
        for (const shown of ['65535,5 об/мин', '3800,3 МГц']) assert.ok(ru.includes(shown), `${shown} in ${ru}`);
        assert.deepEqual(page.errors, []);
    } finally {
        await page.close();
        await standin.close();
    }
});

test('sparklines lie in their rows: wide, after the window narrows to a phone, and in the other language', async () => {
    const standin = await startStandin({ root: UI_DIR, devices: (cycle) => desktopDevices(cycle) });
    const page = await openPage(standin, { width: 1366, height: 768 });
    const check = async (when) => {
        // Two frames for the lines to follow a change of layout.
        await page.frames();
        const panels = await page.evaluate(SPARK_PLACES);
        assert.ok(panels.length > 0, `no panel drawn (${when})`);
        assert.deepEqual(panels.filter((p) => p.blank || p.stray), [], `lines out of their rows (${when})`);
    };
    try {
        await page.waitFor(`[...document.querySelectorAll('#devices .spark-box')].filter((b) => (b.sparkPoints ?? []).length >= 4).length > 40`, 30000);
        await check('1366 px');
        await page.resize(390, 800);
        await check('390 px');
        await page.evaluate(`document.querySelector('[data-tab=settings]').click(); document.getElementById('settings-lang').value = '0';
            document.getElementById('settings-form').requestSubmit()`);
        await page.waitFor(`document.documentElement.lang === 'ru'`);
        await page.evaluate(`document.querySelector('[data-tab=hardware]').click()`);
        await check('390 px, second language');
        assert.deepEqual(page.errors, []);
    } finally {
        await page.close();
        await standin.close();
    }
});

// A reading that moves to the other group each cycle: its panel keeps its
// size while rows take each other's places.
function movingRow(cycle) {
    const param = (id, name, group, value) => ({ id, name, group, value, history: [value - 10, value, value - 5], deviation: 0.01, level: 0 });
    return [{ id: '', name: 'Board', type: 'Motherboard', deviated_count: 0, additional: null, info: [
        param('motherboard.temp.temp1.input', 'Temperature 1', 'Temperature', 40 + cycle),
        param('motherboard.temp.temp2.input', 'Moving', cycle % 2 ? 'Fan' : 'Temperature', 30 + cycle),
        param('motherboard.fan.fan1.input', 'Fan 1', 'Fan', 900 + cycle),
    ] }];
}

test('sparklines follow rows that take each other\'s places in a panel of the same size', async () => {
    const standin = await startStandin({ root: UI_DIR, devices: movingRow });
    const page = await openPage(standin, { width: 1366, height: 768 });
    const moving = `[...document.querySelectorAll('#devices .reading')].findIndex((r) => r.querySelector('.reading-name').textContent === 'Moving')`;
    try {
        for (const place of [2, 1]) {
            // "Moving" is the last row while it is a fan, the second while a temperature.
            await page.waitFor(`${moving} === ${place}`, NEXT_SYNC_MS);
            await page.frames();
            assert.deepEqual(await page.evaluate(SPARK_PLACES), [{ blank: 0, stray: 0 }], `Moving as row ${place + 1}`);
        }
        assert.deepEqual(page.errors, []);
    } finally {
        await page.close();
        await standin.close();
    }
});

// A stopped program: within 20 s its readings are dimmed and say when they
// were read, the title says so, the next try is counted down and can be made
// at once; within 20 s of its return every mark is gone. Both languages, a
// phone (whose header stays on screen) and a desktop.
test('a program that stops: its readings are marked old, the next try counted down, the marks lifted when it is back', async () => {
    const standin = await startStandin({ root: UI_DIR });
    const page = await openPage(standin, { width: 390, height: 844 });
    const connection = `document.getElementById('connection').textContent`;
    // The note's text once every reading, the summary and the program's own use are dimmed.
    const markedOld = `(() => { const dim = (id) => Number(getComputedStyle(document.getElementById(id)).opacity) < 1;
        const note = document.getElementById('stale-note');
        return document.body.classList.contains('stale') && dim('devices') && dim('summary') && dim('own-use') && !note.hidden && note.textContent; })()`;
    const unmarked = `(() => { const full = (id) => getComputedStyle(document.getElementById(id)).opacity === '1';
        return !document.body.classList.contains('stale') && full('devices') && full('summary') && full('own-use')
            && document.getElementById('stale-note').hidden && document.getElementById('retry-now').hidden
            && document.getElementById('connection').className === 'connection ok'; })()`;
    const seconds = `(() => { const m = /(?:next try in|повтор через) (\\d+)/.exec(${connection}); return m ? Number(m[1]) : -1; })()`;
    try {
        await page.waitFor(`document.getElementById('connection').className === 'connection ok'`);
        const title = await page.evaluate('document.title');
        assert.equal(title, '⚠ 1 – Talvoro – testhost');

        // The header stays on screen on a phone.
        await page.evaluate(`window.scrollTo(0, 2000)`);
        await page.waitFor(`window.scrollY > 0`);
        assert.equal(await page.evaluate(`Math.round(document.querySelector('header.top').getBoundingClientRect().top)`), 0);

        await standin.stop();
        const note = await page.waitFor(markedOld, 20000);
        const since = /since (\d\d:\d\d:\d\d)/.exec(await page.evaluate(connection))[1];
        assert.equal(note, `Talvoro does not answer: the readings shown are from ${since}.`);
        assert.equal(await page.evaluate('document.title'), `No answer – ${title}`);
        assert.equal(await page.evaluate(`document.getElementById('retry-now').hidden`), false);
        // The wait is counted down, second by second.
        const first = await page.waitFor(`${seconds} > 1 && ${seconds}`, 20000);
        await page.waitFor(`${seconds} >= 0 && ${seconds} < ${first}`, 5000);
        // However long the program is away, the page tries again at least every 15 s.
        const waits = [first];
        for (let last = first; waits.length < 3;) {
            const shown = await page.evaluate(seconds);
            if (shown > last) waits.push(shown);
            if (shown >= 0) last = shown;
            await new Promise((r) => setTimeout(r, 100));
        }
        assert.ok(waits.every((w) => w <= 15), `waits ${waits}`);

        await standin.restart();
        await page.waitFor(unmarked, 20000);
        assert.equal(await page.evaluate('document.title'), title);
        assert.match(await page.evaluate(connection), /^Updated \d\d:\d\d:\d\d$/);

        // The second language, on a desktop: stopped again, then tried at once.
        await page.resize(1366, 768);
        await page.evaluate(`document.querySelector('[data-tab=settings]').click(); document.getElementById('settings-lang').value = '0';
            document.getElementById('settings-form').requestSubmit()`);
        await page.waitFor(`document.documentElement.lang === 'ru'`);
        await page.evaluate(`document.querySelector('[data-tab=hardware]').click()`);
        await standin.stop();
        const noteRu = await page.waitFor(markedOld, 20000);
        const sinceRu = /с (\d\d:\d\d:\d\d)/.exec(await page.evaluate(connection))[1];
        assert.equal(noteRu, `Talvoro не отвечает: показания получены в ${sinceRu}.`);
        assert.equal(await page.evaluate('document.title'), `Нет ответа – ${title}`);
        assert.equal(await page.evaluate(`document.getElementById('retry-now').textContent`), 'Повторить сейчас');
        await page.waitFor(`${seconds} > 3`, 20000);
        await standin.restart();
        const syncs = standin.state.syncCount;
        await page.evaluate(`document.getElementById('retry-now').click()`);
        // Well before the countdown would have ended.
        await page.waitFor(unmarked, 3000);
        assert.equal(standin.state.syncCount, syncs + 1);
        assert.match(await page.evaluate(connection), /^Обновлено \d\d:\d\d:\d\d$/);
        assert.deepEqual(page.errors.filter((e) => !/ERR_CONNECTION_REFUSED/.test(e)), []);
    } finally {
        await page.close();
        await standin.close();
    }
});

// Rows of a panel's group, as [reading name, value, class].
const groupRows = (panel, heading) => `[...${panel}.querySelectorAll('.group')].find((g) => g.querySelector('h4').textContent === ${JSON.stringify(heading)})
    ?.querySelectorAll('.reading') ?? []`;
const panelWithId = (id) => `[...document.querySelectorAll('#devices .device')].find((p) => p.querySelector('.device-id')?.textContent === ${JSON.stringify(id)})`;
const cpuPanel = `document.querySelector('#devices .device[data-type=Cpu]')`;

test('a desktop: a panel per disk and processor with every reading, planted faults as alarm, each core its own history', async () => {
    const standin = await startStandin({ root: UI_DIR, devices: (cycle) => desktopDevices(cycle) });
    const page = await openPage(standin);
    try {
        const list = desktopDevices(0);
        const readings = list.reduce((n, d) => n + (d.info?.length ?? 0) + (d.additional?.length ?? 0), 0);
        await page.waitFor(`document.querySelectorAll('#devices .device').length === 7`);
        const panels = await page.evaluate(`[...document.querySelectorAll('#devices .device')].map((p) => [
            p.querySelector('.device-name').textContent, p.querySelector('.device-id')?.textContent ?? '', p.querySelectorAll('.reading').length])`);
        assert.deepEqual(panels, [
            ['Samsung SSD 870 EVO 1TB', '/dev/sda', 10], ['WD_BLACK SN850X 2000GB', '/dev/nvme0n1', 15], [DESKTOP_CPU, '', 18],
            ['Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]', '', 7], ['Total Memory', '', 3], ['Virtual Memory', '', 2], ['B550 AORUS ELITE V2', '', 5],
        ]);
        assert.equal(panels.reduce((n, p) => n + p[2], 0), readings);
        // Devices as the panels show them: the 8 core objects are on the processor's panel, a disk's two objects on one.
        assert.equal(await page.evaluate(`document.getElementById('summary').textContent`), `7 devices · ${readings} readings · 3 alarms · 0 warnings`);

        // Every reading of a disk's two objects on its panel, the health readings under "Status".
        const nvme = await page.evaluate(`(() => { const p = ${panelWithId('/dev/nvme0n1')};
            return { groups: [...p.querySelectorAll('.group h4')].map((h) => h.textContent),
                status: [...${groupRows('p', 'Status')}].map((r) => r.querySelector('.reading-name').textContent), cls: p.className,
                deviated: p.querySelector('.deviated').textContent }; })()`);
        assert.deepEqual(nvme.groups, ['Data', 'Temperature', 'Status']);
        assert.deepEqual(nvme.status, list[3].additional.map((r) => r.name));
        // Drive health with its units, sizes in GB/TB, memory converted from its kibibytes.
        const shownValues = await page.evaluate(`[...${groupRows(panelWithId('/dev/nvme0n1'), 'Status')}, ...${groupRows(panelWithId('/dev/nvme0n1'), 'Data')}]
            .map((r) => [r.querySelector('.reading-name').textContent, r.querySelector('.value').textContent])`);
        for (const pair of [['Available Spare', '5 %'], ['Power On Hours', '4211 h'], ['Resources Used', '3 %'], ['Warning Temperature Time', '0 min'],
            ['Unsafe Shutdowns', '17'], ['Total capacity', '2 TB'], ['Used', '1.5 TB'], ['Physical block size', '4096 B']]) {
            assert.ok(shownValues.some((v) => v[0] === pair[0] && v[1] === pair[1]), `${pair} in ${shownValues}`);
        }
        assert.match(nvme.cls, /has-alarm/);
        assert.equal(nvme.deviated, '2 deviated');
        for (const [id, name] of DESKTOP_PLANTED) {
            assert.equal(await page.evaluate(`[...${groupRows(panelWithId(id), 'Status')}].find((r) => r.querySelector('.reading-name').textContent === ${JSON.stringify(name)}).className`),
                'reading level-alarm', `${id} ${name}`);
        }
        assert.equal(await page.evaluate(`document.querySelectorAll('.reading.level-alarm').length`), 3);

        // The processor panel: its own readings, then a row per core for clock and load.
        const cores = Array.from({ length: 8 }, (_, i) => `Core ${i + 1}`);
        const rowsOf = async (heading) => page.evaluate(`[...${groupRows(cpuPanel, heading)}].map((r) => [r.querySelector('.reading-name').textContent, r.querySelector('.value').textContent])`);
        const load = await rowsOf('Load');
        assert.deepEqual(load.map((r) => r[0]), ['CPU Total', ...cores]);
        const clock = await rowsOf('Clock');
        assert.deepEqual(clock, cores.map((c, i) => [c, `${3600 + 50 * i} MHz`]));
        assert.deepEqual(await rowsOf('Counters'), [['Core Count', '8']]);

        // Sparklines draw only readings made: at most one point per cycle so far, ending at the right edge.
        const sparks = await page.evaluate(`[...document.querySelectorAll('.reading .spark-box')].map((c) => c.sparkPoints ?? [])`);
        const cycles = standin.state.syncCount;
        for (const points of sparks) {
            assert.ok(points.length / 2 <= Math.max(cycles, 2), `${points} after ${cycles} cycles`);
            assert.equal(points.at(-2), 60, `${points}`);
        }

        // A core's history: asked for under its own key, drawn from that core's series.
        await page.evaluate(`[...${groupRows(cpuPanel, 'Load')}][3].click()`);
        await page.waitFor(`document.querySelector('#history-chart canvas') && document.querySelectorAll('#history-chart .dygraph-axis-label-y').length > 1`);
        const asked = JSON.parse(standin.state.requests.filter((r) => r.event === 'doLoadGlobalHistoryData').at(-1).body);
        assert.deepEqual([asked.hwname, asked.pgroup, asked.pname], [`${DESKTOP_CPU} #3`, 'Load', 'CPU Core Total']);
        assert.equal(await page.evaluate(`document.getElementById('history-title').textContent`), `${DESKTOP_CPU} — Core 3 · CPU Core Total`);
        const labels = await page.evaluate(`[...document.querySelectorAll('#history-chart .dygraph-axis-label-y')].map((l) => l.textContent)`);
        for (const label of labels) {
            const m = /^(\d+(?:\.\d+)?) %$/.exec(label);
            assert.ok(m && Number(m[1]) >= 290 && Number(m[1]) <= 320, `axis label ${label} of core 3's series (298-309 %)`);
        }
        assert.equal(new Set(labels).size, labels.length, `repeated axis labels ${labels}`);
        await page.screenshot(join(ARTEFACTS, 'desktop-core-history.png'));
        await page.evaluate(`document.getElementById('history-close').click()`);

        // A hardware event of the planted drive: what happened, in its colour.
        const spare = list[3].additional[0];
        standin.state.pendingEvents.push({ hw_name: 'WD_BLACK SN850X 2000GB', hw_type: 'Storage', timestamp: 1765630000, type_id: 5, info: spare });
        await page.waitFor(`document.querySelectorAll('#events-body tr').length === 3`, NEXT_SYNC_MS);
        await page.evaluate(`document.querySelector('[data-tab=events-tab]').click()`);
        assert.deepEqual(await page.evaluate(`[...document.querySelector('#events-body tr').cells].slice(1).map((c) => c.textContent)`),
            ['WD_BLACK SN850X 2000GB', 'Available Spare', '5 %', 'alarm', 'Available Spare at 5 %: alarm']);
        assert.equal(await page.evaluate(`document.querySelector('#events-body tr').className`), 'event level-alarm');
        assert.deepEqual(page.errors, []);
    } finally {
        await page.close();
        await standin.close();
    }
});

test('devices without a name are titled by what identifies them, on panels, events and applications', async () => {
    const used = { id: 'filesystem.used_bytes', name: 'Used', group: 'Data', value: 9120.4, history: [9120.4], deviation: 0.01, level: 4, deviated_flag: true };
    const standin = await startStandin({
        root: UI_DIR, devices: (cycle) => unnamedDevices(cycle),
        events: [{ hw_name: 'unavailable', hw_type: 'Storage', timestamp: 1765600000, type_id: 4, info: used }],
        diff: [{ hwname: 'unavailable', pgroup: 'Data', pname: 'Used', value_after: 9200, value_before: 9120.4, value_diff: 0.9 },
            { hwname: 'unavailable', pgroup: 'Temperature', pname: 'Temperature 1', value_after: 31, value_before: 30, value_diff: 3.3 }],
    });
    const page = await openPage(standin);
    try {
        assert.deepEqual(await page.evaluate(`[...document.querySelectorAll('#devices .device')].map((p) => [p.querySelector('.device-name').textContent, p.querySelector('.device-type').textContent])`),
            [['/dev/vda', 'Disk'], ['Motherboard', 'Motherboard']]);
        assert.equal(await page.evaluate(`document.body.textContent.includes('unavailable')`), false);
        await page.waitFor(`document.querySelector('#events-body tr')?.cells[1].textContent === '/dev/vda'`);
        await page.evaluate(`document.querySelector('[data-tab=apps]').click()`);
        await page.waitFor(`document.querySelectorAll('#apps-list .app-diff tr').length === 3`);
        assert.deepEqual(await page.evaluate(`[...document.querySelectorAll('#apps-list .app-diff tr')].slice(1).map((r) => [r.cells[0].textContent, r.cells[1].textContent])`),
            [['/dev/vda', 'Data / Used'], ['Motherboard', 'Temperature / Temperature 1']]);
        assert.deepEqual(page.errors, []);
    } finally {
        await page.close();
        await standin.close();
    }
});

// Latin words of the page's own texts (program texts are marked translate="no").
const OWN_LATIN_WORDS = `(() => {
    const words = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const host = n.parentElement;
        if (!host || host.closest('[translate=no], [lang=en], script, style')) continue;
        for (const w of n.textContent.match(/[A-Za-z]{2,}/g) ?? []) words.push(w + ' in ' + host.tagName + '#' + host.id + '.' + host.className);
    }
    for (const e of document.querySelectorAll('[aria-label], [data-label]')) {
        for (const w of ((e.getAttribute('aria-label') ?? '') + ' ' + (e.dataset.label ?? '')).match(/[A-Za-z]{2,}/g) ?? []) words.push(w + ' in a label');
    }
    return words.filter((w) => !/^(Talvoro|root) /.test(w));
})()`;

test("the second language: switched at once, no word of the page's own left in the first", async () => {
    const standin = await startStandin({ root: UI_DIR, devices: (cycle) => desktopDevices(cycle), localIp: '' });
    const page = await openPage(standin);
    try {
        await page.evaluate(`document.querySelector('[data-tab=apps]').click()`);
        await page.waitFor(`document.querySelectorAll('#apps-list .app').length === 1`);
        await page.evaluate(`document.querySelector('[data-tab=settings]').click()`);
        const syncs = standin.state.syncCount;
        await page.evaluate(`document.getElementById('settings-lang').value = '0'; document.getElementById('settings-form').requestSubmit()`);
        await page.waitFor(`document.getElementById('settings-status').textContent === 'Настройки сохранены.'`);
        // Before the next sync: the summary, the header and the footer are in the new language.
        const header = await page.evaluate(`[document.getElementById('summary').textContent, document.getElementById('connection').textContent,
            document.getElementById('own-use').textContent, document.getElementById('sync-time').textContent]`);
        if (standin.state.syncCount === syncs) {
            assert.match(header[0], /^Устройств: 7 · показателей: 60 · тревог: 3 · предупреждений: 0$/);
            assert.match(header[1], /^Обновлено /);
            assert.match(header[2], /МБ$/);
            assert.match(header[3], /мс$/);
        }
        assert.match(await page.evaluate(`document.getElementById('lan-address').textContent`), /нет сетевого адреса, кроме петлевого/);
        for (const view of ['hardware', 'events-tab', 'apps', 'settings']) {
            await page.evaluate(`document.querySelector('[data-tab=${view}]').click()`);
            assert.deepEqual(await page.evaluate(OWN_LATIN_WORDS), [], view);
        }
        assert.match(await page.evaluate(`document.querySelector('[data-type=Storage] .reading .value').textContent`), / Б$/);
        // Values with a decimal comma, sizes and hours in the language's units.
        const values = await page.evaluate(`[...document.querySelectorAll('.reading .value')].map((v) => v.textContent)`);
        for (const shown of ['33,59 ГБ', '4211 ч', '3,31 В', '5 %', '1 ТБ']) assert.ok(values.includes(shown), `${shown} in ${values}`);
        await page.evaluate(`document.querySelector('[data-tab=hardware]').click(); [...${groupRows(cpuPanel, 'Загрузка')}][1].click()`);
        await page.waitFor(`document.querySelector('#history-chart canvas') && document.getElementById('history-description').textContent !== 'Загрузка…'`);
        assert.deepEqual(await page.evaluate(OWN_LATIN_WORDS), [], 'history');
        assert.equal(await page.evaluate(`document.getElementById('history-title').textContent`), `${DESKTOP_CPU} — Ядро 1 · CPU Core Total`);
        assert.deepEqual(page.errors, []);
    } finally {
        await page.close();
        await standin.close();
    }
});

test('phone widths: no view scrolls sideways, in both languages (screenshots of every view)', async () => {
    const shots = join(ARTEFACTS, 'views');
    mkdirSync(shots, { recursive: true });
    const standin = await startStandin({ root: UI_DIR, devices: (cycle) => desktopDevices(cycle), localIp: '', events: [...OLD_EVENTS, LONG_WORD_EVENT] });
    try {
        for (const [width, height] of [[360, 800], [390, 844]]) {
            const page = await browser.newPage({ width, height });
            try {
                await page.goto(`${standin.origin}/`);
                await page.waitFor(`document.querySelectorAll('#devices .device').length === 7`);
                for (const lang of ['en', 'ru']) {
                    if (lang === 'ru') {
                        await page.evaluate(`document.querySelector('[data-tab=settings]').click(); document.getElementById('settings-lang').value = '0';
                            document.getElementById('settings-form').requestSubmit()`);
                        await page.waitFor(`document.documentElement.lang === 'ru'`);
                    }
                    for (const view of ['hardware', 'events-tab', 'apps', 'settings']) {
                        await page.evaluate(`document.querySelector('[data-tab=${view}]').click()`);
                        if (view === 'apps') {
                            await page.waitFor(`document.querySelectorAll('#apps-list .app').length === 1`);
                            await page.evaluate(`document.querySelector('#apps-list details').open = true`);
                        }
                        const [scroll, inner] = await page.evaluate(`[document.documentElement.scrollWidth, window.innerWidth]`);
                        assert.equal(scroll, inner, `${view} at ${width} px, ${lang}`);
                        await page.screenshot(join(shots, `${view}-${width}-${lang}.png`));
                    }
                    // Long reading names wrap rather than being cut.
                    await page.evaluate(`document.querySelector('[data-tab=hardware]').click()`);
                    assert.deepEqual(await page.evaluate(`[...document.querySelectorAll('.reading-name')].filter((n) => n.scrollWidth > n.clientWidth + 1).map((n) => n.textContent)`), []);
                    await page.evaluate(`[...${groupRows(cpuPanel, lang === 'ru' ? 'Загрузка' : 'Load')}][2].click()`);
                    await page.waitFor(`document.querySelector('#history-chart canvas')`);
                    assert.equal(await page.evaluate(`document.documentElement.scrollWidth`), width);
                    await page.screenshot(join(shots, `history-${width}-${lang}.png`));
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

test('a long word in a journal text wraps in its cell at every width', async () => {
    const standin = await startStandin({ root: UI_DIR, events: [...OLD_EVENTS, LONG_WORD_EVENT] });
    try {
        for (const [width, height] of [[1366, 768], [390, 844], [360, 800]]) {
            const page = await openPage(standin, { width, height });
            try {
                await page.evaluate(`document.querySelector('[data-tab=events-tab]').click()`);
                await page.waitFor(`document.querySelectorAll('#events-body tr').length === ${OLD_EVENTS.length + 1}`);
                const [table, scroll, inner] = await page.evaluate(`[document.querySelector('#events-body').closest('table').scrollWidth,
                    document.documentElement.scrollWidth, window.innerWidth]`);
                assert.equal(scroll, inner, `page at ${width} px`);
                assert.ok(table <= inner, `events table ${table} px at ${width} px`);
                assert.match(await page.evaluate(`document.querySelector('#events-body tr').cells[5].textContent`), /x0x0x0/);
                await page.screenshot(join(ARTEFACTS, `long-word-${width}.png`));
            } finally {
                await page.close();
            }
        }
    } finally {
        await standin.close();
    }
});

// The rows the page hands to the chart, and the chart's axis texts.
const CAPTURE_CHART_ROWS = `(() => { const D = window.Dygraph;
    window.Dygraph = function (node, rows, options) { window.__chart = { rows: rows.map(([t, v]) => [t.getTime(), v]), options }; return new D(node, rows, options); }; })()`;
const chartAxis = `({ x: [...document.querySelectorAll('#history-chart .dygraph-axis-label-x')].map((l) => l.textContent),
    xlabel: document.querySelector('#history-chart .dygraph-xlabel')?.textContent ?? '' })`;

test('history: missing minutes and hours are gaps, ticks are distinct and dated, an empty today offers yesterday', async () => {
    const pad = (n) => String(n).padStart(2, '0');
    const now = new Date();
    const today = `${pad(now.getDate())}.${pad(now.getMonth() + 1)}.${pad(now.getFullYear() % 100)}`;
    const m = (v) => ({ deviation_max: 0, level_max: 0, value: v, value_max: v + 1, value_min: v - 1 });
    let todayAnswer = { '00:01': m(40), '00:06': m(41), '00:07': m(42), '00:08': m(43) };  // stopped 00:02-00:05
    const standin = await startStandin({ root: UI_DIR, history: (q) => {
        if (q.date === 'month') return { '10.12.26 23': m(1), '12.12.26 00': m(2) };  // the 11th is missing
        return q.date === today ? todayAnswer : { '23:58': m(39), '23:59': m(40) };
    } });
    const page = await openPage(standin, { width: 1366, height: 768 });
    try {
        await page.evaluate(CAPTURE_CHART_ROWS);
        const openReading = `[...document.querySelectorAll('.reading')].find((r) => r.querySelector('.reading-name').textContent === 'CPU Total').click()`;
        await page.evaluate(openReading);
        await page.waitFor(`window.__chart && document.querySelectorAll('#history-chart .dygraph-axis-label-x').length > 0`);
        const day = await page.evaluate(`window.__chart`);
        const minute = (ms) => { const d = new Date(ms); return `${pad(d.getHours())}:${pad(d.getMinutes())}`; };
        assert.deepEqual(day.rows.map(([t, v]) => [minute(t), v === null]),
            [['00:01', false], ['00:02', true], ['00:06', false], ['00:07', false], ['00:08', false]]);
        assert.equal(day.options.connectSeparatedPoints, false);
        let axis = await page.evaluate(chartAxis);
        assert.equal(new Set(axis.x).size, axis.x.length, `ticks ${axis.x}`);
        for (const label of axis.x) assert.match(label, /^\d\d:\d\d$/);
        assert.equal(axis.xlabel, `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`);
        await page.screenshot(join(ARTEFACTS, 'history-gap.png'));

        // Three closed minutes: three distinct ticks.
        todayAnswer = { '23:55': m(1), '23:56': m(2), '23:57': m(3) };
        await page.evaluate(`window.__chart = null; document.getElementById('history-range').dispatchEvent(new Event('change'))`);
        await page.waitFor(`window.__chart && document.querySelectorAll('#history-chart .dygraph-axis-label-x').length > 0`);
        axis = await page.evaluate(chartAxis);
        assert.deepEqual(axis.x, ['23:55', '23:56', '23:57']);

        // The month across a missing day, then a month of one hour: a gap, and dated ticks.
        await page.evaluate(`window.__chart = null; document.getElementById('history-range').value = 'month';
            document.getElementById('history-range').dispatchEvent(new Event('change'))`);
        await page.waitFor(`window.__chart && document.querySelectorAll('#history-chart .dygraph-axis-label-x').length > 0`);
        const month = await page.evaluate(`window.__chart`);
        assert.deepEqual(month.rows.map(([, v]) => v === null), [false, true, false]);
        axis = await page.evaluate(chartAxis);
        assert.equal(axis.xlabel, '2026-12-10 – 2026-12-12');
        assert.ok(axis.x.length > 0 && axis.x.every((l) => /^\d\d\.12( \d\d:00)?$/.test(l)), `ticks ${axis.x}`);

        // Just after midnight: today has nothing yet, yesterday is offered and shown.
        todayAnswer = {};
        await page.evaluate(`document.getElementById('history-range').value = '0'; document.getElementById('history-range').dispatchEvent(new Event('change'))`);
        await page.waitFor(`document.querySelector('#history-status button')`);
        assert.match(await page.evaluate(`document.getElementById('history-status').textContent`), /No closed minutes stored today yet/);
        await page.evaluate(`window.__chart = null; document.querySelector('#history-status button').click()`);
        await page.waitFor(`window.__chart && document.querySelectorAll('#history-chart .dygraph-axis-label-x').length > 0`);
        assert.equal(await page.evaluate(`document.getElementById('history-range').value`), '1');
        assert.deepEqual((await page.evaluate(chartAxis)).x, ['23:58', '23:59']);
        assert.deepEqual(page.errors, []);
    } finally {
        await page.close();
        await standin.close();
    }
});

// The program's own descriptions and normal ranges, as its description route answers them.
const SOURCE_DIR = resolve(import.meta.dirname, '../..');
const KNOWLEDGE = JSON.parse(readFileSync(join(SOURCE_DIR, 'analysis/knowledge_base.json'), 'utf8'));
const MODEL_RANGES = new Map(readFileSync(join(SOURCE_DIR, 'analysis/model/normal_ranges.tsv'), 'utf8').split('\n')
    .filter((l) => l && !l.startsWith('#')).map((l) => l.split('\t')).map(([name, lo, hi]) => [name, [Number(lo), Number(hi)]]));
function knowledgeAnswer(q, lang) {
    const type = ['GpuNvidia', 'GpuAmd', 'GpuIntel'].includes(q.hwtype) ? 'Gpu' : q.hwtype;
    const group = KNOWLEDGE[type]?.[q.pgroup];
    const leaf = group?.[q.pname] ?? group?.['*'];
    const text = leaf?.[lang === 0 ? 'desc_ru' : 'desc_en'];
    return typeof text === 'string' ? encodeUtf16Hex(text) : '{}';
}
// Bytes of one unit of a size the page shows, by its name in either language.
const SIZE_UNITS = new Map(['B', 'kB', 'MB', 'GB', 'TB', 'PB'].flatMap((code, i) => [[code, 1000 ** i], [TEXTS.ru[`unit_${code}`], 1000 ** i]]));
// The list's units of sizes: bytes / 10^6, and the memory table's kibibytes / 10^6.
const LIST_UNIT_BYTES = { Storage: 1e6, Gpu: 1e6, Memory: 1024e6 };

test('what the page says is true: source counts, journal times and size descriptions, both languages, 390 and 1366 px', async () => {
    const sizes = [['Samsung SSD 870 EVO 1TB', 'Storage', 'Total capacity'], ['Samsung SSD 870 EVO 1TB', 'Storage', 'Available'],
        ['Samsung SSD 870 EVO 1TB', 'Storage', 'Used'], ['Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]', 'Gpu', 'GPU Memory Total'],
        ['Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]', 'Gpu', 'GPU Memory Used'], ['Total Memory', 'Memory', 'Memory Total'],
        ['Virtual Memory', 'Memory', 'Swap Free']];
    // Each source counted once: what the table adds up to is what was logged.
    const logged = [...new Map(SOURCES.map((r) => [r.parameter, r.value])).values()].reduce((a, b) => a + b, 0);
    const kernelLogged = formatTime(entryTime(KERNEL_ENTRY_TIME));
    assert.notEqual(kernelLogged, formatTime(new Date(OLD_EVENTS[1].timestamp * 1000)));
    for (const lang of [1, 0]) {
        const words = lang === 0 ? TEXTS.ru : TEXTS.en;
        const marker = lang === 0 ? 'Норма: ' : 'Normal: ';
        const standin = await startStandin({ root: UI_DIR, devices: (cycle) => desktopDevices(cycle), settings: { ...SETTINGS, lang },
            descriptions: knowledgeAnswer });
        try {
            for (const [width, height] of [[390, 844], [1366, 900]]) {
                const where = `${lang === 0 ? 'ru' : 'en'} at ${width} px`;
                const page = await browser.newPage({ width, height });
                try {
                    await page.goto(`${standin.origin}/`);
                    await page.waitFor(`document.querySelectorAll('#devices .device').length === 7`);
                    await page.evaluate(`document.querySelector('[data-tab=events-tab]').click()`);
                    const sources = await page.evaluate(`[...document.querySelectorAll('#sources-body tr')].map((r) => [...r.cells].map((c) => c.textContent))`);
                    assert.deepEqual(sources.map((r) => r[2]), ['kernel', 'smartd', 'systemd-coredump'], where);
                    assert.equal(sources.reduce((n, r) => n + Number(r[3]), 0), logged, where);
                    // The journal row shows when the entry was logged, not when it was stored.
                    const kernelRow = await page.evaluate(`[...[...document.querySelectorAll('#events-body tr')].find((r) => r.cells[1].textContent === 'Kernel').cells].map((c) => c.textContent)`);
                    assert.equal(kernelRow[0], kernelLogged, where);
                    await page.screenshot(join(ARTEFACTS, `truth-events-${width}-${lang}.png`));

                    // The descriptions once per language, at the narrow width in one and the wide in the other.
                    if ((lang === 0) !== (width === 390)) {
                        assert.deepEqual(page.errors, [], where);
                        continue;
                    }
                    await page.evaluate(`document.querySelector('[data-tab=hardware]').click()`);
                    for (const [device, type, reading] of sizes) {
                        const row = `[...[...document.querySelectorAll('#devices .device')].find((p) => p.querySelector('.device-name').textContent === ${JSON.stringify(device)})
                            .querySelectorAll('.reading')].find((r) => r.querySelector('.reading-name').textContent === ${JSON.stringify(reading)})`;
                        const shown = await page.evaluate(`${row}.querySelector('.value').textContent`);
                        const unit = shown.split(' ').at(-1);
                        assert.ok(SIZE_UNITS.has(unit), `${reading}: ${shown}`);
                        await page.evaluate(`${row}.click()`);
                        await page.waitFor(`document.getElementById('history').open && document.getElementById('history-title').textContent === ${JSON.stringify(`${device} — ${reading}`)}
                            && !['', ${JSON.stringify(words.loading)}].includes(document.getElementById('history-description').textContent)`);
                        const text = await page.evaluate(`document.getElementById('history-description').textContent`);
                        // It names the unit the value is shown in, and no size unit of the list's own.
                        const context = `${reading} (${shown}), ${where}: ${text}`;
                        assert.ok(new RegExp(`(^|[^\\p{L}])${unit}([^\\p{L}]|$)`, 'u').test(text), context);
                        assert.doesNotMatch(text, /megabytes|мегабайт/, context);
                        // A quoted normal range is the model's range in the unit the page shows, not the list's number.
                        const quoted = new RegExp(`${marker}(\\d+(?:[.,]\\d+)?)–(\\d+(?:[.,]\\d+)?) (\\S+?)[.;,]?(\\s|$)`, 'u').exec(text);
                        if (quoted) {
                            const [lo, hi] = MODEL_RANGES.get(reading);
                            const bytes = Number(quoted[2].replace(',', '.')) * SIZE_UNITS.get(quoted[3]);
                            assert.equal(Number(quoted[1].replace(',', '.')), lo, context);
                            assert.ok(Math.abs(bytes - hi * LIST_UNIT_BYTES[type]) <= 0.005 * hi * LIST_UNIT_BYTES[type], context);
                        }
                        await page.evaluate(`document.getElementById('history-close').click()`);
                    }
                    assert.deepEqual(page.errors, [], where);
                } finally {
                    await page.close();
                }
            }
        } finally {
            await standin.close();
        }
    }
});
