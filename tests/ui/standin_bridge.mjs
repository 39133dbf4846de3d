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

// A reading's history as the program keeps it: a fresh history holds eleven
// 1.0 values before the first reading; each cycle pushes one real value.
function programHistory(value, cycle) {
    const real = Array.from({ length: Math.min(12, cycle + 1) }, (_, i) => value + ((cycle + i) % 3) - 1);
    real[real.length - 1] = value;
    return [...Array(12 - real.length).fill(1), ...real];
}
// The history of a reading that has had the same value since the start.
function steadyHistory(value, cycle) {
    const real = Math.min(12, cycle + 1);
    return [...Array(12 - real).fill(1), ...Array(real).fill(value)];
}
const info = (id, name, group, value, level, cycle) => reading(id, name, group, value, level, programHistory(value, cycle));
const health = (id, name, value, level, cycle, steady = false) => ({
    id, name, value: value.toFixed(6), history: steady ? steadyHistory(value, cycle) : programHistory(value, cycle),
    deviation: level >= 2 ? 0.02 : 0, level, deviated_flag: level > 1,
});

export const DESKTOP_CPU = 'AMD Ryzen 7 5800X 8-Core Processor';
export const DESKTOP_PLANTED = [
    ['/dev/sda', 'Current Pending Sector Count'], ['/dev/nvme0n1', 'Available Spare'], ['/dev/nvme0n1', 'Critical Warnings'],
];

// A desktop as the hardware reader and the rating lay it out: the disks'
// capacity objects, then their health objects (same type, name and id), the
// processor-wide object and one object per core (all named after the
// processor), the graphics card, the memory objects and the board. Planted:
// a SATA pending sector count, an NVMe spare of 5 % and a critical warning,
// each at level 5.
export function desktopDevices(cycle = 0) {
    const sata = 'Samsung SSD 870 EVO 1TB', nvme = 'WD_BLACK SN850X 2000GB';
    const disk = (id, name, temperature, total, used) => ({ id, name, type: 'Storage', deviated_count: 0, additional: null, info: [
        info('capacity.logical_block_size', 'Logical block size', 'Data', 512, 0, cycle),
        info('capacity.physical_block_size', 'Physical block size', 'Data', 4096, 0, cycle),
        info('capacity.total_bytes', 'Total capacity', 'Data', total, 0, cycle),
        info('filesystem.available_bytes', 'Available', 'Data', total - used, 0, cycle),
        info('filesystem.used_bytes', 'Used', 'Data', used, 0, cycle),
        info('smart.temperature_celsius', 'Temperature', 'Temperature', temperature, 0, cycle),
    ] });
    const cores = Array.from({ length: 8 }, (_, i) => ({ id: '', name: DESKTOP_CPU, history_key: `${DESKTOP_CPU} #${i + 1}`, type: 'Cpu', deviated_count: 0, additional: null, info: [
        info('cpu_core.cpuinfo_cur_freq_khz', 'Core', 'Clock', 3600 + 50 * i, 0, cycle),
        info('cpu_core.usage_percent', 'CPU Core Total', 'Load', 5 + 10 * i + (cycle % 3), 0, cycle),
    ] }));
    // Every object carries its history key as the program sends it: the
    // cores are twins and numbered, the other objects keep their names.
    return [
        disk('/dev/sda', sata, 34, 1000204.9, 412000.5),
        disk('/dev/nvme0n1', nvme, 47, 2000398.9, 1500000),
        { id: '/dev/sda', name: sata, type: 'Storage', deviated_count: 1, info: [], additional: [
            health('smart.command_timeout.raw', 'Command Timeout', 0, 0, cycle),
            health('smart.crc_error_count', 'CRC Error Count', 0, 0, cycle),
            health('smart.current_pending_sector_count.raw', 'Current Pending Sector Count', 12, 5, cycle),
            health('smart.raw_read_error_rate.raw', 'Raw Read Error Rate', 0, 0, cycle),
        ] },
        { id: '/dev/nvme0n1', name: nvme, type: 'Storage', deviated_count: 2, info: [], additional: [
            health('nvme.available_spare', 'Available Spare', 5, 5, cycle),
            health('nvme.media_errors', 'Media Errors', 0, 0, cycle),
            health('nvme.error_log_entries', 'Error Log Entries', 0, 0, cycle),
            health('nvme.power_cycles', 'Power Cycles', 310, 0, cycle),
            health('nvme.power_on_hours', 'Power On Hours', 4211, 0, cycle),
            health('nvme.unsafe_shutdowns', 'Unsafe Shutdowns', 17, 0, cycle),
            health('nvme.warning_composite_temperature_time_minutes', 'Warning Temperature Time', 0, 0, cycle),
            health('nvme.percentage_used', 'Resources Used', 3, 0, cycle),
            // 1 since the start, like the placeholders before the first reading.
            health('nvme.critical_warnings', 'Critical Warnings', 1, 5, cycle, true),
        ] },
        { id: '', name: DESKTOP_CPU, type: 'Cpu', deviated_count: 0, additional: null, info: [
            info('cpu.present_count', 'Core Count', 'Factor', 8, 0, cycle),
            info('cpu.usage_percent', 'CPU Total', 'Load', 38.5, 0, cycle),
        ] },
        ...cores,
        { id: '', name: 'Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]', type: 'Gpu', deviated_count: 0, additional: null, info: [
            info('gpu.gpu_busy_percent', 'GPU Core', 'Load', 3, 0, cycle),
            info('gpu.mem_info_vram_total_bytes', 'GPU Memory Total', 'Data', 17163.09, 0, cycle),
            info('gpu.mem_info_vram_used_bytes', 'GPU Memory Used', 'Data', 1024.5, 0, cycle),
            info('hwmon.power.ppt.input', 'GPU Power Package', 'Power', 9, 0, cycle),
            info('gpu.temperature_celsius_millic', 'GPU Temperature', 'Temperature', 41, 0, cycle),
            info('gpu.frequency_khz', 'GPU Core Clock', 'Clock', 500, 0, cycle),
            info('gpu.fan_speed_rpm', 'GPU Fan', 'Fan', 0, 0, cycle),
        ] },
        { id: '', name: 'Total Memory', type: 'Memory', deviated_count: 0, additional: null, info: [
            info('memory.memtotal', 'Memory Total', 'Data', 32.8, 0, cycle),
            info('memory.memfree', 'Memory Free', 'Data', 20.1, 0, cycle),
            info('memory.memavailable', 'Memory Available', 'Data', 27.3, 0, cycle),
        ] },
        { id: '', name: 'Virtual Memory', type: 'Memory', deviated_count: 0, additional: null, info: [
            info('memory.swaptotal', 'Swap Total', 'Data', 2.1, 0, cycle),
            info('memory.swapfree', 'Swap Free', 'Data', 2.1, 0, cycle),
        ] },
        { id: '', name: 'B550 AORUS ELITE V2', type: 'Motherboard', deviated_count: 0, additional: null, info: [
            info('motherboard.temp_alarm_count', 'Internal temperature alarms count', 'Factor', 0, 0, cycle),
            info('motherboard.voltage.3vsb.input', '3VSB', 'Voltage', 3.31, 0, cycle),
            info('motherboard.voltage.vbat.input', 'CMOS Battery', 'Voltage', 3.06, 0, cycle),
            info('motherboard.temp.temp1.input', 'Temperature 1', 'Temperature', 38, 0, cycle),
            info('motherboard.fan.fan1.input', 'Fan 1', 'Fan', 1150, 0, cycle),
        ] },
    ].map((d) => ({ history_key: d.name, ...d }));
}

