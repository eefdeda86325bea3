// The screens for everyone, in serve mode against the fake rendering service: axe-core finds nothing on any
// screen, dialog or outcome in either colour scheme; each screen names the document and has one heading of
// the first level; the keyboard reaches and does everything; progress and errors are announced; and at
// 900×600, at 200 % of 1200×800 and of 900×600, and 320 pixels wide nothing is cut off, overlaps or scrolls
// sideways.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  APP_ID,
  at,
  choose,
  haveBinary,
  job,
  launchBrowser,
  openApp,
  shown,
  startFakeService,
  startServe,
} from "./harness.mjs";

const skip = haveBinary() ? false : "the program is not built (build/quivermantle)";
const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

const BASE = "https://docs.example.com/guides/getting-started/with-a-rather-long-path";
const RTL_URL = "https://example.com/مرحبا/بالعالم";
// A PDF that the fake service takes a while to render.
const SLOW_PDF = {
  endpoint: "pdf",
  status: 200,
  headers: { "Content-Type": "application/pdf" },
  body: "%PDF-1.4\n%%EOF\n",
  delay_ms: 1500,
};
const ERROR = 'HTTP 500: {"success":false,"errors":[{"code":10000,"message":"Internal server error"}],"messages":[]}';
const saved = (id, dir, i) => ({
  ...job(id, "completed"),
  url: `${BASE}/site-${i}`,
  label: `the weekly run of the documentation ${i}`,
  started_at: `2026-01-0${i} 09:00:00`,
  output_dir: dir,
  page_count: 3,
});
const JOBS = [
  saved("done-one", "docs_one_20260101_090000", 1),
  saved("done-two", "docs_two_20260102_090000", 2),
  { ...job("broken", "errored"), started_at: "2026-01-03 09:00:00", error: ERROR },
  { ...job("waiting", "pending"), started_at: "2026-01-04 09:00:00" },
];
// Content entries, oldest first as the log is written; the newest has a right-to-left path.
const ENTRIES = Array.from({ length: 60 }, (_, i) => ({
  filepath: `output/content/page-${i}.html`,
  timestamp: `2026-02-01 10:${String(i).padStart(2, "0")}:00`,
  url: i === 59 ? RTL_URL : `https://pages.example/${i}?title=${"long-".repeat(12)}${i}`,
}));

function seed(dataHome) {
  const out = join(dataHome, APP_ID, "output");
  for (const [i, j] of JOBS.slice(0, 2).entries()) {
    const folder = join(out, "crawls", j.output_dir);
    mkdirSync(folder, { recursive: true });
    const records = [1, 2, 3 + i].map((n) => ({ url: `${BASE}/page-${n}`, status: "completed", markdown: "a page" }));
    writeFileSync(join(folder, "raw.json"), JSON.stringify({ status: "completed", records, total: records.length }));
  }
  mkdirSync(join(out, "content"), { recursive: true });
  writeFileSync(join(out, "content", "content_log.json"), JSON.stringify(ENTRIES, null, 2));
  writeFileSync(join(out, "content", "page-59.html"), "<p>saved</p>");
  writeFileSync(join(dataHome, "urls.txt"), "https://a.example/\nb.example\n");
}

// Goes to `path` inside the running page, as a link does (no reload), and waits for the screen's heading.
async function go(page, path) {
  await page.evaluate((to) => {
    history.pushState(null, "", to);
    dispatchEvent(new PopStateEvent("popstate"));
  }, path);
  await page.waitForFunction((to) => location.pathname + location.search === to, path);
  await page.locator("main h1").waitFor({ state: "attached" });
}

// Resolves once the page's finite animations and transitions (an outcome fading or scrolling in) are done.
const settled = (page) =>
  page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getTiming().iterations !== Infinity)
        .map((a) => a.finished.catch(() => {})),
    ),
  );

