// A stand-in for the program's web server: serves the staged page folder and
// answers every bridge route from a small scenario, speaking the program's
// formats (documents inside the sync and init answers are JSON texts, the
// description and application paths UTF-16 hexadecimal). It records every
// bridge request so that tests can look at what the page sent.
import { readFileSync, existsSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, sep } from 'node:path';

import { encodeUtf16Hex, historyDate } from '../../ui/talvoro/js/format.mjs';

export const TOKEN = '0123456789abcdef';
export const HOSTILE_NAME = '<img src=x onerror="window.__pwned=1">';

const TYPES = { '.html': 'text/html', '.css': 'text/css', '.mjs': 'text/javascript', '.js': 'text/javascript', '.png': 'image/png', '.svg': 'image/svg+xml' };

const reading = (id, name, group, value, level, history) => ({
    id, name, group, value, history, deviation: level >= 2 ? 0.01 : 0.001, level, deviated_flag: level > 1,
});
const status = (id, name, value, level) => ({
    id, name, value, history: [Number(value)], deviation: 0, level, deviated_flag: level > 1,
});

// The machine of the scenario: one planted alarm (the disk temperature), one
// warning (a drive-health row) and a device whose name is markup.
export function sampleDevices(cycle = 0) {
    return [
        { id: 'cpu0', name: 'AMD Ryzen 7 7700', type: 'Cpu', deviated_count: 0, additional: null, info: [
            reading('cpu.usage_percent', 'CPU Total', 'Load', 23.5 + cycle, 0, [10, 30, 20, 23.5]),
            reading('cpu_core.cpuinfo_cur_freq_khz', 'Core', 'Clock', 3800.25, 1, [3600, 3800]),
            reading('cpu.present_count', 'Core Count', 'Factor', 16, 0, [16]),
        ] },
        { id: 'mb', name: HOSTILE_NAME, type: 'Motherboard', deviated_count: 0, additional: null, info: [
            reading('motherboard.temp.temp1.input', 'Temperature 1', 'Temperature', 41, 0, [40, 41]),
            reading('motherboard.fan.fan1.input', 'Fan 1', 'Fan', 1200, 0, [1180, 1200]),
            reading('motherboard.voltage.3vsb.input', '3VSB', 'Voltage', 3.3, 0, [3.3, 3.3]),
        ] },
        { id: '/dev/sda', name: 'Planted Disk', type: 'Storage', deviated_count: 2,
            info: [
                reading('smart.temperature_celsius', 'Temperature', 'Temperature', 71, 5, [40, 45, 71]),
                reading('capacity.total_bytes', 'Total capacity', 'Data', 512110.19, 0, [512110.19]),
            ],
            additional: [
                status('nvme.media_errors', 'Media Errors', '0.000000', 0),
                status('nvme.unsafe_shutdowns', 'Unsafe Shutdowns', '17.000000', 3),
            ] },
        { id: 'memory', name: 'Total Memory', type: 'Memory', deviated_count: 0, additional: null, info: [
            reading('memory.memtotal', 'Memory Total', 'Data', 16.4, 0, [16.4]),
            reading('memory.memavailable', 'Memory Available', 'Data', 9.12, 0, [9.1, 9.12]),
        ] },
    ];
}

export function largeDevices(count, perDevice, cycle) {
    const list = [];
    for (let d = 0; d < count; d++) {
        const info = [];
        for (let r = 0; r < perDevice; r++) {
            const v = 20 + ((d * 7 + r * 3 + cycle * 5) % 60);
            info.push(reading(`dev${d}.r${r}`, `Reading ${r}`, ['Temperature', 'Load', 'Clock', 'Fan', 'Voltage'][r % 5], v,
                (d + r + cycle) % 6, Array.from({ length: 12 }, (_, i) => v + ((i * (r + 1) + cycle) % 9))));
        }
        list.push({ id: `d${d}`, name: `Device ${d}`, type: ['Cpu', 'Gpu', 'Storage', 'Motherboard', 'Memory'][d % 5], deviated_count: d % 3, additional: null, info });
    }
    return list;
}

