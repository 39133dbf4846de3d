// Start of the page: "doWindowReady", then "doInitCommon" (asking for the
// access token when the LAN server refuses), then "doSyncData" once per
// processing cycle, backing off while the program does not answer.
import { AppsView } from './apps.mjs';
import { Bridge } from './bridge.mjs';
import { setText } from './dom.mjs';
import { EventsView } from './events.mjs';
import { formatNumber, formatTime, nextSyncDelay, parseJson, setNumberStyle } from './format.mjs';
import { HardwareView } from './hardware.mjs';
import { HistoryView } from './history.mjs';
import { setLanguage, t, unitText } from './i18n.mjs';
import { SettingsView } from './settings.mjs';

const PERIOD_MS = 5000;
const $ = (id) => document.getElementById(id);

const bridge = new Bridge();
const history = new HistoryView(bridge, $('history'));
const hardware = new HardwareView($('devices'), $('summary'), (sel) => history.open(sel), showAlarms);
const events = new EventsView($('events-body'), $('events-note'), $('sources-body'), (name, type, reading) => hardware.deviceTitle(name, type, reading));
const apps = new AppsView(bridge, $('apps'), (hwKey, group, name) => hardware.titleOf(hwKey, group, name));
const settings = new SettingsView(bridge, $('settings'), (lang) => relabel(lang));

let failures = 0;
let systemName = '';
let unseenEvents = 0;
// "doInitCommon" answers an empty event list until the program's first push;
// the list is asked for again once live data has arrived, and whenever new
// event records were missed.
let eventListPending = false;
// The server numbers new event records from 1 in each run of the program
// ("event_run"); the page asks for those after the newest it has.
let eventRun = '';
let eventSeq = 0;
let lastAnswer = null;
let syncTimer = 0;
let connected = null;
let lastStatus = null;
let lastSyncMs = null;
let latestVersion = '';
let devicesShown = false;

// Every text of the page's own words, in the new language at once.
function relabel(lang) {
    setLanguage(lang);
    setNumberStyle({ decimal: t('decimalMark'), unit: unitText });
    hardware.relabel();
    events.relabel();
    apps.setEditable(apps.editable);
    apps.render();
    settings.relabel();
    history.relabel();
    if (connected) showConnection(connected.ok, connected.delayMs);
    else setText($('connection'), t('connecting'));
    showStatus();
}

// The program's own use, the update notice and the handling time of the last sync.
function showStatus() {
    if (lastStatus) setText($('own-use'), t('ownUse', { cpu: formatNumber(Number(lastStatus.cpu_usage)), mem: formatNumber(Number(lastStatus.mem_usage)) }));
    $('update').hidden = latestVersion === '';
    setText($('update'), latestVersion ? t('updateAvailable', { v: latestVersion }) : '');
    const timing = $('sync-time');
    if (lastSyncMs !== null) setText(timing, t('syncTime', { ms: formatNumber(Number(lastSyncMs.toFixed(1))) }));
}

function showConnection(ok, delayMs) {
    connected = { ok, delayMs };
    const node = $('connection');
    node.className = ok ? 'connection ok' : 'connection failed';
    if (ok) setText(node, `${t('connected')} ${formatTime(lastAnswer).slice(11)}`);
    else setText(node, t('noAnswer', { since: lastAnswer ? formatTime(lastAnswer).slice(11) : '–', s: Math.round(delayMs / 1000) }));
}

// Alarms show in the window title too, so they are seen from other browser tabs.
function showAlarms({ alarms }) {
    const title = systemName ? `Talvoro – ${systemName}` : 'Talvoro';
    document.title = alarms ? `⚠ ${alarms} – ${title}` : title;
}

// New events while another tab is open are counted on the Events tab.
function showUnseen(count) {
    unseenEvents = count;
    const badge = $('events-new');
    badge.hidden = count === 0;
    setText(badge, String(count));
}

function setupTabs() {
    const tabs = [...document.querySelectorAll('nav [data-tab]')];
    const select = (tab) => {
        for (const other of tabs) {
            const on = other === tab;
            other.setAttribute('aria-selected', on ? 'true' : 'false');
            // The hardware view is only kept from rendering while another view
            // is shown: the browser keeps its layout, so coming back to a
            // machine of thousands of readings does not lay out every panel again.
            const view = $(other.dataset.tab);
            if (view.id === 'hardware') view.classList.toggle('dormant', !on);
            else view.hidden = !on;
        }
        if (tab.dataset.tab === 'apps') apps.load();
        if (tab.dataset.tab === 'events-tab') showUnseen(0);
    };
    for (const tab of tabs) tab.addEventListener('click', () => select(tab));
}

function askToken(refused) {
    const form = $('token-form');
    form.hidden = false;
    setText($('token-error'), refused ? t('tokenRefused') : '');
    $('token-input').focus();
    return new Promise((resolve) => {
        form.onsubmit = (ev) => {
            ev.preventDefault();
            const token = $('token-input').value.trim();
            if (!token) return;
            form.hidden = true;
            form.onsubmit = null;
            bridge.setToken(token);
            resolve();
        };
    });
}

