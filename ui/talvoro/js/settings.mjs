// Language and LAN server settings. The program replaces "app_settings" whole
// with what the page sends, so the page sends back every key it received.
import { setText } from './dom.mjs';
import { validPort } from './format.mjs';
import { t } from './i18n.mjs';

// "web_interface_enable" is a boolean, or a number as older settings files hold it.
function lanEnabled(s) {
    return !!s && (s.web_interface_enable === true || (typeof s.web_interface_enable === 'number' && s.web_interface_enable !== 0));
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
        this.settings = null;
        this.statusKey = '';
        this.localIp = '';
        this.token = '';
        this.form.addEventListener('submit', (ev) => {
            ev.preventDefault();
            this.save();
        });
    }

    // settings: the "app_settings" object on the machine itself, anything else on the LAN.
    init(settings, localIp, token) {
        this.localIp = localIp;
        this.token = token;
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

    // The status line keeps its message, in the current language.
    setStatus(key) {
        this.statusKey = key;
        setText(this.status, key ? t(key) : '');
    }

    relabel() {
        setText(this.status, this.statusKey ? t(this.statusKey) : '');
        this.showLan();
    }

    language() {
        return this.settings && this.settings.lang === 0 ? 0 : 1;
    }

    showLan() {
        const s = this.settings;
        const on = lanEnabled(s);
        this.lanInfo.hidden = !on;
        this.lanOff.hidden = !s || on;
        if (!on) return;
        const portText = typeof s.web_interface_port === 'string' && /^\d+/.test(s.web_interface_port.trim())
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
            this.setStatus('saveFailed');
            return;
        }
        const langChanged = next.lang !== this.settings.lang;
        this.settings = next;
        this.showLan();
        if (langChanged) this.onLanguage(next.lang);
        this.setStatus('saved');
    }
}
