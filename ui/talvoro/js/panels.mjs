// How the annotated hardware list becomes panels. The list is an array and an
// object's identity is its position: the objects of one disk (type "Storage",
// same "id") make one panel, its health readings under "Status"; a processor's
// per-core objects (all readings "cpu_core.*", named like the processor) join
// the processor panel before them as "Core 1", "Core 2"… in list order; any
// other object is a panel of its own, whatever its name. No DOM access here.
import { levelRank } from './format.mjs';

export const STATUS_GROUP = 'Status';

function text(v) {
    return typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v);
}

function params(device, kind) {
    return Array.isArray(device[kind]) ? device[kind].filter((p) => p !== null && typeof p === 'object') : [];
}

function isCoreObject(device, info, additional) {
    return device.type === 'Cpu' && info.length > 0 && additional.length === 0 &&
        info.every((p) => text(p.id).startsWith('cpu_core.'));
}

// The device part of a reading's history key: the program decides it and
// sends it on each object ("history_key"); without one, the device name.
export function historyKeyOf(device) {
    return typeof device.history_key === 'string' ? device.history_key : text(device.name);
}

// A name that does not tell the user which device it is.
export function isUnnamed(name) {
    return name === '' || name === 'unavailable';
}

// panels: [{key, type, name, id, deviated, readings: [{key, kind, group, name,
// core, param, hwKey, hwType, placeholders}]}] in list order; totals of the
// whole list. placeholders: how many of the oldest history values are not readings.
export function buildLayout(list) {
    // Each object with its well-formed reading arrays, taken once.
    const devices = (Array.isArray(list) ? list : []).filter((d) => d !== null && typeof d === 'object')
        .map((d) => ({ d, info: params(d, 'info'), additional: params(d, 'additional') }));
    const totals = { devices: devices.length, readings: 0, alarms: 0, warnings: 0 };

    const panels = [];
    const disks = new Map();
    const seenKeys = new Map();
    let processor = null;
    const inOrder = [];
    for (const { d, info, additional } of devices) {
        const type = text(d.type), name = text(d.name), id = text(d.id);
        const coreObject = isCoreObject(d, info, additional);
        let panel = null, core = 0;
        if (coreObject && processor && processor.name === name) {
            panel = processor;
            core = ++panel.cores;
        } else if (type === 'Storage' && id !== '' && disks.has(id)) {
            panel = disks.get(id);
        } else {
            const base = type === 'Storage' && id !== '' ? `Storage\u0001${id}` : `${type}\u0001${name}\u0001${id}`;
            const n = (seenKeys.get(base) ?? 0) + 1;
            seenKeys.set(base, n);
            panel = { key: `${base}\u0001${n}`, type, name, id, deviated: 0, readings: [], cores: 0, objects: 0 };
            panels.push(panel);
            if (type === 'Storage' && id !== '') disks.set(id, panel);
            processor = null;
            if (type === 'Cpu') {
                processor = panel;
                if (coreObject) core = ++panel.cores;  // a core object without its processor object
            }
        }
        if (type !== 'Cpu') processor = null;
        const object = panel.objects++;
        const hwKey = historyKeyOf(d);
        if (typeof d.deviated_count === 'number') panel.deviated += d.deviated_count;
        const place = (p, kind) => {
            const group = kind === 'additional' ? STATUS_GROUP : text(p.group);
            const reading = text(p.name);
            const rank = levelRank(p.level);
            totals.readings++;
            if (rank === 2) totals.alarms++;
            else if (rank === 1) totals.warnings++;
            const r = {
                key: `${object}\u0001${kind}\u0001${text(p.id) || reading}`, kind, group, name: reading, core, param: p, rank,
                hwKey, hwType: kind === 'additional' ? 'Storage' : type, placeholders: 0,
            };
            panel.readings.push(r);
            inOrder.push(r);
        };
        for (const p of info) place(p, 'info');
        for (const p of additional) place(p, 'additional');
    }
    const counts = placeholderCounts(inOrder.map((r) => r.param.history));
    inOrder.forEach((r, i) => { r.placeholders = counts[i]; });
    return { panels, totals };
}

// The program starts a reading's history with eleven placeholder values (1.0)
// before its first reading and pushes one reading per cycle, so a history of
// twelve holds 11, 10, … 0 placeholders. They are told by their count, not
// their value: a reading that really has been 1 since the start looks the same.
export const HISTORY_LENGTH = 12;

// Leading 1.0 values of a program's history: as many placeholders as it can hold.
export function leadingOnes(history) {
    if (!Array.isArray(history) || history.length !== HISTORY_LENGTH) return 0;
    let n = 0;
    while (n < HISTORY_LENGTH - 1 && history[n] === 1) n++;
    return n;
}

// Placeholders of each reading, given in list order. All histories start in
// the same cycle, or, after a device came or went, those from that point of
// the list on start later: a reading holds no more placeholders than any
// reading after it, and one whose first value was not 1 shows the count.
export function placeholderCounts(histories) {
    const counts = new Array(histories.length);
    let least = HISTORY_LENGTH - 1;
    for (let i = histories.length - 1; i >= 0; i--) {
        least = Math.min(least, leadingOnes(histories[i]));
        counts[i] = least;
    }
    return counts;
}
