// How long the page takes to handle one "doSyncData" answer with a large
// machine: 200 devices of 10 readings each (12-sample histories), measured in
// headless Chromium by the page itself (parse of the answer's documents,
// panel updates, events and status). The first sync builds every panel; the
// following ones update them in place. Runs about 30 s (one sync per 5 s).
// Panels are built in slices of separate tasks; the bench also reports the
// time until the last slice.
//   node bench/ui/sync_bench.mjs [staged ui folder]
import { resolve } from 'node:path';

import { launchBrowser } from '../../tests/ui/cdp.mjs';
import { largeDevices, startStandin } from '../../tests/ui/standin_bridge.mjs';

const DEVICES = 200, READINGS = 10, UPDATES = 5;
const root = resolve(process.argv[2] ?? 'build-bench/stage/ui/talvoro');
const standin = await startStandin({ root, devices: (cycle) => largeDevices(DEVICES, READINGS, cycle) });
const browser = await launchBrowser();
const page = await browser.newPage();
try {
    await page.goto(`${standin.origin}/`);
    const times = [];
    let built = 0;
    for (let i = 0; i <= UPDATES; i++) {
        // Wait for the stand-in's next answer, then for the page to have handled it.
        while (standin.state.syncCount <= i) await new Promise((r) => setTimeout(r, 20));
        await page.waitFor(`document.querySelectorAll('#devices .device').length === ${DEVICES}`);
        await new Promise((r) => setTimeout(r, 300));
        times.push(Number(await page.evaluate(`document.getElementById('sync-time').dataset.ms`)));
        if (i === 0) built = Number(await page.evaluate(`document.getElementById('devices').dataset.renderMs`));
    }
    const readings = await page.evaluate(`document.querySelectorAll('.reading').length`);
    const updates = times.slice(1).sort((a, b) => a - b);
    console.log(`devices ${DEVICES}, readings ${readings}`);
    console.log(`first sync: ${times[0].toFixed(1)} ms in its own task; all panels built after ${built.toFixed(1)} ms (in slices)`);
    console.log(`later syncs: median ${updates[Math.floor(updates.length / 2)].toFixed(1)} ms, max ${updates.at(-1).toFixed(1)} ms`);
    if (page.errors.length) console.log('page errors:', page.errors);
} finally {
    await page.close();
    await browser.close();
    await standin.close();
}
