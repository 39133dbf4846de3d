// What a sync costs the page, in headless Chromium at 1366x768 against the
// stand-in bridge, on three machines:
//   - desktop: the stand-in's desktop (7 devices, 60 readings);
//   - still: that desktop with readings that do not change between syncs;
//   - large: 200 devices of 10 readings each (2,000 readings with 12-sample
//     histories, every value moving each cycle).
//
// Per run it reports, from a DevTools trace of the page's main thread, in
// thread time (the CPU time of the thread, so that a busy machine, which
// keeps the thread waiting, counts little):
//   - sync: main-thread time (script, style, layout, paint) in the 1.5 s after
//     each answer of the stand-in, for the syncs after the first; median and max;
//   - worker: the thread time of the page's request worker from 1.5 s before
//     to 1.5 s after each of those answers (sending the request, taking the
//     answer), work the main thread no longer does;
//   - footer: what the page itself shows as "last sync handled in" (wall time);
//   - style+layout per cycle: style and layout time per 5 s cycle over the
//     update syncs, idle time included;
//   - longest task: the longest main-thread task from the first answer on
//     (the first build included);
//   - click to paint: from a real click on the Hardware tab (coming from the
//     Events tab) to the next paint (Event Timing; below 16 ms the browser
//     does not report it and the click counts as 16).
// The click times are taken on the large machine only.
// Goals: desktop sync median <= 5 ms; large sync median <= 16 ms, no task over
// 100 ms, click to paint <= 100 ms.
//
// Several page folders may be given; they are run in turn, round after round,
// so that a shared, loaded machine treats them alike:
//   node bench/ui/sync_bench.mjs [--rounds N] [--only desktop|still|large] [ui folder ...]
// With BENCH_TRACE=file, each run writes its trace there (the last run's
// stays), with the answers' times, for a closer look.
import { writeFileSync } from 'node:fs';
import { resolve } from 'node:path';

import { launchBrowser } from '../../tests/ui/cdp.mjs';
import { desktopDevices, largeDevices, startStandin } from '../../tests/ui/standin_bridge.mjs';
import { inWindow, mainThread, median, threadTasks, total, traceRecorder } from './trace.mjs';

const UPDATES = 5, CLICKS = 4;
const MACHINES = [
    { name: 'desktop', panels: 7, readings: 60, devices: (cycle) => desktopDevices(cycle), clicks: false },
    // The same desktop with readings that never change: what a sync costs
    // when only the header's time and the footer's figure do.
    { name: 'still', panels: 7, readings: 60, devices: () => desktopDevices(0), clicks: false },
    { name: 'large', panels: 200, readings: 2000, devices: (cycle) => largeDevices(200, 10, cycle), clicks: true },
];
const args = process.argv.slice(2);
let rounds = 1;
let machines = MACHINES;
while (args[0]?.startsWith('--')) {
    if (args[0] === '--rounds') rounds = Number(args[1]);
    else if (args[0] === '--only') machines = MACHINES.filter((m) => m.name === args[1]);
    else throw new Error(`unknown option ${args[0]}`);
    args.splice(0, 2);
}
const roots = (args.length ? args : ['build-bench/stage/ui/talvoro']).map((r) => resolve(r));

const OBSERVER = `
window.__clicks = [];
new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
        const tab = e.target && e.target.closest ? e.target.closest('[data-tab]') : null;
        if (e.name === 'click') window.__clicks.push({ tab: tab ? tab.dataset.tab : '', ms: e.duration, at: e.startTime });
    }
}).observe({ type: 'event', durationThreshold: 16, buffered: true });
`;

