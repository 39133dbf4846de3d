// Loads the page from the running program's internal server and checks what
// it shows against what the program answers (the routes are asked directly as
// oracles). Used by page_program_test.cpp, which starts the program.
//   node page_program.mjs <origin> <expectations.json> <artefact folder>
// Expectations: "devices" ([name, type] in order; without it the program's
// live list is the only reference), "alarm", "events" and "history" (each
// checked only when given; without "history" the first reading is opened),
// "lanPort" (switch the LAN server on there and connect to it with the token),
// "prefix" of the screenshot names.
// Exits 0 when every check holds; prints the first failure and exits 1.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { launchBrowser } from './cdp.mjs';
import { decodeUtf16Hex, historyDate, historySeries, parseJson } from '../../ui/talvoro/js/format.mjs';

const [origin, expectPath, artefacts] = process.argv.slice(2);
const expect = JSON.parse(readFileSync(expectPath, 'utf8'));

async function route(event, body = '') {
    const res = await fetch(`${origin}/bridge/${event}/`, { method: 'POST', body, headers: { 'Content-Type': 'text/plain' } });
    assert.equal(res.status, 200, event);
    return res.text();
}

// The panels a list makes, worked out here as the oracle of the page: a disk's
// objects (same "id") share one panel, a processor's core objects (readings
// "cpu_core.*" only, named like the processor) join it, every other object is
// a panel of its own; a device named "unavailable" is titled by its disk id or
// its type.
const TYPE_TITLES = { Cpu: 'Processor', Gpu: 'Graphics', Storage: 'Disk', Memory: 'Memory', Motherboard: 'Motherboard' };
const titleOf = (d) => (d.name && d.name !== 'unavailable' ? d.name : d.type === 'Storage' && d.id ? d.id : TYPE_TITLES[d.type] ?? d.type);
function expectedPanels(list) {
    const panels = [];
    for (const d of list) {
        const rows = (Array.isArray(d.info) ? d.info.length : 0) + (Array.isArray(d.additional) ? d.additional.length : 0);
        const core = d.type === 'Cpu' && Array.isArray(d.info) && d.info.length > 0 && !(d.additional?.length) &&
            d.info.every((p) => String(p.id).startsWith('cpu_core.'));
        const last = panels.at(-1);
        const disk = d.type === 'Storage' && d.id ? panels.find((p) => p.type === 'Storage' && p.id === d.id) : undefined;
        if (disk) disk.rows += rows;
        else if (core && last?.type === 'Cpu' && last.name === d.name) {
            last.rows += rows;
            last.cores += d.info.length;
        } else panels.push({ type: d.type, name: d.name, id: d.id, title: titleOf(d), rows, cores: core ? d.info.length : 0 });
    }
    return panels;
}

const panelOf = (device) => `[...document.querySelectorAll('#devices .device')]
    .find((p) => p.querySelector('.device-name').textContent === ${JSON.stringify(device)})`;
const rowOf = (device, reading) => `[...${panelOf(device)}.querySelectorAll('.reading')]
    .find((r) => r.querySelector('.reading-name').textContent === ${JSON.stringify(reading)})`;

