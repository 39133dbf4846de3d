// Table tests of the page's pure functions (node --test).
import assert from 'node:assert/strict';
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import {
    axisTicks, decodeUtf16Hex, describeEvent, encodeUtf16Hex, entryTime, formatNumber, formatReading, groupSources, historyDate,
    historySeries, levelClass, nextSyncDelay, readingText, setNumberStyle, sparklinePoints, sparkRange, unitFor, validPort,
} from '../../ui/talvoro/js/format.mjs';
import { chartSummary, periodText, timeTicks, withGaps } from '../../ui/talvoro/js/history.mjs';
import { TEXTS } from '../../ui/talvoro/js/i18n.mjs';
import { buildLayout, placeholderCounts } from '../../ui/talvoro/js/panels.mjs';
import { validLanState } from '../../ui/talvoro/js/settings.mjs';
import { DESKTOP_CPU, desktopDevices, unnamedDevices } from './standin_bridge.mjs';

test('unit comes from the reading key, the group, and for Data from the device type', () => {
    const cases = [
        ['Cpu', 'Temperature', 'Core (Tctl/Tdie)', undefined, '°C'],
        ['Motherboard', 'Fan', 'Fan 1', undefined, 'RPM'],
        ['Gpu', 'Voltage', 'GPU Core Voltage', undefined, 'V'],
        ['Cpu', 'Load', 'CPU Total', undefined, '%'],
        ['Cpu', 'Clock', 'Core', undefined, 'MHz'],
        ['Gpu', 'Power', 'GPU Power Package', undefined, 'W'],
        // The memory table's kilobytes are kibibytes: divided by 10^6 they are 1.024 GB.
        ['Memory', 'Data', 'Memory Total', 'memory.memtotal', 'MKiB'],
        ['Gpu', 'Data', 'GPU Memory Used', 'gpu.mem_info_vram_used_bytes', 'MB'],
        ['Storage', 'Data', 'Total capacity', 'capacity.total_bytes', 'MB'],
        ['Storage', 'Data', 'Logical block size', 'capacity.logical_block_size', 'B'],
        ['Storage', 'Data', 'Logical block size', undefined, 'B'],
        ['Cpu', 'Factor', 'Core Count', 'cpu.present_count', ''],
        // Drive health: percentages, hours and minutes; everything else a count.
        ['Storage', '', 'Available Spare', 'nvme.available_spare', '%'],
        ['Storage', '', 'Resources Used', 'nvme.percentage_used', '%'],
        ['Storage', '', 'Power On Hours', 'nvme.power_on_hours', 'h'],
        ['Storage', '', 'Power On Hours', undefined, 'h'],
        ['Storage', '', 'Warning Temperature Time', 'nvme.warning_composite_temperature_time_minutes', 'min'],
        ['Storage', '', 'Media Errors', 'nvme.media_errors', ''],
        ['Storage', '', 'Power Cycles', 'nvme.power_cycles', ''],
        ['Storage', 'Status', 'Current Pending Sector Count', 'smart.current_pending_sector_count.raw', ''],
        ['Cpu', 'constructor', 'x', 'toString', ''],  // no inherited object members taken as units
    ];
    for (const [type, group, name, id, unit] of cases) assert.equal(unitFor(type, group, name, id), unit, `${type}/${group}/${name}/${id}`);
});

test('sizes are shown in decimal units up to TB, memory converted from its kibibytes', () => {
    const cases = [
        [274877.9, 'MB', '274.9 GB'],
        [512110.19, 'MB', '512.1 GB'],
        [2000398.9, 'MB', '2 TB'],
        [17163.09, 'MB', '17.16 GB'],
        [999.5, 'MB', '999.5 MB'],
        [0.5, 'MB', '500 kB'],
        [0, 'MB', '0 B'],
        [24.68, 'MKiB', '25.27 GB'],          // 24,680,000 KiB
        [0.016384, 'MKiB', '16.78 MB'],
        ['unavailable', 'MKiB', 'unavailable'],
        [4096, 'B', '4096 B'],                // block sizes stay in bytes
    ];
    for (const [value, unit, shown] of cases) assert.equal(formatReading(value, unit), shown, `${value} ${unit}`);
});