const nowMs = () => Number(process.hrtime.bigint()) / 1e6;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function run(browser, root, machine) {
    const answers = [];
    const standin = await startStandin({
        root,
        devices: (cycle) => {
            answers.push(nowMs());
            return machine.devices(cycle);
        },
    });
    const page = await browser.newPage({ width: 1366, height: 768 });
    const trace = traceRecorder(page);
    try {
        // The page as a user has it, without DevTools recording its network
        // traffic (which keeps a copy of every answer on the page's thread).
        await page.send('Network.disable');
        await page.send('Page.addScriptToEvaluateOnNewDocument', { source: OBSERVER });
        await trace.start();
        await page.goto(`${standin.origin}/`);
        const footer = [];
        for (let i = 0; i <= UPDATES; i++) {
            while (standin.state.syncCount <= i) await sleep(20);
            // Asking the page is a task on its main thread: only after the
            // 1.5 s in which a sync's work is counted.
            await sleep(1500);
            await page.waitFor(`document.querySelectorAll('#devices .device').length === ${machine.panels}`, 60000);
            if (i > 0) footer.push(Number(await page.evaluate(`document.getElementById('sync-time').dataset.ms`)));
        }
        const toHardware = [], toEvents = [];
        let clicksFrom = 0;
        if (machine.clicks) {
            // Clicks between two syncs: Events, then back to Hardware.
            const at = async (selector) => page.evaluate(`(() => { const r = document.querySelector('${selector}').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()`);
            const click = async ([x, y]) => {
                await page.send('Input.dispatchMouseEvent', { type: 'mousePressed', x, y, button: 'left', clickCount: 1 });
                await page.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x, y, button: 'left', clickCount: 1 });
            };
            const hardwareTab = await at('[data-tab=hardware]');
            const eventsTab = await at('[data-tab=events-tab]');
            const clicked = standin.state.syncCount;
            while (standin.state.syncCount === clicked) await sleep(20);
            await sleep(400);
            clicksFrom = await page.evaluate('performance.now()');
            for (let i = 0; i < CLICKS; i++) {
                await click(eventsTab);
                await sleep(400);
                await click(hardwareTab);
                await sleep(400);
            }
            await sleep(300);
        }
        const clickEntries = await page.evaluate(`window.__clicks.filter((c) => c.at >= ${clicksFrom})`);
        const measuredTo = nowMs();
        const events = await trace.stop();
        if (page.errors.length) console.log('page errors:', page.errors);

        if (process.env.BENCH_TRACE) writeFileSync(process.env.BENCH_TRACE, JSON.stringify({ answers, events }));
        const main = mainThread(events);
        const syncs = answers.slice(1, UPDATES + 1).map((a) => total(inWindow(main.tasks, a, a + 1500)));
        const workerTasks = threadTasks(events, 'DedicatedWorker thread').flatMap((t) => t.tasks);
        const worker = answers.slice(1, UPDATES + 1).map((a) => total(inWindow(workerTasks, a - 1500, a + 1500)));
        const updateFrom = answers[1], updateTo = answers[UPDATES + 1] ?? answers.at(-1);
        const cycles = Math.max(1, (updateTo - updateFrom) / 5000);
        const styleLayout = (total(inWindow(main.style, updateFrom, updateTo)) + total(inWindow(main.layout, updateFrom, updateTo))) / cycles;
        const longest = Math.max(...inWindow(main.tasks, answers[0], measuredTo).map((s) => s.ms));
        for (let i = 0; machine.clicks && i < CLICKS * 2; i++) {
            // Clicks that the browser did not report took under 16 ms.
            const tab = i % 2 ? 'hardware' : 'events-tab';
            const entry = clickEntries.filter((c) => c.tab === tab)[Math.floor(i / 2)];
            (tab === 'hardware' ? toHardware : toEvents).push(entry ? entry.ms : 16);
        }
        return { syncs, worker, footer, styleLayout, longest, toHardware, toEvents };
    } finally {
        await page.close();
        await standin.close();
    }
}

const browser = await launchBrowser();
const results = new Map(machines.flatMap((m) => roots.map((r) => [`${m.name} ${r}`, { machine: m, root: r, runs: [] }])));
try {
    for (let round = 0; round < rounds; round++) {
        for (const machine of machines) {
            for (const root of roots) {
                const r = await run(browser, root, machine);
                results.get(`${machine.name} ${root}`).runs.push(r);
                console.log(`round ${round + 1} ${machine.name} ${root}: sync median ${median(r.syncs).toFixed(1)} ms (worker ${median(r.worker).toFixed(1)} ms, footer ${median(r.footer).toFixed(1)} ms), ` +
                    `style+layout ${r.styleLayout.toFixed(0)} ms per cycle, longest task ${r.longest.toFixed(0)} ms` +
                    (machine.clicks ? `, click to paint ${median(r.toHardware).toFixed(0)} ms (Hardware) ${median(r.toEvents).toFixed(0)} ms (Events)` : ''));
            }
        }
    }
} finally {
    await browser.close();
}
console.log(`\n${rounds} round(s), folders run in turn; medians over all rounds`);
for (const { machine, root, runs } of results.values()) {
    const all = (f) => runs.flatMap(f);
    console.log(`${machine.name} (${machine.panels} devices, ${machine.readings} readings) ${root}\n` +
        `  sync ${median(all((r) => r.syncs)).toFixed(1)} ms median, ${Math.max(...all((r) => r.syncs)).toFixed(1)} ms max; ` +
        `worker ${median(all((r) => r.worker)).toFixed(1)} ms median; footer ${median(all((r) => r.footer)).toFixed(1)} ms\n  style+layout ${median(all((r) => [r.styleLayout])).toFixed(0)} ms per 5 s cycle\n` +
        `  longest task ${Math.max(...all((r) => [r.longest])).toFixed(0)} ms (median of runs ${median(all((r) => [r.longest])).toFixed(0)} ms)` +
        (machine.clicks ? `\n  click to paint: Hardware tab ${median(all((r) => r.toHardware)).toFixed(0)} ms median, ` +
            `${Math.max(...all((r) => r.toHardware)).toFixed(0)} ms max; Events tab ${median(all((r) => r.toEvents)).toFixed(0)} ms median` : ''));
}
