// Texts of the page in the two languages of the settings ("lang": 0 Russian,
// anything else English). Static labels carry data-i18n="key".
export const TEXTS = {
    en: {
        tabHardware: 'Hardware', tabEvents: 'Events', tabApps: 'Applications', tabSettings: 'Settings',
        connecting: 'Connecting…', connected: 'Updated', noAnswer: 'No answer from Talvoro since {since}; next try in {s} s',
        retrying: 'No answer from Talvoro since {since}; trying again…', retryNow: 'Retry now',
        staleNote: 'Talvoro does not answer: the readings shown are from {time}.', staleTitle: 'No answer',
        tokenRefused: 'The access token was refused.', tokenTitle: 'Access token',
        tokenHelp: 'Type the access token shown in the settings of Talvoro on the monitored machine.', tokenSubmit: 'Connect',
        summary: '{devices} devices · {readings} readings · {alarms} alarms · {warnings} warnings',
        deviated: '{n} deviated', noDevices: 'Waiting for the first readings…',
        ownUse: 'Talvoro: CPU {cpu} %, memory {mem} MB', updateAvailable: 'A newer version is available: {v}',
        notRoot: 'Talvoro runs without root rights: drive health data may be missing.',
        firstStart: 'First start: readings are rated as they arrive.',
        eventsTitle: 'Events', eventsEmpty: 'No events.', colTime: 'Time', colDevice: 'Device', colReading: 'Reading',
        colValue: 'Value', colLevel: 'Level', colMessage: 'Message', eventsShown: 'Newest {shown} of {total} events shown.',
        sourcesTitle: 'System event sources', colType: 'Type', colGroup: 'Group', colSource: 'Source', colCount: 'Count',
        historyTitle: 'History', rangeToday: 'Today', rangeYesterday: 'Yesterday', rangeTwoDays: 'Two days ago',
        rangeMonth: 'Hours of the month', historyEmpty: 'No closed minutes stored for this reading yet.',
        historyTodayEmpty: 'No closed minutes stored today yet.', showYesterday: 'Show yesterday',
        historyMonthEmpty: 'No closed hours stored for this reading yet.', historyRecentEmpty: 'No closed minutes stored today or yesterday.',
        chartSummary: '{reading} from {from} to {to}: minimum {min}, maximum {max}, latest {latest}',
        historyError: 'The history could not be loaded.', close: 'Close', descriptionTitle: 'Description',
        descriptionNone: 'No description for this reading.', loading: 'Loading…', average: 'average',
        appsTitle: 'Tracked applications', appsEmpty: 'No application is tracked.', appPath: 'Executable path',
        appAdd: 'Track', appRemove: 'Stop tracking', appActive: 'running', appInactive: 'not running',
        appCount: 'seen in {n} cycles', appCpu: 'CPU', appMem: 'Memory', appGpu: 'GPU', appGpuMem: 'GPU memory',
        appAvg: 'avg', appMin: 'min', appMax: 'max', appOther: 'rest of system', appDiff: 'Readings before and after start',
        colBefore: 'Before', colAfter: 'After', colChange: 'Change', appsReadOnly: 'Applications can be changed only on the machine itself.',
        appsError: 'The request failed.',
        settingsTitle: 'Settings', language: 'Language', lanEnable: 'Serve this page on the local network',
        lanPort: 'LAN port', save: 'Save', saved: 'Settings saved.', saveFailed: 'Saving failed.',
        portInvalid: 'The port must be a number from 1 to 65535, or empty for 18080.',
        lanAddress: 'Address on the local network', lanToken: 'Access token to type there',
        lanOff: 'The LAN server is off.',
        lanDown: 'The LAN server is switched on but does not run on port {port}: {reason}',
        savedLanDown: 'Settings saved, but the LAN server does not run.',
        // Around the protocol's name, which is not translated.
        lanPlainBefore: 'The LAN server speaks plain ',
        lanPlainAfter: ': the access token and all readings cross the network unencrypted. Switch it on only in a network you trust.',
        settingsReadOnly: 'Settings can be changed only on the machine itself.',
        version: 'Version', system: 'System', syncTime: 'last sync handled in {ms} ms',
        lanNoAddress: 'This machine has no network address besides the loopback (127.0.0.1): the LAN server, on port {port}, can only be reached from this machine until it gets one.',
        core: 'Core {n}', unavailable: 'unavailable', historyOf: '{device} — {reading}',
        levelNormal: 'normal', levelWarning: 'warning', levelAlarm: 'alarm', levelNone: '–', levelJournal: 'journal error',
        eventReading: '{reading} at {value}: {level}', range: 'Range',
        typeCpu: 'Processor', typeGpu: 'Graphics', typeStorage: 'Disk', typeMemory: 'Memory', typeMotherboard: 'Motherboard',
        groupTemperature: 'Temperature', groupFan: 'Fans', groupVoltage: 'Voltage', groupLoad: 'Load', groupLevel: 'Level',
        groupClock: 'Clock', groupPower: 'Power', groupData: 'Data', groupFactor: 'Counters', groupStatus: 'Status',
        groupCurrent: 'Current',
        unit_RPM: 'RPM', unit_V: 'V', unit_MHz: 'MHz', unit_GHz: 'GHz', unit_W: 'W', unit_kW: 'kW', unit_MW: 'MW',
        unit_B: 'B', unit_kB: 'kB', unit_MB: 'MB', unit_GB: 'GB', unit_TB: 'TB', unit_PB: 'PB',
        suffix_k: 'k', suffix_M: 'M', suffix_G: 'G', suffix_T: 'T',
        unit_h: 'h', unit_min: 'min', decimalMark: '.',
    },
    ru: {
        tabHardware: 'Оборудование', tabEvents: 'События', tabApps: 'Приложения', tabSettings: 'Настройки',
        connecting: 'Подключение…', connected: 'Обновлено', noAnswer: 'Talvoro не отвечает с {since}; повтор через {s} с',
        retrying: 'Talvoro не отвечает с {since}; повторная попытка…', retryNow: 'Повторить сейчас',
        staleNote: 'Talvoro не отвечает: показания получены в {time}.', staleTitle: 'Нет ответа',
        tokenRefused: 'Ключ доступа не принят.', tokenTitle: 'Ключ доступа',
        tokenHelp: 'Введите ключ доступа из настроек Talvoro на наблюдаемом компьютере.', tokenSubmit: 'Подключиться',
        summary: 'Устройств: {devices} · показателей: {readings} · тревог: {alarms} · предупреждений: {warnings}',
        deviated: 'отклонений: {n}', noDevices: 'Ожидание первых показаний…',
        ownUse: 'Talvoro: ЦП {cpu} %, память {mem} МБ', updateAvailable: 'Доступна новая версия: {v}',
        notRoot: 'Talvoro работает без прав root: данные о состоянии дисков могут отсутствовать.',
        firstStart: 'Первый запуск: показания оцениваются по мере поступления.',
        eventsTitle: 'События', eventsEmpty: 'Событий нет.', colTime: 'Время', colDevice: 'Устройство', colReading: 'Показатель',
        colValue: 'Значение', colLevel: 'Уровень', colMessage: 'Сообщение', eventsShown: 'Показаны последние {shown} из {total} событий.',
        sourcesTitle: 'Источники системных событий', colType: 'Тип', colGroup: 'Группа', colSource: 'Источник', colCount: 'Количество',
        historyTitle: 'История', rangeToday: 'Сегодня', rangeYesterday: 'Вчера', rangeTwoDays: 'Позавчера',
        rangeMonth: 'Часы месяца', historyEmpty: 'Для этого показателя ещё нет закрытых минут.',
        historyTodayEmpty: 'Сегодня закрытых минут ещё нет.', showYesterday: 'Показать вчера',
        historyMonthEmpty: 'Для этого показателя ещё нет закрытых часов.', historyRecentEmpty: 'Ни сегодня, ни вчера закрытых минут нет.',
        chartSummary: '{reading} с {from} по {to}: минимум {min}, максимум {max}, последнее {latest}',
        historyError: 'Не удалось загрузить историю.', close: 'Закрыть', descriptionTitle: 'Описание',
        descriptionNone: 'Для этого показателя нет описания.', loading: 'Загрузка…', average: 'среднее',
        appsTitle: 'Отслеживаемые приложения', appsEmpty: 'Приложения не отслеживаются.', appPath: 'Путь к исполняемому файлу',
        appAdd: 'Отслеживать', appRemove: 'Не отслеживать', appActive: 'запущено', appInactive: 'не запущено',
        appCount: 'замечено в {n} циклах', appCpu: 'ЦП', appMem: 'Память', appGpu: 'ГП', appGpuMem: 'Память ГП',
        appAvg: 'ср.', appMin: 'мин.', appMax: 'макс.', appOther: 'остальная система', appDiff: 'Показатели до и после запуска',
        colBefore: 'До', colAfter: 'После', colChange: 'Изменение', appsReadOnly: 'Приложения можно изменить только на самом компьютере.',
        appsError: 'Запрос не выполнен.',
        settingsTitle: 'Настройки', language: 'Язык', lanEnable: 'Открыть эту страницу в локальной сети',
        lanPort: 'Порт в локальной сети', save: 'Сохранить', saved: 'Настройки сохранены.', saveFailed: 'Не удалось сохранить.',
        portInvalid: 'Порт — число от 1 до 65535 или пусто для 18080.',
        lanAddress: 'Адрес в локальной сети', lanToken: 'Ключ доступа для ввода там',
        lanOff: 'Сервер локальной сети выключен.',
        lanDown: 'Сервер локальной сети включён, но не работает на порту {port}: {reason}',
        savedLanDown: 'Настройки сохранены, но сервер локальной сети не работает.',
        lanPlainBefore: 'Сервер локальной сети работает по обычному протоколу ',
        lanPlainAfter: ': ключ доступа и все показания передаются по сети без шифрования. Включайте его только в сети, которой доверяете.',
        settingsReadOnly: 'Настройки можно изменить только на самом компьютере.',
        version: 'Версия', system: 'Система', syncTime: 'последняя синхронизация обработана за {ms} мс',
        lanNoAddress: 'У этого компьютера нет сетевого адреса, кроме петлевого (127.0.0.1): пока он его не получит, сервер локальной сети на порту {port} доступен только с этого компьютера.',
        core: 'Ядро {n}', unavailable: 'недоступно', historyOf: '{device} — {reading}',
        levelNormal: 'норма', levelWarning: 'предупреждение', levelAlarm: 'тревога', levelNone: '–', levelJournal: 'ошибка в журнале',
        eventReading: '{reading}: {value}, {level}', range: 'Период',
        typeCpu: 'Процессор', typeGpu: 'Видеокарта', typeStorage: 'Накопитель', typeMemory: 'Память', typeMotherboard: 'Материнская плата',
        groupTemperature: 'Температура', groupFan: 'Вентиляторы', groupVoltage: 'Напряжение', groupLoad: 'Загрузка', groupLevel: 'Уровень',
        groupClock: 'Частота', groupPower: 'Мощность', groupData: 'Данные', groupFactor: 'Счётчики', groupStatus: 'Состояние',
        groupCurrent: 'Ток',
        unit_RPM: 'об/мин', unit_V: 'В', unit_MHz: 'МГц', unit_GHz: 'ГГц', unit_W: 'Вт', unit_kW: 'кВт', unit_MW: 'МВт',
        unit_B: 'Б', unit_kB: 'кБ', unit_MB: 'МБ', unit_GB: 'ГБ', unit_TB: 'ТБ', unit_PB: 'ПБ',
        suffix_k: ' тыс.', suffix_M: ' млн', suffix_G: ' млрд', suffix_T: ' трлн',
        unit_h: 'ч', unit_min: 'мин', decimalMark: ',',
    },
};