test('the second language writes a decimal comma and its own unit names, also for names given instead of codes', () => {
    const names = { GB: 'ГБ', MB: 'МБ', h: 'ч', RPM: 'об/мин' };
    setNumberStyle({ decimal: ',', unit: (code) => names[code] ?? code });
    try {
        const cases = [
            [24.68, 'MKiB', '25,27 ГБ'],
            [274877.9, 'MB', '274,9 ГБ'],
            [274877.9, 'МБ', '274,9 ГБ'],    // the unit as the events view passes it
            ['4211.000000', 'h', '4211 ч'],
            [3.3, 'V', '3,3 V'],
            [1150, 'RPM', '1150 об/мин'],
            [0.004321, '', '0,0043'],
        ];
        for (const [value, unit, shown] of cases) assert.equal(formatReading(value, unit), shown, `${value} ${unit}`);
        assert.equal(formatNumber(12.5), '12,5');
        assert.deepEqual(axisTicks('V', 0.5, 1, 240).map((tick) => tick.text), ['0,5', '0,6', '0,7', '0,8', '0,9', '1']);
    } finally {
        setNumberStyle();
    }
    assert.equal(formatReading(3.3, 'V'), '3.3 V');
});

test('readings are formatted from numbers and from "%f" texts', () => {
    const cases = [
        [45, '°C', '45 °C'],
        [3.3000000119, 'V', '3.3 V'],
        [1234.56, 'MHz', '1234.6 MHz'],
        [0.004321, '', '0.0043'],
        ['12.000000', '', '12'],
        ['0.500000', '%', '0.5 %'],
        ['unavailable', '°C', 'unavailable'],
        ['n/a', '°C', 'n/a'],
        ['', '°C', '–'],
        [null, 'V', '–'],
        [Number.NaN, 'V', '–'],
        [-1.5, '°C', '-1.5 °C'],
    ];
    for (const [value, unit, shown] of cases) assert.equal(formatReading(value, unit), shown, String(value));
});

test('reading texts come from a cache that follows the number style', () => {
    const cases = [[45, '°C'], [3800.25, 'MHz'], [24.68, 'MKiB'], [-0, ''], [Number.NaN, 'V'], ['17.000000', ''], ['unavailable', '°C']];
    const same = () => {
        // Twice each: the second comes from the cache.
        for (const [value, unit] of cases) for (let i = 0; i < 2; i++) assert.equal(readingText(value, unit, 'n/a'), formatReading(value, unit, 'n/a'), `${value} ${unit}`);
    };
    same();
    setNumberStyle({ decimal: ',', unit: (code) => ({ MHz: 'МГц', GB: 'ГБ' }[code] ?? code) });
    try {
        same();
        assert.equal(readingText(3800.25, 'MHz'), '3800,3 МГц');
    } finally {
        setNumberStyle();
    }
    same();
    assert.equal(readingText(3800.25, 'MHz'), '3800.3 MHz');
    // More values than the cache keeps: it starts over and stays right.
    for (let i = 0; i < 10000; i++) assert.equal(readingText(i / 7, 'W'), formatReading(i / 7, 'W'));
});

test('level classes: 0-1 normal, 2-3 warning, 4-5 alarm', () => {
    const cases = [
        [0, 'level-normal'], [1, 'level-normal'], [2, 'level-warning'], [3, 'level-warning'],
        [4, 'level-alarm'], [5, 'level-alarm'], [-500, 'level-normal'],
        [undefined, 'level-none'], [null, 'level-none'], ['5', 'level-none'], [Number.NaN, 'level-none'],
    ];
    for (const [level, cls] of cases) assert.equal(levelClass(level), cls, String(level));
});

test('UTF-16 hexadecimal texts decode, malformed ones are refused', () => {
    const cases = [
        ['006100620063', 'abc'],
        ['0054006F00740061006C', 'Total'],
        ['04210443043C043C', 'Сумм'],
        ['D83DDE00', '😀'],
        ['d83dde00', '😀'],
        ['', ''],
        ['D83D0041', '\uFFFDA'],  // lone high surrogate
        ['DE00', '\uFFFD'],       // lone low surrogate
        ['00610', null],
        ['00G1', null],
        ['{}', null],
        [undefined, null],
    ];
    for (const [hex, text] of cases) assert.equal(decodeUtf16Hex(hex), text, String(hex));
    const long = 'x'.repeat(10000) + '/usr/bin/тест';
    assert.equal(decodeUtf16Hex(encodeUtf16Hex(long)), long);
});

