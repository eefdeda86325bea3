import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  APP_ID,
  fakeServiceSuite,
  hasCommand,
  haveBinary,
  launchBrowser,
  openApp,
  startServe,
  shown,
  choose,
} from "./harness.mjs";

const skip = haveBinary() ? false : "the program is not built (build/quivermantle)";

describe("screens in serve mode", { skip }, () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it("saves and clears the credentials on the Settings page", async () => {
    const server = await startServe();
    try {
      const { page, errors } = await openApp(browser.context, server);
      await page.waitForURL((u) => u.pathname === "/settings");
      await shown(page, "Not configured").waitFor();
      const save = page.getByRole("button", { name: "Save Credentials" });
      await page.getByPlaceholder("Enter Cloudflare Account ID").fill("acct-123");
      assert.equal(await save.isDisabled(), true);
      await page.getByPlaceholder("Enter Cloudflare API Token").fill("token-abcdefghijklmnop");
      await save.click();
      await shown(page, "Configured", { exact: true }).waitFor();
      await shown(page, "acct-123").waitFor();
      assert.equal(await page.getByPlaceholder("Enter Cloudflare API Token").inputValue(), "");
      await page.getByRole("button", { name: "Clear" }).click();
      await page.getByRole("alertdialog").getByRole("button", { name: "Clear credentials" }).click();
      await shown(page, "Not configured").waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await server.stop();
    }
  });

  describe("page task forms against the fake rendering service", () => {
    const running = fakeServiceSuite();

    it("fetches markdown for one URL and over a list", async (t) => {
      const { server } = running;
      const { page, errors } = await openApp(browser.context, server);
      if (!(await hasCommand(page, "fetch_markdown"))) {
        t.skip("the back end has no fetch_markdown command yet");
        return;
      }
      await page.goto(new URL("/new?action=markdown", server.origin).href);
      await page.locator("#task-url").fill("a.example");
      await page.getByRole("button", { name: "Fetch Markdown" }).click();
      await shown(page, "Markdown saved successfully.").waitFor();

      await choose(page, "Batch");
      await page.locator("#task-url").fill("a.example\nb.example");
      await page.getByRole("button", { name: "Fetch Markdown" }).click();
      const rows = page.getByTestId("batch-results").locator("> div");
      await rows.nth(1).waitFor();
      assert.deepEqual(await rows.locator("span").first().allTextContents(), ["OK"]);
      assert.equal(await rows.count(), 2);
      assert.deepEqual(errors, []);
    });

    it("shows a crawl's start and its job card", async (t) => {
      const { server } = running;
      const { page, errors } = await openApp(browser.context, server);
      if (!(await hasCommand(page, "start_crawl"))) {
        t.skip("the back end has no start_crawl command yet");
        return;
      }
      await page.goto(new URL("/new?action=crawl", server.origin).href);
      await page.locator("#task-url").fill("a.example");
      await page.locator("#wait").uncheck();
      await page.getByRole("button", { name: "Start Crawl" }).click();
      await shown(page, "Crawl running in background. Check Jobs page for status.").waitFor();
      assert.deepEqual(errors, []);
    });
  });

  it("keeps every row of long History and Jobs lists in order and reachable, rendering those in view", async () => {
    const count = 400;
    const stamp = (i) =>
      `2026-01-02 ${String(Math.floor(i / 60)).padStart(2, "0")}:${String(i % 60).padStart(2, "0")}:00`;
    // Jobs at even minutes, content entries at odd ones, each store oldest first as the program appends.
    const jobs = Array.from({ length: count }, (_, i) => ({
      job_id: `job-${String(i).padStart(4, "0")}`,
      url: `https://jobs.example/${i}`,
      label: null,
      payload: {},
      started_at: stamp(2 * i),
      status: "completed",
      page_count: i,
    }));
    // Long addresses with text beyond ASCII: the content list's answer is large enough to be read whole.
    const pageUrl = (i) => `https://pages.example/${i}?title=Café-日本-🙂-${"x".repeat(700)}`;
    const entries = Array.from({ length: count }, (_, i) => ({
      filepath: `output/content/page-${i}.html`,
      timestamp: stamp(2 * i + 1),
      url: pageUrl(i),
    }));
    const server = await startServe({ credentials: true, jobs });
    try {
      const log = join(server.dataHome, APP_ID, "output", "content");
      mkdirSync(log, { recursive: true });
      writeFileSync(join(log, "content_log.json"), JSON.stringify(entries, null, 2));
      const { page, errors } = await openApp(browser.context, server);
      await page.setViewportSize({ width: 1200, height: 800 });
      const main = page.locator("main");
      // Scrolls to the end of the list, again while measured rows change its height.
      const toBottom = () =>
        main.evaluate(async (m) => {
          for (let height = -1; height !== m.scrollHeight;) {
            height = m.scrollHeight;
            m.scrollTop = height;
            await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          }
        });
      const titles = (selector) =>
        page.locator(selector).evaluateAll((rows) => rows.map((r) => r.querySelector("[title]").title));

      await page.waitForURL((u) => u.pathname === "/history");
      const rows = "main [data-history-row]";
      await page.getByTitle(pageUrl(count - 1), { exact: true }).waitFor();
      const top = await titles(rows);
      assert.deepEqual(top.slice(0, 3), [pageUrl(count - 1), `https://jobs.example/${count - 1}`, pageUrl(count - 2)]);
      assert.ok(top.length < 60, `${top.length} of ${2 * count} rows rendered`);
      await toBottom();
      const oldest = page.getByTitle("https://jobs.example/0", { exact: true });
      await oldest.waitFor();
      assert.deepEqual((await titles(rows)).slice(-2), [pageUrl(0), "https://jobs.example/0"]);
      await page.getByTitle(pageUrl(0), { exact: true }).click();
      await shown(page, "Content Detail").waitFor();
      await shown(page, "output/content/page-0.html").waitFor();
      await page.goBack();
      await page.getByTitle(pageUrl(count - 1), { exact: true }).waitFor();
      await toBottom();
      await oldest.click();
      await page.waitForURL((u) => u.pathname === "/jobs/job-0000");

      await page.goto(new URL("/jobs", server.origin).href);
      await shown(page, `Select All (${count})`).waitFor();
      const cards = 'main input[type=checkbox][aria-label^="Select "]';
      assert.ok((await page.locator(cards).count()) < 60);
      await page.getByRole("combobox", { name: "Sort" }).selectOption("pages");
      await toBottom();
      await page.getByRole("checkbox", { name: "Select job-0000" }).check();
      await shown(page, "1 selected").waitFor();
      await page.getByPlaceholder("Filter by URL or label...").fill("jobs.example/39");
      assert.deepEqual(await titles(`main div:has(> div > ${cards.slice(5)})`), [
        "https://jobs.example/399",
        "https://jobs.example/398",
        "https://jobs.example/397",
        "https://jobs.example/396",
        "https://jobs.example/395",
        "https://jobs.example/394",
        "https://jobs.example/393",
        "https://jobs.example/392",
        "https://jobs.example/391",
        "https://jobs.example/390",
        "https://jobs.example/39",
      ]);
      await page.getByTitle("View details").last().click();
      await page.waitForURL((u) => u.pathname === "/jobs/job-0039");
      assert.deepEqual(errors, []);
    } finally {
      await server.stop();
    }
  });
});
