import { describe, expect, it } from "vitest";
import { PICKED_JOB as JOB } from "@/test/fixtures";
import { fitJobOption } from "./JobPicker";

describe("job picker options", () => {
  const long = { ...JOB, url: "https://shop.example/catalogue/items/page-7", label: "the weekly run of the shop" };
  // Each character one unit wide.
  const room = (n: number) => (text: string) => Array.from(text).length <= n;

  it.each<[string, typeof JOB, ((text: string) => boolean) | undefined, string]>([
    ["fits whole", JOB, room(60), "https://a.example (completed) - job-aaaa... [wk]"],
    [
      "nothing measured yet",
      long,
      undefined,
      "https://shop.example/catalogue/items/page-7 (completed) - job-aaaa... [the weekly run of the shop]",
    ],
    [
      "the URL cut in its middle",
      long,
      room(80),
      "https://shop…items/page-7 (completed) - job-aaaa... [the weekly run of the shop]",
    ],
    ["then the label at its end", long, room(60), "https://shop…items/page-7 (completed) - job-aaaa... [the w…]"],
    ["then the URL further", long, room(30), "ht…7 (completed) - job-aaaa..."],
    ["the id kept whatever the room", long, room(5), "… (completed) - job-aaaa..."],
  ])("%s", (_name, job, fits, shown) => {
    const fitted = fitJobOption(job, fits);
    expect(fitted).toBe(shown);
  });
});