// A sparkline's points as a path text ("M0 16L30 8L60 0"), to read the cases below.
const sparklinePath = (...args) => {
    const points = sparklinePoints(...args);
    let d = '';
    for (let i = 0; i < points.length; i += 2) d += `${i ? 'L' : 'M'}${points[i]} ${points[i + 1]}`;
    return d;
};

test('sparkline points scale the history into the box', () => {
    const cases = [
        [[], ''],
        ['nope', ''],
        [[5], 'M0 8L60 8'],
        [[3, 3, 3], 'M0 8L30 8L60 8'],
        [[0, 10], 'M0 16L60 0'],
        [[0, 5, 10], 'M0 16L30 8L60 0'],
        [[0, 'x', 10], 'M0 16L60 0'],
        [['1.000000', '3.000000'], 'M0 16L60 0'],
    ];
    for (const [history, d] of cases) assert.equal(sparklinePath(history, 60, 16), d, JSON.stringify(history));
    // With twelve slots a short history keeps its spacing and ends at the right edge.
    const slotted = [
        [[0, 5, 10], 12, 'M49.1 16L54.5 8L60 0'],
        [[7], 12, 'M59 8L60 8'],
        [[0, 5, 10], 7, 'M40 16L50 8L60 0'],
        [Array.from({ length: 12 }, (_, i) => i), 12, sparklinePath(Array.from({ length: 12 }, (_, i) => i), 60, 16)],
    ];
    for (const [history, slots, d] of slotted) assert.equal(sparklinePath(history, 60, 16, slots), d, JSON.stringify(history));
    // Larger boxes round to tenths as well.
    assert.equal(sparklinePath([0, 5, 10], 6000, 160, 7), 'M4000 160L5000 80L6000 0');
    assert.equal(sparklinePath([0, 10], 1234.56, 16), 'M0 16L1234.6 0');
});

test('sparklines draw a change as large as it is: 0-100 for percentages, a minimum span per unit', () => {
    const ranges = [
        ['%', 99.8, 100, [0, 100]],
        ['%', 3, 120, [0, 120]],              // a wear figure past 100 stays on the chart
        ['°C', 40, 41, [35.5, 45.5]],
        ['°C', 30, 70, [30, 70]],             // a change wider than the span fills the height
        ['V', 0.2, 0.2, [0, 0.5]],            // never below 0 for readings that are not negative
        ['°C', -5, -4, [-9.5, 0.5]],
        ['MB', 412000, 412001, [391400.5, 432600.6]],  // a tenth of the size: 1 MB more stays flat
        ['', 0, 0, [0, 1]],
        ['', 0, 1, [0, 1]],                   // one more error fills the height
    ];
    for (const [unit, min, max, range] of ranges) {
        assert.deepEqual(sparkRange(unit, min, max).map((x) => Math.round(x * 10) / 10), range, `${unit} ${min}..${max}`);
    }
    const ys = (d) => [...d.matchAll(/[ML][\d.]+ ([\d.]+)/g)].map((m) => Number(m[1]));
    // Full load with dips of a fifth of a percent: a line along the top.
    for (const y of ys(sparklinePath([100, 99.8, 100, 99.9], 60, 16, 0, 0, '%'))) assert.ok(y <= 0.1, `${y}`);
    // A flat count of 0 lies at the bottom, a count that rose reaches the top.
    assert.deepEqual(ys(sparklinePath([0, 0, 0], 60, 16)), [16, 16, 16]);
    assert.deepEqual(ys(sparklinePath([0, 0, 1], 60, 16)), [16, 16, 0]);
    // A single reading sits at its height.
    assert.equal(sparklinePath([50], 60, 16, 12, 0, '%'), 'M59 8L60 8');
});

