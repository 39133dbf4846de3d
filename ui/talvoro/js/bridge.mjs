// The page's side of the event bridge: POST "/bridge/<event>/" on the server
// the page came from. On the LAN server "doSyncData" and "doInitCommon" take
// the access token as their body and the other routes (but "doWindowReady")
// as "Authorization: Bearer <token>"; the token is kept for the browser session.
const TOKEN_KEY = 'talvoro.token';

function storedToken() {
    try {
        return sessionStorage.getItem(TOKEN_KEY) ?? '';
    } catch {
        return '';
    }
}

export class Bridge {
    constructor(timeoutMs = 10000) {
        this.timeoutMs = timeoutMs;
        this.token = storedToken();
    }

    setToken(token) {
        this.token = token;
        try {
            if (token) sessionStorage.setItem(TOKEN_KEY, token);
            else sessionStorage.removeItem(TOKEN_KEY);
        } catch {
            // Storage may be switched off; the token then lasts as long as the page.
        }
    }

    // Resolves to {ok, status, text}; ok is false for a network failure, a
    // time-out or an HTTP status other than 2xx.
    async call(event, body = '') {
        const headers = { 'Content-Type': 'text/plain;charset=UTF-8' };
        if (this.token && event !== 'doWindowReady') headers.Authorization = `Bearer ${this.token}`;
        const abort = new AbortController();
        const timer = setTimeout(() => abort.abort(), this.timeoutMs);
        try {
            const res = await fetch(`/bridge/${event}/`, {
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

    // The two live-data routes carry the token as their body; with fields,
    // as the JSON object {token, ...fields}.
    callWithToken(event, fields) {
        return this.call(event, fields ? JSON.stringify({ token: this.token, ...fields }) : this.token);
    }
}
