// History and Jobs at a heavy user's size, in headless Chromium against serve mode: 100,000 history entries
// over the nine logs and 10,000 crawl jobs, against a baseline of 100 entries and 100 jobs in the same run.
// For each page it prints the time to the first row, the longest frame while the page stays open (and the
// list answers that arrived meanwhile), the time from a keystroke in the URL filter to the frame that shows
// the filtered rows, and the JavaScript heap after a collection against the size of the lists' JSON.
//
//   node bench/history_jobs.mjs [--soak SECONDS] [--entries N] [--jobs N]
//
// Run by hand (needs build/quivermantle); not part of the test command.
import { mkdirSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { parseArgs } from "node:util";
import { APP_ID, launchBrowser, startServe } from "../e2e/harness.mjs";

const { values: options } = parseArgs({
  options: {
    soak: { type: "string", default: "30" },
    entries: { type: "string", default: "100000" },
    jobs: { type: "string", default: "10000" },
  },
});
const SOAK_MS = Number(options.soak) * 1000;
const FRAME_GOAL_MS = 100;
const NEEDLE = "shop";

// The nine logs: path under output/, share of the entries, result file extension and entry shape.
const LOGS = [
  { kind: "content", path: "content/content_log.json", share: 0.3, ext: "html" },
  { kind: "markdown", path: "markdown/markdown_log.json", share: 0.15, ext: "md" },
  { kind: "screenshot", path: "screenshots/screenshot_log.json", share: 0.15, ext: "png", payload: true },
  { kind: "pdf", path: "pdfs/pdf_log.json", share: 0.1, ext: "pdf", payload: true },
  { kind: "links", path: "links/links_log.json", share: 0.08, ext: "json" },
  { kind: "scrape", path: "scrape/scrape_log.json", share: 0.07, ext: "json" },
  { kind: "json", path: "json/json_log.json", share: 0.07, ext: "json" },
  { kind: "snapshot", path: "snapshots/snapshots_log.json", share: 0.05, ext: "png" },
  { kind: "crawler", path: "crawlers/crawler_log.json", share: 0.03, crawler: true },
];
const HOSTS = [
  "shop.example.com",
  "docs.example.org",
  "news.example.net",
  "www.example-store.com",
  "blog.example.io",
  "api.example.dev",
  "outlet-shopping.example.co.uk",
  "support.example.com",
  "careers.example.org",
  "market.example.de",
];
const QUERIES = ["wireless earbuds", "coffee grinder", "usb-c hub", "standing desk", "shop vac", "hiking boots"];
const STATUSES = ["completed", "completed", "completed", "completed", "failed", "cancelled_by_user", "pending"];

// A small deterministic generator, so that both cases and every run see the same data.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const pad = (n, width = 2) => String(n).padStart(width, "0");
const localStamp = (d) =>
  `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
const fileStamp = (d) =>
  `${d.getUTCFullYear()}${pad(d.getUTCMonth() + 1)}${pad(d.getUTCDate())}_${pad(d.getUTCHours())}${pad(d.getUTCMinutes())}${pad(d.getUTCSeconds())}`;
const stem = (url) =>
  url
    .replace(/https:\/\//g, "")
    .replace(/[/:?&]/g, "_")
    .slice(0, 60);

// Entries and jobs in time order, each log in append order, every file in the program's own format.
function generate(entryCount, jobCount) {
  const next = random(entryCount * 31 + jobCount);
  const pick = (list) => list[Math.floor(next() * list.length)];
  const logs = LOGS.map(() => []);
  const jobs = [];
  let time = new Date(2025, 0, 6, 8, 0, 0).getTime();
  const total = entryCount + jobCount;
  let jobsLeft = jobCount;
  for (let i = 0; i < total; i++) {
    // Mostly minutes apart, sometimes within the same second as a batch writes its entries.
    time += next() < 0.1 ? 0 : Math.floor(next() * 240_000);
    const at = new Date(time);
    const url = `https://${pick(HOSTS)}/${pick(["products", "guides", "articles", "c"])}/item-${Math.floor(next() * 1e6)}?ref=list${i % 97}`;
    if (next() < jobsLeft / (total - i)) {
      jobsLeft--;
      const status = pick(STATUSES);
      const id = `${Math.floor(next() * 2 ** 32)
        .toString(16)
        .padStart(
          8,
          "0",
        )}-${pad(i % 10000, 4)}-4${pad(i % 1000, 3)}-a${pad(i % 1000, 3)}-${String(i).padStart(12, "0")}`;
      const job = {
        job_id: id,
        url,
        label: next() < 0.3 ? `weekly batch ${Math.floor(next() * 60)}` : null,
        payload: { depth: 2, formats: ["markdown", "html"], limit: 50, render: true, url },
        started_at: localStamp(at),
        status,
      };
      if (status === "failed") job.error = "HTTP 500: internal error";
      if (status === "completed") {
        job.output_dir = `crawl_${fileStamp(at)}_${id.slice(0, 8)}`;
        job.page_count = Math.floor(next() * 50);
      }
      jobs.push(job);
      continue;
    }
    let r = next();
    let l = 0;
    while (l < LOGS.length - 1 && r >= LOGS[l].share) r -= LOGS[l++].share;
    const log = LOGS[l];
    if (log.crawler) {
      const query = pick(QUERIES);
      logs[l].push({
        crawler_id: "amazon_search",
        filepath: `output/crawlers/amazon_search_${fileStamp(at)}.json`,
        item_count: Math.floor(next() * 120),
        timestamp: localStamp(at),
        url: query,
      });
    } else {
      const entry = { filepath: `output/${log.path.split("/")[0]}/${stem(url)}_${fileStamp(at)}.${log.ext}` };
      if (log.payload) entry.payload = { options: { fullPage: true, type: log.ext }, url };
      entry.timestamp = localStamp(at);
      entry.url = url;
      logs[l].push(entry);
    }
  }
  return { logs, jobs };
}

