import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { fakeServiceSuite, hasCommand, haveBinary, launchBrowser, openApp, startServe } from "./harness.mjs";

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
      await page.getByText("Not configured").waitFor();
      const save = page.getByRole("button", { name: "Save Credentials" });
      await page.getByPlaceholder("Enter Cloudflare Account ID").fill("acct-123");
      assert.equal(await save.isDisabled(), true);
      await page.getByPlaceholder("Enter Cloudflare API Token").fill("token-abcdefghijklmnop");
      await save.click();
      await page.getByText("Configured", { exact: true }).waitFor();
      await page.getByText("acct-123").waitFor();
      assert.equal(await page.getByPlaceholder("Enter Cloudflare API Token").inputValue(), "");
      await page.getByRole("button", { name: "Clear" }).click();
      await page.getByText("Not configured").waitFor();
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
      await page.getByText("Markdown saved successfully.").waitFor();

      await page.getByRole("button", { name: "Batch" }).click();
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
      await page.getByText("Crawl running in background. Check Jobs page for status.").waitFor();
      assert.deepEqual(errors, []);
    });
  });
});
