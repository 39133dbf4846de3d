// What the browser itself spends on changed readings, without the page's
// script: a bare document of the page's panels and rows (its stylesheet, its
// row markup, panels of 10 rows), in headless Chromium at 1366x768, whose
// script only sets the value texts of some rows once a second.
//
// Per case it reports the renderer main thread's CPU time (thread time, from a
// DevTools trace) in the second after each update, median over the updates:
// style, layout, paint and the rest of the frame, plus the few microseconds of
// setting the texts. It is the floor under any page that shows that many
// changed values as text, to hold against bench/ui/sync_bench.mjs:
//   rows 60, changed 0: nothing but the update's timer task (no frame);
//   rows 60, changed 8 / 60: the stand-in's desktop, a few or all values new;
//   rows 2000, changed 2000: the large machine, every value new (the browser
//   renders the rows in and near the window only: content-visibility).
//
//   node bench/ui/engine_floor.mjs [ui folder]
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { join, resolve } from 'node:path';

import { launchBrowser } from '../../tests/ui/cdp.mjs';
import { inWindow, mainThread, median, total, traceRecorder } from './trace.mjs';

const CASES = [[60, 0], [60, 8], [60, 60], [2000, 2000]];
const UPDATES = 6;
const root = resolve(process.argv[2] ?? 'build-bench/stage/ui/talvoro');
const css = readFileSync(join(root, 'talvoro.css'), 'utf8');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The rows as the page builds them (hardware.mjs), each value changing by a
// tenth at each update.
const page = (rows, changed) => `<!doctype html><html lang="en"><head><meta charset="utf-8"><style>${css}</style></head>
<body><main><section id="hardware"><div id="devices" class="devices"></div></section></main><script>
const devices = document.getElementById('devices');
const texts = [];
let list;
for (let i = 0; i < ${rows}; i++) {
    if (i % 10 === 0) {
        const panel = document.createElement('section');
        panel.className = 'device';
        panel.innerHTML = '<header><h3 class="device-name">Device ' + i / 10 + '</h3></header><div class="group"><h4>Temperature</h4><ul class="readings"></ul></div>';
        devices.append(panel);
        list = panel.querySelector('ul');
    }
    const li = document.createElement('li');
    li.innerHTML = '<button type="button" class="reading level-normal"><span class="reading-name">Reading ' + i + '</span>' +
        '<span class="value"><span class="value-text">40.0 °C</span></span><span class="spark-box"><span class="level-word sr-only"></span></span></button>';
    list.append(li);
    texts.push(li.querySelector('.value-text').firstChild);
}
let step = 0;
setInterval(() => {
    step++;
    for (let i = 0; i < ${changed}; i++) texts[i].data = (40 + (step + i) % 10 / 10).toFixed(1) + ' °C';
}, 1000);
</script></body></html>`;

const server = http.createServer((req, res) => {
    const q = new URL(req.url, 'http://x').searchParams;
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(page(Number(q.get('rows')), Number(q.get('changed'))));
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const browser = await launchBrowser();
try {
    for (const [rows, changed] of CASES) {
        const tab = await browser.newPage({ width: 1366, height: 768 });
        const trace = traceRecorder(tab);
        await tab.goto(`http://127.0.0.1:${server.address().port}/?rows=${rows}&changed=${changed}`);
        await sleep(2500);
        await trace.start();
        // No polling of the page meanwhile: each call would be a task of its main thread.
        await sleep((UPDATES + 2) * 1000);
        const events = await trace.stop();
        // Each update's second, from the task of its timer on.
        const main = mainThread(events);
        const fired = events.filter((e) => e.name === 'TimerFire' && e.ph === 'X').map((e) => e.ts / 1000).sort((a, b) => a - b);
        const perUpdate = fired.slice(1, UPDATES + 1).map((at) => total(inWindow(main.tasks, at - 1, at + 900)));
        console.log(`rows ${String(rows).padStart(4)}, changed ${String(changed).padStart(4)}: ${median(perUpdate).toFixed(1)} ms per update (median of ${perUpdate.length})`);
        await tab.close();
    }
} finally {
    await browser.close();
    server.close();
}