// Writes a file whole beside its target and renames it over the target, as the program does.
function writeWhole(path, text) {
  writeFileSync(`${path}.tmp`, text);
  renameSync(`${path}.tmp`, path);
}

function writeData(dataHome, { logs, jobs }) {
  const app = join(dataHome, APP_ID);
  writeWhole(join(app, "crawl_jobs.json"), JSON.stringify(jobs, null, 2));
  LOGS.forEach((log, i) => {
    const path = join(app, "output", log.path);
    mkdirSync(join(path, ".."), { recursive: true });
    writeWhole(path, JSON.stringify(logs[i], null, 2));
  });
}

// Page side: the time of the frame that first shows a row of the list.
function watchFirstRow(selector) {
  window.__firstRow = new Promise((done) => {
    const seen = () => {
      if (!document.querySelector(selector)) return false;
      requestAnimationFrame(() => done(performance.now()));
      return true;
    };
    const observer = new MutationObserver(() => seen() && observer.disconnect());
    observer.observe(document, { childList: true, subtree: true });
  });
}

// Page side: the longest gap between frames, and the longest task, over `ms`.
function longestFrame(ms) {
  return new Promise((done) => {
    let longTask = 0;
    const observer = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) longTask = Math.max(longTask, e.duration);
    });
    observer.observe({ type: "longtask" });
    let last = performance.now();
    const end = last + ms;
    let frame = 0;
    const tick = (now) => {
      frame = Math.max(frame, now - last);
      last = now;
      if (now < end) requestAnimationFrame(tick);
      else {
        observer.disconnect();
        done({ frame, longTask });
      }
    };
    requestAnimationFrame(tick);
  });
}

