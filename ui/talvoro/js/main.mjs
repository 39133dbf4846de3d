// Start of the page: "doWindowReady", then "doInitCommon" (asking for the
// access token when the LAN server refuses), then "doSyncData" once per
// processing cycle, backing off while the program does not answer. While it
// does not, the readings are marked old, the wait is counted down and the
// user can try again at once.
import { AppsView } from './apps.mjs';
import { Bridge } from './bridge.mjs';
import { setProperty, setText } from './dom.mjs';
import { EventsView } from './events.mjs';
import { formatNumber, formatTime, nextSyncDelay, parseJson, setNumberStyle } from './format.mjs';
import { HardwareView } from './hardware.mjs';
import { HistoryView } from './history.mjs';
import { setLanguage, t, unitText } from './i18n.mjs';
import { SettingsView } from './settings.mjs';

const PERIOD_MS = 5000;
// Readings older than this are marked old even while a request is still
// waiting for its answer (the bridge gives up on one after 10 s).
const STALE_AFTER_MS = 3 * PERIOD_MS;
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
// The texts of the device list and of the event-source table of the last
// answer: a text the program sends again unchanged is not read again, and
// what the page shows of it stays as it is.
let deviceText = null;
let sourceText = null;
// Answers to "doSyncData" the page has had, whatever they said (the footer's
// "data-answers", for tools that wait for the page to have handled a sync).
let syncAnswers = 0;
let latestVersion = '';
let devicesShown = false;
let alarmCount = 0;
// The readings shown are old: the program has not answered for a while.
let stale = false;
// When the next try starts (ms, Date.now()); 0 while a try is under way.
let nextTryAt = 0;
// Ends the current wait before the next try early ("retry now").
let endWait = null;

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
    if (connected) showConnection(connected.ok);
    else setText($('connection'), t('connecting'));
    showStatus();
    showStale();
}

// The program's own use, the update notice and the handling time of the last sync.
function showStatus() {
    if (lastStatus) setText($('own-use'), t('ownUse', { cpu: formatNumber(Number(lastStatus.cpu_usage)), mem: formatNumber(Number(lastStatus.mem_usage)) }));
    setProperty($('update'), 'hidden', latestVersion === '');
    setText($('update'), latestVersion ? t('updateAvailable', { v: latestVersion }) : '');
    const timing = $('sync-time');
    if (lastSyncMs !== null) setText(timing, t('syncTime', { ms: formatNumber(Number(lastSyncMs.toFixed(1))) }));
}

// The time of the last answer: the clock time on its day, the date too after that.
function answerTime() {
    if (!lastAnswer) return '–';
    const text = formatTime(lastAnswer);
    return text.slice(0, 10) === formatTime(new Date()).slice(0, 10) ? text.slice(11) : text;
}

// Header: when the program last answered, and while it does not, the seconds
// left before the next try (counted down) and a button to try now.
function showConnection(ok) {
    connected = { ok };
    const node = $('connection');
    setProperty(node, 'className', ok ? 'connection ok' : 'connection failed');
    setProperty($('retry-now'), 'hidden', ok || nextTryAt === 0);
    if (ok) setText(node, `${t('connected')} ${answerTime()}`);
    else if (nextTryAt === 0) setText(node, t('retrying', { since: answerTime() }));
    else setText(node, t('noAnswer', { since: answerTime(), s: Math.max(0, Math.ceil((nextTryAt - Date.now()) / 1000)) }));
}

// Old readings are dimmed and say when they were read; the title and the
// program's own use say it too. The marks go when the program answers again.
function setStale(on) {
    if (stale === on) return;
    stale = on;
    document.body.classList.toggle('stale', on);
    showStale();
}

function showStale() {
    const note = $('stale-note');
    note.hidden = !stale;
    setText(note, stale ? t('staleNote', { time: answerTime() }) : '');
    showAlarms();
}

// Alarms show in the window title too, so they are seen from other browser tabs.
function showAlarms(totals) {
    if (totals) alarmCount = totals.alarms;
    let title = systemName ? `Talvoro – ${systemName}` : 'Talvoro';
    if (alarmCount) title = `⚠ ${alarmCount} – ${title}`;
    setProperty(document, 'title', stale ? `${t('staleTitle')} – ${title}` : title);
}