// This virtual machine's shape: a disk without a model and a board without a
// DMI name are both named "unavailable".
export function unnamedDevices(cycle = 0) {
    return [
        { id: '/dev/vda', name: 'unavailable', type: 'Storage', deviated_count: 0, additional: null, info: [
            info('capacity.total_bytes', 'Total capacity', 'Data', 42949.67, 0, cycle),
            info('filesystem.used_bytes', 'Used', 'Data', 9120.4, 0, cycle),
        ] },
        { id: '', name: 'unavailable', type: 'Motherboard', deviated_count: 0, additional: null, info: [
            info('motherboard.temp.temp1.input', 'Temperature 1', 'Temperature', 30, 0, cycle),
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
// entryTime: when the journal entry was logged, microseconds as the program's text.
const sysEvent = (ts, type, level, name, group, message, entryTime) => ({
    hw_name: '', hw_type: type, timestamp: ts, type_id: level,
    info: { type: '1', value: 0, name: encodeUtf16Hex(name), group, ...(message === undefined ? {} : { full_message: encodeUtf16Hex(message) }),
        ...(entryTime === undefined ? {} : { entry_time: entryTime }) },
});

// The kernel entry below was logged 93.25 s before the program, started again, stored it.
export const KERNEL_ENTRY_TIME = String((1765610000 - 93) * 1e6 - 250000);

export const OLD_EVENTS = [
    hwEvent(1765600000, 'Planted Disk', 'Storage', reading('smart.temperature_celsius', 'Temperature', 'Temperature', 68, 4, [60, 68])),
    sysEvent(1765610000, 'Kernel', 2, 'SMBus Host Controller not enabled', 'smbus', 'piix4_smbus 0000:00:14.0: <script>alert(1)</script> SMBus Host Controller not enabled!',
        KERNEL_ENTRY_TIME),
];
export const NEW_EVENT = sysEvent(1765620000, 'smartd', 0, 'Device: /dev/sda, 8 Currently unreadable (pending) sectors');
// A journal text with a 200-character word (a path or a dump without blanks).
export const LONG_WORD_EVENT = sysEvent(1765625000, 'mdadm', 0, `md0: unreadable ${'x0'.repeat(100)} in the array`);

// Rows of the program's event-source table: one per group, each carrying the
// count of its journal source (one kernel entry and three of smartd).
export const SOURCES = [
    { type: 'FS', group: 'ext4', parameter: 'kernel', value: 1, history: [2] },
    { type: 'FS', group: 'XFS', parameter: 'kernel', value: 1, history: [2] },
    { type: 'Storage', group: 'ATA/SCSI', parameter: 'kernel', value: 1, history: [2] },
    { type: 'Storage', group: 'SMART', parameter: 'smartd', value: 3, history: [4] },
    { type: 'Hardware', group: 'Machine Check', parameter: 'kernel', value: 1, history: [2] },
    { type: 'Applications', group: 'Coredumps', parameter: 'systemd-coredump', value: 0, history: [1] },
];

export const SETTINGS = {
    auto_start: false, auto_update: 1, event_ass: 1, event_level: 0, lang: 1,
    overlay: { color: 0, enable: false, hotkey: { key: 'X', mods: { alt: true, ctrl: false, shift: false } }, mode: 0 },
    web_interface_enable: true, web_interface_port: '8081',
};

export const DESCRIPTION = 'Total CPU utilization in percent, averaged across all logical cores. ≠ <b>bold</b>';

export const REFUSAL = 'The application path must be absolute (begin with /)';
const DIFF = [{ hwname: 'AMD Ryzen 7 7700', pgroup: 'Load', pname: 'CPU Total', value_after: 60, value_before: 20, value_diff: 200 }];

function appStats(paths, diff = DIFF) {
    if (paths.length === 0) return null;
    return paths.map((path) => ({
        name: path.slice(path.lastIndexOf('/') + 1),
        path: encodeUtf16Hex(path),
        info: { active: true, count: 3, cpu_usage_average: 20, cpu_usage_min: 10, cpu_usage_max: 30, cpu_usage_other: 5.5,
            mem_usage_average: 204800, mem_usage_min: 102400, mem_usage_max: 307200, mem_usage_other: 4000000, mem_total: 16400000,
            gpu_usage_average: 0, gpu_usage_min: 0, gpu_usage_max: 0, gpu_usage_other: 0,
            gpu_mem_usage_average: 0, gpu_mem_usage_min: 0, gpu_mem_usage_max: 0, gpu_mem_usage_other: 0, gpu_mem_total: 0 },
        diff,
    }));
}

// options: root (staged page folder), lan (demand the token), devices(cycle)
// (the hardware list of each sync), events (the stored list), missing (paths
// of page files answered 404), settings (the "app_settings" given), localIp,
// diff (the comparison rows of the tracked applications), history(query)
// (the history answer, in place of the scenario's). Like the program,
// state.pendingEvents holds the event records made since the start, numbered
// from 1 in the run state.run; "doSyncData" hands a page those after the number
// it sends while the newest state.keep of them reach back that far, and the
// start data lists state.stored followed by them. state.failSync
// answers "doSyncData" with 503; state.pushed false answers as the program does
// before its first cycle: empty texts, an empty event list. lanServer is the
// "lan_server" report of the start data (left out when undefined);
// state.saveAnswer the body of a save's answer, state.saveFailure the text of
// a 500 answer to it.
export async function startStandin({
    root, lan = false, devices = sampleDevices, events = OLD_EVENTS, missing = [], settings = SETTINGS, localIp = '192.168.1.20', diff = DIFF,
    history = null, lanServer = undefined, descriptions = null,
} = {}) {
    const state = {
        requests: [], syncCount: 0, failSync: false, pushed: true, apps: ['/usr/bin/foo'], pendingEvents: [], savedSettings: null,
        saveAnswer: '', saveFailure: '', run: 'run-1', keep: 1000, stored: events,
    };
    // The live-data body: the token alone, or {"token", "after"}.
    const readRequest = (body) => {
        if (!body.startsWith('{')) return { token: body };
        try {
            const o = JSON.parse(body);
            return { token: typeof o.token === 'string' ? o.token : '', after: o.after };
        } catch {
            return { token: '' };
        }
    };
    const json = (res, value) => {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(typeof value === 'string' ? value : JSON.stringify(value));
    };
    const routes = {
        doWindowReady: (req, body, res) => { res.writeHead(200); res.end(); },
        doInitCommon: (req, body, res) => {
            if (lan && readRequest(body).token !== TOKEN) return json(res, { status: '0' });
            json(res, {
                app_settings: lan ? '' : settings, event_list: state.pushed ? JSON.stringify([...state.stored, ...state.pendingEvents]) : '',
                event_run: state.run, event_seq: state.pushed ? state.pendingEvents.length : 0, first_start: '0', is_root: true,
                local_ip: localIp, status: '1', system_name: 'testhost', token: lan ? '' : TOKEN, version: '1.0.0',
                ...(lan || lanServer === undefined ? {} : { lan_server: lanServer }),
            });
        },
        doSyncData: (req, body, res) => {
            const { token, after } = readRequest(body);
            if (lan && token !== TOKEN) return json(res, { status: '0' });
            if (state.failSync) { res.writeHead(503); res.end(); return; }
            if (!state.pushed) {
                return json(res, {
                    data: '', event_data: [], event_run: state.run, event_seq: 0, latest_version: '', status: '1', system_event_data: '', system_status: '',
                });
            }
            const cycle = state.syncCount++;
            const seq = state.pendingEvents.length;
            const kept = Number.isSafeInteger(after) && after < seq && after >= seq - state.keep;
            const events = kept ? state.pendingEvents.slice(after) : [];
            json(res, {
                data: JSON.stringify(devices(cycle)), event_data: events.map((e) => JSON.stringify(e)), event_run: state.run, event_seq: seq, latest_version: '',
                status: '1', system_event_data: JSON.stringify(SOURCES),
                system_status: JSON.stringify({ cpu_usage: 0.4, mem_usage: 12.3, parameter_count: 42, updated_count: 7 }),
            });
        },
        doLoadGlobalHistoryData: (req, body, res) => {
            const q = JSON.parse(body);
            if (history) return json(res, history(q));
            if (q.date === 'month') return json(res, { '12.12.26 10': { value: 1, value_min: 0, value_max: 2, deviation_max: 0, level_max: 0 } });
            if (q.date !== historyDate(new Date(), 0)) return json(res, {});
            // A device that several objects of one name share is asked for with its ordinal:
            // core n's series lies around 100 n, the others around 40.
            const ordinal = /#(\d+)$/.exec(q.hwname);
            const base = ordinal ? 100 * Number(ordinal[1]) : 40;
            const answer = {};
            for (let m = 0; m < 20; m++) {
                const v = base + (m % 7);
                answer[`10:${String(m).padStart(2, '0')}`] = m === 10 ? null : { deviation_max: 0, level_max: 0, value: v, value_max: v + 3, value_min: v - 2 };
            }
            json(res, answer);
        },
        doLoadParameterDescription: (req, body, res) => {
            const q = JSON.parse(body);
            // descriptions(query, lang): the program's own texts, in the language last saved.
            if (descriptions) return json(res, descriptions(q, (state.savedSettings ?? settings).lang));
            json(res, q.hwtype === 'Cpu' && q.pgroup === 'Load' ? encodeUtf16Hex(DESCRIPTION) : '{}');
        },
        doLoadApplicationHistory: (req, body, res) => json(res, appStats(state.apps, diff)),
        doAddApplicationToList: lan ? null : (req, body, res) => {
            // As the program refuses a path that is not absolute: 400 with its reason.
            if (!body.startsWith('/')) {
                res.writeHead(400, { 'Content-Type': 'text/plain; charset=utf-8' });
                res.end(REFUSAL);
                return;
            }
            state.apps.push(body);
            json(res, appStats(state.apps, diff));
        },
        doRemoveApplication: lan ? null : (req, body, res) => {
            state.apps = state.apps.filter((p) => encodeUtf16Hex(p) !== body);
            json(res, appStats(state.apps, diff));
        },
        doSaveAppSettings: lan ? null : (req, body, res) => {
            if (state.saveFailure) {
                res.writeHead(500, { 'Content-Type': 'text/plain; charset=utf-8' });
                res.end(state.saveFailure);
                return;
            }
            state.savedSettings = JSON.parse(body);
            if (!state.saveAnswer) { res.writeHead(200); res.end(); return; }
            json(res, state.saveAnswer);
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
    const { port } = server.address();
    const close = () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(() => resolve()); });
    return {
        state,
        origin: `http://127.0.0.1:${port}`,
        close,
        // As a program that stops (nothing listens on its port any more) and is started again.
        stop: close,
        restart: () => new Promise((resolve, reject) => {
            server.once('error', reject);
            server.listen(port, '127.0.0.1', () => { server.off('error', reject); resolve(); });
        }),
    };
}
