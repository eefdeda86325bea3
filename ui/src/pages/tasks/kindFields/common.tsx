// Pieces that several page kinds share.
import type { GotoOptions } from "@/lib/types";
import type { CommonFields, CommonValues } from "@/pages/tasks/pageTask";

// "gotoOptions" when Wait Until is not "load", "userAgent" when one is given.
export function pageOptions<T extends { gotoOptions?: GotoOptions; userAgent?: string }>(v: CommonValues, out: T): T {
  if (v.waitUntil !== "load") out.gotoOptions = { waitUntil: v.waitUntil };
  if (v.userAgent) out.userAgent = v.userAgent;
  return out;
}

// The viewport, then Wait Until and the label side by side.
export function ViewportWaitLabel({ common }: { common: CommonFields }) {
  return (
    <>
      {common.viewport}
      <div className="grid grid-cols-1 gap-4 @xs:grid-cols-2">
        {common.waitUntil}
        {common.label}
      </div>
    </>
  );
}
