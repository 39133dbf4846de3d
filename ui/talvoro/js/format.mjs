// Pure helpers of the page: units, number formatting, level classes, the
// UTF-16 hexadecimal texts of the program, sparkline points and history series.
// No DOM access here, so Node can test every function.

// How numbers are written: the decimal mark and the names of unit codes in
// the page's language (main.mjs sets them with the language).
let decimalMark = '.';
let unitName = (code) => code;

export function setNumberStyle({ decimal = '.', unit = (code) => code } = {}) {
    decimalMark = decimal;
    unitName = unit;
    forgetReadingTexts();
}

// Units by reading group. The hardware reader has already scaled the values
// (its letters are scaling codes), so the group alone fixes the unit, except
// for "Data", whose unit depends on the device, and for the drive-health
// readings, which carry no group.
const GROUP_UNITS = new Map([
    ['Temperature', '°C'],
    ['Fan', 'RPM'],
    ['Voltage', 'V'],
    ['Load', '%'],
    ['Level', '%'],
    ['Clock', 'MHz'],
    ['Power', 'W'],
]);

// Readings whose unit their key tells: block sizes in bytes, drive-health
// percentages, hours and minutes. The other health readings are counts.
const KEY_UNITS = new Map([
    ['capacity.logical_block_size', 'B'],
    ['capacity.physical_block_size', 'B'],
    ['nvme.available_spare', '%'],
    ['nvme.available_spare_threshold', '%'],
    ['nvme.percentage_used', '%'],
    ['nvme.power_on_hours', 'h'],
    ['smart.power_on_hours', 'h'],
    ['smart.power_on_hours.raw', 'h'],
    ['nvme.controller_busy_time_minutes', 'min'],
    ['nvme.warning_composite_temperature_time_minutes', 'min'],
    ['nvme.critical_composite_temperature_time_minutes', 'min'],
]);
// The same by the reading's label, for records that carry no key.
const LABEL_UNITS = new Map([
    ['Logical block size', 'B'], ['Physical block size', 'B'], ['Available Spare', '%'], ['Resources Used', '%'],
    ['Power On Hours', 'h'], ['Warning Temperature Time', 'min'],
]);

// Sizes as the hardware reader scales them: bytes / 10^6 ("MB") and the
// memory table's kibibytes / 10^6 ("MKiB": 1.024 GB, not a gigabyte). Both
// are shown as decimal bytes in the largest unit that keeps the number >= 1.
const SIZE_BYTES = new Map([['MB', 1e6], ['MKiB', 1024e6]]);
const BYTE_UNITS = ['B', 'kB', 'MB', 'GB', 'TB', 'PB'];

// Unit code of a reading: "°C", "%", "MB", "MKiB", "h", … or "" for a count.
export function unitFor(type, group, name, id) {
    const byKey = typeof id === 'string' ? KEY_UNITS.get(id) : undefined;
    if (byKey !== undefined) return byKey;
    const byLabel = typeof name === 'string' ? LABEL_UNITS.get(name) : undefined;
    if (byLabel !== undefined) return byLabel;
    const unit = GROUP_UNITS.get(group);
    if (unit !== undefined) return unit;
    if (group === 'Data') return type === 'Memory' ? 'MKiB' : 'MB';
    return '';
}

// The size code of a unit given as code or as its name in the page's language.
export function sizeCode(unit) {
    if (SIZE_BYTES.has(unit)) return unit;
    for (const code of SIZE_BYTES.keys()) if (unit && unitName(code) === unit) return code;
    return null;
}

// A size of `bytes` as [number, unit code] in the largest decimal unit that keeps the number >= 1.
export function scaleBytes(bytes) {
    let i = 0, x = bytes;
    while (i < BYTE_UNITS.length - 1 && Math.abs(x) >= 1000) {
        x /= 1000;
        i++;
    }
    return [x, BYTE_UNITS[i]];
}

// A reading's value as a number: "info" values are JSON numbers, "additional"
// values texts written with "%f". Anything else (e.g. "unavailable") is NaN.
export function readingNumber(value) {
    if (typeof value === 'number') return value;
    if (typeof value !== 'string' || value.trim() === '') return NaN;
    return Number(value);
}

