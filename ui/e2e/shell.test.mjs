import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { hasCommand, haveBinary, job, launchBrowser, openApp, startServe } from "./harness.mjs";

const skip = haveBinary() ? false : "the program is not built (build/quivermantle)";

const path = (page) => {
  const u = new URL(page.url());
  return u.pathname + u.search.replace(/[?&]token=[^&]*/, "").replace(/^&/, "?");
};

async function waitForPath(page, expected) {
  await page.waitForFunction((want) => location.pathname + location.search === want, expected, { timeout: 10000 });
}

describe("shell in serve mode", { skip }, () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  describe("without credentials", () => {
    let server;
    before(async () => {
      server = await startServe();
    });
    after(async () => {
      await server?.stop();
    });

    it("starts at /settings, replaces '/', titles the document and shows the sidebar", async () => {
      const { page, errors } = await openApp(browser.context, server);
      await page.waitForURL((u) => u.pathname === "/settings");
      // The document names the screen shown.
      await page.waitForFunction(() => document.title === "Settings - Quivermantle");
      for (const label of ["History", "New Task", "Crawlers", "Search", "Statistics", "Diff", "Settings", "Help"]) {
        assert.equal(await page.getByRole("link", { name: label, exact: true }).count(), 1, label);
      }
      assert.equal(await page.locator("aside img[alt=Quivermantle]").count(), 1);
      const colours = await page.evaluate(() => {
        const style = getComputedStyle(document.body);
        return [style.backgroundColor, style.color];
      });
      assert.deepEqual(colours, ["rgb(9, 9, 11)", "rgb(250, 250, 250)"]);
      assert.equal(await page.getByRole("link", { name: "Settings" }).getAttribute("aria-current"), "page");
      // "/" was replaced: going back leaves the application instead of landing on "/" again.
      await page.goBack();
      assert.notEqual(new URL(page.url()).pathname, "/");
      assert.deepEqual(errors, []);
      await page.close();
    });

    it("redirects every legacy path, replacing it in the history", async () => {
      const { page } = await openApp(browser.context, server);
      await page.waitForURL((u) => u.pathname === "/settings");
      for (const [from, to] of [
        ["/crawl", "/new?action=crawl"],
        ["/batch-crawl", "/new?action=crawl&batch=true"],
        ["/screenshot", "/new?action=screenshot"],
        ["/batch-screenshots", "/new?action=screenshot&batch=true"],
        ["/pdf", "/new?action=pdf"],
        ["/batch-pdfs", "/new?action=pdf&batch=true"],
      ]) {
        await page.goto(server.origin + "/help");
        await page.locator("aside").waitFor();
        await page.goto(server.origin + from);
        await waitForPath(page, to);
        await page.goBack();
        await waitForPath(page, "/help");
      }
      await page.close();
    });

    it("reloads at a route and shows an empty main area for a path without one", async () => {
      const { page } = await openApp(browser.context, server);
      await page.goto(server.origin + "/jobs/no-such-job");
      await page.locator("aside").waitFor();
      assert.equal(path(page), "/jobs/no-such-job");
      await page.goto(server.origin + "/no/such/screen");
      await page.locator("aside").waitFor();
      assert.equal(path(page), "/no/such/screen");
      // Nothing is drawn there; a screen reader hears that no screen has this address.
      assert.equal(await page.locator("main").evaluate((m) => m.getBoundingClientRect().height > 0), true);
      assert.equal(
        await page
          .locator("main")
          .evaluate((m) =>
            [...m.querySelectorAll("*")].every((el) => el.classList.contains("sr-only") || el.children.length > 0),
          ),
        true,
      );
      await page.getByRole("heading", { level: 1, name: "No screen at this address" }).waitFor({ state: "attached" });
      await page.getByRole("link", { name: "Statistics" }).click();
      await waitForPath(page, "/stats");
      await page.close();
    });
  });

  describe("external links", () => {
    it("hands new-window links to the system and Ctrl-clicks to the opener", async () => {
      const server = await startServe();
      try {
        const { page } = await openApp(browser.context, server);
        await page.waitForURL((u) => u.pathname === "/settings");
        await page.evaluate(() => {
          const add = (id, href, target) => {
            const a = document.createElement("a");
            a.id = id;
            a.href = href;
            a.textContent = id;
            if (target) a.target = target;
            document.querySelector("main").append(a);
          };
          add("guide", "https://docs.example/guide", "_blank");
          add("mail", "mailto:help@example.com", "");
        });
        const before = page.url();
        const pages = browser.context.pages().length;
        await page.click("#guide");
        await page.click("#mail", { modifiers: ["Control"] });
        // Serve mode prints what it would have opened instead of opening it.
        const recorded = (url) =>
          server
            .output()
            .split("\n")
            .some((l) => l.startsWith("Recorded ") && l.endsWith(` ${url}`));
        const urls = ["https://docs.example/guide", "mailto:help@example.com"];
        for (let i = 0; i < 50 && !urls.every(recorded); i++) await page.waitForTimeout(100);
        for (const url of urls) assert.ok(recorded(url), server.output());
        assert.equal(page.url(), before);
        assert.equal(browser.context.pages().length, pages);
        await page.close();
      } finally {
        await server.stop();
      }
    });
  });

  describe("with credentials", () => {
    it("goes to /new when no job is stored", async () => {
      const server = await startServe({ credentials: true });
      try {
        const { page } = await openApp(browser.context, server);
        await page.waitForURL((u) => u.pathname === "/new");
        assert.equal(await page.getByLabel(/running jobs/).count(), 0);
        await page.close();
      } finally {
        await server.stop();
      }
    });

    it("goes to /history when jobs are stored and counts the running ones", async (t) => {
      const jobs = [job("a", "pending"), job("b", "cancelled_by_user"), job("c", "completed"), job("d", "errored")];
      const server = await startServe({ credentials: true, jobs });
      try {
        const { page } = await openApp(browser.context, server);
        if (!(await hasCommand(page, "list_jobs"))) {
          t.skip("the back end has no list_jobs command yet");
          return;
        }
        await page.waitForURL((u) => u.pathname === "/history");
        // Only the job that has not ended runs.
        const badge = page.getByLabel("1 running jobs");
        await badge.waitFor();
        assert.equal((await badge.innerText()).trim(), "1");
        await page.close();
      } finally {
        await server.stop();
      }
    });
  });
});
