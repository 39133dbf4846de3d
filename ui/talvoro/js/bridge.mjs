// The page's side of the event bridge: POST "/bridge/<event>/" on the server
// the page came from. On the LAN server "doSyncData" and "doInitCommon" take
// the access token as their body and the other routes (but "doWindowReady")
// as "Authorization: Bearer <token>"; the token is kept for the browser session.
// Requests are sent from a worker once it has started, where the browser
// allows one, else (and until then) from the page itself.
import { send } from './request.mjs';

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
        // Calls sent to the worker and not answered yet: id -> {request, done, timer}.
        this.waiting = new Map();
        this.nextId = 1;
        // The worker takes calls once it says it has started ("ready").
        this.worker = null;
        this.ready = false;
        try {
            this.worker = new Worker(new URL('./request_worker.mjs', import.meta.url), { type: 'module' });
            this.worker.onmessage = ({ data }) => {
                if (data === 'ready') this.ready = true;
                else this.answered(data.id, data);
            };
            // A worker that cannot start (a browser without module workers, a
            // policy against them) or fails: its calls and all later ones go
            // from the page.
            this.worker.onerror = () => this.withoutWorker();
        } catch {
            this.worker = null;
        }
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
    call(event, body = '') {
        const headers = { 'Content-Type': 'text/plain;charset=UTF-8' };
        if (this.token && event !== 'doWindowReady') headers.Authorization = `Bearer ${this.token}`;
        const request = { url: `/bridge/${event}/`, headers, body, timeoutMs: this.timeoutMs };
        if (!this.worker || !this.ready) return send(request);
        return new Promise((done) => {
            const id = this.nextId++;
            // The worker gives up on the request after timeoutMs; a worker
            // that stopped answering altogether fails the call a second later.
            const timer = setTimeout(() => this.answered(id, { ok: false, status: 0, text: '' }), this.timeoutMs + 1000);
            this.waiting.set(id, { request, done, timer });
            this.worker.postMessage({ id, request });
        });
    }

    answered(id, { ok, status, text }) {
        const call = this.waiting.get(id);
        if (!call) return;
        this.waiting.delete(id);
        clearTimeout(call.timer);
        call.done({ ok, status, text });
    }

    withoutWorker() {
        this.worker?.terminate();
        this.worker = null;
        for (const [id, call] of this.waiting) {
            this.waiting.delete(id);
            clearTimeout(call.timer);
            send(call.request).then(call.done);
        }
    }

    // The two live-data routes carry the token as their body; with fields,
    // as the JSON object {token, ...fields}.
    callWithToken(event, fields) {
        return this.call(event, fields ? JSON.stringify({ token: this.token, ...fields }) : this.token);
    }
}