function plainNumber(n) {
    if (Number.isInteger(n)) return String(n);
    const a = Math.abs(n);
    if (a >= 100) return String(parseFloat(n.toFixed(1)));
    if (a >= 0.01) return String(parseFloat(n.toFixed(2)));
    return String(parseFloat(n.toPrecision(2)));
}

export function formatNumber(n) {
    if (!Number.isFinite(n)) return '–';
    const text = plainNumber(n);
    return decimalMark === '.' ? text : text.replace('.', decimalMark);
}

// Value with its unit; a value that is not a number is shown as the program
// sent it, but for "unavailable", which is given in the page's language.
// Sizes are shown in B … TB; `unit` is a unit code or its name in the page's language.
export function formatReading(value, unit, unavailable = 'unavailable') {
    const n = readingNumber(value);
    if (value === 'unavailable') return unavailable;
    if (!Number.isFinite(n)) return typeof value === 'string' && value !== '' ? value : '–';
    const size = sizeCode(unit);
    if (size) {
        const [x, code] = scaleBytes(n * SIZE_BYTES.get(size));
        return `${formatNumber(x)} ${unitName(code)}`;
    }
    return unit ? `${formatNumber(n)} ${unitName(unit)}` : formatNumber(n);
}

// Texts of numeric readings by unit and value. A sync of a large machine
// formats thousands of values, and most of them were shown before; the texts
// are kept until the number style changes, at most READING_TEXTS_MAX of them.
const readingTexts = new Map();
const READING_TEXTS_MAX = 4096;
let readingTextCount = 0;

function forgetReadingTexts() {
    readingTexts.clear();
    readingTextCount = 0;
}

// formatReading of a value as the panels show it; numbers from the cache.
export function readingText(value, unit, unavailable = 'unavailable') {
    if (typeof value !== 'number') return formatReading(value, unit, unavailable);
    let texts = readingTexts.get(unit);
    let text = texts?.get(value);
    if (text !== undefined) return text;
    if (readingTextCount >= READING_TEXTS_MAX) {
        forgetReadingTexts();
        texts = undefined;
    }
    if (!texts) readingTexts.set(unit, texts = new Map());
    text = formatReading(value, unit);
    texts.set(value, text);
    readingTextCount++;
    return text;
}

// Levels 0-1 normal, 2-3 warning, 4-5 alarm. A reading without a level (not
// rated) or with a negative one (no reference pattern) counts as normal.
export function levelClass(level) {
    if (typeof level !== 'number' || !Number.isFinite(level)) return 'level-none';
    if (level >= 4) return 'level-alarm';
    if (level >= 2) return 'level-warning';
    return 'level-normal';
}

export function levelRank(level) {
    return { 'level-alarm': 2, 'level-warning': 1 }[levelClass(level)] ?? 0;
}

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

// The program's hexadecimal texts: UTF-16 code units, four hexadecimal digits
// each ("abc" is 006100620063). Returns null for a text that is not in that
// form; unpaired surrogates become U+FFFD.
export function decodeUtf16Hex(hex) {
    if (typeof hex !== 'string' || hex.length % 4 !== 0 || !/^[0-9A-Fa-f]*$/.test(hex)) return null;
    let out = '';
    const chunk = [];
    for (let i = 0; i < hex.length; i += 4) {
        chunk.push(parseInt(hex.slice(i, i + 4), 16));
        if (chunk.length === 4096) {
            out += String.fromCharCode(...chunk);
            chunk.length = 0;
        }
    }
    out += String.fromCharCode(...chunk);
    return out.replace(LONE_SURROGATE, '\uFFFD');
}

export function encodeUtf16Hex(text) {
    let out = '';
    for (let i = 0; i < text.length; i++) out += text.charCodeAt(i).toString(16).toUpperCase().padStart(4, '0');
    return out;
}

// Smallest value span a sparkline spreads over its height, per unit: a
// change smaller than that is drawn as the fraction of the height it is. A
// tenth of the largest magnitude counts too, so 412,000 MB moving by 1 MB
// stays a flat line; percentages are drawn on 0-100.
const SPARK_MIN_SPAN = new Map([['°C', 10], ['RPM', 500], ['V', 0.5], ['MHz', 500], ['W', 10], ['h', 24], ['min', 10]]);

