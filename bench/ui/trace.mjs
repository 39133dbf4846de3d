// Reading a DevTools trace of headless Chromium: the tasks of a renderer's
// threads in thread time, for the page benchmarks.

export const median = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return s.length ? s[Math.floor(s.length / 2)] : NaN;
};

// Top-level tasks, style and layout of the renderer's main thread (or of its
// workers' threads): each span placed by its wall time, its ms the thread time
// it took. Chromium's trace clock is the monotonic clock, like process.hrtime.
export function threadTasks(events, name) {
    const threads = new Map();
    for (const e of events) {
        if (e.ph === 'M' && e.name === 'thread_name' && e.args?.name === name) threads.set(`${e.pid}:${e.tid}`, { tasks: [], style: [], layout: [], busy: 0 });
    }
    for (const e of events) {
        const t = threads.get(`${e.pid}:${e.tid}`);
        if (!t || e.ph !== 'X' || typeof e.dur !== 'number' || typeof e.tdur !== 'number') continue;
        const span = { start: e.ts / 1000, end: (e.ts + e.dur) / 1000, ms: e.tdur / 1000, microtasks: e.name === 'BlinkScheduler_PerformMicrotaskCheckpoint' };
        // A task's microtasks are traced beside it, not inside it.
        if (e.name === 'ThreadControllerImpl::RunTask' || e.name === 'BlinkScheduler_PerformMicrotaskCheckpoint') t.tasks.push(span);
        else if (e.name === 'UpdateLayoutTree') t.style.push(span);
        else if (e.name === 'Layout') t.layout.push(span);
    }
    for (const t of threads.values()) {
        t.tasks.sort((a, b) => a.start - b.start);
        // Nested tasks are counted in the task that runs them, and the
        // microtasks right after a task in that task.
        const top = [];
        for (const s of t.tasks) {
            const last = top.at(-1);
            const end = last ? last.end : -Infinity;
            if (s.start < end) {
                // Run inside the last task: its time is in that task's.
                last.end = Math.max(end, s.end);
            } else if (s.microtasks && s.start < end + 0.5) {
                last.end = s.end;
                last.ms += s.ms;
            } else {
                top.push({ ...s });
            }
        }
        t.tasks = top;
        t.busy = top.reduce((a, s) => a + s.ms, 0);
    }
    return [...threads.values()];
}

// The page's main thread: the busiest renderer main thread.
export const mainThread = (events) => threadTasks(events, 'CrRendererMain').reduce((best, t) => (!best || t.busy > best.busy ? t : best), null);

export const inWindow = (spans, from, to) => spans.filter((s) => s.start >= from && s.start < to);
export const total = (spans) => spans.reduce((a, s) => a + s.ms, 0);

// A DevTools trace of a page's timeline: start() begins it, stop() ends it
// and gives its events.
export function traceRecorder(page) {
    const events = [];
    let complete;
    const done = new Promise((r) => { complete = r; });
    page.on('Tracing.dataCollected', (p) => events.push(...p.value));
    page.on('Tracing.tracingComplete', () => complete());
    return {
        start: () => page.send('Tracing.start', {
            transferMode: 'ReportEvents',
            traceConfig: { includedCategories: ['devtools.timeline', 'toplevel', '__metadata'] },
        }),
        stop: async () => {
            await page.send('Tracing.end');
            await done;
            return events;
        },
    };
}