const browser = await launchBrowser();
const page = await browser.newPage();
let failed = false;
try {
    await page.goto(`${origin}/`);
    const shot = (name) => page.screenshot(join(artefacts, `${expect.prefix ?? 'program'}-${name}.png`));
    // The start answer: this machine's name and the program's version.
    const init = JSON.parse(await route('doInitCommon'));
    await page.waitFor(`document.getElementById('connection').className === 'connection ok'`, 15000);
    assert.equal(await page.evaluate(`document.getElementById('system-name').textContent`), init.system_name);
    assert.equal(await page.evaluate(`document.getElementById('version').textContent`), init.version);

    // The page follows the program's cycles.
    const updated = await page.evaluate(`document.getElementById('connection').textContent`);
    await page.waitFor(`document.getElementById('connection').textContent !== ${JSON.stringify(updated)}`, 12000);
    assert.match(await page.evaluate(`document.getElementById('connection').className`), /ok/);

    // A panel per device of the program's own live data, in its order. A
    // program whose rating step publishes no list yet leaves the page waiting.
    const live = parseJson(JSON.parse(await route('doSyncData')).data);
    if (live === undefined) {
        console.log('the program publishes no hardware list: panels, history and description not checked');
        assert.equal(await page.evaluate(`document.querySelector('#devices .empty')?.textContent`), 'Waiting for the first readings…');
    } else {
        const devices = live.map((d) => [d.name, d.type]);
        if (expect.devices) assert.deepEqual(devices, expect.devices);
        // Every object of the list on a panel: a disk's objects together, the processor with a row per core.
        const panels = expectedPanels(live);
        // Panels and their rows are drawn over several tasks: wait for the
        // whole shape, then compare it (a mismatch shows in the message).
        const shape = `JSON.stringify([...document.querySelectorAll('#devices .device')].map((p) => [p.querySelector('.device-name').textContent,
            p.querySelectorAll('.reading').length, [...p.querySelectorAll('.reading-name')].filter((n) => /^Core \\d+$/.test(n.textContent)).length]))`;
        const wanted = JSON.stringify(panels.map((p) => [p.title, p.rows, p.cores]));
        await page.waitFor(`${shape} === ${JSON.stringify(wanted)}`, 60000).catch(() => {});
        assert.deepEqual(JSON.parse(await page.evaluate(shape)), JSON.parse(wanted));
        const readings = live.reduce((n, d) => n + (Array.isArray(d.info) ? d.info.length : 0) + (Array.isArray(d.additional) ? d.additional.length : 0), 0);
        assert.equal(await page.evaluate(`document.querySelectorAll('#devices .reading').length`), readings);
        assert.match(await page.evaluate(`document.getElementById('summary').textContent`), new RegExp(`^${panels.length} devices · ${readings} readings · `));
        // Every disk panel shows its id.
        for (const p of panels.filter((q) => q.type === 'Storage' && q.id)) {
            assert.ok(await page.evaluate(`${panelOf(p.title)}.textContent.includes(${JSON.stringify(p.id)})`), p.id);
        }
        console.log(`panels ${panels.map((p) => `${p.title} (${p.rows})`).join(', ')}`);
        if (expect.alarm) {
            // The planted reading is marked as alarm, its device too.
            assert.equal(await page.evaluate(`${rowOf(expect.alarm.device, expect.alarm.reading)}.className`), 'reading level-alarm');
            assert.match(await page.evaluate(`${panelOf(expect.alarm.device)}.className`), /has-alarm/);
        }
    }
    assert.equal(await page.evaluate(`document.querySelectorAll('img').length`), 0, 'markup in a name became an element');
    assert.equal(await page.evaluate(`window.__pwned === undefined`), true);
    await shot('hardware');

    if (expect.events) {
        // The stored events, newest first, with journal texts decoded.
        await page.evaluate(`document.querySelector('[data-tab=events-tab]').click()`);
        await page.waitFor(`document.querySelectorAll('#events-body tr').length === ${expect.events.length}`);
        assert.deepEqual(await page.evaluate(`[...document.querySelectorAll('#events-body tr')].map((r) => [r.cells[1].textContent, r.cells[2].textContent])`), expect.events);
        await shot('events');
        await page.evaluate(`document.querySelector('[data-tab=hardware]').click()`);
    }

    if (live !== undefined) {
        // History and description of a reading, each as the program answers them.
        // The program names every object's history key; the page asks with it.
        for (const d of live) assert.equal(typeof d.history_key, 'string', `history key of ${d.name}`);
        const first = live[0].info?.[0] ?? live[0].additional?.[0];
        const h = expect.history ?? { device: live[0].history_key, title: titleOf(live[0]), type: live[0].type, group: first.group, reading: first.name };
        await page.evaluate(`${rowOf(h.title ?? h.device, h.reading)}.click()`);
        const historyAnswer = JSON.parse(await route('doLoadGlobalHistoryData',
            JSON.stringify({ date: historyDate(new Date(), 0), hwname: h.device, pgroup: h.group, pname: h.reading })));
        const points = historySeries(historyAnswer, historyDate(new Date(), 0)).filter((r) => r[1] !== null);
        if (points.length > 0) await page.waitFor(`document.querySelector('#history-chart canvas')`);
        else {
            // Nothing closed today yet: the page says so and offers yesterday
            // only when yesterday holds minutes of the reading.
            const yesterdayAnswer = JSON.parse(await route('doLoadGlobalHistoryData',
                JSON.stringify({ date: historyDate(new Date(), 1), hwname: h.device, pgroup: h.group, pname: h.reading })));
            const yesterday = historySeries(yesterdayAnswer, historyDate(new Date(), 1)).filter((r) => r[1] !== null);
            if (yesterday.length > 0) await page.waitFor(`document.getElementById('history-status').textContent.startsWith('No closed minutes stored today yet.') && document.querySelector('#history-status button')`);
            else await page.waitFor(`document.getElementById('history-status').textContent.startsWith('No closed minutes stored today or yesterday.') && !document.querySelector('#history-status button')`);
        }
        const descriptionAnswer = await route('doLoadParameterDescription', JSON.stringify({ hwtype: h.type, pgroup: h.group, pname: h.reading }));
        const description = decodeUtf16Hex(descriptionAnswer) || 'No description for this reading.';
        await page.waitFor(`document.getElementById('history-description').textContent === ${JSON.stringify(description)}`);
        console.log(`devices ${live.length}; history points ${points.length}; description ${description.slice(0, 40)}`);
        await shot('history');
    }

    if (expect.lanPort) {
        // Switching the LAN server on from the settings, then the page from it:
        // it asks for the token shown here and connects with it.
        const save = async (on) => {
            await page.evaluate(`document.querySelector('[data-tab=settings]').click(); document.getElementById('settings-status').textContent = '';
                document.getElementById('settings-lan').checked = ${on}; document.getElementById('settings-port').value = '${expect.lanPort}';
                document.getElementById('settings-form').requestSubmit()`);
            await page.waitFor(`document.getElementById('settings-status').textContent === 'Settings saved.'`);
        };
        await save(true);
        const token = await page.evaluate(`document.getElementById('lan-token').textContent`);
        assert.equal(token, init.token);
        // The address to type elsewhere, or, with no address besides the loopback, that there is none.
        const address = await page.evaluate(`document.getElementById('lan-address').textContent`);
        if (init.local_ip) assert.equal(address, `http://${init.local_ip}:${expect.lanPort}/`);
        else assert.match(address, new RegExp(`no network address besides the loopback.*port ${expect.lanPort}`));
        const lanOrigin = `http://127.0.0.1:${expect.lanPort}`;
        const lan = await browser.newPage();
        try {
            await lan.goto(`${lanOrigin}/`);
            await lan.waitFor(`!document.getElementById('token-form').hidden`);
            await lan.evaluate(`document.getElementById('token-input').value = ${JSON.stringify(token)}; document.getElementById('token-form').requestSubmit()`);
            await lan.waitFor(`document.getElementById('connection').className === 'connection ok'`);
            assert.equal(await lan.evaluate(`document.getElementById('settings-form').hidden && document.getElementById('apps-form').hidden`), true);
            // A LAN server just started has no pushed data yet: the stored events come with a later start answer.
            if (expect.events) await lan.waitFor(`document.querySelectorAll('#events-body tr').length === ${expect.events.length}`, 12000);
            await lan.screenshot(join(artefacts, `${expect.prefix ?? 'program'}-lan.png`));
            assert.deepEqual(lan.requests.filter((url) => !url.startsWith(`${lanOrigin}/`) && !url.startsWith('data:')), []);
            assert.deepEqual(lan.errors, []);
        } finally {
            await lan.close();
        }
        await save(false);
    }

    const foreign = page.requests.filter((url) => !url.startsWith(`${origin}/`) && !url.startsWith('data:'));
    assert.deepEqual(foreign, []);
    assert.deepEqual(page.errors, []);
} catch (error) {
    failed = true;
    console.error(error);
    await page.screenshot(join(artefacts, `${expect.prefix ?? 'program'}-failure.png`)).catch(() => {});
} finally {
    await page.close();
    await browser.close();
}
process.exit(failed ? 1 : 0);