// [low, high] of the sparkline of values from min to max in `unit`.
export function sparkRange(unit, min, max) {
    if (unit === '%') return [Math.min(0, min), Math.max(100, max)];
    const floor = Math.max(SPARK_MIN_SPAN.get(unit) ?? 1, 0.1 * Math.max(Math.abs(min), Math.abs(max)));
    if (max - min >= floor) return [min, max];
    // Centred on the values, but not below 0 for readings that are never negative.
    let lo = (min + max) / 2 - floor / 2;
    if (min >= 0 && lo < 0) lo = 0;
    return [lo, lo + floor];
}

// Points of a small line chart of the history, scaled into width x height
// (y grows downwards) over sparkRange(unit), as [x0, y0, x1, y1, ...] rounded
// to tenths. Values that are not numbers are left out. With slots greater than
// the number of values the points keep the spacing of `slots` samples and end
// at the right edge, so a short history is drawn as short as it is; a single
// value is a dash at the right at its height. Values before index `from` are
// left out.
export function sparklinePoints(history, width, height, slots = 0, from = 0, unit = '') {
    if (!Array.isArray(history)) return [];
    const values = [];
    for (let i = from; i < history.length; i++) {
        const n = readingNumber(history[i]);
        if (Number.isFinite(n)) values.push(n);
    }
    if (values.length === 0) return [];
    let min = values[0], max = values[0];
    for (const v of values) {
        if (v < min) min = v;
        if (v > max) max = v;
    }
    const [lo, hi] = sparkRange(unit, min, max);
    const round = (x) => Math.round(x * 10) / 10;
    const y = (v) => round(height - ((v - lo) / (hi - lo)) * height);
    const n = Math.max(slots, values.length);
    if (n === 1) return [0, y(values[0]), round(width), y(values[0])];
    if (values.length === 1) return [round(width - 1), y(values[0]), round(width), y(values[0])];
    const step = width / (n - 1);
    const first = n - values.length;
    const points = [];
    for (let i = 0; i < values.length; i++) points.push(round((first + i) * step), y(values[i]));
    return points;
}

// Larger units of the units the page shows, a factor of 1000 apart.
const UNIT_LADDERS = [['B', 'kB', 'MB', 'GB', 'TB', 'PB'], ['MHz', 'GHz'], ['W', 'kW', 'MW']];
const SUFFIXES = ['', 'k', 'M', 'G', 'T'];

// How the history chart's value axis shows values from lo to hi in `unit`:
// `per` turns a value into the number shown, with a larger unit of its ladder
// (sizes from their byte count) or a k/M/G suffix. Units with larger ones go
// up from 1000 (3.4 GHz); counts and units without larger ones (RPM, °C) take
// a suffix only from 100000, so 1205 RPM stays 1205 RPM.
function axisScale(unit, lo, hi) {
    const bytes = SIZE_BYTES.get(unit) ?? 0;
    const base = bytes ? 'B' : unit;
    const toBase = bytes || 1;
    const big = Math.max(Math.abs(lo), Math.abs(hi)) * toBase;
    const ladder = UNIT_LADDERS.find((l) => l.includes(base));
    const units = ladder ? ladder.slice(ladder.indexOf(base)) : null;
    const last = units ? units.length - 1 : SUFFIXES.length - 1;
    let scale = 1, step = 0;
    if (units || big >= 1e5) {
        while (step < last && big / scale >= 1000) {
            scale *= 1000;
            step++;
        }
    }
    return { per: toBase / scale, unit: units ? units[step] : base, suffix: units ? '' : SUFFIXES[step] };
}

// The round step (1, 2, 2.5 or 5 times a power of ten) of at least `raw`, and its decimals.
function roundStep(raw) {
    const power = 10 ** Math.floor(Math.log10(raw));
    const m = [1, 2, 2.5, 5, 10].find((f) => f * power >= raw * (1 - 1e-9));
    const step = m * power;
    return [step, Math.min(9, Math.max(0, Math.ceil(-Math.log10(step) - 1e-9) + (m === 2.5 ? 1 : 0)))];
}