// Page side: starts watching the frames until the first row is `url`; window.__arrived then gives the
// longest frame meanwhile.
function watchArrival({ url, rowUrls }) {
  const urls = new Function(`return (${rowUrls})()`);
  window.__arrived = new Promise((done) => {
    let last = performance.now();
    let frame = 0;
    const end = last + 30000;
    const tick = (now) => {
      frame = Math.max(frame, now - last);
      last = now;
      if (urls()[0] === url || now > end) done({ frame, shown: urls()[0] === url });
      else requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

// Page side: types `text` into the input one character at a time and then clears it; for each change, the
// time from the keystroke to the frame whose rows all hold the filter text (or that shows no row).
async function typeInFilter({ placeholder, text, rowUrls }) {
  const input = document.querySelector(`input[placeholder="${placeholder}"]`);
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  const urls = new Function(`return (${rowUrls})()`);
  const times = [];
  const values = [...Array.from(text, (_, i) => text.slice(0, i + 1)), ""];
  for (const value of values) {
    await new Promise((r) => setTimeout(r, 200));
    const before = urls().join("\n");
    const needle = value.toLowerCase();
    const start = performance.now();
    setValue.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    const shown = await new Promise((done) => {
      const check = () => {
        const shownUrls = urls();
        const changed = value === "" ? shownUrls.join("\n") !== before : true;
        if (changed && shownUrls.every((u) => u.toLowerCase().includes(needle))) done(performance.now());
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    });
    times.push(shown - start);
  }
  return times;
}

// The URLs of the first rows in view, for each page.
const HISTORY_ROW_URLS = `() => Array.from(document.querySelectorAll("main [data-history-row]"), (r) => r.querySelector("[title]")?.title ?? "").slice(0, 20)`;
const JOB_ROW_URLS = `() => Array.from(document.querySelectorAll('main [title^="https://"]'), (e) => e.title).slice(0, 20)`;

const PAGES = [
  {
    name: "History",
    path: "/history",
    row: "main [data-history-row]",
    placeholder: "Filter by URL...",
    rowUrls: HISTORY_ROW_URLS,
    lists: [
      "list_jobs",
      ...LOGS.map((l) => (l.kind === "snapshot" ? "list_snapshot_history" : `list_${l.kind}_history`)),
    ],
  },
  {
    name: "Jobs",
    path: "/jobs",
    row: 'main input[type=checkbox][aria-label^="Select "]',
    placeholder: "Filter by URL or label...",
    rowUrls: JOB_ROW_URLS,
    lists: ["list_jobs"],
  },
];

// Appends one newer entry to the content log or one newer job to the job store, as a finished task does.
function appendNewer(server, data, spec) {
  const app = join(server.dataHome, APP_ID);
  const url = `https://arrival.example/${spec.name.toLowerCase()}`;
  const timestamp = "2099-01-01 00:00:00";
  if (spec.name === "Jobs") {
    const job = { ...data.jobs[0], job_id: `new-${spec.name}`, url, started_at: timestamp, status: "pending" };
    writeWhole(join(app, "crawl_jobs.json"), JSON.stringify([...data.jobs, job], null, 2));
  } else {
    const l = LOGS.findIndex((log) => log.kind === "content");
    const entry = { filepath: `output/content/new.html`, timestamp, url };
    writeWhole(join(app, "output", LOGS[l].path), JSON.stringify([...data.logs[l], entry], null, 2));
  }
  return url;
}

async function measurePage(context, server, spec, data) {
  const page = await context.newPage();
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.addInitScript(() => {
    try {
      localStorage.setItem("quivermantle_last_update_check", String(Date.now()));
    } catch {
      // pages without storage
    }
  });
  await page.addInitScript(watchFirstRow, spec.row);
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  // The page takes serve mode's token from its first address and keeps it for its own tab only.
  const address = new URL(server.url);
  address.pathname = spec.path;
  await page.goto(address.href);
  // A page that never shows a row (no token, a failed list) fails the run instead of holding it.
  const firstRow = await Promise.race([
    page.evaluate(() => window.__firstRow),
    new Promise((_, fail) => setTimeout(() => fail(new Error(`${spec.name}: no row within 120 s`)), 120_000).unref()),
  ]);
  // When the last list answer had arrived (serve mode's command requests), to tell the page's own share.
  const lastAnswer = await page.evaluate(
    (first) =>
      Math.max(
        ...performance
          .getEntriesByType("resource")
          .filter((e) => e.name.includes("/ipc/list_") && e.responseEnd <= first)
          .map((e) => e.responseEnd),
      ),
    firstRow,
  );
  const soakStart = await page.evaluate(() => performance.now());
  const frames = await page.evaluate(longestFrame, SOAK_MS);
  // The list answers that arrived meanwhile, and the bytes of their bodies.
  const polls = await page.evaluate((since) => {
    const answers = performance
      .getEntriesByType("resource")
      .filter((e) => e.name.includes("/ipc/list_") && e.startTime >= since);
    return { count: answers.length, bytes: answers.reduce((sum, e) => sum + e.encodedBodySize, 0) };
  }, soakStart);
  const filter = await page.evaluate(typeInFilter, {
    placeholder: spec.placeholder,
    text: NEEDLE,
    rowUrls: spec.rowUrls,
  });

  // A poll that brings one new row.
  const arrivalUrl = `https://arrival.example/${spec.name.toLowerCase()}`;
  await page.evaluate(watchArrival, { url: arrivalUrl, rowUrls: spec.rowUrls });
  appendNewer(server, data, spec);
  const arrival = await page.evaluate(() => window.__arrived);
  if (!arrival.shown) throw new Error(`${spec.name}: the new row did not show`);

  // Every row stays reachable: the bottom of the list shows the oldest row.
  const reachable = await page.evaluate(
    async (oldest) => {
      const main = document.querySelector("main");
      for (let i = 0; i < 5; i++) {
        main.scrollTop = main.scrollHeight;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      }
      const shown = Array.from(document.querySelectorAll("main [title]"), (e) => e.title);
      main.scrollTop = 0;
      return shown.includes(oldest);
    },
    spec.name === "Jobs" ? data.oldestJob : data.oldestRow,
  );

  const cdp = await context.newCDPSession(page);
  await cdp.send("HeapProfiler.enable");
  await cdp.send("HeapProfiler.collectGarbage");
  await cdp.send("HeapProfiler.collectGarbage");
  const heap = (await cdp.send("Runtime.getHeapUsage")).usedSize;
  await cdp.detach();

  // The lists' JSON, and the longest parse of one answer's text (the desktop layer parses every answer on
  // the page's thread).
  const { json, parse } = await page.evaluate(async (lists) => {
    let bytes = 0;
    let parse = 0;
    for (const command of lists) {
      const text = JSON.stringify(await window.__QUIVERMANTLE__.invoke(command));
      bytes += new TextEncoder().encode(text).length;
      const start = performance.now();
      JSON.parse(text);
      parse = Math.max(parse, performance.now() - start);
    }
    return { json: bytes, parse };
  }, spec.lists);
  await page.close();
  if (errors.length) throw new Error(`${spec.name}: page errors: ${errors.join("; ")}`);
  return {
    firstRow,
    pageShare: firstRow - lastAnswer,
    ...frames,
    polls,
    arrivalFrame: arrival.frame,
    filter: Math.max(...filter),
    filterAll: filter,
    heap,
    json,
    parse,
    reachable,
  };
}

async function runCase(context, entries, jobs) {
  const data = generate(entries, jobs);
  // The oldest row: the earliest time stamp, jobs before the logs on equal ones.
  const all = [...data.jobs.map((j) => [j.started_at, j.url]), ...data.logs.flat().map((e) => [e.timestamp, e.url])];
  data.oldestRow = all.reduce((a, b) => (b[0] < a[0] ? b : a))[1];
  data.oldestJob = data.jobs.reduce((a, b) => (b.started_at < a.started_at ? b : a)).url;
  const server = await startServe({});
  try {
    writeData(server.dataHome, data);
    // Warms the program's file reads.
    const warm = await context.newPage();
    await warm.goto(server.url);
    await warm.locator("aside").waitFor();
    await warm.close();
    const results = {};
    for (const spec of PAGES) results[spec.name] = await measurePage(context, server, spec, data);
    return results;
  } finally {
    await server.stop();
  }
}

const ms = (v) => `${v.toFixed(0)} ms`;
const mb = (v) => `${(v / 1e6).toFixed(1)} MB`;

const browser = await launchBrowser();
try {
  await browser.context.clearCookies();
  const entries = Number(options.entries);
  const jobs = Number(options.jobs);
  console.log(
    `baseline: 100 history entries, 100 jobs; large: ${entries} entries, ${jobs} jobs; soak ${SOAK_MS / 1000} s`,
  );
  const base = await runCase(browser.context, 100, 100);
  await browser.context.clearCookies();
  const large = await runCase(browser.context, entries, jobs);
  for (const spec of PAGES) {
    const b = base[spec.name];
    const l = large[spec.name];
    console.log(`\n${spec.name}`);
    console.log(
      `  first row:       baseline ${ms(b.firstRow)}, large ${ms(l.firstRow)}, ratio ${(l.firstRow / b.firstRow).toFixed(2)} (goal ≤ 3); after the last answer ${ms(b.pageShare)} / ${ms(l.pageShare)}`,
    );
    console.log(
      `  longest frame:   baseline ${ms(b.frame)}, large ${ms(l.frame)} (goal ≤ ${FRAME_GOAL_MS}); longest task ${ms(b.longTask)} / ${ms(l.longTask)}; parsing the largest answer ${ms(l.parse)}`,
    );
    console.log(
      `  polls while open: baseline ${b.polls.count} answers of ${mb(b.polls.bytes)}, large ${l.polls.count} answers of ${mb(l.polls.bytes)}`,
    );
    console.log(`  new row by poll: longest frame baseline ${ms(b.arrivalFrame)}, large ${ms(l.arrivalFrame)}`);
    console.log(
      `  filter to rows:  baseline ${ms(b.filter)}, large ${ms(l.filter)} (goal ≤ ${FRAME_GOAL_MS}); each key ${l.filterAll.map((t) => t.toFixed(0)).join(", ")} ms`,
    );
    console.log(
      `  heap:            baseline ${mb(b.heap)} for ${mb(b.json)} JSON; large ${mb(l.heap)} for ${mb(l.json)} JSON, ratio ${(l.heap / l.json).toFixed(2)} (goal < 4), above the baseline's heap ${((l.heap - b.heap) / l.json).toFixed(2)}`,
    );
    console.log(`  oldest row reachable at the bottom: baseline ${b.reachable}, large ${l.reachable}`);
  }
} finally {
  await browser.close();
}
