import { cleanup, fireEvent, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { cn } from "@/lib/utils";
import { BADGE_VARIANTS } from "@/lib/options";
import { StatusBadge } from "./Badge";
import { installMockBridge } from "@/test/mockBridge";
import { Checkbox } from "./ui/form";
import { LoadingBar } from "./ui/loading-bar";
import { OpenFolderButton } from "./ui/outcome";
import { MiddleTruncate, splitForMiddleCut, splitUrlForCut } from "./ui/truncate";

afterEach(cleanup);

describe("cn", () => {
  it("joins strings, objects and lists, and the later utility class wins", () => {
    expect(cn("px-2 text-sm", { "py-1": true, hidden: false }, ["px-4", [null, undefined]], false, "")).toBe(
      "text-sm py-1 px-4",
    );
  });
});

describe("StatusBadge", () => {
  it.each([
    ["completed", "success", "Completed"],
    ["cancelled_by_user", "secondary", "Cancelled by user"],
    ["cancelled_due_to_timeout", "destructive", "Cancelled: timed out"],
    ["errored", "destructive", "Errored"],
    ["running", "outline", "Running"],
    ["in_progress_now", "outline", "In progress now"],
    ["constructor", "outline", "Constructor"],
    ["", "outline", "No status"],
  ] as const)("%j uses %s and reads %j", (status, variant, words) => {
    const { container } = render(<StatusBadge status={status} />);
    const span = container.querySelector("span")!;
    expect(span.textContent).toBe(words);
    expect(span.title).toBe(status);
    for (const c of BADGE_VARIANTS[variant].split(" ")) expect(span.classList).toContain(c);
  });
});

describe("LoadingBar", () => {
  it("renders nothing when not loading", () => {
    expect(render(<LoadingBar loading={false} label="x" />).container.innerHTML).toBe("");
  });
  it("shows the label row without a bar when no progress is given", () => {
    const { container, getByText } = render(<LoadingBar loading />);
    expect(getByText("Loading...")).toBeTruthy();
    expect(container.querySelector("[role=progressbar]")).toBeNull();
  });
  it("shows an empty bar at 0 and does not clamp", () => {
    const { container, rerender } = render(<LoadingBar loading label="Crawling" progress={0} />);
    const fill = () => container.querySelector<HTMLElement>("[role=progressbar] > div")!;
    expect(fill().style.width).toBe("0%");
    rerender(<LoadingBar loading label="Crawling" progress={130} />);
    expect(fill().style.width).toBe("130%");
  });
});

describe("Checkbox", () => {
  it("binds its label to the box and omits the label without text", () => {
    const { container, getByText } = render(<Checkbox id="wait" label="Wait for completion" />);
    const box = container.querySelector<HTMLInputElement>("input")!;
    getByText("Wait for completion").click();
    expect(box.checked).toBe(true);
    expect(render(<Checkbox id="bare" />).container.querySelector("label")).toBeNull();
  });
});

describe("splitUrlForCut", () => {
  it.each<[string, [string, string, string]]>([
    [
      "https://docs.example.com/guides/chapter-one/page-12",
      ["https://docs.example.com", "/guides/chapte", "r-one/page-12"],
    ],
    ["https://a.example", ["https://a.example", "", ""]],
    ["laptop stand", ["", "laptop", " stand"]],
  ])("%j keeps its host", (text, parts) => {
    expect(splitUrlForCut(text)).toEqual(parts);
  });
});

describe("MiddleTruncate", () => {
  it.each<[string, string, string]>([
    ["", "", ""],
    ["https://a.example/", "https://a", ".example/"],
    ["https://docs.example.com/guides/chapter-one/page-12", "https://docs.example.com/guides", "/chapter-one/page-12"],
    ["https://😀.example/\u{1F600}\u{1F600}", "https://😀.", "example/😀😀"],
  ])("%j keeps its end whole", (text, head, end) => {
    expect(splitForMiddleCut(text)).toEqual([head, end]);
    const { container } = render(<MiddleTruncate text={text} />);
    expect(container.firstElementChild!.getAttribute("title")).toBe(text);
    expect(container.textContent).toBe(text);
  });
});

describe("OpenFolderButton", () => {
  it.each([
    [
      "a path opens that folder",
      "output/crawls/a",
      { services: [{ name: "opener.open_path", args: { path: "output/crawls/a" } }], calls: [] },
    ],
    [
      "no path opens the output folder",
      null,
      { services: [], calls: [{ command: "open_output_directory", args: {} }] },
    ],
  ])("%s", async (_name, path, sent) => {
    const bridge = installMockBridge();
    bridge.answers.open_output_directory = null;
    bridge.serviceAnswers["opener.open_path"] = null;
    const { getByRole } = render(<OpenFolderButton path={path} />);
    fireEvent.click(getByRole("button", { name: "Open Folder" }));
    await waitFor(() => expect({ services: bridge.services, calls: bridge.calls }).toEqual(sent));
  });
});