// Ticks of the history chart's value axis from lo to hi over `pixels`, at
// least 40 px apart, at round numbers as shown (17.5, 18, 18.5 GB, not the
// round values of the stored unit): [{v, text, suffix, unit}] with v the
// value, text the number (the page's decimal mark), suffix "" or a k/M/G/T
// code and unit the unit code shown.
export function axisTicks(unit, lo, hi, pixels) {
    if (!Number.isFinite(lo) || !Number.isFinite(hi) || hi < lo) return [];
    const scale = axisScale(unit, lo, hi);
    const a = lo * scale.per, b = hi * scale.per;
    const count = Math.max(2, Math.floor(pixels / 40));
    const span = b - a;
    const [step, decimals] = span > 0 ? roundStep(span / count) : roundStep(Math.max(Math.abs(a), 1) / count);
    const first = span > 0 ? Math.ceil(a / step - 1e-9) : Math.round(a / step);
    const last = span > 0 ? Math.floor(b / step + 1e-9) : first;
    const ticks = [];
    for (let n = first; n <= last && ticks.length < 100; n++) {
        const x = parseFloat((n * step).toFixed(decimals));
        const text = String(Object.is(x, -0) ? 0 : x);
        ticks.push({ v: (n * step) / scale.per, text: decimalMark === '.' ? text : text.replace('.', decimalMark), suffix: scale.suffix, unit: scale.unit });
    }
    return ticks;
}

// Local date "dd.mm.yy" of the day daysBack days before `now`: the history's day-entry name.
export function historyDate(now, daysBack) {
    const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - daysBack);
    const p = (n) => String(n).padStart(2, '0');
    return `${p(d.getDate())}.${p(d.getMonth() + 1)}.${p(d.getFullYear() % 100)}`;
}

function parseDate(text) {
    const m = /^(\d\d)\.(\d\d)\.(\d\d)$/.exec(text);
    return m ? [2000 + Number(m[3]), Number(m[2]) - 1, Number(m[1])] : null;
}

// History answer (keys "HH:MM" of one day, or "dd.mm.yy HH" for the month) as
// rows [Date, [min, average, max]] in time order; a period without the reading
// gives [Date, null]. Keys of another form and non-numeric members are skipped.
export function historySeries(answer, date) {
    if (answer === null || typeof answer !== 'object' || Array.isArray(answer)) return [];
    const day = date === 'month' ? null : parseDate(date);
    if (date !== 'month' && !day) return [];
    const rows = [];
    for (const [key, metrics] of Object.entries(answer)) {
        let when = null;
        if (day) {
            const m = /^(\d\d):(\d\d)$/.exec(key);
            if (m) when = new Date(day[0], day[1], day[2], Number(m[1]), Number(m[2]));
        } else {
            const m = /^(\d\d\.\d\d\.\d\d) (\d\d)$/.exec(key);
            const d = m && parseDate(m[1]);
            if (d) when = new Date(d[0], d[1], d[2], Number(m[2]));
        }
        if (!when || Number.isNaN(when.getTime())) continue;
        if (metrics === null) {
            rows.push([when, null]);
            continue;
        }
        if (typeof metrics !== 'object') continue;
        const v = metrics.value, lo = metrics.value_min, hi = metrics.value_max;
        if (![v, lo, hi].every((x) => typeof x === 'number' && Number.isFinite(x))) continue;
        rows.push([when, [lo, v, hi]]);
    }
    rows.sort((a, b) => a[0] - b[0]);
    return rows;
}

// JSON text of the program, or undefined when it is not JSON. Several answers
// carry documents as texts inside JSON, so this is used twice per answer.
export function parseJson(text) {
    if (typeof text !== 'string' || text === '') return undefined;
    try {
        return JSON.parse(text);
    } catch {
        return undefined;
    }
}

