// What the screens tell the user in serve mode: every ending and failure shown with the names that help,
// a delete that asks first and removes what it says, and screens that start at their top and stay where the
// user went.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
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
} from "./harness.mjs";

const skip = haveBinary() ? false : "the program is not built (build/quivermantle)";

// Polls the file system until `check` holds (the back end answers before the page redraws).
async function until(check, what) {
  for (let i = 0; i < 200 && !check(); i++) await new Promise((done) => setTimeout(done, 25));
  assert.ok(check(), what);
}

describe("outcomes in serve mode", { skip }, () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it("counts running jobs only, asks before deleting, removes the result folder and then finds no job", async () => {
    const jobs = [
      job("waiting", "pending"),
      job("broken", "errored"),
      job("stopped", "cancelled_by_user"),
      { ...job("done", "completed"), output_dir: "done.example_20260102_030405", page_count: 1 },
    ];
    const server = await startServe({ credentials: true, jobs });
    const folder = join(server.dataHome, APP_ID, "output", "crawls", jobs[3].output_dir);
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, "raw.json"), JSON.stringify({ status: "completed", records: [] }));
    try {
      const { page, errors } = await openApp(browser.context, server);
      await page.getByLabel("1 running jobs").waitFor();

      await at(page, server, "/jobs/done");
      await shown(page, "Pages:").waitFor();
      await page.getByRole("link", { name: "All Jobs" }).click();
      await page.getByRole("checkbox", { name: "Select done" }).check();
      const dialog = page.getByRole("alertdialog", { name: "Delete 1 job?" });
      // Escape and Cancel keep the job and its files.
      for (const leave of [
        () => page.keyboard.press("Escape"),
        () => dialog.getByRole("button", { name: "Cancel" }).click(),
      ]) {
        await page.getByRole("button", { name: "Delete", exact: true }).click();
        await dialog.getByText("The selected job and its saved pages in the output folder are deleted.").waitFor();
        await leave();
        await dialog.waitFor({ state: "detached" });
      }
      assert.equal(await shown(page, "1 selected").count(), 1);
      assert.ok(existsSync(join(folder, "raw.json")));

      await page.getByRole("button", { name: "Delete", exact: true }).click();
      await dialog.getByRole("button", { name: "Delete 1 job" }).click();
      await shown(page, "1 selected").waitFor({ state: "detached" });
      await until(() => !existsSync(folder), "the job's result folder is removed");
      assert.ok(existsSync(join(server.dataHome, APP_ID, "output", "crawls")));

      await page.goBack();
      await shown(page, "Job not found").waitFor();
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      await server.stop();
    }
  });

  describe("without credentials", () => {
    let server;
    before(async () => {
      server = await startServe();
    });
    after(async () => {
      await server?.stop();
    });

    it("refuses a JSON schema that is not JSON, and names a URL list that cannot be read", async () => {
      const { page, errors } = await openApp(browser.context, server);
      await at(page, server, "/new?action=json");
      await page.locator("#task-url").fill("a.example");
      await page.locator("#json-schema").fill('{"type": ');
      await page.locator("#task-url").press("Enter");
      // Refused before anything is sent: not the missing credentials' message.
      await shown(page, "Error: Invalid JSON schema. Please enter valid JSON.").waitFor();

      const list = join(server.dataHome, "no-such-list.txt");
      await at(page, server, "/new?action=crawl&batch=true");
      await page.locator("#task-url").fill(list);
      await page.getByRole("button", { name: "Start Batch" }).click();
      await shown(page, `Error: Could not read the URL list ${list}: No such file or directory`).waitFor();
      assert.deepEqual(errors, []);
      await page.close();
    });

    it("starts every screen at its top", async () => {
      const { page } = await openApp(browser.context, server);
      await page.setViewportSize({ width: 900, height: 600 });
      await at(page, server, "/new?action=crawl");
      await page.getByRole("button", { name: "Advanced Options" }).click();
      const main = page.locator("main");
      await main.evaluate((m) => m.scrollTo({ top: m.scrollHeight, behavior: "instant" }));
      assert.ok((await main.evaluate((m) => m.scrollTop)) > 0, "the crawl form does not scroll");
      await page.getByRole("link", { name: "Settings" }).click();
      await page.getByRole("heading", { name: "Settings" }).waitFor();
      assert.equal(await main.evaluate((m) => m.scrollTop), 0);
      await page.close();
    });

    it("shows where the output folder is, says why it cannot be opened, and saves on Enter", async () => {
      const { page, errors } = await openApp(browser.context, server);
      await at(page, server, "/settings");
      const output = join(server.dataHome, APP_ID, "output");
      await page.getByTestId("output-directory").getByText(output, { exact: true }).waitFor();
      // A file where the folder should be.
      writeFileSync(output, "not a folder");
      await page.getByRole("button", { name: "Open Output Directory" }).click();
      await shown(page, `Could not open the folder ${output}: Not a directory`).waitFor();

      await page.getByPlaceholder("Enter Cloudflare Account ID").fill("acct-enter");
      await page.getByPlaceholder("Enter Cloudflare API Token").fill("token-abcdefghijklmnop");
      await page.getByPlaceholder("Enter Cloudflare API Token").press("Enter");
      await shown(page, "acct-enter").waitFor();
      assert.equal(await page.getByPlaceholder("Enter Cloudflare Account ID").inputValue(), "");
      assert.deepEqual(errors, []);
      await page.close();
    });
  });

  describe("against the fake rendering service", () => {
    const running = fakeServiceSuite();

    it("shows a crawl that ended in failure, and a late re-run answer moves nobody", async () => {
      const { fake, server } = running;
      await fake.control("job_plan", { statuses: ["errored"] });
      try {
        const { page, errors } = await openApp(browser.context, server);
        await at(page, server, "/new?action=crawl");
        await page.locator("#task-url").fill("a.example");
        await page.getByRole("button", { name: "Start Crawl" }).click();
        await shown(page, "Crawl ended: Errored").waitFor({ timeout: 20000 });
        const jobId = await shown(page, "Crawl started! Job ID:").locator("code").textContent();

        await fake.control("script", {
          endpoint: "crawl",
          json: { success: true, result: "late-job" },
          delay_ms: 1500,
        });
        await at(page, server, `/jobs/${jobId}`);
        await page.getByRole("button", { name: "Re-run" }).click();
        await page.getByRole("link", { name: "Settings" }).click();
        await shown(page, "Crawl restarted").waitFor({ timeout: 20000 });
        assert.equal(new URL(page.url()).pathname, "/settings");
        assert.deepEqual(errors, []);
        await page.close();
      } finally {
        await fake.control("reset");
      }
    });

    it("keeps the newest batch row in view, with readable labels", async () => {
      const { server } = running;
      const list = join(server.dataHome, "many.txt");
      writeFileSync(list, Array.from({ length: 15 }, (_, i) => `https://site-${i}.example/`).join("\n"));
      const { page, errors } = await openApp(browser.context, server);
      await at(page, server, "/new?action=crawl&batch=true");
      await page.locator("#task-url").fill(list);
      await page.locator("#wait").uncheck();
      await page.getByRole("button", { name: "Start Batch" }).click();
      const box = page.getByTestId("batch-events");
      const last = box.locator("> div").last();
      await box.getByText("Batch done").waitFor({ timeout: 20000 });
      assert.ok(
        await box.evaluate((el) => el.scrollHeight > el.clientHeight),
        "the list is short enough to show whole",
      );
      const shown = await last.evaluate((row) => {
        const r = row.getBoundingClientRect();
        const b = row.parentElement.getBoundingClientRect();
        return r.top >= b.top - 0.5 && r.bottom <= b.bottom + 0.5;
      });
      assert.ok(shown, "the newest row is out of view");
      assert.equal(await box.getByText("Submitted", { exact: true }).count(), 15);
      assert.equal(await box.getByText("crawl_submitted").count(), 0);
      assert.deepEqual(errors, []);
      await page.close();
    });
  });
});