test('placeholders of fresh histories are told by their count, not their value', () => {
    const fresh = (...real) => [...Array(12 - real.length).fill(1), ...real];
    const cases = [
        // Three cycles since the start: a reading that has been 1 all along has three readings too.
        [[fresh(40, 41, 42), fresh(1, 1, 1), fresh(7, 1, 1)], [9, 9, 9]],
        [[fresh(1, 1, 1), fresh(40, 41, 42)], [9, 9]],
        // A device came two cycles ago: the readings from it on started then.
        [[Array(12).fill(5), fresh(7, 1), fresh(1, 1), fresh(3, 4)], [0, 10, 10, 10]],
        // Twelve cycles and more: all real, ones included.
        [[Array(12).fill(1), Array(12).fill(3)], [0, 0]],
        [[fresh(42)], [11]],
        // Only the program's twelve-value histories hold placeholders; the newest value is always a reading.
        [[[1, 1, 5], 'x', null, Array(12).fill(1)], [0, 0, 0, 11]],
        [[], []],
    ];
    for (const [histories, counts] of cases) assert.deepEqual(placeholderCounts(histories), counts, JSON.stringify(histories));
    // The layout gives each reading its count in list order, across objects joined on one panel.
    const { panels } = buildLayout(desktopDevices(2));
    const warnings = panels.find((p) => p.id === '/dev/nvme0n1').readings.find((r) => r.name === 'Critical Warnings');
    assert.deepEqual(warnings.param.history, fresh(1, 1, 1));
    assert.equal(warnings.placeholders, 9);
    assert.ok(panels.every((p) => p.readings.every((r) => r.placeholders === 9)));
});

test('history value axes: ticks at round numbers of the unit shown, labels short and distinct', () => {
    const cases = [
        // Memory is stored in kibibytes / 10^6 and shown in GB: the grid at whole and half GB.
        ['MKiB', 17, 20, 300, ['17.5 GB', '18 GB', '18.5 GB', '19 GB', '19.5 GB', '20 GB']],
        ['MB', 512000, 512100, 200, ['512 GB', '512.02 GB', '512.04 GB', '512.06 GB', '512.08 GB', '512.1 GB']],
        // Fans keep their figures: no "1.205k RPM".
        ['RPM', 1180, 1230, 240, ['1180 RPM', '1190 RPM', '1200 RPM', '1210 RPM', '1220 RPM', '1230 RPM']],
        ['MHz', 3000, 3800, 200, ['3 GHz', '3.2 GHz', '3.4 GHz', '3.6 GHz', '3.8 GHz']],
        ['', 0, 1e9, 200, ['0G', '0.2G', '0.4G', '0.6G', '0.8G', '1G']],
        ['', 0, 250000, 200, ['0k', '50k', '100k', '150k', '200k', '250k']],
        ['V', 0.008, 0.012, 200, ['0.008 V', '0.009 V', '0.01 V', '0.011 V', '0.012 V']],
        ['%', 0, 25, 400, ['0 %', '2.5 %', '5 %', '7.5 %', '10 %', '12.5 %', '15 %', '17.5 %', '20 %', '22.5 %', '25 %']],
        ['°C', -10, 10, 200, ['-10 °C', '-5 °C', '0 °C', '5 °C', '10 °C']],
        ['%', 5, 5, 200, ['5 %']],
    ];
    for (const [unit, lo, hi, pixels, shown] of cases) {
        const ticks = axisTicks(unit, lo, hi, pixels);
        const labels = ticks.map(({ text, suffix, unit: u }) => `${text}${suffix}${u ? ` ${u}` : ''}`);
        assert.deepEqual(labels, shown, `${unit} ${lo}..${hi}`);
        assert.ok(ticks.every((tick) => tick.v >= lo - 1e-9 && tick.v <= hi + 1e-9), `${unit} ticks inside ${lo}..${hi}`);
    }
    assert.deepEqual(axisTicks('°C', 5, 1, 200), []);
    assert.deepEqual(axisTicks('°C', NaN, 1, 200), []);
});

test('a drawn history in words: the reading, its time, minimum, maximum and the latest value', () => {
    const at = (h, m) => new Date(2026, 11, 12, h, m);
    const rows = [[at(10, 0), [38, 40, 43]], [at(10, 1), null], [at(10, 2), [36, 41, 47]], [at(10, 3), [39, 42, 44]], [at(10, 4), null]];
    assert.deepEqual(chartSummary(rows, { name: 'CPU Total', unit: '%' }, false),
        ['', 'CPU Total', ' from 2026-12-12 10:00 to 2026-12-12 10:03: minimum 36 %, maximum 47 %, latest 42 %']);
    assert.deepEqual(chartSummary(rows.slice(0, 1), { name: 'CPU Core Total', unit: '%', core: 3 }, true),
        ['Core 3 · ', 'CPU Core Total', ' from 2026-12-12 10:00 to 2026-12-12 10:00: minimum 38 %, maximum 43 %, latest 40 %']);
    assert.deepEqual(chartSummary([[at(10, 0), null]], { name: 'x', unit: '' }, false), ['', '', '']);
});