// One stored event record as the page shows it. Hardware events carry the
// annotated reading; journal events (info "type" present) carry their texts
// in the hexadecimal form.
export function describeEvent(record) {
    if (record === null || typeof record !== 'object') return null;
    const info = record.info !== null && typeof record.info === 'object' ? record.info : {};
    const system = Object.prototype.hasOwnProperty.call(info, 'type');
    const text = (v) => (typeof v === 'string' ? v : '');
    const hexText = (v) => {
        const decoded = decodeUtf16Hex(v);
        return decoded === null ? text(v) : decoded;
    };
    const ts = typeof record.timestamp === 'number' ? record.timestamp : NaN;
    // A journal event happened when its entry was logged, which may be long
    // before the program read and stored it (entries logged while it was stopped).
    const logged = system ? entryTime(info.entry_time) : null;
    return {
        time: logged ?? (Number.isFinite(ts) ? new Date(ts * 1000) : null),
        system,
        device: text(record.hw_name) || text(record.hw_type),
        type: text(record.hw_type),
        // A journal event of a source without its own parser carries its
        // message as "name" and nothing else: that text is the message.
        reading: system ? (typeof info.full_message === 'string' ? hexText(info.name) : '') : text(info.name),
        group: text(info.group),
        value: system ? '' : formatReading(info.value, unitFor(text(record.hw_type), text(info.group), text(info.name), text(info.id))),
        rawValue: system ? undefined : info.value,
        unit: system ? '' : unitFor(text(record.hw_type), text(info.group), text(info.name), text(info.id)),
        id: text(info.id),
        message: !system ? '' : typeof info.full_message === 'string' ? hexText(info.full_message) : hexText(info.name),
        level: typeof record.type_id === 'number' ? record.type_id : null,
    };
}

// The journal entry's own time, "entry_time": microseconds since 1970 in
// decimal (as text, or as a number); null when absent or not such a time.
export function entryTime(value) {
    let us = NaN;
    if (typeof value === 'number') us = value;
    else if (typeof value === 'string' && /^\d{1,16}$/.test(value)) us = Number(value);
    if (!Number.isSafeInteger(us) || us <= 0) return null;
    const date = new Date(Math.floor(us / 1000));
    return Number.isNaN(date.getTime()) ? null : date;
}

// The event-source table as the page lists it: one row per journal source
// with its count once, and the types and groups the source stands for, in
// the table's order. The program's table has a row per group, each carrying
// its source's count, so listing those rows would count one entry many times.
export function groupSources(rows) {
    if (!Array.isArray(rows)) return [];
    const text = (v) => (v === undefined || v === null ? '' : String(v));
    const bySource = new Map();
    for (const row of rows) {
        const r = row !== null && typeof row === 'object' ? row : {};
        const source = text(r.parameter);
        let entry = bySource.get(source);
        if (!entry) {
            entry = { source, types: [], groups: [], value: null };
            bySource.set(source, entry);
        }
        const type = text(r.type), group = text(r.group);
        if (type !== '' && !entry.types.includes(type)) entry.types.push(type);
        if (group !== '' && !entry.groups.includes(group)) entry.groups.push(group);
        // Every row of a source carries the same count; the largest stands should they differ.
        if (typeof r.value === 'number' && Number.isFinite(r.value) && (entry.value === null || r.value > entry.value)) entry.value = r.value;
    }
    return [...bySource.values()];
}

export function formatTime(date) {
    if (!(date instanceof Date) || Number.isNaN(date.getTime())) return '–';
    const p = (n) => String(n).padStart(2, '0');
    return `${date.getFullYear()}-${p(date.getMonth() + 1)}-${p(date.getDate())} ${p(date.getHours())}:${p(date.getMinutes())}:${p(date.getSeconds())}`;
}

// Port text of the LAN server: empty (the program's default) or 1-65535.
export function validPort(text) {
    return text === '' || (/^\d{1,5}$/.test(text) && Number(text) >= 1 && Number(text) <= 65535);
}

// Delay before the next sync: the cycle period, doubled for every failed try,
// at most 15 s, so that a program that is back is seen within 20 s.
export function nextSyncDelay(failures, period = 5000, limit = 15000) {
    return Math.min(limit, period * 2 ** Math.min(failures, 10));
}