const hwEvent = (ts, name, type, param) => ({ hw_name: name, hw_type: type, info: param, timestamp: ts, type_id: param.level });
const sysEvent = (ts, type, level, name, group, message) => ({
    hw_name: '', hw_type: type, timestamp: ts, type_id: level,
    info: { type: '1', value: 0, name: encodeUtf16Hex(name), group, ...(message === undefined ? {} : { full_message: encodeUtf16Hex(message) }) },
});

export const OLD_EVENTS = [
    hwEvent(1765600000, 'Planted Disk', 'Storage', reading('smart.temperature_celsius', 'Temperature', 'Temperature', 68, 4, [60, 68])),
    sysEvent(1765610000, 'Kernel', 2, 'SMBus Host Controller not enabled', 'smbus', 'piix4_smbus 0000:00:14.0: <script>alert(1)</script> SMBus Host Controller not enabled!'),
];
export const NEW_EVENT = sysEvent(1765620000, 'smartd', 0, 'Device: /dev/sda, 8 Currently unreadable (pending) sectors');

const SOURCES = [
    { type: 'FS', group: 'ext4', parameter: 'kernel', value: 1, history: [2] },
    { type: 'Storage', group: 'SMART', parameter: 'smartd', value: 3, history: [4] },
    { type: 'Applications', group: 'Coredumps', parameter: 'systemd-coredump', value: 0, history: [1] },
];

export const SETTINGS = {
    auto_start: false, auto_update: 1, event_ass: 1, event_level: 0, lang: 1,
    overlay: { color: 0, enable: false, hotkey: { key: 'X', mods: { alt: true, ctrl: false, shift: false } }, mode: 0 },
    web_interface_enable: true, web_interface_port: '8081',
};

export const DESCRIPTION = 'Total CPU utilization in percent, averaged across all logical cores. ≠ <b>bold</b>';

function appStats(paths) {
    if (paths.length === 0) return null;
    return paths.map((path) => ({
        name: path.slice(path.lastIndexOf('/') + 1),
        path: encodeUtf16Hex(path),
        info: { active: true, count: 3, cpu_usage_average: 20, cpu_usage_min: 10, cpu_usage_max: 30, cpu_usage_other: 5.5,
            mem_usage_average: 204800, mem_usage_min: 102400, mem_usage_max: 307200, mem_usage_other: 4000000, mem_total: 16400000,
            gpu_usage_average: 0, gpu_usage_min: 0, gpu_usage_max: 0, gpu_usage_other: 0,
            gpu_mem_usage_average: 0, gpu_mem_usage_min: 0, gpu_mem_usage_max: 0, gpu_mem_usage_other: 0, gpu_mem_total: 0 },
        diff: [{ hwname: 'AMD Ryzen 7 7700', pgroup: 'Load', pname: 'CPU Total', value_after: 60, value_before: 20, value_diff: 200 }],
    }));
}