test("the page's own texts exist in both languages", () => {
    const en = Object.keys(TEXTS.en).sort(), ru = Object.keys(TEXTS.ru).sort();
    assert.deepEqual(ru, en);
    for (const key of en) {
        assert.ok(TEXTS.en[key] !== '' && TEXTS.ru[key] !== '', key);
        // The same placeholders in both.
        const slots = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
        assert.deepEqual(slots(TEXTS.ru[key]), slots(TEXTS.en[key]), key);
    }
});

test("the list becomes panels by position: a disk's objects, a processor and its cores", () => {
    const list = desktopDevices(3);
    const { panels, totals } = buildLayout(list);
    const readings = list.reduce((n, d) => n + (d.info?.length ?? 0) + (d.additional?.length ?? 0), 0);
    assert.deepEqual(totals, { devices: list.length, readings, alarms: 3, warnings: 0 });
    assert.deepEqual(panels.map((p) => [p.type, p.name, p.id, p.readings.length]), [
        ['Storage', 'Samsung SSD 870 EVO 1TB', '/dev/sda', 10],
        ['Storage', 'WD_BLACK SN850X 2000GB', '/dev/nvme0n1', 15],
        ['Cpu', DESKTOP_CPU, '', 18],
        ['Gpu', 'Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]', '', 7],
        ['Memory', 'Total Memory', '', 3],
        ['Memory', 'Virtual Memory', '', 2],
        ['Motherboard', 'B550 AORUS ELITE V2', '', 5],
    ]);
    const nvme = panels[1];
    assert.equal(nvme.deviated, 2);
    assert.deepEqual(nvme.readings.filter((r) => r.rank === 2).map((r) => [r.group, r.name, r.hwType]),
        [['Status', 'Available Spare', 'Storage'], ['Status', 'Critical Warnings', 'Storage']]);
    // Processor-wide readings keep the plain history key; each core has its ordinal.
    const cpu = panels[2];
    assert.deepEqual(cpu.readings.slice(0, 2).map((r) => [r.core, r.name, r.hwKey]),
        [[0, 'Core Count', DESKTOP_CPU], [0, 'CPU Total', DESKTOP_CPU]]);
    const loads = cpu.readings.filter((r) => r.name === 'CPU Core Total');
    assert.deepEqual(loads.map((r) => [r.core, r.hwKey]), Array.from({ length: 8 }, (_, i) => [i + 1, `${DESKTOP_CPU} #${i + 1}`]));
    assert.equal(new Set(cpu.readings.map((r) => r.key)).size, cpu.readings.length);
});

test('objects that only share a name stay apart, each read under the key the program sent', () => {
    const temperature = { id: 'x', name: 'Temperature 1', group: 'Temperature', value: 30 };
    const board = (name, key) => ({ id: '', name, history_key: key, type: 'Motherboard', info: [temperature] });
    const disk = (id, key) => ({ id, name: 'Samsung SSD 870 EVO 1TB', history_key: key, type: 'Storage', info: [temperature] });
    const { panels } = buildLayout([disk('/dev/sda', 'Samsung SSD 870 EVO 1TB #1'), disk('/dev/sdb', 'Samsung SSD 870 EVO 1TB #2'),
        board('unavailable', 'unavailable #1'), board('unavailable', 'unavailable #2'), null, 'x']);
    assert.deepEqual(panels.map((p) => [p.id, p.readings[0].hwKey]), [
        ['/dev/sda', 'Samsung SSD 870 EVO 1TB #1'], ['/dev/sdb', 'Samsung SSD 870 EVO 1TB #2'], ['', 'unavailable #1'], ['', 'unavailable #2']]);
    assert.equal(new Set(panels.map((p) => p.key)).size, 4);
    assert.deepEqual(buildLayout(unnamedDevices()).panels.map((p) => [p.type, p.name, p.id]),
        [['Storage', 'unavailable', '/dev/vda'], ['Motherboard', 'unavailable', '']]);
});

