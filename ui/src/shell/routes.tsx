import { Navigate, Route, Routes } from "react-router";
import { ScreenHeading } from "@/components/ui";
import { DiffPage, SearchPage, StatisticsPage } from "@/pages/analysis";
import { CrawlersPage } from "@/pages/crawlers";
import { HistoryDetailPage, HistoryPage } from "@/pages/history";
import { JobDetailPage, JobsPage } from "@/pages/jobs";
import { HelpPage, SettingsPage } from "@/pages/settings";
import { NewTaskPage } from "@/pages/tasks";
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
      <Route path="*" element={<ScreenHeading className="sr-only">No screen at this address</ScreenHeading>} />
    </Routes>
  );
}
