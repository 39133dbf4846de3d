// One POST of the page to its server, given up after `timeoutMs`. Resolves
// to {ok, status, text}; ok is false for a network failure, a time-out or an
// HTTP status other than 2xx. Used by the bridge on the page's thread and in
// its worker.
export async function send({ url, headers, body, timeoutMs }) {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), timeoutMs);
    try {
        const res = await fetch(url, {
            method: 'POST', headers, body, signal: abort.signal, cache: 'no-store', credentials: 'same-origin',
        });
        const text = await res.text();
        return { ok: res.ok, status: res.status, text };
    } catch {
        return { ok: false, status: 0, text: '' };
    } finally {
        clearTimeout(timer);
    }
}