// options: root (staged page folder), lan (demand the token), devices(cycle)
// (the hardware list of each sync), events (the stored list), missing (paths
// of page files answered 404). state.failSync
// answers "doSyncData" with 503; state.pushed false answers as the program does
// before its first cycle: empty texts, an empty event list.
export async function startStandin({ root, lan = false, devices = sampleDevices, events = OLD_EVENTS, missing = [] } = {}) {
    const state = {
        requests: [], syncCount: 0, failSync: false, pushed: true, apps: ['/usr/bin/foo'], pendingEvents: [], savedSettings: null,
    };
    const json = (res, value) => {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(typeof value === 'string' ? value : JSON.stringify(value));
    };
    const routes = {
        doWindowReady: (req, body, res) => { res.writeHead(200); res.end(); },
        doInitCommon: (req, body, res) => {
            if (lan && body !== TOKEN) return json(res, { status: '0' });
            json(res, {
                app_settings: lan ? '' : SETTINGS, event_list: state.pushed ? JSON.stringify(events) : '', first_start: '0', is_root: true,
                local_ip: '192.168.1.20', status: '1', system_name: 'testhost', token: lan ? '' : TOKEN, version: '1.0.0',
            });
        },
        doSyncData: (req, body, res) => {
            if (lan && body !== TOKEN) return json(res, { status: '0' });
            if (state.failSync) { res.writeHead(503); res.end(); return; }
            if (!state.pushed) {
                return json(res, { data: '', event_data: [], latest_version: '', status: '1', system_event_data: '', system_status: '' });
            }
            const cycle = state.syncCount++;
            const events = state.pendingEvents.splice(0);
            json(res, {
                data: JSON.stringify(devices(cycle)), event_data: events.map((e) => JSON.stringify(e)), latest_version: '',
                status: '1', system_event_data: JSON.stringify(SOURCES),
                system_status: JSON.stringify({ cpu_usage: 0.4, mem_usage: 12.3, parameter_count: 42, updated_count: 7 }),
            });
        },
        doLoadGlobalHistoryData: (req, body, res) => {
            const q = JSON.parse(body);
            if (q.date === 'month') return json(res, { '12.12.26 10': { value: 1, value_min: 0, value_max: 2, deviation_max: 0, level_max: 0 } });
            if (q.date !== historyDate(new Date(), 0)) return json(res, {});
            const answer = {};
            for (let m = 0; m < 20; m++) {
                const v = 40 + (m % 7);
                answer[`10:${String(m).padStart(2, '0')}`] = m === 10 ? null : { deviation_max: 0, level_max: 0, value: v, value_max: v + 3, value_min: v - 2 };
            }
            json(res, answer);
        },
        doLoadParameterDescription: (req, body, res) => {
            const q = JSON.parse(body);
            json(res, q.hwtype === 'Cpu' && q.pgroup === 'Load' ? encodeUtf16Hex(DESCRIPTION) : '{}');
        },
        doLoadApplicationHistory: (req, body, res) => json(res, appStats(state.apps)),
        doAddApplicationToList: lan ? null : (req, body, res) => {
            state.apps.push(body);
            json(res, appStats(state.apps));
        },
        doRemoveApplication: lan ? null : (req, body, res) => {
            state.apps = state.apps.filter((p) => encodeUtf16Hex(p) !== body);
            json(res, appStats(state.apps));
        },
        doSaveAppSettings: lan ? null : (req, body, res) => {
            state.savedSettings = JSON.parse(body);
            res.writeHead(200);
            res.end();
        },
    };
    const server = createServer((req, res) => {
        const chunks = [];
        req.on('data', (c) => chunks.push(c));
        req.on('end', () => {
            const body = Buffer.concat(chunks).toString('utf8');
            const m = /^\/bridge\/(\w+)\/$/.exec(req.url);
            if (req.method === 'POST' && m) {
                state.requests.push({ event: m[1], body, authorization: req.headers.authorization ?? '' });
                const route = routes[m[1]];
                if (!route) { res.writeHead(404); res.end(); return; }
                // Like the program's LAN server: history, statistics and descriptions need the bearer token.
                if (lan && !['doWindowReady', 'doSyncData', 'doInitCommon'].includes(m[1]) && req.headers.authorization !== `Bearer ${TOKEN}`) {
                    return json(res, { status: '0' });
                }
                route(req, body, res);
                return;
            }
            const rel = decodeURIComponent(req.url.split('?')[0]);
            const file = normalize(join(root, rel.endsWith('/') ? `${rel}index.html` : rel));
            if (req.method !== 'GET' || missing.includes(rel) || !file.startsWith(root + sep) || !existsSync(file) || !statSync(file).isFile()) {
                res.writeHead(404); res.end(); return;
            }
            res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
            res.end(readFileSync(file));
        });
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    return {
        state,
        origin: `http://127.0.0.1:${server.address().port}`,
        close: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(resolve); }),
    };
}
