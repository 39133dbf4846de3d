// Frames the page from a page of another origin.
//   node framing.mjs <target origin> frame
// A framing page on a local Node server (another port, so another origin)
// holds an iframe of the target; a second framing page holds an iframe of a
// control page without framing rules (a third port), which tells its parent
// when it runs. Exits 0 when the browser refused the target's frame (its
// console names the refusal) and the control frame ran, which shows that a
// frame allowed to render does render here.
//   node framing.mjs <target origin> top
// Loads the target as a page of its own and waits until it has run its start
// (the caller then sees it announce itself); exits 0 when it did.
// Prints what it saw as one JSON line.
import { createServer } from 'node:http';

import { launchBrowser } from './cdp.mjs';

const [target, mode] = process.argv.slice(2);

function listen(handler) {
    return new Promise((resolve) => {
        const server = createServer(handler);
        server.listen(0, '127.0.0.1', () => resolve(server));
    });
}

const control = await listen((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<html><body><p>control</p><script>parent.postMessage("control ran", "*");</script></body></html>');
});
const controlOrigin = `http://127.0.0.1:${control.address().port}`;
const framer = await listen((req, res) => {
    const src = req.url === '/control' ? controlOrigin : target;
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(`<html><body><script>addEventListener("message", (e) => { document.title = e.data; });</script>
<iframe id="f" src="${src}/" width="800" height="600"></iframe></body></html>`);
});
const framerOrigin = `http://localhost:${framer.address().port}`;

const browser = await launchBrowser();
const result = {};
let ok = false;
try {
    if (mode === 'top') {
        const page = await browser.newPage();
        await page.goto(`${target}/`);
        await page.waitFor(`document.readyState === 'complete'`);
        // The start has run once the page knows whom it talks to.
        result.top = await page.waitFor(`document.getElementById('connection')?.className`, 15000).catch(() => '');
        ok = result.top !== '';
    } else {
        for (const [name, path] of [['target', '/'], ['control', '/control']]) {
            const page = await browser.newPage();
            await page.goto(`${framerOrigin}${path}`);
            await page.waitFor(`document.readyState === 'complete'`);
            await new Promise((r) => setTimeout(r, 2000));
            result[name] = { title: await page.evaluate('document.title'), errors: page.errors.slice(0, 3) };
            await page.close();
        }
        const refusal = result.target.errors.some((e) => /frame-ancestors|X-Frame-Options/.test(e));
        ok = refusal && result.target.title === '' && result.control.title === 'control ran';
    }
} finally {
    await browser.close();
    framer.close();
    control.close();
}
console.log(JSON.stringify(result));
process.exit(ok ? 0 : 1);