// What is wrong with the layout as drawn: sideways scrolling, boxes that stick out of the main area or the
// sidebar, text that is cut without its whole in a tooltip, content that spills out of its box, and controls
// or badges that another element covers.
function layoutProblems() {
  const problems = [];
  const name = (el) => {
    const text = (el.getAttribute("aria-label") || el.textContent || "").trim().slice(0, 40);
    return `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ""} "${text}"`;
  };
  const hidden = (el) => !!el.closest(".sr-only") || el.getClientRects().length === 0;
  const doc = document.documentElement;
  if (doc.scrollWidth > doc.clientWidth + 1) problems.push(`the page scrolls sideways`);
  const main = document.querySelector("main");
  const aside = document.querySelector("aside");
  for (const root of [main, aside]) {
    const box = root.getBoundingClientRect();
    for (const el of root.querySelectorAll("*")) {
      if (hidden(el)) continue;
      const r = el.getBoundingClientRect();
      if (r.width > 0 && (r.left < box.left - 1 || r.right > box.right + 1)) problems.push(`${name(el)} sticks out`);
      const s = getComputedStyle(el);
      if (el.clientWidth === 0 || el.scrollWidth <= el.clientWidth + 1) continue;
      if (s.overflowX === "auto" || s.overflowX === "scroll") problems.push(`${name(el)} scrolls sideways`);
      else if (s.overflowX === "visible") problems.push(`${name(el)} spills out of its box`);
      else if (!el.closest("[title]") && !["SELECT", "INPUT", "TEXTAREA"].includes(el.tagName)) {
        problems.push(`${name(el)} is cut`);
      }
    }
  }
  const controls = document.querySelectorAll(
    "main a, main button, main input, main select, main textarea, main label, main span.rounded-md.border, aside a",
  );
  for (const el of controls) {
    if (hidden(el)) continue;
    el.scrollIntoView({ block: "center", inline: "nearest" });
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) continue;
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!hit || !(el.contains(hit) || hit.contains(el))) {
      problems.push(`${name(el)} is covered by ${hit ? name(hit) : "nothing"}`);
    }
  }
  // A sidebar entry's count leaves its icon in view.
  for (const link of aside.querySelectorAll("a")) {
    const icon = link.querySelector("svg")?.getBoundingClientRect();
    for (const badge of link.querySelectorAll("[aria-label]")) {
      const b = badge.getBoundingClientRect();
      const w = Math.min(b.right, icon?.right ?? 0) - Math.max(b.left, icon?.left ?? 0);
      const h = Math.min(b.bottom, icon?.bottom ?? 0) - Math.max(b.top, icon?.top ?? 0);
      if (icon && w > 0.5 && h > 0.5) problems.push(`${name(badge)} covers the icon of ${name(link)}`);
    }
  }
  main.scrollTo({ top: 0, behavior: "instant" });
  return problems;
}