// Waits before the next try, counting down in the header while the program
// does not answer; "retry now" ends the wait at once.
function waitBeforeTry(delay) {
    return new Promise((resolve) => {
        nextTryAt = Date.now() + delay;
        let ticker = 0;
        const done = () => {
            clearTimeout(syncTimer);
            clearInterval(ticker);
            endWait = null;
            nextTryAt = 0;
            if (connected && !connected.ok) showConnection(false);
            resolve();
        };
        endWait = done;
        syncTimer = setTimeout(done, delay);
        if (failures) {
            showConnection(false);
            ticker = setInterval(() => {
                showConnection(false);
                if (lastAnswer && Date.now() - lastAnswer.getTime() > STALE_AFTER_MS) setStale(true);
            }, 1000);
        }
    });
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
            // Only the selected tab is a stop of the Tab key; the arrows move between tabs.
            other.tabIndex = on ? 0 : -1;
            // The hardware view is only kept from rendering while another view
            // is shown: the browser keeps its layout, so coming back to a
            // machine of thousands of readings does not lay out every panel again.
            const view = $(other.dataset.tab);
            if (view.id === 'hardware') {
                view.classList.toggle('dormant', !on);
                if (on) view.removeAttribute('aria-hidden');
                else view.setAttribute('aria-hidden', 'true');
            } else view.hidden = !on;
        }
        if (tab.dataset.tab === 'apps') apps.load();
        if (tab.dataset.tab === 'events-tab') showUnseen(0);
    };
    for (const tab of tabs) tab.addEventListener('click', () => select(tab));
    // Arrow keys, Home and End move to a tab and show its view.
    $('tab-hardware').parentElement.addEventListener('keydown', (ev) => {
        const at = tabs.indexOf(document.activeElement);
        if (at < 0) return;
        const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: tabs.length - 1 }[ev.key];
        if (to === undefined) return;
        ev.preventDefault();
        const tab = tabs[(to + tabs.length) % tabs.length];
        tab.focus();
        select(tab);
    });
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
        await waitBeforeTry(nextSyncDelay(failures, PERIOD_MS));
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
    const devices = sync.data === deviceText ? undefined : parseJson(sync.data);
    deviceText = sync.data;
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
    const sources = sync.system_event_data === sourceText ? undefined : parseJson(sync.system_event_data);
    sourceText = sync.system_event_data;
    if (sources !== undefined) events.setSources(sources);
    const status = parseJson(sync.system_status);
    if (status && typeof status === 'object') lastStatus = status;
    latestVersion = typeof sync.latest_version === 'string' ? sync.latest_version : '';
    showStatus();
    // The handling time is the page's script: reading the answer and updating
    // the document. The browser lays out and paints the changes with its next
    // frame; asking for a size here would lay the page out twice.
    lastSyncMs = performance.now() - started;
    $('sync-time').dataset.ms = lastSyncMs.toFixed(2);
    setText($('sync-time'), t('syncTime', { ms: formatNumber(Number(lastSyncMs.toFixed(1))) }));
}

// One "doSyncData" after another, a cycle period apart, or longer while the
// program does not answer.
async function syncLoop() {
    for (;;) {
        await syncOnce();
        await waitBeforeTry(nextSyncDelay(failures, PERIOD_MS));
    }
}

async function syncOnce() {
    // A program that keeps the request waiting has stopped too.
    const overdue = lastAnswer ? setTimeout(() => setStale(true), Math.max(0, lastAnswer.getTime() + STALE_AFTER_MS - Date.now())) : 0;
    const res = await bridge.callWithToken('doSyncData', { after: eventSeq });
    clearTimeout(overdue);
    if (res.status) $('sync-time').dataset.answers = String(++syncAnswers);
    const started = performance.now();
    const sync = res.ok ? parseJson(res.text) : undefined;
    if (sync && sync.status === '1') {
        failures = 0;
        lastAnswer = new Date();
        setStale(false);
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
        // Readings that were on the page are old from the first try without an answer.
        if (lastAnswer) setStale(true);
    }
}

async function start() {
    setLanguage(1);
    setText($('connection'), t('connecting'));
    setupTabs();
    $('retry-now').addEventListener('click', () => endWait?.());
    bridge.call('doWindowReady');
    applyInit(await initCommon());
    failures = 0;
    syncLoop();
}

start();
