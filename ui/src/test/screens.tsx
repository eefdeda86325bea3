// Rendering screens and hooks as the application root does: a fresh query client and, for screens, a router.
import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { cleanup, render } from "@testing-library/react";
import type { ReactNode } from "react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterEach, beforeEach } from "vitest";
import { createQueryClient } from "@/lib/queries";
import { installMockBridge, type MockBridge } from "./mockBridge";

// The current path, for tests that follow navigation.
function Where() {
  return <output data-testid="where">{useLocation().pathname}</output>;
}

// The screens of `routes` at `path`, with reads not retried; any other path shows nothing. Also answers the
// query client, for tests that read again.
export function renderRoutes(path: string, routes: Record<string, ReactNode>) {
  const client = createQueryClient();
  client.setDefaultOptions({ queries: { retry: false } });
  const rendered = render(
    <QueryClientProvider client={client}>
      <MemoryRouter initialEntries={[path]}>
        <Routes>
          {Object.entries(routes).map(([route, element]) => (
            <Route key={route} path={route} element={element} />
          ))}
          <Route path="*" element={null} />
        </Routes>
        <Where />
      </MemoryRouter>
    </QueryClientProvider>,
  );
  return { ...rendered, client };
}

// For hook tests: a mock bridge and a query client with the application's defaults, both new for each test.
export function hookHarness() {
  const h = {} as { bridge: MockBridge; client: QueryClient };
  beforeEach(() => {
    h.bridge = installMockBridge();
    h.client = createQueryClient();
  });
  afterEach(() => {
    cleanup();
    h.client.clear();
  });
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={h.client}>{children}</QueryClientProvider>
  );
  const count = (command: string) => h.bridge.calls.filter((c) => c.command === command).length;
  return { h, wrapper, count };
}
