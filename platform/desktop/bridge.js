// The page's only way to the back end: window.__QUIVERMANTLE__ (see bridge.md).
// `transport` is "webkit" in the window and "http" in serve mode.
(function (transport) {
  'use strict';
  if (window.__QUIVERMANTLE__) return;

  const PROGRESS_EVENT = 'quivermantle:progress';
  const listeners = new Map(); // event name -> Set of handlers
  const progressHandlers = new Map(); // call id -> onProgress

  function newCallId() {
    if (window.crypto && typeof window.crypto.randomUUID === 'function') return window.crypto.randomUUID();
    return Date.now().toString(36) + Math.random().toString(36).slice(2);
  }

  function report(error) {
    try { console.error(error); } catch (_) { /* nothing to report to */ }
  }

  function deliver(event, payload) {
    if (event === PROGRESS_EVENT) {
      const handler = payload && progressHandlers.get(payload.call);
      if (!handler) return;
      if (payload.done) {
        if (handler.done) handler.done();
        return;
      }
      try { handler(payload.report); } catch (e) { report(e); }
      return;
    }
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of Array.from(set)) {
      try { handler({ event: event, payload: payload }); } catch (e) { report(e); }
    }
  }

  let post;   // (message) => Promise<answer>, rejected with the error text
  let ready;  // () => Promise<void>, resolved once events can arrive
  let watch = function () {}; // (event) => void, called when the first handler of an event is added

  if (transport === 'webkit') {
    const channel = window.webkit.messageHandlers.quivermantle;
    post = function (message) {
      return channel.postMessage(JSON.stringify(message)).then(function (reply) {
        const answer = JSON.parse(reply);
        if (answer.ok) return answer.value;
        throw answer.error;
      });
    };
    ready = function () { return Promise.resolve(); };
    Object.defineProperty(window, '__QUIVERMANTLE_DELIVER__', {
      value: function (event, payloadText) {
        let payload;
        try { payload = JSON.parse(payloadText); } catch (e) { report(e); return; }
        deliver(event, payload);
      },
      writable: false, configurable: false, enumerable: false,
    });
  } else {
    post = function (message) {
      const path = message.kind === 'invoke'
        ? '/ipc/' + encodeURIComponent(message.command)
        : '/ipc/service/' + encodeURIComponent(message.service);
      const headers = { 'Content-Type': 'application/json' };
      if (message.call) headers['X-Quivermantle-Call'] = message.call;
      return fetch(path, {
        method: 'POST', headers: headers, credentials: 'same-origin', body: JSON.stringify(message.args),
      }).then(function (response) {
        return response.text().then(function (text) {
          let value;
          try { value = JSON.parse(text); } catch (_) { value = text; }
          if (response.ok) return value;
          throw typeof value === 'string' ? value : text;
        });
      }, function (error) {
        throw String(error && error.message ? error.message : error);
      });
    };
    const source = new EventSource('/ipc/events', { withCredentials: true });
    const opened = new Promise(function (resolve) {
      source.addEventListener('open', function () { resolve(); });
    });
    ready = function () { return opened; };
    const watched = new Set();
    watch = function (event) {
      if (watched.has(event)) return;
      watched.add(event);
      source.addEventListener(event, function (message) {
        let payload;
        try { payload = JSON.parse(message.data); } catch (e) { report(e); return; }
        deliver(event, payload);
      });
    };
    watch(PROGRESS_EVENT);
  }

  function objectArgs(args) {
    return args === undefined || args === null ? {} : args;
  }

  const api = {
    invoke: function (command, args) {
      if (typeof command !== 'string') return Promise.reject('invoke needs a command name');
      return post({ kind: 'invoke', command: command, args: objectArgs(args) });
    },
    listen: function (event, handler) {
      if (typeof event !== 'string' || typeof handler !== 'function') {
        return Promise.reject('listen needs an event name and a handler');
      }
      return post({ kind: 'service', service: 'event.listen', args: { event: event } }).then(function () {
        let set = listeners.get(event);
        if (!set) { set = new Set(); listeners.set(event, set); }
        // A handler may be registered twice; each registration gets its own stop function.
        const entry = function (e) { handler(e); };
        set.add(entry);
        watch(event);
        return ready().then(function () {
          return function unlisten() {
            const current = listeners.get(event);
            if (current) current.delete(entry);
          };
        });
      });
    },
    service: function (name, args, onProgress) {
      if (typeof name !== 'string') return Promise.reject('service needs a name');
      const message = { kind: 'service', service: name, args: objectArgs(args) };
      if (typeof onProgress !== 'function') return post(message);
      const call = newCallId();
      message.call = call;
      const handler = function (r) { onProgress(r); };
      // Over HTTP the answer and the reports travel apart: the stream's closing mark for the call says that
      // every report has arrived, so the promise never settles before the last report.
      const delivered = transport === 'webkit' ? Promise.resolve() : new Promise(function (resolve) {
        handler.done = resolve;
        setTimeout(resolve, 5000);
      });
      progressHandlers.set(call, handler);
      return ready().then(function () { return post(message); }).then(function (value) {
        return delivered.then(function () { return value; });
      }).finally(function () {
        progressHandlers.delete(call);
      });
    },
  };
  Object.freeze(api);
  Object.defineProperty(window, '__QUIVERMANTLE__', {
    value: api, writable: false, configurable: false, enumerable: false,
  });
})
