// Tracked applications: their statistics with the readings before and after
// their start; on the machine itself also adding and removing them.
import { el, setText } from './dom.mjs';
import { decodeUtf16Hex, formatNumber, parseJson } from './format.mjs';
import { groupText, t, unitText } from './i18n.mjs';

function num(v) {
    return typeof v === 'number' && Number.isFinite(v) ? v : NaN;
}

export class AppsView {
    // titleOf(hwKey, group, name): how the hardware view shows a history key, or null.
    constructor(bridge, root, titleOf = () => null) {
        this.bridge = bridge;
        this.titleOf = titleOf;
        this.list = root.querySelector('#apps-list');
        this.form = root.querySelector('#apps-form');
        this.input = root.querySelector('#apps-path');
        this.status = root.querySelector('#apps-status');
        this.editable = false;
        this.stats = null;
        this.form.addEventListener('submit', (ev) => {
            ev.preventDefault();
            const path = this.input.value.trim();
            if (path) this.change('doAddApplicationToList', path).then((ok) => { if (ok) this.input.value = ''; });
        });
    }

    setEditable(editable) {
        this.editable = editable;
        this.form.hidden = !editable;
        setText(this.status, editable ? '' : t('appsReadOnly'));
    }

    async load() {
        const res = await this.bridge.call('doLoadApplicationHistory');
        if (res.ok) this.render(parseJson(res.text));
    }

    async change(event, body) {
        const res = await this.bridge.call(event, body);
        const stats = res.ok ? parseJson(res.text) : undefined;
        if (stats === undefined) {
            // A refusal carries the program's reason, shown as it was sent.
            const reason = !res.ok && res.status >= 400 && res.status < 500 ? res.text.trim() : '';
            setText(this.status, reason || t('appsError'));
            return false;
        }
        setText(this.status, '');
        this.render(stats);
        return true;
    }

    render(stats) {
        if (stats !== undefined) this.stats = stats;
        const apps = Array.isArray(this.stats) ? this.stats : [];
        if (apps.length === 0) {
            this.list.replaceChildren(el('p', { className: 'empty', text: t('appsEmpty') }));
            return;
        }
        this.list.replaceChildren(...apps.filter((a) => a && typeof a === 'object').map((a) => this.card(a)));
    }

    card(app) {
        const info = app.info !== null && typeof app.info === 'object' ? app.info : {};
        const hexPath = typeof app.path === 'string' ? app.path : '';
        const path = decodeUtf16Hex(hexPath) ?? '';
        const name = typeof app.name === 'string' ? app.name : path;
        const active = info.active === true;
        const f = (v, scale = 1) => formatNumber(num(v) / scale);
        const line = (label, key, code, scale = 1) => {
            const unit = unitText(code);
            return el('tr', {},
                // The unit goes with the row's heading, so the figures stay short on a phone.
                el('th', { text: unit ? `${label}, ${unit}` : label }),
                el('td', { 'data-label': t('appAvg'), text: f(info[`${key}_average`], scale) }),
                el('td', { 'data-label': t('appMin'), text: f(info[`${key}_min`], scale) }),
                el('td', { 'data-label': t('appMax'), text: f(info[`${key}_max`], scale) }),
                el('td', { 'data-label': t('appOther'), text: f(info[`${key}_other`], scale) }));
        };
        const figures = el('table', { className: 'app-figures' },
            el('tr', {}, el('th'), el('th', { text: t('appAvg') }), el('th', { text: t('appMin') }), el('th', { text: t('appMax') }), el('th', { text: t('appOther') })),
            line(t('appCpu'), 'cpu_usage', '%'),
            line(t('appMem'), 'mem_usage', 'MB', 1000),
            line(t('appGpu'), 'gpu_usage', '%'),
            line(t('appGpuMem'), 'gpu_mem_usage', 'MB', 1000));
        const card = el('article', { className: 'app' },
            el('header', {},
                el('h3', { translate: 'no', text: name }),
                el('span', { className: active ? 'badge active' : 'badge', text: active ? t('appActive') : t('appInactive') }),
                el('span', { className: 'muted', text: t('appCount', { n: typeof info.count === 'number' ? info.count : 0 }) })),
            el('p', { className: 'app-path', translate: 'no', text: path }),
            figures);
        const diff = Array.isArray(app.diff) ? app.diff : [];
        if (diff.length) {
            const table = el('table', { className: 'app-diff cards' },
                el('tr', { className: 'head' }, el('th', { text: t('colDevice') }), el('th', { text: t('colReading') }),
                    el('th', { text: t('colBefore') }), el('th', { text: t('colAfter') }), el('th', { text: t('colChange') })));
            for (const row of diff) {
                if (!row || typeof row !== 'object') continue;
                const change = num(row.value_diff);
                const hwName = String(row.hwname ?? ''), group = String(row.pgroup ?? ''), pname = String(row.pname ?? '');
                // Shown as the hardware view titles the device ("/dev/vda", "Core 3").
                const shown = this.titleOf(hwName, group, pname) ?? { device: hwName, reading: pname };
                table.append(el('tr', { className: Math.abs(change) >= 20 ? 'changed' : undefined },
                    el('td', { 'data-label': t('colDevice'), translate: 'no', text: shown.device }),
                    el('td', { 'data-label': t('colReading') }, el('span', {}, `${groupText(group)} / `, el('span', { translate: 'no', text: shown.reading }))),
                    el('td', { 'data-label': t('colBefore'), text: f(row.value_before) }),
                    el('td', { 'data-label': t('colAfter'), text: f(row.value_after) }),
                    el('td', { 'data-label': t('colChange'), text: Number.isFinite(change) ? `${change > 0 ? '+' : ''}${formatNumber(change)} %` : '–' })));
            }
            card.append(el('details', {}, el('summary', { text: t('appDiff') }), table));
        }
        if (this.editable && hexPath) {
            card.append(el('button', {
                type: 'button', className: 'secondary', text: t('appRemove'),
                onclick: () => this.change('doRemoveApplication', hexPath),
            }));
        }
        return card;
    }
}
