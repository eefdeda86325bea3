import { Navigate, Route, Routes } from "react-router";
import { CrawlersPage } from "@/pages/crawlers/CrawlersPage";
import { DiffPage } from "@/pages/analysis/DiffPage";
import { HelpPage } from "@/pages/settings/HelpPage";
import { HistoryDetailPage } from "@/pages/history/HistoryDetailPage";
import { HistoryPage } from "@/pages/history/HistoryPage";
import { JobDetailPage } from "@/pages/jobs/JobDetailPage";
import { JobsPage } from "@/pages/jobs/JobsPage";
import { NewTaskPage } from "@/pages/tasks/NewTaskPage";
import { SearchPage } from "@/pages/analysis/SearchPage";
import { SettingsPage } from "@/pages/settings/SettingsPage";
import { StatisticsPage } from "@/pages/analysis/StatisticsPage";
import { StartRedirect } from "./StartRedirect";

// Older paths and where they now lead.
export const LEGACY_REDIRECTS: readonly [string, string][] = [
  ["/crawl", "/new?action=crawl"],
  ["/batch-crawl", "/new?action=crawl&batch=true"],
  ["/screenshot", "/new?action=screenshot"],
  ["/batch-screenshots", "/new?action=screenshot&batch=true"],
  ["/pdf", "/new?action=pdf"],
  ["/batch-pdfs", "/new?action=pdf&batch=true"],
];

export function AppRoutes() {
  return (
    <Routes>
      <Route path="/" element={<StartRedirect />} />
      <Route path="/new" element={<NewTaskPage />} />
      <Route path="/crawlers" element={<CrawlersPage />} />
      <Route path="/history" element={<HistoryPage />} />
      <Route path="/history/detail" element={<HistoryDetailPage />} />
      <Route path="/jobs" element={<JobsPage />} />
      <Route path="/jobs/:jobId" element={<JobDetailPage />} />
      <Route path="/search" element={<SearchPage />} />
      <Route path="/stats" element={<StatisticsPage />} />
      <Route path="/diff" element={<DiffPage />} />
      <Route path="/settings" element={<SettingsPage />} />
      <Route path="/help" element={<HelpPage />} />
      {LEGACY_REDIRECTS.map(([from, to]) => (
        <Route key={from} path={from} element={<Navigate to={to} replace />} />
      ))}
      <Route path="*" element={null} />
    </Routes>
  );
}
