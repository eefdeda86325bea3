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

  // (message) => Promise<{ value, digest }> or Promise<{ unchanged: digest }>, rejected with the error text
  let post;
  let ready;  // () => Promise<void>, resolved once events can arrive

  if (transport === 'webkit') {
    const channel = window.webkit.messageHandlers.quivermantle;
    post = function (message) {
      return channel.postMessage(JSON.stringify(message)).then(function (reply) {
        const answer = JSON.parse(reply);
        if (!answer.ok) throw answer.error;
        if (answer.unchanged) return { unchanged: answer.unchanged };
        return { value: answer.value, digest: answer.digest };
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
    // The address serve mode prints carries the token once: it is taken out of the address bar and kept
    // for this tab (a reload finds it again), and travels only in a header of this server's own requests.
    const TOKEN_KEY = 'quivermantle:serve-token';
    let token = null;
    const search = window.location.search.replace(/^\?/, '');
    const kept = [];
    for (const part of search ? search.split('&') : []) {
      const eq = part.indexOf('=');
      let name = eq < 0 ? part : part.slice(0, eq);
      try { name = decodeURIComponent(name.replace(/\+/g, ' ')); } catch (_) { /* kept as written */ }
      if (name === 'token') {
        token = eq < 0 ? '' : part.slice(eq + 1);
        try { token = decodeURIComponent(token.replace(/\+/g, ' ')); } catch (_) { /* kept as written */ }
      } else {
        kept.push(part);
      }
    }
    if (token !== null) {
      const address = window.location.pathname + (kept.length ? '?' + kept.join('&') : '') + window.location.hash;
      window.history.replaceState(window.history.state, '', address);
      try { window.sessionStorage.setItem(TOKEN_KEY, token); } catch (_) { /* kept in memory only */ }
    } else {
      try { token = window.sessionStorage.getItem(TOKEN_KEY); } catch (_) { /* none kept */ }
    }
    const withToken = function (headers) {
      if (token !== null) headers['X-Quivermantle-Token'] = token;
      return headers;
    };

    const LARGE_BODY = 256 * 1024;
    post = function (message) {
      const path = message.kind === 'invoke'
        ? '/ipc/' + encodeURIComponent(message.command)
        : '/ipc/service/' + encodeURIComponent(message.service);
      const headers = withToken({ 'Content-Type': 'application/json' });
      if (message.call) headers['X-Quivermantle-Call'] = message.call;
      if (message.digest) headers['X-Quivermantle-Digest'] = message.digest;
      return fetch(path, {
        method: 'POST', headers: headers, credentials: 'omit', body: JSON.stringify(message.args),
      }).then(function (response) {
        const unchanged = response.headers.get('X-Quivermantle-Unchanged');
        if (response.ok && unchanged) return { unchanged: unchanged };
        // A large body is taken whole as a blob, then its bytes at once: streamed into the page, it waits
        // on the page's thread between chunks while other answers are parsed, and holds its connection
        // meanwhile. The bytes decode as text() would decode them.
        const large = Number(response.headers.get('Content-Length')) >= LARGE_BODY;
        const body = large
          ? response.blob()
            .then(function (blob) { return blob.arrayBuffer(); })
            .then(function (bytes) { return new TextDecoder().decode(bytes); })
          : response.text();
        return body.then(function (text) {
          let value;
          try { value = JSON.parse(text); } catch (_) { value = text.trim(); }
          if (response.ok) return { value: value, digest: response.headers.get('X-Quivermantle-Digest') };
          throw typeof value === 'string' ? value : text;
        });
      }, function (error) {
        throw String(error && error.message ? error.message : error);
      });
    };

    // The event stream, read with fetch so that it carries the token header like every other request.
    // A dropped stream is opened again; a refused one is not.
    let opened, refused;
    const open = new Promise(function (resolve, reject) { opened = resolve; refused = reject; });
    open.catch(function () { /* reported to whoever waits for it */ });
    ready = function () { return open; };
    const dispatch = function (block) {
      let event = 'message';
      const data = [];
      for (const line of block.split('\n')) {
        if (line.startsWith(':')) continue;
        const colon = line.indexOf(':');
        const field = colon < 0 ? line : line.slice(0, colon);
        let value = colon < 0 ? '' : line.slice(colon + 1);
        if (value.startsWith(' ')) value = value.slice(1);
        if (field === 'event') event = value;
        else if (field === 'data') data.push(value);
      }
      if (!data.length) return;
      let payload;
      try { payload = JSON.parse(data.join('\n')); } catch (e) { report(e); return; }
      deliver(event, payload);
    };
    const connect = function () {
      fetch('/ipc/events', {
        headers: withToken({ Accept: 'text/event-stream' }), credentials: 'omit', cache: 'no-store',
      }).then(function (response) {
        if (!response.ok || !response.body) {
          return response.text().then(function (text) {
            const why = text.trim() || 'the event stream was refused (' + response.status + ')';
            report(why);
            refused(why);
          });
        }
        opened();
        const reader = response.body.getReader();
        const decoder = new TextDecoder();
        let buffered = '';
        const pump = function () {
          return reader.read().then(function (chunk) {
            if (chunk.done) throw new Error('the event stream ended');
            buffered += decoder.decode(chunk.value, { stream: true });
            for (let end = buffered.indexOf('\n\n'); end >= 0; end = buffered.indexOf('\n\n')) {
              dispatch(buffered.slice(0, end));
              buffered = buffered.slice(end + 2);
            }
            return pump();
          });
        };
        return pump();
      }).catch(function () {
        setTimeout(connect, 1000);
      });
    };
    connect();
  }

  function objectArgs(args) {
    return args === undefined || args === null ? {} : args;
  }

  function valueOf(answer) {
    return answer.value;
  }

  // Freezes a parsed JSON value at every depth, so that what one reader holds no other can change.
  function freeze(value) {
    if (typeof value !== 'object' || value === null || Object.isFrozen(value)) return value;
    for (const key of Object.keys(value)) freeze(value[key]);
    return Object.freeze(value);
  }

  // A large answer comes with a digest of its text. Its value is kept per command and arguments, weakly (for
  // as long as the page keeps it), and the digest goes with the next call of the same command and arguments:
  // an answer that is the same text again comes back as "unchanged", and the call resolves with the value
  // held, the same object, without any text to receive or parse. A value held is frozen: every caller that
  // is given it gets it as it came.
  const held = new Map(); // command and arguments' JSON -> { digest, value: WeakRef }
  const weak = typeof WeakRef === 'function';
  const collected = typeof FinalizationRegistry === 'function' ? new FinalizationRegistry(function (key) {
    const entry = held.get(key);
    if (entry && entry.value.deref() === undefined) held.delete(key);
  }) : null;

  function heldFor(key) {
    const entry = held.get(key);
    const value = entry && entry.value.deref();
    return value === undefined ? null : { digest: entry.digest, value: value };
  }

  function keep(key, answer) {
    const value = answer.value;
    if (!weak || !answer.digest || typeof value !== 'object' || value === null) {
      held.delete(key);
      return;
    }
    held.set(key, { digest: answer.digest, value: new WeakRef(freeze(value)) });
    if (collected) collected.register(value, key);
  }

  const api = {
    invoke: function (command, args) {
      if (typeof command !== 'string') return Promise.reject('invoke needs a command name');
      const message = { kind: 'invoke', command: command, args: objectArgs(args) };
      const key = command + '\n' + JSON.stringify(message.args);
      // What this call compares against stays at hand until it is answered; an error leaves it held. A page
      // that can keep answers asks for the digest of a large one even while it holds none.
      const mine = heldFor(key);
      if (mine) message.digest = mine.digest;
      else if (weak) message.digest = 'none';
      return post(message).then(function (answer) {
        if (answer.unchanged) {
          if (mine && answer.unchanged === mine.digest) return mine.value;
          throw 'The back end answered unchanged for an answer this page does not hold';
        }
        keep(key, answer);
        return answer.value;
      });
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
      if (typeof onProgress !== 'function') return post(message).then(valueOf);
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
      return ready().then(function () { return post(message); }).then(function (answer) {
        return delivered.then(function () { return answer.value; });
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
