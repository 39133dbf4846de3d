// The bridge's requests, off the page's thread: the network tasks of an
// answer (hundreds of kilobytes on a machine of thousands of readings) run
// here, and the page gets the answer's text in one message.
import { send } from './request.mjs';

self.onmessage = async ({ data }) => {
    self.postMessage({ id: data.id, ...(await send(data.request)) });
};
self.postMessage('ready');
