import { QueryClientProvider } from "@tanstack/react-query";
import { useEffect, useLayoutEffect, useRef } from "react";
import { BrowserRouter, useLocation, useNavigate } from "react-router";
import { Toaster } from "sonner";
import { PRODUCT_NAME } from "@/components/ui";
import { ALERTS_ID } from "@/lib/announce";
import { getAppVersion, setWindowTitle } from "@/lib/framework";
import { queryClient } from "@/lib/queries";
import { useStoredJobsFollowed } from "@/pages/jobs";
import { ErrorBoundary } from "./ErrorBoundary";
import { installLinkHandler } from "./externalLinks";
import { installFocusModality } from "./focusModality";
import { AppRoutes } from "./routes";
import { Sidebar } from "./Sidebar";
import { UpdateChecker } from "./UpdateChecker";

// The window's own title names the product and its version; the document's title names the screen shown
// (ScreenHeading).
async function showVersionInTitle() {
  await setWindowTitle(`${PRODUCT_NAME} v${await getAppVersion()}`);
}

// Moves focus to the main area, past the sidebar.
function SkipLink() {
  return (
    <a
      href="#main"
      className="sr-only z-50 rounded-md bg-primary px-3 py-2 text-sm font-medium text-primary-foreground focus:not-sr-only focus:absolute focus:top-2 focus:left-2"
      onClick={(e) => {
        e.preventDefault();
        const main = document.getElementById("main");
        (main?.querySelector<HTMLElement>("h1") ?? main)?.focus();
      }}
    >
      Skip to main content
    </a>
  );
}

export function Layout() {
  const { pathname } = useLocation();
  const main = useRef<HTMLElement>(null);
  // Every screen starts at its top, not where the previous one was scrolled to.
  useLayoutEffect(() => {
    main.current?.scrollTo?.({ top: 0, left: 0, behavior: "instant" });
  }, [pathname]);
  return (
    <div className="flex h-screen overflow-hidden">
      <SkipLink />
      <Sidebar />
      <main ref={main} id="main" tabIndex={-1} className="min-w-0 flex-1 overflow-y-auto p-4 focus:outline-none md:p-6">
        <div className="@container">
          <ErrorBoundary>
            <AppRoutes />
          </ErrorBoundary>
        </div>
      </main>
    </div>
  );
}

// Every screen that shows the stored jobs follows their changes.
function StoredJobs() {
  useStoredJobsFollowed();
  return null;
}

// The document-wide handling of link clicks (externalLinks), with the router's navigation.
function LinkHandler() {
  const navigate = useNavigate();
  useEffect(() => installLinkHandler((to) => navigate(to)), [navigate]);
  return null;
}

export function AppRoot() {
  useEffect(() => {
    showVersionInTitle().catch(() => {});
  }, []);
  useEffect(() => installFocusModality(), []);
  return (
    <QueryClientProvider client={queryClient}>
      <BrowserRouter>
        <UpdateChecker />
        <LinkHandler />
        <StoredJobs />
        <Layout />
        <p id={ALERTS_ID} role="alert" className="sr-only" />
        <Toaster
          theme="dark"
          position="bottom-right"
          toastOptions={{
            style: {
              background: "var(--color-card)",
              border: "1px solid var(--color-border)",
              color: "var(--color-foreground)",
            },
          }}
        />
      </BrowserRouter>
    </QueryClientProvider>
  );
}
