import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installMockBridge, type MockBridge } from "../test/mockBridge";
import { installExternalLinks } from "./externalLinks";

let bridge: MockBridge;
let uninstall: () => void;
beforeEach(() => {
  bridge = installMockBridge();
  bridge.serviceAnswers["shell.open"] = null;
  bridge.serviceAnswers["opener.open_url"] = null;
  uninstall = installExternalLinks();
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
    ["plain external link", "https://example.org/", "", {}, null],
    ["new-window link of another scheme", "ftp://example.org/", "_blank", {}, null],
  ])("%s", (_name, href, target, init, service) => {
    const prevented = click(href, target, init);
    expect(prevented).toBe(service !== null);
    expect(bridge.services.map((s) => s.name)).toEqual(service ? [service] : []);
    if (service) expect(Object.values(bridge.services[0].args)).toEqual([href]);
  });
});
