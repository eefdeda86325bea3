// Starts the program in serve mode and a headless Chromium for the browser tests.
import { spawn } from "node:child_process";
import { accessSync, constants, mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const BINARY = process.env.QM_BINARY ?? resolve(here, "../../build/quivermantle");
export const CHROMIUM = process.env.QM_CHROMIUM ?? "/usr/bin/chromium";
export const APP_ID = "com.quivermantle.desktop";
const SERVING = /Serving on (http:\/\/127\.0\.0\.1:(\d+)\/\?token=(\S+))/;

export function haveBinary() {
  try {
    accessSync(BINARY, constants.X_OK);
    return statSync(BINARY).isFile();
  } catch {
    return false;
  }
}

// Runs `quivermantle --serve --port 0` with its own data folder. `jobs` seeds the job store, and `prepare`
// is given the application data folder before the program starts (the program reads its job store at
// start); `credentials` puts an account id and token into the program's environment; `env` adds further
// variables, and removes those whose value is null.
export async function startServe({ jobs, prepare, credentials = false, env: extraEnv = {} } = {}) {
  const dataHome = mkdtempSync(join(tmpdir(), "qm-e2e-data-"));
  const appDir = join(dataHome, APP_ID);
  mkdirSync(appDir, { recursive: true });
  if (jobs) writeFileSync(join(appDir, "crawl_jobs.json"), JSON.stringify(jobs, null, 2));
  if (prepare) prepare(appDir);

  const env = { ...process.env, ...extraEnv, XDG_DATA_HOME: dataHome };
  for (const [name, value] of Object.entries(extraEnv)) if (value === null) delete env[name];
  delete env.CF_ACCOUNT_ID;
  delete env.CF_API_TOKEN;
  if (credentials) {
    env.CF_ACCOUNT_ID = "e2e-account";
    env.CF_API_TOKEN = "e2e-token-0123456789";
  }
  const child = spawn(BINARY, ["--serve", "--port", "0"], { cwd: dataHome, env, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  const exited = new Promise((done) => {
    child.once("exit", (code, signal) => done({ code, signal }));
    child.once("error", (error) => done({ code: error.message, signal: null }));
  });

  const url = await new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error(`serve mode did not report its address in time:\n${output}`)), 20000);
    const onData = (chunk) => {
      output += chunk;
      const m = SERVING.exec(output);
      if (m) {
        clearTimeout(timer);
        done(m[1]);
      }
    };
    child.stdout.setEncoding("utf8").on("data", onData);
    child.stderr.setEncoding("utf8").on("data", (chunk) => (output += chunk));
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      fail(new Error(`serve mode ended early (${code ?? signal}):\n${output}`));
    });
  });

  const origin = new URL(url).origin;
  return {
    url,
    origin,
    dataHome,
    output: () => output,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
        await exited;
        clearTimeout(timer);
      }
      rmSync(dataHome, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "qm-e2e-profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the address the server printed in a fresh page and waits for the front end. The page keeps the
// token for its own tab, so a page of its own is needed for each server. `scripts` run in every document
// the page loads, before its own.
export async function openApp(context, server, { scripts = [] } = {}) {
  const page = await context.newPage();
  for (const script of scripts) await page.addInitScript(script);
  // A recent automatic update check keeps the page from asking the update host during the tests.
  await page.addInitScript(() => {
    try {
      localStorage.setItem("quivermantle_last_update_check", String(Date.now()));
    } catch {
      // about:blank and other pages without storage
    }
  });
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  await page.goto(server.url);
  await page.locator("aside").waitFor();
  return { page, errors };
}

// Opens `path` of the running app in `page` and waits for the front end.
export async function at(page, server, path) {
  await page.goto(new URL(path, server.origin).href);
  await page.locator("aside").waitFor();
}

// Text drawn on the screen: what getByText finds, less the regions that repeat it for screen readers.
export function shown(page, text, options) {
  return page.getByText(text, options).and(page.locator(":not(p.sr-only)"));
}

// Picks a choice of a radio group (the mode, a task type) by clicking it, as the user does.
export async function choose(page, name) {
  await page
    .locator("label")
    .filter({ has: page.getByRole("radio", { name, exact: true }) })
    .click();
}

export function job(id, status) {
  return {
    job_id: id,
    url: `https://${id}.example/`,
    label: null,
    payload: { url: `https://${id}.example/` },
    started_at: "2026-01-02 03:04:05",
    status,
  };
}

// True when the back end answers the command; false when it has no such command yet.
export async function hasCommand(page, command) {
  const error = await page.evaluate(
    (name) =>
      window.__QUIVERMANTLE__.invoke(name).then(
        () => null,
        (e) => String(e),
      ),
    command,
  );
  return error === null || !/not found/.test(error);
}

export const FAKE_SERVICE = process.env.QM_FAKE_SERVICE ?? resolve(here, "../../build/fake_service");

// Starts the fake rendering service; resolves to its base address and a stop function.
export async function startFakeService() {
  const child = spawn(FAKE_SERVICE, ["--port", "0"], { stdio: ["ignore", "pipe", "pipe"] });
  const exited = new Promise((done) => child.once("exit", done));
  const base = await new Promise((done, fail) => {
    let output = "";
    const timer = setTimeout(() => fail(new Error(`the fake service did not start:\n${output}`)), 10000);
    child.stdout.setEncoding("utf8").on("data", (chunk) => {
      output += chunk;
      const m = /http:\/\/127\.0\.0\.1:\d+/.exec(output);
      if (m) {
        clearTimeout(timer);
        done(m[0]);
      }
    });
    child.once("error", (e) => fail(e));
  });
  return {
    base,
    // Drives the fake service (see tests/fake_service/main.cpp), e.g. control("job_plan", {...}).
    async control(command, argument = {}) {
      const answer = await fetch(`${base}/__control/${command}`, { method: "POST", body: JSON.stringify(argument) });
      if (!answer.ok) throw new Error(`fake service ${command}: ${answer.status} ${await answer.text()}`);
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        await exited;
      }
    },
  };
}

// For the tests of the enclosing suite: the fake rendering service, and serve mode with credentials that
// sends its requests there. Both start before the suite's tests and stop after them; the fields of the
// returned object are set once they run.
export function fakeServiceSuite() {
  const running = { fake: null, server: null };
  before(async () => {
    running.fake = await startFakeService();
    running.server = await startServe({ credentials: true, env: { QUIVERMANTLE_API_BASE_URL: running.fake.base } });
  });
  after(async () => {
    await running.server?.stop();
    await running.fake?.stop();
  });
  return running;
}