let current = TEXTS.en;

export function setLanguage(lang) {
    current = lang === 0 ? TEXTS.ru : TEXTS.en;
    document.documentElement.lang = lang === 0 ? 'ru' : 'en';
    for (const node of document.querySelectorAll('[data-i18n]')) node.textContent = t(node.dataset.i18n);
    for (const node of document.querySelectorAll('[data-i18n-label]')) node.setAttribute('aria-label', t(node.dataset.i18nLabel));
}

export function language() {
    return current === TEXTS.ru ? 0 : 1;
}

export function has(key) {
    return Object.prototype.hasOwnProperty.call(current, key);
}

// A unit code of the page ("MB", "°C", "%") in the current language.
export function unitText(code) {
    return code && has(`unit_${code}`) ? t(`unit_${code}`) : code;
}

// Group headings and device types the page knows are its own words; others are shown as sent.
export function groupText(group) {
    return group && has(`group${group}`) ? t(`group${group}`) : group;
}

export function typeText(type) {
    return type && has(`type${type}`) ? t(`type${type}`) : type;
}

// Level word of a level class: normal, warning, alarm.
export function levelWord(cls) {
    return t({ 'level-alarm': 'levelAlarm', 'level-warning': 'levelWarning', 'level-normal': 'levelNormal' }[cls] ?? 'levelNone');
}

export function t(key, values = {}) {
    const text = current[key] ?? TEXTS.en[key] ?? key;
    return text.replace(/\{(\w+)\}/g, (_, name) => (name in values ? String(values[name]) : ''));
}
