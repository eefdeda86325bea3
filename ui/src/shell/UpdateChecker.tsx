import { useEffect } from "react";
import { useLocation, useNavigate } from "react-router";
import { toast } from "sonner";
import { checkForUpdate, type UpdateInfo } from "@/lib/framework";

export const LAST_UPDATE_CHECK_KEY = "quivermantle_last_update_check";
export const UPDATE_CHECK_INTERVAL = 1440 * 60 * 1000;

export function isUpdateCheckDue(stored: string | null, now: number): boolean {
  if (stored === null) return true;
  const last = Number(stored);
  if (Number.isNaN(last)) return true;
  return now - last >= UPDATE_CHECK_INTERVAL;
}

interface CheckDeps {
  storage: Pick<Storage, "getItem" | "setItem">;
  now: () => number;
  check: () => Promise<UpdateInfo | null>;
  announce: (update: UpdateInfo) => void;
}

// Checks for an update when the last answered check is a day old or more; a failed check stores nothing.
export async function runUpdateCheck({ storage, now, check, announce }: CheckDeps): Promise<void> {
  let stored: string | null;
  try {
    stored = storage.getItem(LAST_UPDATE_CHECK_KEY);
  } catch {
    stored = null;
  }
  if (!isUpdateCheckDue(stored, now())) return;
  let update: UpdateInfo | null;
  try {
    update = await check();
  } catch {
    return;
  }
  try {
    storage.setItem(LAST_UPDATE_CHECK_KEY, String(now()));
  } catch {
    // Storage unavailable: the check simply runs again next time.
  }
  if (update) announce(update);
}

export function UpdateChecker() {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  useEffect(() => {
    void runUpdateCheck({
      storage: window.localStorage,
      now: Date.now,
      check: checkForUpdate,
      announce: (update) =>
        toast.info(`Quivermantle v${update.version} is available`, {
          duration: 10000,
          action: { label: "Update", onClick: () => navigate("/settings") },
        }),
    });
  }, [pathname, navigate]);
  return null;
}
