// Framework services of the desktop layer that the screens use.
import { service } from "./bridge";

export const getAppVersion = () => service<string>("app.version");
export const setWindowTitle = (title: string) => service<null>("window.set_title", { title });
export const openUrl = (url: string) => service<null>("opener.open_url", { url });
// A file or folder that the program saved, with the system's default application; the opener refuses any
// path outside the output folder.
export const openPath = (path: string) => service<null>("opener.open_path", { path });
// The folder that holds a saved file or folder, in the system's file manager.
export const revealItemInDir = (path: string) => service<null>("opener.reveal_item_in_dir", { path });
export const restartApp = () => service<null>("process.restart");

export interface DialogFilter {
  name: string;
  extensions: string[];
}
// Answers the chosen path, or null when the dialog was cancelled.
export const openFileDialog = (options: { title?: string; filters?: DialogFilter[] } = {}) =>
  service<string | null>("dialog.open", { ...options });

export interface UpdateInfo {
  version: string;
  currentVersion?: string;
  date?: string | null;
  body?: string | null;
  [key: string]: unknown;
}
// Answers the available update, or null when there is none.
export const checkForUpdate = async (): Promise<UpdateInfo | null> =>
  (await service<UpdateInfo | null>("updater.check")) ?? null;

export type UpdateProgress =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: unknown };

export async function downloadAndInstall(onProgress?: (progress: UpdateProgress) => void): Promise<void> {
  await service<null>("updater.download_and_install", {}, onProgress as ((report: unknown) => void) | undefined);
}

// Opens an address with the system's default handler (links that target a new window).
export const shellOpen = (path: string) => service<null>("shell.open", { path });
