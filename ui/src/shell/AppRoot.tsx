import { QueryClientProvider } from "@tanstack/react-query";
import { useEffect, useLayoutEffect, useRef } from "react";
import { BrowserRouter, useLocation, useNavigate } from "react-router";
import { Toaster } from "sonner";
import { getAppVersion, setWindowTitle } from "@/lib/framework";
import { queryClient } from "@/lib/queries";
import { ErrorBoundary } from "./ErrorBoundary";
import { installLinkHandler } from "./externalLinks";
import { AppRoutes } from "./routes";
import { Sidebar } from "./Sidebar";
import { UpdateChecker } from "./UpdateChecker";

export const PRODUCT_NAME = "Quivermantle";

async function showVersionInTitle() {
  const title = `${PRODUCT_NAME} v${await getAppVersion()}`;
  document.title = title;
  await setWindowTitle(title);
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
      <Sidebar />
      <main ref={main} className="flex-1 overflow-y-auto p-6">
        <ErrorBoundary>
          <AppRoutes />
        </ErrorBoundary>
      </main>
    </div>
  );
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
  return (
    <QueryClientProvider client={queryClient}>
      <BrowserRouter>
        <UpdateChecker />
        <LinkHandler />
        <Layout />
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