test('the page keeps the key the program sent, even where its own count would differ', () => {
    // Three cards of one model, the middle card without a fan reading: the
    // program keys them #1, #2, #3 and the page asks for exactly those.
    const fan = { id: 'gpu.fan_speed_rpm', name: 'GPU Fan', group: 'Fan', value: 900 };
    const temp = { id: 'gpu.temperature_celsius_millic', name: 'GPU Temperature', group: 'Temperature', value: 41 };
    const card = (n, info) => ({ id: '', name: 'RX 6600', history_key: `RX 6600 #${n}`, type: 'Gpu', info });
    const { panels } = buildLayout([card(1, [temp, fan]), card(2, [temp]), card(3, [temp, fan])]);
    assert.deepEqual(panels.map((p) => p.readings.map((r) => `${r.hwKey}/${r.name}`)), [
        ['RX 6600 #1/GPU Temperature', 'RX 6600 #1/GPU Fan'], ['RX 6600 #2/GPU Temperature'],
        ['RX 6600 #3/GPU Temperature', 'RX 6600 #3/GPU Fan']]);
    // A list without keys (an older program) reads under the plain names.
    assert.deepEqual(buildLayout([{ id: '', name: 'RX 6600', type: 'Gpu', info: [temp] }]).panels[0].readings[0].hwKey, 'RX 6600');
});

test('missing minutes and hours become gaps in the chart', () => {
    const at = (h, m) => new Date(2026, 11, 12, h, m);
    const v = [1, 2, 3];
    const minutes = withGaps([[at(0, 0), v], [at(0, 1), v], [at(0, 7), v], [at(0, 8), null], [at(0, 9), v]], 60000);
    assert.deepEqual(minutes.map(([when, x]) => [when.getHours(), when.getMinutes(), x === null]),
        [[0, 0, false], [0, 1, false], [0, 2, true], [0, 7, false], [0, 8, true], [0, 9, false]]);
    // A missing day in the month view.
    const hours = withGaps([[new Date(2026, 11, 10, 23), v], [new Date(2026, 11, 12, 0), v], [new Date(2026, 11, 12, 1), v]], 3600000);
    assert.deepEqual(hours.map(([when, x]) => [when.getDate(), when.getHours(), x === null]),
        [[10, 23, false], [11, 0, true], [12, 0, false], [12, 1, false]]);
    assert.deepEqual(withGaps([], 60000), []);
});

test('time ticks are distinct, on whole minutes or hours, and show their dates', () => {
    const ms = (...a) => new Date(...a).getTime();
    const labels = (min, max, px, month) => timeTicks(min, max, px, month).map((t) => t.label);
    const cases = [
        ['three closed minutes', ms(2026, 11, 12, 23, 55), ms(2026, 11, 12, 23, 57), 800, false, ['23:55', '23:56', '23:57']],
        ['a minute between the ticks of a narrow chart', ms(2026, 11, 12, 23, 55, 30), ms(2026, 11, 12, 23, 58), 100, false, ['23:56', '23:58']],
        ['a whole day at phone width', ms(2026, 11, 12, 0, 0), ms(2026, 11, 12, 23, 59), 300, false, ['00:00', '04:00', '08:00', '12:00', '16:00', '20:00']],
        ['one hour of the month, padded by an hour', ms(2026, 11, 12, 13), ms(2026, 11, 12, 15), 800, true, ['12.12 13:00', '12.12 14:00', '12.12 15:00']],
        ['a month across a year end', ms(2026, 11, 30, 5), ms(2027, 0, 2, 5), 400, true, ['31.12', '01.01', '02.01']],
    ];
    for (const [what, min, max, px, month, expected] of cases) {
        const got = timeTicks(min, max, px, month);
        assert.deepEqual(got.map((t) => t.label), expected, what);
        assert.equal(new Set(got.map((t) => t.label)).size, got.length, what);
        for (const t of got) assert.ok(t.v >= min && t.v <= max, what);
    }
    assert.deepEqual(labels(ms(2026, 11, 12, 10), ms(2026, 11, 12, 10), 800, false), ['10:00']);
    for (const [min, max] of [[NaN, 1], [0, NaN], [2, 1]]) assert.deepEqual(timeTicks(min, max, 800, true), []);
    assert.equal(periodText([[new Date(2026, 11, 12, 10), null]]), '2026-12-12');
    assert.equal(periodText([[new Date(2026, 11, 11, 23), null], [new Date(2026, 11, 12, 14), null]]), '2026-12-11 – 2026-12-12');
});

