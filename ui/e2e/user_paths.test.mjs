// The screens as a new user meets them in serve mode: Enter runs a task, outcomes come into view, the crawl
// jobs can be found, failures are shown, links stay inside, and narrow windows keep rows readable.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  APP_ID,
  at,
  fakeServiceSuite,
  haveBinary,
  job,
  launchBrowser,
  openApp,
  startServe,
  shown,
  choose,
} from "./harness.mjs";

const skip = haveBinary() ? false : "the program is not built (build/quivermantle)";

// Waits until the element lies wholly inside the viewport (outcomes scroll smoothly into view).
async function waitInView(locator) {
  await locator.waitFor();
  const handle = await locator.elementHandle();
  await locator.page().waitForFunction(
    (el) => {
      const r = el.getBoundingClientRect();
      return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight;
    },
    handle,
    { timeout: 10000 },
  );
}

const mainScroll = (page) => page.locator("main").evaluate((m) => m.scrollTop);

describe("user paths in serve mode", { skip }, () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  describe("against the fake rendering service", () => {
    const running = fakeServiceSuite();

    it("runs a task on Enter in the URL field and brings each outcome into view at 1200×800", async () => {
      const { server } = running;
      const { page, errors } = await openApp(browser.context, server);
      await page.setViewportSize({ width: 1200, height: 800 });
      await at(page, server, "/new?action=pdf");
      await page.locator("#task-url").fill("a.example");
      await page.locator("#task-url").press("Enter");
      await waitInView(shown(page, "PDF saved successfully."));
      assert.ok((await mainScroll(page)) > 0, "the outcome was below the fold");

      await choose(page, "Batch");
      await page.locator("#task-url").fill("a.example\nb.example");
      await page.getByRole("button", { name: "Generate PDFs" }).click();
      const rows = page.getByTestId("batch-results");
      await waitInView(rows);
      assert.equal(await rows.locator("> div").count(), 2);

      await at(page, server, "/new?action=crawl");
      await page.locator("#task-url").fill("a.example");
      await page.locator("#wait").uncheck();
      await page.locator("#task-url").press("Enter");
      await waitInView(shown(page, "Crawl running in background."));
      assert.deepEqual(errors, []);
      await page.close();
    });

    it("counts the URLs done over a whole batch crawl that waits for each", async () => {
      const { fake, server } = running;
      await fake.control("job_plan", { statuses: ["running", "completed"], record_count: 1 });
      const list = join(server.dataHome, "urls.txt");
      writeFileSync(list, "https://a.example/\nhttps://b.example/\n");
      try {
        const { page, errors } = await openApp(browser.context, server);
        await at(page, server, "/new?action=crawl&batch=true");
        await page.locator("#task-url").fill(list);
        assert.equal(await page.locator("#wait").isChecked(), true);
        await page.getByRole("button", { name: "Start Batch" }).click();
        // The second URL's crawl is still awaited while the first is done.
        await shown(page, "Processing batch crawl... (1 of 2 URLs done)").waitFor({ timeout: 20000 });
        await page.getByTestId("batch-done").filter({ hasText: "2 of 2 URLs done" }).waitFor({ timeout: 20000 });
        assert.deepEqual(errors, []);
        await page.close();
      } finally {
        await fake.control("reset");
      }
    });
  });

  describe("against the fake rendering service, one crawl", () => {
    const running = fakeServiceSuite();

    it("shows on the job page what Check Status found: a crawl ended at the service, its pages saved", async () => {
      const { fake, server } = running;
      await fake.control("job_plan", { statuses: ["completed"], record_count: 2 });
      try {
        const { page, errors } = await openApp(browser.context, server);
        await at(page, server, "/new?action=crawl");
        await page.locator("#task-url").fill("a.example");
        await page.locator("#wait").uncheck();
        await page.locator("#task-url").press("Enter");
        await shown(page, "Crawl running in background.").waitFor();
        await at(page, server, "/jobs");
        await page.getByTitle("View details").first().click();
        const cancel = page.getByRole("button", { name: "Cancel", exact: true });
        await cancel.waitFor();
        await page.getByRole("button", { name: "Check Status" }).click();
        // The stored job, not only the live status, now says the crawl ended.
        await cancel.waitFor({ state: "detached", timeout: 20000 });
        await page.getByText("Pages:", { exact: true }).waitFor();
        await shown(page, /^output\/crawls\//).waitFor();
        assert.ok((await page.getByText("Completed", { exact: true }).count()) >= 2);
        assert.deepEqual(errors, []);
        await page.close();
      } finally {
        await fake.control("reset");
      }
    });
  });

  it("says which lists cannot be read in place of an empty history, and reads them again", async () => {
    const server = await startServe({
      credentials: true,
      prepare: (dir) => mkdirSync(join(dir, "crawl_jobs.json")),
    });
    const appDir = join(server.dataHome, APP_ID);
    const log = join(appDir, "output", "content", "content_log.json");
    mkdirSync(dirname(log), { recursive: true });
    writeFileSync(log, "{}");
    try {
      const { page } = await openApp(browser.context, server);
      await at(page, server, "/history");
      const failure = page.getByTestId("read-failure");
      await failure.getByText("The history could not be read.").waitFor();
      await failure.getByText(/^Crawl jobs: Failed to read crawl jobs at crawl_jobs\.json: /).waitFor();
      await failure
        .getByText(/^Content history: Failed to parse content history at output\/content\/content_log\.json: /)
        .waitFor();
      await page
        .locator("#alerts", { hasText: /^The history could not be read\. Crawl jobs: Failed to read crawl jobs/ })
        .waitFor({ state: "attached" });
      assert.equal(await shown(page, /^No history yet/).count(), 0);
      await at(page, server, "/jobs");
      await page.getByTestId("read-failure").getByText("The crawl jobs could not be read.").waitFor();
      assert.equal(await shown(page, /^No jobs yet/).count(), 0);

      await at(page, server, "/history");
      await failure.waitFor();
      rmSync(join(appDir, "crawl_jobs.json"), { recursive: true });
      writeFileSync(log, "[]");
      await page.getByRole("button", { name: "Try again" }).click();
      await shown(page, /^No history yet/).waitFor();
      assert.equal(await page.getByTestId("read-failure").count(), 0);
      await page.close();
    } finally {
      await server.stop();
    }
  });

  it("keeps a batch's URL file across tiles and while the page is left, and shows each mode its own outcome", async () => {
    const server = await startServe();
    try {
      const { page } = await openApp(browser.context, server);
      await at(page, server, "/new?action=crawl");
      const field = page.locator("#task-url");
      await field.fill("a.example");
      await field.press("Enter");
      await page
        .locator("form")
        .getByText(/^Error: Cloudflare credentials are not configured\./)
        .waitFor();
      await choose(page, "Batch");
      assert.equal(
        await page
          .locator("form")
          .getByText(/^Error:/)
          .count(),
        0,
      );
      await field.fill("/data/urls.txt");
      await choose(page, "Screenshot");
      await field.fill("b.example");
      await choose(page, "Crawl");
      assert.equal(await field.inputValue(), "/data/urls.txt");
      await page.getByRole("link", { name: "Help" }).click();
      await page.getByRole("link", { name: "New Task" }).click();
      assert.equal(await field.inputValue(), "/data/urls.txt");
      assert.equal(
        await page
          .locator("form")
          .getByText(/^Error:/)
          .count(),
        0,
      );
      await choose(page, "Single");
      assert.equal(await field.inputValue(), "a.example");
      await page
        .locator("form")
        .getByText(/^Error: Cloudflare credentials are not configured\./)
        .waitFor();
      await page.close();
    } finally {
      await server.stop();
    }
  });

  it("brings an error into view", async () => {
    const server = await startServe();
    try {
      const { page } = await openApp(browser.context, server);
      await page.setViewportSize({ width: 1200, height: 800 });
      await at(page, server, "/new?action=pdf");
      await page.locator("#task-url").fill("a.example");
      await page.locator("#task-url").press("Enter");
      await waitInView(shown(page, "Error: Cloudflare credentials are not configured.", { exact: false }));
      await page.close();
    } finally {
      await server.stop();
    }
  });

  it("leads from History to the crawl jobs and from a job back to them", async () => {
    const server = await startServe({ credentials: true, jobs: [job("a", "completed"), job("b", "pending")] });
    try {
      const { page } = await openApp(browser.context, server);
      await page.waitForURL((u) => u.pathname === "/history");
      await page.getByRole("link", { name: "Crawl Jobs" }).click();
      await page.waitForURL((u) => u.pathname === "/jobs");
      await page.getByRole("heading", { name: "Jobs" }).waitFor();
      await page.getByTitle("View details").first().click();
      await page.waitForURL((u) => u.pathname === "/jobs/a");
      await page.getByRole("heading", { name: "Job Detail" }).waitFor();
      await page.getByRole("link", { name: "All Jobs" }).click();
      await page.waitForURL((u) => u.pathname === "/jobs");
      await shown(page, "Select All (2)").waitFor();
      await page.close();
    } finally {
      await server.stop();
    }
  });

  it("shows a failed credentials save and keeps the fields as typed", async () => {
    // No Secret Service: the session bus address leads nowhere.
    const server = await startServe({
      env: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/quivermantle-test-bus", GNOME_KEYRING_CONTROL: null },
    });
    try {
      const { page, errors } = await openApp(browser.context, server);
      await page.waitForURL((u) => u.pathname === "/settings");
      const account = page.getByPlaceholder("Enter Cloudflare Account ID");
      const token = page.getByPlaceholder("Enter Cloudflare API Token");
      await account.fill("acct-123");
      await token.fill("token-abcdefghijklmnop");
      await page.getByRole("button", { name: "Save Credentials" }).click();
      await shown(page, /^Failed to save credentials: Failed to protect the API token: ./).waitFor();
      assert.equal(await account.inputValue(), "acct-123");
      assert.equal(await token.inputValue(), "token-abcdefghijklmnop");
      assert.equal(await shown(page, "Not configured").count(), 1);
      assert.equal(existsSync(join(server.dataHome, APP_ID, "credentials.json")), false);
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      await server.stop();
    }
  });

  it("keeps a Ctrl-click on a link inside the app in the app", async () => {
    const server = await startServe();
    try {
      const { page } = await openApp(browser.context, server);
      await page.waitForURL((u) => u.pathname === "/settings");
      const pages = browser.context.pages().length;
      await page.getByRole("link", { name: "Search" }).click({ modifiers: ["Control"] });
      await page.waitForURL((u) => u.pathname === "/search");
      await page.getByRole("link", { name: "Help" }).click({ modifiers: ["Shift"] });
      await page.waitForURL((u) => u.pathname === "/help");
      await page.waitForTimeout(300);
      assert.equal(browser.context.pages().length, pages);
      assert.doesNotMatch(server.output(), /Recorded /);
      await page.close();
    } finally {
      await server.stop();
    }
  });

  it("themes the sliders and the controls dark", async () => {
    const server = await startServe();
    try {
      const { page } = await openApp(browser.context, server);
      await at(page, server, "/new?action=screenshot");
      await page.locator("#image-format").selectOption("jpeg");
      const look = (selector) =>
        page.locator(selector).evaluate((el) => {
          const s = getComputedStyle(el);
          return { accent: s.accentColor, background: s.backgroundColor, color: s.color, scheme: s.colorScheme };
        });
      assert.equal((await look("#quality")).accent, "rgb(249, 115, 22)");
      assert.deepEqual(await look("#wait-until"), {
        accent: "auto",
        background: "rgb(9, 9, 11)",
        color: "rgb(250, 250, 250)",
        scheme: "dark",
      });
      assert.equal((await look("#vp-width")).scheme, "dark");
      await at(page, server, "/new?action=pdf");
      assert.equal((await look("#scale")).accent, "rgb(249, 115, 22)");
      await page.close();
    } finally {
      await server.stop();
    }
  });

  describe("at the 900×600 minimum", () => {
    const base = "https://docs.example.com/guides/getting-started/with-a-rather-long-path";
    const ids = ["0123456789abcdef-first", "0123456789abcdef-second"];
    const jobs = ids.map((id, i) => ({
      ...job(id, i === 0 ? "completed" : "cancelled_due_to_timeout"),
      url: `${base}/site-${i + 1}`,
      label: `a label long enough to be cut ${i + 1}`,
      page_count: 120,
    }));
    let server;
    before(async () => {
      server = await startServe({ credentials: true, jobs });
      for (const [i, id] of ids.entries()) {
        const records = [1, 2, 3 + i].map((n) => ({
          url: `${base}/page-${n}`,
          status: "completed",
          html: "",
          markdown: "x",
        }));
        mkdirSync(join(server.dataHome, APP_ID, "output", id), { recursive: true });
        writeFileSync(
          join(server.dataHome, APP_ID, "output", id, "raw.json"),
          JSON.stringify({ status: "completed", records, total: records.length }),
        );
      }
    });
    after(async () => {
      await server?.stop();
    });

    // Whether a cut text (MiddleTruncate) shows its last character: the end of its text lies inside the end
    // part, the end part inside the text's box, and that box inside its container.
    const endShown = (locator) =>
      locator.evaluate((outer) => {
        const tail = outer.lastElementChild;
        const range = document.createRange();
        range.selectNodeContents(tail);
        const rects = range.getClientRects();
        const last = rects[rects.length - 1];
        const box = tail.getBoundingClientRect();
        const own = outer.getBoundingClientRect();
        const room = outer.parentElement.getBoundingClientRect();
        return !!last && last.right <= box.right + 0.5 && box.right <= own.right + 0.5 && own.right <= room.right + 0.5;
      });

    it("keeps the URLs of job cards and history rows to one line with their ends in view, and the rest whole", async () => {
      const { page } = await openApp(browser.context, server);
      await page.setViewportSize({ width: 900, height: 600 });
      for (const path of ["/jobs", "/history"]) {
        await at(page, server, path);
        for (const [i] of ids.entries()) {
          const url = page.getByTitle(`${base}/site-${i + 1}`, { exact: true });
          await url.waitFor();
          // One line: the URL keeps one line's height, and its end (the part after the cut) is fully shown.
          const lines = await url.evaluate(
            (el) => el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight),
          );
          assert.ok(lines < 1.5, `${path}: URL on ${lines} lines`);
          assert.ok(await endShown(url), `${path}: the URL's end is cut`);
        }
      }
      await at(page, server, "/jobs");
      // The id, the date and the page count are each shown whole, on as many lines as they need.
      const line = page.getByTitle(ids[0], { exact: true });
      const whole = await line.evaluate((el) =>
        [...el.children].map((piece) => {
          const r = piece.getBoundingClientRect();
          return piece.scrollWidth <= piece.clientWidth + 0.5 && r.right <= el.getBoundingClientRect().right + 0.5;
        }),
      );
      assert.deepEqual(whole, [true, true, true]);
      // The label is shown whole.
      const label = page.getByText(`(${jobs[0].label})`, { exact: true });
      assert.ok(await label.evaluate((el) => el.scrollWidth <= el.clientWidth), "the label is cut");
      await page.close();
    });

    it("shows the distinct ends of the Diff lists and the ids in the job pickers", async () => {
      const { page } = await openApp(browser.context, server);
      await page.setViewportSize({ width: 900, height: 600 });
      await at(page, server, `/diff?jobA=${ids[0]}&jobB=${ids[1]}`);
      for (const label of ["Job A (base)", "Job B (compare)"]) {
        const select = page.getByRole("combobox", { name: label });
        await page.waitForFunction((el) => el.value !== "", await select.elementHandle());
        const shown = await select.evaluate((el) => {
          const option = el.selectedOptions[0];
          const s = getComputedStyle(el);
          const context = document.createElement("canvas").getContext("2d");
          context.font = s.font;
          // The right padding holds the drop-down arrow.
          const room = el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight) + 0.5;
          return {
            text: option.textContent,
            title: option.title,
            select: el.title,
            fits: context.measureText(option.textContent).width <= room,
          };
        });
        const id = label.startsWith("Job A") ? ids[0] : ids[1];
        assert.ok(shown.fits, `${label}: "${shown.text}" is cut by the select`);
        assert.ok(shown.text.includes(`- ${id.slice(0, 8)}...`), shown.text);
        assert.ok(shown.title.startsWith(jobs[ids.indexOf(id)].url), shown.title);
        assert.equal(shown.select, shown.title);
      }
      await page.getByRole("button", { name: "Compare" }).click();
      const common = [`${base}/page-1`, `${base}/page-2`];
      for (const url of common) {
        const entry = page.getByTitle(url, { exact: true });
        await entry.waitFor();
        assert.ok(await endShown(entry), `${url}: its end is cut`);
      }
      await page.close();
    });
  });
});
