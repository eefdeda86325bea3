// What the history screens offer the shell.
export { HistoryDetailPage } from "./HistoryDetailPage";
export { HistoryPage } from "./HistoryPage";
