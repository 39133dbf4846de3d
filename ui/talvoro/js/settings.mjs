// Language and LAN server settings. The program replaces "app_settings" whole
// with what the page sends, so the page sends back every key it received.
import { setText } from './dom.mjs';
import { validPort } from './format.mjs';
import { t } from './i18n.mjs';

// "web_interface_enable" is a boolean, or a number as older settings files hold it.
function lanEnabled(s) {
    return !!s && (s.web_interface_enable === true || (typeof s.web_interface_enable === 'number' && s.web_interface_enable !== 0));
}

// The "lan_server" report of the program, or null when it is missing or malformed.
export function validLanState(v) {
    if (v === null || typeof v !== 'object' || typeof v.running !== 'boolean' || typeof v.enabled !== 'boolean') return null;
    return {
        enabled: v.enabled,
        running: v.running,
        port: Number.isInteger(v.port) && v.port > 0 && v.port < 65536 ? v.port : 0,
        reason: typeof v.reason === 'string' ? v.reason : '',
    };
}

function parseAnswer(text) {
    try {
        return JSON.parse(text);
    } catch {
        return null;
    }
}

export class SettingsView {
    constructor(bridge, root, onLanguage) {
        this.bridge = bridge;
        this.onLanguage = onLanguage;
        this.form = root.querySelector('#settings-form');
        this.lang = root.querySelector('#settings-lang');
        this.enable = root.querySelector('#settings-lan');
        this.port = root.querySelector('#settings-port');
        this.status = root.querySelector('#settings-status');
        this.lanInfo = root.querySelector('#lan-info');
        this.lanAddress = root.querySelector('#lan-address');
        this.lanToken = root.querySelector('#lan-token');
        this.lanOff = root.querySelector('#lan-off');
        this.lanDown = root.querySelector('#lan-down');
        this.settings = null;
        // What the program reports of its LAN server ({enabled, running, port, reason}); null when it reports nothing.
        this.lanState = null;
        this.statusKey = '';
        this.statusDetail = '';
        this.localIp = '';
        this.token = '';
        this.form.addEventListener('submit', (ev) => {
            ev.preventDefault();
            this.save();
        });
    }

    // settings: the "app_settings" object on the machine itself, anything else on the LAN.
    // lanState: the program's "lan_server" report, when it sent one.
    init(settings, localIp, token, lanState = null) {
        this.localIp = localIp;
        this.token = token;
        this.lanState = validLanState(lanState);
        const editable = settings !== null && typeof settings === 'object' && !Array.isArray(settings);
        this.settings = editable ? settings : null;
        this.form.hidden = !editable;
        this.setStatus(editable ? '' : 'settingsReadOnly');
        if (editable) this.fill();
        this.showLan();
    }

    fill() {
        const s = this.settings;
        this.lang.value = s.lang === 0 ? '0' : '1';
        this.enable.checked = lanEnabled(s);
        this.port.value = typeof s.web_interface_port === 'string' ? s.web_interface_port : '';
    }

    // The status line keeps its message, in the current language; detail is
    // the program's own text (the reason a save failed), shown as it came.
    setStatus(key, detail = '') {
        this.statusKey = key;
        this.statusDetail = detail;
        this.showStatus();
    }

    showStatus() {
        const text = this.statusKey ? t(this.statusKey) : '';
        setText(this.status, this.statusDetail ? `${text} ${this.statusDetail}` : text);
    }

    relabel() {
        this.showStatus();
        this.showLan();
    }

    language() {
        return this.settings && this.settings.lang === 0 ? 0 : 1;
    }

    showLan() {
        const s = this.settings;
        const state = s ? this.lanState : null;
        // The program's report wins over the switch: a server that cannot listen is not on.
        const on = state ? state.running : lanEnabled(s);
        const down = !!state && state.enabled && !state.running;
        this.lanInfo.hidden = !on;
        this.lanOff.hidden = !s || on || down;
        this.lanDown.hidden = !down;
        if (down) setText(this.lanDown, t('lanDown', { port: String(state.port || 18080), reason: state.reason }));
        if (!on) return;
        const portText = state && state.port > 0 ? String(state.port)
            : typeof s.web_interface_port === 'string' && /^\d+/.test(s.web_interface_port.trim())
                ? String(parseInt(s.web_interface_port.trim(), 10)) : '18080';
        // Without an address besides the loopback there is nothing to type on another machine.
        setText(this.lanAddress, this.localIp ? `http://${this.localIp}:${portText}/` : t('lanNoAddress', { port: portText }));
        this.lanAddress.classList.toggle('muted', !this.localIp);
        if (this.localIp) this.lanAddress.setAttribute('translate', 'no');
        else this.lanAddress.removeAttribute('translate');
        setText(this.lanToken, this.token);
    }

    async save() {
        const port = this.port.value.trim();
        if (!validPort(port)) {
            this.setStatus('portInvalid');
            return;
        }
        const next = {
            ...this.settings, lang: Number(this.lang.value) === 0 ? 0 : 1, web_interface_enable: this.enable.checked, web_interface_port: port,
        };
        const res = await this.bridge.call('doSaveAppSettings', JSON.stringify(next));
        if (!res.ok) {
            // The program says why (a full disk, a refused value); the page shows it as it came.
            this.setStatus('saveFailed', res.text.slice(0, 500));
            return;
        }
        const langChanged = next.lang !== this.settings.lang;
        this.settings = next;
        this.lanState = validLanState(parseAnswer(res.text)?.lan_server);
        this.showLan();
        if (langChanged) this.onLanguage(next.lang);
        this.setStatus(this.lanState && this.lanState.enabled && !this.lanState.running ? 'savedLanDown' : 'saved');
    }
}