async function initCommon() {
    for (;;) {
        const res = await bridge.callWithToken('doInitCommon');
        const init = res.ok ? parseJson(res.text) : undefined;
        if (init && init.status === '1') return init;
        if (init && init.status === '0') {
            // The LAN server wants the token of the monitored machine.
            const hadToken = !!bridge.token;
            bridge.setToken('');
            await askToken(hadToken);
            continue;
        }
        failures++;
        const delay = nextSyncDelay(failures, PERIOD_MS);
        showConnection(false, delay);
        await new Promise((r) => setTimeout(r, delay));
    }
}

function applyInit(init) {
    const str = (v) => (typeof v === 'string' ? v : '');
    systemName = str(init.system_name);
    setText($('system-name'), systemName);
    setText($('local-ip'), str(init.local_ip));
    setText($('version'), str(init.version));
    $('not-root').hidden = init.is_root !== false;
    $('first-start').hidden = init.first_start !== '1';
    const onMachine = init.app_settings !== null && typeof init.app_settings === 'object';
    settings.init(init.app_settings, str(init.local_ip), str(init.token), init.lan_server);
    apps.setEditable(onMachine);
    relabel(onMachine ? settings.language() : navigator.language.startsWith('ru') ? 0 : 1);
    eventListPending = init.event_list === '';
    events.setList(parseJson(init.event_list));
    takeEventMark(init);
}

// The run and the number of the newest record of a start answer's list.
function takeEventMark(init) {
    eventRun = typeof init.event_run === 'string' ? init.event_run : '';
    eventSeq = Number.isSafeInteger(init.event_seq) ? init.event_seq : 0;
}

async function refreshEventList() {
    const res = await bridge.callWithToken('doInitCommon');
    const init = res.ok ? parseJson(res.text) : undefined;
    if (init && init.status === '1' && init.event_list !== '') {
        eventListPending = false;
        events.setList(parseJson(init.event_list));
        takeEventMark(init);
    }
}

// `started`: when the answer's text was there, so its parse counts too.
function applySync(sync, started) {
    const devices = parseJson(sync.data);
    if (devices !== undefined) {
        hardware.update(devices);
        // Events of devices without a name are titled as their panels once these are known.
        if (!devicesShown && Array.isArray(devices) && devices.length) {
            devicesShown = true;
            events.relabel();
        }
    }
    const texts = Array.isArray(sync.event_data) ? sync.event_data : [];
    const seq = sync.event_seq;
    if (sync.event_run !== eventRun || !Number.isSafeInteger(seq) || seq < eventSeq || texts.length !== seq - eventSeq) {
        // Records were missed (the page fell behind the records the server
        // keeps) or the program started again: the whole list is loaded anew.
        eventListPending = true;
    } else if (texts.length) {
        eventSeq = seq;
        const records = texts.map((text) => parseJson(text)).filter((r) => r !== undefined);
        events.add(records);
        if ($('events-tab').hidden) showUnseen(unseenEvents + records.length);
    }
    const sources = parseJson(sync.system_event_data);
    if (sources !== undefined) events.setSources(sources);
    const status = parseJson(sync.system_status);
    if (status && typeof status === 'object') lastStatus = status;
    latestVersion = typeof sync.latest_version === 'string' ? sync.latest_version : '';
    showStatus();
    // The handling time counts the style and layout the changes cost: asking
    // for a size lays the page out now instead of before the next paint.
    void document.body.offsetHeight;
    lastSyncMs = performance.now() - started;
    $('sync-time').dataset.ms = lastSyncMs.toFixed(2);
    setText($('sync-time'), t('syncTime', { ms: formatNumber(Number(lastSyncMs.toFixed(1))) }));
}

async function syncLoop() {
    clearTimeout(syncTimer);
    const res = await bridge.callWithToken('doSyncData', { after: eventSeq });
    const started = performance.now();
    const sync = res.ok ? parseJson(res.text) : undefined;
    if (sync && sync.status === '1') {
        failures = 0;
        lastAnswer = new Date();
        applySync(sync, started);
        showConnection(true);
        // Any text of the cycle shows that the program has pushed its data.
        const pushed = [sync.data, sync.system_status, sync.system_event_data].some((v) => typeof v === 'string' && v !== '');
        if (eventListPending && pushed) await refreshEventList();
    } else if (sync && sync.status === '0') {
        // The token was changed on the machine: ask for it again, then start over.
        bridge.setToken('');
        await askToken(true);
        applyInit(await initCommon());
    } else {
        failures++;
    }
    const delay = nextSyncDelay(failures, PERIOD_MS);
    if (failures) showConnection(false, delay);
    syncTimer = setTimeout(syncLoop, delay);
}

async function start() {
    setLanguage(1);
    setText($('connection'), t('connecting'));
    setupTabs();
    bridge.call('doWindowReady');
    applyInit(await initCommon());
    failures = 0;
    syncLoop();
}

start();
