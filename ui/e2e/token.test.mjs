// The serve-mode token stays with serve mode: out of the address bar and of cookies, sent only as a header
// of the page's own requests, and never to another server on the same machine.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, describe, it } from "node:test";
import { haveBinary, launchBrowser, openApp, startServe } from "./harness.mjs";

const skip = haveBinary() ? false : "the program is not built (build/quivermantle)";

describe("the serve-mode token", { skip }, () => {
  let browser, server, other, otherOrigin;
  const received = []; // what the other server was sent: address and headers
  before(async () => {
    browser = await launchBrowser();
    server = await startServe();
    other = createServer((request, response) => {
      received.push({ url: request.url, headers: request.headers });
      response.setHeader("Content-Type", "text/html");
      response.end("<!doctype html><title>another local server</title>");
    });
    await new Promise((done) => other.listen(0, "127.0.0.1", done));
    otherOrigin = `http://127.0.0.1:${other.address().port}`;
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
    await new Promise((done) => (other ? other.close(done) : done()));
  });

  it("leaves the address, travels as a header and never reaches another local server", async () => {
    const token = new URL(server.url).searchParams.get("token");
    const ownRequests = [];
    const record = (request) => {
      if (request.url().startsWith(server.origin)) ownRequests.push(request);
    };
    browser.context.on("request", record);
    const { page: app, errors } = await openApp(browser.context, server);
    await app.waitForURL((u) => u.pathname === "/settings");
    assert.ok(!app.url().includes(token), app.url());
    assert.deepEqual(await browser.context.cookies(), []);

    // A reload finds the token again: commands and the event stream still work.
    await app.reload();
    await app.locator("aside").waitFor();
    assert.ok(!app.url().includes(token));
    const credentials = await app.evaluate(async () => {
      const b = window.__QUIVERMANTLE__;
      await b.listen("crawl-status", () => {});
      return b.invoke("get_credentials");
    });
    assert.equal(credentials.configured, false);
    browser.context.off("request", record);
    const ipc = ownRequests.filter((r) => new URL(r.url()).pathname.startsWith("/ipc/") && !r.url().endsWith(".js"));
    assert.ok(ipc.length > 0);
    for (const request of ipc) {
      assert.equal(request.headers()["x-quivermantle-token"], token, request.url());
      assert.ok(!request.url().includes(token), request.url());
    }

    // Another server on 127.0.0.1: the page's policy keeps it from fetching or framing it; a link followed
    // there carries neither the address nor the token.
    const refused = await app.evaluate(async (origin) => {
      const violations = [];
      document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));
      const fetched = await fetch(origin + "/fetched", { mode: "no-cors", credentials: "include" }).then(
        () => "fetched",
        () => "refused",
      );
      const frame = document.createElement("iframe");
      frame.src = origin + "/framed";
      document.body.append(frame);
      await new Promise((settled) => setTimeout(settled, 500));
      return { fetched, violations };
    }, otherOrigin);
    assert.equal(refused.fetched, "refused");
    assert.deepEqual(refused.violations.sort(), ["connect-src", "frame-src"]);
    await Promise.all([
      app.waitForURL(otherOrigin + "/followed"),
      app.evaluate((origin) => (window.location.href = origin + "/followed"), otherOrigin),
    ]);
    const urls = received.map((r) => r.url);
    assert.ok(!urls.includes("/fetched") && !urls.includes("/framed"), urls.join(", "));
    const followed = received.find((r) => r.url === "/followed");
    assert.ok(followed, "/followed was not received");
    assert.equal(followed.headers.referer, undefined);
    for (const { url, headers } of received) {
      assert.ok(!JSON.stringify(headers).includes(token), `${url}: ${JSON.stringify(headers)}`);
      assert.equal(headers.cookie, undefined, url);
    }
    assert.deepEqual(errors, []);
    await app.close();
  });

  it("runs under a policy that the page keeps to and that stops injected scripts", async () => {
    const { page: app, errors } = await openApp(browser.context, server);
    const violations = [];
    await app.exposeFunction("reportViolation", (v) => violations.push(v));
    await app.evaluate(() =>
      document.addEventListener("securitypolicyviolation", (e) =>
        window.reportViolation(`${e.effectiveDirective} ${e.blockedURI}`),
      ),
    );
    for (const path of ["/", "/history", "/jobs", "/crawlers", "/settings", "/help"]) {
      await app.evaluate((to) => {
        window.history.pushState({}, "", to);
        window.dispatchEvent(new PopStateEvent("popstate"));
      }, path);
      await app.locator("main").waitFor();
    }
    assert.deepEqual(violations, [], "the page itself needs nothing the policy refuses");
    const ran = await app.evaluate(async () => {
      window.injected = false;
      const script = document.createElement("script");
      script.textContent = "window.injected = true";
      document.body.append(script);
      const image = document.createElement("img");
      image.setAttribute("onerror", "window.injected = true");
      image.src = "/no-such-image.png";
      document.body.append(image);
      await new Promise((settled) => setTimeout(settled, 300));
      return window.injected;
    });
    assert.equal(ran, false);
    assert.ok(
      violations.some((v) => v.startsWith("script-src")),
      violations.join("\n"),
    );
    assert.deepEqual(errors, []);
    await app.close();
  });

  it("refuses a tab opened without the printed address, with a message that says why", async () => {
    const page = await browser.context.newPage();
    await page.goto(server.origin + "/help");
    const refused = await page.evaluate(() =>
      window.__QUIVERMANTLE__.invoke("get_credentials").then(
        () => "answered",
        (e) => String(e),
      ),
    );
    assert.match(refused, /token is missing or wrong; open the address that serve mode printed/);
    await page.close();
  });
});