test('history answers become time-ordered min/average/max rows', () => {
    const m = (value, lo, hi) => ({ deviation_max: 0, level_max: 0, value, value_min: lo, value_max: hi });
    const day = historySeries({ '14:07': m(2, 1, 3), '09:05': m(5, 4, 6), '10:00': null, 'bad': m(1, 1, 1), '11:00': { value: 'x' } }, '12.12.26');
    assert.deepEqual(day.map(([when, v]) => [when.getHours(), when.getMinutes(), v]),
        [[9, 5, [4, 5, 6]], [10, 0, null], [14, 7, [1, 2, 3]]]);
    assert.equal(day[0][0].getFullYear(), 2026);
    assert.equal(day[0][0].getDate(), 12);

    // Month keys sort as text by day first; the series is ordered by time.
    const month = historySeries({ '01.01.27 00': m(1, 1, 1), '31.12.26 23': m(2, 2, 2) }, 'month');
    assert.deepEqual(month.map(([when]) => [when.getFullYear(), when.getMonth(), when.getDate(), when.getHours()]),
        [[2026, 11, 31, 23], [2027, 0, 1, 0]]);

    for (const answer of [null, [], '{}', 5]) assert.deepEqual(historySeries(answer, '12.12.26'), []);
    assert.deepEqual(historySeries({ '14:07': m(1, 1, 1) }, 'garbage'), []);
});

test('history day names count back across month and year ends', () => {
    const cases = [
        [new Date(2026, 11, 13, 18), 0, '13.12.26'],
        [new Date(2027, 2, 1, 0, 30), 1, '28.02.27'],
        [new Date(2027, 2, 1), 2, '27.02.27'],
        [new Date(2027, 0, 1), 1, '31.12.26'],
    ];
    for (const [now, back, name] of cases) assert.equal(historyDate(now, back), name);
});

test('event records: hardware readings in plain text, journal texts decoded', () => {
    const hw = describeEvent({
        hw_name: 'Samsung SSD', hw_type: 'Storage', timestamp: 1765640000, type_id: 5,
        info: { name: 'Temperature', group: 'Temperature', value: 71, level: 5, deviated_flag: true },
    });
    assert.deepEqual([hw.system, hw.device, hw.reading, hw.value, hw.level, hw.message],
        [false, 'Samsung SSD', 'Temperature', '71 °C', 5, '']);
    const spare = describeEvent({
        hw_name: 'WD', hw_type: 'Storage', timestamp: 1765640000, type_id: 5,
        info: { id: 'nvme.available_spare', name: 'Available Spare', value: '5.000000', level: 5 },
    });
    assert.deepEqual([spare.value, spare.unit], ['5 %', '%']);
    assert.equal(hw.time.getTime(), 1765640000 * 1000);

    const kernel = describeEvent({
        hw_name: '', hw_type: 'Kernel', timestamp: 1765640001, type_id: 2,
        info: { type: '1', value: 0, name: encodeUtf16Hex('SMBus'), group: 'smbus', full_message: encodeUtf16Hex('<b>SMBus</b> not enabled') },
    });
    assert.deepEqual([kernel.system, kernel.device, kernel.reading, kernel.message, kernel.level],
        [true, 'Kernel', 'SMBus', '<b>SMBus</b> not enabled', 2]);

    // Damaged records still give a row rather than an exception.
    assert.equal(describeEvent(null), null);
    const odd = describeEvent({ info: 'x', timestamp: 'y' });
    assert.deepEqual([odd.time, odd.device, odd.reading, odd.level], [null, '', '', null]);
    assert.equal(describeEvent({ hw_type: 'smartd', info: { type: '1', name: 'not hex!' } }).message, 'not hex!');
});

test('a journal event of any other source: its text is the message, under its source', () => {
    const text = 'Device: /dev/sda [SAT], 8 Currently unreadable (pending) sectors';
    const e = describeEvent({ hw_name: '', hw_type: 'smartd', timestamp: 1765640002, type_id: 0,
        info: { type: '1', value: 0, name: encodeUtf16Hex(text), group: '' } });
    assert.deepEqual([e.system, e.device, e.reading, e.message, e.value], [true, 'smartd', '', text, '']);
});

