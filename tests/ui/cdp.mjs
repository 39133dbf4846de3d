// Headless Chromium driven over the DevTools protocol on a pipe (file
// descriptors 3 and 4), so no debugging port is opened. Each page records
// its script exceptions, console errors and every request it made.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const CHROMIUM = process.env.TALVORO_CHROMIUM || 'chromium';

export async function launchBrowser() {
    const profile = mkdtempSync(join(tmpdir(), 'talvoro-ui-'));
    const proc = spawn(CHROMIUM, [
        '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        '--disable-dev-shm-usage', '--no-default-browser-check', '--mute-audio', '--hide-scrollbars',
        `--user-data-dir=${profile}`, '--remote-debugging-pipe', 'about:blank',
    ], { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
    let stderr = '';
    proc.stderr.on('data', (d) => { stderr = (stderr + d).slice(-4000); });
    const pending = new Map();
    const listeners = new Set();
    let nextId = 1;
    let buffer = '';
    let exited = false;
    proc.stdio[4].on('data', (chunk) => {
        buffer += chunk.toString('utf8');
        let end;
        while ((end = buffer.indexOf('\0')) >= 0) {
            const msg = JSON.parse(buffer.slice(0, end));
            buffer = buffer.slice(end + 1);
            if (msg.id !== undefined && pending.has(msg.id)) {
                const { resolve, reject, method } = pending.get(msg.id);
                pending.delete(msg.id);
                if (msg.error) reject(new Error(`${method}: ${msg.error.message}`));
                else resolve(msg.result);
            } else {
                for (const listener of listeners) listener(msg);
            }
        }
    });
    proc.on('exit', () => {
        exited = true;
        for (const { reject } of pending.values()) reject(new Error(`chromium ended: ${stderr}`));
        pending.clear();
    });

    const send = (method, params = {}, sessionId = undefined) => new Promise((resolve, reject) => {
        if (exited) {
            reject(new Error(`chromium ended: ${stderr}`));
            return;
        }
        const id = nextId++;
        pending.set(id, { resolve, reject, method });
        proc.stdio[3].write(`${JSON.stringify({ id, method, params, sessionId })}\0`);
    });

    await send('Browser.getVersion');

    async function newPage({ width = 1280, height = 900 } = {}) {
        const { browserContextId } = await send('Target.createBrowserContext');
        const { targetId } = await send('Target.createTarget', { url: 'about:blank', browserContextId });
        const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
        const page = {
            errors: [],
            requests: [],
            sessionId,
            handlers: new Map(),
            send: (method, params) => send(method, params, sessionId),
            // Protocol events of this page (e.g. "Tracing.dataCollected").
            on: (method, handler) => page.handlers.set(method, [...(page.handlers.get(method) ?? []), handler]),
        };
        const listener = (msg) => {
            if (msg.sessionId !== sessionId) return;
            if (msg.method === 'Runtime.exceptionThrown') page.errors.push(msg.params.exceptionDetails.exception?.description ?? msg.params.exceptionDetails.text);
            if (msg.method === 'Runtime.consoleAPICalled' && msg.params.type === 'error') page.errors.push(msg.params.args.map((a) => a.value ?? a.description).join(' '));
            if (msg.method === 'Log.entryAdded' && msg.params.entry.level === 'error') page.errors.push(`${msg.params.entry.text} ${msg.params.entry.url ?? ''}`);
            if (msg.method === 'Network.requestWillBeSent') page.requests.push(msg.params.request.url);
            for (const handler of page.handlers.get(msg.method) ?? []) handler(msg.params);
        };
        listeners.add(listener);
        await page.send('Runtime.enable');
        await page.send('Log.enable');
        await page.send('Network.enable');
        await page.send('Page.enable');
        await page.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });

        page.goto = (url) => page.send('Page.navigate', { url });
        page.evaluate = async (expression) => {
            const r = await page.send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
            if (r.exceptionDetails) throw new Error(`${expression}: ${r.exceptionDetails.exception?.description ?? r.exceptionDetails.text}`);
            return r.result.value;
        };
        // Polls an expression until it is truthy; returns its value.
        page.waitFor = async (expression, timeoutMs = 10000) => {
            const until = Date.now() + timeoutMs;
            for (;;) {
                const value = await page.evaluate(expression).catch(() => undefined);
                if (value) return value;
                if (Date.now() > until) throw new Error(`timed out waiting for ${expression}`);
                await new Promise((r) => setTimeout(r, 50));
            }
        };
        // Resolves after the page's next two frames: what a change of layout
        // sets off in a frame has been drawn by then.
        page.frames = () => page.evaluate('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))');
        page.resize = (w, h) => page.send('Emulation.setDeviceMetricsOverride', { width: w, height: h, deviceScaleFactor: 1, mobile: false });
        // Whole page, beyond the viewport. The viewport is made as tall as the
        // page first, so that content the browser renders only when it is in
        // sight (content-visibility: auto) is in the picture too.
        page.screenshot = async (path) => {
            const { cssLayoutViewport } = await page.send('Page.getLayoutMetrics');
            let height = 0;
            for (let i = 0; i < 3; i++) {
                const { cssContentSize } = await page.send('Page.getLayoutMetrics');
                const next = Math.min(Math.ceil(cssContentSize.height), 8000);
                if (next === height) break;
                height = next;
                await page.send('Emulation.setDeviceMetricsOverride', { width: cssLayoutViewport.clientWidth, height, deviceScaleFactor: 1, mobile: false });
                await page.frames();
            }
            const clip = { x: 0, y: 0, width: cssLayoutViewport.clientWidth, height, scale: 1 };
            const { data } = await page.send('Page.captureScreenshot', { format: 'png', clip, captureBeyondViewport: true });
            writeFileSync(path, Buffer.from(data, 'base64'));
            await page.resize(cssLayoutViewport.clientWidth, cssLayoutViewport.clientHeight);
        };
        page.close = async () => {
            listeners.delete(listener);
            await send('Target.closeTarget', { targetId }).catch(() => {});
            await send('Target.disposeBrowserContext', { browserContextId }).catch(() => {});
        };
        return page;
    }

    async function close() {
        if (!exited) {
            await send('Browser.close').catch(() => {});
            await new Promise((resolve) => {
                const timer = setTimeout(() => { proc.kill('SIGKILL'); resolve(); }, 5000);
                if (exited) { clearTimeout(timer); resolve(); } else proc.once('exit', () => { clearTimeout(timer); resolve(); });
            });
        }
        rmSync(profile, { recursive: true, force: true });
    }

    return { newPage, close };
}