describe("screens for everyone", { skip }, () => {
  let browser, fake, server;
  before(async () => {
    browser = await launchBrowser();
    fake = await startFakeService();
    server = await startServe({ credentials: true, jobs: JOBS, env: { QUIVERMANTLE_API_BASE_URL: fake.base } });
    seed(server.dataHome);
  });
  after(async () => {
    await server?.stop();
    await fake?.stop();
    await browser?.close();
  });

  it("passes axe on every screen, dialog and outcome in both colour schemes, each screen titled and headed", async () => {
    const { page, errors } = await openApp(browser.context, server, { scripts: [AXE] });
    await page.setViewportSize({ width: 1200, height: 800 });
    // Without motion a toast that times out during an audit is gone, not caught half faded.
    await page.emulateMedia({ reducedMotion: "reduce" });
    const found = [];
    let audited = 0;
    const audit = async (state) => {
      await settled(page);
      const headings = await page.locator("main h1").allTextContents();
      assert.equal(headings.length, 1, `${state}: ${headings.length} headings of the first level`);
      assert.equal(await page.title(), `${headings[0]} - Quivermantle`, state);
      // Every rule in the light scheme; what a scheme can change, the colours, in the dark one too.
      for (const colorScheme of ["light", "dark"]) {
        await page.emulateMedia({ colorScheme });
        const violations = await page.evaluate(async (colours) => {
          const options = { resultTypes: ["violations"] };
          if (colours) options.runOnly = { type: "rule", values: ["color-contrast", "link-in-text-block"] };
          const result = await window.axe.run(document, options);
          return result.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target).join(", ")}`);
        }, colorScheme === "dark");
        for (const v of violations) found.push(`${state}, ${colorScheme}: ${v}`);
        audited += 1;
      }
    };
    await at(page, server, "/history");
    await page.getByTitle(RTL_URL, { exact: true }).waitFor();
    await audit("history");
    await page.getByTitle(RTL_URL, { exact: true }).click();
    await shown(page, "Content Detail").waitFor();
    await audit("history detail");

    await go(page, "/jobs");
    await page.getByRole("checkbox", { name: "Select broken" }).check();
    await audit("jobs with a selection");
    await page.getByRole("button", { name: "Delete", exact: true }).click();
    await page.getByRole("alertdialog").waitFor();
    await audit("delete dialog");
    await page.keyboard.press("Escape");

    await go(page, "/jobs/broken");
    await page.getByText("Details").click();
    await audit("job detail with its error and details");
    await page.getByRole("button", { name: "Check Status" }).click();
    await page.locator("[data-sonner-toast]").first().waitFor();
    // The failure the toast shows is announced at once too.
    await page
      .locator("#alerts")
      .filter({ hasText: /^Failed to check status: / })
      .waitFor({ state: "attached" });
    await audit("job detail with a toast");
    await go(page, "/jobs/done-one");
    await audit("job detail of a saved crawl");

    await go(page, "/new");
    await audit("new task");
    for (const type of ["Crawl", "Screenshot", "PDF", "Content", "Markdown", "Snapshot", "Scrape", "JSON", "Links"]) {
      await choose(page, type);
      await page.locator("form").waitFor();
      await audit(`${type} form`);
    }
    await choose(page, "Screenshot");
    await page.getByRole("button", { name: "Advanced Options" }).click();
    await audit("screenshot form with advanced options");
    await choose(page, "Batch");
    await audit("screenshot form in batch mode");
    await choose(page, "Crawl");
    await page.getByRole("button", { name: "About waiting for completion" }).click();
    await audit("crawl form in batch mode with its help");
    await choose(page, "Single");
    await page.getByRole("button", { name: "Advanced Options" }).click();
    await page.locator("#fmt-json").check();
    await audit("crawl form with advanced options and extraction");

    await go(page, "/new?action=pdf");
    await page.locator("#task-url").fill("ftp://files.example");
    await page.locator("#task-url").press("Enter");
    await shown(page, "Error: Only http and https addresses can be used: ftp://files.example").waitFor();
    await audit("a refused URL");
    await page.locator("#task-url").fill("a.example");
    await page.locator("#task-url").press("Enter");
    await shown(page, "PDF saved successfully.").waitFor();
    await audit("a saved PDF");
    await choose(page, "Batch");
    await page.locator("#task-url").fill("a.example\nb.example");
    await page.getByRole("button", { name: "Generate PDFs" }).click();
    await page.getByTestId("batch-results").waitFor();
    await audit("a batch of PDFs");
    await fake.control("script", { endpoint: "content", status: 500, json: JSON.parse(ERROR.slice(10)) });
    await go(page, "/new?action=content");
    await choose(page, "Single");
    await page.locator("#task-url").fill("a.example");
    await page.locator("#task-url").press("Enter");
    await shown(page, "Error: The service failed: Internal server error (code 10000, HTTP 500)").waitFor();
    // Told at once in its words alone; the service's text stays behind Details.
    await page
      .locator("#alerts", { hasText: /^Error: The service failed: Internal server error \(code 10000, HTTP 500\)$/ })
      .waitFor({ state: "attached" });
    await page.locator("form").getByText("Details").click();
    await audit("a service failure with its details");

    await fake.control("job_plan", { statuses: ["completed"], record_count: 2 });
    await go(page, "/new?action=crawl");
    await page.locator("#task-url").fill("a.example");
    await page.locator("#task-url").press("Enter");
    await shown(page, /^Saved in output\/crawls\//).waitFor({ timeout: 20000 });
    await audit("a completed crawl");
    await choose(page, "Batch");
    await page.locator("#wait").uncheck();
    await page.locator("#task-url").fill(join(server.dataHome, "urls.txt"));
    await page.getByRole("button", { name: "Start Batch" }).click();
    await page.getByTestId("batch-events").getByText("Batch done").waitFor({ timeout: 20000 });
    await audit("a batch crawl's events");
    await fake.control("reset");

    await go(page, "/crawlers");
    await audit("crawlers");
    await choose(page, "Amazon Search");
    await page.locator("#crawler-query").fill("laptop");
    await page.getByRole("button", { name: "Run Crawler" }).click();
    await shown(page, /^Found \d+ items?\. Results saved\.$/).waitFor({ timeout: 20000 });
    await audit("a crawler's result");

    await go(page, "/search?jobId=done-one");
    await page.getByPlaceholder("Search text...").fill("page");
    await page.getByRole("button", { name: "Search" }).click();
    await shown(page, "3 results found").waitFor();
    await audit("search results");
    await go(page, "/stats?jobId=done-one");
    await page.getByRole("button", { name: "Get Statistics" }).click();
    await shown(page, "Status Breakdown").waitFor();
    await audit("statistics");
    await go(page, "/diff?jobA=done-one&jobB=done-two");
    await page.getByRole("button", { name: "Compare" }).click();
    await shown(page, "Common", { exact: true }).first().waitFor();
    await audit("a comparison");

    await go(page, "/settings");
    await audit("settings");
    await page.getByRole("button", { name: "Clear", exact: true }).click();
    await page.getByRole("alertdialog").waitFor();
    await audit("the question before clearing the credentials");
    await page.getByRole("button", { name: "Cancel" }).click();
    await go(page, "/help");
    await audit("help");
    await go(page, "/no/such/screen");
    await audit("a path without a screen");

    assert.deepEqual(found, [], `${found.length} violations in ${audited} audits:\n${found.join("\n")}`);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("lays every screen out at 900×600, at 200 % and 320 pixels wide without cuts, overlaps or sideways scrolling", async () => {
    const { page } = await openApp(browser.context, server);
    const found = [];
    for (const [width, height] of [
      [900, 600],
      [600, 400],
      [450, 300],
      [320, 480],
    ]) {
      await page.setViewportSize({ width, height });
      const check = async (state) => {
        await settled(page);
        for (const problem of await page.evaluate(layoutProblems))
          found.push(`${width}×${height} ${state}: ${problem}`);
      };
      await at(page, server, "/history");
      await page.locator("[data-history-row]").first().waitFor();
      await check("history");
      // The PDFs saved below come first; the content rows are newest first.
      await page.getByRole("button", { name: "Content", exact: true }).click();
      await page.getByTitle(RTL_URL, { exact: true }).click();
      await shown(page, "Content Detail").waitFor();
      await check("history detail");
      await go(page, "/jobs");
      await page.getByRole("checkbox", { name: "Select done-one" }).check();
      await check("jobs with a selection");
      await go(page, "/jobs/done-one");
      await check("job detail");
      await go(page, "/new");
      await check("new task");
      await choose(page, "Crawl");
      await page.getByRole("button", { name: "Advanced Options" }).click();
      await check("crawl form");
      await choose(page, "Screenshot");
      await check("screenshot form");
      await go(page, "/new?action=pdf");
      await page.locator("#task-url").fill("a.example");
      await page.locator("#task-url").press("Enter");
      await shown(page, "PDF saved successfully.").waitFor();
      await check("a saved PDF");
      await go(page, "/crawlers");
      await choose(page, "Amazon Search");
      await check("crawlers");
      await go(page, "/search?jobId=done-one");
      await page.getByPlaceholder("Search text...").fill("page");
      await page.getByRole("button", { name: "Search" }).click();
      await shown(page, "3 results found").waitFor();
      await check("search results");
      await go(page, "/stats?jobId=done-one");
      await page.getByRole("button", { name: "Get Statistics" }).click();
      await shown(page, "Status Breakdown").waitFor();
      await check("statistics");
      await go(page, "/diff?jobA=done-one&jobB=done-two");
      await page.getByRole("button", { name: "Compare" }).click();
      await shown(page, "Common", { exact: true }).first().waitFor();
      await check("a comparison");
      await go(page, "/settings");
      await check("settings");
      await go(page, "/help");
      await check("help");
    }
    assert.deepEqual(found, [], found.join("\n"));
    // Where the URL is cut, it keeps its host: 320 pixels wide a labelled job's row still names docs.example.com.
    await at(page, server, "/jobs");
    const row = page.getByTitle(`${BASE}/site-1`, { exact: true });
    await row.waitFor();
    const drawn = () =>
      row.evaluate((el) => {
        const [first, last] = [el.firstElementChild, el.lastElementChild];
        return {
          cut: el.dataset.cut ?? null,
          host: first.textContent,
          whole: first.scrollWidth <= first.clientWidth,
          // Some of the end is in view.
          end:
            last.getBoundingClientRect().width > 40 &&
            last.getBoundingClientRect().right <= el.getBoundingClientRect().right + 0.5,
        };
      });
    const visible = await drawn();
    assert.ok(["cut", "tight", "stacked"].includes(visible.cut), `the URL is drawn ${visible.cut}`);
    assert.deepEqual(
      { host: visible.host, whole: visible.whole, end: visible.end },
      { host: "https://docs.example.com", whole: true, end: true },
    );
    // With room again, the host and the end share one line again.
    await page.setViewportSize({ width: 1600, height: 800 });
    await page.waitForFunction(
      (url) => [...document.querySelectorAll("main [title]")].find((el) => el.title === url)?.dataset.cut !== "stacked",
      `${BASE}/site-1`,
    );
    await page.setViewportSize({ width: 320, height: 480 });
    // A right-to-left URL that fits is drawn whole, in one piece.
    await at(page, server, "/history");
    await page.getByRole("button", { name: "Content", exact: true }).click();
    const rtl = page.getByTitle(RTL_URL, { exact: true });
    await rtl.waitFor();
    await page.setViewportSize({ width: 1200, height: 800 });
    assert.equal(await rtl.evaluate((el) => el.dataset.cut ?? "whole"), "whole");
    assert.equal(await rtl.evaluate((el) => el.children.length), 1);
    await page.close();
  });

  it("shows the focus ring at every Tab step of a dialog opened by a click", async () => {
    const { page } = await openApp(browser.context, server);
    await page.setViewportSize({ width: 1200, height: 800 });
    // The focused control's ring, once its colour has faded in.
    const ring = async () => {
      await settled(page);
      return page.evaluate(() => {
        const el = document.activeElement;
        const s = getComputedStyle(el);
        return `${(el.textContent ?? "").trim()}: ${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor}`;
      });
    };
    const steps = async (dialog, names) => {
      await dialog.waitFor();
      const seen = [await ring()];
      for (const key of ["Tab", "Tab", "Shift+Tab"]) {
        await page.keyboard.press(key);
        seen.push(await ring());
      }
      const [a, b] = names.map((n) => `${n}: solid 2px rgb(249, 115, 22)`);
      assert.deepEqual(seen, [a, b, a, b]);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    };
    await at(page, server, "/jobs");
    await page.getByRole("checkbox", { name: "Select waiting" }).click();
    await page.getByRole("button", { name: "Delete", exact: true }).click();
    await steps(page.getByRole("alertdialog", { name: "Delete 1 job?" }), ["Cancel", "Delete 1 job"]);
    await at(page, server, "/jobs/waiting");
    await page.getByRole("button", { name: "Cancel", exact: true }).click();
    await steps(page.getByRole("alertdialog", { name: "Cancel this crawl?" }), ["Keep Crawl", "Cancel Crawl"]);
    await page.close();
  });

  it("does everything by keyboard: skip link, headings, rows, long lists, choices and the dialog", async () => {
    const { page } = await openApp(browser.context, server);
    await page.setViewportSize({ width: 1200, height: 800 });
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        return { tag: el.tagName, text: (el.textContent ?? "").trim(), row: el.closest("[data-index]")?.dataset.index };
      });

    // The skip link comes before the sidebar, and leads past it to the screen's heading.
    await at(page, server, "/history");
    await page.getByTitle(RTL_URL, { exact: true }).waitFor();
    await page.locator('aside a[href="/history"]').focus();
    await page.keyboard.press("Shift+Tab");
    assert.deepEqual((await focused()).text, "Skip to main content");
    assert.ok((await page.getByText("Skip to main content").boundingBox()).width > 10, "the skip link shows");
    await page.keyboard.press("Enter");
    assert.deepEqual(await focused(), { tag: "H1", text: "History", row: undefined });

    // A screen reached from the sidebar has focus on its heading and names the document.
    await page.getByRole("link", { name: "Help" }).click();
    await page.waitForFunction(() => document.activeElement?.tagName === "H1");
    assert.equal((await focused()).text, "Help");
    assert.equal(await page.title(), "Help - Quivermantle");

    // Rows take focus and open on Enter; the keys move through the whole long list.
    await page.locator('aside a[href="/history"]').click();
    const first = page.locator("[data-history-row]").first();
    await first.waitFor();
    await first.focus();
    const main = page.locator("main");
    const last = (await page.locator("[role=listitem]").first().getAttribute("aria-setsize")) - 1;
    assert.ok(last > 60, `${last + 1} rows`);
    await page.keyboard.press("End");
    await page.waitForFunction((n) => document.activeElement?.closest("[data-index]")?.dataset.index === n, `${last}`);
    await page.waitForFunction(() => {
      const m = document.querySelector("main");
      return m.scrollTop + m.clientHeight >= m.scrollHeight - 2;
    });
    const inView = await page.evaluate(() => {
      const r = document.activeElement.getBoundingClientRect();
      const m = document.querySelector("main").getBoundingClientRect();
      return r.top >= m.top && r.bottom <= m.bottom;
    });
    assert.ok(inView, "the last row is in view");
    await page.keyboard.press("PageUp");
    const up = Number((await focused()).row);
    assert.ok(up < last && up > last - 12, `PageUp went from row ${last} to row ${up}`);
    await page.keyboard.press("Home");
    await page.waitForFunction(() => document.activeElement?.closest("[data-index]")?.dataset.index === "0");
    assert.equal(await main.evaluate((m) => m.scrollTop), 0);
    await page.keyboard.press("ArrowDown");
    await page.waitForFunction(() => document.activeElement?.closest("[data-index]")?.dataset.index === "1");
    await page.keyboard.press("Enter");
    await page.waitForURL((u) => u.pathname === "/history/detail");
    await page.waitForFunction(() => document.activeElement?.tagName === "H1");
    assert.match((await focused()).text, / Detail$/);

    // The task types and the mode are radio groups: the arrows move the choice.
    await at(page, server, "/new?action=pdf");
    await page.getByRole("radio", { name: "PDF" }).focus();
    await page.keyboard.press("ArrowRight");
    await page.getByRole("button", { name: "Fetch Content" }).waitFor();
    assert.equal(await page.getByRole("radio", { name: "Content" }).isChecked(), true);
    await page.getByRole("radio", { name: "Single" }).focus();
    await page.keyboard.press("ArrowRight");
    assert.equal(await page.getByRole("radio", { name: "Batch" }).isChecked(), true);

    // The dialog keeps focus inside it and gives it back to what opened it.
    await at(page, server, "/jobs");
    await page.getByRole("checkbox", { name: "Select waiting" }).focus();
    await page.keyboard.press("Space");
    const remove = page.getByRole("button", { name: "Delete", exact: true });
    await remove.focus();
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("alertdialog", { name: "Delete 1 job?" });
    await dialog.waitFor();
    assert.equal((await focused()).text, "Cancel");
    const round = [];
    for (const key of ["Tab", "Tab", "Tab", "Shift+Tab"]) {
      await page.keyboard.press(key);
      round.push((await focused()).text);
    }
    assert.deepEqual(round, ["Delete 1 job", "Cancel", "Delete 1 job", "Cancel"]);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal((await focused()).text, "Delete");
    await page.keyboard.press("Enter");
    await dialog.waitFor();
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await dialog.waitFor({ state: "detached" });
    await shown(page, "1 selected").waitFor({ state: "detached" });
    assert.equal((await focused()).text, "Jobs");
    await page.close();
  });

  it("turns and slides nothing under reduced motion, and still shows the progress", async () => {
    const { page } = await openApp(browser.context, server);
    await page.emulateMedia({ reducedMotion: "reduce" });
    await fake.control("script", SLOW_PDF);
    try {
      await at(page, server, "/new?action=pdf");
      await page.locator("#task-url").fill("slow.example");
      const run = page.getByRole("button", { name: "Generate PDF" });
      await run.click();
      // The running button keeps focus and says what runs.
      await page.waitForFunction(() => document.activeElement?.getAttribute("aria-disabled") === "true");
      assert.equal(await run.getAttribute("aria-description"), "Generating PDF...");
      await page.getByRole("status").filter({ hasText: "Generating PDF..." }).waitFor({ state: "attached" });
      const spinner = page.locator(".animate-spin").first();
      await spinner.waitFor();
      assert.equal(await spinner.evaluate((el) => getComputedStyle(el).animationName), "none");
      assert.deepEqual(await page.evaluate(() => document.getAnimations().length), 0);
      await shown(page, "PDF saved successfully.").waitFor({ timeout: 20000 });
      assert.deepEqual(await page.evaluate(() => document.getAnimations().length), 0);
    } finally {
      await fake.control("reset");
      await page.close();
    }
  });

  it("announces progress and errors, keeps a task across screens, and opens what it saved", async () => {
    const { page } = await openApp(browser.context, server);
    await at(page, server, "/new?action=pdf");
    const url = page.locator("#task-url");
    await url.fill("not a url ::");
    await url.press("Enter");
    await page.locator("form").getByText("Error: Not a web address: not a url ::").waitFor();
    await page
      .locator("#alerts", { hasText: /^Error: Not a web address: not a url ::$/ })
      .waitFor({ state: "attached" });

    // The PDF takes a while; the page is left meanwhile and the sidebar says a task runs.
    await fake.control("script", SLOW_PDF);
    await url.fill("slow.example");
    await url.press("Enter");
    await page.getByRole("status").filter({ hasText: "Generating PDF..." }).waitFor({ state: "attached" });
    await page.getByRole("link", { name: "Help" }).click();
    await page.getByLabel("1 running tasks").waitFor();
    // Coming back shows the PDF form, the task's progress and then its outcome.
    await page.getByRole("link", { name: "New Task" }).click();
    const done = page.getByRole("status").filter({ hasText: /^PDF saved successfully\. Saved as .+\.pdf\.$/ });
    await done.waitFor({ state: "attached", timeout: 20000 });
    assert.equal(await page.getByLabel(/running tasks/).count(), 0);
    assert.equal(
      await page
        .locator("form")
        .getByText(/^Error:/)
        .count(),
      0,
    );

    // "Open" opens the file, "Show in folder" its folder; serve mode records both.
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await page.getByRole("button", { name: "Show in folder" }).click();
    const pdfs = `file://${join(server.dataHome, APP_ID, "output", "pdfs")}`;
    const recorded = () =>
      server
        .output()
        .split("\n")
        .filter((l) => l.startsWith(`Recorded open ${pdfs}`));
    for (let i = 0; i < 50 && recorded().length < 2; i++) await page.waitForTimeout(100);
    assert.equal(recorded().length, 2, server.output());
    assert.match(recorded()[0], /\/[^/]+\.pdf$/);
    assert.equal(recorded()[1], `Recorded open ${pdfs}`);
    await fake.control("reset");
    await page.close();
  });
});
