// Drives Chromium against serve mode: node browser.mjs URL. Prints one JSON line of findings.
import { createRequire } from "node:module";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [url, uiDir] = process.argv.slice(2);
const { chromium } = createRequire(join(uiDir, "package.json"))("playwright-core");
const profile = mkdtempSync(join(tmpdir(), "qm-desktop-browser-"));
const findings = {};
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.QM_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"],
});
try {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(url);
  findings.root = await page.evaluate(() => window.__result);
  findings.rootPath = await page.evaluate(() => location.pathname);
  const origin = new URL(url).origin;
  // A reload at a route comes back with the page; the tab has kept the token.
  await page.goto(origin + "/settings");
  findings.settings = await page.evaluate(() => window.__result);
  findings.settingsPath = await page.evaluate(() => location.pathname);
  findings.errors = errors;
} catch (e) {
  findings.failure = String(e && e.stack ? e.stack : e);
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}
console.log(JSON.stringify(findings));
