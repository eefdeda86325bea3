import { TriangleAlert } from "lucide-react";
import { Component, type ErrorInfo, type ReactNode } from "react";
import { useLocation } from "react-router";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardHeader } from "@/components/ui/card";
import { ScreenHeading } from "@/components/ui/screen";
import { announceFailure } from "@/lib/announce";

const TITLE = "Something went wrong";
const TEXT = "An unexpected error occurred. You can try again or navigate to a different page.";

interface Props {
  children: ReactNode;
  pathname: string;
}

interface State {
  error: unknown;
  failed: boolean;
}

class Boundary extends Component<Props, State> {
  state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("Screen failed to render:", error, info.componentStack);
    // Told in words; the error's own text is only shown.
    announceFailure(`${TITLE}. ${TEXT}`);
  }

  componentDidUpdate(prev: Props) {
    if (this.state.failed && prev.pathname !== this.props.pathname) this.reset();
  }

  reset = () => this.setState({ error: null, failed: false });

  render() {
    if (!this.state.failed) return this.props.children;
    const { error } = this.state;
    const message = error instanceof Error ? error.message : error != null ? String(error) : "";
    return (
      <div className="flex justify-center py-12">
        <Card className="w-full max-w-lg">
          <CardHeader>
            <ScreenHeading
              title={TITLE}
              className="flex items-center gap-2 text-base leading-none font-semibold tracking-tight text-destructive"
            >
              <TriangleAlert className="h-5 w-5" />
              {TITLE}
            </ScreenHeading>
          </CardHeader>
          <CardContent className="space-y-4">
            <p className="text-sm">{TEXT}</p>
            {message ? (
              <pre className="max-h-32 overflow-auto rounded-md bg-muted p-3 font-mono text-xs whitespace-pre-wrap text-muted-foreground">
                {message}
              </pre>
            ) : null}
            <div className="flex flex-wrap gap-2">
              <Button onClick={this.reset}>Try Again</Button>
              <Button variant="outline" onClick={() => window.location.reload()}>
                Reload App
              </Button>
            </div>
          </CardContent>
        </Card>
      </div>
    );
  }
}

export function ErrorBoundary({ children }: { children: ReactNode }) {
  const { pathname } = useLocation();
  return <Boundary pathname={pathname}>{children}</Boundary>;
}
