import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, type MockBridge } from "@/test/mockBridge";
import { installLinkHandler } from "./externalLinks";

let bridge: MockBridge;
let uninstall: () => void;
const navigate = vi.fn();
beforeEach(() => {
  bridge = installMockBridge();
  bridge.serviceAnswers["shell.open"] = null;
  bridge.serviceAnswers["opener.open_url"] = null;
  navigate.mockReset();
  uninstall = installLinkHandler(navigate);
});
afterEach(() => {
  uninstall();
  document.body.innerHTML = "";
});

function click(href: string, target: string, init: MouseEventInit = {}) {
  const a = document.createElement("a");
  a.href = href;
  if (target) a.target = target;
  a.innerHTML = "<span>link</span>";
  document.body.append(a);
  const event = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init });
  a.querySelector("span")!.dispatchEvent(event);
  return event.defaultPrevented;
}

describe("external links", () => {
  it.each<[string, string, string, MouseEventInit, string | null]>([
    ["new-window https link", "https://docs.example/guide", "_blank", {}, "shell.open"],
    ["new-window mailto link", "mailto:help@example.com", "_blank", {}, "shell.open"],
    ["ctrl-click http link", "http://example.org/", "", { ctrlKey: true }, "opener.open_url"],
    ["shift-click tel link", "tel:+123", "", { shiftKey: true }, "opener.open_url"],
    [
      "ctrl-click link to another port of this host",
      "http://localhost:1/jobs",
      "",
      { ctrlKey: true },
      "opener.open_url",
    ],
    ["plain external link", "https://example.org/", "", {}, null],
    ["new-window link of another scheme", "ftp://example.org/", "_blank", {}, null],
  ])("%s", (_name, href, target, init, service) => {
    const prevented = click(href, target, init);
    expect(prevented).toBe(service !== null);
    expect(bridge.services.map((s) => s.name)).toEqual(service ? [service] : []);
    if (service) expect(Object.values(bridge.services[0].args)).toEqual([href]);
    expect(navigate).not.toHaveBeenCalled();
  });
});

describe("links inside the application", () => {
  it.each<[string, string, string, MouseEventInit, string | null]>([
    ["ctrl-click", "/jobs", "", { ctrlKey: true }, "/jobs"],
    ["shift-click with a query", `${location.origin}/stats?jobId=a#top`, "", { shiftKey: true }, "/stats?jobId=a#top"],
    ["new-window link", "/help", "_blank", {}, "/help"],
    ["plain click, left to the router", "/history", "", {}, null],
  ])("%s stays in the application", (_name, href, target, init, to) => {
    const prevented = click(href, target, init);
    expect(prevented).toBe(to !== null);
    expect(navigate.mock.calls).toEqual(to ? [[to]] : []);
    expect(bridge.services).toEqual([]);
  });
});