test("a journal event is dated by its entry's own time, a hardware event by when it was stored", () => {
    const journal = (entry_time) => describeEvent({ hw_name: '', hw_type: 'smartd', timestamp: 1765640002, type_id: 0,
        info: { type: '1', value: 0, name: encodeUtf16Hex('x'), group: '', ...(entry_time === undefined ? {} : { entry_time }) } }).time.getTime();
    const stored = 1765640002 * 1000;
    const cases = [
        ['1765639909750123', 1765639909750],  // logged 92 s before the program stored it
        [1765639909750123, 1765639909750],
        [undefined, stored],                  // records of older versions carry no entry time
        ['', stored], ['-5', stored], ['0', stored], ['17656399097501239', stored], ['1.5e15', stored], ['12ab', stored], [null, stored],
    ];
    for (const [entry, shown] of cases) assert.equal(journal(entry), shown, String(entry));
    // Only journal events carry an entry time: a hardware reading's "entry_time" is no date of its own.
    const hw = describeEvent({ hw_name: 'D', hw_type: 'Storage', timestamp: 1765640000, type_id: 3,
        info: { name: 'Temperature', group: 'Temperature', value: 60, level: 3, entry_time: '1000000' } });
    assert.equal(hw.time.getTime(), 1765640000 * 1000);
    assert.equal(entryTime('1765639909750123').getTime(), 1765639909750);
});

test('the event-source table: one row per source, its count once, its groups listed', () => {
    const rows = [
        { type: 'FS', group: 'ext4', parameter: 'kernel', value: 1 },
        { type: 'FS', group: 'XFS', parameter: 'kernel', value: 1 },
        { type: 'Storage', group: 'SMART', parameter: 'smartd', value: 3 },
        { type: 'Storage', group: 'NVMe', parameter: 'kernel', value: 1 },
        { type: 'Kernel', group: 'systemd', parameter: 'systemd' },          // no count yet
        null, 'x',                                                            // damaged rows
        { type: 'Memory', group: 'OOM Killer', parameter: 'kernel', value: 2 },  // counts that differ: the largest stands
    ];
    assert.deepEqual(groupSources(rows), [
        { source: 'kernel', types: ['FS', 'Storage', 'Memory'], groups: ['ext4', 'XFS', 'NVMe', 'OOM Killer'], value: 2 },
        { source: 'smartd', types: ['Storage'], groups: ['SMART'], value: 3 },
        { source: 'systemd', types: ['Kernel'], groups: ['systemd'], value: null },
        { source: '', types: [], groups: [], value: null },
    ]);
    assert.deepEqual(groupSources(null), []);
    assert.deepEqual(groupSources([]), []);
});

test('LAN port texts and the sync back-off', () => {
    for (const [text, ok] of [['', true], ['8081', true], ['65535', true], ['0', false], ['65536', false], ['80a', false], [' 80', false]]) {
        assert.equal(validPort(text), ok, text);
    }
    // Doubled after each failed try, but never so long that a program back for 20 s is not seen.
    assert.deepEqual([0, 1, 2, 3, 50].map((f) => nextSyncDelay(f)), [5000, 10000, 15000, 15000, 15000]);
});

test('the page folder stays under 300 KB (the charting library is staged beside it)', () => {
    const size = (path) => (statSync(path).isDirectory() ? readdirSync(path).reduce((n, f) => n + size(join(path, f)), 0) : statSync(path).size);
    const bytes = size(fileURLToPath(new URL('../../ui/talvoro', import.meta.url)));
    assert.ok(bytes < 300 * 1024, `${bytes} bytes`);
});

test("the LAN server's report is taken only in its own shape", () => {
    const good = { enabled: true, running: false, port: 8081, reason: 'cannot listen on 0.0.0.0:8081: Address already in use' };
    assert.deepEqual(validLanState(good), good);
    // An older program sends none; a malformed report counts as none, odd members as their defaults.
    for (const v of [undefined, null, '', 'x', [], { enabled: true }, { running: 'yes', enabled: true }]) assert.equal(validLanState(v), null, JSON.stringify(v));
    assert.deepEqual(validLanState({ enabled: false, running: false, port: 70000, reason: 5 }), { enabled: false, running: false, port: 0, reason: '' });
    assert.equal(validLanState({ enabled: true, running: true, port: 1.5 }).port, 0);
});
